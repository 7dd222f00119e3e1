// The condition lock: waits for a condition value, deadline waits, the non-blocking tries and
// the answers of unlockWithCondition for holders and non-holders.
#include "foundation/ZvConditionLock.h"

#include "foundation/ZvDate.h"

#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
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
using Zelvora::Threads::ZvConditionLock;
using Zelvora::Threads::ZvLocking;

namespace {

// Holds the lock on a thread of its own from construction until release().
class OtherHolder
{
public:
    // Returns only once the new thread has the lock, so a test can count on it being taken from
    // the next statement on. The same thread later unlocks, because an unlock from any other
    // thread would answer -1 and release nothing.
    explicit OtherHolder(ZvConditionLock* lock)
        : thread_([this, lock] {
              EXPECT_EQ(lock->lock(), 1);
              held_.count_down();
              release_.wait();
              EXPECT_EQ(lock->unlock(), 0);
          })
    {
        held_.wait();
    }
    ~OtherHolder() { release(); }

    // Runs twice when a test releases by hand and the destructor follows. The flag keeps the latch
    // from being counted below zero, which is undefined behaviour. The join makes sure the lock
    // has been given back before the caller goes on.
    void release()
    {
        if (!released_) {
            released_ = true;
            release_.count_down();
        }
        thread_.join();
    }

private:
    // The latches must stay declared before thread_: members are initialised in declaration order,
    // and the thread uses both latches as soon as it starts.
    std::latch held_{1};
    std::latch release_{1};
    bool released_ = false;
    TestThread thread_;
};

// Whether another thread could take the lock right now (it gives it back at once).
bool isFreeForOthers(ZvConditionLock* lock)
{
    // The attempt has to come from another thread, since the holder's own tryLock would succeed by
    // adding a level. The result is written by reference, so it may only be read once that
    // thread's work is over.
    bool free = false;
    onOtherThread([&] {
        free = lock->tryLock();
        if (free) {
            EXPECT_EQ(lock->unlock(), 0);
        }
    });
    return free;
}

// With a deadline already behind, only the immediate attempt can succeed.
ZvObjectPtr<ZvDate> past() { return ZvDate::dateWithTimeIntervalSinceNow(-10.0); }
// Far enough that reaching it means something went wrong.
ZvObjectPtr<ZvDate> farAhead() { return ZvDate::dateWithTimeIntervalSinceNow(120.0); }

} // namespace

TEST(ZvConditionLock, FactoryKeepsTheStartingCondition)
{
    for (int32_t start : {0, 11, -3, 0x7FFFFFFF}) {
        auto lock = ZvConditionLock::conditionLockWithCondition(start);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->condition(), start);
        EXPECT_EQ(lock->retainCount(), 1);
    }
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    EXPECT_STREQ(lock->classInfo()->className, "ZvConditionLock");
    EXPECT_EQ(lock->classInfo()->superclass, &ZvObject::classRecord);
    EXPECT_TRUE(lock->isKindOfClass(&ZvObject::classRecord));
}

TEST(ZvConditionLock, TryLockByTheHolderAddsALevel)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    // tryLock counts levels just as lock does: two calls make 2, the first unlock leaves 1 and
    // keeps others out, and the second leaves 0.
    EXPECT_TRUE(lock->tryLock());
    EXPECT_TRUE(lock->tryLock());
    EXPECT_FALSE(isFreeForOthers(lock.get()));
    EXPECT_EQ(lock->unlock(), 1);
    EXPECT_FALSE(isFreeForOthers(lock.get()));
    EXPECT_EQ(lock->unlock(), 0);
    EXPECT_TRUE(isFreeForOthers(lock.get()));
}

TEST(ZvConditionLock, LockAndUnlockThroughTheInterface)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    ZvLocking* locking = lock.get();
    EXPECT_EQ(locking->lock(), 1);
    EXPECT_EQ(locking->lock(), 2);
    // lock answers the new level, unlock the levels left, or -1 when the caller is not the holder.
    // This refused unlock must not take a level away, which the following answers 1 and 0 confirm.
    onOtherThread([&] { EXPECT_EQ(locking->unlock(), -1); });
    EXPECT_EQ(locking->unlock(), 1);
    EXPECT_EQ(locking->unlock(), 0);
    EXPECT_EQ(locking->unlock(), -1);
}

