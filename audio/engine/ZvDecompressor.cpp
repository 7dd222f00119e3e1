/*
 * Turns a loaded track into raw files and a waveform on a worker thread. A load request is packed
 * into one array on the owner's thread and unpacked on the worker's, which opens writer, decoder
 * and converter, writes the first three chunks and then loops over the rest. Each chunk is
 * dithered, mixed to mono in a scratch block for the waveform and then written. Figures read by
 * other threads are atomics, while the waveform, the point accumulator and the scratch block
 * belong to the worker thread during a load. Once isDone_ is set, no end report is made.
 */
#include "audio/engine/ZvDecompressor.h"

#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/dsp/ZvDither.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Threads::ZvThread;

namespace {

// The owning unit's output gain, which also scales the waveform.
constexpr uint32_t kOutputGainParameter = 32;
constexpr float kWaveformScale = 1.44f * 255.0f;

} // namespace

const CLASSINFO* ZvDecompressor::classInfo() const { return &classRecord; }

// Both blocks are allocated once and reused by every chunk, so the decode loop does not allocate
// them again.
ZvDecompressor::ZvDecompressor()
{
    staging_ = static_cast<uint8_t*>(ZvCheckedCalloc(kStagingBytes, 1, "ZvDecompressor staging"));
    scratch_ = static_cast<float*>(ZvAlignedCalloc(kScratchFloats, sizeof(float)));
    if (!scratch_)
        ZvFatalOutOfMemory("ZvDecompressor scratch");
}

ZvDecompressor::~ZvDecompressor()
{
    // Each block goes back through the counterpart of its own allocator; swapping the two calls
    // would corrupt the heap. The worker thread writes to both blocks, so it must have ended by
    // now.
    ZvAlignedFree(scratch_);
    std::free(staging_);
}

ZvDecompressor* ZvDecompressor::alloc() { return ZvNew("ZvDecompressor", [] { return new ZvDecompressor; }); }

ZvObjectPtr<ZvDecompressor> ZvDecompressor::decompressor() { return ZvObjectPtr<ZvDecompressor>::adopt(alloc()); }

ZvDecompressor* ZvDecompressor::initWithDelegate(ZvDecompressorDelegate* delegate)
{
    // Set before the thread starts, because workerThreadWillRun reads this plain pointer on the
    // new thread.
    delegate_ = delegate;
    if (!startThread())
        return ZvFailInit(this);
    return this;
}

// ---- Owner's thread

void ZvDecompressor::loadFile(const ZvString* sourcePath, const ZvString* rawPath,
                              const Audio::ZvStreamDescription& description, uint64_t userValue, int32_t playerId,
                              float samplesPerPoint)
{
    // The requested resolution does not travel in the array. prepareLoad reads it from this atomic
    // and stores the resolved value over it, so it has to be set before the request is queued.
    samplesPerPoint_.store(samplesPerPoint, std::memory_order_release);
    ZvObjectPtr<ZvString> source = sourcePath ? ZvString::stringWithString(sourcePath) : ZvString::string();
    ZvObjectPtr<ZvString> raw = rawPath ? ZvString::stringWithString(rawPath) : ZvString::string();
    ZvObjectPtr<Audio::ZvAudioFormat> format = Audio::ZvAudioFormat::formatWithDescription(description);
    ZvObjectPtr<ZvNumber> user = ZvNumber::numberWithUnsignedLongLong(userValue);
    ZvObjectPtr<ZvNumber> player = ZvNumber::numberWithInt(playerId);
    // The order is a contract with runLoad, which casts each element by its index and drops the
    // request if one is missing or of another type. Null paths were therefore replaced by empty
    // strings above.
    ZvObject* elements[] = {source.get(), raw.get(), format.get(), user.get(), player.get()};
    ZvObjectPtr<ZvArray> arguments = ZvArray::arrayWithObjects(elements, 5);
    queueLoad(arguments.get());
}

