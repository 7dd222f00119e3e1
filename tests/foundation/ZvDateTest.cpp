// Day numbers, julian days, date and duration texts, and the clock arithmetic on them.
#include "foundation/ZvClock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// Copies by pointer and length, so a NUL inside the result would show up in a comparison instead
// of ending it early.
std::u16string units(const ZvString* string) { return {string->wideChars(), string->length()}; }

// Widens char by char without decoding, which is right only for ASCII input.
std::u16string widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

double julianDayOf(const char16_t* date) { return ZvTimeFromString(text(date).get()); }

// Julian day of midnight at the start of a day number's day (1 January of year 1 is day 1).
constexpr double kJulianDayOfDayZero = 1721424.5;

// The day number of a date by the standard library's calendar, as an independent reference.
int32_t referenceDayNumber(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    const sys_days day{year{y} / month{m} / std::chrono::day{d}};
    const sys_days first{year{1} / January / 1};
    // The difference between 1 January of year 1 and itself is 0, and the 1 added makes it day 1
    // as in ZvDayNumber.
    return static_cast<int32_t>((day - first).count()) + 1;
}

// Seconds from 1970-01-01 to the program clock's start, 2001-01-01.
constexpr double kUnixSecondsAt2001 = 978307200.0;

double unixSecondsNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// ---- Day numbers and months

TEST(ZvCalendar, DaysInMonthFollowTheLeapYearRule)
{
    struct Case
    {
        int32_t year;
        int32_t february;
    };
    // Covers each branch of the Gregorian rule: 2024 is divisible by 4, 1900 and 2100 by 100 but
    // not 400, and 2000 and 2400 by 400.
    const Case years[] = {{2000, 29}, {1900, 28}, {2024, 29}, {2023, 28}, {2100, 28}, {2400, 29}, {1, 28}, {4, 29}};
    // The 0 stands in February's place and is never compared, because the loop skips month 2.
    const int32_t others[] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (const Case& c : years) {
        EXPECT_EQ(ZvDaysInMonth(2, c.year), c.february) << c.year;
        for (int32_t month = 1; month <= 12; ++month) {
            if (month != 2) {
                EXPECT_EQ(ZvDaysInMonth(month, c.year), others[month - 1]) << month << "/" << c.year;
            }
        }
    }
}

TEST(ZvCalendar, DayNumbersCountFromTheFirstOfJanuaryOfYearOne)
{
    struct Case
    {
        int32_t day, month, year;
        int32_t number;
    };
    // Year 1 has 365 days, so 1 January of year 2 is number 366. The 2024 rows sit on either side
    // of the leap day's end, and 730486 is the day on which the program clock starts.
    const Case cases[] = {
        {1, 1, 1, 1},
        {31, 12, 1, 365},
        {1, 1, 2, 366},
        {1, 1, 2001, 730486},
        {31, 12, 2000, 730485},
        {1, 3, 2024, 738946},
        {29, 2, 2024, 738945},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvDayNumber(c.day, c.month, c.year), c.number) << c.day << "." << c.month << "." << c.year;
}

TEST(ZvCalendar, DayNumbersAgreeWithTheStandardCalendarEveryDay)
{
    // The span holds more than two full 400-year cycles' worth of leap-year cases around the
    // century years 1600 to 2400. It runs through roughly 295,000 days, so the check is an ASSERT
    // that stops at the first mismatch.
    for (int year = 1596; year <= 2404; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= ZvDaysInMonth(month, year); ++day)
                ASSERT_EQ(ZvDayNumber(day, month, year), referenceDayNumber(year, unsigned(month), unsigned(day)))
                    << day << "." << month << "." << year;
}

TEST(ZvCalendar, TimeFromComponentsCountsFromTheClockStart)
{
    EXPECT_EQ(ZvTimeFromComponents(1, 1, 2001, 0, 0, 0, 0), 0.0);
    // 1 March 2024 is day 738946, which is 8460 days after 730486. 8460 * 86400 + 43200 for noon
    // gives 730987200, and the 500 milliseconds add the half second.
    EXPECT_EQ(ZvTimeFromComponents(1, 3, 2024, 12, 0, 0, 500), 730987200.5);
    EXPECT_EQ(ZvTimeFromComponents(31, 12, 2000, 23, 59, 59, 0), -1.0);
    // The Unix epoch lies 978307200 s before the clock's start.
    EXPECT_EQ(ZvTimeFromComponents(1, 1, 1970, 0, 0, 0, 0), -kUnixSecondsAt2001);
}

