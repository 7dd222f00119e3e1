/*
 * Runs a phase vocoder one hop at a time. A step pulls input from the delegate into a per-channel
 * history, lays the newest frames out for analysis, then passes every channel through peak
 * finding, tracking, transposition and synthesis in its own transform. The stages share the hop
 * mode and the input position, so their order is fixed: tracking reads the whole position before
 * cutting it to its fraction, and the hop may change only once the last channel is synthesised.
 */
#include "audio/dsp/ZvTimeStretchBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::Dsp {

const CLASSINFO* ZvTimeStretchBase::classInfo() const { return &classRecord; }

ZvTimeStretchBase::~ZvTimeStretchBase()
{
    for (int32_t mode = 0; mode < 2; ++mode) {
        ZvFourier::freeBuffer(weights_[mode]);
        ZvFourier::freeBuffer(windows_[mode]);
    }
}

ZvTimeStretchBase* ZvTimeStretchBase::initWithSettings(const Audio::ZvStreamDescription& format,
                                                       const Settings& settings) noexcept
{
    const uint32_t channels = format.channelsPerFrame;
    if (channels == 0 || channels > kZvTimeStretchMaxChannels)
        return ZvFailInit(this);
    // Every channel is analysed from its own float buffer.
    if ((format.formatFlags & Audio::kZvFormatFlagIsFloat) == 0 || format.bitsPerChannel != 32 ||
        (channels > 1 && !format.isNonInterleaved()))
        return ZvFailInit(this);

    channels_ = channels;
    frameSize_ = settings.frameSize;
    // With one mode, slot 1 repeats the hop and mask distance of slot 0, so both can be indexed by
    // any hop mode. Weights and windows are not repeated; their users fall back to slot 0.
    const int32_t modes = std::clamp(settings.modes, 1, 2);
    for (int32_t mode = 0; mode < 2; ++mode) {
        const int32_t source = mode < modes ? mode : 0;
        hops_[mode] = settings.hops[source];
        maskDistance_[mode] = settings.maskDistance[source];
    }
    const int32_t n = frameSize_;
    // Room for the longest analysis, a frame plus one hop: 2816 + 938 = 3754 frames or 3072 + 768
    // = 3840. The short hop then simply leaves the oldest part of the history unread.
    const int32_t longestHop = std::max(hops_[0], hops_[1]);
    historyLength_ = n + longestHop;
    inputRoomBytes_ = uint32_t(2 * n) * sizeof(float);
    // The history must fit behind the ring's 2n floats of frames and scratch.
    if (historyLength_ > 2 * n + 128)
        return ZvFailInit(this);

    // Made for 0 frames because the list only carries pointers: supplyInput aims its records at
    // the transforms' rings before each request.
    inputList_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    if (!inputList_)
        return ZvFailInit(this);

    for (uint32_t channel = 0; channel < channels; ++channel) {
        transforms_[channel] = ZvFourier::fourierWithSize(n, format.sampleRate);
        ZvFourier* transform = transforms_[channel].get();
        if (!transform)
            return ZvFailInit(this);
        transform->setFrameGateThreshold(1e-8f);
        transform->setComplexGateThreshold(5e-6f);
        transform->setPeakGateThreshold(2.048e-5f);
        inputBuffers_[channel] = transform->inputBuffer();
    }

    for (int32_t mode = 0; mode < modes; ++mode) {
        // One set serves all channels, since every transform has the same size and sample rate.
        weights_[mode] = transforms_[0]->makeSmoothingWeights(settings.smoothingHertz[mode]);
        windows_[mode] = transforms_[0]->makeWindow(hops_[mode]);
        if (!weights_[mode] || !windows_[mode])
            return ZvFailInit(this);
    }
    return this;
}

ZvFourier* ZvTimeStretchBase::transform(uint32_t channel) const noexcept
{
    return channel < channels_ ? transforms_[channel].get() : nullptr;
}

ZvFourier* ZvTimeStretchBase::reference(uint32_t channel) const noexcept
{
    return channel == 0 ? nullptr : transforms_[0].get();
}

// Cuts a channel range without overflow. With 2 channels, first 1 and count 5 give 1 + min(5, 1) =
// 2; first 3 gives 3, an empty range.
uint32_t ZvTimeStretchBase::end(uint32_t first, uint32_t count) const noexcept
{
    return first >= channels_ ? first : first + std::min(count, channels_ - first);
}

void ZvTimeStretchBase::reset() noexcept
{
    for (uint32_t channel = 0; channel < channels_; ++channel)
        transforms_[channel]->reset();
    inputPosition_ = 0.0f;
}

uint32_t ZvTimeStretchBase::latency() const noexcept { return uint32_t(frameSize_ / 2); }

float ZvTimeStretchBase::speed() const noexcept { return speed_; }

