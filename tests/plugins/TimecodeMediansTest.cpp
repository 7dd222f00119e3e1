// Running medians and the fast arctangent of the timecode engine.
#include "plugins/vinyl/timecode/FastArctan.h"
#include "plugins/vinyl/timecode/RunningMedian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Zelvora::Timecode;

namespace {

// The reference: sort the last `length` values (zeros before the first input).
template <class T>
void referenceMedian(const std::vector<T>& inputs, std::size_t i, int32_t length, T* median, T* spread)
{
    // Slot k holds the input k steps back, so i = 1 with length 5 gives inputs[1], inputs[0] and
    // three zeros. The test i >= k must come before the subtraction, because an unsigned i - k
    // would wrap.
    std::vector<T> window;
    for (int32_t k = 0; k < length; ++k)
        window.push_back(i >= std::size_t(k) ? inputs[i - std::size_t(k)] : T{});
    std::sort(window.begin(), window.end());
    *median = window[std::size_t(length / 2)];
    *spread = window.back() - window.front();
}

// Feeds one value per call, so the filter has to carry its history from call to call. The filter
// must be fresh or reset on entry, because the reference assumes zeros before input 0.
template <class T>
void checkAgainstSorting(RunningMedian<T>& median, const std::vector<T>& inputs)
{
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        T out{}, spread{};
        median.process(&inputs[i], &out, &spread, 1);
        T expected{}, expectedSpread{};
        referenceMedian(inputs, i, median.length(), &expected, &expectedSpread);
        // Exact equality also suits doubles, because the expected median is one of the window's
        // own values and not a computed average.
        ASSERT_EQ(out, expected) << "input " << i;
        ASSERT_EQ(spread, expectedSpread) << "input " << i;
    }
}

} // namespace

TEST(RunningMedian, MatchesSortingOnRandomInput)
{
    std::mt19937 generator(7);
    std::uniform_int_distribution<int32_t> bins(-128, 127);
    std::uniform_real_distribution<double> levels(0.0, 1.0);
    std::vector<int32_t> ints(5000);
    std::vector<double> reals(5000);
    // Division truncates toward zero, so -128..127 becomes -16..15 and 5000 inputs share 32
    // values, which tests the handling of ties.
    for (auto& v : ints)
        v = bins(generator) / 8;  // many equal values
    for (auto& v : reals)
        v = levels(generator);
    RunningMedian3 m3;
    RunningMedian5 m5;
    RunningMedian3Real m3r;
    RunningMedian5Real m5r;
    checkAgainstSorting<int32_t>(m3, ints);
    checkAgainstSorting<int32_t>(m5, ints);
    checkAgainstSorting<double>(m3r, reals);
    checkAgainstSorting<double>(m5r, reals);
}

TEST(RunningMedian, FiveValueMedianStartsFromZeros)
{
    RunningMedian5 median;
    const int32_t in[5] = {1, 2, 3, 4, 5};
    int32_t out[5], spread[5];
    median.process(in, out, spread, 5);
    // The windows, sorted, are {0,0,0,0,1}, {0,0,0,1,2}, {0,0,1,2,3}, {0,1,2,3,4} and {1,2,3,4,5};
    // the middle and the range of each give the expected rows.
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(std::vector<int32_t>(spread, spread + 5), (std::vector<int32_t>{1, 2, 3, 4, 4}));
}

TEST(RunningMedian, ThreeValueMedianCountsAndResets)
{
    RunningMedian3 median;
    int32_t in[3] = {4, 9, -2}, out[3];
    median.process(in, out, nullptr, 3);
    EXPECT_EQ(median.count(), 3);
    EXPECT_EQ(median.maximum(), 9);
    median.reset();
    const int32_t seven = 7;
    int32_t result = -1, spread = -1;
    // After the reset the window is {0,0,7}. Had 9 and -2 survived, the median would be 7 and the
    // spread 11.
    median.process(&seven, &result, &spread, 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(spread, 7);
    EXPECT_EQ(median.count(), 1);
}

TEST(RunningMedian, WorksInPlace)
{
    RunningMedian3Real median;
    double values[4] = {3.0, 1.0, 2.0, 5.0};
    // Input and output share one array, so earlier inputs are overwritten. The second window must
    // still hold the original 3: {0,1,3} gives 1, while rereading the stored 0 would give 0.
    median.process(values, values, nullptr, 4);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[1], 1.0);
    EXPECT_EQ(values[2], 2.0);
    EXPECT_EQ(values[3], 2.0);
}

TEST(FastArctan, StaysWithinTenMillionthsOfARadianOverAMillionPoints)
{
    const FastArctan arctan;
    std::mt19937 generator(3);
    // Spread the points over many magnitudes, both signs.
    std::uniform_real_distribution<double> exponent(-6.0, 6.0);
    double worst = 0.0;
    // Drawing the exponent evenly gives each decade from 1e-6 to 1e6 a similar share, including
    // the steep region near zero.
    for (int i = 0; i < 1000000; ++i) {
        const double magnitude = std::pow(10.0, exponent(generator));
        const double x = (i & 1) ? -magnitude : magnitude;
        worst = std::max(worst, std::fabs(arctan.evaluate(x) - std::atan(x)));
    }
    EXPECT_LT(worst, 1e-7);
}

TEST(FastArctan, EdgeValues)
{
    const FastArctan arctan;
    struct Case { double x; double expected; double tolerance; };
    // A tolerance of 0.0 demands exactly zero for input zero. At 1e12 the true angle is only about
    // 1e-12 below half pi, so half pi can stand as the expected value.
    const Case cases[] = {
        {0.0, 0.0, 0.0},
        {1.0, std::atan(1.0), 1e-7},
        {-1000.0, -1.5697963271282298, 1e-7},
        {std::tan(3.14159265358979 / 12), 3.14159265358979 / 12, 1e-7},
        {1e12, 1.5707963267948966, 1e-7},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(arctan.evaluate(c.x), c.expected, c.tolerance) << c.x;
}
