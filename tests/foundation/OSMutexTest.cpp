// The recursive mutex: depth bookkeeping, ownership checks and mutual exclusion.
#include "foundation/OSMutex.h"

#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using Zelvora::Threads::OSMutex;

// lock, tryLock and unlock answer the holder's depth after the call, so three nested entries give
// 1, 2, 3 and the three unlocks give 2, 1, 0.
TEST(OSMutex, DepthGoesUpAndDownWithNestedLocks)
{
    OSMutex mutex;
    EXPECT_EQ(mutex.lock(), 1);
    EXPECT_EQ(mutex.lock(), 2);
    EXPECT_EQ(mutex.tryLock(), 3);  // the holder re-enters through tryLock as well
    EXPECT_EQ(mutex.count(), 3);
    EXPECT_EQ(mutex.unlock(), 2);
    EXPECT_EQ(mutex.unlock(), 1);
    EXPECT_TRUE(mutex.isLockedByCurrentThread());
    // Two of the three unlocks have run, so the depth is 1 and the mutex is still taken: another
    // thread's tryLock gets -1 until the outermost unlock answers 0.
    onOtherThread([&] { EXPECT_EQ(mutex.tryLock(), -1); });
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_FALSE(mutex.isLockedByCurrentThread());
    EXPECT_EQ(mutex.count(), 0);
}

TEST(OSMutex, ReleasedMutexIsFreeForOtherThreads)
{
    OSMutex mutex;
    ASSERT_EQ(mutex.lock(), 1);
    ASSERT_EQ(mutex.unlock(), 0);
    onOtherThread([&] {
        EXPECT_EQ(mutex.tryLock(), 1);
        EXPECT_TRUE(mutex.isLockedByCurrentThread());
        EXPECT_EQ(mutex.unlock(), 0);
    });
    EXPECT_EQ(mutex.tryLock(), 1);
    EXPECT_EQ(mutex.unlock(), 0);
}

TEST(OSMutex, UnlockByNonOwnerAnswersMinusOneAndChangesNothing)
{
    OSMutex mutex;
    EXPECT_EQ(mutex.unlock(), -1);  // nobody holds it

    ASSERT_EQ(mutex.lock(), 1);
    ASSERT_EQ(mutex.lock(), 2);
    onOtherThread([&] {
        EXPECT_FALSE(mutex.isLockedByCurrentThread());
        EXPECT_EQ(mutex.unlock(), -1);
        EXPECT_EQ(mutex.tryLock(), -1);
    });
    // The refused unlock and tryLock must leave the depth at 2; had either changed it, the unlocks
    // below would not answer 1 and then 0.
    EXPECT_TRUE(mutex.isLockedByCurrentThread());
    EXPECT_EQ(mutex.count(), 2);
    EXPECT_EQ(mutex.unlock(), 1);
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(mutex.unlock(), -1);
}

TEST(OSMutex, BlockedLockProceedsOnceTheHolderLetsGo)
{
    OSMutex mutex;
    std::vector<int> order;
    ASSERT_EQ(mutex.lock(), 1);
    std::latch started(1);
    TestThread waiter([&] {
        // Signalled before lock(), so the waiter may not be blocked yet when the holder goes on.
        // Either way it enters after the holder's unlock, at depth 1, and the mutex orders both
        // writes to the vector.
        started.count_down();
        EXPECT_EQ(mutex.lock(), 1);
        order.push_back(2);
        EXPECT_EQ(mutex.unlock(), 0);
    });
    started.wait();
    order.push_back(1);  // still held here, so the waiter cannot have written yet
    EXPECT_EQ(mutex.unlock(), 0);
    waiter.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(OSMutex, NestedLockingThreadsExcludeEachOther)
{
    OSMutex mutex;
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    long total = 0;  // plain on purpose: only the mutex keeps the increments apart
    {
        std::vector<std::unique_ptr<TestThread>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.push_back(std::make_unique<TestThread>([&] {
                for (int i = 0; i < kRounds; ++i) {
                    EXPECT_EQ(mutex.lock(), 1);
                    EXPECT_EQ(mutex.lock(), 2);
                    ++total;
                    // The inner unlock answers 1, so this thread still holds the mutex and the
                    // second increment is protected too.
                    EXPECT_EQ(mutex.unlock(), 1);
                    ++total;
                    EXPECT_EQ(mutex.unlock(), 0);
                }
            }));
    }
    // 4 threads times 5000 rounds times 2 increments gives 40000; a lost update would make it
    // smaller.
    EXPECT_EQ(total, 2L * kThreads * kRounds);
}
