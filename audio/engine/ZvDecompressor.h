// ZvDecompressor: a deck's decode-ahead worker. On a thread of its own it turns the loaded track
// into the deck's temporary raw files (32-bit float, one per channel) and an 8-bit waveform,
// chunk by chunk, so that the audio thread never decodes. Owned by one deck player unit;
// loadFile and stop on the owner's thread, decoding and every delegate call on the worker's.
#pragma once

#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvDecodeAheadWorker.h"
#include "audio/engine/ZvDecompressorDelegate.h"

#include <atomic>
#include <cstdint>

namespace Zelvora {
class ZvData;
class ZvMutableData;
} // namespace Zelvora

namespace Zelvora::Dsp {
class ZvDither;
}

namespace Zelvora::AudioUnit {

// Every raw file starts with one chunk (kChunkFrames) of silence.
class ZvDecompressor : public ZvDecodeAheadWorker
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDecompressor", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // Waveform bytes staged per chunk before they are appended.
    static constexpr uint32_t kStagingBytes = 8192;
    // Floats of the mono-mix scratch block.
    static constexpr uint32_t kScratchFloats = 16384;
    // The waveform gets one byte per this many samples at 44,100 Hz.
    static constexpr float kDefaultSamplesPerPoint = 384.0f;
    // Tracks longer than this (whole seconds) get a coarser waveform of at most about
    // kLongTrackPoints bytes.
    static constexpr int64_t kLongTrackSeconds = 900;
    static constexpr double kLongTrackPoints = 105000.0;
    // Chunks between two waveform reports of the decode loop.
    static constexpr int32_t kWaveformReportChunks = 10;

    // A bare worker, count 1: no references, samplesPerPoint 0, the scratch block allocated.
    static ZvDecompressor* alloc();
    // The worker with no thread yet.
    static ZvObjectPtr<ZvDecompressor> decompressor();
    // Keeps `delegate` (not retained; when it is also a ZvAudioUnit its parameter 32 sets the
    // waveform gain) and starts the worker thread, returning once that thread takes loads.
    // Releases itself and answers null when the thread cannot be started.
    ZvDecompressor* initWithDelegate(ZvDecompressorDelegate* delegate);

    // Owner's thread. Queues a load of `sourcePath` into the raw files named after `rawPath`,
    // laid out as `description` (rate and channels; always 32-bit float, one file per channel);
    // `userValue` goes to the raw writer, `playerId` to the decoder factory. A load already
    // running leaves its loop after its current chunk; loads run in the order queued.
    void loadFile(const ZvString* sourcePath, const ZvString* rawPath, const Audio::ZvStreamDescription& description,
                  uint64_t userValue, int32_t playerId, float samplesPerPoint);
    // Any thread. The frames written in this load, at the source's rate.
    double decodedLength() const noexcept;
    // Any thread. Set once the first three chunks of a load are written.
    bool isLoaded() const noexcept { return isLoaded_.load(std::memory_order_acquire); }
    // Any thread. Output frames the current load is expected to produce.
    float expectedLength() const noexcept { return expectedLength_.load(std::memory_order_acquire); }
    // Any thread. Samples of the source per waveform byte for the current load.
    float samplesPerPoint() const noexcept { return samplesPerPoint_.load(std::memory_order_acquire); }
    // Any thread. Frames the raw writer accepted in this load.
    using ZvDecodeAheadWorker::framesWritten;

    // The waveform byte for a mean magnitude: 255 at or above 255 / (1.44 x 255), else
    // truncated toward zero.
    static uint8_t waveformByte(float meanMagnitude) noexcept;
    // The samples per waveform byte of a load: coarse for tracks over 15 minutes, a requested
    // 192.0 kept, else the normal resolution for the writer's rate.
    static float samplesPerPointFor(int64_t frames, uint32_t sourceRate, uint32_t writerRate,
                                    float requested) noexcept;
    // 384.0 at 44,100 Hz scaled to `rate` and rounded to whole samples (384.0 for a rate of 0):
    // the zoomed waveform places beats and the play position at whole samples per byte, so a
    // fraction would drift them off the waveform along the track.
    static float normalSamplesPerPoint(uint32_t rate) noexcept;

    ZvDecompressor(const ZvDecompressor&) = delete;
    ZvDecompressor& operator=(const ZvDecompressor&) = delete;
    ~ZvDecompressor() override;

protected:
    ZvDecompressor();

    // The array loadFile queues: [source path, raw path, format, user value, player id].
    void runLoad(ZvArray* arguments) override;
    // The delegate hears of the thread's start and end.
    void workerThreadWillRun() override;
    void workerThreadDidRun() override;

private:
    void prepareLoad(const ZvString* sourcePath, const ZvString* rawPath, const Audio::ZvStreamDescription& description,
                     uint64_t userValue, int32_t playerId);
    void decodeRemaining();
    void reportFailure();
    // Dither, mono mix and waveform of `frames` frames of the output list, then the write;
    // answers the frames written.
    uint32_t processChunk(uint32_t frames, float gain);
    void reportEnd();
    void appendWaveform(const float* samples, uint32_t frames);
    float waveformGain();

    float samplesPerPointValue() const noexcept { return samplesPerPoint_.load(std::memory_order_relaxed); }

    std::atomic<float> samplesPerPoint_{0.0f};
    uint8_t* staging_ = nullptr;                     // kStagingBytes
    ZvDecompressorDelegate* delegate_ = nullptr;
    ZvObjectPtr<ZvData> beatGridCopy_;
    std::atomic<float> expectedLength_{0.0f};
    std::atomic<bool> isLoaded_{false};
    ZvObjectPtr<Dsp::ZvDither> dither_;
    std::atomic<uint32_t> writerRate_{0};            // the writer's rate, 0 without a writer
    float pointSum_ = 0.0f;
    float pointCount_ = 0.0f;
    float* scratch_ = nullptr;                       // kScratchFloats, 32-byte aligned
    ZvObjectPtr<ZvMutableData> waveform_;
    std::atomic<uint32_t> sourceRate_{0};
};

} // namespace Zelvora::AudioUnit
