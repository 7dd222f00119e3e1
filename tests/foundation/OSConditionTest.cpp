// The first-come condition variable: ownership rules of wait, the waiter ring (capacity,
// wrap-around, order) and waking real threads.
#include "foundation/OSCondition.h"

#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zelvora::Threads {

// Drives the ring directly: events queued by the test stand in for waiting threads.
class OSConditionTestAccess
{
public:
    using Event = OSCondition::WaiterEvent;

    static bool enqueue(OSCondition& condition, Event* event) { return condition.enqueueWaiter(event); }

    static int32_t queued(OSCondition& condition)
    {
        // The count is read under the condition's own lock, so a test can poll it while other
        // threads queue or signal.
        condition.lock_.lock();
        const int32_t count = condition.queuedCount();
        condition.lock_.unlock();
        return count;
    }

    // Whether the event was set; clears it, as its waiter would.
    static bool takeSignal(Event& event)
    {
        std::lock_guard<std::mutex> guard(event.mutex_);
        // Reads and clears in one step, so a second call answers false unless the event was
        // signalled again in between.
        return std::exchange(event.signalled_, false);
    }
};

} // namespace Zelvora::Threads

using Zelvora::Threads::OSCondition;
using Zelvora::Threads::OSConditionTestAccess;
using Zelvora::Threads::OSMutex;
using Event = OSConditionTestAccess::Event;

TEST(OSCondition, SignalAndBroadcastWithoutWaitersAnswerZero)
{
    OSCondition condition;
    EXPECT_EQ(condition.signal(), 0);
    EXPECT_EQ(condition.broadcast(), 0);
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 0);
}

TEST(OSCondition, WaitNeedsTheMutexHeldExactlyOnce)
{
    OSCondition condition;
    OSMutex mutex;
    EXPECT_EQ(condition.wait(mutex), -1);  // not held at all

    // lock answers the new depth and unlock the depth that remains: 1, 2 on the way in, then 1, 0
    // on the way out.
    ASSERT_EQ(mutex.lock(), 1);
    ASSERT_EQ(mutex.lock(), 2);
    EXPECT_EQ(condition.wait(mutex), -1);
    // A refused wait must change nothing: the mutex keeps its depth of 2 and no event stays behind
    // in the ring.
    EXPECT_TRUE(mutex.isLockedByCurrentThread());
    EXPECT_EQ(mutex.count(), 2);
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 0);
    EXPECT_EQ(mutex.unlock(), 1);
    EXPECT_EQ(mutex.unlock(), 0);

    // Held by another thread: refused as well.
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    TestThread holder([&] {
        mutex.lock();
        holding = true;
        awaitState([&] { return release.load(); });
        mutex.unlock();
    });
    // Without this the wait could run before the holder has the lock, and would then test the
    // unheld case again.
    awaitState([&] { return holding.load(); });
    EXPECT_EQ(condition.wait(mutex), -1);
    release = true;
}

TEST(OSCondition, SignalTakesTheOldestQueuedEvent)
{
    OSCondition condition;
    Event first, second, third;
    ASSERT_TRUE(OSConditionTestAccess::enqueue(condition, &first));
    ASSERT_TRUE(OSConditionTestAccess::enqueue(condition, &second));
    ASSERT_TRUE(OSConditionTestAccess::enqueue(condition, &third));

    // The answer is 0 with or without a waiter, so the events' flags are what show who was woken.
    EXPECT_EQ(condition.signal(), 0);
    EXPECT_TRUE(OSConditionTestAccess::takeSignal(first));
    EXPECT_FALSE(OSConditionTestAccess::takeSignal(second));
    EXPECT_FALSE(OSConditionTestAccess::takeSignal(third));
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 2);

    EXPECT_EQ(condition.broadcast(), 0);
    // The signal already took the first event out of the ring, so the broadcast must not set it
    // again.
    EXPECT_FALSE(OSConditionTestAccess::takeSignal(first));
    EXPECT_TRUE(OSConditionTestAccess::takeSignal(second));
    EXPECT_TRUE(OSConditionTestAccess::takeSignal(third));
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 0);
}

TEST(OSCondition, RingHolds2047WaitersAndRefusesMore)
{
    OSCondition condition;
    OSMutex mutex;
    // One event more than the ring takes: 0 to 2046 fill it, and 2047 is the one refused.
    auto events = std::make_unique<Event[]>(OSCondition::kRingSize);
    for (int32_t i = 0; i < OSCondition::kMaxWaiters; ++i)
        ASSERT_TRUE(OSConditionTestAccess::enqueue(condition, &events[i])) << i;
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 2047);
    EXPECT_FALSE(OSConditionTestAccess::enqueue(condition, &events[2047]));

    // A wait that cannot queue answers -1 and leaves the caller holding the mutex.
    ASSERT_EQ(mutex.lock(), 1);
    EXPECT_EQ(condition.wait(mutex), -1);
    EXPECT_TRUE(mutex.isLockedByCurrentThread());
    EXPECT_EQ(mutex.unlock(), 0);

    // One signal frees one slot.
    EXPECT_EQ(condition.signal(), 0);
    EXPECT_TRUE(OSConditionTestAccess::takeSignal(events[0]));
    // The signal brought the count to 2046, so this event makes it 2047 again and the next one is
    // refused.
    EXPECT_TRUE(OSConditionTestAccess::enqueue(condition, &events[2047]));
    EXPECT_FALSE(OSConditionTestAccess::enqueue(condition, &events[0]));

    EXPECT_EQ(condition.broadcast(), 0);
    // Starts at 1 because event 0 was signalled above and its second queueing was refused; event
    // 2047 did get in.
    for (int32_t i = 1; i < OSCondition::kRingSize; ++i)
        EXPECT_TRUE(OSConditionTestAccess::takeSignal(events[i])) << i;
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 0);
}

