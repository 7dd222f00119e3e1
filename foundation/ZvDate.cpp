/*
 * Converts between calendar text, broken-down fields and julian days, turns durations into text
 * and back, and wraps one clock value as a comparable object. Parsing runs from ZvParseDate
 * through ZvParseTime to ZvParseTimeZone, with ZvParseDigits checking the digits for all three.
 * Fields and day number share one ZvDateTime, whose flags say which side currently holds.
 * ZvComputeJulianDay goes from fields to day number; the two functions that go back read julianDay
 * without testing its flag, so it must be filled first.
 */
#include "foundation/ZvDate.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvString.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformCodePage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

namespace Zelvora {

namespace {

// A value cut toward zero into 32 bits; NaN gives 0 and values beyond the range the nearest
// end, where a plain conversion would be undefined.
int32_t cutToInt32(double value) noexcept
{
    // std::clamp would pass NaN through, so it is caught first. Both 32-bit limits are exact as
    // doubles, so the clamped value fits the cast: 3e9 gives 2147483647.
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(value), double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

// The same into 64 bits, for the day-number arithmetic.
int64_t cutToInt64(double value) noexcept
{
    // Just below 2^63, about 9.223e18. The largest int64_t is not exact as a double; it rounds up
    // to 2^63, which the cast could not hold.
    constexpr double kLimit = 9.2e18;
    if (std::isnan(value))
        return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The C locale's white space, whatever the process locale says.
bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Julian days beyond this (about 2.7 billion years) hold no calendar date worth showing; the
// arithmetic below stays defined for them by answering zeros.
constexpr double kLargestJulianDay = 1.0e12;

} // namespace

// ---- Calendar

int32_t ZvParseDigits(const char* text, const ZvDigitGroup* groups) noexcept
{
    // Groups stored before a failing one stay written, so callers parse into locals and compare
    // the count: "12:7x" read as two two-digit groups stores 12 and answers 1. The text pointer is
    // a copy, so callers step over the matched characters themselves.
    int32_t stored = 0;
    for (const ZvDigitGroup* group = groups;; ++group) {
        int32_t value = 0;
        for (int32_t i = 0; i < group->width; ++i, ++text) {
            // The terminating NUL is no digit either, so text that is too short stops here and is
            // not read past its end.
            if (!isDigit(*text))
                return stored;
            value = value * 10 + (*text - '0');
        }
        if (value < group->minimum || value > group->maximum)
            return stored;
        // The separator is checked before the value is stored, so a number in range with the wrong
        // character after it does not count.
        if (group->next != 0) {
            if (*text != group->next)
                return stored;
            ++text;
        }
        *group->destination = value;
        ++stored;
        if (group->next == 0)
            return stored;
    }
}

bool ZvParseTimeZone(const char* text, ZvDateTime& dateTime) noexcept
{
    while (isSpace(*text))
        ++text;
    // Cleared before anything is checked, so a missing zone reads as 0, but so does a malformed
    // one. ZvParseTime passes a copy for that reason.
    dateTime.zone = 0;
    if (*text == 0)
        return true;
    int32_t sign = 0;
    if (*text == '-')
        sign = -1;
    else if (*text == '+')
        sign = 1;
    else
        return false;
    ++text;
    int32_t hours = 0;
    int32_t minutes = 0;
    const ZvDigitGroup groups[] = {{2, 0, 14, ':', &hours}, {2, 0, 59, 0, &minutes}};
    if (ZvParseDigits(text, groups) != 2)
        return false;
    text += 5;
    while (isSpace(*text))
        ++text;
    if (*text != 0)
        return false;
    // "-05:30" gives -(5 * 60 + 30) = -330.
    dateTime.zone = sign * (hours * 60 + minutes);
    return true;
}

bool ZvParseTime(const char* text, ZvDateTime& dateTime) noexcept
{
    int32_t hour = 0;
    int32_t minute = 0;
    // Hour 24 is accepted. ZvComputeJulianDay adds it as a full day, so 24:00 on one date has the
    // same day number as 00:00 on the next.
    const ZvDigitGroup groups[] = {{2, 0, 24, ':', &hour}, {2, 0, 59, 0, &minute}};
    if (ZvParseDigits(text, groups) != 2)
        return false;
    text += 5;
    double seconds = 0.0;
    if (*text == ':') {
        ++text;
        int32_t whole = 0;
        const ZvDigitGroup secondGroup[] = {{2, 0, 59, 0, &whole}};
        if (ZvParseDigits(text, secondGroup) != 1)
            return false;
        text += 2;
        seconds = whole;
        // A point with no digit after it is left in place, and the zone parser then refuses the
        // text.
        if (*text == '.' && isDigit(text[1])) {
            ++text;
            // Digits beyond what a double resolves are read and dropped, so that a long run of
            // them cannot overflow the scale.
            double fraction = 0.0;
            double scale = 1.0;
            for (int32_t digits = 0; isDigit(*text); ++text, ++digits) {
                if (digits < 18) {
                    fraction = fraction * 10.0 + (*text - '0');
                    scale *= 10.0;
                }
            }
            seconds += fraction / scale;
        }
    }
    // The zone goes into a copy so that dateTime is untouched until the whole text is accepted.
    // ZvParseDate relies on this when a date has no time after it.
    ZvDateTime zoned = dateTime;
    if (!ZvParseTimeZone(text, zoned))
        return false;
    dateTime.zone = zoned.zone;
    // An offset of "+00:00" counts as no zone, so the fields stay valid once the day number is
    // computed.
    dateTime.zoneValid = zoned.zone != 0;
    dateTime.hour = hour;
    dateTime.minute = minute;
    dateTime.seconds = seconds;
    dateTime.timeValid = true;
    dateTime.julianDayValid = false;
    return true;
}

bool ZvParseDate(const char* text, ZvDateTime& dateTime) noexcept
{
    const bool negative = *text == '-';
    if (negative)
        ++text;
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    // The day limit is the same for every month. 2023-02-31 passes, and the day arithmetic gives
    // it the number of 2023-03-03.
    const ZvDigitGroup groups[] = {{4, 0, 9999, '-', &year}, {2, 1, 12, '-', &month}, {2, 1, 31, 0, &day}};
    if (ZvParseDigits(text, groups) != 3)
        return false;
    text += 10;
    while (isSpace(*text) || *text == 'T')
        ++text;
    // A failed time is acceptable only when no text is left: "2024-05-06T" is a plain date,
    // "2024-05-06 x" is refused.
    if (!ZvParseTime(text, dateTime)) {
        if (*text != 0)
            return false;
        dateTime.timeValid = false;
    }
    // Must be cleared before the call below, which returns at once while the flag is set.
    dateTime.julianDayValid = false;
    dateTime.dateValid = true;
    dateTime.year = negative ? -year : year;
    dateTime.month = month;
    dateTime.day = day;
    // This call also clears dateValid and timeValid, so after a true result a caller must still
    // check the flags before using the fields.
    if (dateTime.zoneValid)
        ZvComputeJulianDay(dateTime);
    return true;
}

void ZvComputeJulianDay(ZvDateTime& dateTime) noexcept
{
    // Besides saving work, this protects a day number that had a zone applied: its fields are no
    // longer valid, and a second run would start from 1 January 2000.
    if (dateTime.julianDayValid)
        return;
    int32_t year = 2000;
    int32_t month = 1;
    int32_t day = 1;
    if (dateTime.dateValid) {
        year = dateTime.year;
        month = dateTime.month;
        day = dateTime.day;
    }
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (month <= 2) {
        year -= 1;
        month += 12;
    }
    // The Gregorian century correction: years divisible by 100 lose their leap day, those
    // divisible by 400 keep it.
    const int32_t b = 2 - year / 100 + year / 400;
    const int64_t x1 = cutToInt64(365.25 * (int64_t(year) + 4716));
    const int64_t x2 = cutToInt64(30.6001 * (int64_t(month) + 1));
    // Julian days begin at noon, so midnight ends in .5. For 2000-01-01 the year is 1999 and the
    // month 13: 2452653 + 428 + 1 - 13 - 1524.5 = 2451544.5.
    double julianDay = double(x1 + x2 + day + b) - 1524.5;
    dateTime.julianDayValid = true;
    if (dateTime.timeValid) {
        julianDay += (dateTime.hour * 3600.0 + dateTime.minute * 60.0 + dateTime.seconds) / 86400.0;
        if (dateTime.zoneValid) {
            // Zones east of UTC are ahead of it, so their offset is taken off: +01:00 subtracts
            // 1/24 of a day.
            julianDay -= dateTime.zone * 60.0 / 86400.0;
            // The fields describe the zone's local time, the day number UTC: they part here.
            dateTime.dateValid = false;
            dateTime.timeValid = false;
            dateTime.zoneValid = false;
        }
    }
    dateTime.julianDay = julianDay;
}

void ZvComputeYearMonthDay(ZvDateTime& dateTime) noexcept
{
    const double julianDay = dateTime.julianDay;
    dateTime.dateValid = true;
    // Written as a negated comparison so that NaN also ends here.
    if (!(julianDay >= 1.0) || julianDay > kLargestJulianDay) {
        dateTime.year = 0;
        dateTime.month = 0;
        dateTime.day = 0;
        return;
    }
    // Adding half a day moves the day boundary from noon to midnight. For 2451545.0: z = 2451545,
    // a = 15, b = 2453082, k = 6715, d = 2452653, e = 14, which gives day 1, month 1, year 2000.
    const int64_t z = cutToInt64(julianDay + 0.5);
    const int64_t a = cutToInt64((z - 1867216.25) / 36524.25);
    const int64_t b = z + a - a / 4 + 1525;
    const int64_t k = cutToInt64((b - 122.1) / 365.25);
    const int64_t d = cutToInt64(365.25 * k);
    const int64_t e = cutToInt64((b - d) / 30.6001);
    dateTime.day = static_cast<int32_t>(b - d - cutToInt64(30.6001 * e));
    // e runs from 4 for March to 15 for February, so January and February need the other offset,
    // and below the later year.
    dateTime.month = static_cast<int32_t>(e < 14 ? e - 1 : e - 13);
    dateTime.year = static_cast<int32_t>(dateTime.month <= 2 ? k - 4715 : k - 4716);
}

void ZvComputeHourMinuteSecond(ZvDateTime& dateTime) noexcept
{
    const double shifted = dateTime.julianDay + 0.5;
    dateTime.timeValid = true;
    if (!std::isfinite(shifted)) {
        dateTime.hour = 0;
        dateTime.minute = 0;
        dateTime.seconds = 0.0;
        return;
    }
    // The half-day shift makes the fraction count from midnight, and the last 0.5 rounds to the
    // nearest millisecond. A day number ending in .25 has the fraction .75, or 64800000 ms:
    // 18:00:00.
    const int64_t milliseconds = cutToInt64((shifted - std::trunc(shifted)) * 86400000.0 + 0.5);
    const double seconds = milliseconds * 0.001;
    const int64_t whole = cutToInt64(seconds);
    dateTime.hour = static_cast<int32_t>(whole / 3600);
    dateTime.minute = static_cast<int32_t>(whole % 3600 / 60);
    dateTime.seconds = double(whole % 60) + (seconds - double(whole));
}

double ZvTimeLocalNow() noexcept
{
    const Platform::SystemTime now = Platform::systemTimeLocal();
    ZvDateTime dateTime{};
    dateTime.year = now.year;
    dateTime.month = now.month;
    dateTime.day = now.day;
    dateTime.hour = now.hour;
    dateTime.minute = now.minute;
    dateTime.seconds = now.second + now.milliseconds / 1000.0;
    dateTime.dateValid = true;
    dateTime.timeValid = true;
    // zoneValid is still false from the zeroed struct, so no offset is taken off and the result
    // stays local.
    ZvComputeJulianDay(dateTime);
    return dateTime.julianDay;
}

double ZvTimeFromString(const ZvString* text)
{
    if (!text)
        return 0.0;
    // Characters the code page lacks become "?", which no date contains; a NUL in the text
    // ends it, as it ends the 8-bit text the parser reads.
    const auto bytes = text->dataUsingEncoding(Platform::kAnsiCodePage, true);
    std::string ansi;
    if (bytes)
        ansi.assign(reinterpret_cast<const char*>(bytes->bytes()), bytes->length());
    ZvDateTime dateTime{};
    if (!ZvParseDate(ansi.c_str(), dateTime))
        return 0.0;
    // Does nothing when the text had a zone, since ZvParseDate has already computed the day. Such
    // a result is in UTC; without a zone it is the time as written.
    ZvComputeJulianDay(dateTime);
    return dateTime.julianDay;
}

float ZvTimeIntervalFromDurationString(const ZvString* text)
{
    if (!text)
        return 0.0f;
    const uint32_t length = text->length();
    const char16_t* units = text->wideChars();
    // Two characters from `at` (fewer at the end), read as a number.
    auto field = [&](uint32_t at) -> int32_t {
        if (at >= length)
            return 0;
        return text->substringWithRange(at, std::min<uint32_t>(2, length - at))->intValue();
    };
    // The last `unit` before `limit`, or -1.
    auto lastBefore = [&](char16_t unit, uint32_t limit) -> int64_t {
        // A signed 64-bit index holds any 32-bit length and can still pass below 0 to end the
        // loop.
        for (int64_t i = int64_t(limit) - 1; i >= 0; --i)
            if (units[i] == unit)
                return i;
        return -1;
    };

    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t hundredths = 0;
    uint32_t limit = length;
    // The fields are found from the right, so the leading ones may be missing. "01:02:03.45" has
    // its point at 8 and colons at 5 and 2, giving 45, 3, 2 and 1: 3723.45 seconds.
    if (const int64_t point = lastBefore(u'.', length); point >= 0) {
        hundredths = field(uint32_t(point) + 1);
        limit = uint32_t(point);
    }
    if (const int64_t p = lastBefore(u':', limit); p < 0) {
        seconds = field(0);
    } else {
        seconds = field(uint32_t(p) + 1);
        if (p > 0) {
            if (const int64_t q = lastBefore(u':', uint32_t(p)); q >= 0) {
                minutes = field(uint32_t(q) + 1);
                if (q > 0)
                    hours = field(0);
            } else {
                minutes = field(0);
            }
        }
    }
    return static_cast<float>(hours * 3600.0 + minutes * 60.0 + seconds + hundredths / 100.0);
}

// ---- ZvDate

ZvDate* ZvDate::alloc()
{
    return ZvNew("ZvDate::alloc", [] { return new ZvDate; });
}

ZvDate* ZvDate::initWithTimeInterval(double seconds)
{
    // The only write to the member, so it belongs before the date is shared between threads.
    timeInterval_ = seconds;
    return this;
}

ZvObjectPtr<ZvDate> ZvDate::date() { return dateWithTimeInterval(ZvTimeNow()); }

ZvObjectPtr<ZvDate> ZvDate::dateWithTimeIntervalSinceNow(double seconds)
{
    return dateWithTimeInterval(ZvTimeNow() + seconds);
}

ZvObjectPtr<ZvDate> ZvDate::dateWithTimeInterval(double seconds)
{
    return ZvObjectPtr<ZvDate>::adopt(ZvDate::alloc()->initWithTimeInterval(seconds));
}

ZvObjectPtr<ZvDate> ZvDate::dateByAddingTimeInterval(double seconds) const
{
    return dateWithTimeInterval(timeInterval_ + seconds);
}

ZvObjectPtr<ZvString> ZvDate::descriptionWithFormat(double julianDay, bool withFraction)
{
    ZvDateTime dateTime{};
    dateTime.julianDay = julianDay;
    dateTime.julianDayValid = true;
    ZvComputeYearMonthDay(dateTime);
    ZvComputeHourMinuteSecond(dateTime);
    if (withFraction)
        return ZvString::stringWithFormat(u"%04d-%02d-%02d %02d:%02d:%02.4f", dateTime.year, dateTime.month,
                                          dateTime.day, dateTime.hour, dateTime.minute,
                                          static_cast<float>(dateTime.seconds));
    // The seconds are cut, not rounded, so 59.999 prints as 59 and never as 60.
    return ZvString::stringWithFormat(u"%04d-%02d-%02d %02d:%02d:%02d", dateTime.year, dateTime.month, dateTime.day,
                                      dateTime.hour, dateTime.minute, static_cast<int32_t>(dateTime.seconds));
}

ZvObjectPtr<ZvString> ZvDate::durationString(float seconds, bool shortForm)
{
    const double value = seconds;
    // The clamp keeps the divisions below defined for huge or infinite input. 3725.5 gives
    // "62:05.50" in the short form and "01:02:05.50" in the long one.
    const int32_t whole = cutToInt32(value);
    // The milliseconds of the fraction, shown as hundredths by dropping their last digit.
    int32_t hundredths = 0;
    if (std::isfinite(value))
        hundredths = static_cast<int32_t>((value - std::floor(value)) * 1000.0) / 10;
    ZvObjectPtr<ZvString> text;
    if (shortForm)
        text = ZvString::stringWithFormat(u"%02d:%02d.%02d", whole / 60, whole % 60, hundredths);
    else
        text = ZvString::stringWithFormat(u"%02d:%02d:%02d.%02d", (whole / 3600) % 24, (whole / 60) % 60, whole % 60,
                                          hundredths);
    const uint32_t longest = shortForm ? 8 : 11;
    // Minutes in the short form can outgrow two digits: 6000 seconds formats as "100:00.00" and is
    // cut to "100:00.0".
    return text->length() > longest ? text->substringToIndex(longest) : text;
}

ZvObjectPtr<ZvString> ZvDate::description() const { return ZvString::string(); }

const CLASSINFO* ZvDate::classInfo() const { return &classRecord; }

uint32_t ZvDate::hash() const
{
    // Reduced modulo 2^32 in floating point: converting a huge value straight to an integer
    // would be undefined.
    if (!std::isfinite(timeInterval_))
        return 0;
    constexpr double kTwoTo32 = 4294967296.0;
    // fmod keeps the sign, so negative results are moved up by 2^32: -1.5 is cut to -1 and hashes
    // to 4294967295. Equal dates hash alike, 0.0 and -0.0 included.
    double low = std::fmod(std::trunc(timeInterval_), kTwoTo32);
    if (low < 0)
        low += kTwoTo32;
    return static_cast<uint32_t>(low);
}

bool ZvDate::isEqual(const ZvObject* other) const
{
    // Testing identity first lets a date holding NaN equal itself, which the comparison of seconds
    // would deny.
    if (other == this)
        return true;
    if (other && other->isKindOfClass(&classRecord))
        return static_cast<const ZvDate*>(other)->timeInterval_ == timeInterval_;
    return other == this;
}

} // namespace Zelvora
