// ZvDate: one immutable point on the program clock (seconds since 1 January 2001 UTC; see
// ZvClock.h). Used as the deadline of timed lock waits and as a time stamp. Immutable after
// init, so any thread may read it. Beside it, the calendar: local day numbers (julian days
// with a fraction) and their "YYYY-MM-DD HH:MM:SS" text, as the library's play logs and the
// tags use them, and the "MM:SS.hh" durations of track and cue lists. Plain functions without
// shared state, safe on any thread (ZvTimeLocalNow reads the zone: not the audio thread).
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {

// The broken-down time the calendar functions read and fill; zero it before use.
struct ZvDateTime
{
    double julianDay;
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t zone; // minutes east of UTC
    double seconds; // with fraction
    bool dateValid;
    bool timeValid;
    bool julianDayValid;
    bool zoneValid;
};

// One group of ZvParseDigits: exactly `width` decimal digits whose value lies within
// [minimum, maximum], followed by the character `next` (skipped), or by anything when `next`
// is 0, which also makes the group the last of the list.
struct ZvDigitGroup
{
    int32_t width;
    int32_t minimum;
    int32_t maximum;
    char next;
    int32_t* destination;
};

// Reads the groups in turn from `text`, storing each value; answers how many were stored
// before the first that failed (or all of them).
int32_t ZvParseDigits(const char* text, const ZvDigitGroup* groups) noexcept;
// "+HH:MM" or "-HH:MM" between optional white space, or nothing. Sets the zone (present only
// when not 0). False for anything else.
bool ZvParseTimeZone(const char* text, ZvDateTime& dateTime) noexcept;
// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff...", then an optional zone. Sets a valid time.
bool ZvParseTime(const char* text, ZvDateTime& dateTime) noexcept;
// "[-]YYYY-MM-DD", then white space or "T" and an optional time. Sets a valid date; with a
// zone the julian day is computed at once (in UTC).
bool ZvParseDate(const char* text, ZvDateTime& dateTime) noexcept;
// The julian day of the fields (1 January 2000 when no date is valid), with the time's
// fraction and less the zone. After a zone was applied the fields no longer count as valid.
void ZvComputeJulianDay(ZvDateTime& dateTime) noexcept;
// Year, month and day of the julian day; all 0 for a day number below 1.
void ZvComputeYearMonthDay(ZvDateTime& dateTime) noexcept;
// Hour, minute and seconds (with fraction, to the millisecond) of the julian day.
void ZvComputeHourMinuteSecond(ZvDateTime& dateTime) noexcept;

// The local time now, to the millisecond, as a julian day.
double ZvTimeLocalNow() noexcept;
// The text (in the ANSI code page) parsed as a date and optional time, as a julian day; 0
// when it does not parse or is null.
double ZvTimeFromString(const ZvString* text);
constexpr double ZvTimeDaysToSeconds(double days) noexcept { return days * 86400.0; }
constexpr double ZvTimeSecondsToDays(double seconds) noexcept { return seconds / 86400.0; }
// Seconds of a "SS", "MM:SS.hh" or "HH:MM:SS.hh" duration (each field two characters;
// missing fields count 0); 0 for null.
float ZvTimeIntervalFromDurationString(const ZvString* text);

class ZvDate : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDate", &ZvObject::classRecord};

    static ZvDate* alloc();
    ZvDate* initWithTimeInterval(double seconds);

    // Now.
    static ZvObjectPtr<ZvDate> date();
    // Now plus `seconds` (negative: in the past).
    static ZvObjectPtr<ZvDate> dateWithTimeIntervalSinceNow(double seconds);
    // The date at `seconds` on the program clock.
    static ZvObjectPtr<ZvDate> dateWithTimeInterval(double seconds);
    // A new date `seconds` after this one.
    ZvObjectPtr<ZvDate> dateByAddingTimeInterval(double seconds) const;

    // Program-clock seconds.
    double timeInterval() const noexcept { return timeInterval_; }

    // The julian day as "YYYY-MM-DD HH:MM:SS" (whole seconds), or with `withFraction` the
    // seconds as "%02.4f" of their single-precision value. Year, month and day are 0 below
    // day 1.
    static ZvObjectPtr<ZvString> descriptionWithFormat(double julianDay, bool withFraction);
    // "MM:SS.hh" (the minutes do not wrap; 8 characters at most) or, in the long form,
    // "HH:MM:SS.hh" (hours modulo 24; 11 characters at most).
    static ZvObjectPtr<ZvString> durationString(float seconds, bool shortForm);

    // ---- ZvObject
    // The empty string.
    ZvObjectPtr<ZvString> description() const override;
    const CLASSINFO* classInfo() const override;
    // The seconds cut toward zero, low 32 bits.
    uint32_t hash() const override;
    // Another date: equal seconds; anything else: identity.
    bool isEqual(const ZvObject* other) const override;

protected:
    ZvDate() = default;

private:
    double timeInterval_ = 0.0;
};

} // namespace Zelvora
