// The absolute decoder on its own: word post-processing, refused calls, dead reckoning and
// the running error.
#include "plugins/vinyl/timecode/HannWindow.h"
#include "plugins/vinyl/timecode/TimecodeAbsoluteDecoder.h"
#include "tests/plugins/TimecodeSignalFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

// Feeds the absolute decoder hand-made audio together with one speed and one peak spread per 32
// samples, then reads back a word, an error and a position for each such block. The decoder
// carries position and smoothed error from call to call, so the tests build their own decoders and
// pass a longer signal in order. Output arrays start with marker values, which lets a refused call
// be told from one that wrote results.
constexpr double kPi = 3.141592653589793;

// A decoder set up as the engine sets one up for type 0.
std::unique_ptr<TimecodeAbsoluteDecoder> typeZeroDecoder()
{
    std::vector<float> cosTable(128), sinTable(128);
    const HannWindow128 hann128;
    // 17 * pi / 64 is 17 * 2 pi / 128, so the tables hold exactly 17 cycles over their 128
    // entries, weighted by the Hann window and divided by the length.
    const double w = 17.0 * kPi / 64.0;
    for (int j = 0; j < 128; ++j) {
        cosTable[std::size_t(j)] = float(std::cos(j * w) * hann128.table()[j] / 128.0);
        sinTable[std::size_t(j)] = float(std::sin(j * w) * hann128.table()[j] / 128.0);
    }
    const int32_t bins[10] = {17, 20, 23, 26, 29, 32, 35, 38, 41, 44};
    // The windows, the two tables and the bin list are locals that end with this function, so the
    // returned decoder must not depend on their storage.
    const HannWindow256 hann256;
    auto decoder = std::make_unique<TimecodeAbsoluteDecoder>(512, hann256.table(), cosTable.data(), sinTable.data(),
                                                             768, 0.25, 2.5, 8, 3, 3, 17, 8, 10, bins, 44100.0);
    decoder->setErrorLimit(0.2, 0);
    decoder->setErrorLimit(0.6, 1);
    return decoder;
}

// The 99 and -7 fills are values the tests don't expect as results. There is room for 256 blocks,
// so one call may cover at most 256 * 32 = 8192 samples.
struct Blocks
{
    std::vector<int32_t> words;
    std::vector<double> errors;
    std::vector<double> positions;
    std::vector<double> phasorRe, phasorIm;
    int32_t blockCount = -7;
    int32_t frames = -7;
    Blocks() : words(256, 99), errors(256, 99.0), positions(256, 99.0), phasorRe(704), phasorIm(704) {}
};

// Only the length of speeds is passed on, so spreads must have as many entries. The tests see 0
// for an accepted call and -1 for a refused one.
int32_t decode(TimecodeAbsoluteDecoder& decoder, const float* left, const float* right, int32_t count,
               const std::vector<double>& speeds, const std::vector<int32_t>& spreads, Blocks& blocks)
{
    return decoder.process(left, right, count, speeds.data(), spreads.data(), int32_t(speeds.size()), 32, 32,
                           blocks.phasorRe.data(), blocks.phasorIm.data(), &blocks.frames, blocks.words.data(),
                           blocks.errors.data(), blocks.positions.data(), &blocks.blockCount, 44100.0);
}

} // namespace

TEST(TimecodeAbsoluteDecoder, WordPostProcessingTables)
{
    auto decoder = typeZeroDecoder();
    // Deinterleaving packs the even-numbered bits at the bottom and the odd-numbered ones above
    // them. With 5 bits, bits 0, 2, 4 go to 0, 1, 2 and bits 1, 3 go to 3, 4, so 0b10 becomes
    // 0b1000. Parity is 1 for an odd number of set bits.
    struct Case { uint32_t in; int32_t bits; uint32_t deinterleaved; uint32_t reversed; uint32_t parity; };
    const Case cases[] = {
        {0b1u, 5, 0b1u, 0b10000u, 1},
        {0b10u, 5, 0b1000u, 0b01000u, 1},
        {0b101u, 5, 0b11u, 0b10100u, 0},
        {0b11111u, 5, 0b11111u, 0b11111u, 1},
        {0b1010u, 4, 0b1100u, 0b0101u, 0},
        {1u << 16, 17, 1u << 8, 1u, 1},
        {0b11u, 17, (1u << 9) | 1u, (1u << 16) | (1u << 15), 0},
    };
    for (const Case& c : cases) {
        uint32_t out = 0;
        decoder->deinterleaveBits(&c.in, &out, 1, c.bits);
        EXPECT_EQ(out, c.deinterleaved) << c.in;
        decoder->reverseBits(&c.in, &out, 1, c.bits);
        EXPECT_EQ(out, c.reversed) << c.in;
        decoder->parityBit(&c.in, &out, 1, c.bits);
        EXPECT_EQ(out, c.parity) << c.in;
    }
}

TEST(TimecodeAbsoluteDecoder, RefusesTooFewSpeedsWithoutTouchingOutputs)
{
    auto decoder = typeZeroDecoder();
    std::vector<float> silence(100, 0.0f);
    Blocks blocks;
    // 100 samples reach into a fourth block of 32, but there are only three speeds. The 96 samples
    // below fill exactly three blocks and are accepted.
    EXPECT_EQ(decode(*decoder, silence.data(), silence.data(), 100, {1.0, 1.0, 1.0}, {0, 0, 0}, blocks), -1);
    EXPECT_EQ(blocks.blockCount, -7);
    EXPECT_EQ(blocks.positions[0], 99.0);
    EXPECT_EQ(blocks.words[0], 99);
    EXPECT_EQ(decode(*decoder, silence.data(), silence.data(), 96, {1.0, 1.0, 1.0}, {0, 0, 0}, blocks), 0);
    EXPECT_EQ(blocks.blockCount, 3);
}

