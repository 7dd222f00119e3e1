// ZvDecompressorDelegate: what a deck's decode-ahead worker (ZvDecompressor) tells its owner,
// the deck player unit, as a load runs. Not retained by the worker; the owner outlives it.
// Every call comes from the worker's own thread.
#pragma once

#include <cstdint>

namespace Zelvora {
class ZvData;
class ZvMutableData;
} // namespace Zelvora

namespace Zelvora::AudioUnit {

class ZvDecompressorDelegate
{
public:
    // After the first three chunks of a load are written, on every failure (then followed by
    // decompressorLengthChanged(0)), and alone for a source path under 3 characters.
    virtual void decompressorStateChanged() = 0;
    // The expected length after the first chunks, 0 on failure, the frames written when the
    // source ends.
    virtual void decompressorLengthChanged(uint64_t frames) = 0;
    // At the start of every load, and again just before the raw writer is opened.
    virtual void decompressorWillLoad() = 0;
    // The waveform so far, every 10 chunks of the decode loop. `waveform` stays the worker's.
    virtual void decompressorWaveformAdded(ZvMutableData* waveform, float samplesPerPoint) = 0;
    // The whole waveform, when the source ends.
    virtual void decompressorWaveformCompleted(ZvMutableData* waveform, float samplesPerPoint) = 0;
    // Once per load, when the first write that took frames returns; `value` is always 0.
    virtual void decompressorFirstFramesWritten(int32_t value) = 0;
    // The decoder opened (source rate, samples per waveform byte); (0, 0.0) when none opened.
    virtual void decompressorDidOpenSource(int32_t sourceRate, float samplesPerPoint) = 0;
    // The worker thread begins, and its run loop has ended.
    virtual void decompressorThreadWillStart() = 0;
    virtual void decompressorThreadDidFinish() = 0;
    // Once per load, after decompressorDidOpenSource: the owner's beat grid (borrowed; the
    // worker copies it), or null.
    virtual ZvData* decompressorBeatGridData() = 0;

    virtual ~ZvDecompressorDelegate() = default;
};

} // namespace Zelvora::AudioUnit
