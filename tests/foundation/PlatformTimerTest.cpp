// The multimedia timers' stand-in: one-shot and periodic timers on the timer thread, killing
// (synchronously, and from inside a callback), re-arming from a callback, refused arguments,
// resolution requests and the absolute-deadline sleep.
#include "platform/PlatformTimer.h"

#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Filled on the timer thread and read by the test, hence the atomics. The caller's id is taken
// where the probe is made, so that must be the test's own thread, and the probe must outlive its
// timer.
struct Probe
{
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastId{0};
    std::atomic<int64_t> firstCallAt{0};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller = std::this_thread::get_id();
};

// The count is raised last, so a test that sees the new count also sees the id and time stored
// before it.
void countCall(uint32_t id, void* user)
{
    auto* probe = static_cast<Probe*>(user);
    int64_t expected = 0;
    // Succeeds while the field is still 0, which keeps the time of the first call; later calls
    // leave it alone.
    probe->firstCallAt.compare_exchange_strong(expected, Platform::monotonicNanoseconds());
    if (std::this_thread::get_id() == probe->caller)
        probe->onCallerThread.store(true);
    probe->lastId.store(id);
    probe->calls.fetch_add(1);
}

TEST(PlatformTimer, OneShotFiresOnceOnTheTimerThreadNoEarlierThanItsDelay)
{
    Probe probe;
    // Taken before arming, so the measured span cannot come out shorter than the real one. The
    // delay of 5 ms is 5'000'000 ns.
    const int64_t armedAt = Platform::monotonicNanoseconds();
    const uint32_t id = Platform::timerSetEvent(5, 0, countCall, &probe, Platform::kTimerOneShot);
    ASSERT_NE(id, 0u);
    awaitState([&] { return probe.calls.load() == 1; });
    EXPECT_EQ(probe.lastId.load(), id);
    EXPECT_FALSE(probe.onCallerThread.load());
    EXPECT_GE(probe.firstCallAt.load() - armedAt, 5'000'000);
    // Done after firing: its id is no longer known.
    awaitState([&] { return !Platform::timerKillEvent(id); });
    EXPECT_EQ(probe.calls.load(), 1);
}

