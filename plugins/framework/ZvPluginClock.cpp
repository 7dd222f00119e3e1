/*
 * Sends every read and sleep through two replaceable function pointers, so the same plug-in code
 * can run on real or simulated time.
 */
#include "plugins/framework/ZvPluginClock.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace Zelvora {

namespace {

double realNow() noexcept { return ZvTimeNow(); }
void realSleep(double seconds) noexcept { Threads::ZvThread::sleepForTimeInterval(seconds); }

std::atomic<ZvPluginClockNow> currentNow{&realNow};
std::atomic<ZvPluginClockSleep> currentSleep{&realSleep};

} // namespace

double ZvPluginClock::now() noexcept { return currentNow.load(std::memory_order_acquire)(); }

void ZvPluginClock::sleep(double seconds) noexcept { currentSleep.load(std::memory_order_acquire)(seconds); }

void ZvPluginClock::sleepUntilPosted(double seconds)
{
    // An installed clock must get the whole wait, as waiting on the real message queue would not
    // advance its time.
    if (currentSleep.load(std::memory_order_acquire) != &realSleep) {
        sleep(seconds);
        return;
    }
    // Rounded up to whole milliseconds: 0.0101 s waits 11 ms, and zero or less waits 1 ms.
    const auto timeout = std::chrono::milliseconds(std::max(int64_t(1), int64_t(std::ceil(seconds * 1000.0))));
    Platform::ThreadMessage message;
    if (Platform::waitMessage(message, timeout) != Platform::MessageWait::message)
        return;
    // The message that ended the wait is already off the queue, so it is dispatched by itself
    // before the rest are run.
    Platform::dispatchMessage(message);
    Threads::ZvThread::processPendingMessages();
}

void ZvPluginClock::install(ZvPluginClockNow now, ZvPluginClockSleep sleep) noexcept
{
    // The halves are stored one after the other, so a thread running meanwhile could pair a new
    // clock with an old sleep. A null restores its own half alone.
    currentNow.store(now ? now : &realNow, std::memory_order_release);
    currentSleep.store(sleep ? sleep : &realSleep, std::memory_order_release);
}

} // namespace Zelvora
