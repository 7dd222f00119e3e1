// ZvDecompressorStream: the pre-listen player's decode-ahead worker. On a thread of its own it
// turns a track into a temporary raw sample file (codec type 4, 32-bit float, one file per
// channel) through decoder, audio converter and raw writer, so that the audio thread only ever
// reads memory. Unlike a deck's worker it writes no waveform, adds no dither and no lead-in of
// silence, and stops after kMaximumFrames frames.
// Owned by one stream player, which makes it, loads and stops it on its controlling thread;
// decoding and every callback to the ZvDecompressorDelegateStream run on the worker thread.
#pragma once

#include "audio/engine/ZvDecodeAheadWorker.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::AudioUnit {

// What the worker tells its player. Every call comes on the worker thread.
class ZvDecompressorDelegateStream
{
public:
    // A load has ended (normally or not), or an empty source path was asked for.
    virtual void streamStateChanged() = 0;
    // The raw file's length in frames: 0 once the files are made empty, the frames written when
    // the source ends or the cap is reached, and the track's length as the last call of a load.
    virtual void streamLengthChanged(uint64_t frames) = 0;
    // Once per load, after the first write that took frames.
    virtual void streamFirstFramesWritten() = 0;
    virtual ~ZvDecompressorDelegateStream() = default;
};

class ZvDecompressorStream : public ZvDecodeAheadWorker
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecompressorStream", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Decoding stops after the chunk that passes this many frames: 20 minutes at 44,100 Hz.
    static constexpr uint64_t kMaximumFrames = 52920000;
    // Chunks written before the worker looks at stop and load requests.
    static constexpr uint32_t kFirstChunks = 5;
    // The "PlayerId" the pre-listen player opens compressed files with.
    static constexpr int32_t kPlayerId = 4;

    // An empty worker without a thread, count 1.
    static ZvDecompressorStream* alloc();
    static ZvObjectPtr<ZvDecompressorStream> decompressorStream();
    // Keeps `delegate` (not retained; it must outlive the thread) and starts the worker thread;
    // returns once the thread takes calls, so that no load asked for afterwards is lost.
    // Releases itself and answers null when the thread cannot be started.
    ZvDecompressorStream* initWithDelegate(ZvDecompressorDelegateStream* delegate);

    // Controlling thread. Asks the worker to decode `sourcePath` into the raw files of `rawPath`
    // in `description` (its rate and channel count), with `userValue` for the writer. A load in
    // progress leaves its loop at its next chunk; the new one starts when it has returned. An
    // empty path only reports the state change; a path of one or two characters does nothing.
    // Nothing without a thread.
    void loadFile(ZvString* sourcePath, ZvString* rawPath, const Audio::ZvStreamDescription& description,
                  uint64_t userValue);
    // After stop (the worker's) no report follows.
    using ZvDecodeAheadWorker::hasThread;

    ZvDecompressorStream(const ZvDecompressorStream&) = delete;
    ZvDecompressorStream& operator=(const ZvDecompressorStream&) = delete;
    // The owner stops the thread first.
    ~ZvDecompressorStream() override;

protected:
    ZvDecompressorStream() = default;

    void runLoad(ZvArray* request) override;
    // Clears the delegate, so that no report reaches an owner that is going away.
    void workerWillStop() override;

private:
    void decodeFile(ZvString* sourcePath, ZvString* rawPath, const Audio::ZvStreamDescription& description,
                    uint64_t userValue);
    // The state change, when a load cannot go on.
    void fail();
    // The source ended: its frames written, unless the load was already done.
    void reportEnd();
    ZvDecompressorDelegateStream* delegate() const noexcept { return delegate_.load(std::memory_order_acquire); }

    // Cleared by stop.
    std::atomic<ZvDecompressorDelegateStream*> delegate_{nullptr};
};

} // namespace Zelvora::AudioUnit
