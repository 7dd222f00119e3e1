// ZvAudioUnitPropertyListeners and ZvAudioUnitParameterListeners: the two registries of
// listeners a unit keeps, keyed by property or parameter id. Owned by the unit; listeners are
// not retained. Changed on controlling and plug-in threads while any thread, the audio thread
// included, notifies: each registry is published copy-on-write, so notify never locks or frees.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvCopyOnWriteList.h"

#include <cstdint>

namespace Zelvora::AudioUnit {

class ZvAudioUnitPropertyListeners
{
public:
    ZvAudioUnitPropertyListeners() = default;
    virtual ~ZvAudioUnitPropertyListeners() = default;
    ZvAudioUnitPropertyListeners(const ZvAudioUnitPropertyListeners&) = delete;
    ZvAudioUnitPropertyListeners& operator=(const ZvAudioUnitPropertyListeners&) = delete;

    // Any thread. Calls every listener registered under `id`, in registration order.
    virtual void notify(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) noexcept;

    // Not on the audio thread. Appends the pair unless it is present; true.
    bool addListener(uint32_t id, ZvAudioUnitPropertyListener* listener);
    // Not on the audio thread. Removes every equal pair; true. Returns once no notify on
    // another thread can still reach the listener.
    bool removeListener(uint32_t id, ZvAudioUnitPropertyListener* listener);

private:
    struct Entry
    {
        uint32_t id;
        ZvAudioUnitPropertyListener* listener;
        bool operator==(const Entry&) const = default;
    };
    ZvCopyOnWriteList<Entry> entries_;
};

class ZvAudioUnitParameterListeners
{
public:
    ZvAudioUnitParameterListeners() = default;
    virtual ~ZvAudioUnitParameterListeners() = default;
    ZvAudioUnitParameterListeners(const ZvAudioUnitParameterListeners&) = delete;
    ZvAudioUnitParameterListeners& operator=(const ZvAudioUnitParameterListeners&) = delete;

    // Any thread. Calls every listener registered under `id`, in registration order.
    virtual void notify(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element, float value) noexcept;

    // As the property registry's.
    bool addListener(uint32_t id, ZvAudioUnitParameterListener* listener);
    bool removeListener(uint32_t id, ZvAudioUnitParameterListener* listener);

private:
    struct Entry
    {
        uint32_t id;
        ZvAudioUnitParameterListener* listener;
        bool operator==(const Entry&) const = default;
    };
    ZvCopyOnWriteList<Entry> entries_;
};

} // namespace Zelvora::AudioUnit
