/*
 * Takes one track from request to last report. loadFile packs its arguments into an array and
 * queues it; on the worker thread runLoad checks and unpacks it, and decodeFile opens the writer,
 * decoder, converter and buffers, then moves chunks from fillChunk to writeChunk until the source
 * ends or the loop is told to leave. Both threads use the atomic delegate_, which the worker reads
 * afresh for each report because stopping clears it.
 */
#include "audio/engine/ZvDecompressorStream.h"

#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <algorithm>

namespace Zelvora::AudioUnit {

using Audio::ZvStreamDescription;

const CLASSINFO* ZvDecompressorStream::classInfo() const { return &classRecord; }

ZvDecompressorStream* ZvDecompressorStream::alloc()
{
    return ZvNew("ZvDecompressorStream", [] { return new ZvDecompressorStream; });
}

ZvObjectPtr<ZvDecompressorStream> ZvDecompressorStream::decompressorStream()
{
    return ZvObjectPtr<ZvDecompressorStream>::adopt(alloc());
}

ZvDecompressorStream::~ZvDecompressorStream() = default;

ZvDecompressorStream* ZvDecompressorStream::initWithDelegate(ZvDecompressorDelegateStream* delegate)
{
    // Stored before the thread starts, so the worker's first report already finds its owner.
    delegate_.store(delegate, std::memory_order_release);
    if (!startThread())
        return ZvFailInit(this);
    return this;
}

void ZvDecompressorStream::loadFile(ZvString* sourcePath, ZvString* rawPath, const ZvStreamDescription& description,
                                    uint64_t userValue)
{
    // A null path gets a string object in its place, because a null ends the list given to
    // arrayWithObjects: the request would fall short of the four objects runLoad asks for, and the
    // load would be dropped without a report.
    ZvObjectPtr<ZvString> source = sourcePath ? ZvObjectPtr<ZvString>(sourcePath) : ZvString::string();
    ZvObjectPtr<ZvString> raw = rawPath ? ZvObjectPtr<ZvString>(rawPath) : ZvString::string();
    auto format = Audio::ZvAudioFormat::formatWithDescription(description);
    auto value = ZvNumber::numberWithUnsignedLongLong(userValue);
    auto request = ZvArray::arrayWithObjects(source.get(), raw.get(), format.get(), value.get(), nullptr);
    queueLoad(request.get());
}

void ZvDecompressorStream::workerWillStop() { delegate_.store(nullptr, std::memory_order_release); }

// ---- Worker thread

void ZvDecompressorStream::runLoad(ZvArray* request)
{
    if (!request || request->count() < 4)
        return;
    auto* sourcePath = dynamic_cast<ZvString*>(request->objectAtIndex(0));
    auto* rawPath = dynamic_cast<ZvString*>(request->objectAtIndex(1));
    auto* format = dynamic_cast<Audio::ZvAudioFormat*>(request->objectAtIndex(2));
    auto* userValue = dynamic_cast<ZvNumber*>(request->objectAtIndex(3));
    if (!sourcePath || !rawPath || !format || !userValue)
        return;
    const uint32_t length = sourcePath->length();
    if (length == 0) {
        isDone_.store(true, std::memory_order_release);
        if (ZvDecompressorDelegateStream* report = delegate())
            report->streamStateChanged();
        return;
    }
    // One or two characters name no file the program could have stored.
    if (length <= 2)
        return;
    decodeFile(sourcePath, rawPath, *format->streamDescription(), userValue->unsignedLongLongValue());
}

// Sends no length: decodeFile comes here only after streamLengthChanged(0), so 0 stays the last
// length the player heard for this load.
void ZvDecompressorStream::fail()
{
    releaseLoad();
    if (ZvDecompressorDelegateStream* report = delegate())
        report->streamStateChanged();
}

void ZvDecompressorStream::reportEnd()
{
    ZvDecompressorDelegateStream* report = delegate();
    // Tested before the flag is set below: a load already marked done, as at the cap, has had its
    // length reported.
    if (!isDone_.load(std::memory_order_acquire) && report)
        report->streamLengthChanged(framesWritten());
    isDone_.store(true, std::memory_order_release);
}

void ZvDecompressorStream::decodeFile(ZvString* sourcePath, ZvString* rawPath, const ZvStreamDescription& description,
                                      uint64_t userValue)
{
    beginLoad();
    // The first opening makes the files empty, so the player's cache forgets the old track
    // before any frame of the new one arrives.
    if (!openWriter(rawPath, description, userValue))
        return;
    encoder_ = nullptr;
    if (ZvDecompressorDelegateStream* report = delegate())
        report->streamLengthChanged(0);
    if (!openWriter(rawPath, description, userValue))
        return;

    if (sourcePath->length() == 0 || !openDecoder(sourcePath, kPlayerId))
        return fail();
    const ZvStreamDescription output = writerFormat();
    if (!makeConverter(output) || !makeBuffers(output))
        return fail();
    chunkFrames_ = wholePacketFrames();
    beginDecoding();

    // The first chunks go out before any request is looked at, so a track that is asked for
    // starts playing at once.
    bool ended = false;
    for (uint32_t chunk = 0; chunk < kFirstChunks; ++chunk) {
        const uint32_t n = fillChunk();
        if (n == 0) {
            reportEnd();
            ended = true;
            break;
        }
        // Read before writeChunk, which moves the count on. A write that takes nothing leaves it
        // at 0, so the next chunk can still be the first.
        const bool first = framesWritten() == 0;
        const uint32_t written = writeChunk(n);
        ZvDecompressorDelegateStream* report = delegate();
        if (written > 0 && first && report)
            report->streamFirstFramesWritten();
    }
    bool capped = false;
    while (!ended && !shouldLeave()) {
        const uint32_t n = fillChunk();
        if (n == 0) {
            reportEnd();
            break;
        }
        writeChunk(n);
        // Tested after the write, so the file can run past the cap by part of a chunk; exactly
        // 52,920,000 frames do not trip it.
        if (framesWritten() > kMaximumFrames) {
            capped = true;
            isDone_.store(true, std::memory_order_release);
            if (ZvDecompressorDelegateStream* report = delegate())
                report->streamLengthChanged(framesWritten());
        }
    }

    // The file holds what was written when the cap cut the track; otherwise the track's own
    // length, counted at the rate it was written at.
    uint64_t finalLength = framesWritten();
    // This branch also serves a load that shouldLeave ended early, so the length reported last can
    // be greater than the frames in the file.
    if (!capped) {
        // Raised to 0 because a negative count cast to uint64_t would become a huge length.
        const int64_t sourceFrames = std::max<int64_t>(decoder_->frameCount(), 0);
        // For example, 100 source frames at 44,100 Hz written at 48,000 Hz come to 108.84, and
        // adding 0.5 before the cast gives 109. A source rate of 0 must not reach the division.
        if (sourceFormat_.sampleRate != 0 && sourceFormat_.sampleRate != output.sampleRate)
            finalLength = uint64_t(double(sourceFrames) * output.sampleRate / sourceFormat_.sampleRate + 0.5);
        else
            finalLength = uint64_t(sourceFrames);
    }
    isDone_.store(true, std::memory_order_release);
    releaseLoad();
    if (ZvDecompressorDelegateStream* report = delegate())
        report->streamStateChanged();
    // The delegate is loaded again, since a stop can clear it between the two reports.
    if (ZvDecompressorDelegateStream* report = delegate())
        report->streamLengthChanged(finalLength);
}

} // namespace Zelvora::AudioUnit
