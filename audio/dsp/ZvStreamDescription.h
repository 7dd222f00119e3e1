// ZvStreamDescription: the fixed 36-byte record that says how the samples of an audio path are
// laid out. A plain value: copied into every object that keeps one, passed by value or by
// address between threads; it has no owner and no lock of its own.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Zelvora::Audio {

// The one format id the system uses: the four characters "lpcm".
inline constexpr uint32_t kZvFormatLinearPcm = 0x6C70636D;

// Bits of `formatFlags`.
inline constexpr uint32_t kZvFormatFlagIsFloat = 0x01;
inline constexpr uint32_t kZvFormatFlagIsBigEndian = 0x02;
inline constexpr uint32_t kZvFormatFlagIsSignedInteger = 0x04;
inline constexpr uint32_t kZvFormatFlagIsPacked = 0x08;
// Only moves 16-bit samples into the low half of a 4-byte container when converting.
inline constexpr uint32_t kZvFormatFlagIsAlignedHigh = 0x10;
// One buffer per channel.
inline constexpr uint32_t kZvFormatFlagIsNonInterleaved = 0x20;
// Set by the FFmpeg decoder for a sample type it does not know.
inline constexpr uint32_t kZvFormatFlagUnknownSampleType = 0x80000000;

struct ZvStreamDescription
{
    uint32_t sampleRate;       // frames per second
    uint32_t formatId;         // always kZvFormatLinearPcm
    uint32_t formatFlags;      // kZvFormatFlag... bits
    uint32_t bytesPerPacket;
    uint32_t framesPerPacket;  // 1 in every description the system makes
    uint32_t bytesPerFrame;
    uint32_t channelsPerFrame;
    uint32_t bitsPerChannel;
    uint32_t reserved;         // always 0

    bool isNonInterleaved() const noexcept { return (formatFlags & kZvFormatFlagIsNonInterleaved) != 0; }

    friend bool operator==(const ZvStreamDescription&, const ZvStreamDescription&) = default;
};

// The layout is the same wherever a description is stored or exchanged.
static_assert(sizeof(ZvStreamDescription) == 36);
static_assert(alignof(ZvStreamDescription) == 4);
static_assert(std::is_trivially_copyable_v<ZvStreamDescription>);
static_assert(std::is_standard_layout_v<ZvStreamDescription>);

// The description a unit uses until it is given one: 44100 Hz stereo, 32-bit float,
// non-interleaved.
inline constexpr ZvStreamDescription kZvDefaultStreamDescription{
    44100,
    kZvFormatLinearPcm,
    kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved,
    4,
    1,
    4,
    2,
    32,
    0,
};
static_assert(kZvDefaultStreamDescription.formatFlags == 0x29);

} // namespace Zelvora::Audio
