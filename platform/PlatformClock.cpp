#include "platform/PlatformClock.h"

#include <cerrno>
#include <chrono>
#include <time.h>

namespace Platform {

double counterMilliseconds() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

int64_t threadCpuNanoseconds() noexcept
{
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

SystemTime systemTimeUtc() noexcept
{
    using namespace std::chrono;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);

    // Days and time of day by calendar arithmetic: gmtime_r would take the time-zone lock.
    const sys_seconds wholeSeconds{seconds{now.tv_sec}};
    const sys_days day = floor<days>(wholeSeconds);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{wholeSeconds - day};

    SystemTime result;
    result.year = static_cast<int32_t>(date.year());
    result.month = static_cast<int32_t>(static_cast<unsigned>(date.month()));
    result.day = static_cast<int32_t>(static_cast<unsigned>(date.day()));
    result.dayOfWeek = static_cast<int32_t>(weekday{day}.c_encoding());
    result.hour = static_cast<int32_t>(clock.hours().count());
    result.minute = static_cast<int32_t>(clock.minutes().count());
    result.second = static_cast<int32_t>(clock.seconds().count());
    result.milliseconds = static_cast<int32_t>(now.tv_nsec / 1000000);
    return result;
}

SystemTime systemTimeLocal() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r need not read TZ again; tzset makes a changed zone count.
    ::tzset();
    tm local{};
    SystemTime result;
    if (!::localtime_r(&now.tv_sec, &local))
        return systemTimeUtc();
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.dayOfWeek = local.tm_wday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    // A leap second (60) is shown as the last ordinary second.
    result.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    result.milliseconds = static_cast<int32_t>(now.tv_nsec / 1000000);
    return result;
}

void sleepMilliseconds(uint32_t milliseconds) noexcept
{
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal handler interrupts nanosleep; go on sleeping for what is left.
    while (::nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

} // namespace Platform
