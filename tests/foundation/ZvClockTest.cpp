// The program clock, its dates and the sleeps measured on it.
#include "foundation/ZvClock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvSleep.h"
#include "foundation/ZvString.h"
#include "platform/PlatformClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Zelvora;
using Zelvora::Threads::sleepForTimeInterval;
using Zelvora::Threads::sleepUntil;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where the program clock starts.
constexpr double kUnixSecondsAt2001 = 978307200.0;

double systemSecondsSince2001()
{
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceUnixEpoch).count() - kUnixSecondsAt2001;
}

// The anchor is truncated to whole milliseconds and the two clocks are read a moment apart,
// so agreement within a second is plenty; a wrong calendar step would be off by a day.
constexpr double kAgreement = 1.0;

} // namespace

TEST(ZvClock, AgreesWithTheSystemTime)
{
    EXPECT_NEAR(ZvTimeNow(), systemSecondsSince2001(), kAgreement);
    ZvTimeInitialize();
    EXPECT_NEAR(ZvTimeNow(), systemSecondsSince2001(), kAgreement);
}

TEST(ZvClock, NeverRunsBackwardsBetweenAnchors)
{
    double previous = ZvTimeNow();
    for (int i = 0; i < 20000; ++i) {
        const double now = ZvTimeNow();
        ASSERT_GE(now, previous) << "read " << i;
        previous = now;
    }
}

TEST(ZvClock, BrokenDownSystemTimeMatchesTheCalendar)
{
    // Read the platform's time between two readings of the same realtime clock; retry when a
    // second boundary falls between them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        using std::chrono::system_clock;
        const std::time_t before = system_clock::to_time_t(system_clock::now());
        const Platform::SystemTime now = Platform::systemTimeUtc();
        const std::time_t after = system_clock::to_time_t(system_clock::now());
        if (before != after)
            continue;
        const std::tm expected = *std::gmtime(&before);
        EXPECT_EQ(now.year, expected.tm_year + 1900);
        EXPECT_EQ(now.month, expected.tm_mon + 1);
        EXPECT_EQ(now.day, expected.tm_mday);
        EXPECT_EQ(now.dayOfWeek, expected.tm_wday);
        EXPECT_EQ(now.hour, expected.tm_hour);
        EXPECT_EQ(now.minute, expected.tm_min);
        EXPECT_EQ(now.second, expected.tm_sec);
        EXPECT_GE(now.milliseconds, 0);
        EXPECT_LT(now.milliseconds, 1000);
        return;
    }
    FAIL() << "the second never stood still long enough to compare";
}

TEST(ZvClock, ReadersAndReanchoringThreadsAgree)
{
    // Readers run while other threads keep taking new anchors; no reader may see one anchor's
    // counter with another's seconds, which would throw its answer far off.
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    {
        std::vector<std::jthread> threads;
        for (int r = 0; r < 4; ++r)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    const double now = ZvTimeNow();
                    if (std::fabs(now - systemSecondsSince2001()) > kAgreement)
                        ++badReads;
                }
            });
        for (int w = 0; w < 2; ++w)
            threads.emplace_back([&] {
                while (!stop.load())
                    ZvTimeInitialize();
            });
        for (int r = 0; r < 4; ++r)
            threads[r].join();
        stop = true;
    }
    EXPECT_EQ(badReads.load(), 0);
}

TEST(ZvDate, FactoriesDoTheTimeArithmetic)
{
    const double before = ZvTimeNow();
    auto now = ZvDate::date();
    auto later = ZvDate::dateWithTimeIntervalSinceNow(10.0);
    const double after = ZvTimeNow();
    ASSERT_TRUE(now && later);
    EXPECT_GE(now->timeInterval(), before);
    EXPECT_LE(now->timeInterval(), after);
    EXPECT_GE(later->timeInterval(), before + 10.0);
    EXPECT_LE(later->timeInterval(), after + 10.0);

    auto fixed = ZvDate::dateWithTimeInterval(12.75);
    EXPECT_EQ(fixed->timeInterval(), 12.75);
    auto moved = fixed->dateByAddingTimeInterval(-2.5);
    EXPECT_EQ(moved->timeInterval(), 10.25);
    EXPECT_EQ(fixed->timeInterval(), 12.75);  // dates never change
    EXPECT_NE(moved.get(), fixed.get());
    EXPECT_EQ(moved->retainCount(), 1);
}

TEST(ZvDate, HashIsTheSecondsCutTowardZero)
{
    struct Case
    {
        double seconds;
        uint32_t hash;
    };
    const Case cases[] = {
        {12.75, 12u},
        {12.0, 12u},
        {0.999, 0u},
        {-0.5, 0u},
        {-12.75, static_cast<uint32_t>(-12)},
        {4294967296.0 + 5.5, 5u},  // low 32 bits
        {789456123.4, 789456123u},
        {std::numeric_limits<double>::quiet_NaN(), 0u},
        {std::numeric_limits<double>::infinity(), 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvDate::dateWithTimeInterval(c.seconds)->hash(), c.hash) << c.seconds;
}

TEST(ZvDate, EqualDatesHoldEqualSeconds)
{
    auto a = ZvDate::dateWithTimeInterval(12.75);
    auto b = ZvDate::dateWithTimeInterval(12.75);
    auto c = ZvDate::dateWithTimeInterval(12.5);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(b->isEqual(a.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_TRUE(a->isEqual(a.get()));
    EXPECT_FALSE(a->isEqual(nullptr));

    // Anything that is not a date compares by identity.
    ZvObjectPtr<ZvObject> plain = ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc());
    EXPECT_FALSE(a->isEqual(plain.get()));
}

TEST(ZvDate, ClassRecordDescriptionAndCopy)
{
    auto date = ZvDate::dateWithTimeInterval(3.0);
    EXPECT_STREQ(date->classInfo()->className, "ZvDate");
    EXPECT_EQ(date->classInfo()->superclass, &ZvObject::classRecord);
    EXPECT_TRUE(date->isKindOfClass(&ZvDate::classRecord));
    auto text = date->description();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->length(), 0u);
    EXPECT_FALSE(date->copy());
}

TEST(ZvSleep, EverySleepLastsAtLeastOneMillisecond)
{
    // Only lower bounds: a sleep may always last longer than asked.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double seconds : {0.0, -1.0, 0.0004, nan}) {
        const double before = ZvTimeNow();
        sleepForTimeInterval(seconds);
        EXPECT_GE(ZvTimeNow(), before + 0.001) << seconds;
    }
    const double before = ZvTimeNow();
    sleepUntil(before - 100.0);
    EXPECT_GE(ZvTimeNow(), before + 0.001);
}

TEST(ZvSleep, SleepsTheWholeMillisecondsAsked)
{
    const double before = ZvTimeNow();
    sleepForTimeInterval(0.0157);
    EXPECT_GE(ZvTimeNow(), before + 0.015);

    const double target = ZvTimeNow() + 0.02;
    sleepUntil(target);
    // Cut to whole milliseconds, so up to one millisecond short of the target.
    EXPECT_GE(ZvTimeNow(), target - 0.001);
}