TEST(ZvConditionLock, LockWhenConditionReturnsAtOnceWhenTheValueIsThere)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(3);
    lock->lockWhenCondition(3);
    EXPECT_FALSE(isFreeForOthers(lock.get()));
    // A plain unlock leaves the condition alone, so it is still 3 afterwards.
    EXPECT_EQ(lock->unlock(), 0);
    EXPECT_EQ(lock->condition(), 3);
}

TEST(ZvConditionLock, LockWhenConditionReturnsOnlyAfterTheValueIsSet)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    std::atomic<bool> returned{false};
    std::latch started(1);
    TestThread waiter([&] {
        started.count_down();
        lock->lockWhenCondition(3);
        returned = true;
        EXPECT_EQ(lock->condition(), 3);
        EXPECT_EQ(lock->unlockWithCondition(4), 0);
    });
    // The latch only shows that the waiter is running; it may not have reached lockWhenCondition
    // yet. The checks below hold in either case, because the value 3 has not been set.
    started.wait();

    // Other values wake the waiter but do not let it through.
    for (int32_t value : {1, 2, 5}) {
        EXPECT_EQ(lock->lock(), 1);
        // The waiter sets this flag while it holds the lock, so reading it under the lock cannot
        // catch the waiter halfway through.
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(lock->unlockWithCondition(value), 0);
    }
    EXPECT_EQ(lock->lock(), 1);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(lock->unlockWithCondition(3), 0);

    // Doubles as a handshake: the waiter sets the flag before it publishes 4, so once the lock is
    // taken at 4 the flag must be true.
    lock->lockWhenCondition(4);  // the waiter's answer
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(lock->unlock(), 0);
    waiter.join();
}

TEST(ZvConditionLock, TwoThreadsTakeTurnsByCondition)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    constexpr int kTurns = 300;
    std::vector<int> turns;  // written only while holding the lock
    auto player = [&](int parity) {
        // The condition is the number of the next turn. Parity 0 waits for 0, 2, ... 598 and
        // parity 1 for 1, 3, ... 599, each handing over with i + 1, so the last unlock leaves 600.
        // A thread that slipped in early would break the order in turns.
        for (int i = parity; i < 2 * kTurns; i += 2) {
            lock->lockWhenCondition(i);
            turns.push_back(i);
            EXPECT_EQ(lock->unlockWithCondition(i + 1), 0);
        }
    };
    {
        TestThread even([&] { player(0); });
        TestThread odd([&] { player(1); });
    }
    // Read without the lock, which is fine only because both player threads went out of scope
    // first.
    ASSERT_EQ(turns.size(), static_cast<size_t>(2 * kTurns));
    for (int i = 0; i < 2 * kTurns; ++i)
        EXPECT_EQ(turns[i], i);
    EXPECT_EQ(lock->condition(), 2 * kTurns);
}

TEST(ZvConditionLock, ManyWaitersEachGetTheirOwnValue)
{
    // Every unlockWithCondition wakes all waiters; only the one whose value was set proceeds.
    auto lock = ZvConditionLock::conditionLockWithCondition(-1);
    // The awaited values 0 to 7 and the answers 100 to 107 do not overlap, and the starting -1
    // matches no waiter, so nobody gets through early.
    constexpr int kWaiters = 8;
    std::vector<int> order;  // written only while holding the lock
    {
        std::vector<std::unique_ptr<TestThread>> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.push_back(std::make_unique<TestThread>([&, i] {
                lock->lockWhenCondition(i);
                order.push_back(i);
                EXPECT_EQ(lock->unlockWithCondition(i + 100), 0);
            }));
        for (int i = 0; i < kWaiters; ++i) {
            // Each round is a full exchange: for i = 2 the condition goes from 101 to 2, waiter 2
            // records itself and sets 102, and only then does the loop continue. Without waiting
            // for the answer, the next round could overwrite 2 before its waiter saw it, and that
            // waiter would block forever.
            EXPECT_EQ(lock->lock(), 1);
            EXPECT_EQ(lock->unlockWithCondition(i), 0);
            lock->lockWhenCondition(i + 100);
            EXPECT_EQ(lock->unlock(), 0);
        }
    }
    ASSERT_EQ(order.size(), static_cast<size_t>(kWaiters));
    for (int i = 0; i < kWaiters; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ZvConditionLock, LockBeforeDateTriesBeforeLookingAtTheDeadline)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    // The lock is free, so the first attempt succeeds although the deadline passed ten seconds
    // ago. With the holder below, the same call has to fail.
    EXPECT_TRUE(lock->lockBeforeDate(past().get()));
    EXPECT_FALSE(isFreeForOthers(lock.get()));
    EXPECT_EQ(lock->unlock(), 0);

    OtherHolder holder(lock.get());
    EXPECT_FALSE(lock->lockBeforeDate(past().get()));
    // A short deadline ends the wait without the lock.
    EXPECT_FALSE(lock->lockBeforeDate(ZvDate::dateWithTimeIntervalSinceNow(0.02).get()));
    // Returns after the holder's thread has ended, so the next attempt meets a free lock and needs
    // no waiting.
    holder.release();
    EXPECT_TRUE(lock->lockBeforeDate(past().get()));
    EXPECT_EQ(lock->unlock(), 0);
}

