// ZvPitch: plays 32-bit float frames at a variable speed through a 17-tap windowed sinc, for
// the converter's rate changes, the decks and the pre-listen player. Owned by one of those and
// driven by one thread at a time (audio thread or decode worker); input comes by pull.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDsp.h"
#include "audio/dsp/ZvPitchDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"

#include <cstdint>

namespace Zelvora::Accelerate {
class ZvAccelerate;
}

namespace Zelvora::Dsp {

// Frames of input the resampler holds; also the most frames one call produces.
inline constexpr uint32_t kZvPitchRingFrames = 107940;
// Table points per zero crossing of the sinc kernel, and zero crossings per side.
inline constexpr uint32_t kZvPitchSincPointsPerCrossing = 3084;
inline constexpr uint32_t kZvPitchSincCrossings = 8;
inline constexpr uint32_t kZvPitchSincTableSize = kZvPitchSincPointsPerCrossing * kZvPitchSincCrossings;
inline constexpr uint32_t kZvPitchSpeedGainTableSize = 2000;
// The gain table index of speed 1.0.
inline constexpr float kZvPitchSpeedGainIndexScale = 586.0f;
inline constexpr uint32_t kZvPitchTaps = 16;
inline constexpr uint32_t kZvPitchHistorySamples = 17;
// Smoothing, ramps and queued values advance once per block of this many frames.
inline constexpr uint32_t kZvPitchBlockFrames = 64;
inline constexpr uint32_t kZvPitchMaxQueuedValues = 1000;
// Speeds (and ratios) are kept within +-35.
inline constexpr float kZvPitchLimit = 35.0f;

// The two process-wide tables, built once on first use (safe when several threads get there
// at the same time) and read-only afterwards. Both need the vector maths to be initialised.
// The windowed sinc: kZvPitchSincTableSize points from distance 0 to just below 8 input frames.
const float* ZvPitchSincTable() noexcept;
// Output gain by speed index (speed x 586) in smooth mode: about 1 at speed 1, 2 at the top.
const float* ZvPitchSpeedGainTable() noexcept;

class ZvPitch : public ZvDsp
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPitch", &ZvDsp::classRecord};
    const CLASSINFO* classInfo() const override;

    static ZvPitch* alloc();
    ~ZvPitch() override;

    // A resampler for `format` (32-bit float, interleaved or not). `smooth` enables block
    // processing with pitch smoothing, ramps, queued values and the speed-dependent gain; the
    // converter and the pre-listen player leave it clear. The pitch delegate is not retained.
    // Null when the format is not float, has no channels, memory cannot be had or the vector
    // maths is not initialised.
    static ZvObjectPtr<ZvPitch> pitchWithFormat(const Audio::ZvStreamDescription& format,
                                                bool smooth, ZvPitchDelegate* pitchDelegate);
    virtual ZvPitch* initWithFormat(const Audio::ZvStreamDescription& format, bool smooth,
                                    ZvPitchDelegate* pitchDelegate) noexcept;