// ---- Julian days from text

TEST(ZvCalendar, DateTextsGiveJulianDays)
{
    struct Case
    {
        const char16_t* text;
        double julianDay;
    };
    // Friday's midnight is 2454875.5, and 23:31:30 is 84690 s, or 0.980208333 of a day.
    const double friday = 2454876.480208333;
    // A zone is taken off to reach UTC, so +01:00 lowers the result by 1/24 day and -05:30 raises
    // it by 5.5/24. Seconds and the whole time part may be left out, and 24:00 is accepted as
    // midnight of the following day. Julian days begin at noon, which is why midnights end in .5
    // and 2000-01-01 12:00 is the whole number 2451545.
    const Case cases[] = {
        {u"2001-01-01 00:00:00", 2451910.5},
        {u"2009-02-13 23:31:30", friday},
        {u"2009-02-13T23:31:30", friday},
        {u"2009-02-13 \tT 23:31:30  ", friday},
        {u"2000-01-01", 2451544.5},
        {u"2000-01-01 12:00", 2451545.0},
        {u"2009-02-13 23:31:30.25", friday + 0.25 / 86400.0},
        {u"2009-02-13 23:31:30.25+01:00", friday + 0.25 / 86400.0 - 1.0 / 24.0},
        {u"2009-02-13 23:31:30 -05:30 ", friday + 5.5 / 24.0},
        {u"2009-02-13 23:31:30+00:00", friday},
        {u"2000-02-29", 2451603.5},
        {u"2009-02-13 24:00", 2454876.5},
    };
    // The tolerance of 1e-9 day is under a tenth of a millisecond, close to the spacing of doubles
    // at this size.
    for (const Case& c : cases)
        EXPECT_NEAR(julianDayOf(c.text), c.julianDay, 1e-9) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST(ZvCalendar, TextThatIsNotADateGivesZero)
{
    // Parsing is strict. Digit counts are fixed, so "2009-2-13" fails, an hour needs its minutes,
    // a zone needs both hours and minutes, and trailing text other than blanks is refused. The day
    // is checked against 1 to 31. Failure is reported as 0.0, which callers must treat as no date.
    const char16_t* bad[] = {
        u"2009-13-01",          u"2009-02-13x",          u"09-02-13",          u"",
        u"2009-02-00",          u"2009-02-32",           u"2009/02/13",        u"2009-02-13 25:00",
        u"2009-02-13 23:60",    u"2009-02-13 23:31:60",  u"2009-02-13 23:31:", u"2009-02-13 23:31:30 Z",
        u"2009-02-13 23:31 +15:00", u"2009-02-13 23:31 +01:00 x", u"2009-02-13 23", u"12:00",
        u"2009-02-13 23:31:30.25+01", u"2009-2-13",      u"€009-02-13",
    };
    for (const char16_t* t : bad)
        EXPECT_EQ(julianDayOf(t), 0.0) << std::string(t, t + std::char_traits<char16_t>::length(t));
    EXPECT_EQ(ZvTimeFromString(nullptr), 0.0);
}

TEST(ZvCalendar, JulianDaysOfMidnightsMatchTheDayNumbers)
{
    // Two independent calendars: the julian-day formula and the day-number sum.
    for (int year = 1600; year <= 2400; year += 7)
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 15, ZvDaysInMonth(month, year)}) {
                char date[40]; // room for any three ints, so the compiler sees nothing cut
                std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
                const auto t = text(widen(date).c_str());
                // Exact equality is sound here: midnights are whole days plus one half, and a
                // double holds those without rounding.
                ASSERT_EQ(ZvTimeFromString(t.get()), ZvDayNumber(day, month, year) + kJulianDayOfDayZero) << date;
            }
}

