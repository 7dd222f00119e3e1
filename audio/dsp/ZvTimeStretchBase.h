// ZvTimeStretchBase: what the two phase-vocoder time stretchers share: they change the speed of
// a stream without changing its pitch, or its pitch without changing its speed, one hop of
// output per step, through one ZvFourier per channel. Owned by a deck player (or the raw sample
// writer); made off the audio thread, then run by one thread at a time, either whole steps
// through `process` or step by step and channel by channel through the step operations.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDsp.h"
#include "audio/dsp/ZvFourier.h"
#include "audio/dsp/ZvStreamDescription.h"

#include <cstdint>

namespace Zelvora::Dsp {

// The most channels a stretcher takes.
inline constexpr uint32_t kZvTimeStretchMaxChannels = 8;

class ZvTimeStretchBase : public ZvDsp
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTimeStretchBase", &ZvDsp::classRecord};
    const CLASSINFO* classInfo() const override;

    // Frees the weights and windows; the transforms go with their pointers.
    ~ZvTimeStretchBase() override;

    // Forgets the signal: every transform's history, the carried input fraction (and in the
    // high-quality stretcher the transient state). For seeks and loads. Processing thread.
    void reset() noexcept override;
    // One whole step for every channel; `frames` is not used. Each record of `bufferList` (up
    // to the channel count) is pointed at its channel's hop of output inside the transform:
    // valid until the next step, never copied. Answers the step's prepareStep result.
    // Processing thread.
    uint32_t process(uint32_t frames, Audio::ZvBufferList* bufferList) noexcept override;
    // Half a transform: a step's output begins at the middle of its first analysis frame, so
    // the output at frame m (speed s) is the input at m x s - latency, in input frames.
    uint32_t latency() const noexcept override;
    // Forgets the signal, then fills the transforms from the delegate and runs one step whose
    // output is dropped, so that the next step's output is whole signal, not a fade from
    // silence, and begins startLead() input frames after the first frame asked for here.
    // Speed and transpose as for the steps that follow. Processing thread.
    void prime() noexcept;
    // The input frames between the first frame `prime` asks for and the first frame heard.
    uint32_t startLead() const noexcept { return latency() + uint32_t(hops_[0]); }

    // Makes the input list, a transform per channel and the weights and windows. Fails
    // (releases itself, answers null) for 0 or more than 8 channels, for a description other
    // than 32-bit float with one buffer per channel, or when anything cannot be made.
    virtual ZvTimeStretchBase* initWithFormat(const Audio::ZvStreamDescription& format) noexcept = 0;
    virtual float speed() const noexcept;
    // Clamps to [-4, 4]; negative speeds play the supplied frames as they come (the source
    // reads backward). Not a number is ignored. Between steps only.
    virtual void setSpeed(float speed) noexcept;
    virtual float transpose() const noexcept;
    // The pitch factor: at most 4, and 0 (silence) when not above 0. Between steps only.
    virtual void setTranspose(float transpose) noexcept;

    // The transform size and the current hop, in frames.
    uint32_t blockSize() const noexcept { return uint32_t(frameSize_); }
    uint32_t hopSize() const noexcept { return uint32_t(hops_[hopMode_]); }
    // With `flag` set, a change to a negative speed fades the next hop out and then gives
    // silence until the speed is positive again, when one hop fades in.
    void startFade(int32_t flag) noexcept;

    // The steps of `process`, public so that the deck player can spread one step over its
    // render cycles: prepareStep once, then each of the others for every channel, in this
    // order (lockPhases, in the high-quality stretcher, between trackPeaks and
    // transposeChannels). `first` and `count` pick channels; ranges are cut to the channel
    // count. All run on the processing thread and allocate nothing.

    // Asks the delegate for the input of one hop at the current speed and lines each channel's
    // frames up for analysis. Answers the hop, or the frames delivered when the source ran
    // short (the missing frames count as silence).
    uint32_t prepareStep() noexcept;
    void analyseChannels(uint32_t first, uint32_t count) noexcept;
    void findPeaks(uint32_t first, uint32_t count) noexcept;
    void trackPeaks(uint32_t first, uint32_t count) noexcept;
    void transposeChannels(uint32_t first, uint32_t count) noexcept;
    // Synthesises and points record `channel` of `bufferList` (when it has one) at the output.
    void synthesiseChannels(Audio::ZvBufferList* bufferList, uint32_t first, uint32_t count) noexcept;

    uint32_t channelCount() const noexcept { return channels_; }
    // The transform of `channel` (not retained); null past the channel count.
    ZvFourier* transform(uint32_t channel) const noexcept;
    float absoluteSpeed() const noexcept { return absoluteSpeed_; }
    // The input frames carried as a fraction between steps.
    float inputPosition() const noexcept { return inputPosition_; }
    int32_t fadeFlag() const noexcept { return fadeFlag_; }
    float fadeLevel() const noexcept { return fadeLevel_; }

protected:
    ZvTimeStretchBase() = default;

    // What sets the two stretchers apart. Index 0 is the long-hop mode, 1 the short one (the
    // high-quality stretcher after a transient); with one mode only index 0 is used.
    struct Settings
    {
        int32_t frameSize;
        int32_t modes;
        int32_t hops[2];
        float smoothingHertz[2];
        float maskDistance[2];
    };
    ZvTimeStretchBase* initWithSettings(const Audio::ZvStreamDescription& format,
                                        const Settings& settings) noexcept;

    // Runs between trackPeaks and transposeChannels in `process`; nothing here.
    virtual void testTransients() noexcept;
    // Runs once the last channel of a step is synthesised; nothing here.
    virtual void finishStep() noexcept;

    bool isUnchanged() const noexcept { return absoluteSpeed_ == 1.0f && transpose_ == 1.0f; }
    ZvFourier* reference(uint32_t channel) const noexcept;
    uint32_t end(uint32_t first, uint32_t count) const noexcept;

    int32_t hopMode_ = 0;

private:
    // Asks the delegate for `wanted` frames and takes them into every channel's history.
    uint32_t supplyInput(uint32_t wanted) noexcept;
    // Moves `frames` new frames (the first `delivered` of them from `source`, the rest
    // silence) into the channel's input history and copies the frames to analyse to the
    // front of its ring.
    void takeInput(uint32_t channel, const float* source, uint32_t delivered, uint32_t frames) noexcept;
    void fadeOutput(float* output) const noexcept;

    ZvObjectPtr<Audio::ZvAudioBuffers> inputList_;
    float absoluteSpeed_ = 1.0f;
    float speed_ = 1.0f;
    float transpose_ = 1.0f;
    ZvObjectPtr<ZvFourier> transforms_[kZvTimeStretchMaxChannels];
    float inputPosition_ = 0.0f;
    int32_t fadeFlag_ = 0;
    float fadeLevel_ = 1.0f;
    float* inputBuffers_[kZvTimeStretchMaxChannels] = {};

    uint32_t channels_ = 0;
    int32_t frameSize_ = 0;
    int32_t hops_[2] = {0, 0};
    float maskDistance_[2] = {0.0f, 0.0f};
    float* weights_[2] = {nullptr, nullptr};
    float* windows_[2] = {nullptr, nullptr};
    // Each channel keeps its latest input in its ring after the 2n floats of frames and
    // scratch: historyLength_ frames, the newest last. The frames analysed are the newest.
    int32_t historyLength_ = 0;
    uint32_t inputRoomBytes_ = 0;
};

} // namespace Zelvora::Dsp
