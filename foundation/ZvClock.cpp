#include "foundation/ZvClock.h"

#include "platform/PlatformClock.h"

#include <atomic>
#include <cstdint>

namespace Zelvora {

namespace {

// After 23 h 59 min on one anchor the counter's drift against the system time is corrected by
// taking a new anchor.
constexpr double kReanchorAfterMilliseconds = 86340000.0;

// Day number of 1 January 2001, where the program clock starts.
constexpr int32_t kDayNumberOfEpoch = 730486;

bool isLeapYear(int32_t year) noexcept
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t daysInMonth(int32_t month, int32_t year) noexcept
{
    if (month == 2)
        return isLeapYear(year) ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11)
        return 30;
    return 31;
}

// 1 January of year 1 is day 1.
int32_t dayNumber(int32_t day, int32_t month, int32_t year) noexcept
{
    int32_t days = day;
    for (int32_t m = 1; m < month; ++m)
        days += daysInMonth(m, year);
    const int32_t before = year - 1;
    return days + 365 * before + before / 4 - before / 100 + before / 400;
}

double secondsOf(const Platform::SystemTime& t) noexcept
{
    return static_cast<double>(dayNumber(t.day, t.month, t.year) - kDayNumberOfEpoch) * 86400.0
         + t.hour * 3600.0 + t.minute * 60.0 + t.second + t.milliseconds / 1000.0;
}

struct Anchor
{
    double counterMilliseconds;
    double seconds;
};

Anchor takeAnchor() noexcept
{
    const double counter = Platform::counterMilliseconds();
    return Anchor{counter, secondsOf(Platform::systemTimeUtc())};
}

// The published anchor, as a sequence lock whose readers never wait: the sequence is odd while
// a writer stores the pair, and a reader that sees it odd or changed simply takes an anchor of
// its own instead (it would be equivalent to the one being written). Sequence 0: no anchor yet.
std::atomic<uint32_t> g_sequence{0};
std::atomic<double> g_counterMilliseconds{0.0};
std::atomic<double> g_seconds{0.0};

void publish(const Anchor& anchor) noexcept
{
    uint32_t sequence = g_sequence.load(std::memory_order_relaxed);
    // Another thread is storing an equivalent anchor right now; leave it to that one.
    if ((sequence & 1u) != 0
        || !g_sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed))
        return;
    std::atomic_thread_fence(std::memory_order_release);
    g_counterMilliseconds.store(anchor.counterMilliseconds, std::memory_order_relaxed);
    g_seconds.store(anchor.seconds, std::memory_order_relaxed);
    g_sequence.store(sequence + 2, std::memory_order_release);
}

bool readPublished(Anchor& anchor) noexcept
{
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    if (before == 0 || (before & 1u) != 0)
        return false;
    anchor.counterMilliseconds = g_counterMilliseconds.load(std::memory_order_relaxed);
    anchor.seconds = g_seconds.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return g_sequence.load(std::memory_order_relaxed) == before;
}

} // namespace

void ZvTimeInitialize() noexcept { publish(takeAnchor()); }

double ZvTimeNow() noexcept
{
    const double reading = Platform::counterMilliseconds();
    Anchor anchor;
    if (readPublished(anchor)) {
        const double elapsed = reading - anchor.counterMilliseconds;
        if (elapsed <= kReanchorAfterMilliseconds)
            return anchor.seconds + elapsed * 0.001;
    }
    // No anchor yet, one being stored, or a day has passed: anchor now; elapsed is then 0.
    const Anchor fresh = takeAnchor();
    publish(fresh);
    return fresh.seconds;
}

} // namespace Zelvora