TEST(OSCondition, RingKeepsFirstComeOrderAcrossManyWrapArounds)
{
    // A queue model checked against the ring through a long, fixed pseudo-random run of
    // queueing and signalling, which wraps head and tail many times and visits full and empty.
    OSCondition condition;
    auto events = std::make_unique<Event[]>(OSCondition::kRingSize);
    std::deque<int32_t> model;
    // Marks the events now queued, so that no event is in the ring twice and each flag stands for
    // one place in the queue.
    std::vector<bool> inRing(OSCondition::kRingSize, false);
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps, so every run draws the same numbers and a step named in a failure
    // can be reached again.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };

    for (int step = 0; step < 40000; ++step) {
        // Phases that favour queueing, then signalling, so the ring fills up and drains.
        const bool queuePhase = (step / 3000) % 2 == 0;
        // Steps 0 to 2999 queue about 80 times in 100, steps 3000 to 5999 about 20 times, and so
        // on in turn. The shift drops the low bits, which repeat with short periods in this kind
        // of generator.
        const bool queue = (next() >> 16) % 100 < (queuePhase ? 80u : 20u);
        if (queue) {
            int32_t slot = static_cast<int32_t>((next() >> 8) % OSCondition::kRingSize);
            // Steps on to the next free event, from 2047 round to 0. The search ends because at
            // most 2047 of the 2048 events are queued.
            while (inRing[slot])
                slot = (slot + 1) % OSCondition::kRingSize;
            const bool accepted = OSConditionTestAccess::enqueue(condition, &events[slot]);
            // Compared before the model grows: with 2046 queued the event must be accepted, with
            // 2047 refused.
            ASSERT_EQ(accepted, model.size() < 2047u) << "step " << step;
            if (accepted) {
                model.push_back(slot);
                inRing[slot] = true;
            }
        } else {
            // Also runs when nothing is queued; it must still answer 0, and the count check at the
            // end of the step must still find 0.
            ASSERT_EQ(condition.signal(), 0);
            if (!model.empty()) {
                const int32_t expected = model.front();
                model.pop_front();
                inRing[expected] = false;
                // The event at the model's front must be the one set, which is the order check.
                // Taking the signal also clears the flag, so the event can be queued afresh.
                ASSERT_TRUE(OSConditionTestAccess::takeSignal(events[expected])) << "step " << step;
            }
        }
        ASSERT_EQ(OSConditionTestAccess::queued(condition), static_cast<int32_t>(model.size()));
    }
    // Step 39999 falls in phase 13, a signalling one that is cut short after 1000 steps, so events
    // may still be queued here for the broadcast to release.
    EXPECT_EQ(condition.broadcast(), 0);
    for (int32_t slot : model)
        EXPECT_TRUE(OSConditionTestAccess::takeSignal(events[slot]));
}

TEST(OSCondition, SignalWakesTheThreadThatWaitedFirst)
{
    OSCondition condition;
    OSMutex mutex;
    std::vector<int> woken;  // guarded by mutex
    constexpr int kWaiters = 3;
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // The index is copied because the loop variable moves on while the thread runs; the rest
        // is shared by reference and outlives the joins below.
        waiters.push_back(std::make_unique<TestThread>([&, i] {
            EXPECT_EQ(mutex.lock(), 1);
            EXPECT_EQ(condition.wait(mutex), 0);
            // wait must come back with the mutex held once, as before the call; the push below
            // depends on it.
            EXPECT_TRUE(mutex.isLockedByCurrentThread());
            EXPECT_EQ(mutex.count(), 1);
            woken.push_back(i);
            EXPECT_EQ(mutex.unlock(), 0);
        }));
        // The next waiter starts only once this one is queued, which fixes the order.
        awaitState([&] { return OSConditionTestAccess::queued(condition) == i + 1; });
    }

    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(condition.signal(), 0);
        // Lets the woken thread record itself before the next signal. Two woken threads would
        // otherwise race for the mutex, and the list would show who won it, not who was signalled
        // first.
        awaitState([&] {
            mutex.lock();
            const bool done = woken.size() == static_cast<size_t>(i + 1);
            mutex.unlock();
            return done;
        });
    }
    for (auto& waiter : waiters)
        waiter->join();
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
}