void ZvTimeStretchBase::setSpeed(float speed) noexcept
{
    // Clamping would let a NaN through, and it would then stick in the input position.
    if (std::isnan(speed))
        return;
    speed_ = std::clamp(speed, -4.0f, 4.0f);
    absoluteSpeed_ = std::fabs(speed_);
}

float ZvTimeStretchBase::transpose() const noexcept { return transpose_; }

void ZvTimeStretchBase::setTranspose(float transpose) noexcept
{
    // A NaN passes the minimum unchanged but fails the comparison below, so it ends as 0 like
    // negative factors.
    transpose = std::min(transpose, 4.0f);
    transpose_ = transpose > 0.0f ? transpose : 0.0f;
}

void ZvTimeStretchBase::startFade(int32_t flag) noexcept
{
    // The level is a state, not a gain: 1 means the last hop ended audible, 0 that it ended
    // silent.
    fadeLevel_ = 1.0f;
    fadeFlag_ = flag;
}

void ZvTimeStretchBase::testTransients() noexcept {}

void ZvTimeStretchBase::finishStep() noexcept {}

uint32_t ZvTimeStretchBase::process(uint32_t, Audio::ZvBufferList* bufferList) noexcept
{
    const uint32_t produced = prepareStep();
    analyseChannels(0, channels_);
    findPeaks(0, channels_);
    trackPeaks(0, channels_);
    testTransients();
    transposeChannels(0, channels_);
    synthesiseChannels(bufferList, 0, channels_);
    return produced;
}

void ZvTimeStretchBase::prime() noexcept
{
    // Comes first because the sums below assume no carried fraction and, in the high-quality
    // stretcher, the long hop.
    reset();
    // With the step that follows, the history holds a frame and a hop of signal; that step's
    // output (a fade in from silence) is dropped.
    const int32_t hop = hops_[0];
    // The same count prepareStep will ask for, so both requests add up to a frame and a hop. With
    // n 3072, hop 768 and speed 0.5, 3456 frames now and 384 in the step make 3840.
    const auto next = int32_t(std::trunc(std::fabs(float(hop) * speed_)));
    supplyInput(uint32_t(std::max(frameSize_ + hop - next, 0)));
    process(0, nullptr);
}

uint32_t ZvTimeStretchBase::prepareStep() noexcept
{
    const int32_t hop = hops_[hopMode_];
    // The fraction left by the last step joins this one's advance. At hop 938 and speed 0.7 the
    // first step reaches 656.6 and asks for 656 frames; the carried 0.6 makes the next 657.2, so
    // it asks for 657.
    inputPosition_ = float(float(hop) * speed_) + inputPosition_;
    const auto wanted = uint32_t(std::trunc(std::fabs(inputPosition_)));
    const uint32_t got = supplyInput(wanted);
    // At speed 0 nothing is wanted, which counts as fully served and still yields a hop.
    return got == wanted ? uint32_t(hop) : got;
}

uint32_t ZvTimeStretchBase::supplyInput(uint32_t wanted) noexcept
{
    Audio::ZvBufferList* list = inputList_->bufferList();
    const uint32_t records = std::min(list->count, channels_);
    // Set anew for every request, as the source may have replaced the pointers and sizes last
    // time.
    for (uint32_t channel = 0; channel < records; ++channel) {
        list->buffers[channel].channels = 1;
        list->buffers[channel].byteSize = inputRoomBytes_;
        list->buffers[channel].data = inputBuffers_[channel];
    }

    ZvDspDelegate* source = delegate();
    uint32_t got = source ? source->supplyFrames(wanted, list, this) : 0;
    got = std::min(got, wanted);

    for (uint32_t channel = 0; channel < channels_; ++channel) {
        const float* data = nullptr;
        uint32_t usable = 0;
        // A channel without a record or data keeps 0 usable frames and takes in silence, so its
        // history advances with the others.
        if (channel < records && list->buffers[channel].data) {
            // A source may hand over its own memory instead of filling ours.
            data = static_cast<const float*>(list->buffers[channel].data);
            usable = std::min(got, list->buffers[channel].byteSize / uint32_t(sizeof(float)));
        }
        takeInput(channel, data, usable, wanted);
    }
    return got;
}

