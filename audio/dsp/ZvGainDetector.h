// ZvGainDetector: measures a track's loudness by the ReplayGain method and answers the gain in
// dB that brings it to the reference level; also sums the tracks it measured into an album
// gain. Made per scan by the library scanner, which owns it and feeds it on its own thread.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Dsp {

// Each channel runs through the equal-loudness filter (a 10th-order Yule-Walker section, then a
// 2nd-order Butterworth high-pass); every 50 ms window's mean square goes into a histogram of
// 0.01 dB steps, and the level that 5 % of the windows exceed sets the gain. Our reference
// level is 67.85 dB; any number of channels is accepted.
class ZvGainDetector : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvGainDetector", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMaxFrames = 8192;
    static constexpr uint32_t kHistogramSize = 12000;
    static constexpr float kReferenceLevel = 67.85f;
    static constexpr uint32_t kYuleOrder = 10;
    static constexpr uint32_t kButterOrder = 2;

    static ZvGainDetector* alloc();
    ~ZvGainDetector() override;

    // Needs a float, packed format with at least one channel at 48000, 44100, 32000, 24000,
    // 22050, 16000, 12000, 11025 or 8000 Hz; otherwise releases itself and answers null.
    virtual ZvGainDetector* initWithFormat(const Audio::ZvStreamDescription& format) noexcept;
    // Clears every channel's filter state, both histograms and the window in progress.
    virtual void reset() noexcept;

    static ZvObjectPtr<ZvGainDetector> gainDetectorWithFormat(const Audio::ZvStreamDescription& format);

    // Measures the first min(frames, 8192) frames of `bufferList` (float samples, one buffer
    // per channel or interleaved) and answers that count; 0 when the list lacks a channel of
    // the format. Scanner thread; yields once per 50 ms window.
    uint32_t analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept;

    // The gain of the track measured since the last call (or reset), whose windows then move
    // into the album histogram; a window in progress is dropped. With nothing analysed since
    // the last call it answers the album gain of every track measured since reset and changes
    // nothing. An empty histogram gives 0. (A track that ends exactly on a window boundary
    // still gets its own gain.)
    float trackGain() noexcept;
    float albumGain() const noexcept { return gainOfHistogram(albumHistogram_, kHistogramSize); }

    // 67.85 dB minus the level (in hundredths of a dB) below which 95 % of the counted windows
    // lie; 0 for an empty histogram.
    static float gainOfHistogram(const uint32_t* histogram, uint32_t count) noexcept;

    // y[i] = b0 x[i] + sum over k = 1..order of (bk x[i-k] - ak y[i-k]); the `order` samples
    // before `input` and `output` are the history. Single precision.
    static void filterIir(const float* input, float* output, uint32_t count, const float* a,
                          const float* b, uint32_t order) noexcept;

    uint32_t windowLength() const noexcept { return windowLength_; }
    uint32_t windowPosition() const noexcept { return windowPosition_; }
    const uint32_t* trackHistogram() const noexcept { return trackHistogram_; }
    const uint32_t* albumHistogram() const noexcept { return albumHistogram_; }

protected:
    ZvGainDetector() = default;

private:
    struct ChannelState;

    void clearChannels() noexcept;
    void closeWindow() noexcept;

    ChannelState* channelState_ = nullptr;
    uint32_t channels_ = 0;
    uint32_t windowLength_ = 0;
    uint32_t windowPosition_ = 0;
    uint32_t rateIndex_ = 0;
    // Frames were analysed since the last trackGain or reset.
    bool trackPending_ = false;
    uint32_t trackHistogram_[kHistogramSize] = {};
    uint32_t albumHistogram_[kHistogramSize] = {};
};

} // namespace Zelvora::Dsp
