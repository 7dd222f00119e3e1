// The reference-counted plain lock: class record, recursion of lock against the non-recursive
// tryLock, and mutual exclusion through the ZvLocking interface.
#include "foundation/ZvLock.h"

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

using namespace Zelvora;
using Zelvora::Threads::ZvLock;
using Zelvora::Threads::ZvLocking;

TEST(ZvLock, FactoryAnswersTheOnlyReferenceToALockObject)
{
    ZvObjectPtr<ZvLock> lock = ZvLock::newLock();
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->retainCount(), 1);
    EXPECT_STREQ(lock->classInfo()->className, "ZvLock");
    EXPECT_EQ(lock->classInfo()->superclass, &ZvObject::classRecord);
    EXPECT_TRUE(lock->isKindOfClass(&ZvLock::classRecord));
    EXPECT_TRUE(lock->isKindOfClass(&ZvObject::classRecord));

    // Held as a plain object, it stays the same lock.
    ZvObjectPtr<ZvObject> asObject = lock;
    EXPECT_EQ(lock->retainCount(), 2);
    EXPECT_EQ(dynamic_cast<ZvLock*>(asObject.get()), lock.get());
}

TEST(ZvLock, LockIsRecursiveButTryLockIsNot)
{
    auto lock = ZvLock::newLock();
    EXPECT_TRUE(lock->tryLock());   // free
    EXPECT_FALSE(lock->tryLock());  // already held by this thread: no second level
    EXPECT_EQ(lock->lock(), 2);     // lock re-enters
    EXPECT_EQ(lock->unlock(), 1);
    EXPECT_EQ(lock->unlock(), 0);
    EXPECT_EQ(lock->unlock(), -1);  // nothing left to give back
}

TEST(ZvLock, OtherThreadsCannotTakeOrReleaseAHeldLock)
{
    auto lock = ZvLock::newLock();
    ASSERT_EQ(lock->lock(), 1);
    onOtherThread([&] {
        EXPECT_FALSE(lock->tryLock());
        EXPECT_EQ(lock->unlock(), -1);
    });
    EXPECT_EQ(lock->unlock(), 0);  // still ours after the other thread's attempt
    onOtherThread([&] {
        EXPECT_TRUE(lock->tryLock());
        EXPECT_EQ(lock->unlock(), 0);
    });
}

TEST(ZvLock, WaitingLockerRunsAfterTheHolderUnlocks)
{
    auto lock = ZvLock::newLock();
    std::vector<int> order;
    ASSERT_EQ(lock->lock(), 1);
    std::latch started(1);
    TestThread waiter([&] {
        started.count_down();
        EXPECT_EQ(lock->lock(), 1);
        order.push_back(2);
        EXPECT_EQ(lock->unlock(), 0);
    });
    started.wait();
    order.push_back(1);
    EXPECT_EQ(lock->unlock(), 0);
    waiter.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ZvLock, ThreadsLockingThroughTheInterfaceExcludeEachOther)
{
    auto lock = ZvLock::newLock();
    ZvLocking* locking = lock.get();
    long total = 0;  // plain on purpose
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    {
        std::vector<std::unique_ptr<TestThread>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.push_back(std::make_unique<TestThread>([&] {
                for (int i = 0; i < kRounds; ++i) {
                    EXPECT_EQ(locking->lock(), 1);
                    ++total;
                    EXPECT_EQ(locking->unlock(), 0);
                }
            }));
    }
    EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
}
