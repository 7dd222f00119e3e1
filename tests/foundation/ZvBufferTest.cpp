/*
 * Checks a growable array against results worked out by hand for capacity, growth step, zero fill
 * and overlap. The tests fill a buffer through its constructor, setLength, append, adopt or one of
 * the replacing calls, then mostly compare count, capacity, growthStep and the elements behind
 * data(). Positions past the end and a negative length must leave the content as it was. Several
 * tests pass the buffer's own data as the source, so neither a reallocation nor a shift may spoil
 * elements still to be read.
 */
#include "foundation/ZvBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using Zelvora::ZvBuffer;

TEST(ZvBuffer, EmptyBufferHasStorageAndNoElements)
{
    ZvBuffer<int> buffer;
    EXPECT_EQ(buffer.count(), 0u);
    // data() is non-null even at capacity 0, so only count() tells an empty buffer from a filled
    // one.
    EXPECT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.growthStep(), 1u);
    EXPECT_TRUE(buffer.ownsData());
}

TEST(ZvBuffer, SetLengthGrowsByStepAndZeroFills)
{
    ZvBuffer<int> buffer;
    buffer.setLength(5);
    EXPECT_EQ(buffer.count(), 5u);
    EXPECT_EQ(buffer.capacity(), 5u);
    EXPECT_EQ(buffer.growthStep(), 2u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(buffer[i], 0);

    // One element is missing, but capacity grows by the current step: 5 + 2 = 7. The next step is
    // half of that, 7 / 2 = 3.
    buffer.setLength(6);
    EXPECT_EQ(buffer.capacity(), 7u);
    EXPECT_EQ(buffer.growthStep(), 3u);

    buffer[3] = 9;
    buffer[4] = 9;
    // Shrinking keeps the capacity at 7, so growing back to 5 reuses the slots where the nines
    // were written; both must read as 0 again.
    buffer.setLength(3);
    EXPECT_EQ(buffer.capacity(), 7u);
    EXPECT_EQ(buffer.count(), 3u);
    buffer.setLength(5);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(buffer[4], 0);

    buffer.setLength(-1);
    EXPECT_EQ(buffer.count(), 5u);
}

TEST(ZvBuffer, GrowthStepIsCappedAtOneMillion)
{
    ZvBuffer<unsigned char> buffer;
    buffer.setLength(3000000);
    EXPECT_EQ(buffer.growthStep(), 1000000u);
}

TEST(ZvBuffer, ConstructedBufferStepIsHalfItsSizeWithoutCap)
{
    std::vector<unsigned char> source(3000000, 7);
    ZvBuffer<unsigned char> buffer(source.data(), uint32_t(source.size()));
    EXPECT_EQ(buffer.growthStep(), 1500000u);
    EXPECT_EQ(buffer.capacity(), 3000000u);
    EXPECT_EQ(buffer[2999999], 7);
    // Half of 1 rounds down to 0, so the step is held at 1 at least.
    ZvBuffer<unsigned char> one(source.data(), 1);
    EXPECT_EQ(one.growthStep(), 1u);
}

TEST(ZvBuffer, AppendOfOwnFirstHalfDoublesContent)
{
    const int values[] = {1, 2, 3, 4};
    ZvBuffer<int> buffer(values, 4);
    buffer.setLength(2);
    buffer.append(buffer.data(), 2);
    ASSERT_EQ(buffer.count(), 4u);
    EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + 4), (std::vector<int>{1, 2, 1, 2}));
    // Appending all of itself forces a reallocation while the source is still read.
    buffer.append(buffer.data(), 4);
    EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + 8), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
}

