// The reader that rebuilds the wizard's assignments and DirectConnect lines from a map: every
// call line of the control and manual lookup tables is taken apart by the comments the writers
// leave on it ("-- ctrl in:", "sectionIdx:") and the shift line above it ("-- Shiftcode:").
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

namespace Zelvora {

using namespace UserInput;

namespace {

// Stands for the shift code of an entry that has no shift line of its own.
constexpr std::string_view kNoShift = "<None>";
constexpr std::string_view kControlIn = "-- ctrl in:";
constexpr std::string_view kSectionIdx = "sectionIdx:";
constexpr std::string_view kShiftCode = "-- Shiftcode:";
constexpr std::string_view kDirectConnectStart = "-- [Register DirectConnect start]";
constexpr std::string_view kDirectConnectEnd = "-- [Register DirectConnect end]";
// Call lines start with "section_" (or "InputLib" for a user event) before the section name.
constexpr size_t kSectionStart = 8;

// start and end are the marker lines around a table; entryKey is the text that opens one entry
// inside it.
struct LookupSection
{
    std::string_view start;
    std::string_view end;
    std::string_view entryKey;
};
constexpr LookupSection kHidControls{"-- [Lookup table for hid ctrls start]", "-- [Lookup table for hid ctrls end]",
                                     "[zvx.CTRLTABLE_"};
constexpr LookupSection kMidiControls{"-- [Lookup table for midi ctrls start]",
                                      "-- [Lookup table for midi ctrls end]", "[zvx.CTRLTABLE."};
constexpr LookupSection kManualEntries{"-- [Lookup table for Manual entries start]",
                                       "-- [Lookup table for Manual entries end]", "[zvx.MANUALTABLE"};

// A state machine fed one line at a time, in file order, because its flags and the working entry
// carry over between calls. Results are appended to the caller's vectors, which it holds by
// reference and which must outlive it.
class LookupTableParser
{
public:
    LookupTableParser(const std::optional<LookupSection>& controls, std::vector<ZvMapEntry>& assignments,
                      std::vector<ZvObjectPtr<ZvString>>& directConnectLines)
        : controls_(controls), assignments_(assignments), directConnectLines_(directConnectLines)
    {
    }

    void parse(std::string_view line)
    {
        // A map that is neither HID nor MIDI has no control table here, but its manual entries and
        // DirectConnect lines are still read.
        if (controls_) parseSection(*controls_, inControls_, true, line);
        parseSection(kManualEntries, inManual_, false, line);
        parseDirectConnect(line);
    }

private:
    void parseSection(const LookupSection& section, bool& inSection, bool isControlSection, std::string_view line)
    {
        // The start marker must begin the line, whereas the end marker below may stand anywhere in
        // it.
        if (beginsWith(line, section.start)) inSection = true;
        if (inSection) {
            if (contains(line, section.entryKey)) {
                inEntry_ = true;
                // Resetting the shift code keeps the previous entry's shift from leaking into one
                // without a shift line.
                entry_.shiftCode = stringFromUtf8(std::string(kNoShift));
            } else if (inEntry_) {
                if (contains(line, "end,")) {
                    inEntry_ = false;
                } else if (contains(line, "-- Shiftcode")) {
                    const std::optional<std::string_view> shift = textAfter(line, kShiftCode);
                    entry_.shiftCode = stringFromUtf8(std::string(shift ? *shift : kNoShift));
                } else {
                    // One entry can hold several call lines; each becomes an assignment of its own
                    // under the shift code read last.
                    parseCallLine(line, isControlSection);
                }
            }
        }
        // Tested after the entry handling and outside the inSection check. Clearing inEntry_ as
        // well stops an unclosed entry from running on into the next table.
        if (contains(line, section.end)) {
            inSection = false;
            inEntry_ = false;
        }
    }

    void parseCallLine(std::string_view line, bool isControlSection)
    {
        const size_t dot = line.find('.');
        const size_t open = line.find('(');
        // A dot before column 8 would make the unsigned length dot - kSectionStart wrap around,
        // and a parenthesis before the dot would do the same to the function name's length.
        if (dot == std::string_view::npos || open == std::string_view::npos || dot < kSectionStart || open <= dot)
            return;
        const std::optional<std::string_view> control = textAfter(line, kControlIn);
        // A call line without the control comment yields no assignment.
        if (!control) return;
        // For "section_mixer.setVolume(" the dot is at 13, which gives section "mixer" and
        // function "setVolume".
        std::string section(line.substr(kSectionStart, dot - kSectionStart));
        // "InputLib" is itself eight characters long, so the cut above leaves an empty section
        // name for a user event; "system" takes its place.
        if (isControlSection && contains(line, "InputLib.TriggerUserEvent")) section = "system";
        entry_.section = stringFromUtf8(section);
        entry_.functionName = stringFromUtf8(std::string(line.substr(dot + 1, open - dot - 1)));
        const size_t sectionIdx = control->find(kSectionIdx);
        // "-- ctrl in:90 0903C sectionIdx:2" is split into control name "90 0903C" and the index
        // text "2".
        if (sectionIdx != std::string_view::npos) {
            entry_.controlName = stringFromUtf8(std::string(trimmed(control->substr(0, sectionIdx))));
            entry_.sectionIdx = leadingInteger(control->substr(sectionIdx + kSectionIdx.size()));
        } else {
            entry_.controlName = stringFromUtf8(std::string(*control));
            entry_.sectionIdx = 0;
        }
        // Stores a copy, so later changes to the working entry do not touch assignments already
        // listed.
        assignments_.push_back(entry_);
    }

    void parseDirectConnect(std::string_view line)
    {
        // The two marker lines are not stored themselves; the lines between them are kept without
        // being taken apart.
        if (beginsWith(line, kDirectConnectStart)) {
            inDirectConnect_ = true;
        } else if (inDirectConnect_) {
            if (contains(line, kDirectConnectEnd))
                inDirectConnect_ = false;
            else
                directConnectLines_.push_back(stringFromUtf8(std::string(line)));
        }
    }

    const std::optional<LookupSection> controls_;
    std::vector<ZvMapEntry>& assignments_;
    std::vector<ZvObjectPtr<ZvString>>& directConnectLines_;
    bool inControls_ = false;
    bool inManual_ = false;
    bool inDirectConnect_ = false;
    // One entry flag for both tables; the working entry's fields carry over from line to line.
    bool inEntry_ = false;
    ZvMapEntry entry_;
};

} // namespace

void ZvLuaCodeGenerator::readLookupTables(const ZvMapHeader& header, std::vector<ZvMapEntry>& assignments,
                                          std::vector<ZvObjectPtr<ZvString>>& directConnectLines) const
{
    // Cleared before the file is read, so a failed read leaves both lists empty and not filled
    // from an earlier map.
    assignments.clear();
    directConnectLines.clear();
    const std::string path = mapPath();
    std::string bytes;
    if (path.empty() || !readWholeFile(path, bytes)) return;
    std::optional<LookupSection> controls;
    if (header.Type == ZvMapTypeHid) controls = kHidControls;
    if (header.Type == ZvMapTypeMidi) controls = kMidiControls;
    LookupTableParser parser(controls, assignments, directConnectLines);
    // Tabs go first because the start markers are compared at the line's beginning and
    // kSectionStart counts from column 0; an indented call line would otherwise be cut in the
    // wrong place.
    forEachScriptLine(bytes, [&parser](std::string_view line) { parser.parse(withoutTabs(line)); });
}

} // namespace Zelvora
