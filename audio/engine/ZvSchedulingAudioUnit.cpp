/*
 * Answers parameter questions from the event list first and from the unit second.
 * scheduleParameters feeds the list, getScheduledParameter looks there before asking getParameter,
 * and withdrawScheduledParameter takes events out and corrects what the listeners believe.
 */
#include "audio/engine/ZvSchedulingAudioUnit.h"

namespace Zelvora::AudioUnit {

const CLASSINFO* ZvSchedulingAudioUnit::classInfo() const { return &classRecord; }

ZvSchedulingAudioUnit::ZvSchedulingAudioUnit() : events_(&parameterListeners_) {}

bool ZvSchedulingAudioUnit::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                                  uint32_t* frameOffset)
{
    // The list stores every event as an immediate step, ramps included.
    ZvAudioUnitParameterEvent pending;
    if (events_.findEvent(id, scope, element, &pending)) {
        if (value)
            *value = pending.value;
        if (frameOffset)
            *frameOffset = static_cast<uint32_t>(pending.offset);
        return true;
    }
    // Set before getParameter is asked, so the caller has an offset of 0 even when that answers
    // false.
    if (frameOffset)
        *frameOffset = 0;
    return getParameter(id, scope, element, value);
}

void ZvSchedulingAudioUnit::scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count)
{
    if (!events)
        return;
    for (uint32_t i = 0; i < count; ++i)
        events_.scheduleEvent(&events[i], this);
}

uint32_t ZvSchedulingAudioUnit::withdrawScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    const uint32_t withdrawn = events_.withdrawEvents(id, scope, element, value);
    // With nothing taken out, what the listeners last heard still stands, so they are not called.
    if (withdrawn == 0)
        return 0;
    // They were told of the value when it was scheduled.
    float now = 0.0f;
    ZvAudioUnitParameterEvent last;
    // If 0.2 and then 0.8 are pending and the 0.8 is withdrawn, the listeners hear 0.2. With no
    // event left they hear the current value, and if that cannot be read they hear nothing, though
    // the count is still returned.
    if (events_.lastEventFor(id, scope, element, &last))
        now = last.value;
    else if (!getParameter(id, scope, element, &now))
        return withdrawn;
    parameterListeners_.notify(this, id, scope, element, now);
    return withdrawn;
}

bool ZvSchedulingAudioUnit::addParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    return parameterListeners_.addListener(id, listener);
}

bool ZvSchedulingAudioUnit::removeParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    return parameterListeners_.removeListener(id, listener);
}

} // namespace Zelvora::AudioUnit
