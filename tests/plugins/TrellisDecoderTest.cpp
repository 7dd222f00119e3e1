// Viterbi decoders of the timecode symbols: encoder round trips, noise, ties.
#include "plugins/vinyl/timecode/TrellisDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

struct TrellisCase
{
    const char* name;
    bool quadrature;
    int32_t k;
    int32_t symbols;
    int32_t tail;
    int32_t wordBits;
};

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
    std::mt19937 generator(5);
    for (const TrellisCase& c : kCases) {
        auto trellis = make(c);
        ASSERT_TRUE(trellis->valid()) << c.name;
        std::vector<double> metrics(std::size_t(trellis->states()));
        std::vector<int32_t> survivors(std::size_t(trellis->states()));
        std::vector<uint32_t> words = {0u, (1u << c.wordBits) - 1u, 1u << (c.wordBits - 1)};
        for (int i = 0; i < 500; ++i)
            words.push_back(generator() & ((1u << c.wordBits) - 1u));
        for (uint32_t word : words) {
            double re[11], im[11];
            int32_t state = 0;
            EXPECT_EQ(trellis->encode(word, re, im, &state, c.wordBits, c.tail), 0) << c.name;
            const uint32_t decoded = trellis->decode(re, im, c.symbols, c.tail, metrics.data(), survivors.data());
            ASSERT_EQ(decoded, word) << c.name;
            ASSERT_EQ(metrics[0], 0.0) << c.name;
        }
    }
}

TEST(TrellisDecoder, RandomWordsSurviveNoise)
{
    std::mt19937 generator(9);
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
        EXPECT_DOUBLE_EQ(metrics[0], double(symbols));
    }
}

TEST(TrellisDecoder, OnlyTheSupportedSizesAreValid)
{
    EXPECT_FALSE(TrellisDecoder8Psk(2).valid());
    EXPECT_FALSE(TrellisDecoder8Psk(5).valid());
    EXPECT_FALSE(TrellisDecoder16Qam(3).valid());
    EXPECT_EQ(TrellisDecoder8Psk(3).states(), 8);
    EXPECT_EQ(TrellisDecoder8Psk(4).states(), 16);
    EXPECT_EQ(TrellisDecoder16Qam(4).states(), 16);
}
