// Viterbi decoders of the timecode symbols: encoder round trips, noise, ties.
#include "plugins/vinyl/timecode/TrellisDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

// One row describes a decoder set-up, and its numbers depend on each other. The word is spread
// over the data symbols first, and a tail symbol may carry one bit more. The first row has 10 - 3
// = 7 data symbols of 2 bits and 3 tail bits, 17 in all; the second has 9 * 2 = 18 and no tail
// bits; the third has 6 * 3 + 2 = 20.
struct TrellisCase
{
    const char* name;
    // Chooses the decoder class in make() and the scale of the written points.
    bool quadrature;
    // The number of states is 2 to this power: 3 gives 8 states, 4 gives 16.
    int32_t k;
    // Counts the tail symbols too. It must not exceed 11, the size of the tests' re and im arrays.
    int32_t symbols;
    int32_t tail;
    // Must stay below 32, because the tests build their masks as (1u << wordBits) - 1u.
    int32_t wordBits;
};

// writtenCode() pairs its rows with these by index, so a row added or moved here needs the same
// change there.
const TrellisCase kCases[] = {
    {"8-PSK, 8 states", false, 3, 10, 3, 17},
    {"8-PSK, 16 states", false, 4, 11, 2, 18},
    {"16-QAM, 16 states", true, 4, 8, 2, 20},
};

std::unique_ptr<TrellisDecoder> make(const TrellisCase& c)
{
    if (c.quadrature)
        return std::make_unique<TrellisDecoder16Qam>(c.k);
    return std::make_unique<TrellisDecoder8Psk>(c.k);
}

} // namespace

TEST(TrellisDecoder, RandomWordsRoundTripWithErrorZero)
{
    // The fixed seed gives the same words on every run, so a failure can be repeated.
    std::mt19937 generator(5);
    for (const TrellisCase& c : kCases) {
        auto trellis = make(c);
        ASSERT_TRUE(trellis->valid()) << c.name;
        // The caller owns the decoder's work space, one entry per state. It is reused from word to
        // word without clearing, so decode() must not depend on what the last call left in it.
        std::vector<double> metrics(std::size_t(trellis->states()));
        std::vector<int32_t> survivors(std::size_t(trellis->states()));
        // The edge words come first: no bit, all bits and the top bit alone. With 17 bits these
        // are 0, 131071 and 65536.
        std::vector<uint32_t> words = {0u, (1u << c.wordBits) - 1u, 1u << (c.wordBits - 1)};
        for (int i = 0; i < 500; ++i)
            words.push_back(generator() & ((1u << c.wordBits) - 1u));
        for (uint32_t word : words) {
            double re[11], im[11];
            int32_t state = 0;
            EXPECT_EQ(trellis->encode(word, re, im, &state, c.wordBits, c.tail), 0) << c.name;
            const uint32_t decoded = trellis->decode(re, im, c.symbols, c.tail, metrics.data(), survivors.data());
            ASSERT_EQ(decoded, word) << c.name;
            // Entry 0 holds the error of the path that ends in state 0. Comparing with exactly 0.0
            // demands that encoder and decoder use the very same doubles for their points, as a
            // rounding difference would leave a small square here.
            ASSERT_EQ(metrics[0], 0.0) << c.name;
        }
    }
}

TEST(TrellisDecoder, RandomWordsSurviveNoise)
{
    std::mt19937 generator(9);
    // Sigma is 0.1 on each axis, small against points at distance 1 from the origin in 8-PSK, so
    // the right path should still win.
    std::normal_distribution<double> noise(0.0, 0.1);
    for (const TrellisCase& c : kCases) {
        auto trellis = make(c);
        std::vector<double> metrics(std::size_t(trellis->states()));
        std::vector<int32_t> survivors(std::size_t(trellis->states()));
        for (int i = 0; i < 500; ++i) {
            const uint32_t word = generator() & ((1u << c.wordBits) - 1u);
            double re[11], im[11];
            int32_t state = 0;
            trellis->encode(word, re, im, &state, c.wordBits, c.tail);
            for (int32_t j = 0; j < c.symbols; ++j) {
                re[j] += noise(generator);
                im[j] += noise(generator);
            }
            ASSERT_EQ(trellis->decode(re, im, c.symbols, c.tail, metrics.data(), survivors.data()), word)
                << c.name << " word " << i;
            // The error is the noise's energy, about 2 sigma^2 per symbol.
            ASSERT_LT(metrics[0], 0.02 * c.symbols * 4) << c.name;
        }
    }
}

