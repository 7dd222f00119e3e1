/*
 * Silencing works in bytes and is clamped to each record's own byteSize, so a list may mix records
 * of different lengths. The two sample functions hand the work to the shared vector maths object
 * when there is one and otherwise loop.
 */
#include "audio/engine/ZvBufferListOps.h"

#include "audio/dsp/ZvAccelerate.h"

#include <algorithm>
#include <cstring>

namespace Zelvora::AudioUnit {

uint64_t floatFrameBytes(const Audio::ZvBufferRecord& record) noexcept
{
    // A channel count of 0 becomes 1, so the result is never 0 and silenceRecord can divide by it.
    return uint64_t(sizeof(float)) * std::max<uint32_t>(record.channels, 1);
}

void silenceRecord(Audio::ZvBufferRecord& record, uint32_t startFrame, uint32_t frames, uint32_t frameBytes) noexcept
{
    if (!record.data) return;
    const uint64_t unit = frameBytes ? frameBytes : floatFrameBytes(record);
    const uint64_t size = record.byteSize;
    // Compared before multiplying: a huge channel count times a huge frame count would wrap.
    const uint64_t begin = startFrame > size / unit ? size : uint64_t(startFrame) * unit;
    const uint64_t room = size - begin;
    // With byteSize 100, unit 8, startFrame 10 and frames 5, begin is 80 and room 20; 5 exceeds 20
    // / 8 = 2, so all 20 bytes are cleared, the last 4 being a partial frame.
    const uint64_t length = frames > room / unit ? room : uint64_t(frames) * unit;
    std::memset(static_cast<char*>(record.data) + begin, 0, length);
}

void silenceList(Audio::ZvBufferList* list, uint32_t startFrame, uint32_t frames, uint32_t frameBytes) noexcept
{
    if (!list) return;
    for (uint32_t i = 0; i < list->count; ++i)
        silenceRecord(list->buffers[i], startFrame, frames, frameBytes);
}

void scaleSamples(float* samples, uint32_t count, float gain) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->multiplyScalar(samples, 1, &gain, samples, 1, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        samples[i] *= gain;
}

void addScaledSamples(const float* source, float gain, float* target, uint32_t count) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        // The target is both the addend and the destination, so the mix accumulates in place.
        vector->multiplyScalarAdd(source, 1, &gain, target, 1, target, 1, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        target[i] = source[i] * gain + target[i];
}

} // namespace Zelvora::AudioUnit
