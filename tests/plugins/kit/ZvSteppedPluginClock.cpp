/*
 * Replaces the plug-in clock with a time held in atomics. The installed functions are static, so
 * they reach the living instance through one global pointer, set before they are installed. A
 * sleep moves the time or rests briefly, is counted, runs the hooks and then yields the processor.
 */
#include "tests/plugins/kit/ZvSteppedPluginClock.h"

#include "plugins/framework/ZvPluginClock.h"

#include <cassert>
#include <chrono>
#include <thread>

namespace Zelvora::PluginTestKit {

namespace {
std::atomic<ZvSteppedPluginClock*> installed{nullptr};
}

ZvSteppedPluginClock::ZvSteppedPluginClock(double start, ZvClockSleep sleep) : sleepMode_(sleep), now_(start)
{
    ZvSteppedPluginClock* none = nullptr;
    // The exchange stands outside the assert so that it still happens when NDEBUG removes the
    // assert.
    [[maybe_unused]] const bool first = installed.compare_exchange_strong(none, this);
    assert(first && "one stepped clock at a time");
    ZvPluginClock::install(&installedNow, &installedSleep);
}

ZvSteppedPluginClock::~ZvSteppedPluginClock()
{
    ZvPluginClock::install(nullptr, nullptr);
    installed.store(nullptr);
}

double ZvSteppedPluginClock::now() const noexcept { return now_.load(); }

void ZvSteppedPluginClock::advance(double seconds) noexcept
{
    double current = now_.load();
    // A failed exchange reloads current, so advances from several threads add up: 1000 with 0.5
    // and 0.25 ends at 1000.75.
    while (!now_.compare_exchange_weak(current, current + seconds)) {
    }
}

double ZvSteppedPluginClock::slept() const noexcept { return slept_.load(); }

int32_t ZvSteppedPluginClock::sleeps() const noexcept { return sleeps_.load(); }

void ZvSteppedPluginClock::onSleep(std::function<void()> hook)
{
    std::lock_guard lock(hooksMutex_);
    hooks_.push_back(std::move(hook));
}

double ZvSteppedPluginClock::installedNow() noexcept
{
    ZvSteppedPluginClock* clock = installed.load();
    return clock ? clock->now() : 0.0;
}

void ZvSteppedPluginClock::installedSleep(double seconds) noexcept
{
    ZvSteppedPluginClock* clock = installed.load();
    if (!clock)
        return;
    if (clock->sleepMode_ == ZvClockSleep::waits)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
        clock->advance(seconds);
    // Counts the requested seconds in both modes: under waits, a sleep of 0.5 adds 0.5 here though
    // now() stays put.
    double total = clock->slept_.load();
    while (!clock->slept_.compare_exchange_weak(total, total + seconds)) {
    }
    clock->sleeps_.fetch_add(1);
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(clock->hooksMutex_);
        // The hooks run from a copy with the lock released, so a hook may itself call onSleep();
        // what it adds first runs at the next sleep.
        hooks = clock->hooks_;
    }
    for (const auto& hook : hooks)
        hook();
    // Other threads of the test get the processor, as after a real sleep.
    if (const double pause = clock->realPause_.load(); pause > 0.0)
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    else
        std::this_thread::yield();
}

} // namespace Zelvora::PluginTestKit
