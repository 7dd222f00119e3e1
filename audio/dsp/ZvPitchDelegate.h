// ZvPitchDelegate: told by a pitch resampler when its start/stop ramp begins and ends.
// Implemented by the deck player; called from the resampler's startFade and process, so on the
// thread that drives it (usually the audio thread): no blocking, allocation or exception.
#pragma once

namespace Zelvora::Dsp {

class ZvPitch;

class ZvPitchDelegate
{
public:
    // A ramp has begun; pitch->fadeStep() tells a start (>= 0) from a brake (< 0).
    virtual void pitchRampStarted(ZvPitch* pitch) noexcept = 0;
    // The ramp reached its end; pitch->fadeLevel() is 0 after a brake, 1 after a start.
    virtual void pitchRampFinished(ZvPitch* pitch) noexcept = 0;

    virtual ~ZvPitchDelegate() = default;
};

} // namespace Zelvora::Dsp
