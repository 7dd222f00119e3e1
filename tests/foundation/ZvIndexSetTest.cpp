/*
 * Adds ranges and single indexes to a mutable set and checks what its queries then answer: count,
 * first index, next greater index and equality. Most sets come from setOf, which adds ranges in
 * the order given, and rangesOf turns a set back into a list by walking its indexes. That walk
 * cannot tell two touching ranges from one merged range, so the merge table also compares sets
 * directly. The later tests cover the empty set, the snapshot that selfPointer returns, and class
 * identity.
 */
#include "foundation/ZvIndexSet.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zelvora;

namespace {

// The set's ranges as its members show them, walked with firstIndex / indexGreaterThanIndex.
std::vector<ZvRange> rangesOf(const ZvIndexSet* set)
{
    std::vector<ZvRange> ranges;
    // The walk relies on each answer being greater than the one before and on ZvNotFound ending
    // it. For 5, 6, 7 it pushes {5, 1}, then finds end() equal to 6 and to 7, which leaves {5, 3}.
    for (uint32_t i = set->firstIndex(); i != ZvNotFound; i = set->indexGreaterThanIndex(i)) {
        if (!ranges.empty() && ranges.back().end() == i)
            ++ranges.back().length;
        else
            ranges.push_back({i, 1});
    }
    return ranges;
}

// The order of the list is part of the input, because merging depends on what the set already
// holds. The caller owns the result.
ZvObjectPtr<ZvMutableIndexSet> setOf(const std::vector<ZvRange>& ranges)
{
    auto set = ZvMutableIndexSet::indexSet();
    for (ZvRange range : ranges)
        set->addIndexesInRange(range);
    return set;
}

} // namespace

