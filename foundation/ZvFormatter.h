// The printf-style formatting engine behind stringWithFormat and appendFormat. "%s" takes
// 8-bit text (widened unit for unit), "%S" UTF-16 text; the other conversions are those of
// printf. Arguments come as a typed list, so a conversion never reads one that was not passed.
// Plain functions, safe from any thread; the output does not depend on the process locale.
#pragma once

#include "foundation/ZvFormatArgument.h"

#include <cstdint>

namespace Zelvora {

// Room of the first formatting attempt, in UTF-16 units.
inline constexpr uint64_t ZvFormatFirstRoom = 64;
// The room doubles while the output does not fit; once the room is above this limit the
// format gives up and the result is ZvFormatOverflowText instead.
inline constexpr uint64_t ZvFormatRoomLimit = 10000000;
// What a format gives when its output would not fit the largest room.
inline constexpr char16_t ZvFormatOverflowText[] = u"''";

// Formats the NUL-terminated `format` with `arguments` into `target`, writing at most `room`
// units and no NUL. Answers how many units the whole output takes, whether or not it fit, so
// a caller can tell that it needs more room. A null format gives no output.
//
// Conversions: d i u x X o c s S f F e E g G and %%, with the flags - + space 0 #, a width,
// a precision and the length modifiers h hh l ll L I I32 I64 j z t, which are accepted and
// change nothing: integers format the value passed. A conversion with no argument left, a
// text conversion given a number and a number conversion given a text write nothing (a
// number conversion takes any number). An unsigned conversion of a negative value shows it
// modulo 2^(8 * the byte width of the value passed). A malformed conversion is copied as it
// stands.
uint64_t ZvFormatUnits(const char16_t* format, ZvFormatArguments arguments, char16_t* target, uint64_t room) noexcept;

// The room the retry rule settles on for output of `length` units: ZvFormatFirstRoom, doubled
// while the output does not fit and the room is not above ZvFormatRoomLimit. 0 when even the
// last room is too small.
uint64_t ZvFormatRoomFor(uint64_t length) noexcept;

// A function told of every format whose output was too long and so became
// ZvFormatOverflowText: the format and the units its output would have taken. It runs on the
// formatting thread. The console log installs one; a format made inside the reporter that
// overflows again is not reported, so a reporter cannot recurse.
using ZvFormatOverflowReporter = void (*)(const char16_t* format, uint64_t neededUnits);
// Installs the reporter (null removes it); answers the one it replaces.
ZvFormatOverflowReporter ZvSetFormatOverflowReporter(ZvFormatOverflowReporter reporter) noexcept;
// Tells the installed reporter, if any.
void ZvReportFormatOverflow(const char16_t* format, uint64_t neededUnits) noexcept;

} // namespace Zelvora