TEST(PlatformTimer, PeriodicFiresUntilKilledAndNotAfter)
{
    Probe probe;
    const uint32_t id = Platform::timerSetEvent(1, 1, countCall, &probe,
                                                Platform::kTimerPeriodic | Platform::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    awaitState([&] { return probe.calls.load() >= 5; });
    // A synchronous kill returns when no callback is running any more, so the count read next is
    // final.
    EXPECT_TRUE(Platform::timerKillEvent(id));
    const int calls = probe.calls.load();
    // A second timer's whole life passes: the killed one has had every chance to fire again.
    Probe other;
    ASSERT_NE(Platform::timerSetEvent(3, 0, countCall, &other, 0), 0u);
    awaitState([&] { return other.calls.load() == 1; });
    EXPECT_EQ(probe.calls.load(), calls);
    EXPECT_FALSE(Platform::timerKillEvent(id));
}

// The callback sets entered and left, and the test sets release in between, which fixes the order
// of the two threads.
struct Blocking
{
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
};

void blockUntilReleased(uint32_t, void* user)
{
    auto* blocking = static_cast<Blocking*>(user);
    blocking->entered.store(true);
    while (!blocking->release.load())
        std::this_thread::yield();
    blocking->left.store(true);
}

// The callback is held while a second thread kills its timer. If the kill did not wait, that
// thread would find left still false.
TEST(PlatformTimer, SynchronousKillWaitsForARunningCallback)
{
    Blocking blocking;
    const uint32_t id = Platform::timerSetEvent(1, 0, blockUntilReleased, &blocking,
                                                Platform::kTimerPeriodic | Platform::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    awaitState([&] { return blocking.entered.load(); });
    std::atomic<bool> leftWhenKillReturned{false};
    TestThread killer([&] {
        Platform::timerKillEvent(id);
        leftWhenKillReturned.store(blocking.left.load());
    });
    // Gives the killer time to enter the kill while the callback is blocked. If it starts later,
    // the test still passes but shows less.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    blocking.release.store(true);
    killer.join();
    EXPECT_TRUE(leftWhenKillReturned.load());
}

struct SelfKilling
{
    std::atomic<uint32_t> id{0};
    std::atomic<int> calls{0};
    std::atomic<bool> killed{false};
};

// fetch_add returns the count before the call, so 2 means that the third call does the killing.
// Even a synchronous kill must not wait here, as the callback would be waiting for itself.
void killItself(uint32_t id, void* user)
{
    auto* self = static_cast<SelfKilling*>(user);
    if (self->calls.fetch_add(1) == 2)
        self->killed.store(Platform::timerKillEvent(id));
}

TEST(PlatformTimer, ACallbackMayKillItsOwnTimer)
{
    SelfKilling self;
    const uint32_t id = Platform::timerSetEvent(1, 0, killItself, &self,
                                                Platform::kTimerPeriodic | Platform::kTimerKillSynchronous);
    ASSERT_NE(id, 0u);
    awaitState([&] { return self.killed.load(); });
    // The life of a second timer gives a fourth call time to appear if the kill had no effect.
    Probe other;
    ASSERT_NE(Platform::timerSetEvent(3, 0, countCall, &other, 0), 0u);
    awaitState([&] { return other.calls.load() == 1; });
    EXPECT_EQ(self.calls.load(), 3);
}

struct Rearming
{
    std::atomic<int> ticks{0};
    std::atomic<uint32_t> currentId{0};
};

// The tick of the timer-driven back ends: kill the one-shot that fired, arm the next.
void rearm(uint32_t id, void* user)
{
    auto* state = static_cast<Rearming*>(user);
    Platform::timerKillEvent(id);
    // The first nine ticks arm a successor. At the tenth, 9 + 1 is no longer below 10 and the
    // chain ends.
    if (state->ticks.fetch_add(1) + 1 < 10)
        state->currentId.store(Platform::timerSetEvent(1, 0, rearm, user, Platform::kTimerKillSynchronous));
}

TEST(PlatformTimer, OneShotsReArmedFromTheirCallbackKeepTicking)
{
    Rearming state;
    state.currentId.store(Platform::timerSetEvent(1, 0, rearm, &state, Platform::kTimerKillSynchronous));
    ASSERT_NE(state.currentId.load(), 0u);
    awaitState([&] { return state.ticks.load() == 10; });
    Probe other;
    ASSERT_NE(Platform::timerSetEvent(3, 0, countCall, &other, 0), 0u);
    awaitState([&] { return other.calls.load() == 1; });
    EXPECT_EQ(state.ticks.load(), 10);
}

// The id 0 stands for a timer that was not armed. Refused are a missing callback, a delay of 0 and
// one of 1'000'001, just above the largest period; kills of unknown ids fail as well.
TEST(PlatformTimer, RefusesWhatItCannotServe)
{
    Probe probe;
    EXPECT_EQ(Platform::timerSetEvent(5, 0, nullptr, &probe, 0), 0u);
    EXPECT_EQ(Platform::timerSetEvent(0, 0, countCall, &probe, 0), 0u);
    EXPECT_EQ(Platform::timerSetEvent(1'000'001, 0, countCall, &probe, 0), 0u);
    EXPECT_FALSE(Platform::timerKillEvent(0));
    EXPECT_FALSE(Platform::timerKillEvent(0xFFFFFFF0u));
    EXPECT_EQ(probe.calls.load(), 0);
}

TEST(PlatformTimer, ResolutionRequestsArePairedWithinTheCaps)
{
    Platform::TimerCaps caps;
    ASSERT_TRUE(Platform::timerGetDevCaps(&caps));
    EXPECT_EQ(caps.periodMin, 1u);
    EXPECT_EQ(caps.periodMax, 1'000'000u);
    EXPECT_FALSE(Platform::timerGetDevCaps(nullptr));
    // Other code in the process may hold requests of its own, so the counts are compared with this
    // one. An end without a begin can be expected to fail only if none were held.
    const uint32_t before = Platform::timerActivePeriods();
    EXPECT_TRUE(Platform::timerBeginPeriod(1));
    EXPECT_TRUE(Platform::timerBeginPeriod(2));
    EXPECT_FALSE(Platform::timerBeginPeriod(0));
    EXPECT_EQ(Platform::timerActivePeriods(), before + 2);
    EXPECT_TRUE(Platform::timerEndPeriod(2));
    EXPECT_TRUE(Platform::timerEndPeriod(1));
    EXPECT_EQ(Platform::timerActivePeriods(), before);
    if (before == 0) {
        EXPECT_FALSE(Platform::timerEndPeriod(1));
    }
}

TEST(PlatformTimer, SleepUntilReachesItsDeadline)
{
    // The deadline is a point on the monotonic clock, here 3 ms ahead, and not a duration.
    // Sleeping until the same point a second time therefore adds no wait.
    const int64_t deadline = Platform::monotonicNanoseconds() + 3'000'000;
    Platform::sleepUntilNanoseconds(deadline);
    EXPECT_GE(Platform::monotonicNanoseconds(), deadline);
    // A deadline already passed returns at once (and so does one of 0).
    Platform::sleepUntilNanoseconds(deadline);
    Platform::sleepUntilNanoseconds(0);
}

} // namespace
