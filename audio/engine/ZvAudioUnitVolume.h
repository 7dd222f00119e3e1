// ZvAudioUnitVolume: the "volu" unit, a pass-through gain stage. It pulls its input straight
// into the caller's buffers and scales them in place by one gain, set in decibels or linear
// and schedulable to the frame. Owned by whoever made it; controlled from any non-audio
// thread, rendered on the audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Zelvora::AudioUnit {

class ZvAudioUnitVolume : public ZvSchedulingAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitVolume", &ZvSchedulingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Parameters (scope 2): volume in dB, linear gain.
    static constexpr uint32_t kParameterVolume = 0;
    static constexpr uint32_t kParameterGain = 1;
    // Property (scope 2, element 0): channels per frame.
    static constexpr uint32_t kPropertyChannels = 8001;

    // A bare unit, count 1: gain 1, no input, no view list, zero description.
    static ZvAudioUnitVolume* alloc();
    // The default description (44100 Hz, 2 channels of non-interleaved float) and its view
    // list. Answers this.
    ZvAudioUnitVolume* init();
    static ZvObjectPtr<ZvAudioUnitVolume> volumeUnit();

    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // Property 8001 waits for a render in progress, so it may be set while the unit plays.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // As the shared one, but true even when getParameter refuses the id.
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    // Audio thread safe (a single atomic store).
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Any scope and element; null clears. Waits for a render in progress, so the old input is
    // no longer called when this returns. True.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;

    // Audio thread. Renders the input into `buffers` slice by slice and applies the gain.
    // Writes silence with no input, no view list, or while a property change holds the unit;
    // buffers beyond the unit's channel count are silenced.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    ~ZvAudioUnitVolume() override;

protected:
    ZvAudioUnitVolume();

private:
    std::atomic<float> gain_{1.0f};
    ZvAudioUnitRenderer* input_ = nullptr;                 // under renderLock_
    ZvObjectPtr<Audio::ZvAudioBuffers> viewList_;          // under renderLock_
    Audio::ZvStreamDescription description_{};             // written under both locks
    float samplePeriod_ = 0.0f;                            // under renderLock_
    // Held by the controlling thread while it swaps the structure the render uses; the audio
    // thread only tries it and plays silence for the buffer when it is busy.
    std::mutex renderLock_;
    // Guards the description for readers, so a property read never costs a silent buffer.
    std::mutex formatLock_;
};

} // namespace Zelvora::AudioUnit