TEST(ZvBuffer, ReplaceAtOrBeyondTheEnd)
{
    const int values[] = {1, 2, 3};
    const int extra[] = {8, 9};
    ZvBuffer<int> buffer(values, 3);
    // Index 4 would leave a gap after three elements, so nothing happens, while index 3 is exactly
    // the end and appends.
    buffer.replace(4, 2, extra);
    EXPECT_EQ(buffer.count(), 3u);
    buffer.replace(3, 2, extra);
    EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + buffer.count()), (std::vector<int>{1, 2, 3, 8, 9}));
    // Overwrites index 4 and extends by one: the 9 there becomes 8 and a new 9 lands at index 5.
    buffer.replace(4, 2, extra);
    EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + buffer.count()), (std::vector<int>{1, 2, 3, 8, 8, 9}));
    buffer.replace(0, 0, extra);
    EXPECT_EQ(buffer.count(), 6u);
}

TEST(ZvBuffer, AssignReplacesTheWholeContent)
{
    const int values[] = {1, 2, 3};
    ZvBuffer<int> buffer(values, 3);
    buffer.assign(buffer.data() + 1, 2);
    EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + buffer.count()), (std::vector<int>{2, 3}));
    buffer.assign(nullptr, 0);
    EXPECT_EQ(buffer.count(), 2u);
}

TEST(ZvBuffer, ReplaceRangeGrowsAndShrinks)
{
    struct Case
    {
        uint32_t location, oldCount;
        std::vector<int> source;
        std::vector<int> expected;
    };
    // Replacing one element by three at 1 moves the tail 2, 3 up by two. Location 4 is still valid
    // as an insertion at the end, but location 5, and two elements from 3, reach past the end and
    // change nothing.
    const Case cases[] = {
        {1, 1, {7, 7, 7}, {0, 7, 7, 7, 2, 3}},
        {1, 2, {7}, {0, 7, 3}},
        {0, 4, {}, {}},
        {4, 0, {5}, {0, 1, 2, 3, 5}},
        {5, 0, {5}, {0, 1, 2, 3}},
        {3, 2, {5}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        const int start[] = {0, 1, 2, 3};
        ZvBuffer<int> buffer(start, 4);
        buffer.replaceRange(c.location, c.oldCount, c.source.data(), uint32_t(c.source.size()));
        EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + buffer.count()), c.expected)
            << "at " << c.location << " replacing " << c.oldCount;
    }
}

TEST(ZvBuffer, ReplaceRangeFromItself)
{
    const int start[] = {0, 1, 2, 3};
    ZvBuffer<int> buffer(start, 4);
    // The result needs 7 slots where 4 were filled, and the source covers both the replaced
    // element and the tail that moves from index 1 to 4.
    buffer.replaceRange(0, 1, buffer.data(), 4);
    EXPECT_EQ(std::vector<int>(buffer.data(), buffer.data() + buffer.count()),
              (std::vector<int>{0, 1, 2, 3, 1, 2, 3}));
}

TEST(ZvBuffer, Equality)
{
    ZvBuffer<unsigned char> a, b;
    EXPECT_TRUE(a.isEqual(b));
    const unsigned char x[] = {1, 2, 3}, y[] = {1, 2, 4};
    a.assign(x, 3);
    b.assign(y, 3);
    EXPECT_FALSE(a.isEqual(b));
    b.assign(x, 3);
    EXPECT_TRUE(a.isEqual(b));
    b.setLength(2);
    EXPECT_FALSE(a.isEqual(b));
}

TEST(ZvBuffer, AdoptedMemoryIsLeftAloneWhenNotOwned)
{
    int outside[4] = {4, 3, 2, 1};
    {
        ZvBuffer<int> buffer;
        buffer.adopt(outside, 4, false);
        EXPECT_EQ(buffer[0], 4);
        // Growing moves into storage of its own and leaves the caller's memory intact.
        buffer.setLength(8);
        EXPECT_NE(buffer.data(), outside);
        EXPECT_EQ(buffer[3], 1);
        buffer[0] = 99;
    }
    EXPECT_EQ(outside[0], 4);
}

TEST(ZvBuffer, ClearReturnsToEmptyState)
{
    ZvBuffer<int> buffer;
    buffer.setLength(100);
    buffer.clear();
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.growthStep(), 1u);
}
