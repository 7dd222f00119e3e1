/*
 * Checks the conversion of audio between sample formats, channel layouts and sample rates. A
 * converter pulls source frames through a delegate and writes into a buffer list that the test
 * provides, so a test typically encodes a known signal, has the converter fill the list, and
 * decodes the result as fractions of full scale. The encoding and decoding helpers must agree with
 * the converter on how narrow samples sit in wide containers. Delegates only lend their memory, so
 * they have to stay alive while a fill is running. The last test calls the lower-level conversion
 * operations directly.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "audio/dsp/ZvSampleConversion.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;

namespace {

constexpr double kPi = 3.141592653589793;

// container is the bytes a sample takes up, bits the part that carries the value: 24 bits in a
// 4-byte container leave one byte over. isSigned plays no part when isFloat is set.
struct SampleFormat
{
    const char* name;
    uint32_t container;  // bytes
    uint32_t bits;
    bool isFloat;
    bool isSigned;
    bool big;
};

// Builds the stream description that goes with a SampleFormat. Floats and integers that fill their
// container are marked packed; 20 bits in 4 bytes are not. A split layout counts one channel per
// frame, so 24-bit stereo has 6-byte frames when interleaved and 3-byte ones when split.
// extraFlags can only add flags; taking one away is left to the caller.
ZvStreamDescription describe(const SampleFormat& f, uint32_t channels, bool split, uint32_t rate = 44100,
                             uint32_t extraFlags = 0)
{
    uint32_t flags = f.isFloat ? kZvFormatFlagIsFloat : (f.isSigned ? kZvFormatFlagIsSignedInteger : 0u);
    if (f.isFloat || f.bits == 8 * f.container)
        flags |= kZvFormatFlagIsPacked;
    if (f.big)
        flags |= kZvFormatFlagIsBigEndian;
    if (split)
        flags |= kZvFormatFlagIsNonInterleaved;
    const uint32_t frameBytes = split ? f.container : f.container * channels;
    return {rate, kZvFormatLinearPcm, flags | extraFlags, frameBytes, 1, frameBytes, channels, f.isFloat ? 32 : f.bits, 0};
}

// 18-bit and 20-bit samples are handled as 24-bit ones, so encoding, decoding and the tolerances
// all have to scale by 2^23 for them.
uint32_t effectiveBits(uint32_t bits) { return bits == 18 || bits == 20 ? 24 : bits; }

// Writes x (a fraction of full scale) as one sample of `f`. A sample narrower than its
// container fills its first bytes; the rest gets a filler that must be ignored.
void encode(const SampleFormat& f, double x, uint8_t* p)
{
    // x must lie in [-1, 1) for integers. 1.0 would round to 2^(width - 1), which the mask turns
    // into the most negative signed value, or into 0 for unsigned.
    uint32_t pattern;
    uint32_t width = 8 * f.container;
    if (f.isFloat) {
        pattern = std::bit_cast<uint32_t>(float(x));
    } else {
        // An 18-bit sample in 4 bytes gets a width of 24, so 0.5 becomes 0x400000 and a
        // little-endian sample is 00 00 40 A5, with the last byte as filler. A 16-bit sample in 4
        // bytes fills only two of them.
        width = f.container == 3 ? 24 : std::min(effectiveBits(f.bits), 8 * f.container);
        const double scale = std::ldexp(1.0, int(width) - 1);
        int64_t v = std::llround(x * scale);
        // Unsigned samples are offset by half the range, so silence is the middle value: 0.0 in 8
        // bits is 128 and -1.0 is 0.
        if (!f.isSigned)
            v += int64_t(scale);
        pattern = uint32_t(uint64_t(v) & (width == 32 ? 0xFFFFFFFFull : ((1ull << width) - 1)));
    }
    const uint32_t used = width / 8;
    for (uint32_t i = 0; i < f.container; ++i)
        p[i] = 0xA5;
    for (uint32_t i = 0; i < used; ++i)
        p[i] = uint8_t(f.big ? pattern >> (8 * (used - 1 - i)) : pattern >> (8 * i));
}

// Reads one destination sample back as a fraction of full scale. Integer sources are written
// as whole containers; float sources as integers of the destination's bits.
double decode(const SampleFormat& f, const uint8_t* p, bool fromFloat)
{
    uint32_t u = 0;
    for (uint32_t i = 0; i < f.container; ++i)
        u = f.big ? (u << 8) | p[i] : u | uint32_t(p[i]) << (8 * i);
    if (f.isFloat)
        return std::bit_cast<float>(u);
    const uint32_t width = 8 * f.container;
    // Moves the sample's top bit up to bit 63 and shifts back arithmetically to extend the sign.
    // For 16 bits 0xFFFE becomes 0xFFFE0000, then 0xFFFE000000000000, and >> 48 gives -2.
    const int64_t signedValue = width == 32 ? int64_t(int32_t(u)) : (int64_t(u << (32 - width)) << 32 >> (64 - width));
    // The same fraction has two encodings in a wide container. 0.5 in a 20-bit destination of 4
    // bytes is 0x400000 from a float source, read against 2^23, and 0x40000000 from an integer
    // source, read against 2^31.
    const uint32_t valueBits = fromFloat ? effectiveBits(f.bits) : width;
    const double scale = std::ldexp(1.0, int(valueBits) - 1);
    const double value = f.isSigned ? double(signedValue) : double(u) - scale;
    return value / scale;
}

// Supplies pre-encoded frames by pointing the converter's records at them.
class ByteSource : public ZvAudioConverterDelegate
{
public:
    ByteSource(const SampleFormat& f, const ZvStreamDescription& d, uint64_t frames,
               const std::function<double(uint32_t, uint64_t)>& signal)
        : total_(frames)
    {
        const bool split = d.isNonInterleaved();
        const uint32_t buffers = split ? d.channelsPerFrame : 1;
        frameBytes_ = split ? f.container : f.container * d.channelsPerFrame;
        // The extra byte gives each buffer storage even with 0 frames, so an empty source still
        // hands out a non-null pointer with byteSize 0.
        data_.assign(buffers, std::vector<uint8_t>(frames * frameBytes_ + 1));
        for (uint64_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < d.channelsPerFrame; ++c) {
                uint8_t* p = split ? &data_[c][i * f.container] : &data_[0][i * frameBytes_ + c * f.container];
                encode(f, signal(c, i), p);
            }
    }

    // Each pull points the records at the next unread frames and moves position past them. The
    // list must have as many records as the source has buffers. After the last frame n is 0, the
    // signal that the source is dry. The bytes are lent, so this object must outlive the fills
    // that use it.
    uint32_t supplySourceFrames(ZvAudioConverter*, ZvBufferList* list, uint32_t frames, uint32_t reserved) noexcept override
    {
        ++calls;
        largestRequest = std::max(largestRequest, frames);
        reservedSeen |= reserved != 0;
        const auto n = uint32_t(std::min<uint64_t>({frames, total_ - position, maxPerCall}));
        for (uint32_t b = 0; b < data_.size(); ++b) {
            list->buffers[b].data = data_[b].data() + position * frameBytes_;
            list->buffers[b].byteSize = n * frameBytes_;
        }
        position += n;
        return n;
    }

    uint64_t position = 0;
    uint32_t calls = 0;
    uint32_t largestRequest = 0;
    uint32_t maxPerCall = UINT32_MAX;
    bool reservedSeen = false;

private:
    uint64_t total_;
    uint32_t frameBytes_;
    std::vector<std::vector<uint8_t>> data_;
};

// A buffer list over memory of the test's own, pre-filled with a marker byte.
class OutputList
{
public:
    // Gives each record a buffer of exactly frames * frameBytes_ bytes. The records hold raw
    // pointers into storage_, so a copy of this object would still point at the original's memory.
    // The marker byte stays wherever the converter writes nothing.
    OutputList(const SampleFormat& f, const ZvStreamDescription& d, uint32_t frames, uint8_t marker = 0xEE)
        : format_(f), split_(d.isNonInterleaved()), channels_(d.channelsPerFrame)
    {
        const uint32_t buffers = split_ ? channels_ : 1;
        frameBytes_ = split_ ? f.container : f.container * channels_;
        storage_.assign(buffers, std::vector<uint8_t>(std::size_t(frames) * frameBytes_, marker));
        listBytes_.assign(ZvBufferList::byteSizeFor(buffers), 0);
        list()->count = buffers;
        for (uint32_t b = 0; b < buffers; ++b)
            list()->buffers[b] = {split_ ? 1 : channels_, uint32_t(storage_[b].size()), storage_[b].data()};
    }

    ZvBufferList* list() { return reinterpret_cast<ZvBufferList*>(listBytes_.data()); }

    // Reads go straight to storage_ and not through the list, so they still work after a test has
    // nulled a record or shrunk its byteSize.
    const uint8_t* sample(uint32_t channel, uint32_t frame) const
    {
        return split_ ? &storage_[channel][std::size_t(frame) * format_.container]
                      : &storage_[0][std::size_t(frame) * frameBytes_ + channel * format_.container];
    }

    // fromFloat matters only for integer formats narrower than their container; for the others
    // both scales in decode are the same.
    std::vector<double> channel(uint32_t c, uint32_t frames, bool fromFloat = true) const
    {
        std::vector<double> out(frames);
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = decode(format_, sample(c, i), fromFloat);
        return out;
    }

private:
    SampleFormat format_;
    bool split_;
    uint32_t channels_;
    uint32_t frameBytes_;
    std::vector<std::vector<uint8_t>> storage_;
    std::vector<uint8_t> listBytes_;
};

// Goertzel power of `x` at `cycles` per sample (a whole number of cycles in the window).
double goertzel(const std::vector<double>& x, std::size_t from, std::size_t count, double cycles)
{
    // Each step keeps two past states, and the final formula turns them into the squared magnitude
    // at that one frequency, without phase. It is not normalised and grows with the square of
    // count: a sine of 0.5 over 2304 samples gives about (0.5 * 2304 / 2)^2 = 331776. Compare only
    // results taken over the same count.
    const double coefficient = 2.0 * std::cos(2.0 * kPi * cycles);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double s = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

const SampleFormat kFloatLE{"float", 4, 32, true, true, false};
const SampleFormat kFloatBE{"floatBE", 4, 32, true, true, true};
const SampleFormat kS16LE{"s16", 2, 16, false, true, false};
const SampleFormat kS16BE{"s16BE", 2, 16, false, true, true};
const SampleFormat kU16LE{"u16", 2, 16, false, false, false};
const SampleFormat kS8{"s8", 1, 8, false, true, false};
const SampleFormat kU8{"u8", 1, 8, false, false, false};
const SampleFormat kS24LE{"s24", 3, 24, false, true, false};
const SampleFormat kS32LE{"s32", 4, 32, false, true, false};
const SampleFormat kU32LE{"u32", 4, 32, false, false, false};

// initializeAccelerate runs ahead of each test body, so no converter is made before the vector
// maths is set up.
class ConverterTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

} // namespace

// Every pair of supported sample formats, both byte orders, both interleavings and several
// channel counts: values that every format holds exactly come out as the same fractions of
// full scale. Integer-to-integer and integer-to-float are exact; float-to-integer within one
// step of the destination, and little-endian float into 32-bit integers is scaled by 0.98.
TEST_F(ConverterTest, EveryFormatPairConvertsFullScaleFractions)
{
    // 12 of the 14 plain formats have more than one byte and gain a big-endian twin, which makes
    // 26 formats, 676 pairs and, with three layouts, 2028 conversions. A format added to the table
    // is paired with all the others by itself.
    std::vector<SampleFormat> formats;
    const SampleFormat plain[] = {
        {"u8", 1, 8, false, false, false},    {"s8", 1, 8, false, true, false},
        {"u16", 2, 16, false, false, false},  {"s16", 2, 16, false, true, false},
        {"u24", 3, 24, false, false, false},  {"s24", 3, 24, false, true, false},
        {"u32", 4, 32, false, false, false},  {"s32", 4, 32, false, true, false},
        {"s24in32", 4, 24, false, true, false}, {"s20in32", 4, 20, false, true, false},
        {"s18in32", 4, 18, false, true, false}, {"u20in32", 4, 20, false, false, false},
        {"s16in32", 4, 16, false, true, false}, {"float", 4, 32, true, true, false},
    };
    for (SampleFormat f : plain) {
        formats.push_back(f);
        if (f.container > 1) {
            f.big = true;
            formats.push_back(f);
        }
    }
    // Each value is a multiple of 1/128, the step of an 8-bit sample, and 127/128 is the largest
    // one it can hold. A finer value would fail the exact comparison for integer pairs.
    const double values[] = {-1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75, 127.0 / 128.0};
    struct Layout
    {
        uint32_t channels;
        bool sourceSplit;
        bool destinationSplit;
    };
    const Layout layouts[] = {{2, false, true}, {3, true, false}, {1, false, false}};
    constexpr uint32_t kFrames = 24;

    for (const SampleFormat& from : formats) {
        for (const SampleFormat& to : formats) {
            for (const Layout& layout : layouts) {
                const auto sourceDescription = describe(from, layout.channels, layout.sourceSplit);
                const auto destinationDescription = describe(to, layout.channels, layout.destinationSplit);
                auto converter = ZvAudioConverter::converterWithFormats(sourceDescription, destinationDescription);
                const std::string what = std::string(from.name) + (from.big ? "BE" : "") + " -> " + to.name +
                                         (to.big ? "BE" : "") + " channels " + std::to_string(layout.channels);
                ASSERT_TRUE(converter) << what;
                // The shift of 3 per channel makes the channels differ in each frame: frame 0
                // holds -1.0, 0.0 and 0.75. Swapped or repeated channels therefore show up.
                auto value = [&](uint32_t c, uint64_t i) { return values[(i + 3 * c) % 8]; };
                ByteSource source(from, sourceDescription, kFrames, value);
                converter->setDelegate(&source);
                OutputList out(to, destinationDescription, kFrames);
                ASSERT_EQ(converter->fillBuffers(out.list(), kFrames, 0), kFrames) << what;

                double tolerance = 0.0;
                double factor = 1.0;
                if (from.isFloat && !to.isFloat) {
                    // One step of the destination: 2^-7 for 8 bits and 2^-23 for 20 bits, which
                    // count as 24.
                    tolerance = std::ldexp(1.0, 1 - int(effectiveBits(to.bits)));
                    // The scaling applies only when both ends are little-endian and the
                    // destination is signed. Unsigned or big-endian 32-bit output keeps a factor
                    // of 1.
                    if (to.container == 4 && to.bits == 32 && to.isSigned && !from.big && !to.big) {
                        // Scaled in float: the product keeps 24 significant bits.
                        factor = 2104534016.0 / 2147483648.0;
                        tolerance = 0x1p-23;
                    }
                }
                for (uint32_t c = 0; c < layout.channels; ++c) {
                    const auto got = out.channel(c, kFrames, from.isFloat);
                    for (uint32_t i = 0; i < kFrames; ++i)
                        ASSERT_NEAR(got[i], value(c, i) * factor, tolerance)
                            << what << " channel " << c << " frame " << i;
                }
            }
        }
    }
}

// The rules' corner values, byte for byte.
TEST_F(ConverterTest, CornerValuesConvertByTheRules)
{
    struct Case
    {
        const char* what;
        SampleFormat from;
        std::vector<uint8_t> in;
        SampleFormat to;
        std::vector<uint8_t> out;
        uint32_t destinationFlags = 0;
    };
    auto floatBytes = [](float x, bool big = false) {
        const uint32_t u = std::bit_cast<uint32_t>(x);
        std::vector<uint8_t> b(4);
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(big ? u >> (24 - 8 * i) : u >> (8 * i));
        return b;
    };
    // The fourth byte in the rows for these two formats, 0x12 and 0x34, is padding and must not
    // affect the result: 0x400000 / 2^23 is 0.5, and 0xC00000 as a signed 24-bit value is -0.5 of
    // full scale.
    const SampleFormat s18in32{"s18in32", 4, 18, false, true, false};
    const SampleFormat s24in32BE{"s24in32", 4, 24, false, true, true};
    // The clipping floor depends on byte order: -1.5 ends at 0x8001 (-32767) in little-endian
    // 16-bit output and at 0x8000 (-32768) in big-endian. NaN becomes silence, which for unsigned
    // output is the middle value 0x80. Narrowing drops the low bits without rounding: 0x7FFFFF
    // gives 0x7FFF. In the low-half rows -2 is sign-extended to 0xFFFFFFFE for signed output and
    // becomes -2 + 32768 = 0x7FFE for unsigned.
    const Case cases[] = {
        {"0.0 to unsigned 8-bit", kFloatLE, floatBytes(0.0f), kU8, {0x80}},
        {"0.0 to unsigned 16-bit", kFloatLE, floatBytes(0.0f), kU16LE, {0x00, 0x80}},
        {"0.0 to signed 16-bit", kFloatLE, floatBytes(0.0f), kS16LE, {0x00, 0x00}},
        {"1.0 to signed 8-bit", kFloatLE, floatBytes(1.0f), kS8, {0x7F}},
        {"1.0 to signed 16-bit", kFloatLE, floatBytes(1.0f), kS16LE, {0xFF, 0x7F}},
        // Little-endian 32-bit goes through the vector maths' 2104534016 (0x7D70A400).
        {"1.0 to signed 32-bit", kFloatLE, floatBytes(1.0f), kS32LE, {0x00, 0xA4, 0x70, 0x7D}},
        {"-1.5 to little-endian 16-bit", kFloatLE, floatBytes(-1.5f), kS16LE, {0x01, 0x80}},
        {"-1.5 to big-endian 16-bit", kFloatLE, floatBytes(-1.5f), kS16BE, {0x80, 0x00}},
        {"NaN to signed 16-bit", kFloatLE, floatBytes(std::numeric_limits<float>::quiet_NaN()), kS16BE, {0x00, 0x00}},
        {"NaN to unsigned 8-bit", kFloatLE, floatBytes(std::numeric_limits<float>::quiet_NaN()), kU8, {0x80}},
        {"unsigned 8-bit 0", kU8, {0x00}, kFloatLE, floatBytes(-1.0f)},
        {"unsigned 8-bit 128", kU8, {0x80}, kFloatLE, floatBytes(0.0f)},
        {"signed 24-bit -1 to 16-bit", kS24LE, {0xFF, 0xFF, 0xFF}, kS16LE, {0xFF, 0xFF}},
        {"signed 24-bit max to 16-bit", kS24LE, {0xFF, 0xFF, 0x7F}, kS16LE, {0xFF, 0x7F}},
        {"16-bit into the high half", kS16LE, {0xFE, 0xFF}, kS32LE, {0x00, 0x00, 0xFE, 0xFF}},
        {"16-bit into the low half, signed", kS16LE, {0xFE, 0xFF}, kS32LE, {0xFE, 0xFF, 0xFF, 0xFF},
         kZvFormatFlagIsAlignedHigh},
        {"16-bit into the low half, unsigned", kS16LE, {0xFE, 0xFF}, kU32LE, {0xFE, 0x7F, 0x00, 0x00},
         kZvFormatFlagIsAlignedHigh},
        {"18-bit container reads like 24-bit", s18in32, {0x00, 0x00, 0x40, 0x12}, kFloatLE, floatBytes(0.5f)},
        {"big-endian 24-bit container", s24in32BE, {0xC0, 0x00, 0x00, 0x34}, kFloatBE, floatBytes(-0.5f, true)},
        {"big-endian float 2.0 saturates", kFloatBE, floatBytes(2.0f, true), kS32LE, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"big-endian float to big-endian 32-bit", kFloatBE, floatBytes(0.5f, true), SampleFormat{"s32BE", 4, 32, false, true, true},
         {0x3F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        const auto sourceDescription = describe(c.from, 1, false);
        auto destinationDescription = describe(c.to, 1, false, 44100, c.destinationFlags);
        if (c.destinationFlags & kZvFormatFlagIsAlignedHigh)
            destinationDescription.formatFlags &= ~kZvFormatFlagIsPacked;
        auto converter = ZvAudioConverter::converterWithFormats(sourceDescription, destinationDescription);
        ASSERT_TRUE(converter) << c.what;
        // Ignores the requested count and always offers one frame, so it suits only fills of a
        // single frame.
        struct Raw : ZvAudioConverterDelegate
        {
            std::vector<uint8_t> bytes;
            uint32_t supplySourceFrames(ZvAudioConverter*, ZvBufferList* list, uint32_t, uint32_t) noexcept override
            {
                list->buffers[0].data = bytes.data();
                list->buffers[0].byteSize = uint32_t(bytes.size());
                return 1;
            }
        } raw;
        raw.bytes = c.in;
        converter->setDelegate(&raw);
        OutputList out(c.to, destinationDescription, 1);
        ASSERT_EQ(converter->fillBuffers(out.list(), 1, 0), 1u) << c.what;
        const std::vector<uint8_t> got(out.sample(0, 0), out.sample(0, 0) + c.to.container);
        EXPECT_EQ(got, c.out) << c.what;
    }
}

TEST_F(ConverterTest, UnsupportedDescriptionsGiveNoConverter)
{
    const auto good = describe(kS16LE, 2, false);
    ZvStreamDescription fiveBytes = good;
    fiveBytes.bytesPerFrame = 10;
    ZvStreamDescription twelveBits = good;
    twelveBits.bitsPerChannel = 12;
    ZvStreamDescription noChannels = good;
    noChannels.channelsPerFrame = 0;
    ZvStreamDescription noRate = describe(kFloatLE, 2, true, 0);
    struct Case
    {
        const char* what;
        ZvStreamDescription from, to;
    };
    // A 12-bit source is refused for float and integer destinations alike. A 12-bit destination is
    // refused here with a float source but accepted from 16-bit integers below: a float has to be
    // scaled by the destination's bits, while integers are written as whole containers.
    const Case cases[] = {
        {"5-byte source", fiveBytes, describe(kFloatLE, 2, true)},
        {"5-byte destination", describe(kFloatLE, 2, true), fiveBytes},
        {"12-bit source to float", twelveBits, describe(kFloatLE, 2, true)},
        {"float to 12-bit", describe(kFloatLE, 2, true), twelveBits},
        {"12-bit source to 16-bit", twelveBits, good},
        {"no source channels", noChannels, good},
        {"no destination channels", good, noChannels},
        {"rate 0", noRate, describe(kFloatLE, 2, true, 48000)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ZvAudioConverter::converterWithFormats(c.from, c.to)) << c.what;
    // Unknown destination bits do not matter between integers.
    EXPECT_TRUE(ZvAudioConverter::converterWithFormats(good, twelveBits));
    EXPECT_TRUE(ZvAudioConverter::converterWithFormats(good, describe(kFloatLE, 2, true, 48000)));
}

TEST_F(ConverterTest, ChannelMapsAndMissingChannelsGiveSilence)
{
    constexpr uint32_t kFrames = 16;
    // Channels lie 0.125 apart and successive frames 1/64 apart, up to 0.42 for the third channel.
    // The tolerance of 1/128 used below is smaller than both, so a wrong channel or a shifted
    // frame fails.
    auto signal = [](uint32_t c, uint64_t i) { return (c + 1) * 0.125 + double(i % 4) / 64.0; };
    struct Case
    {
        const char* what;
        SampleFormat from;
        uint32_t sourceChannels;
        SampleFormat to;
        uint32_t destinationChannels;
        // Entry k names the source channel for destination channel k. An empty map here means that
        // setChannelMap is not called and channel k takes source k.
        std::vector<int32_t> map;
        std::vector<int> expected;  // source channel per destination channel, -1 silence
    };
    // A map replaces the default routing as a whole. With {2} and three destinations, the two
    // without an entry are silent and do not fall back to sources 1 and 2. An entry of -1, or one
    // past the last source channel such as 7, is silent too.
    const Case cases[] = {
        {"2 to 4 without a map", kS16LE, 2, kFloatLE, 4, {}, {0, 1, -1, -1}},
        {"mono to stereo", kS16LE, 1, kFloatLE, 2, {0, 0}, {0, 0}},
        {"swap with a silent channel", kFloatLE, 2, kS16LE, 3, {1, -1, 0}, {1, -1, 0}},
        {"short map", kFloatLE, 3, kFloatLE, 3, {2}, {2, -1, -1}},
        {"entry past the source", kFloatLE, 2, kFloatLE, 2, {1, 7}, {1, -1}},
        {"unsigned destination", kFloatLE, 1, kU8, 2, {}, {0, -1}},
        {"unsigned source", kU8, 1, kFloatLE, 2, {}, {0, -1}},
        {"fewer destination channels", kFloatLE, 3, kFloatLE, 2, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        for (bool split : {false, true}) {
            const auto sourceDescription = describe(c.from, c.sourceChannels, split);
            const auto destinationDescription = describe(c.to, c.destinationChannels, !split);
            auto converter = ZvAudioConverter::converterWithFormats(sourceDescription, destinationDescription);
            ASSERT_TRUE(converter) << c.what;
            if (!c.map.empty())
                converter->setChannelMap(c.map.data(), uint32_t(c.map.size() * 4));
            ByteSource source(c.from, sourceDescription, kFrames, signal);
            converter->setDelegate(&source);
            OutputList out(c.to, destinationDescription, kFrames);
            ASSERT_EQ(converter->fillBuffers(out.list(), kFrames, 0), kFrames) << c.what;
            for (uint32_t k = 0; k < c.destinationChannels; ++k) {
                const auto got = out.channel(k, kFrames, c.from.isFloat);
                for (uint32_t i = 0; i < kFrames; ++i) {
                    // Silence is compared after decoding, so for unsigned 8-bit it is the middle
                    // value and not byte 0. An 8-bit channel left unwritten would hold the marker
                    // 0xEE and decode to 110/128.
                    const double want = c.expected[k] < 0 ? 0.0 : signal(uint32_t(c.expected[k]), i);
                    ASSERT_NEAR(got[i], want, 1.0 / 128) << c.what << " channel " << k << " frame " << i;
                }
            }
        }
    }

    // Removing the map brings back the default routing.
    const auto from = describe(kFloatLE, 2, true);
    auto converter = ZvAudioConverter::converterWithFormats(from, from);
    const int32_t swap[] = {1, 0};
    converter->setChannelMap(swap, sizeof swap);
    converter->setChannelMap(nullptr, 8);
    ByteSource source(kFloatLE, from, 4, signal);
    converter->setDelegate(&source);
    OutputList out(kFloatLE, from, 4);
    ASSERT_EQ(converter->fillBuffers(out.list(), 4, 0), 4u);
    EXPECT_NEAR(out.channel(0, 4)[1], signal(0, 1), 1e-7);
}

TEST_F(ConverterTest, FillIsLimitedByTheOutputAndTheSource)
{
    const auto from = describe(kS16LE, 2, false);
    const auto to = describe(kFloatLE, 2, true);
    auto signal = [](uint32_t c, uint64_t i) { return std::sin(0.01 * double(i) + c) * 0.5; };

    // No memory, no delegate, nothing supplied: 0.
    {
        auto converter = ZvAudioConverter::converterWithFormats(from, to);
        OutputList out(kFloatLE, to, 64);
        EXPECT_EQ(converter->fillBuffers(out.list(), 64, 0), 0u);
        ByteSource empty(kS16LE, from, 0, signal);
        converter->setDelegate(&empty);
        EXPECT_EQ(converter->fillBuffers(out.list(), 64, 0), 0u);
        ByteSource some(kS16LE, from, 100, signal);
        converter->setDelegate(&some);
        out.list()->buffers[0].data = nullptr;
        EXPECT_EQ(converter->fillBuffers(out.list(), 64, 0), 0u);
        EXPECT_EQ(converter->fillBuffers(nullptr, 64, 0), 0u);
    }
    // A request beyond the output's room gives the room; an offset takes bytes of it.
    for (uint32_t rate : {44100u, 48000u}) {
        auto converter = ZvAudioConverter::converterWithFormats(from, describe(kFloatLE, 2, true, rate));
        ByteSource source(kS16LE, from, 100000, signal);
        converter->setDelegate(&source);
        OutputList out(kFloatLE, to, 300);
        EXPECT_EQ(converter->fillBuffers(out.list(), 1000, 0), 300u) << rate;
        // The offset is in bytes per buffer: 400 / 4 = 100 frames are skipped, leaving 200 of 300.
        EXPECT_EQ(converter->fillBuffers(out.list(), 1000, 400), 200u) << rate;
        // A second buffer smaller than the first limits the frames too.
        out.list()->buffers[1].byteSize = 40;
        EXPECT_EQ(converter->fillBuffers(out.list(), 1000, 0), 10u) << rate;
    }
    // A delegate that supplies fewer frames than asked: exactly those are converted.
    {
        auto converter = ZvAudioConverter::converterWithFormats(from, to);
        ByteSource source(kS16LE, from, 1000, signal);
        // At equal rates one short answer ends the fill, so 37 comes back from a request for 100.
        // With a resampler the converter keeps asking, as the test of large requests shows with
        // 100 frames per call.
        source.maxPerCall = 37;
        converter->setDelegate(&source);
        OutputList out(kFloatLE, to, 100);
        ASSERT_EQ(converter->fillBuffers(out.list(), 100, 0), 37u);
        EXPECT_FALSE(source.reservedSeen);
        const auto got = out.channel(1, 100);
        for (uint32_t i = 0; i < 37; ++i)
            EXPECT_NEAR(got[i], signal(1, i), 1.0 / 32768);
        uint8_t marker[4];
        std::memset(marker, 0xEE, 4);
        for (uint32_t i = 37; i < 100; ++i)
            EXPECT_EQ(std::memcmp(out.sample(1, i), marker, 4), 0) << i;
    }
}

// Sample-rate change: a sine keeps its frequency and the frame counts follow the rates.
TEST_F(ConverterTest, RateChangeAndBackKeepsTheToneAndTheLength)
{
    constexpr uint64_t kInput = 44100;
    constexpr double kTone = 1000.0;
    const auto from = describe(kS16LE, 2, false, 44100);
    const auto middle = describe(kFloatLE, 2, true, 48000);
    const auto back = describe(kS32LE, 2, false, 44100);
    auto signal = [](uint32_t c, uint64_t i) { return 0.5 * std::sin(2.0 * kPi * kTone * double(i) / 44100.0 + c); };

    auto up = ZvAudioConverter::converterWithFormats(from, middle);
    auto down = ZvAudioConverter::converterWithFormats(middle, back);
    ASSERT_TRUE(up && down);
    ASSERT_NE(up->resampler(), nullptr);
    ByteSource source(kS16LE, from, kInput, signal);
    up->setDelegate(&source);

    // The second converter pulls from the first; both results are kept for measuring.
    struct Chain : ZvAudioConverterDelegate
    {
        ZvAudioConverter* upstream = nullptr;
        OutputList* staging = nullptr;
        std::vector<double> left;
        uint64_t made = 0;
        uint32_t supplySourceFrames(ZvAudioConverter*, ZvBufferList* list, uint32_t frames, uint32_t) noexcept override
        {
            // staging holds 1000 frames, so the request is cut to that. Its memory is overwritten
            // by each pull, which means the lent samples are good only until the next call, and
            // the copy into left has to be made now.
            const uint32_t n = upstream->fillBuffers(staging->list(), std::min(frames, 1000u), 0);
            for (uint32_t b = 0; b < 2; ++b) {
                list->buffers[b].data = staging->list()->buffers[b].data;
                list->buffers[b].byteSize = n * 4;
            }
            const auto got = staging->channel(0, n);
            left.insert(left.end(), got.begin(), got.end());
            made += n;
            return n;
        }
    } chain;
    OutputList staging(kFloatLE, middle, 1000);
    chain.upstream = up.get();
    chain.staging = &staging;
    down->setDelegate(&chain);

    OutputList out(kS32LE, back, 3000);
    std::vector<double> result;
    uint32_t n;
    // The fill is repeated until it gives 0, which happens when the 16-bit source is dry and the
    // chain has passed that on as a supply of 0.
    while ((n = down->fillBuffers(out.list(), 3000, 0)) > 0) {
        const auto got = out.channel(0, n);
        result.insert(result.end(), got.begin(), got.end());
    }
    EXPECT_EQ(source.position, kInput);
    EXPECT_NEAR(double(chain.made), kInput * 48000.0 / 44100.0, 2.0);
    EXPECT_NEAR(double(result.size()), double(kInput), 3.0);

    const double upOmega = 2.0 * kPi * kTone / 48000.0;
    const double backOmega = 2.0 * kPi * kTone / 44100.0;
    // The lengths come first because the windows below reach up to sample 200 + 32768 and would
    // otherwise read past the end of a short result.
    ASSERT_GT(chain.left.size(), 40000u);
    ASSERT_GT(result.size(), 40000u);
    EXPECT_LT(residualDb(chain.left, 200, 32768, upOmega), -60.0);
    EXPECT_LT(residualDb(result, 200, 32768, backOmega), -60.0);
    // The tone is where it belongs, not a neighbour: 48 cycles in 2304 frames at 48 kHz.
    const double at = goertzel(chain.left, 1000, 2304, kTone / 48000.0);
    for (double other : {900.0, 1100.0, 1000.0 * 44100.0 / 48000.0})
        EXPECT_GT(at, 100.0 * goertzel(chain.left, 1000, 2304, other / 48000.0)) << other;
}

// With different rates a request larger than the resampler's 8192-frame list is made in
// steps: the whole request arrives, continuous, and nothing is written past that list.
TEST_F(ConverterTest, LargeRequestsWithARateChangeAreMadeInSteps)
{
    const auto from = describe(kFloatLE, 2, true, 44100);
    const auto to = describe(kS16LE, 2, false, 48000);
    // More than twice 8192, so at least three steps are needed. They use about 20000 * 44100 /
    // 48000 = 18375 of the 100000 source frames, so the source does not run out.
    constexpr uint32_t kFrames = 20000;
    auto signal = [](uint32_t c, uint64_t i) { return 0.5 * std::sin(2.0 * kPi * 440.0 * double(i) / 44100.0 + c); };
    for (uint32_t maxPerCall : {UINT32_MAX, 100u}) {
        auto converter = ZvAudioConverter::converterWithFormats(from, to);
        ASSERT_TRUE(converter);
        ByteSource source(kFloatLE, from, 100000, signal);
        source.maxPerCall = maxPerCall;
        converter->setDelegate(&source);
        OutputList out(kS16LE, to, kFrames);
        ASSERT_EQ(converter->fillBuffers(out.list(), kFrames, 0), kFrames);
        for (uint32_t c = 0; c < 2; ++c) {
            const auto got = out.channel(c, kFrames, true);
            // A frame lost or repeated where two steps meet would break the sine and raise the
            // residual, so this is the check for continuity.
            EXPECT_LT(residualDb(got, 100, kFrames - 100, 2.0 * kPi * 440.0 / 48000.0), -60.0) << maxPerCall;
        }
        // Checks the size asked for, not supplied: even with 20000 frames wanted, no single pull
        // may exceed the resampler's list.
        EXPECT_LE(source.largestRequest, kZvConverterResampleFrames);
    }
}

TEST_F(ConverterTest, ResetPitchStartsTheResamplerAfresh)
{
    const auto from = describe(kFloatLE, 1, true, 44100);
    const auto to = describe(kFloatLE, 1, true, 88200);
    // Never below 0.25, so an output of 0.0 can only come from the resampler's empty history and
    // not from the source.
    auto signal = [](uint32_t, uint64_t i) { return 0.25 + double(i % 7) / 64.0; };
    auto converter = ZvAudioConverter::converterWithFormats(from, to);
    ASSERT_TRUE(converter);
    ByteSource source(kFloatLE, from, 10000, signal);
    converter->setDelegate(&source);
    OutputList out(kFloatLE, to, 64);
    ASSERT_EQ(converter->fillBuffers(out.list(), 64, 0), 64u);
    EXPECT_EQ(out.channel(0, 64)[0], 0.0);
    EXPECT_NE(out.channel(0, 64)[63], 0.0);
    // The source is not rewound by this and goes on from its position. The values it gives are
    // still at least 0.25, so the zero expected below is due to the reset.
    converter->resetPitch();
    ASSERT_EQ(converter->fillBuffers(out.list(), 64, 0), 64u);
    // The history was cleared: the first frame is silent again.
    const auto got = out.channel(0, 64);
    EXPECT_EQ(got[0], 0.0);
    EXPECT_NE(got[63], 0.0);
    // Same rates have no resampler; resetting is harmless.
    auto plain = ZvAudioConverter::converterWithFormats(from, from);
    EXPECT_EQ(plain->resampler(), nullptr);
    plain->resetPitch();
}

// The free conversion operations, straight.
TEST_F(ConverterTest, SampleConversionRecordAndPointers)
{
    ZvSampleConversion record{};
    ASSERT_TRUE(prepareSampleConversion(describe(kS16LE, 2, false), describe(kFloatBE, 2, true), &record));
    EXPECT_EQ(record.kind, kZvSampleSourceInt16 + kZvSampleSourceSigned + kZvSampleDestinationFloat);
    EXPECT_EQ(record.swap, 1);
    EXPECT_EQ(record.sourceBigEndian, 0);
    EXPECT_EQ(record.scale, 0x1p-15f);
    ASSERT_TRUE(prepareSampleConversion(describe(kFloatLE, 1, false), describe(kU32LE, 1, false), &record));
    EXPECT_EQ(record.scale, -2147483648.0f);
    EXPECT_EQ(uint32_t(record.offset), 0x80000000u);
    ASSERT_TRUE(prepareSampleConversion(describe(kU8, 1, false), describe(kS16LE, 1, false), &record));
    // The offset is in source units and comes before the shift: 255 - 128 = 127, and 127 << 8 =
    // 32512, the same 127/128 of full scale.
    EXPECT_EQ(record.shift, 8);
    EXPECT_EQ(record.offset, -128);
    ASSERT_TRUE(prepareSampleConversion(describe(kS32LE, 1, false), describe(kS24LE, 1, false), &record));
    // Also 8, though this pair narrows where the last one widened, so shift gives the distance and
    // not the direction.
    EXPECT_EQ(record.shift, 8);
    EXPECT_EQ(record.offset, 0);

    // Interleaved: buffer 0 plus channel x sample size, stride = channels.
    const auto interleaved = describe(kS24LE, 3, false);
    OutputList list(kS24LE, interleaved, 4);
    int32_t stride = 0;
    // Channel 2 starts 2 * 3 = 6 bytes into the frame. The stride counts samples, not bytes, so 3
    // means 9 bytes from one frame to the next.
    auto* p = static_cast<uint8_t*>(channelSamplePointer(list.list(), interleaved, sampleSourceCode(interleaved), 2, &stride));
    EXPECT_EQ(p, list.sample(2, 0));
    EXPECT_EQ(stride, 3);
    EXPECT_EQ(channelSamplePointer(list.list(), interleaved, sampleSourceCode(interleaved), 3, &stride), nullptr);
    const auto split = describe(kS24LE, 3, true);
    OutputList splitList(kS24LE, split, 4);
    p = static_cast<uint8_t*>(channelSamplePointer(splitList.list(), split, sampleSourceCode(split) >> 16, 1, &stride));
    EXPECT_EQ(p, splitList.sample(1, 0));
    EXPECT_EQ(stride, 1);

    // convertSamples moves the destination past what it wrote, and refuses an unknown kind.
    int16_t in[4] = {16384, -16384, 8192, 0};
    float outSamples[4] = {};
    ASSERT_TRUE(prepareSampleConversion(describe(kS16LE, 1, false), describe(kFloatLE, 1, false), &record));
    void* cursor = outSamples;
    ASSERT_TRUE(convertSamples(cursor, 1, in, 1, record, 4, false));
    EXPECT_EQ(cursor, outSamples + 4);
    EXPECT_EQ(outSamples[0], 0.5f);
    EXPECT_EQ(outSamples[1], -0.5f);
    ZvSampleConversion broken = record;
    broken.kind = kZvSampleSourceInvalid + kZvSampleDestinationFloat;
    // Back to the start, since the earlier call left the cursor one past the end of the four
    // floats.
    cursor = outSamples;
    EXPECT_FALSE(convertSamples(cursor, 1, in, 1, broken, 4, false));
}
