/*
 * Decodes one track and runs it through the loudness, auto cue, tempo and beat analysers, then
 * packs what they found into a dictionary. prepare opens the decoder and builds the chain; each
 * analyseStep pulls one block through the converter, which fetches its source by calling back
 * supplySourceFrames. Once the steps end, computeTempo and buildBeatGrid work on the collected
 * signal, and takeResult reads the values out and frees the chain, so it comes last. requestStop
 * can arrive from another thread during this: it shares the atomic stop flag and, under a mutex,
 * the tempo and beat analyser pointers.
 */
#include "app/library/ZvScanData.h"

#include "audio/codecs/ZvDecoder.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "audio/dsp/ZvAutoCues.h"
#include "audio/dsp/ZvBeatDetector.h"
#include "audio/dsp/ZvBpmDetector.h"
#include "audio/dsp/ZvGainDetector.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <algorithm>

using namespace Zelvora;
using Threads::ZvThread;

namespace {

// The mark kinds of the beat analyser's map that make up the grid.
constexpr uint32_t beatGridMarkMask = 48;
constexpr uint32_t beatGridYieldEvery = 100;
// Where a line on the track's very first frame is stored.
constexpr int32_t startLineFrame = 1;

// Samples are 32-bit floats with one buffer per channel, so the byte counts are per channel: 4
// bytes a frame for mono and stereo alike. analyseStep sizes its buffers on that basis.
Audio::ZvStreamDescription analysisFormat(uint32_t sampleRate, uint32_t channels)
{
    Audio::ZvStreamDescription format{};
    format.sampleRate = sampleRate;
    format.formatId = Audio::kZvFormatLinearPcm;
    format.formatFlags = Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked |
                         Audio::kZvFormatFlagIsNonInterleaved;
    format.bytesPerPacket = 4;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 4;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 32;
    return format;
}

ZvObjectPtr<ZvString> key(const char16_t* text) { return ZvString::stringWithWideChars(text); }

void put(ZvMutableDictionary* dictionary, const char16_t* name, ZvObjectPtr<ZvObject> value)
{
    dictionary->setObjectForKey(value.get(), key(name).get());
}

} // namespace

ScanData::ScanData() = default;

ScanData::~ScanData() { releaseAnalysis(); }

// The lock covers just the two analysers requestStop reaches through their pointers. The converter
// goes before the decode buffers and the decoder, because its callback reads from both. Calling
// this twice is harmless, as it only clears pointers again.
void ScanData::releaseAnalysis()
{
    gainDetector = nullptr;
    autoCues = nullptr;
    {
        std::lock_guard lock(analysersMutex_);
        beatDetector = nullptr;
        bpmDetector = nullptr;
    }
    analysisBuffers = nullptr;
    converter = nullptr;
    decodeBuffers = nullptr;
    decoder = nullptr;
    released = true;
}

void ScanData::requestStop() noexcept
{
    // The flag is set before the lock is taken. An analyser already published is cancelled below;
    // one published later is cancelled by prepare, which reads the flag under the same lock.
    stopRequested.store(true, std::memory_order_release);
    std::lock_guard lock(analysersMutex_);
    if (bpmDetector)
        bpmDetector->cancel();
    if (beatDetector)
        beatDetector->cancel();
}

