// The program clock: seconds, as a double, since 1 January 2001 00:00:00 UTC. It is anchored
// on the system time and advanced by the monotonic counter, so it is absolute and smooth; the
// first read after a day of running anchors it afresh. Process-wide; readable on every
// thread, the audio thread included. Also the day-number arithmetic the anchor is built on.
#pragma once

#include <cstdint>

namespace Zelvora {

// Takes the anchor (a counter reading and the UTC system time). Called once at foundation
// start; the clock also anchors itself on its first read and after each day of running.
void ZvTimeInitialize() noexcept;

// The program clock now. Lock-free and allocation-free: safe on the audio thread.
double ZvTimeNow() noexcept;

// Whole milliseconds from `seconds` (a program-clock time) to now: the whole seconds taken
// modulo 4,294,967 (so that the result fits 32 bits), times 1000, plus the milliseconds of
// the fraction. A time in the future (or NaN) answers 0. Safe on the audio thread.
uint32_t ZvMillisecondsSince(double seconds) noexcept;

// The program-clock seconds of a UTC calendar time given by its components.
double ZvTimeFromComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                            int32_t millisecond) noexcept;

// 29 for February of a leap year (divisible by 4 and not by 100, or by 400), 28 for other
// Februaries, 30 for April, June, September and November, 31 otherwise.
int32_t ZvDaysInMonth(int32_t month, int32_t year) noexcept;

// The day's number in the proleptic Gregorian calendar, 1 January of year 1 being day 1
// (1 January 2001 is day 730486).
int32_t ZvDayNumber(int32_t day, int32_t month, int32_t year) noexcept;

} // namespace Zelvora
