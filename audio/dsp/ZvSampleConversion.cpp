/*
 * Converts runs of audio samples between float and 8-, 16-, 24- and 32-bit integers, signed or
 * unsigned, in either byte order and with a stride on each side. Two stream descriptions are first
 * reduced to one record of kind, scale, offset, shift and byte order, and that record then drives
 * the conversion. Little-endian pairs that a plain copy or a vector-maths routine can serve are
 * finished directly; the others pass through stack arrays in separate read, compute and write
 * loops, picked by sample size and byte order. Nothing is kept between calls, so one prepared
 * record can serve many runs.
 */
#include "audio/dsp/ZvSampleConversion.h"

#include "audio/dsp/ZvAccelerate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Zelvora::Audio {

namespace {

// Samples are converted in chunks through two small arrays on the stack, so that every case is
// one read loop, one arithmetic loop and one write loop, each simple enough to stay fast.
constexpr uint32_t kChunk = 256;

struct Side
{
    uint32_t bytes;  // 0: invalid
    bool isFloat;
    bool isSigned;
};

// `code` is a destination code (a source code shifted down by 16 bits).
Side decodeSide(uint32_t code) noexcept
{
    Side side{0, (code & kZvSampleDestinationFloat) != 0, (code & kZvSampleDestinationSigned) != 0};
    if (code & kZvSampleDestinationInvalid)
        return side;
    // Float is tested first and fixes the size at 4 bytes whatever size bits are set. A code with
    // no size bit at all keeps bytes at 0 and so counts as invalid too.
    if (side.isFloat)
        side.bytes = 4;
    else if (code & kZvSampleDestinationInt32)
        side.bytes = 4;
    else if (code & kZvSampleDestinationInt24)
        side.bytes = 3;
    else if (code & kZvSampleDestinationInt16)
        side.bytes = 2;
    else if (code & kZvSampleDestinationInt8)
        side.bytes = 1;
    return side;
}

bool knownBits(uint32_t bits) noexcept
{
    return bits == 8 || bits == 16 || bits == 18 || bits == 20 || bits == 24 || bits == 32;
}

// 18- and 20-bit samples are stored and scaled exactly like 24-bit ones.
uint32_t effectiveBits(uint32_t bits) noexcept
{
    return bits == 18 || bits == 20 ? 24 : bits;
}

// Bits of the value one integer sample holds. A narrower sample sits in its container's first
// bytes; a 3-byte sample always counts as 24 bits. 0 for bits the conversion does not know.
uint32_t sampleWidth(uint32_t bytes, uint32_t bits) noexcept
{
    if (!knownBits(bits))
        return 0;
    if (bytes == 3)
        return 24;
    // The container caps the width: 24 bits declared in a 2-byte sample count as 16, while 16 bits
    // in a 4-byte sample stay 16 and leave two bytes to be stripped after reading.
    return std::min(effectiveBits(bits), 8 * bytes);
}

// Integer-to-integer shift: rows are destination bytes, columns the source width 8/16/24/32.
int32_t integerShift(uint32_t destinationBytes, uint32_t width) noexcept
{
    // The entries are magnitudes without a direction; convertSamples shifts right when the
    // destination is narrower and left otherwise. A 24-bit source into 2 bytes takes row 1, column
    // 2: 8.
    static constexpr int32_t table[4][4] = {
        {0, 8, 16, 24},
        {8, 0, 8, 16},
        {16, 8, 0, 8},
        {24, 16, 8, 0},
    };
    return table[destinationBytes - 1][width / 8 - 1];
}

int32_t signExtend(uint32_t value, uint32_t width) noexcept
{
    // Moves the sample's sign bit to bit 31 and lets the arithmetic right shift copy it back down:
    // 0x80 with width 8 becomes 0x80000000, then -128. Width must be 1 to 32, since a shift by 32
    // is undefined.
    const uint32_t up = 32 - width;
    return static_cast<int32_t>(value << up) >> up;
}

template <uint32_t B, bool BigEndian>
inline uint32_t loadSample(const uint8_t* p) noexcept
{
    // The value is assembled byte by byte, so the source needs no alignment and the result does
    // not depend on the host's byte order. Bits above the sample are zero; a sign has to be
    // extended by the caller.
    uint32_t r = 0;
    if constexpr (BigEndian) {
        for (uint32_t i = 0; i < B; ++i)
            r = (r << 8) | p[i];
    } else {
        for (uint32_t i = 0; i < B; ++i)
            r |= uint32_t(p[i]) << (8 * i);
    }
    return r;
}

template <uint32_t B, bool BigEndian>
inline void storeSample(uint8_t* p, uint32_t v) noexcept
{
    // Stores just the low B bytes of v, so a negative value held as a 32-bit pattern needs no
    // masking first.
    if constexpr (BigEndian) {
        for (uint32_t i = 0; i < B; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * (B - 1 - i)));
    } else {
        for (uint32_t i = 0; i < B; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

using ReadFn = void (*)(const uint8_t* source, std::ptrdiff_t step, uint32_t* raw, uint32_t n) noexcept;
using WriteFn = void (*)(uint8_t* destination, std::ptrdiff_t step, const uint32_t* values, uint32_t n) noexcept;

template <uint32_t B, bool BigEndian>
void readSamples(const uint8_t* source, std::ptrdiff_t step, uint32_t* raw, uint32_t n) noexcept
{
    // The step is in bytes, and the index is made signed before multiplying so that a negative
    // step would walk backwards correctly.
    for (uint32_t i = 0; i < n; ++i)
        raw[i] = loadSample<B, BigEndian>(source + std::ptrdiff_t(i) * step);
}

template <uint32_t B, bool BigEndian>
void writeSamples(uint8_t* destination, std::ptrdiff_t step, const uint32_t* values, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
        storeSample<B, BigEndian>(destination + std::ptrdiff_t(i) * step, values[i]);
}

// Indexed by sample bytes minus one, then by big-endian as 0 or 1; kWriters has the same layout.
constexpr ReadFn kReaders[4][2] = {
    {readSamples<1, false>, readSamples<1, true>},
    {readSamples<2, false>, readSamples<2, true>},
    {readSamples<3, false>, readSamples<3, true>},
    {readSamples<4, false>, readSamples<4, true>},
};

constexpr WriteFn kWriters[4][2] = {
    {writeSamples<1, false>, writeSamples<1, true>},
    {writeSamples<2, false>, writeSamples<2, true>},
    {writeSamples<3, false>, writeSamples<3, true>},
    {writeSamples<4, false>, writeSamples<4, true>},
};

// NaN becomes 0 before any float-to-integer rule: a cast of NaN has no defined result.
inline float finiteOrZero(float x) noexcept
{
    // Infinities pass through here; the clamp that follows in the rule brings them into range.
    return x == x ? x : 0.0f;
}

// trunc(x) saturated to the 32-bit signed range.
inline int32_t saturateToInt32(double x) noexcept
{
    if (!(x == x))
        return 0;
    // Both limits are checked before the cast, because casting an out-of-range value is undefined.
    // They are exact in double, whereas a float could not hold 2147483647.
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The general float-to-integer rule (everything but the vector-maths cases).
struct FloatToIntRule
{
    float scale;      // |scale|
    uint32_t offset;  // as a 32-bit pattern
    uint32_t bytes;
    bool isSigned;

    uint32_t operator()(float x) const noexcept
    {
        x = finiteOrZero(x);
        // Unsigned 8-bit rounds to nearest and uses neither scale nor offset: 0 gives 128.5 and so
        // 128, -1 gives 0.5 and so 0, and 1 gives 256.5, clamped to 255.
        if (bytes == 1 && !isSigned) {
            const float v = std::clamp(x * 128.0f + 128.0f + 0.5f, 0.0f, 255.0f);
            return static_cast<uint32_t>(v);
        }
        // The upper limit is the largest float below 1, so a full-scale sample stays inside the
        // signed range: for 16 bits it scales to just under 32768 and truncates to 32767.
        const float c = std::clamp(x, -1.0f, 0x1.fffffep-1f);
        if (isSigned)
            return static_cast<uint32_t>(static_cast<int32_t>(c * scale));
        // The offset is added after truncation, in integers. At full scale the float sum 8388607.5
        // + 8388608 would round up to 16777216, which no longer fits in 24 bits; this order gives
        // 16777215.
        if (bytes == 3)
            return static_cast<uint32_t>(static_cast<int32_t>(c * scale)) + offset;
        return static_cast<uint32_t>(static_cast<int64_t>(c * scale + static_cast<float>(offset)));
    }
};

} // namespace

uint32_t sampleSourceCode(const ZvStreamDescription& description) noexcept
{
    if (description.formatFlags & kZvFormatFlagIsFloat)
        return kZvSampleSourceFloat;
    const uint32_t channels = description.channelsPerFrame;
    if (channels == 0)
        return kZvSampleSourceInvalid;
    // A non-interleaved frame holds one channel's sample, an interleaved one holds a sample per
    // channel: 4 bytes per frame in stereo means 2-byte samples. The size comes from the
    // container, not from bitsPerChannel.
    const uint32_t bytes = description.isNonInterleaved() ? description.bytesPerFrame
                                                          : description.bytesPerFrame / channels;
    uint32_t code;
    switch (bytes) {
    case 1: code = kZvSampleSourceInt8; break;
    case 2: code = kZvSampleSourceInt16; break;
    case 3: code = kZvSampleSourceInt24; break;
    case 4: code = kZvSampleSourceInt32; break;
    default: return kZvSampleSourceInvalid;
    }
    if (description.formatFlags & kZvFormatFlagIsSignedInteger)
        code += kZvSampleSourceSigned;
    return code;
}

uint32_t sampleCodeBytes(uint32_t code) noexcept
{
    // Accepts a code in either position. A combined kind answers for its source side, because the
    // upper half wins whenever it is set.
    return decodeSide(code >= 0x10000 ? code >> 16 : code).bytes;
}

bool prepareSampleConversion(const ZvStreamDescription& source,
                             const ZvStreamDescription& destination,
                             ZvSampleConversion* record) noexcept
{
    *record = {};
    const bool sourceBig = (source.formatFlags & kZvFormatFlagIsBigEndian) != 0;
    const bool destinationBig = (destination.formatFlags & kZvFormatFlagIsBigEndian) != 0;
    record->swap = sourceBig != destinationBig;
    record->sourceBigEndian = sourceBig;
    record->sourceBits = source.bitsPerChannel;
    constexpr uint32_t placed = kZvFormatFlagIsPacked | kZvFormatFlagIsAlignedHigh;
    record->sourceUnpackedLow = (source.formatFlags & placed) == 0;
    record->destinationUnpackedLow = (destination.formatFlags & placed) == 0;

    for (const ZvStreamDescription* d : {&source, &destination})
        if (!(d->formatFlags & kZvFormatFlagIsFloat) && !d->isNonInterleaved() && d->channelsPerFrame == 0)
            return false;

    const uint32_t sourceCode = sampleSourceCode(source);
    // Both sides are classified by the same function; moving the destination's code to the low
    // half lets the two share one kind value.
    const uint32_t destinationCode = sampleSourceCode(destination) >> 16;
    record->kind = sourceCode + destinationCode;
    if ((sourceCode & kZvSampleSourceInvalid) || (destinationCode & kZvSampleDestinationInvalid))
        return false;

    const Side from = decodeSide(sourceCode >> 16);
    const Side to = decodeSide(destinationCode);

    if (to.isFloat && !from.isFloat) {
        // The scale is one over half the integer range, so a 16-bit -32768 becomes exactly -1. The
        // 32-bit entry is negative, and convertSamples takes the absolute value.
        switch (effectiveBits(source.bitsPerChannel)) {
        case 8: record->scale = 0x1p-7f; break;
        case 16: record->scale = 0x1p-15f; break;
        case 24: record->scale = 0x1p-23f; break;
        case 32: record->scale = -0x1p-31f; break;
        default: return false;
        }
    } else if (from.isFloat && !to.isFloat) {
        switch (effectiveBits(destination.bitsPerChannel)) {
        case 8: record->scale = 128.0f; break;
        case 16: record->scale = 32768.0f; break;
        case 24: record->scale = 8388608.0f; break;
        case 32: record->scale = -2147483648.0f; break;
        default: return false;
        }
        const auto magnitude = static_cast<uint32_t>(std::fabs(record->scale));
        // An unsigned destination is centred on half its range, 32768 for 16 bits. For 32 bits the
        // magnitude 2147483648 does not fit a signed field and is kept as its bit pattern, which
        // convertSamples reads back as unsigned.
        record->offset = to.isSigned ? 0 : static_cast<int32_t>(magnitude);
    } else if (!from.isFloat && !to.isFloat) {
        const uint32_t width = sampleWidth(from.bytes, source.bitsPerChannel);
        if (width == 0)
            return false;
        // The shift follows the source's significant width, not its container: a 16-bit sample
        // held in 4 bytes shifts like a 2-byte one.
        record->shift = integerShift(to.bytes, width);
        const bool lowHalf = (destination.formatFlags & kZvFormatFlagIsAlignedHigh) &&
                             !(destination.formatFlags & kZvFormatFlagIsPacked);
        if (to.bytes == 4 && width == 16 && lowHalf)
            record->shift = 0;
        const uint32_t signBit = 1u << (width - 1);
        if (from.isSigned && to.isSigned)
            record->offset = 0;
        else if (to.isSigned)
            record->offset = static_cast<int32_t>(0u - signBit);
        else
            record->offset = static_cast<int32_t>(signBit);
    }
    return true;
}

void* channelSamplePointer(const ZvBufferList* list, const ZvStreamDescription& description,
                           uint32_t kind, uint32_t channel, int32_t* stride) noexcept
{
    // The stride is answered in samples, not bytes, and is left unwritten when the list is null or
    // the channel is out of range. A non-interleaved buffer without data still yields null, but
    // with the stride set to 1.
    if (!list)
        return nullptr;
    if (description.isNonInterleaved()) {
        if (channel >= list->count)
            return nullptr;
        *stride = 1;
        return list->buffers[channel].data;
    }
    if (list->count == 0 || !list->buffers[0].data || channel >= description.channelsPerFrame)
        return nullptr;
    *stride = static_cast<int32_t>(description.channelsPerFrame);
    // With a combined kind the source's sample size is used, so a destination pointer needs the
    // destination code alone. Channel 1 of interleaved 16-bit stereo lies 2 bytes in, with stride
    // 2.
    return static_cast<uint8_t*>(list->buffers[0].data) + std::size_t(channel) * sampleCodeBytes(kind);
}

bool convertSamples(void*& destination, int32_t destinationStride, const void* source,
                    int32_t sourceStride, const ZvSampleConversion& record, uint32_t count,
                    bool silence) noexcept
{
    const Side from = decodeSide(record.kind >> 16);
    const Side to = decodeSide(record.kind & 0xFFFF);
    // Every failing exit comes before the first write and before destination is moved, so a caller
    // that gets false still has its pointer and buffer as they were.
    if (from.bytes == 0 || to.bytes == 0 || record.shift < 0 || record.shift > 24)
        return false;
    const uint32_t width = from.isFloat ? 32 : sampleWidth(from.bytes, record.sourceBits);
    if (width == 0)
        return false;

    const bool sourceBig = record.sourceBigEndian != 0;
    // The record stores the source order and whether the two differ, so the destination order is
    // recovered by an exclusive or.
    const bool destinationBig = sourceBig != (record.swap != 0);
    const float scale = std::fabs(record.scale);
    // The scale is part of the test because a container can hold fewer bits than its size: 24-bit
    // output in 4 bytes has scale 8388608 and must take the general rule instead.
    const bool float16 = from.isFloat && to.bytes == 2 && to.isSigned && scale == 32768.0f;
    const bool float32 = from.isFloat && to.bytes == 4 && to.isSigned && !to.isFloat && scale == 2147483648.0f;
    Accelerate::ZvAccelerate* math = Accelerate::accelerate();
    // Float to signed 16 bits (but little- to big-endian) and little-endian float to signed 32
    // bits are the vector maths' own conversions, with their rounding and scale.
    const bool needsMath = (float16 && (sourceBig || !destinationBig)) ||
                           (float32 && !sourceBig && !destinationBig);
    if (!math && needsMath && !silence)
        return false;

    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    const std::ptrdiff_t outStep = std::ptrdiff_t(destinationStride) * to.bytes;
    const std::ptrdiff_t inStep = std::ptrdiff_t(sourceStride) * from.bytes;
    // The caller's pointer is moved past the run up front, so consecutive calls append; everything
    // below writes through out, which keeps the start.
    destination = out + std::ptrdiff_t(count) * outStep;
    if (count == 0)
        return true;

    // These paths treat the buffers as native floats and integers, which relies on a little-endian
    // host. Silence is excluded because they would read the source.
    if (!silence && !sourceBig && !destinationBig) {
        if (from.isFloat && to.isFloat) {
            if (sourceStride == 1 && destinationStride == 1) {
                std::memmove(out, in, std::size_t(count) * 4);
            } else {
                for (uint32_t i = 0; i < count; ++i)
                    std::memcpy(out + std::ptrdiff_t(i) * outStep, in + std::ptrdiff_t(i) * inStep, 4);
            }
            return true;
        }
        // Missing vector maths is no failure here: the sample falls through to the loops below,
        // which apply the same scale.
        if (math && from.bytes == 2 && from.isSigned && !from.isFloat && to.isFloat && scale == 0x1p-15f) {
            math->int16ToFloat(reinterpret_cast<const int16_t*>(in), sourceStride,
                               reinterpret_cast<float*>(out), destinationStride, count);
            return true;
        }
        if (float16) {
            math->floatToInt16(reinterpret_cast<const float*>(in), sourceStride,
                               reinterpret_cast<int16_t*>(out), destinationStride, count);
            return true;
        }
        if (float32) {
            math->floatToInt32(reinterpret_cast<const float*>(in), sourceStride,
                               reinterpret_cast<int32_t*>(out), destinationStride, count);
            return true;
        }
    }

    const ReadFn read = kReaders[from.bytes - 1][sourceBig];
    const WriteFn write = kWriters[to.bytes - 1][destinationBig];
    const uint32_t container = 8 * from.bytes;
    // Silence is injected as a raw source sample, so an unsigned source needs its midpoint: 0x8000
    // for 16 bits, which the float branch turns into 32768 / 32768 - 1 = 0.
    const uint32_t zeroLevel = (from.isFloat || from.isSigned) ? 0u : 1u << (width - 1);
    const bool toggleSign = !from.isFloat && !to.isFloat && from.isSigned != to.isSigned;
    const bool narrower = 8 * to.bytes < width;
    // The shift table gives 16 for this pair, so a zero shift can only be the override set by
    // prepareSampleConversion.
    const bool lowHalf = to.bytes == 4 && width == 16 && record.shift == 0;
    const FloatToIntRule floatRule{scale, static_cast<uint32_t>(record.offset), to.bytes, to.isSigned};

    alignas(16) uint32_t raw[kChunk];
    alignas(16) uint32_t values[kChunk];
    alignas(16) float floats[kChunk];
    alignas(16) int16_t shorts[kChunk];

    // Each chunk is read completely before it is written, but chunks run forward. Converting in
    // place to a wider sample would overwrite unread input: the first 256 packed 16-bit samples
    // written as 32-bit fill 1024 bytes, while the second chunk starts at byte 512.
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kChunk, count - done);
        if (silence) {
            std::fill_n(raw, n, zeroLevel);
        } else {
            read(in + std::ptrdiff_t(done) * inStep, inStep, raw, n);
            // Strips the padding of a sample narrower than its container. The sample is in the
            // first bytes, which are the high end in big-endian order: bytes 12 34 56 00 read as
            // 0x12345600 and shift down to 0x123456. In little-endian order they are the low end,
            // so a mask is enough.
            if (width < container) {
                const uint32_t mask = (1u << width) - 1;
                const uint32_t down = container - width;
                for (uint32_t i = 0; i < n; ++i)
                    raw[i] = sourceBig ? raw[i] >> down : raw[i] & mask;
            }
        }

        if (from.isFloat && to.isFloat) {
            // The bit patterns pass unchanged, without scaling or clamping, so NaN and values
            // beyond 1 survive a change of byte order.
            std::copy_n(raw, n, values);
        } else if (to.isFloat) {
            if (from.isSigned) {
                for (uint32_t i = 0; i < n; ++i)
                    values[i] = std::bit_cast<uint32_t>(static_cast<float>(signExtend(raw[i], width)) * scale);
            } else {
                // Unsigned samples are scaled to 0 up to just below 2 and then lowered by 1: an
                // 8-bit 192 gives 1.5 - 1 = 0.5.
                for (uint32_t i = 0; i < n; ++i)
                    values[i] = std::bit_cast<uint32_t>(static_cast<float>(raw[i]) * scale - 1.0f);
            }
        } else if (!from.isFloat) {
            const uint32_t signBit = 1u << (width - 1);
            for (uint32_t i = 0; i < n; ++i) {
                // Flipping the sign bit at the source width equals adding half the range, and has
                // to come before the shift: signed 16-bit 0x4000 becomes 0xC000, then 0xC0 as
                // unsigned 8-bit.
                const uint32_t t = toggleSign ? raw[i] ^ signBit : raw[i];
                if (narrower)
                    values[i] = t >> record.shift;
                else if (lowHalf)
                    values[i] = to.isSigned ? static_cast<uint32_t>(signExtend(t, 16)) : t;
                else
                    values[i] = t << record.shift;
            }
        } else if (float16 && sourceBig && !silence) {
            // The reader has already put the samples in native order, so the vector maths can run
            // on the packed copy; the writer then applies the destination's order.
            for (uint32_t i = 0; i < n; ++i)
                floats[i] = std::bit_cast<float>(raw[i]);
            math->floatToInt16(floats, 1, shorts, 1, n);
            for (uint32_t i = 0; i < n; ++i)
                values[i] = static_cast<uint16_t>(shorts[i]);
        } else if (float32 && sourceBig && !silence) {
            // A big-endian source is not clamped; out-of-range samples saturate.
            const double factor = destinationBig ? 2147483647.0 : 2147483648.0;
            // The factor decides the negative end: -1 gives -2147483647 for a big-endian
            // destination and -2147483648 for a little-endian one, while +1 gives 2147483647 in
            // both, by saturation in the second case.
            for (uint32_t i = 0; i < n; ++i)
                values[i] = static_cast<uint32_t>(
                    saturateToInt32(double(std::bit_cast<float>(raw[i])) * factor));
        } else {
            // Silence for the vector-maths formats also ends here, which is why it works without
            // them: a zero sample gives 0 for signed output and the midpoint for unsigned.
            for (uint32_t i = 0; i < n; ++i)
                values[i] = floatRule(std::bit_cast<float>(raw[i]));
        }

        write(out + std::ptrdiff_t(done) * outStep, outStep, values, n);
        done += n;
    }
    return true;
}

} // namespace Zelvora::Audio