// Answers false when the track can't be opened, lies outside the accepted rate, channel or length
// limits, or when a needed part can't be made. A track refused for its limits keeps its sample
// rate, so takeResult can still report it.
bool ScanData::prepare(const ZvString* filePath, bool beatGrid, bool tempoOn, bool autoCue, bool loudness)
{
    detectBeatGrid = beatGrid;
    detectTempo = tempoOn;
    detectAutoCue = autoCue;
    detectGain = loudness;
    path = ZvObjectPtr<ZvString>(const_cast<ZvString*>(filePath));
    // From here on a stop counts for this track; a request made earlier is cleared.
    stopRequested.store(false, std::memory_order_relaxed);
    progress = 0;
    tempo = 0;
    done = false;
    framesDone = 0;
    autoCueFinished = false;
    beatGridData = nullptr;
    released = false;

    auto options = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(scannerPlayerId).get(),
                                                            key(u"PlayerId").get());
    decoder = Codecs::ZvDecoder::decoderWithPath(filePath, options.get());
    ZvThread::yield();
    if (!decoder)
        return false;
    decoder->streamFormat(&decoderFormat_);
    if (decoderFormat_.sampleRate < minimumSampleRate || decoderFormat_.sampleRate > maximumSampleRate ||
        decoderFormat_.channelsPerFrame > maximumChannels || decoderFormat_.channelsPerFrame == 0) {
        sampleRate = decoderFormat_.sampleRate;
        decoder = nullptr;
        return false;
    }
    announcedFrames_ = decoder->frameCount();
    if (announcedFrames_ <= 0 || announcedFrames_ / decoderFormat_.sampleRate > maximumSeconds) {
        // The length of a refused track is kept as the low 32 bits of the announced count, for
        // takeResult to report.
        framesDone = uint32_t(uint64_t(announcedFrames_) & 0xFFFFFFFFu);
        sampleRate = decoderFormat_.sampleRate;
        decoder = nullptr;
        return false;
    }

    bitRate = decoder->bitRate();
    codecType = decoder->codecType();
    bytesPerFrame = int32_t(decoderFormat_.bytesPerFrame);
    decodeBuffers = Audio::ZvAudioBuffers::buffersWithFormat(decoderFormat_, decodeFrames);
    ZvThread::yield();
    sampleRate = decoderFormat_.sampleRate;
    channelCount = int32_t(decoderFormat_.channelsPerFrame);

    const auto format = analysisFormat(sampleRate, uint32_t(channelCount));
    converter = Audio::ZvAudioConverter::converterWithFormats(decoderFormat_, format);
    if (!decodeBuffers || !converter) {
        releaseAnalysis();
        // releaseAnalysis has just set this flag; clearing it makes this failure look like the
        // early refusals above, which leave it false.
        released = false;
        return false;
    }
    converter->setDelegate(this);
    ZvThread::yield();

    const uint32_t packetFrames = std::max<uint32_t>(decoder->framesPerPacket(), 1);
    // A pull is a whole number of codec packets. With a block of 4096 frames, say, packets of 1152
    // give 3 * 1152 = 3456; packets of 8192 make the quotient 0, and max then gives one packet,
    // 8192.
    pullFrames = packetFrames == 1 ? analysisBlockFrames
                                   : std::max(packetFrames, (analysisBlockFrames / packetFrames) * packetFrames);
    analysisBuffers = Audio::ZvAudioBuffers::buffersWithFormat(format, pullFrames);
    ZvThread::yield();

    if (detectAutoCue)
        autoCues = Dsp::ZvAutoCues::autoCuesWithFormat(format);
    // Made even when loudness was not asked for: takeResult takes its presence as the sign that
    // the track was prepared, and reads the gain from it.
    gainDetector = Dsp::ZvGainDetector::gainDetectorWithFormat(format);
    ZvThread::yield();

    // The analysers keep their long signals in files beside "<temporaryName>.raw" in the
    // temporary folder.
    auto base = ZvFileManager::defaultManager()->temporaryDirectory()->stringByAppendingPathComponent(
        ZvString::stringWithFormat(u"%S.raw", temporaryName.c_str()).get());
    // Drops "raw" but keeps the dot, so "x.raw" becomes "x." and the analysers get "x.bpm" and
    // "x.beat".
    auto stem = base->substringToIndex(base->length() - 3);
    if (detectTempo) {
        auto made = Dsp::ZvBpmDetector::bpmDetectorWithFormat(
            format, ZvString::stringWithFormat(u"%S%S", stem.get(), key(u"bpm").get()).get());
        // The analyser is built before the lock is taken, so requestStop doesn't wait for its
        // construction. Publishing and the stop test share one lock, which leaves no gap where a
        // stop could miss it.
        std::lock_guard lock(analysersMutex_);
        bpmDetector = made;
        if (bpmDetector && stopRequested.load(std::memory_order_acquire))
            bpmDetector->cancel();
    }
    ZvThread::yield();
    if (detectBeatGrid) {
        auto made = Dsp::ZvBeatDetector::beatDetectorWithFormat(
            format, ZvString::stringWithFormat(u"%S%S", stem.get(), key(u"beat").get()).get());
        std::lock_guard lock(analysersMutex_);
        beatDetector = made;
        if (beatDetector && stopRequested.load(std::memory_order_acquire))
            beatDetector->cancel();
    }
    ZvThread::yield();
    if (!analysisBuffers || !gainDetector || (detectTempo && !bpmDetector) || (detectBeatGrid && !beatDetector) ||
        (detectAutoCue && !autoCues)) {
        releaseAnalysis();
        released = false;
        return false;
    }
    return true;
}

