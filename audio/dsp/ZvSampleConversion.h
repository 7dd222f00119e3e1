// ZvSampleConversion: the rules for turning samples of one stream description into another's,
// resolved once into a small record and applied one channel at a time. Plain values and
// stateless functions: the converter uses them on whichever thread converts, audio included.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"

#include <cstdint>

namespace Zelvora::Audio {

// The kind of a conversion is the sum of a source code and a destination code. A destination
// code is its source code shifted down by 16 bits.
inline constexpr uint32_t kZvSampleSourceInt8 = 0x10000;
inline constexpr uint32_t kZvSampleSourceInt16 = 0x20000;
inline constexpr uint32_t kZvSampleSourceInt24 = 0x100000;
inline constexpr uint32_t kZvSampleSourceInt32 = 0x200000;
inline constexpr uint32_t kZvSampleSourceSigned = 0x400000;
inline constexpr uint32_t kZvSampleSourceFloat = 0x800000;
inline constexpr uint32_t kZvSampleSourceInvalid = 0x80000000;
inline constexpr uint32_t kZvSampleDestinationInt8 = 0x1;
inline constexpr uint32_t kZvSampleDestinationInt16 = 0x2;
inline constexpr uint32_t kZvSampleDestinationInt24 = 0x10;
inline constexpr uint32_t kZvSampleDestinationInt32 = 0x20;
inline constexpr uint32_t kZvSampleDestinationSigned = 0x40;
inline constexpr uint32_t kZvSampleDestinationFloat = 0x80;
inline constexpr uint32_t kZvSampleDestinationInvalid = 0x8000;

struct ZvSampleConversion
{
    float scale;                      // integer <-> float factor (negative for 32 bits: use |scale|)
    int32_t shift;                    // bits moved by an integer-to-integer conversion
    int32_t offset;                   // sign-conversion offset (as a 32-bit pattern)
    uint8_t swap;                     // exactly one side is big-endian
    uint8_t sourceBigEndian;
    uint32_t sourceBits;
    uint32_t sourceUnpackedLow;       // the source has neither packed nor aligned-high set
    uint32_t destinationUnpackedLow;  // the same for the destination
    uint32_t kind;                    // source code + destination code
};

// The source code of a description (kZvSampleSource...): float, or integer bytes per sample
// (bytes per frame / channels; bytes per frame alone when non-interleaved) plus signedness.
// Integer descriptions with 0 channels or a sample size outside 1-4 bytes are invalid.
uint32_t sampleSourceCode(const ZvStreamDescription& description) noexcept;
// Bytes one sample of a source or destination code takes (4 for float; 0 when invalid).
uint32_t sampleCodeBytes(uint32_t code) noexcept;

// Fills `record` for converting `source` into `destination`. False when either side is invalid
// or its bits per channel are not among 8, 16, 18, 20, 24 and 32 where they set the scale or
// shift; an interleaved integer description with 0 channels fails at once.
bool prepareSampleConversion(const ZvStreamDescription& source,
                             const ZvStreamDescription& destination,
                             ZvSampleConversion* record) noexcept;

// The first sample of `channel` in `list` laid out as `description`, and the distance to the
// channel's next sample in samples (*stride). `kind` is that side's code (source or
// destination), which gives the sample size. Null when the list has no such buffer.
void* channelSamplePointer(const ZvBufferList* list, const ZvStreamDescription& description,
                           uint32_t kind, uint32_t channel, int32_t* stride) noexcept;

// Converts `count` samples of one channel by `record`; strides count samples. `destination`
// is moved past what was written. With `silence` the source is not read: every sample is the
// source format's zero level (the middle of the range for unsigned integers). False for a kind
// the record does not describe. No allocation: usable on the audio thread.
bool convertSamples(void*& destination, int32_t destinationStride, const void* source,
                    int32_t sourceStride, const ZvSampleConversion& record, uint32_t count,
                    bool silence) noexcept;

} // namespace Zelvora::Audio