TEST(ZvConditionLock, LockBeforeDateGetsTheLockOnceTheHolderLetsGo)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    auto holder = std::make_unique<OtherHolder>(lock.get());
    std::atomic<bool> answered{false};
    std::latch started(1);
    TestThread waiter([&] {
        started.count_down();
        EXPECT_TRUE(lock->lockBeforeDate(farAhead().get()));
        // Set before the unlock and checked after the join, so the flag is certain to be visible
        // by then.
        answered = true;
        EXPECT_EQ(lock->unlock(), 0);
    });
    started.wait();
    EXPECT_FALSE(answered.load());  // the holder still has it
    holder->release();
    waiter.join();
    EXPECT_TRUE(answered.load());
}

TEST(ZvConditionLock, LockWhenConditionBeforeDateGivesUpAtTheDeadline)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    // The lock is free throughout, so what fails here is the value alone: the condition stays 0
    // while 1 is asked for. The first call has no time to wait, the second waits briefly.
    EXPECT_FALSE(lock->lockWhenConditionBeforeDate(1, past().get()));
    EXPECT_FALSE(lock->lockWhenConditionBeforeDate(1, ZvDate::dateWithTimeIntervalSinceNow(0.03).get()));
    EXPECT_TRUE(isFreeForOthers(lock.get()));  // a false answer keeps no level
    EXPECT_EQ(lock->condition(), 0);
}

TEST(ZvConditionLock, LockWhenConditionBeforeDateWithTheValueAlreadyThere)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(6);
    // Free: taken even though the deadline is past.
    EXPECT_TRUE(lock->lockWhenConditionBeforeDate(6, past().get()));
    EXPECT_FALSE(isFreeForOthers(lock.get()));
    EXPECT_EQ(lock->unlock(), 0);

    // Held elsewhere: the value alone is not enough.
    OtherHolder holder(lock.get());
    // The holder keeps the lock until the end of the scope, so neither the single attempt nor the
    // short wait can succeed, even though the condition is 6 all along.
    EXPECT_FALSE(lock->lockWhenConditionBeforeDate(6, past().get()));
    EXPECT_FALSE(lock->lockWhenConditionBeforeDate(6, ZvDate::dateWithTimeIntervalSinceNow(0.02).get()));
}

TEST(ZvConditionLock, LockWhenConditionBeforeDateSeesAValueSetInTime)
{
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    std::latch started(1);
    std::atomic<bool> answered{false};
    TestThread waiter([&] {
        started.count_down();
        EXPECT_TRUE(lock->lockWhenConditionBeforeDate(2, farAhead().get()));
        answered = true;
        EXPECT_EQ(lock->condition(), 2);
        EXPECT_EQ(lock->unlockWithCondition(3), 0);
    });
    started.wait();
    EXPECT_EQ(lock->lock(), 1);
    // The condition is still 0 and this thread has the lock, so the waiter cannot have passed,
    // whether or not it is already waiting.
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(lock->unlockWithCondition(2), 0);
    // Waits for the waiter's reply. It sets answered before it publishes 3, so the next check does
    // not race with it.
    lock->lockWhenCondition(3);
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(lock->unlock(), 0);
    waiter.join();
}