// Scales the written frames by source rate over writer rate: 48,000 frames written at 48,000 Hz
// from a 44,100 Hz source answer 44,100. The silent first chunk is counted too. While the writer's
// rate is 0 the plain count is answered, which also avoids a division by zero.
double ZvDecompressor::decodedLength() const noexcept
{
    const auto written = static_cast<double>(framesWritten());
    const uint32_t writerRate = writerRate_.load(std::memory_order_acquire);
    if (writerRate == 0)
        return written;
    return written * static_cast<double>(sourceRate_.load(std::memory_order_acquire)) / writerRate;
}

// ---- Worker thread

void ZvDecompressor::workerThreadWillRun()
{
    if (delegate_)
        delegate_->decompressorThreadWillStart();
}

void ZvDecompressor::workerThreadDidRun()
{
    if (delegate_)
        delegate_->decompressorThreadDidFinish();
}

void ZvDecompressor::runLoad(ZvArray* arguments)
{
    if (!arguments || arguments->count() != 5)
        return;
    // Cleared before the elements are checked, so that a request rejected below does not leave the
    // last load's figures readable.
    expectedLength_.store(0.0f, std::memory_order_release);
    isLoaded_.store(false, std::memory_order_release);
    chunkFrames_ = 0;
    framesWritten_.store(0, std::memory_order_release);

    auto* sourcePath = dynamic_cast<ZvString*>(arguments->objectAtIndex(0));
    auto* rawPath = dynamic_cast<ZvString*>(arguments->objectAtIndex(1));
    auto* format = dynamic_cast<Audio::ZvAudioFormat*>(arguments->objectAtIndex(2));
    auto* userValue = dynamic_cast<ZvNumber*>(arguments->objectAtIndex(3));
    auto* playerId = dynamic_cast<ZvNumber*>(arguments->objectAtIndex(4));
    if (!sourcePath || !rawPath || !format || !userValue || !playerId)
        return;

    if (delegate_)
        delegate_->decompressorWillLoad();
    ZvThread::yield();
    // A path this short, such as the empty one that stands for null, is not opened. prepareLoad is
    // skipped and beginLoad with it, so the previous load's objects are not released here.
    if (sourcePath->length() < 3) {
        if (delegate_)
            delegate_->decompressorStateChanged();
    } else {
        prepareLoad(sourcePath, rawPath, *format->streamDescription(), userValue->unsignedLongLongValue(),
                    playerId->intValue());
    }
    // Also reached after a failed prepareLoad. beginLoad has set isDone_ by then and beginDecoding
    // has not run, so the call returns at once.
    decodeRemaining();
}

// When the converter or the buffers fail, the delegate has already heard the source rate; only the
// length is taken back to 0.
void ZvDecompressor::reportFailure()
{
    if (!delegate_)
        return;
    delegate_->decompressorStateChanged();
    delegate_->decompressorLengthChanged(0);
}

// Converts decibels to a linear factor and doubles it: 0 dB gives 2.0, 20 dB gives 20.0. Without a
// delegate that is an audio unit, or when the parameter cannot be read, 0 dB is used. The gain is
// sampled in prepareLoad and again in decodeRemaining, so a later change does not reach the bytes
// of a running load.
float ZvDecompressor::waveformGain()
{
    float decibels = 0.0f;
    if (auto* unit = dynamic_cast<ZvAudioUnit*>(delegate_)) {
        if (!unit->getParameter(kOutputGainParameter, kZvAudioUnitScopeGlobal, 0, &decibels))
            decibels = 0.0f;
    }
    return 2.0f * std::pow(10.0f, 0.05f * decibels);
}

float ZvDecompressor::samplesPerPointFor(int64_t frames, uint32_t sourceRate, uint32_t writerRate,
                                         float requested) noexcept
{
    // Whole seconds are compared, so 900.9 s is not yet long. One hour at 44,100 Hz is 158,760,000
    // frames, which gives 1512 samples per byte. The test comes first, so a long track overrides a
    // requested 192.
    if (sourceRate > 0 && frames / int64_t(sourceRate) > kLongTrackSeconds)
        return std::floor(static_cast<float>(static_cast<double>(frames) / kLongTrackPoints));
    if (requested == 192.0f)
        return requested;
    return normalSamplesPerPoint(writerRate);
}

