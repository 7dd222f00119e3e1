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

bool ZvSchedulingAudioUnit::addParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    return parameterListeners_.addListener(id, listener);
}

bool ZvSchedulingAudioUnit::removeParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    return parameterListeners_.removeListener(id, listener);
}

} // namespace Zelvora::AudioUnit
