// The pieces of text the generated control sections share: the control-name table, the call line
// of one assignment, the shift blocks of one control's lookup function, and the helpers the
// section rewrites use. All pure; UTF-8 text with CR LF after every line.
//
//     std::string names = ctrlTableText(header, controls);   // "zvx.CTRLTABLE =\r\n\t{\r\n..."
#pragma once

#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

enum class ZvShiftVariant
{
    Midi,
    Hid,
};

struct ZvParsedEntry;

// The assignments taken apart once, for the shift blocks of every control of a lookup table.
class ZvShiftBlocks
{
public:
    ZvShiftBlocks(std::span<const ZvMapEntry> entries, ZvShiftVariant variant);
    ~ZvShiftBlocks();

    // Appends the shift blocks of the control with the table key `key` (its function line just
    // written): the calls of the entries of that key, in list order, grouped into consecutive
    // runs of one shift code, each run guarded by its shift code and ended by a return.
    void append(std::string& out, std::string_view key, std::string_view argument) const;

private:
    std::vector<ZvParsedEntry> entries_;
    std::unordered_map<std::string, std::vector<size_t>> byKey_;
    ZvShiftVariant variant_;
};

// The lines of a script text (as forEachScriptLine gives them) as views: into the text itself,
// or, for the rare line with a CR inside, into a copy kept here.
class ZvScriptLines
{
public:
    explicit ZvScriptLines(std::string_view text);
    const std::vector<std::string_view>& lines() const { return lines_; }

    // Index of the first line after `from` that `isEnd` accepts; the line count when none.
    size_t findAfter(size_t from, const std::function<bool(std::string_view)>& isEnd) const;

private:
    std::deque<std::string> copies_;
    std::vector<std::string_view> lines_;
};

} // namespace UserInput
} // namespace Zelvora
