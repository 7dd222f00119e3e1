// The pieces of text the generated control sections share: the control-name table, the call line
// of one assignment, the shift blocks of one control's lookup function, and the helpers the
// section rewrites use. All pure; UTF-8 text with CR LF after every line.
//
//     std::string names = ctrlTableText(header, controls);   // "zvx.CTRLTABLE =\r\n\t{\r\n..."
#pragma once

#include "plugins/framework/ZvMappingRecords.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvora {

// The text of the "Assigned Ctrl names" section: for a MIDI map one table zvx.CTRLTABLE, for a
// HID map one table zvx.CTRLTABLE_<cookie> per run of a cookie followed by the RegisterHidButton
// lines. A repeated name gets no second line (MIDI: the same type and name; HID: the same name),
// letter case ignored. Empty for an empty HID list and for other map types.
std::string ctrlTableText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls);

// The call of one assignment with `argument` as the value: a section function, or a user event
// for the "system" hook. `sectionIndex` -1 means none. No indentation, no line end.
std::string sectionCallLine(int32_t sectionIndex, const ZvMapEntry& entry, std::string_view argument);

namespace UserInput {

// The texts of one control type in the generated sections.
struct ZvControlTypeTexts
{
    std::string_view prefix;       // "BUTTON": the table key prefix
    std::string_view lookupTable;  // "zvx.lookup_Button": the HID lookup table
    std::string_view checkComment; // "-- Check Buttons": the HID callback's check
};
// Those of the type codes 0..7; null for any other.
const ZvControlTypeTexts* controlTypeTexts(int32_t type) noexcept;
// "BUTTON" .. "ROTARY" for the type codes 0..7; empty for any other.
std::string_view controlTypeText(int32_t type) noexcept;

// The controls whose type code is one of 0..7, in list order; every other one is logged.
std::vector<const ZvAssignedControl*> writableControls(std::span<const ZvAssignedControl> controls);

// The cookies of the controls in the order they first appear.
std::vector<int32_t> cookiesInOrder(std::span<const ZvAssignedControl* const> controls);

// Logs that the map at `path` was left as it was because a section or function has no end.
void logUnclosedSection(const std::string& path);

// One assignment taken apart once, for the shift blocks of every control.
struct ZvParsedEntry
{
    int32_t sectionIndex = -1; // the entry's sectionIdx, -1 for 0
    std::string section;
    std::string shiftCode;
    std::string control;
    std::string function;
    std::string key; // "[zvx.CTRLTABLE.<TYPE>_<name>]" or "[zvx.CTRLTABLE_<cookie>.<TYPE>_<name>]"
    bool usable = false;
};

enum class ZvShiftVariant
{
    Midi,
    Hid,
};

std::vector<ZvParsedEntry> parseEntries(std::span<const ZvMapEntry> entries, ZvShiftVariant variant);

// Appends the shift blocks of the control whose function line is `functionLine`: the calls of
// the entries whose key that line holds, grouped into consecutive runs of one shift code.
void appendShiftBlocks(std::string& out, std::string_view functionLine, std::span<const ZvParsedEntry> entries,
                       std::string_view argument, ZvShiftVariant variant);

// Index of the first line after `from` that `isEnd` accepts; lines.size() when none.
size_t findLineAfter(const std::vector<std::string>& lines, size_t from,
                     const std::function<bool(std::string_view)>& isEnd);

bool beginsWith(std::string_view line, std::string_view text) noexcept;
bool contains(std::string_view line, std::string_view text) noexcept;

} // namespace UserInput
} // namespace Zelvora