TEST(ZvCalendar, ParseDigitsStopsAtTheFirstFailingGroup)
{
    struct Case
    {
        const char* text;
        int32_t stored;
    };
    const Case cases[] = {
        {"2009-02-13", 3}, {"2009-02-1", 2}, {"2009-13-01", 1}, {"2009+02-13", 0},
        {"x009-02-13", 0}, {"2009-02-13extra", 3}, {"0000-01-01", 3}, {"9999-12-31", 3},
    };
    for (const Case& c : cases) {
        int32_t year = -1, month = -1, day = -1;
        // A group gives the digit count, the lowest and highest value, the character that must
        // follow, and where to store the number. The last group's 0 asks for no following
        // character, so "2009-02-13extra" still stores all three.
        const ZvDigitGroup groups[] = {{4, 0, 9999, '-', &year}, {2, 1, 12, '-', &month}, {2, 1, 31, 0, &day}};
        // The result counts the groups stored. "2009+02-13" gives 0 although 2009 itself is in
        // range, so a number is stored only once its separator has matched too. "2009-13-01"
        // stores the year and stops at month 13.
        EXPECT_EQ(ZvParseDigits(c.text, groups), c.stored) << c.text;
        if (c.stored == 3) {
            // atoi stops at the first non-digit, so offsets 0, 5 and 8 read year, month and day
            // independently of the parser.
            EXPECT_EQ(year * 10000 + month * 100 + day,
                      std::atoi(c.text) * 10000 + std::atoi(c.text + 5) * 100 + std::atoi(c.text + 8))
                << c.text;
        }
        if (c.stored < 1) {
            EXPECT_EQ(year, -1) << c.text; // nothing stored past the failure
        }
    }
}

TEST(ZvCalendar, ParsedFieldsAndZones)
{
    ZvDateTime dateTime{};
    // The leading minus belongs to the year, giving -44. With no zone in the text, parsing only
    // fills in the fields and leaves the julian day to be computed later.
    ASSERT_TRUE(ZvParseDate("-0044-03-15 12:30:15.5", dateTime));
    EXPECT_TRUE(dateTime.dateValid);
    EXPECT_TRUE(dateTime.timeValid);
    EXPECT_FALSE(dateTime.zoneValid);
    EXPECT_FALSE(dateTime.julianDayValid);
    EXPECT_EQ(dateTime.year, -44);
    EXPECT_EQ(dateTime.month, 3);
    EXPECT_EQ(dateTime.day, 15);
    EXPECT_EQ(dateTime.hour, 12);
    EXPECT_EQ(dateTime.minute, 30);
    EXPECT_EQ(dateTime.seconds, 15.5);

    // A zone makes the julian day at once, after which the fields no longer count.
    ZvDateTime zoned{};
    ASSERT_TRUE(ZvParseDate("2009-02-13 23:31:30-02:15", zoned));
    EXPECT_TRUE(zoned.julianDayValid);
    EXPECT_FALSE(zoned.dateValid);
    EXPECT_FALSE(zoned.timeValid);
    EXPECT_FALSE(zoned.zoneValid);
    // The zone is kept in signed minutes: -(2 * 60 + 15) = -135. Local time lies behind UTC here,
    // so the julian day below is larger by 135/1440.
    EXPECT_EQ(zoned.zone, -135);
    EXPECT_NEAR(zoned.julianDay, 2454876.480208333 + 135.0 / 1440.0, 1e-9);

    // A zone of 0 does not count as one.
    ZvDateTime utc{};
    ASSERT_TRUE(ZvParseTime("10:00 +00:00", utc));
    EXPECT_FALSE(utc.zoneValid);
    EXPECT_TRUE(utc.timeValid);
    EXPECT_EQ(utc.seconds, 0.0);

    ZvDateTime none{};
    // The hour of a zone needs two digits. Blanks alone are accepted as no zone at all and leave
    // it at 0.
    EXPECT_FALSE(ZvParseTimeZone("+1:00", none));
    EXPECT_TRUE(ZvParseTimeZone("  ", none));
    EXPECT_EQ(none.zone, 0);

    // Without a date the julian day is that of 1 January 2000.
    ZvDateTime timeOnly{};
    ASSERT_TRUE(ZvParseTime("12:00:00", timeOnly));
    ZvComputeJulianDay(timeOnly);
    EXPECT_EQ(timeOnly.julianDay, 2451545.0);
}

// ---- Text from julian days

