#include "audio/engine/ZvAudioUnitEventListener.h"

#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThreadResponder.h"

#include <cstring>
#include <vector>

namespace Zelvora::AudioUnit {

namespace {

// What a queued delivery carries: the event copied at dispatch, the delegate and the
// generation of the listener's registrations it was made under.
struct DeliveryRecord
{
    ZvAudioUnitEvent event;
    ZvAudioUnitEventDelegate* delegate;
    uint32_t generation;
};

// The responder of `thread`, read on that thread itself (where nothing else replaces it).
Threads::ZvThreadResponder* ownResponder(Threads::ZvThread* thread)
{
    static const ZvString* key = ZvString::stringWithUTF8String("ThreadResponder").detach();
    ZvMutableDictionary* dictionary = thread->threadDictionary();
    if (!dictionary)
        return nullptr;
    ZvObject* entry = dictionary->objectForKey(key);
    if (!entry || !entry->isKindOfClass(&Threads::ZvThreadResponder::classRecord))
        return nullptr;
    return static_cast<Threads::ZvThreadResponder*>(entry);
}

} // namespace

const CLASSINFO* ZvAudioUnitEventListener::classInfo() const { return &classRecord; }

ZvAudioUnitEventListener* ZvAudioUnitEventListener::create()
{
    return ZvNew("ZvAudioUnitEventListener::create", [] { return new ZvAudioUnitEventListener; });
}

ZvAudioUnitEventListener* ZvAudioUnitEventListener::init(bool directProperties)
{
    directProperties_ = directProperties;
    deliveryThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    creatorId_ = std::this_thread::get_id();
    return this;
}

bool ZvAudioUnitEventListener::addEventType(const ZvAudioUnitEvent* eventType, ZvAudioUnitEventDelegate* delegate)
{
    if (!eventType || !eventType->unit)
        return true;
    const Registration wanted{eventType->kind, eventType->unit, eventType->id, eventType->scope,
                              eventType->element, 0, delegate};
    bool added = false;
    registrations_.update([&](auto& list) {
        for (const Registration& r : list) {
            if (r.kind == wanted.kind && r.unit == wanted.unit && r.id == wanted.id && r.scope == wanted.scope
                && r.element == wanted.element && r.delegate == wanted.delegate)
                return;
        }
        Registration stored = wanted;
        static_assert(sizeof(float) == sizeof(uint32_t));
        std::memcpy(&stored.value, &eventType->value, sizeof stored.value);
        list.push_back(stored);
        added = true;
    });
    if (!added)
        return true;
    if (wanted.kind == kZvAudioUnitEventPropertyChange)
        wanted.unit->addPropertyListener(wanted.id, static_cast<ZvAudioUnitPropertyListener*>(this));
    else
        wanted.unit->addParameterListener(wanted.id, static_cast<ZvAudioUnitParameterListener*>(this));
    return true;
}

void ZvAudioUnitEventListener::removeAllEventTypes()
{
    std::vector<Registration> removed;
    // Emptied first, so a dispatch starting now finds nothing; update returns once dispatches
    // on other threads that might still see the old registrations are done.
    registrations_.update([&](auto& list) { removed.swap(list); });
    generation_.fetch_add(1, std::memory_order_acq_rel);
    for (const Registration& r : removed) {
        if (r.kind == kZvAudioUnitEventPropertyChange)
            r.unit->removePropertyListener(r.id, static_cast<ZvAudioUnitPropertyListener*>(this));
        else
            r.unit->removeParameterListener(r.id, static_cast<ZvAudioUnitParameterListener*>(this));
    }
}

void ZvAudioUnitEventListener::parameterChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element,
                                                float value)
{
    dispatch({kZvAudioUnitEventParameterChange, unit, id, scope, element, value}, true);
}

void ZvAudioUnitEventListener::propertyChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element)
{
    dispatch({kZvAudioUnitEventPropertyChange, unit, id, scope, element, 0.0f}, directProperties_);
}

bool ZvAudioUnitEventListener::onDeliveryThread() const noexcept
{
    if (deliveryThread_)
        return Threads::ZvThread::currentThread() == deliveryThread_.get();
    return std::this_thread::get_id() == creatorId_;
}

void ZvAudioUnitEventListener::dispatch(const ZvAudioUnitEvent& event, bool directAllowed)
{
    // Read before the registrations: a dispatch that still sees the old ones carries the old
    // generation, which removeAllEventTypes has made stale by the time it could run.
    const uint32_t generation = generation_.load(std::memory_order_acquire);
    const bool here = onDeliveryThread();
    registrations_.forEach([&](const Registration& r) {
        if (r.kind != event.kind || r.unit != event.unit || r.id != event.id || r.scope != event.scope
            || r.element != event.element)
            return;
        if (here && directAllowed) {
            r.delegate->audioUnitEvent(&event, 0);
            return;
        }
        // A thread that was never wrapped cannot take posted calls; the change is not delivered.
        if (!deliveryThread_)
            return;
        const DeliveryRecord record{event, r.delegate, generation};
        auto data = ZvData::dataWithBytes(&record, sizeof record);
        if (here) {
            // Queued even on the delivery thread itself (property changes of a listener made
            // with 0): performSelector would run it at once.
            if (Threads::ZvThreadResponder* responder = ownResponder(deliveryThread_.get()))
                responder->postCall(&ZvAudioUnitEventListener::deliver, data.get(), this);
        } else {
            deliveryThread_->performSelector(&ZvAudioUnitEventListener::deliver, data.get(), this);
        }
    });
}

int32_t ZvAudioUnitEventListener::deliver(ZvObject* record, ZvObject* listenerObject)
{
    auto* data = dynamic_cast<ZvData*>(record);
    auto* listener = dynamic_cast<ZvAudioUnitEventListener*>(listenerObject);
    if (!data || !listener || data->length() != sizeof(DeliveryRecord))
        return 0;
    DeliveryRecord copy;
    std::memcpy(&copy, data->bytes(), sizeof copy);
    if (copy.generation != listener->generation_.load(std::memory_order_acquire))
        return 0;
    copy.delegate->audioUnitEvent(&copy.event, 0);
    return 0;
}

} // namespace Zelvora::AudioUnit
