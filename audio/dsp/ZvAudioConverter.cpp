/*
 * Converts audio on demand: fillBuffers pulls frames from the delegate and writes them into the
 * caller's list one destination channel at a time. With equal rates the delegate supplies through
 * the records of sourceBuffers_ and convertInto reads from there. With different rates the
 * resampler pulls through pitchDelegate_, which turns the client's frames into float; its output
 * is then hung into the same sourceBuffers_ records, so convertInto serves both paths. The
 * delegate must be set first, as fillBuffers answers 0 without one.
 */
#include "audio/dsp/ZvAudioConverter.h"

#include <algorithm>

namespace Zelvora::Audio {

namespace {

// A conversion's kind holds two sample codes, the source's in the upper 16 bits and the
// destination's in the lower. They are masked but not shifted, so the source code keeps its high
// position when handed on.
constexpr uint32_t kSourceCodeMask = 0xFFFF0000;
constexpr uint32_t kDestinationCodeMask = 0x0000FFFF;

// Whole frames every buffer of `list` that `description` uses can hold (the first one after
// `firstOffset` bytes); 0 when one of them is missing or has no memory. `code` is that side's
// sample code.
uint32_t framesListHolds(const ZvBufferList* list, const ZvStreamDescription& description,
                         uint32_t code, uint32_t firstOffset = 0) noexcept
{
    const uint32_t sampleBytes = sampleCodeBytes(code);
    const uint32_t channels = description.channelsPerFrame;
    if (!list || sampleBytes == 0 || channels == 0)
        return 0;
    const bool split = description.isNonInterleaved();
    const uint32_t buffers = split ? channels : 1;
    // Non-interleaved audio has a buffer per channel, so a frame takes one sample in each. Stereo
    // with 2-byte samples needs 2 buffers at 2 bytes a frame, or interleaved 1 buffer at 4.
    const uint32_t frameBytes = split ? sampleBytes : sampleBytes * channels;
    if (list->count < buffers)
        return 0;
    uint32_t frames = UINT32_MAX;
    for (uint32_t b = 0; b < buffers; ++b) {
        const ZvBufferRecord& record = list->buffers[b];
        const uint32_t skip = b == 0 ? firstOffset : 0;
        // The test also keeps the unsigned subtraction below from wrapping when the offset lies
        // past the end.
        if (!record.data || record.byteSize <= skip)
            return 0;
        frames = std::min(frames, (record.byteSize - skip) / frameBytes);
    }
    return frames;
}

// The float description the resampler works in: the source's rate, channels and interleaving.
ZvStreamDescription intermediateFor(const ZvStreamDescription& source) noexcept
{
    const uint32_t channels = source.channelsPerFrame;
    const uint32_t flags = source.isNonInterleaved() ? 0x29u : 0x09u;
    return {source.sampleRate, kZvFormatLinearPcm, flags, 4 * channels, 1, 4 * channels, channels, 32, 0};
}

} // namespace

const CLASSINFO* ZvAudioConverter::classInfo() const { return &classRecord; }

ZvAudioConverter* ZvAudioConverter::alloc() { return ZvNew("ZvAudioConverter::alloc", [] { return new ZvAudioConverter; }); }

// Members are destroyed in reverse order of declaration, which would take pitchDelegate_ away
// before the resampler that points to it; hence the release by hand.
ZvAudioConverter::~ZvAudioConverter()
{
    // The resampler may call its delegate only while it lives; it goes first.
    resampler_ = nullptr;
}

ZvObjectPtr<ZvAudioConverter> ZvAudioConverter::converterWithFormats(const ZvStreamDescription& source,
                                                                     const ZvStreamDescription& destination)
{
    return ZvObjectPtr<ZvAudioConverter>::adopt(alloc()->initWithFormats(source, destination));
}

ZvAudioConverter* ZvAudioConverter::initWithFormats(const ZvStreamDescription& source,
                                                    const ZvStreamDescription& destination) noexcept
{
    source_ = source;
    destination_ = destination;
    if (source.channelsPerFrame == 0 || destination.channelsPerFrame == 0)
        return ZvFailInit(this);

    if (source.sampleRate != destination.sampleRate) {
        // A rate of 0 would make the resampler play one held sample for ever.
        if (source.sampleRate == 0 || destination.sampleRate == 0)
            return ZvFailInit(this);
        if (!pitchDelegate_.initWithFormat(source, this))
            return ZvFailInit(this);
        const ZvStreamDescription& intermediate = pitchDelegate_.intermediateFormat();
        resamplerBuffers_ = ZvAudioBuffers::buffersWithFormat(intermediate, kZvConverterResampleFrames);
        if (!resamplerBuffers_)
            return ZvFailInit(this);
        resampler_ = Dsp::ZvPitch::pitchWithFormat(intermediate, false, nullptr);
        if (!resampler_)
            return ZvFailInit(this);
        resampler_->setDelegate(&pitchDelegate_);
        resampler_->setRatio(static_cast<float>(source.sampleRate), static_cast<float>(destination.sampleRate));
        // From here on source_ describes the resampler's float output, and the buffers and
        // conversion made below are for that. The client's own description lives on in
        // pitchDelegate_.
        source_ = intermediate;
    }

    sourceBuffers_ = ZvAudioBuffers::buffersWithFormat(source_, 0);
    if (!sourceBuffers_)
        return ZvFailInit(this);
    if (!prepareSampleConversion(source_, destination_, &conversion_))
        return ZvFailInit(this);
    return this;
}

// Both paths need the pointer: the direct one calls delegate_, the resampler's feeder calls
// client. fillBuffers tests only delegate_, so the two have to stay equal.
void ZvAudioConverter::setDelegate(ZvAudioConverterDelegate* delegate) noexcept
{
    delegate_ = delegate;
    pitchDelegate_.client = delegate;
}

void ZvAudioConverter::setChannelMap(const int32_t* map, uint32_t byteCount)
{
    // Bytes beyond the last whole entry are dropped: 10 bytes give 2 entries. Their values are
    // checked in convertInto, not here.
    const uint32_t entries = byteCount / sizeof(int32_t);
    if (!map || entries == 0) {
        channelMap_.setLength(0);
        return;
    }
    channelMap_.assign(map, entries);
}

void ZvAudioConverter::resetPitch() noexcept
{
    if (resampler_)
        resampler_->reset();
}

uint32_t ZvAudioConverter::fillBuffers(ZvBufferList* outputList, uint32_t frames, uint32_t offset) noexcept
{
    if (!outputList || outputList->count == 0 || !outputList->buffers[0].data || !delegate_)
        return 0;
    const uint32_t firstBytes = outputList->buffers[0].byteSize;
    if (offset >= firstBytes || destination_.bytesPerPacket == 0)
        return 0;
    uint32_t n = std::min(frames, (firstBytes - offset) / destination_.bytesPerPacket);
    // Also every other buffer the destination channels go to must hold the frames.
    n = std::min(n, framesListHolds(outputList, destination_, conversion_.kind & kDestinationCodeMask, offset));
    if (n == 0)
        return 0;

    ZvBufferList* source = sourceBuffers_->bufferList();
    if (!resampler_) {
        uint32_t produced = delegate_->supplySourceFrames(this, source, n, 0);
        // The delegate's answer is cut to what was asked and to what its records say they hold:
        // 512 frames answered with 1024 bytes of 4-byte frames count as 256.
        produced = std::min({produced, n, framesListHolds(source, source_, conversion_.kind & kSourceCodeMask)});
        if (produced == 0)
            return 0;
        return convertInto(outputList, 0, produced) ? produced : 0;
    }

    // The resampler's list holds kZvConverterResampleFrames frames: larger requests are made
    // in steps of that size.
    ZvBufferList* resampled = resamplerBuffers_->bufferList();
    uint32_t done = 0;
    while (done < n) {
        // A request for 20000 frames runs as 8192, 8192 and 3616.
        const uint32_t step = std::min(n - done, kZvConverterResampleFrames);
        const uint32_t got = std::min(resampler_->process(step, resampled), step);
        if (got == 0)
            break;
        // No samples are copied here; convertInto reads through sourceBuffers_, so its records
        // take over the resampler's pointers and sizes in each step.
        for (uint32_t b = 0; b < source->count && b < resampled->count; ++b) {
            source->buffers[b].byteSize = resampled->buffers[b].byteSize;
            source->buffers[b].data = resampled->buffers[b].data;
        }
        if (!convertInto(outputList, done, got))
            return 0;
        done += got;
        // A short answer is taken as the end of the input, and the frames made so far are still
        // reported.
        if (got < step)
            break;
    }
    return done;
}

// Writes from `frame` on but reads the source list from its first frame. Each channel is walked
// with its own strides, so interleaved and split layouts go through the same call. On false,
// earlier channels may already be written.
bool ZvAudioConverter::convertInto(ZvBufferList* outputList, uint32_t frame, uint32_t frames) noexcept
{
    const ZvBufferList* source = sourceBuffers_->bufferList();
    const uint32_t sourceCode = conversion_.kind & kSourceCodeMask;
    const uint32_t destinationCode = conversion_.kind & kDestinationCodeMask;
    const uint32_t destinationBytes = sampleCodeBytes(destinationCode);
    const auto sourceChannels = static_cast<int32_t>(source_.channelsPerFrame);
    const uint32_t mapLength = channelMap_.count();

    for (uint32_t k = 0; k < destination_.channelsPerFrame; ++k) {
        int32_t channel;
        bool silence;
        if (k < mapLength) {
            channel = channelMap_[k];
            // -1 asks for silence; an entry naming no source channel gets it too.
            silence = channel < 0 || channel >= sourceChannels;
        } else {
            // Without a map, channel k takes source channel k and surplus channels fall silent:
            // mono into stereo fills channel 0 only, while the map {0, 0} fills both. With a map,
            // channels past its end are silent even if the source has them.
            channel = std::min(static_cast<int32_t>(k), sourceChannels - 1);
            silence = mapLength > 0 || static_cast<int32_t>(k) >= sourceChannels;
        }
        int32_t sourceStride = 0;
        int32_t destinationStride = 0;
        const void* from = silence ? nullptr
                                   : channelSamplePointer(source, source_, sourceCode, uint32_t(channel), &sourceStride);
        void* to = channelSamplePointer(outputList, destination_, destinationCode, k, &destinationStride);
        if (!to || (!silence && !from))
            return false;
        // The stride counts samples, so it is multiplied by the sample size: frame 8192 of
        // interleaved 2-byte stereo starts 32768 bytes in.
        to = static_cast<char*>(to) + std::ptrdiff_t(frame) * destinationStride * destinationBytes;
        if (!convertSamples(to, destinationStride, from, sourceStride, conversion_, frames, silence))
            return false;
    }
    return true;
}

bool ZvAudioConverter::ZvDspPitchDelegate::initWithFormat(const ZvStreamDescription& source,
                                                          ZvAudioConverter* converter) noexcept
{
    converter_ = converter;
    source_ = source;
    intermediate_ = intermediateFor(source);
    sourceBuffers_ = ZvAudioBuffers::buffersWithFormat(source, 0);
    if (!sourceBuffers_)
        return false;
    return prepareSampleConversion(source_, intermediate_, &conversion_);
}

// Called by the resampler while fillBuffers waits for its output. The client has to supply the
// description given at creation, not the float one that sourceFormat() answers. A failed
// conversion answers 0, the same as no more data.
uint32_t ZvAudioConverter::ZvDspPitchDelegate::supplyFrames(uint32_t frames, ZvBufferList* bufferList,
                                                            Dsp::ZvDsp*) noexcept
{
    if (!client || !bufferList || !sourceBuffers_)
        return 0;
    ZvBufferList* own = sourceBuffers_->bufferList();
    uint32_t got = client->supplySourceFrames(converter_, own, frames, 0);
    got = std::min({got, frames, framesListHolds(own, source_, conversion_.kind & kSourceCodeMask),
                    framesListHolds(bufferList, intermediate_, conversion_.kind & kDestinationCodeMask)});
    if (got == 0)
        return 0;
    const uint32_t sourceCode = conversion_.kind & kSourceCodeMask;
    const uint32_t floatCode = conversion_.kind & kDestinationCodeMask;
    // The float description keeps the source's channel count, so channels go one to one; the
    // channel map is applied only later, in convertInto.
    for (uint32_t c = 0; c < intermediate_.channelsPerFrame; ++c) {
        int32_t sourceStride = 0;
        int32_t destinationStride = 0;
        const void* from = channelSamplePointer(own, source_, sourceCode, c, &sourceStride);
        void* to = channelSamplePointer(bufferList, intermediate_, floatCode, c, &destinationStride);
        if (!from || !to || !convertSamples(to, destinationStride, from, sourceStride, conversion_, got, false))
            return 0;
    }
    return got;
}

} // namespace Zelvora::Audio