TEST(ZvCalendar, DescriptionWithFormatWritesTheCalendarText)
{
    struct Case
    {
        double julianDay;
        bool fraction;
        const char16_t* expected;
    };
    // 2454876.480208333 is rounded down and lies about 0.03 ms before 23:31:30, so cutting off the
    // fraction would show second 29; the expected 30 needs rounding first. In the last row 0.75 is
    // a quarter day after the midnight at 0.5, hence 06:00.
    const Case cases[] = {
        {2454876.480208333, false, u"2009-02-13 23:31:30"},
        {2451910.5, false, u"2001-01-01 00:00:00"},
        {2451544.5 + 0.75, false, u"2000-01-01 18:00:00"},
        {2454876.480208333 + 0.25 / 86400.0, true, u"2009-02-13 23:31:30.2500"},
        // "%02.4f" pads to two characters only, which the fraction already exceeds.
        {2451544.5 + 5.5 / 86400.0, true, u"2000-01-01 00:00:5.5000"},
        // Below day 1 the date is all zeros; the time still shows.
        {0.75, false, u"0000-00-00 06:00:00"},
    };
    for (const Case& c : cases) {
        const auto description = ZvDate::descriptionWithFormat(c.julianDay, c.fraction);
        ASSERT_TRUE(description);
        EXPECT_EQ(units(description.get()), c.expected) << c.julianDay;
    }
}

TEST(ZvCalendar, DateTextsRoundTripThroughJulianDays)
{
    int checked = 0;
    for (int year = 1601; year <= 2399; year += 11)
        for (int month = 1; month <= 12; ++month) {
            // Remainder plus one stays between 1 and the month's length, so each generated date is
            // real while the days vary from month to month.
            const int day = 1 + (year + month * 7) % ZvDaysInMonth(month, year);
            const int hour = (year + month) % 24;
            const int minute = (year * 3 + month) % 60;
            const int second = (year * 7 + month * 5) % 60;
            char date[80]; // room for any six ints, so the compiler sees nothing cut
            std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
            const std::u16string wide = widen(date);
            const double julianDay = ZvTimeFromString(text(wide.c_str()).get());
            // Zero is the parser's failure value and would make the comparisons below meaningless.
            ASSERT_NE(julianDay, 0.0) << date;
            EXPECT_EQ(units(ZvDate::descriptionWithFormat(julianDay, false).get()), wide);

            ZvDateTime fields{};
            // Only julianDay is filled in. The two compute calls work from it and write the date
            // and time fields separately.
            fields.julianDay = julianDay;
            ZvComputeYearMonthDay(fields);
            ZvComputeHourMinuteSecond(fields);
            EXPECT_EQ(fields.year * 10000 + fields.month * 100 + fields.day, year * 10000 + month * 100 + day);
            EXPECT_EQ(fields.hour * 100 + fields.minute, hour * 100 + minute) << date;
            // Near 2.4 million days a double resolves only about 0.00004 s, which is coarser than
            // this tolerance. The seconds must therefore come back rounded, not as the raw
            // remainder.
            EXPECT_NEAR(fields.seconds, double(second), 1e-6) << date;
            ++checked;
        }
    // 73 years times 12 months make 876 dates. The bound catches a change to the loops that would
    // quietly leave little tested.
    EXPECT_GT(checked, 800);
}

TEST(ZvCalendar, DaysAndSecondsConvert)
{
    EXPECT_EQ(ZvTimeDaysToSeconds(1.5), 129600.0);
    EXPECT_EQ(ZvTimeSecondsToDays(43200.0), 0.5);
    EXPECT_EQ(ZvTimeSecondsToDays(ZvTimeDaysToSeconds(2451910.5)), 2451910.5);
}

TEST(ZvCalendar, LocalNowFollowsTheZone)
{
    const char* saved = std::getenv("TZ");
    // Copies the value at once, because the setenv below may invalidate the pointer getenv
    // returned.
    const std::string previous = saved ? saved : "";
    // Three and a half hours east of UTC, without daylight saving.
    setenv("TZ", "ZZZ-03:30", 1);
    // 2440587.5 is the julian day of the Unix epoch, and 3.5 * 3600 s moves UTC to the local time
    // of this zone.
    const double expected = (unixSecondsNow() + 3.5 * 3600.0) / 86400.0 + 2440587.5;
    const double local = ZvTimeLocalNow();
    // The environment belongs to the whole process, so TZ is put back before the check. A variable
    // that was not set is removed, since an empty TZ is not the same as none, and tzset makes the
    // C library read it again.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // The two readings lie a moment apart; a wrong zone would be hours off.
    EXPECT_NEAR(local, expected, 2.0 / 86400.0);
}