float ZvDecompressor::normalSamplesPerPoint(uint32_t rate) noexcept
{
    if (rate == 0)
        return kDefaultSamplesPerPoint;
    // 48,000 Hz gives 417.96, rounded to 418.
    return std::round(static_cast<float>(rate) / 44100.0f * kDefaultSamplesPerPoint);
}

uint8_t ZvDecompressor::waveformByte(float meanMagnitude) noexcept
{
    const float v = meanMagnitude * kWaveformScale;
    // Written as a negated comparison so that NaN also ends up here and never reaches the cast,
    // which is undefined for it. A mean of 0.5 gives 183.6 and so 183.
    if (!(v < 255.0f))
        return 255;
    return v <= 0.0f ? 0 : static_cast<uint8_t>(v);
}

void ZvDecompressor::prepareLoad(const ZvString* sourcePath, const ZvString* rawPath,
                                 const Audio::ZvStreamDescription& description, uint64_t userValue, int32_t playerId)
{
    // The previous load's objects go; nothing is reported until this load has its chunks.
    expectedLength_.store(0.0f, std::memory_order_release);
    writerRate_.store(0, std::memory_order_release);
    beginLoad();
    isLoaded_.store(false, std::memory_order_release);

    // The owner clears its waveform; the writer takes the shared raw-writer options when it
    // opens.
    if (delegate_)
        delegate_->decompressorWillLoad();
    ZvThread::yield();

    // The raw files for the owner's cache, then the source; a source that will not open is
    // reported with no length and no rate.
    if (!openWriter(rawPath, description, userValue) || sourcePath->length() == 0) {
        reportFailure();
        return;
    }
    if (!openDecoder(sourcePath, playerId)) {
        if (delegate_) {
            delegate_->decompressorStateChanged();
            delegate_->decompressorLengthChanged(0);
            delegate_->decompressorDidOpenSource(0, 0.0f);
        }
        return;
    }

    // The source's length and rate, and the waveform resolution for them.
    const int64_t length = std::max<int64_t>(decoder_->frameCount(), 0);
    const Audio::ZvStreamDescription output = writerFormat();
    sourceRate_.store(sourceFormat_.sampleRate, std::memory_order_release);
    // Stored after the source rate. decodedLength reads this one first, so a reader that sees the
    // new writer rate also sees the source rate belonging to it.
    writerRate_.store(output.sampleRate, std::memory_order_release);
    const float samplesPerPoint =
        samplesPerPointFor(length, sourceFormat_.sampleRate, output.sampleRate, samplesPerPointValue());
    samplesPerPoint_.store(samplesPerPoint, std::memory_order_release);

    // The owner learns the source rate and hands over its beat grid.
    if (delegate_) {
        delegate_->decompressorDidOpenSource(int32_t(sourceFormat_.sampleRate), samplesPerPoint);
        ZvData* grid = delegate_->decompressorBeatGridData();
        // Replaced even when there is no grid, so the previous track's grid is not kept.
        beatGridCopy_ = grid ? ZvData::dataWithData(grid) : ZvObjectPtr<ZvData>();
    }
    ZvThread::yield();

    // Dither and the converter to the deck's format; a mono source plays on both channels.
    dither_ = Dsp::ZvDither::ditherWithFormat(output);
    if (!dither_ || !makeConverter(output)) {
        reportFailure();
        return;
    }
    dither_->setAddMode(true);
    if (sourceFormat_.channelsPerFrame == 1 && output.channelsPerFrame == 2) {
        const int32_t map[2] = {0, 0};
        // Both output channels take source channel 0. The size is passed in bytes, not in entries.
        converter_->setChannelMap(map, sizeof(map));
    }

    // The decode buffers.
    if (!makeBuffers(output)) {
        reportFailure();
        return;
    }

    // The source is read in whole packets only.
    chunkFrames_ = std::max<uint32_t>(wholePacketFrames(), 1);

    // Room for the whole waveform, and a fresh point accumulator.
    const auto wholePoint = static_cast<int64_t>(samplesPerPoint);
    // An estimate from source frames that leaves out the silent chunk and any rate change:
    // 7,938,000 frames at 384 samples give 20,671 bytes. A resolution below 1 gives 0 instead of
    // dividing by zero.
    const int64_t capacity = wholePoint > 0 ? length / wholePoint : 0;
    waveform_ = ZvMutableData::dataWithCapacity(static_cast<uint32_t>(std::min<int64_t>(capacity, INT32_MAX)));
    std::memset(scratch_, 0, kScratchFloats * sizeof(float));
    // The accumulator carries a part point from chunk to chunk, so a remainder of the last track
    // would otherwise enter this one's first byte.
    pointCount_ = 0.0f;
    pointSum_ = 0.0f;
    // Has to come before the chunks below: reportEnd stays silent while isDone_ is set, and a very
    // short source ends inside that loop.
    beginDecoding();

    // The waveform's gain for this source.
    const float gain = waveformGain();

    // The silence every raw file starts with (chunk 0) and the first two chunks of audio, so
    // the deck can start; the first frames written are announced.
    for (int k = 0; k < 3; ++k) {
        uint32_t frames = kChunkFrames;
        if (k > 0) {
            frames = fillChunk();
            ZvThread::yield();
            if (frames == 0) {
                // The steps after the loop still run for such a short source, so it too gets its
                // expected length and counts as loaded.
                reportEnd();
                break;
            }
        }
        // Tests the count rather than k, so if the writer accepts nothing of the silence, the
        // announcement moves to the first chunk it does accept.
        const bool first = framesWritten() == 0;
        const uint32_t written = processChunk(frames, gain);
        if (written > 0 && first && delegate_) {
            delegate_->decompressorFirstFramesWritten(0);
            ZvThread::yield();
        }
    }

    // The expected length at the deck's rate; the rest is decoded chunk by chunk.
    const double ratio =
        sourceFormat_.sampleRate ? double(output.sampleRate) / double(sourceFormat_.sampleRate) : 1.0;
    // Leaves out the silent chunk: 14,400,000 frames at 48,000 Hz become 13,230,000 at 44,100 Hz.
    // A float holds every whole number only up to 16,777,216, so longer tracks are rounded.
    const auto expected = static_cast<float>(static_cast<double>(length) * ratio);
    expectedLength_.store(expected, std::memory_order_release);
    if (delegate_) {
        delegate_->decompressorStateChanged();
        delegate_->decompressorLengthChanged(static_cast<uint64_t>(expected));
    }
    // Stored last, so a reader that sees true also sees the expected length and the rates.
    isLoaded_.store(true, std::memory_order_release);
}

