// ZvSchedulingAudioUnit: the step between ZvAudioUnit and every unit whose parameters can be
// scheduled to the frame. Besides the property registry it keeps the parameter registry and
// the event list, and answers the parameter listener operations, scheduleParameters and
// getScheduledParameter with them. Part of its unit; scheduling and registration on
// controlling threads, the event list's render side on the audio thread.
#pragma once

#include "audio/engine/ZvAudioUnitListeners.h"
#include "audio/engine/ZvAudioUnitParameterEventList.h"
#include "audio/engine/ZvNotifyingAudioUnit.h"

#include <cstdint>

namespace Zelvora::AudioUnit {

// Overrides only, like its base, so the unit's table keeps the slots of ZvAudioUnit.
class ZvSchedulingAudioUnit : public ZvNotifyingAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSchedulingAudioUnit", &ZvNotifyingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // The value the first pending event for (id, scope, element) will set and its offset; a
    // ramp is queued as 64-frame steps, so that is its next step. With nothing pending, the
    // unit's own getParameter and offset 0, answering what getParameter answers; so does a
    // render thread that finds the list busy.
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    // Off the audio thread, or on the soundcard's marked render thread (never waits there).
    // Queues each event in array order (null queues nothing); the parameter listeners hear of
    // each as it is queued, and the render applies it at its frame through the unit's
    // setParameter.
    void scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count) override;
    // Takes the events out of the list; the parameter listeners then hear the value the
    // parameter is now bound for (its last pending event's, else its current one).
    uint32_t withdrawScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Not on the audio thread. As the property listener operations, for the parameter registry.
    bool addParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener) override;
    bool removeParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener) override;

    ~ZvSchedulingAudioUnit() override = default;

protected:
    ZvSchedulingAudioUnit();

    ZvAudioUnitParameterListeners& parameterListeners() noexcept { return parameterListeners_; }
    // The unit's render brackets its slices with beginRender / nextRenderSlice / endRender.
    ZvAudioUnitParameterEventList& parameterEvents() noexcept { return events_; }

private:
    // The registry first: the event list reports to it, so it is made before and freed after.
    ZvAudioUnitParameterListeners parameterListeners_;
    ZvAudioUnitParameterEventList events_;
};

} // namespace Zelvora::AudioUnit