    // Forgets all input: clears the ring and the histories, phase 0, speed gain 1. Pitch,
    // volume, ramp and queued values stay. Processing thread (touches the whole ring).
    void reset() noexcept override;
    // Produces up to `frames` (at most kZvPitchRingFrames) frames into `bufferList`, laid out as
    // the format; answers the frames produced, fewer only when the input ran dry. Processing
    // thread: no allocation, no lock.
    uint32_t process(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept override;

    // Sets the target speed, clamped to +-35; with the smooth flag clear or `immediate` the
    // current speed jumps there too. NaN changes nothing, nor does a value equal to the target
    // unless `immediate` ends a glide toward it.
    void setPitch(float value, bool immediate) noexcept;
    // Target and current speed = a / b (clamped), e.g. source rate / destination rate.
    void setRatio(float a, float b) noexcept;
    // Smoothing mode 0-4 (values outside are ignored).
    void setMode(int32_t mode) noexcept;
    int32_t mode() const noexcept { return mode_; }
    // Multiplies every speed the interpolator is given.
    void setSpeedFactor(float factor) noexcept { speedFactor_ = factor; }
    float speedFactor() const noexcept { return speedFactor_; }
    // The linear output gain, reached by a ramp over the next call.
    void setGain(float linear) noexcept { targetVolume_ = linear; }
    // Lets the speed-gain index fall by 100 per call while the pitch is negative.
    void setFilterIndexDecay(bool flag) noexcept { indexDecay_ = flag; }

    // Start/stop ramp: the ramp level multiplies the speed and moves by `step` per 64-frame
    // block. A positive step from rest at level 1 starts from 0 (a turntable starting); a
    // negative one brakes to 0; step 0 cancels a ramp in progress.
    void startFade(float step) noexcept;
    float fadeStep() const noexcept { return rampStep_; }
    float fadeLevel() const noexcept { return rampLevel_; }

    // Queued speeds for smoothing mode 4 (jog and scratch): one is taken per block.
    void setValueQueueEnabled(bool flag) noexcept;
    // Dropped when the queue is disabled or already holds kZvPitchMaxQueuedValues values.
    void queueValue(float value) noexcept;
    uint32_t queuedValueCount() const noexcept { return queueCount_; }

    float targetPitch() const noexcept { return targetPitch_; }
    float currentPitch() const noexcept { return currentPitch_; }
    // The input frames taken from the delegate and not yet heard: those still in the ring and
    // those behind the output already made ahead (at the current speed).
    float inputAhead() const noexcept;
    float speedGain() const noexcept { return speedGain_; }
    float phase() const noexcept { return phase_; }

protected:
    ZvPitch() = default;

private:
    // One per channel of the ring. The history is stored twice in a row, so that the 17 most
    // recent samples are always contiguous from `oldest` without moving them.
    struct ChannelRecord
    {
        float history[2 * kZvPitchHistorySamples];
        uint32_t oldest;
        float held;             // the last sample the source gave, replayed when it gives none
        float* ring;            // this channel's sample 0 in the ring
        uint32_t ringStride;    // channels of its ring buffer
        uint32_t buffer;        // ring (and output) buffer index
        uint32_t channelInBuffer;
    };

    uint32_t processBlocks(uint32_t frames, Audio::ZvBufferList* list) noexcept;
    uint32_t resample(float speed, uint32_t frames, Audio::ZvBufferList* list) noexcept;
    bool refillRing(uint32_t frames, float speed) noexcept;
    void restoreRingList() noexcept;
    void clearHistories() noexcept;
    void pointView(Audio::ZvBufferList* view, const Audio::ZvBufferList* list, uint32_t frame,
                   uint32_t frames) const noexcept;
    void copyFrames(Audio::ZvBufferList* to, uint32_t toFrame, const Audio::ZvBufferList* from,
                    uint32_t fromFrame, uint32_t frames) const noexcept;
    void smoothPitch() noexcept;

    ZvPitchDelegate* pitchDelegate_ = nullptr;
    float targetVolume_ = 1.0f;
    float currentVolume_ = 1.0f;
    float targetPitch_ = 1.0f;
    float currentPitch_ = 1.0f;
    float phase_ = 0.0f;
    bool smooth_ = false;
    int32_t mode_ = 3;
    bool indexDecay_ = false;
    int32_t gainIndex_ = 0;
    int32_t tapOffsets_[kZvPitchTaps] = {};
    ZvObjectPtr<Audio::ZvAudioBuffers> ring_;
    Audio::ZvStreamDescription format_{};
    float queue_[kZvPitchMaxQueuedValues] = {};
    uint32_t queueHead_ = 0;
    uint32_t queueCount_ = 0;
    bool queueEnabled_ = true;
    float speedFactor_ = 1.0f;
    ZvObjectPtr<Audio::ZvAudioBuffers> blockView_;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputView_;
    ZvObjectPtr<Audio::ZvAudioBuffers> leftover_;
    // The ring is refilled through its own view: the block view may be pointing at the output
    // while a block's resampling refills the ring.
    ZvObjectPtr<Audio::ZvAudioBuffers> fillView_;
    uint32_t leftoverFrames_ = 0;
    int32_t readPosition_ = 0;
    float framesToProduce_ = 0.0f;
    int32_t fillCount_ = 0;
    ChannelRecord* channels_ = nullptr;
    uint32_t channelCount_ = 0;
    float rampLevel_ = 1.0f;
    float rampStep_ = 0.0f;
    float smoothing_ = 0.0f;
    float speedGain_ = 1.0f;

    // The ring's own records, put back after the source has filled it.
    Audio::ZvBufferRecord* ringRecords_ = nullptr;
    Accelerate::ZvAccelerate* math_ = nullptr;
    const float* sinc_ = nullptr;
    const float* speedGainTable_ = nullptr;
    // Kernel coefficients of the last table position, reused while the phase does not move;
    // 16-byte aligned and written in fours, so the sum reads them back four at a time.
    int32_t cachedPosition_ = -1;
    alignas(16) float coefficients_[20] = {};
    bool exactTap_ = false;
};

} // namespace Zelvora::Dsp