void ZvDecompressor::reportEnd()
{
    // Already set when a newer request has overtaken this load, whose end is then not reported.
    if (isDone_.load(std::memory_order_acquire))
        return;
    if (delegate_) {
        delegate_->decompressorLengthChanged(framesWritten());
        ZvThread::yield();
        // The waveform goes out as it stands; samples of a last point that never filled up get no
        // byte.
        delegate_->decompressorWaveformCompleted(waveform_.get(), samplesPerPointValue());
        ZvThread::yield();
    }
    isDone_.store(true, std::memory_order_release);
}

// The gain is applied to the scratch copy only, so it shapes the waveform and never the raw files.
// `frames` must not exceed kScratchFloats.
uint32_t ZvDecompressor::processChunk(uint32_t frames, float gain)
{
    ZvBufferList* list = outputBuffers_->bufferList();
    dither_->processInPlace(frames, list);
    ZvThread::yield();

    Accelerate::ZvAccelerate* math = Accelerate::accelerate();
    const auto* left = static_cast<const float*>(list->buffers[0].data);
    if (list->count >= 2) {
        const auto* right = static_cast<const float*>(list->buffers[1].data);
        if (math) {
            math->addAndScale(left, 1, right, 1, scratch_, 1, frames);
        } else {
            // Two channels at 0.5 mix to 0.7, whereas a single channel is copied unscaled below.
            for (uint32_t i = 0; i < frames; ++i)
                scratch_[i] = (left[i] + right[i]) * 0.7f;
        }
    } else {
        std::memcpy(scratch_, left, frames * sizeof(float));
    }
    if (math) {
        math->multiplyScalar(scratch_, 1, &gain, scratch_, 1, frames);
    } else {
        for (uint32_t i = 0; i < frames; ++i)
            scratch_[i] *= gain;
    }
    ZvThread::yield();
    appendWaveform(scratch_, frames);
    ZvThread::yield();

    const uint32_t accepted = writeChunk(frames);
    ZvThread::yield();
    return accepted;
}