TEST(ZvIndexSet, AddSequencesMergeIntoRanges)
{
    // The last three cases pin the upper limit. 0x7FFFFFF0 plus 0x0F ends at 0x7FFFFFFF and is
    // accepted, while a length of 0x10 ends at 0x80000000 and the whole range is refused rather
    // than clipped.
    struct Case
    {
        const char* name;
        std::vector<ZvRange> added; // in order; a length of 1 is a single index
        // Must be ascending with gaps between the entries, since rangesOf joins neighbours and
        // could never return two that touch.
        std::vector<ZvRange> expected;
    } cases[] = {
        {"5 7 6", {{5, 1}, {7, 1}, {6, 1}}, {{5, 3}}},
        {"then 8", {{5, 1}, {7, 1}, {6, 1}, {8, 1}}, {{5, 4}}},
        {"then 6 again", {{5, 1}, {7, 1}, {6, 1}, {8, 1}, {6, 1}}, {{5, 4}}},
        {"apart", {{5, 3}, {10, 5}}, {{5, 3}, {10, 5}}},
        {"bridge", {{5, 3}, {10, 5}, {8, 2}}, {{5, 10}}},
        {"touching before", {{10, 5}, {5, 5}}, {{5, 10}}},
        {"touching after", {{5, 5}, {10, 5}}, {{5, 10}}},
        {"one short of touching", {{5, 4}, {10, 5}}, {{5, 4}, {10, 5}}},
        {"before all", {{10, 2}, {20, 2}, {1, 2}}, {{1, 2}, {10, 2}, {20, 2}}},
        {"after all", {{10, 2}, {20, 2}, {30, 2}}, {{10, 2}, {20, 2}, {30, 2}}},
        {"between", {{10, 2}, {30, 2}, {20, 2}}, {{10, 2}, {20, 2}, {30, 2}}},
        {"inside", {{0, 100}, {10, 5}}, {{0, 100}}},
        {"overlapping the end", {{10, 10}, {15, 10}}, {{10, 15}}},
        {"overlapping the start", {{10, 10}, {5, 10}}, {{5, 15}}},
        {"swallowing several", {{1, 1}, {3, 1}, {5, 1}, {7, 1}, {20, 1}}, {{1, 1}, {3, 1}, {5, 1}, {7, 1}, {20, 1}}},
        {"swallowing several then bridged", {{1, 1}, {3, 1}, {5, 1}, {7, 1}, {20, 1}, {2, 5}}, {{1, 7}, {20, 1}}},
        {"covering everything", {{10, 2}, {20, 2}, {0, 50}}, {{0, 50}}},
        {"index 0", {{1, 1}, {0, 1}}, {{0, 2}}},
        {"zero length", {{5, 3}, {9, 0}}, {{5, 3}}},
        {"past the limit", {{5, 3}, {0x7FFFFFF0, 0x20}}, {{5, 3}}},
        {"up to the limit", {{0x7FFFFFF0, 0x0F}}, {{0x7FFFFFF0, 0x0F}}},
        {"past the limit by one", {{0x7FFFFFF0, 0x10}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = setOf(c.added);
        EXPECT_EQ(rangesOf(set.get()), c.expected);
        // Compared range by range, so ranges that touch instead of merging would show.
        EXPECT_TRUE(set->isEqualToIndexSet(setOf(c.expected).get()));
        // The expected ranges do not overlap, so their lengths add up to the count: "swallowing
        // several then bridged" gives 7 + 1 = 8.
        uint32_t total = 0;
        for (ZvRange range : c.expected)
            total += range.length;
        EXPECT_EQ(set->count(), total);
    }
}

TEST(ZvIndexSet, AddIndexIsARangeOfOne)
{
    auto set = ZvMutableIndexSet::indexSet();
    set->addIndex(5);
    set->addIndex(7);
    set->addIndex(6);
    EXPECT_TRUE(set->isEqualToIndexSet(setOf({{5, 3}}).get()));
    // The highest index accepted: as a range of one it ends exactly at 0x7FFFFFFF. With 5, 6 and 7
    // that makes four.
    set->addIndex(0x7FFFFFFE);
    EXPECT_EQ(set->count(), 4u);
    set->addIndex(ZvNotFound); // would end beyond 0x7FFFFFFF
    EXPECT_EQ(set->count(), 4u);
}

TEST(ZvIndexSet, Lookups)
{
    auto set = setOf({{5, 3}, {10, 5}});
    EXPECT_EQ(set->count(), 8u);
    EXPECT_EQ(set->firstIndex(), 5u);

    // The index asked about need not be in the set. 7 is the last of {5, 3} and 8 and 9 lie in the
    // gap, so all three answer 10; from 14 on nothing is greater.
    struct Case
    {
        uint32_t index;
        uint32_t greater;
    } cases[] = {
        {0, 5}, {4, 5}, {5, 6}, {6, 7}, {7, 10}, {8, 10}, {9, 10},
        {10, 11}, {13, 14}, {14, ZvNotFound}, {100, ZvNotFound},
        {ZvNotFound, ZvNotFound}, {0xFFFFFFFF, ZvNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(set->indexGreaterThanIndex(c.index), c.greater);
    }

    // At the top of the index space the step to the next index must still end in ZvNotFound and
    // not in a number outside the set.
    auto top = setOf({{0x7FFFFFF0, 0x0F}});
    EXPECT_EQ(top->indexGreaterThanIndex(0x7FFFFFFD), 0x7FFFFFFEu);
    EXPECT_EQ(top->indexGreaterThanIndex(0x7FFFFFFE), ZvNotFound);
}

TEST(ZvIndexSet, EmptySet)
{
    auto set = ZvMutableIndexSet::indexSet();
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->firstIndex(), ZvNotFound);
    EXPECT_EQ(set->indexGreaterThanIndex(0), ZvNotFound);

    // Allocated without any further set-up call, an immutable set already counts as empty and
    // equals an empty mutable one.
    ZvObjectPtr<ZvIndexSet> bare = ZvObjectPtr<ZvIndexSet>::adopt(ZvIndexSet::alloc());
    EXPECT_EQ(bare->count(), 0u);
    EXPECT_TRUE(bare->isEqual(set.get()));
}

TEST(ZvIndexSet, SelfPointerIsAnImmutableSnapshot)
{
    auto set = setOf({{5, 3}, {10, 5}});
    auto snapshot = set->selfPointer();
    ASSERT_TRUE(snapshot);
    // The cast brings both pointers to the same base type, so the comparison is about object
    // identity.
    EXPECT_NE(snapshot.get(), static_cast<ZvObject*>(set.get()));
    EXPECT_EQ(snapshot->classInfo(), &ZvIndexSet::classRecord);
    EXPECT_EQ(snapshot->retainCount(), 1);
    // The snapshot holds no reference to the set it was taken from.
    EXPECT_EQ(set->retainCount(), 1);
    EXPECT_TRUE(snapshot->isEqual(set.get()));

    // Changing the set afterwards must not show in the snapshot, whose ranges are read only after
    // this call.
    set->addIndex(20);
    EXPECT_FALSE(snapshot->isEqual(set.get()));
    EXPECT_EQ(rangesOf(static_cast<ZvIndexSet*>(snapshot.get())), (std::vector<ZvRange>{{5, 3}, {10, 5}}));

    // The snapshot of a snapshot is another snapshot.
    auto again = snapshot->selfPointer();
    EXPECT_NE(again.get(), snapshot.get());
    EXPECT_TRUE(again->isEqual(snapshot.get()));
}

TEST(ZvIndexSet, EqualityAndClassRecords)
{
    // Built from 1, 3, 2, this set has to end up as the single range {1, 3} to equal the second
    // one.
    auto first = setOf({{1, 1}, {3, 1}, {2, 1}});
    auto second = setOf({{1, 3}});
    EXPECT_TRUE(first->isEqual(second.get()));
    EXPECT_TRUE(first->isEqualToIndexSet(second.get()));
    EXPECT_FALSE(first->isEqual(setOf({{1, 4}}).get()));
    EXPECT_FALSE(first->isEqual(setOf({{1, 3}, {9, 1}}).get()));
    EXPECT_FALSE(first->isEqual(nullptr));
    EXPECT_FALSE(first->isEqualToIndexSet(nullptr));
    // An object of another class compares unequal instead of being read as a set.
    EXPECT_FALSE(first->isEqual(ZvString::stringWithWideChars(u"1").get()));
    // copy answers an empty pointer here; selfPointer is the call that yields a second object.
    EXPECT_FALSE(first->copy());

    EXPECT_STREQ(first->classInfo()->className, "ZvMutableIndexSet");
    EXPECT_TRUE(first->isKindOfClass(&ZvIndexSet::classRecord));
    EXPECT_EQ(ZvIndexSet::classRecord.superclass, &ZvObject::classRecord);
}