TEST(ZvConditionLock, TryLockWhenConditionNeverKeepsALevelOnFailure)
{
    struct Case
    {
        const char* name;
        bool heldElsewhere;
        int32_t condition;
        int32_t value;
        bool expected;
    };
    // Success needs both a lock that can be taken and a matching value. Each of the other three
    // rows lacks at least one of them.
    const Case cases[] = {
        {"free, value matches", false, 2, 2, true},
        {"free, value differs", false, 2, 3, false},
        {"held elsewhere, value matches", true, 2, 2, false},
        {"held elsewhere, value differs", true, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lock = ZvConditionLock::conditionLockWithCondition(c.condition);
        std::unique_ptr<OtherHolder> holder;
        if (c.heldElsewhere)
            holder = std::make_unique<OtherHolder>(lock.get());
        EXPECT_EQ(lock->tryLockWhenCondition(c.value), c.expected);
        // The other holder must be gone before the next check; otherwise the lock would look taken
        // because of it, and a level wrongly kept by the failed try would go unnoticed.
        if (holder)
            holder->release();
        // Only a successful try leaves the lock held by this thread, so it is free for others
        // exactly when the try was expected to fail.
        EXPECT_EQ(isFreeForOthers(lock.get()), !c.expected);
        if (c.expected) {
            EXPECT_EQ(lock->unlock(), 0);
        }
        EXPECT_EQ(lock->condition(), c.condition);
    }

    // The holder may try again and gets one more level.
    auto lock = ZvConditionLock::conditionLockWithCondition(1);
    ASSERT_EQ(lock->lock(), 1);
    // The level goes from 1 to 2 here. The next try asks for the wrong value and must leave it at
    // 2, so the unlocks answer 1 and then 0.
    EXPECT_TRUE(lock->tryLockWhenCondition(1));
    EXPECT_FALSE(lock->tryLockWhenCondition(2));
    EXPECT_EQ(lock->unlock(), 1);
    EXPECT_EQ(lock->unlock(), 0);
}

// The condition is set in all four situations, whoever has the lock. Only the answer differs: the
// levels left for the holder, or -1 for a caller without the lock.
TEST(ZvConditionLock, UnlockWithConditionAnswersByWhoHoldsTheLock)
{
    {
        SCOPED_TRACE("held once by the caller");
        auto lock = ZvConditionLock::conditionLockWithCondition(0);
        ASSERT_EQ(lock->lock(), 1);
        EXPECT_EQ(lock->unlockWithCondition(5), 0);
        EXPECT_EQ(lock->condition(), 5);
        EXPECT_TRUE(isFreeForOthers(lock.get()));
    }
    {
        SCOPED_TRACE("held twice by the caller");
        auto lock = ZvConditionLock::conditionLockWithCondition(0);
        ASSERT_EQ(lock->lock(), 1);
        ASSERT_EQ(lock->lock(), 2);
        // Only one of the two levels is given up, yet the new condition is already readable while
        // the lock is still held.
        EXPECT_EQ(lock->unlockWithCondition(5), 1);
        EXPECT_EQ(lock->condition(), 5);
        EXPECT_FALSE(isFreeForOthers(lock.get()));
        EXPECT_EQ(lock->unlock(), 0);
    }
    {
        SCOPED_TRACE("free, caller does not hold it");
        auto lock = ZvConditionLock::conditionLockWithCondition(0);
        EXPECT_EQ(lock->unlockWithCondition(5), -1);
        EXPECT_EQ(lock->condition(), 5);
        EXPECT_TRUE(isFreeForOthers(lock.get()));
    }
    {
        SCOPED_TRACE("held by another thread");
        auto lock = ZvConditionLock::conditionLockWithCondition(0);
        OtherHolder holder(lock.get());
        // The value changes under the holder, but its level does not: the holder's own unlock
        // still has to answer 0 later.
        EXPECT_EQ(lock->unlockWithCondition(5), -1);
        EXPECT_EQ(lock->condition(), 5);
        EXPECT_FALSE(lock->tryLock());  // still the holder's
        holder.release();               // and the holder's unlock answers 0 (checked there)
        EXPECT_TRUE(isFreeForOthers(lock.get()));
    }
}

TEST(ZvConditionLock, HolderWaitingForAConditionEndsWhenAnotherThreadSetsIt)
{
    // A caller that already holds the lock cannot wait on the condition variable; it keeps
    // the lock and ends as soon as a thread without the lock sets the value.
    auto lock = ZvConditionLock::conditionLockWithCondition(0);
    std::latch holding(1);
    std::atomic<bool> returned{false};
    TestThread waiter([&] {
        EXPECT_EQ(lock->lock(), 1);
        holding.count_down();
        lock->lockWhenCondition(4);
        returned = true;
        EXPECT_EQ(lock->condition(), 4);
        // The wait added a second level to the one taken by lock(), so two unlocks are needed,
        // answering 1 and then 0.
        EXPECT_EQ(lock->unlock(), 1);
        EXPECT_EQ(lock->unlock(), 0);
    });
    // Makes sure the waiter already has the lock when the value is set, so the call below really
    // comes from a thread that does not hold it while another does.
    holding.wait();
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(lock->unlockWithCondition(4), -1);  // not ours, but the value is set
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(isFreeForOthers(lock.get()));
}