void ZvDecompressor::decodeRemaining()
{
    const float gain = waveformGain();
    if (isDone_.load(std::memory_order_acquire))
        return;
    // Starting at 8 brings the first waveform report after two chunks of this loop; later ones
    // follow every ten.
    int32_t counter = 8;
    while (!shouldLeave()) {
        const uint32_t frames = fillChunk();
        ZvThread::yield();
        if (frames == 0) {
            reportEnd();
            // Back to shouldLeave, which ends the loop now that the load is done.
            continue;
        }
        processChunk(frames, gain);
        if (++counter >= kWaveformReportChunks) {
            counter = 0;
            if (delegate_) {
                delegate_->decompressorWaveformAdded(waveform_.get(), samplesPerPointValue());
                ZvThread::yield();
            }
        }
    }
}

// Averages magnitudes over perPoint samples per byte, with points running across chunk borders. At
// 384, a chunk of 8,192 frames gives 21 whole points and leaves 128 samples; the next chunk adds
// 256 to complete that point before whole blocks are taken again.
void ZvDecompressor::appendWaveform(const float* samples, uint32_t frames)
{
    const float perPoint = samplesPerPointValue();
    // Rejects NaN as well as anything below 1, for which a block would be empty and the loop would
    // not advance.
    if (!(perPoint >= 1.0f) || !waveform_)
        return;
    const auto whole = static_cast<uint32_t>(perPoint);
    Accelerate::ZvAccelerate* math = Accelerate::accelerate();
    uint32_t staged = 0;
    auto stage = [&](float mean) {
        // Emptied before the byte is stored, so the index stays inside the block however many
        // points a chunk yields.
        if (staged == kStagingBytes) {
            waveform_->appendBytes(staging_, staged);
            staged = 0;
        }
        staging_[staged++] = waveformByte(mean);
    };
    float processed = 0.0f;
    uint32_t index = 0;
    const auto total = static_cast<float>(frames);
    while (processed < total && index < frames) {
        ZvThread::yield();
        if (pointCount_ > 0.0f) {
            pointSum_ += std::fabs(samples[index++]);
            pointCount_ += 1.0f;
            processed += 1.0f;
            if (pointCount_ >= perPoint) {
                stage(pointSum_ / pointCount_);
                // For a whole perPoint this returns to 0, which opens the faster block path again.
                pointCount_ -= perPoint;
                pointSum_ = 0.0f;
            }
        } else if (perPoint <= total - processed && index + whole <= frames) {
            float mean = 0.0f;
            if (math) {
                math->meanMagnitude(samples + index, 1, &mean, whole);
            } else {
                for (uint32_t i = 0; i < whole; ++i)
                    mean += std::fabs(samples[index + i]);
                mean /= static_cast<float>(whole);
            }
            stage(mean);
            processed += perPoint;
            index += whole;
        } else {
            // Too few samples are left for a block. This one starts a part point, and the first
            // branch collects the rest, here and in the next chunk.
            pointSum_ += std::fabs(samples[index++]);
            pointCount_ += 1.0f;
            processed += 1.0f;
        }
    }
    if (staged)
        waveform_->appendBytes(staging_, staged);
}

} // namespace Zelvora::AudioUnit