// Runs inside the converter's fillBuffers. It lends the decode buffers by pointer instead of
// copying, so their content must stay untouched until the next call refills them. Answering 0
// tells the converter there is no more source.
uint32_t ScanData::supplySourceFrames(Audio::ZvAudioConverter*, Audio::ZvBufferList* bufferList, uint32_t frames,
                                      uint32_t) noexcept
{
    if (!decoder || !decodeBuffers)
        return 0;
    const uint32_t packetFrames = std::max<uint32_t>(decoder->framesPerPacket(), 1);
    // At least one packet is read, even if fewer frames were asked for: 1000 frames with packets
    // of 1152 divide to 0 and become 1.
    const uint32_t packets = std::max<uint32_t>(std::min(frames, decodeFrames) / packetFrames, 1);
    Audio::ZvBufferList* decoded = decodeBuffers->bufferList();
    // The decode list is refilled whole each time: give each buffer its full room again.
    for (uint32_t i = 0; i < decoded->count; ++i)
        decoded->buffers[i].byteSize = decodeFrames * uint32_t(bytesPerFrame) *
                                       std::max<uint32_t>(decoded->buffers[i].channels, 1) /
                                       std::max<uint32_t>(decoderFormat_.isNonInterleaved() ? 1 : decoderFormat_.channelsPerFrame, 1);
    const uint32_t read = decoder->read(packets, decoded, 0);
    const uint32_t count = std::min(bufferList->count, decoded->count);
    for (uint32_t i = 0; i < count; ++i) {
        bufferList->buffers[i].data = decoded->buffers[i].data;
        bufferList->buffers[i].byteSize = uint32_t(bytesPerFrame) * read;
    }
    return read;
}

// Answers true while another step is due. False means the end of the track, the length limit, a
// stop or a missing chain, so a caller that must tell a stop from the end has to look at
// stopRequested.
bool ScanData::analyseStep()
{
    if (!converter || !analysisBuffers)
        return false;
    Audio::ZvBufferList* list = analysisBuffers->bufferList();
    for (uint32_t i = 0; i < list->count; ++i)
        list->buffers[i].byteSize = pullFrames * 4;
    uint32_t produced = converter->fillBuffers(list, pullFrames);
    ZvThread::yield();
    framesDone += produced;
    // The auto cue search ends at its first false answer and gets no further blocks, while the
    // other analysers hear the whole track.
    if (detectAutoCue && autoCues && !autoCueFinished && produced > 0)
        autoCueFinished = !autoCues->analyse(produced, list);
    if (produced > 0) {
        if (detectGain && gainDetector) {
            gainDetector->analyse(produced, list);
            ZvThread::yield();
        }
        if (detectTempo && bpmDetector) {
            bpmDetector->analyse(produced, list);
            ZvThread::yield();
        }
        if (detectBeatGrid && beatDetector) {
            beatDetector->analyse(produced, list);
            ZvThread::yield();
        }
    }
    // Checked against the frames actually decoded, since a stream may run longer than it
    // announced. The product is taken in 64 bits so that a high rate can't overflow it.
    if (uint64_t(framesDone) > uint64_t(sampleRate) * maximumSeconds) {
        progress = 100;
        produced = 0;
    } else if (produced == 0) {
        progress = 100;
    } else {
        const int64_t length = decoder ? decoder->frameCount() : 0;
        // 250000 frames of 1000000 give 25. The cap keeps an understated length from passing
        // progressLimit while blocks still arrive; an unknown length shows 0 until the end.
        progress = length > 0 ? std::min(progressLimit, float(double(framesDone) / double(length) * 100.0)) : 0;
    }
    done = progress >= progressLimit;
    if (stopRequested.load(std::memory_order_acquire))
        return false;
    return produced != 0;
}