// ---- Durations

TEST(ZvCalendar, DurationStrings)
{
    struct Case
    {
        float seconds;
        bool shortForm;
        const char16_t* expected;
    };
    // Hundredths are cut, not rounded: 61.057 gives .05 and 59.999 stays at 59.99 instead of
    // becoming a full minute. In the short form 6000.5 s would be "100:00.50", nine characters,
    // and loses its last digit. In the long form 90061.5 s is 25 h 1 min 1.5 s, and the hour shows
    // as 01.
    const Case cases[] = {
        {61.5f, true, u"01:01.50"},
        {61.057f, true, u"01:01.05"},
        {3725.25f, false, u"01:02:05.25"},
        {0.0f, true, u"00:00.00"},
        {0.0f, false, u"00:00:00.00"},
        {59.999f, true, u"00:59.99"},
        {3600.0f, true, u"60:00.00"},        // the minutes do not wrap
        {6000.5f, true, u"100:00.5"},        // cut to eight characters
        {90061.5f, false, u"01:01:01.50"},   // the hours wrap at a day
    };
    for (const Case& c : cases)
        EXPECT_EQ(units(ZvDate::durationString(c.seconds, c.shortForm).get()), c.expected) << c.seconds;

    // Values no 32-bit count of seconds holds still give text of the form's length.
    for (float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        // Such values have no meaningful text, so only the length is checked: at most 8 characters
        // in the short form and 11 in the long one.
        EXPECT_LE(ZvDate::durationString(odd, true)->length(), 8u);
        EXPECT_LE(ZvDate::durationString(odd, false)->length(), 11u);
    }
}

TEST(ZvCalendar, DurationTextsGiveSeconds)
{
    struct Case
    {
        const char16_t* text;
        float seconds;
    };
    // The digits after the point are read as a number of hundredths, not as a decimal fraction, so
    // "05.5" is 5.05 and not 5.5. A lone number is seconds, two parts are minutes and seconds, and
    // leading zeros may be missing.
    const Case cases[] = {
        {u"01:01.50", 61.5f}, {u"01:02:05.25", 3725.25f}, {u"42", 42.0f},    {u"", 0.0f},
        {u"00:59.99", 59.99f}, {u"10:00", 600.0f},        {u"05.5", 5.05f}, {u"1:05", 65.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ZvTimeIntervalFromDurationString(text(c.text).get()), c.seconds)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(ZvTimeIntervalFromDurationString(nullptr), 0.0f);

    // What durationString writes reads back.
    for (float seconds : {61.5f, 3725.25f, 59.75f, 1.0f, 0.5f}) {
        // The sample values have no more than two decimals, so cutting to hundredths loses
        // nothing. A value such as 61.057 would read back as 61.05.
        for (bool shortForm : {true, false})
            EXPECT_FLOAT_EQ(ZvTimeIntervalFromDurationString(ZvDate::durationString(seconds, shortForm).get()), seconds)
                << seconds << (shortForm ? " short" : " long");
    }
}

// ---- Clock arithmetic

TEST(ZvCalendar, MillisecondsSinceAnEarlierTime)
{
    // The times are in seconds and the result is in milliseconds, so 2.5 s back gives at least
    // 2500. The upper bound is loose because the clock runs on between the two reads.
    const uint32_t elapsed = ZvMillisecondsSince(ZvTimeNow() - 2.5);
    EXPECT_GE(elapsed, 2500u);
    EXPECT_LT(elapsed, 3500u); // the clock step and a moment between the two reads

    // The whole seconds wrap modulo 4,294,967 so that the count fits 32 bits.
    const uint32_t wrapped = ZvMillisecondsSince(ZvTimeNow() - (4294967.0 + 1.5));
    EXPECT_GE(wrapped, 1500u);
    EXPECT_LT(wrapped, 2500u);

    // A time in the future gives 0 instead of wrapping to a huge unsigned count. NaN and infinity
    // also give 0, as neither yields a difference that could be converted to an integer.
    EXPECT_EQ(ZvMillisecondsSince(ZvTimeNow() + 100.0), 0u);
    EXPECT_EQ(ZvMillisecondsSince(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(ZvMillisecondsSince(-std::numeric_limits<double>::infinity()), 0u);
}
