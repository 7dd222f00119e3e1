// ZvAudioUnitMatrixMixer: the "matx" unit. Mixes any number of input buses into one
// multichannel output through a matrix of crosspoints (one per input and output channel), with
// a gain, a switch and pre/post meters per bus and for the master. Owned by the mixer
// controller; configured and read from controlling threads, rendered on the audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"
#include "foundation/ZvBuffer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelvora::AudioUnit {

// One meter channel, linear amplitudes. Written by the render and read by the panels without a
// lock, so every access to a field of a live meter goes through std::atomic_ref.
struct VULEVELS
{
    float holdLevel;    // follows peaks at once, falls only after a hold, ever faster
    float releaseRate;  // the current fall rate of holdLevel; negative while holding
    float fastLevel;    // follows peaks at once, falls at a fixed rate
};
static_assert(sizeof(VULEVELS) == 12);

// One input bus of the matrix mixer. A value: a copy shares the buffers and copies the rest.
// Kept by the mixer, which changes its structure only while holding both of its locks.
class ZvMatrixMixerInputBus
{
public:
    ZvMatrixMixerInputBus();
    ZvMatrixMixerInputBus(const ZvMatrixMixerInputBus& other);
    ZvMatrixMixerInputBus& operator=(const ZvMatrixMixerInputBus& other);
    virtual ~ZvMatrixMixerInputBus() = default;

    // The bus's channel count as its format states it (the buffers may not exist yet).
    uint32_t channels() const noexcept { return format.channelsPerFrame; }

    Audio::ZvStreamDescription format;
    // In `format` for 8192 frames; null (and the bus silent) until a format is set.
    ZvObjectPtr<Audio::ZvAudioBuffers> buffers;
    ZvAudioUnitRenderer* renderer = nullptr;  // not retained
    float gain = 1.0f;                         // linear; atomic_ref while the unit renders
    ZvBuffer<VULEVELS> meters[2];              // [0] before the gain, [1] after it
    bool on = true;                            // atomic_ref while the unit renders
};

class ZvAudioUnitMatrixMixer : public ZvSchedulingAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitMatrixMixer", &ZvSchedulingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Parameters. Scope 0: crosspoint, element (input channel << 16) | output channel;
    // scope 1: bus, element = bus index; scope 2: master.
    static constexpr uint32_t kParameterGainDecibels = 0;
    static constexpr uint32_t kParameterGain = 1;
    static constexpr uint32_t kParameterSwitch = 2;
    // Meters (scopes 1 and 2, read only): base + channel.
    static constexpr uint32_t kParameterPreFastDecibels = 1000;
    static constexpr uint32_t kParameterPreHoldDecibels = 2000;
    static constexpr uint32_t kParameterPostFastDecibels = 3000;
    static constexpr uint32_t kParameterPostHoldDecibels = 4000;
    static constexpr uint32_t kParameterPreFast = 5000;
    static constexpr uint32_t kParameterPreHold = 6000;
    static constexpr uint32_t kParameterPostFast = 7000;
    static constexpr uint32_t kParameterPostHold = 8000;

    // Properties of this unit.
    static constexpr uint32_t kPropertyMetersBeforeGain = 7001;
    static constexpr uint32_t kPropertyMetersAfterGain = 7002;
    static constexpr uint32_t kPropertyDecibelFloor = 7003;

    // The gain law's floor: a gain of 0 reads as this, and this or less writes 0.
    static constexpr float kDecibelFloor = -45.0f;
    // The most frames a render may ask for; bus buffers are made for it.
    static constexpr uint32_t kMaximumFrames = 8192;
    // Bounds on the bus count and on a format's channels, so a wrong value is refused rather
    // than turned into a matrix too large to make.
    static constexpr uint32_t kMaximumBuses = 256;
    static constexpr uint32_t kMaximumChannels = 256;

    // A bare unit, count 1: no buses, the default output format, master on at gain 1.
    static ZvAudioUnitMatrixMixer* alloc();
    // Answers this.
    ZvAudioUnitMatrixMixer* init();
    static ZvObjectPtr<ZvAudioUnitMatrixMixer> matrixMixer();

    // Controlling threads.
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // Bus count and stream formats wait for a render in progress (the render plays silence
    // while they swap); new buffers are made before that, old ones freed after, on this thread.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    // Controlling threads, or the audio thread inside this unit's render. Unknown ids of a
    // known scope answer false and write 0; a missing crosspoint or bus answers false.
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // Controlling threads, or the audio thread through the event list during this unit's
    // render (then it takes no lock: values are single atomic words).
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Scope 1 and an existing bus only; null clears. Waits for a render in progress, so the old
    // renderer is no longer called when this returns.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;

    // Audio thread. Pulls every bus, then mixes slice by slice between scheduled events.
    // Writes silence into every buffer when a structural change holds the unit, into buffers
    // beyond the output format's channels, and into outputs no bus channel reaches.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    ~ZvAudioUnitMatrixMixer() override;

protected:
    ZvAudioUnitMatrixMixer();

private:
    struct Crosspoint
    {
        float currentGain;  // the gain in use; the render's alone
        float targetGain;   // set by parameters; atomic_ref
        bool on;            // atomic_ref
    };
    using CrosspointRow = std::vector<Crosspoint>;

    bool setStreamFormat(uint32_t scope, uint32_t element, ZvObject* value);
    bool setBusCount(ZvObject* value);
    // Under both locks: the rows follow the buses' channel total and the output channels.
    void resizeCrosspoints(std::vector<CrosspointRow>& removedRows);
    bool readParameter(uint32_t id, uint32_t scope, uint32_t element, float* value);
    bool writeParameter(uint32_t id, uint32_t scope, uint32_t element, float value);
    static bool readMeter(ZvBuffer<VULEVELS>* meters, uint32_t id, float* value) noexcept;
    // Whether this thread is inside this unit's render (which holds renderLock_).
    bool renderingHere() const noexcept;

    void mixSlice(uint32_t start, uint32_t frames, Audio::ZvBufferList* buffers) noexcept;
    // One crosspoint that is on, into one output slice; `first` writes instead of adding.
    static void mixChannel(const float* source, float* target, Crosspoint& point, uint32_t frames,
                           bool first) noexcept;

    std::atomic<float> masterGain_{1.0f};
    std::atomic<bool> masterOn_{true};
    std::atomic<bool> inputMetersPre_{false};
    std::atomic<bool> inputMetersPost_{false};
    std::atomic<bool> outputMetersPre_{false};
    std::atomic<bool> outputMetersPost_{false};

    // Structure: changed only under both locks; the render reads it under renderLock_,
    // controlling threads under controlLock_.
    Audio::ZvStreamDescription outputFormat_{};
    ZvBuffer<VULEVELS> masterMeters_[2];
    std::vector<ZvMatrixMixerInputBus> buses_;
    std::vector<CrosspointRow> crosspoints_;
    // Each bus's switch as the current slice read it, so gain and crosspoints agree; sized
    // with buses_, written by the render only.
    std::vector<uint8_t> sliceBusOn_;

    // Serialises the controlling threads' reads and writes against structural changes.
    std::mutex controlLock_;
    // Held by the render for its whole length, and by a structural change only for the swap;
    // the audio thread only tries it and plays silence for the buffer when it is busy.
    std::mutex renderLock_;
};

} // namespace Zelvora::AudioUnit