TEST(TrellisDecoder, EqualMetricsKeepTheFirstCandidate)
{
    // At the origin every 8-PSK point is equally far: every path ties, and the lowest
    // transitions win throughout, giving word 0.
    for (int32_t k : {3, 4}) {
        TrellisDecoder8Psk trellis(k);
        const double zeros[11] = {};
        std::vector<double> metrics(std::size_t(trellis.states()));
        std::vector<int32_t> survivors(std::size_t(trellis.states()));
        const int32_t symbols = k == 3 ? 10 : 11;
        EXPECT_EQ(trellis.decode(zeros, zeros, symbols, k == 3 ? 3 : 2, metrics.data(), survivors.data()), 0u);
        // Word 0 stays on transition 0, whose point is (1, 0). Its squared distance from the
        // origin is 1, so the error equals the number of symbols, 10 or 11.
        EXPECT_DOUBLE_EQ(metrics[0], double(symbols));
    }
}

TEST(TrellisDecoder, OnlyTheSupportedSizesAreValid)
{
    // An unsupported size must still construct; it is reported through valid() and not by a
    // failing constructor.
    EXPECT_FALSE(TrellisDecoder8Psk(2).valid());
    EXPECT_FALSE(TrellisDecoder8Psk(5).valid());
    EXPECT_FALSE(TrellisDecoder16Qam(3).valid());
    EXPECT_EQ(TrellisDecoder8Psk(3).states(), 8);
    EXPECT_EQ(TrellisDecoder8Psk(4).states(), 16);
    EXPECT_EQ(TrellisDecoder16Qam(4).states(), 16);
}

namespace {

int bit(int32_t t, int i) { return (t >> i) & 1; }

// The code's tables and constellations as the timecode format describes them, written out
// independently of TrellisDecoder.cpp.
struct WrittenCode
{
    // A reference into kCases, which has static storage and so outlives the static rows of
    // writtenCode().
    const TrellisCase& c;
    // Data bits taken by one symbol. A transition is numbered (state << inputBits) | input.
    int32_t inputBits;
    int32_t (*nextState)(int32_t t);
    int32_t (*point)(int32_t t);
    // Indexed by the result of point(t). The 16-QAM points stand unscaled at 1 and 3; the test
    // divides them by 3.
    std::vector<std::pair<double, double>> points;
};

// Rounded to seven decimals, which is why the test below allows an error under 1e-9 where the
// encoder's own round trip demands 0.
constexpr double kC = 0.7071068;

const WrittenCode& writtenCode(size_t index)
{
    // In the tables the next state keeps the newest input bits and shifts the old ones out. Zero
    // inputs therefore empty the state: 3 symbols for the first code, which takes in one state bit
    // at a time, and 2 for the others, which take in two.
    static const WrittenCode codes[] = {
        {kCases[0], 2, [](int32_t t) { return (t >> 1) & 7; },
         [](int32_t t) {
             // For t = 22 (binary 10110) bits 1, 2 and 4 are set: the first sum is 1, the second
             // is 1 and bit 0 is 0, giving point 6, (0, 1). The next state is (22 >> 1) & 7 = 3.
             return ((bit(t, 1) ^ bit(t, 2) ^ bit(t, 4)) << 2) | ((bit(t, 1) ^ bit(t, 2) ^ bit(t, 3) ^ bit(t, 4)) << 1) |
                    bit(t, 0);
         },
         {{1, 0}, {-1, 0}, {kC, kC}, {-kC, -kC}, {-kC, kC}, {kC, -kC}, {0, 1}, {0, -1}}},
        {kCases[1], 2, [](int32_t t) { return t & 15; },
         [](int32_t t) { return ((bit(t, 1) ^ bit(t, 2) ^ bit(t, 4)) << 2) | ((bit(t, 0) ^ bit(t, 5)) << 1) | bit(t, 3); },
         {{1, 0}, {kC, kC}, {0, 1}, {-kC, kC}, {-1, 0}, {-kC, -kC}, {0, -1}, {kC, -kC}}},
        {kCases[2], 3, [](int32_t t) { return (t >> 1) & 15; },
         [](int32_t t) {
             return (bit(t, 4) << 3) | ((bit(t, 1) ^ bit(t, 6)) << 2) | ((bit(t, 2) ^ bit(t, 3) ^ bit(t, 5)) << 1) |
                    bit(t, 0);
         },
         {{1, -1}, {-3, 3}, {-3, -1}, {1, 3}, {3, -3}, {-1, 1}, {-1, -3}, {3, 1},
          {-1, -1}, {3, 3}, {3, -1}, {-1, 3}, {-3, -3}, {1, 1}, {1, -3}, {-3, 1}}},
    };
    return codes[index];
}

} // namespace