TEST(TimecodeAbsoluteDecoder, UnusableSpeedsOnlyAdvanceAKnownPosition)
{
    // A frame is 512 samples, so a block of 32 moves the position by speed / 16. At speed 0.2 the
    // 128 blocks add 1.6 frames, from 100 to 101.6.
    struct Case { double speed; int32_t spread; double expectedAdvance; };
    // 4096 samples are 8 frames at nominal speed.
    const Case cases[] = {
        {0.2, 0, 0.2 * 8.0},      // below the speed range
        {-0.2, 0, -0.2 * 8.0},
        {3.0, 0, 3.0 * 8.0},      // above it
        {1.0, 3, 8.0},            // peak wandering more than two bins
    };
    for (const Case& c : cases) {
        auto decoder = typeZeroDecoder();
        decoder->setPosition(100.0);
        std::vector<float> noise(4096);
        // The phase grows with the square of the index, which gives a repeatable input that is not
        // silent. The advance must still come from the speeds alone.
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = float(std::sin(0.1 * double(i * i)));
        Blocks blocks;
        ASSERT_EQ(decode(*decoder, noise.data(), noise.data(), 4096, std::vector<double>(128, c.speed),
                         std::vector<int32_t>(128, c.spread), blocks),
                  0);
        EXPECT_EQ(blocks.blockCount, 128);
        EXPECT_NEAR(decoder->position(), 100.0 + c.expectedAdvance, 1e-9) << c.speed;
        EXPECT_NEAR(blocks.positions[127], decoder->position(), 1e-12);
        // A block's position is the one after its own advance, so the first entry is already one
        // step past 100.
        EXPECT_NEAR(blocks.positions[0], 100.0 + c.expectedAdvance / 128.0, 1e-9);
        EXPECT_EQ(decoder->direction(), 0);
        EXPECT_EQ(blocks.frames, 0);
        for (int32_t i = 0; i < 128; ++i) {
            // -32767 and 10000 are what a block reports when it yields no word.
            ASSERT_EQ(blocks.words[std::size_t(i)], -32767);
            ASSERT_EQ(blocks.errors[std::size_t(i)], 10000.0);
        }
    }
    // Without a known position nothing moves.
    auto decoder = typeZeroDecoder();
    std::vector<float> silence(64, 0.0f);
    Blocks blocks;
    decode(*decoder, silence.data(), silence.data(), 64, {0.2, 0.2}, {0, 0}, blocks);
    // 64 samples make two blocks, so index 1 is the last one; -1 stands for an unknown position
    // and must not be advanced.
    EXPECT_EQ(blocks.positions[1], -1.0);
}

TEST(TimecodeAbsoluteDecoder, DecodesFramesAndSmoothsTheirError)
{
    auto decoder = typeZeroDecoder();
    decoder->setBitReverse(false);
    TimecodeSignalSpec spec;
    spec.type = 0;
    spec.seconds = 0.25;
    spec.startFrame = 700.0;
    spec.toneAmplitude = 0.02;
    spec.phaseSkewDegrees = 5.0;  // each symbol 5 degrees off: error 10 * |e^(i 5 deg) - 1|^2
    const TimecodeSignal signal = makeTimecodeSignal(spec);
    // |e^(i a) - 1|^2 equals 2 - 2 cos a. For 5 degrees that is about 0.0076, so ten symbols give
    // about 0.076.
    const double symbolError = 10.0 * (2.0 - 2.0 * std::cos(5.0 * kPi / 180.0));

    std::vector<int32_t> words;
    std::vector<double> errors;
    double firstSmoothed = 0.0;
    int32_t framesWithFirstWord = 0;
    // Each chunk is 16 blocks of 32 samples, hence the 16 speeds and spreads. The same decoder
    // takes the chunks in order, and a tail shorter than 512 is left out.
    for (std::size_t start = 0; start + 512 <= signal.left.size(); start += 512) {
        Blocks blocks;
        ASSERT_EQ(decode(*decoder, signal.left.data() + start, signal.right.data() + start, 512,
                         std::vector<double>(16, 1.0), std::vector<int32_t>(16, 0), blocks),
                  0);
        for (int32_t i = 0; i < blocks.blockCount; ++i) {
            if (blocks.words[std::size_t(i)] == -32767)
                continue;
            if (words.empty()) {
                // Read after the whole call has returned, so it matches the first word's error
                // only if that call finished a single frame; framesWithFirstWord is kept to assert
                // this below.
                firstSmoothed = decoder->smoothedError();
                framesWithFirstWord = blocks.frames;
            }
            words.push_back(blocks.words[std::size_t(i)]);
            errors.push_back(blocks.errors[std::size_t(i)]);
        }
    }
    // Has to stop the test on failure, since front() is called on both vectors further down.
    ASSERT_GT(words.size(), 15u);
    // The first frame is read at the end of the second timing window.
    EXPECT_LE(words.front(), 702);
    // Each word must follow the previous one by exactly one, so a skipped, repeated or misread
    // frame fails here.
    for (std::size_t i = 1; i < words.size(); ++i)
        EXPECT_EQ(words[i], words[i - 1] + 1) << i;
    for (double error : errors)
        EXPECT_NEAR(error, symbolError, 0.03);
    // The smoothed error starts at -1, so the first frame leaves it below zero.
    ASSERT_EQ(framesWithFirstWord, 1);
    // One smoothing step keeps 0.9 of the old value and takes 0.1 of the new error: with an error
    // near 0.076 the result is about -0.892.
    EXPECT_NEAR(firstSmoothed, 0.9 * -1.0 + 0.1 * errors.front(), 1e-12);
}
