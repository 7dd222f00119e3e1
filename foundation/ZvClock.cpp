#include "foundation/ZvClock.h"

#include "platform/PlatformClock.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace Zelvora {

namespace {

// After 23 h 59 min on one anchor the counter's drift against the system time is corrected by
// taking a new anchor.
constexpr double kReanchorAfterMilliseconds = 86340000.0;

// Day number of 1 January 2001, where the program clock starts.
constexpr int32_t kDayNumberOfEpoch = 730486;

double secondsOf(const Platform::SystemTime& t) noexcept
{
    return ZvTimeFromComponents(t.day, t.month, t.year, t.hour, t.minute, t.second, t.milliseconds);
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
    // Release stores rather than a fence (which ThreadSanitizer cannot follow): a reader that
    // sees either new value also sees the odd sequence stored before it.
    g_counterMilliseconds.store(anchor.counterMilliseconds, std::memory_order_release);
    g_seconds.store(anchor.seconds, std::memory_order_release);
    g_sequence.store(sequence + 2, std::memory_order_release);
}

bool readPublished(Anchor& anchor) noexcept
{
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    if (before == 0 || (before & 1u) != 0)
        return false;
    // Acquire loads keep the second look at the sequence after both values.
    anchor.counterMilliseconds = g_counterMilliseconds.load(std::memory_order_acquire);
    anchor.seconds = g_seconds.load(std::memory_order_acquire);
    return g_sequence.load(std::memory_order_relaxed) == before;
}

bool isLeapYear(int64_t year) noexcept
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

int32_t ZvDaysInMonth(int32_t month, int32_t year) noexcept
{
    if (month == 2)
        return isLeapYear(year) ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11)
        return 30;
    return 31;
}

int32_t ZvDayNumber(int32_t day, int32_t month, int32_t year) noexcept
{
    // In 64 bits, so that no year or month makes the sum undefined; the answer keeps the low
    // 32 bits. Months past December count 31 days each, as summing month by month would.
    int64_t days = day;
    const int32_t wholeMonths = month - 1;
    for (int32_t m = 1; m <= wholeMonths && m <= 12; ++m)
        days += ZvDaysInMonth(m, year);
    if (wholeMonths > 12)
        days += int64_t(wholeMonths - 12) * 31;
    const int64_t before = int64_t(year) - 1;
    days += 365 * before + before / 4 - before / 100 + before / 400;
    return static_cast<int32_t>(static_cast<uint32_t>(days));
}

double ZvTimeFromComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                            int32_t millisecond) noexcept
{
    return static_cast<double>(int64_t(ZvDayNumber(day, month, year)) - kDayNumberOfEpoch) * 86400.0
         + hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0;
}

uint32_t ZvMillisecondsSince(double seconds) noexcept
{
    const double elapsed = ZvTimeNow() - seconds;
    if (!(elapsed > 0.0) || !std::isfinite(elapsed))
        return 0;
    // Whole seconds modulo 4,294,967 keep the product below 2^32 (and the conversion defined,
    // however far back `seconds` lies).
    const double whole = std::trunc(elapsed);
    const auto wrapped = static_cast<uint32_t>(std::fmod(whole, 4294967.0));
    const auto fraction = static_cast<uint32_t>((elapsed - whole) * 1000.0);
    return wrapped * 1000u + fraction;
}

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
