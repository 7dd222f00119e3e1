// ZvAudioUnitEventListener: registers with units for chosen parameter and property changes
// and hands each matching change to its delegate on the thread that created the listener:
// at once when the change happens there, otherwise through that thread's posted-call queue.
// Owned by its creator, which calls removeAllEventTypes before releasing it.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvCopyOnWriteList.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace Zelvora::AudioUnit {

class ZvAudioUnitEventListener : public ZvObject,
                                 public ZvAudioUnitParameterListener,
                                 public ZvAudioUnitPropertyListener
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitEventListener", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // A listener with no registrations, count 1.
    static ZvAudioUnitEventListener* create();
    // Makes the calling thread the delivery thread. `directProperties` 1: property changes
    // made on that thread reach the delegate at once; 0: they are always queued. Answers this.
    ZvAudioUnitEventListener* init(bool directProperties);

    // Creating thread. Registers `delegate` for changes matching kind, unit, id, scope and
    // element of `eventType` exactly, and registers this listener with the unit. An equal
    // registration changes nothing. Always true.
    bool addEventType(const ZvAudioUnitEvent* eventType, ZvAudioUnitEventDelegate* delegate);
    // Creating thread. Unregisters from every unit and drops the registrations; deliveries
    // already queued become no-ops, so no delegate is called after this returns.
    void removeAllEventTypes();

    // Any thread: called by the units' registries.
    void parameterChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element,
                          float value) override;
    void propertyChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) override;

    ~ZvAudioUnitEventListener() override = default;

private:
    ZvAudioUnitEventListener() = default;

    struct Registration
    {
        uint32_t kind;
        ZvAudioUnit* unit;
        uint32_t id;
        uint32_t scope;
        uint32_t element;
        uint32_t value;  // kept from the event type, not matched
        ZvAudioUnitEventDelegate* delegate;
        bool operator==(const Registration&) const = default;
    };

    void dispatch(const ZvAudioUnitEvent& event, bool directAllowed);
    bool onDeliveryThread() const noexcept;
    // Runs a queued delivery on the delivery thread; first: the delivery record, second: the
    // listener, retained by the queue until the call has run.
    static int32_t deliver(ZvObject* record, ZvObject* listener);

    ZvCopyOnWriteList<Registration> registrations_;
    bool directProperties_ = true;
    ZvObjectPtr<Threads::ZvThread> deliveryThread_;
    std::thread::id creatorId_;
    // Bumped by removeAllEventTypes; a queued delivery made before runs only while it matches.
    std::atomic<uint32_t> generation_{0};
};

} // namespace Zelvora::AudioUnit