// The tempo is handed back, not stored in the tempo field that takeResult reports. 0 means no
// tempo analyser or a stop.
float ScanData::computeTempo()
{
    if (!bpmDetector || stopRequested.load(std::memory_order_acquire))
        return 0;
    return bpmDetector->computeBpm();
}

// The grid is a run of 32-bit frame positions ended by 0, negative where another kind of mark
// shares the position. Lines at 1000 and 23050, the second shared, give 1000, -23050, 0. Without a
// tempo no grid is made, and takeResult leaves the entry out.
void ScanData::buildBeatGrid(float beatTempo)
{
    if (!detectBeatGrid || !beatDetector || beatTempo == 0)
        return;
    ZvThread::yield();
    beatDetector->computeBeatGrid(beatTempo);
    ZvThread::yield();
    const uint32_t marks = beatDetector->countMarks(beatGridMarkMask);
    const bool startLine = beatDetector->hasMarkAtStart();
    // Room for the lines, the start line and 10 spare words, one of which the end word uses: 3
    // marks and a start line reserve 14 words, 56 bytes.
    beatGridData = ZvMutableData::dataWithCapacity((marks + (startLine ? 1 : 0) + 10) * 4);
    // A 0 word ends the grid, so a line on the track's first frame is stored one frame on.
    if (startLine) {
        const int32_t entry = beatDetector->hasOtherMarkAtStart() ? -startLineFrame : startLineFrame;
        beatGridData->appendBytes(&entry, 4);
    }
    // The search looks strictly past the position, so a mark at 0 isn't met by the loop and has
    // its own entry above.
    int64_t position = 0;
    for (uint32_t i = 0; i < marks; ++i) {
        position = beatDetector->nextMarkAfter(position);
        // The line where it was found, not the slot it is marked in: a slot's 256 frames put a
        // line up to 3 ms off its kick, by an amount that changes from line to line.
        int32_t entry = int32_t(beatDetector->lineFrameAt(position));
        // Searching from one before the position lets a mark exactly on it be found.
        if (beatDetector->nextOtherMarkAfter(position - 1) == position)
            entry = -entry;
        beatGridData->appendBytes(&entry, 4);
        if ((i + 1) % beatGridYieldEvery == 0)
            ZvThread::yield();
    }
    const int32_t end = 0;
    beatGridData->appendBytes(&end, 4);
    ZvThread::yield();
}

// Read the tempo and the grid into their fields first, since the analysers are gone afterwards.
// Without a gain detector, as after a refused prepare or a second call, just the length, sample
// rate and id are given.
ZvObjectPtr<ZvMutableDictionary> ScanData::takeResult(int32_t resultKey)
{
    auto result = ZvMutableDictionary::dictionaryWithCapacity(12);
    put(result.get(), u"ZvScanTrackLength", ZvNumber::numberWithUnsignedLong(framesDone));
    put(result.get(), u"ZvTrackSampleRate", ZvNumber::numberWithUnsignedInt(sampleRate));
    put(result.get(), u"ZvTrackId", ZvNumber::numberWithInt(resultKey));
    if (gainDetector) {
        if (path)
            put(result.get(), u"ZvScanTrackFileName", path);
        put(result.get(), u"ZvTrackCodecType", ZvNumber::numberWithInt(codecType));
        put(result.get(), u"ZvTrackBitRate", ZvNumber::numberWithInt(bitRate));
        put(result.get(), u"ZvTrackNumChannels", ZvNumber::numberWithInt(channelCount));
        // Without an auto cue analyser the entry is still written, as 0.
        put(result.get(), u"ZvScanAutoCue", ZvNumber::numberWithFloat(autoCues ? autoCues->cueTime() : 0.0f, 2));
        put(result.get(), u"ZvScanGain", ZvNumber::numberWithFloat(gainDetector->trackGain(), 2));
        if (beatGridData)
            put(result.get(), u"ZvScanBeat", beatGridData);
        put(result.get(), u"ZvScanBpm", ZvNumber::numberWithFloat(tempo, 2));
    }
    releaseAnalysis();
    return result;
}