TEST(TrellisDecoder, TablesAndConstellationsAreTheFormatsWrittenOnes)
{
    std::mt19937 generator(11);
    for (size_t index = 0; index < std::size(kCases); ++index) {
        const WrittenCode& code = writtenCode(index);
        const TrellisCase& c = code.c;
        auto trellis = make(c);
        // Covers the whole table: 8 << 2 = 32 transitions, then 16 << 2 = 64 and 16 << 3 = 128.
        const int32_t transitions = trellis->states() << code.inputBits;
        for (int32_t t = 0; t < transitions; ++t) {
            EXPECT_EQ(trellis->nextStateOf(t), code.nextState(t)) << c.name << " t " << t;
            EXPECT_EQ(trellis->pointOf(t), code.point(t)) << c.name << " t " << t;
        }
        // The constellation shows through the decoder: phasors on the written points of a
        // written encoding decode to the word with error 0. Data symbols take inputBits bits
        // each from the low end; each tail symbol takes one bit as its free lowest input bit
        // (8 states, 16-QAM) or none (16-state 8-PSK), driving the state back to 0.
        const double scale = c.quadrature ? 3.0 : 1.0;
        const int32_t data = c.symbols - c.tail;
        // Bits left over after the data symbols must sit in the tail: 17 > 14 and 20 > 18 are
        // true, 18 > 18 is false.
        const bool tailBits = c.wordBits > data * code.inputBits;
        std::vector<double> metrics(std::size_t(trellis->states()));
        std::vector<int32_t> survivors(std::size_t(trellis->states()));
        for (int i = 0; i < 300; ++i) {
            const uint32_t word = generator() & ((1u << c.wordBits) - 1u);
            double re[11], im[11];
            int32_t state = 0;
            for (int32_t j = 0; j < c.symbols; ++j) {
                // Stays 0 for a tail symbol without a free bit, which is what shifts the state
                // towards 0.
                int32_t u = 0;
                if (j < data)
                    u = static_cast<int32_t>(word >> (code.inputBits * j)) & ((1 << code.inputBits) - 1);
                else if (tailBits)
                    u = static_cast<int32_t>(word >> (code.inputBits * data + (j - data))) & 1;
                const int32_t t = (state << code.inputBits) | u;
                const auto& [x, y] = code.points[std::size_t(code.point(t))];
                re[j] = x / scale;
                im[j] = y / scale;
                state = code.nextState(t);
            }
            // Checks the written tables themselves first: the decoder's result is read for a path
            // ending in state 0, so another end state would make the next comparison meaningless.
            ASSERT_EQ(state, 0) << c.name;
            ASSERT_EQ(trellis->decode(re, im, c.symbols, c.tail, metrics.data(), survivors.data()), word) << c.name;
            ASSERT_LT(metrics[0], 1e-9) << c.name;
        }
    }
}
