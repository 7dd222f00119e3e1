// Small operations every audio unit does on the caller's buffer lists and on sample vectors:
// silencing frames without reaching past a buffer, and scaling or mixing floats through the
// process's vector maths. Free functions without state; each one may run on the audio thread
// (noexcept, allocates nothing, takes no lock).
#pragma once

#include "audio/dsp/ZvBufferList.h"

#include <cstdint>

namespace Zelvora::AudioUnit {

// Bytes of one frame of a record of float samples: one sample per interleaved channel, a
// record that gives no channel count taken as one channel.
uint64_t floatFrameBytes(const Audio::ZvBufferRecord& record) noexcept;

// Zeroes `frames` frames from `startFrame` of one record, never past its byte size (a partial
// frame at the end is zeroed up to it). A frame is `frameBytes` bytes, or floatFrameBytes of
// the record when 0. Nothing for a record without data.
void silenceRecord(Audio::ZvBufferRecord& record, uint32_t startFrame, uint32_t frames,
                   uint32_t frameBytes = 0) noexcept;

// silenceRecord for every record of the list; nothing for a null list.
void silenceList(Audio::ZvBufferList* list, uint32_t startFrame, uint32_t frames, uint32_t frameBytes = 0) noexcept;

// samples[i] *= gain for `count` samples. Before the vector maths is set up (or after it is
// released) a plain loop does the same, so a unit rendered on its own still works.
void scaleSamples(float* samples, uint32_t count, float gain) noexcept;

// target[i] = source[i] * gain + target[i] for `count` samples; the same fallback.
void addScaledSamples(const float* source, float gain, float* target, uint32_t count) noexcept;

} // namespace Zelvora::AudioUnit
