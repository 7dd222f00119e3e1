// ZvNotifyingAudioUnit: the step between ZvAudioUnit and every unit that tells listeners of
// its property changes. It keeps the unit's property registry and answers the two property
// listener operations with it. Part of its unit; registration on controlling threads, notify
// from any thread.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvAudioUnitListeners.h"

#include <cstdint>

namespace Zelvora::AudioUnit {

// Overrides only, never a virtual operation of its own: plug-ins reach units through the
// table of ZvAudioUnit, so nothing between it and a unit may add a slot.
class ZvNotifyingAudioUnit : public ZvAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvNotifyingAudioUnit", &ZvAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Not on the audio thread. The registry's answers (true); listeners are not retained, and
    // removal returns once no notify on another thread can still reach the listener.
    bool addPropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener) override;
    bool removePropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener) override;

    ~ZvNotifyingAudioUnit() override = default;

protected:
    ZvNotifyingAudioUnit() = default;

    // The unit tells its changes here; notify never locks or frees, so any thread may call it.
    ZvAudioUnitPropertyListeners& propertyListeners() noexcept { return propertyListeners_; }

private:
    // A base member, so it outlives everything the unit itself holds: a worker the unit ends
    // in its destructor may still notify until then.
    ZvAudioUnitPropertyListeners propertyListeners_;
};

} // namespace Zelvora::AudioUnit
