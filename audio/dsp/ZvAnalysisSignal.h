// ZvAnalysisSignal: a float signal that the tempo and beat-grid analysers keep for their second
// pass, either in memory or in a temporary file (so that a long track does not stay in memory).
// Owned by one analyser and used on the scanner's thread only; not locked.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct fftwf_plan_s;

namespace Zelvora {
class ZvString;
}

namespace Zelvora::Dsp {

// What every analyser asks of its input format: float samples, packed.
bool isPackedFloatFormat(const Audio::ZvStreamDescription& format) noexcept;
// What the tempo and beat-grid analysers take: packed float, at least one channel, 22000-96000 Hz.
bool isAnalysableFormat(const Audio::ZvStreamDescription& format) noexcept;

// The one-channel, non-interleaved 32-bit float form of `format` at `sampleRate`: the format of
// an analyser's mono work buffers and filter.
Audio::ZvStreamDescription monoFloatFormat(const Audio::ZvStreamDescription& format,
                                           uint32_t sampleRate) noexcept;

// Finds channel `channel` in a list of float buffers (one buffer per channel, or channels
// interleaved in a buffer): its first sample, and the distance in floats between its samples.
// False when the list holds no such channel or its buffer has no memory.
bool channelSamples(const Audio::ZvBufferList* list, uint32_t channel, float** samples,
                    int32_t* stride) noexcept;

// The first two channels of an analyser's input block; `second` is used only with twoChannels.
struct ZvAnalysisChannels
{
    float* first = nullptr;
    float* second = nullptr;
    int32_t firstStride = 1;
    int32_t secondStride = 1;
    bool twoChannels = false;
};
// Finds channel 0 and, when the list has it, channel 1. False when there is no channel 0.
bool analysisChannels(const Audio::ZvBufferList* list, ZvAnalysisChannels* channels) noexcept;

// An analyser's real transform of `size` points, done in place in `*block` (`blockFloats`
// aligned floats, zeroed) after weighting with the Hann window in `*window`. Answers the plan,
// or null when memory or the plan cannot be had (what was made stays in *block and *window,
// for destroyWindowedTransform). Not on the audio thread: plans are made under the planner lock.
fftwf_plan_s* makeWindowedTransform(uint32_t size, uint32_t blockFloats, float** block,
                                    float** window) noexcept;
// Destroys the plan (if any) and frees the block and the window.
void destroyWindowedTransform(fftwf_plan_s* plan, float* block, float* window) noexcept;

class ZvAnalysisSignal
{
public:
    ZvAnalysisSignal() = default;
    // Closes the file and removes it.
    ~ZvAnalysisSignal();

    ZvAnalysisSignal(const ZvAnalysisSignal&) = delete;
    ZvAnalysisSignal& operator=(const ZvAnalysisSignal&) = delete;

    // Keeps the signal in a new (or emptied) file at `path` from now on. False when the path is
    // empty or the file cannot be opened (a link or a folder is refused).
    bool openFile(const ZvString* path);
    bool usesFile() const noexcept { return file_ != nullptr; }
    // Room for `values` in memory; nothing with a file.
    void reserve(uint32_t values);

    // Values appended since the last clear.
    uint32_t length() const noexcept { return length_; }
    // Appends n values. False when the file refuses them (the length then counts only what
    // was written).
    bool append(const float* values, uint32_t n);
    // Forgets every value; a file is rewound and written over.
    void clear();

    // Copies the values [index, index + n) to `out`; values at or past the end (or that the
    // file cannot give) read as 0, so a frame overlapping the end is zero-padded.
    void read(uint32_t index, float* out, uint32_t n);
    // One value, 0 past the end.
    float valueAt(uint32_t index);

private:
    // Plain heap memory rather than a ZvBuffer: a buffer zeroes what it grows by before the
    // copy, and for a track's worth of signal that second pass over fresh memory is most of
    // the cost of keeping it.
    float* memory_ = nullptr;
    uint32_t capacity_ = 0;
    std::FILE* file_ = nullptr;
    std::string path_;
    uint32_t length_ = 0;
};

} // namespace Zelvora::Dsp
