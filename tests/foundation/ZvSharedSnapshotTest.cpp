/*
 * Checks a holder that lets one thread replace a shared list of const values while another takes
 * copies of it. Each load() hands out a shared_ptr of its own, so a reader keeps the list it took
 * after store() puts another in its place. The first tests check the empty state and that lifetime
 * on one thread; the last one runs loads and stores at the same time.
 */
#include "foundation/ZvSharedSnapshot.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using Zelvora::ZvSharedSnapshot;

namespace {

TEST(ZvSharedSnapshot, StartsEmptyAndGivesBackWhatWasStored)
{
    ZvSharedSnapshot<const std::vector<int>> list;
    EXPECT_FALSE(list.load());
    list.store(std::make_shared<const std::vector<int>>(std::vector<int>{1, 2, 3}));
    const std::shared_ptr<const std::vector<int>> taken = list.load();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (std::vector<int>{1, 2, 3}));
}

TEST(ZvSharedSnapshot, ACopyTakenOutlivesTheStoreThatReplacesIt)
{
    ZvSharedSnapshot<const std::vector<int>> list;
    list.store(std::make_shared<const std::vector<int>>(std::vector<int>{7}));
    const std::shared_ptr<const std::vector<int>> old = list.load();
    list.store(std::make_shared<const std::vector<int>>(std::vector<int>{8, 9}));
    EXPECT_EQ(*old, std::vector<int>{7});
    // One owner is left: the second store() dropped the holder's reference to the list with 7.
    EXPECT_EQ(old.use_count(), 1);
    EXPECT_EQ(*list.load(), (std::vector<int>{8, 9}));
}

// A reader thread takes copies while this thread replaces the list: every copy is one whole list
// that was stored, and the ThreadSanitizer build sees no race between the copies and the stores.
TEST(ZvSharedSnapshot, ReadersTakeWholeListsWhileAWriterReplacesThem)
{
    ZvSharedSnapshot<const std::vector<int>> list;
    // Stored before the reader starts, because the reader dereferences its copies without a null
    // check.
    list.store(std::make_shared<const std::vector<int>>(std::vector<int>(8, 0)));
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    TestThread reader([&] {
        // Goes on to 1000 reads even if the writer finishes first.
        while (writing.load() || reads.load() < 1000) {
            const std::shared_ptr<const std::vector<int>> taken = list.load();
            for (int value : *taken)
                if (value != taken->front())
                    torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int round = 1; round <= 5000; ++round)
        list.store(std::make_shared<const std::vector<int>>(std::vector<int>(8, round)));
    writing = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(list.load()->front(), 5000);
}

} // namespace