TEST(OSCondition, WaitLetsGoOfTheMutexAndTakesItBack)
{
    OSCondition condition;
    OSMutex mutex;
    int sharedValue = 0;  // guarded by mutex
    TestThread waiter([&] {
        EXPECT_EQ(mutex.lock(), 1);
        // The value is tested under the mutex and again after each wake-up, so the waiter goes on
        // because of the value, not because of the wake-up alone.
        while (sharedValue == 0)
            EXPECT_EQ(condition.wait(mutex), 0);
        EXPECT_EQ(sharedValue, 7);
        EXPECT_EQ(mutex.unlock(), 0);
    });
    awaitState([&] { return OSConditionTestAccess::queued(condition) == 1; });
    // Queued, the waiter lets go of the mutex (right after queueing), so this lock gets it
    // while the waiter is still inside wait.
    EXPECT_EQ(mutex.lock(), 1);
    sharedValue = 7;
    // Sent with the mutex still held: the waiter is signalled now but cannot return from wait
    // until the unlock below, and then reads 7.
    EXPECT_EQ(condition.broadcast(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
    waiter.join();
}

TEST(OSCondition, DestroyingTheConditionWakesItsWaiters)
{
    auto condition = std::make_unique<OSCondition>();
    OSMutex mutex;
    std::atomic<int> results{0};
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(std::make_unique<TestThread>([&] {
            mutex.lock();
            // The pointer is read once, on the way into wait, and the main thread resets it after
            // all four are queued, so no thread reads it while it changes.
            if (condition->wait(mutex) == 0)
                ++results;
            mutex.unlock();
        }));
    awaitState([&] { return OSConditionTestAccess::queued(*condition) == 4; });
    // Destruction stands in for a broadcast: each of the four waits must answer 0, or the final
    // count falls short of 4.
    condition.reset();
    for (auto& waiter : waiters)
        waiter->join();
    EXPECT_EQ(results.load(), 4);
}

TEST(OSCondition, ProducerAndConsumersHandOverEveryItem)
{
    OSCondition condition;
    OSMutex mutex;
    std::deque<int> items;  // guarded by mutex
    bool finished = false;  // guarded by mutex
    constexpr int kItems = 2000;
    constexpr int kConsumers = 3;
    std::atomic<long> sum{0};
    std::atomic<int> taken{0};
    {
        std::vector<std::unique_ptr<TestThread>> consumers;
        for (int c = 0; c < kConsumers; ++c)
            consumers.push_back(std::make_unique<TestThread>([&] {
                mutex.lock();
                for (;;) {
                    // A loop, because another consumer may take the item before the woken one has
                    // the mutex back. Testing finished here keeps a consumer that comes late from
                    // waiting for a broadcast already sent.
                    while (items.empty() && !finished)
                        EXPECT_EQ(condition.wait(mutex), 0);
                    // Leaves only when the queue is empty, so items still there when finished is
                    // set are handed out first.
                    if (items.empty())
                        break;
                    sum += items.front();
                    ++taken;
                    items.pop_front();
                }
                mutex.unlock();
            }));
        for (int i = 1; i <= kItems; ++i) {
            mutex.lock();
            items.push_back(i);
            mutex.unlock();
            // A signal that finds nobody waiting is not kept. No item is lost by that, since
            // consumers look at the queue under the mutex before they wait.
            EXPECT_EQ(condition.signal(), 0);
        }
        mutex.lock();
        // Set under the mutex, so it cannot slip in between a consumer's test of the flag and its
        // queueing.
        finished = true;
        mutex.unlock();
        // Wakes every consumer still waiting; a single signal could leave the others asleep and
        // the block could not finish.
        EXPECT_EQ(condition.broadcast(), 0);
    }
    EXPECT_EQ(taken.load(), kItems);
    // Items 1 to 2000 add up to 2000 x 2001 / 2 = 2001000. With the count, this shows an item lost
    // or handed out twice.
    EXPECT_EQ(sum.load(), static_cast<long>(kItems) * (kItems + 1) / 2);
}

TEST(OSCondition, ConcurrentBroadcastsWakeEveryWaiter)
{
    OSCondition condition;
    OSMutex mutex;
    constexpr int kWaiters = 16;
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.push_back(std::make_unique<TestThread>([&] {
            mutex.lock();
            EXPECT_EQ(condition.wait(mutex), 0);
            ++woken;
            mutex.unlock();
        }));
    // Each thread waits once, without a loop, so all 16 must be queued before the first broadcast;
    // a late one would find nobody left to wake it.
    awaitState([&] { return OSConditionTestAccess::queued(condition) == kWaiters; });
    {
        // The two broadcasts may share the waiters in any way, or one may find the ring already
        // empty; both must answer 0.
        TestThread a([&] { EXPECT_EQ(condition.broadcast(), 0); });
        TestThread b([&] { EXPECT_EQ(condition.broadcast(), 0); });
    }
    for (auto& waiter : waiters)
        waiter->join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_EQ(OSConditionTestAccess::queued(condition), 0);
}
