// ZvSteppedPluginClock: while it lives, the plug-in clock (ZvPluginClock) reads the test's time,
// and every sleep advances that time by the slept interval and then runs the test's sleep hooks
// on the sleeping thread (a device simulator answers there), so discovery never really waits.
// With ZvClockSleep::waits the time moves only when the test advances it, and a sleep rests 1 ms
// of real time instead: a plug-in's timed loop then runs its steps exactly when the test says.
// One at a time.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace Zelvora::PluginTestKit {

enum class ZvClockSleep {
    advances,  // a sleep advances the time
    waits,     // a sleep rests 1 ms of real time; only advance() moves the time
};

class ZvSteppedPluginClock
{
public:
    explicit ZvSteppedPluginClock(double start = 1000.0, ZvClockSleep sleep = ZvClockSleep::advances);
    ~ZvSteppedPluginClock();
    ZvSteppedPluginClock(const ZvSteppedPluginClock&) = delete;
    ZvSteppedPluginClock& operator=(const ZvSteppedPluginClock&) = delete;

    double now() const noexcept;
    void advance(double seconds) noexcept;
    // Total seconds the plug-in slept, and how many sleeps.
    double slept() const noexcept;
    int32_t sleeps() const noexcept;
    // Runs after each sleep's advance.
    void onSleep(std::function<void()> hook);
    // Each sleep also really sleeps this long (0 by default), so a thread that loops on its
    // sleeps leaves the processor to the others as on the real clock.
    void setRealPause(double seconds) noexcept { realPause_.store(seconds); }

private:
    static double installedNow() noexcept;
    static void installedSleep(double seconds) noexcept;

    ZvClockSleep sleepMode_;
    std::atomic<double> now_;
    std::atomic<double> slept_{0.0};
    std::atomic<int32_t> sleeps_{0};
    std::atomic<double> realPause_{0.0};
    std::mutex hooksMutex_;
    std::vector<std::function<void()>> hooks_;
};

} // namespace Zelvora::PluginTestKit