void ZvTimeStretchBase::takeInput(uint32_t channel, const float* source, uint32_t delivered,
                                  uint32_t frames) noexcept
{
    const int32_t n = frameSize_;
    const int32_t hop = hops_[hopMode_];
    float* ring = inputBuffers_[channel];
    float* history = ring + 2 * n;
    const auto length = uint32_t(historyLength_);

    // Only the newest `length` of the new frames can matter.
    const uint32_t skipped = frames > length ? frames - length : 0;
    // The source may be the front of this very ring, so the new frames must reach the history
    // before the final copy overwrites that front.
    const uint32_t kept = frames - skipped;
    if (kept < length)
        std::memmove(history, history + kept, (length - kept) * sizeof(float));
    float* tail = history + (length - kept);
    // Counts what was delivered beyond the skipped part. With a length of 3840, 5000 frames skip
    // 1160; if only 1000 were delivered, nothing is copied and the tail is all silence.
    const uint32_t copied = delivered > skipped ? std::min(delivered - skipped, kept) : 0;
    if (copied)
        std::memmove(tail, source + skipped, copied * sizeof(float));
    if (copied < kept)
        std::memset(tail + copied, 0, (kept - copied) * sizeof(float));

    // Frames A and B of the next analysis: the newest n + hop frames.
    std::memcpy(ring, history + (historyLength_ - n - hop), std::size_t(n + hop) * sizeof(float));
}

void ZvTimeStretchBase::analyseChannels(uint32_t first, uint32_t count) noexcept
{
    const int32_t hop = hops_[hopMode_];
    for (uint32_t channel = first, last = end(first, count); channel < last; ++channel)
        transforms_[channel]->analyse(hop);
}

void ZvTimeStretchBase::findPeaks(uint32_t first, uint32_t count) noexcept
{
    const bool smooth = !isUnchanged();
    const float* weights = weights_[hopMode_] ? weights_[hopMode_] : weights_[0];
    for (uint32_t channel = first, last = end(first, count); channel < last; ++channel) {
        ZvFourier* transform = transforms_[channel].get();
        if (smooth)
            transform->smoothSpectrum(weights);
        transform->findPeaks(maskDistance_[hopMode_], transpose_);
    }
}

void ZvTimeStretchBase::trackPeaks(uint32_t first, uint32_t count) noexcept
{
    const int32_t hop = hops_[hopMode_];
    // Non-zero when this step consumed other than one hop of input.
    const int32_t track = hop - int32_t(std::trunc(std::fabs(inputPosition_)));
    // The position loses its whole part only after the last channel, because a step spread over
    // several calls derives the same distance from it each time. At hop 768 and speed 1.5 that is
    // 768 - 1152 = -384.
    const uint32_t last = end(first, count);
    for (uint32_t channel = first; channel < last; ++channel)
        transforms_[channel]->trackPeaks(track, reference(channel));
    if (last == channels_ && first < last)
        inputPosition_ -= std::floor(inputPosition_);
}

void ZvTimeStretchBase::transposeChannels(uint32_t first, uint32_t count) noexcept
{
    if (transpose_ == 1.0f)
        return;
    for (uint32_t channel = first, last = end(first, count); channel < last; ++channel)
        transforms_[channel]->transpose(transpose_, reference(channel));
}

void ZvTimeStretchBase::synthesiseChannels(Audio::ZvBufferList* bufferList, uint32_t first,
                                           uint32_t count) noexcept
{
    const int32_t hop = hops_[hopMode_];
    const float* window = windows_[hopMode_] ? windows_[hopMode_] : windows_[0];
    const uint32_t last = end(first, count);
    // Channels are synthesised even without a record to point at them, as in the step prime drops.
    for (uint32_t channel = first; channel < last; ++channel) {
        ZvFourier* transform = transforms_[channel].get();
        transform->synthesise(window);
        float* output = transform->outputBuffer();
        if (fadeFlag_)
            fadeOutput(output);
        if (bufferList && channel < bufferList->count) {
            bufferList->buffers[channel].channels = 1;
            bufferList->buffers[channel].byteSize = uint32_t(hop) * uint32_t(sizeof(float));
            bufferList->buffers[channel].data = output;
        }
    }
    if (last != channels_ || first >= last)
        return;
    // Changed after the last channel only, so that every channel gets the same ramp for this hop.
    if (fadeFlag_) {
        if (speed_ < 0.0f && fadeLevel_ > 0.0f)
            fadeLevel_ = 0.0f;
        else if (speed_ >= 0.0f && fadeLevel_ == 0.0f)
            fadeLevel_ = 1.0f;
    }
    // May switch the hop mode, so hopSize() read after a step can already be the next step's hop.
    finishStep();
}

void ZvTimeStretchBase::fadeOutput(float* output) const noexcept
{
    const int32_t hop = hops_[hopMode_];
    // Dividing by hop - 1 makes the ramps reach both ends: for 128 frames the fade out runs from
    // 127/127 to 0/127, and the fade in the other way.
    const float span = float(hop - 1);
    if (speed_ < 0.0f && fadeLevel_ > 0.0f) {
        for (int32_t j = 0; j < hop; ++j)
            output[j] *= float(hop - j - 1) / span;
    } else if (speed_ < 0.0f) {
        std::memset(output, 0, std::size_t(hop) * sizeof(float));
    } else if (fadeLevel_ == 0.0f) {
        for (int32_t j = 0; j < hop; ++j)
            output[j] *= float(j) / span;
    }
}

} // namespace Zelvora::Dsp
