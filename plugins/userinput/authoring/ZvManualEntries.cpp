// Manual entries: controller inputs typed in rather than learnt (one whole MIDI message, or one
// value of one byte of a HID report cookie). Their name tables and lookup tables are generated
// here, written into the map's two manual-entry sections, and the name tables read back.
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <algorithm>
#include <set>

namespace Zelvora {

using namespace UserInput;

namespace {

// The writer and the reader below share these four markers. A start marker counts only at the
// beginning of a line, while an end marker is found anywhere in one.
constexpr std::string_view kNamesStart = "-- [Assigned Manual entries names start]";
constexpr std::string_view kNamesEnd = "-- [Assigned Manual entries names end]";
constexpr std::string_view kLookupStart = "-- [Lookup table for Manual entries start]";
constexpr std::string_view kLookupEnd = "-- [Lookup table for Manual entries end]";
constexpr std::string_view kManualReference = "MANUAL:";
constexpr std::string_view kNameMarker = "name:";
constexpr std::string_view kPlayerSection = "PLAYER(";
// The instance number of a HID entry is held in bits 16 to 19 of its code, the first of its five
// hex digits: 0x20105 has instance 2.
constexpr int32_t kInstanceShift = 16;
constexpr int32_t kInstanceMask = 15;
// The status byte of a MIDI entry's code sits in its second and third of seven digits.
constexpr size_t kMidiStatusOffset = 5;
// Counted from the equals sign of "= 0x", so that four characters on is the first hex digit of the
// code.
constexpr size_t kCodeOffset = 4;
constexpr size_t kMidiCodeDigits = 7;
constexpr size_t kHidCodeDigits = 5;
constexpr size_t kDecimalDigits = 3;

// The result lies in 0..255 for negative input too: -1 gives 255.
int32_t lowByte(int32_t value)
{
    return value & 0xFF;
}

// The pieces that differ between the MIDI and the HID lookup functions.
struct ManualFunctionLayout
{
    // Tabs before the function's key line and before its closing "end,".
    int functionTabs;
    const char* condition;
    // Tabs before the condition and its "end"; the calls between them get one more.
    int conditionTabs;
};
constexpr ManualFunctionLayout kMidiLayout{1, "if (true) then -- Shiftcode:00 00000 00 name:<None>", 2};
constexpr ManualFunctionLayout kHidLayout{3, "if (true) then -- Shiftcode:00 00 00000 name:<None>", 4};

// The table key of an assignment's manual entry; nullopt when the reference is no manual one or
// too short for its cookie.
std::optional<std::string> manualKeyOf(std::string_view reference, bool isHid)
{
    // The prefix matches in any case, but the name is taken from the reference as written.
    if (!beginsWith(upperCased(reference), kManualReference)) return std::nullopt;
    const std::optional<std::string_view> name = textAfter(reference, kNameMarker);
    if (!name) return std::nullopt;
    if (!isHid) return formatted("[zvx.MANUALTABLE.ENTRY_%s]", std::string(*name).c_str());
    // The cookie is the two hex digits right after the first colon, while the table names carry it
    // in decimal: "MANUAL:1A" with the name Foo leads to [zvx.MANUALTABLE_26.ENTRY_Foo].
    const std::optional<int32_t> cookie = hexAt(reference, reference.find(':') + 1, 2);
    if (!cookie) return std::nullopt;
    return formatted("[zvx.MANUALTABLE_%d.ENTRY_%s]", *cookie, std::string(*name).c_str());
}

// Builds the Lua call for one assignment. A player section becomes an indexed call on a shared
// table: section "Player(2)" with function "Play" gives section_Players.Play(param,2). Other
// sections are called by their own name with param alone.
std::string callLine(const ZvMapEntry& assignment, const std::string& reference)
{
    const std::string section = utf8Of(assignment.section.get());
    const std::string function = utf8Of(assignment.functionName.get());
    const size_t player = upperCased(section).find(kPlayerSection);
    if (player != std::string::npos) {
        // Only one character is read as the number, and the cut below removes exactly three
        // characters, so a player section has to end in a one-digit index such as "(2)".
        const int32_t deck = leadingInteger(std::string_view(section).substr(player + kPlayerSection.size(), 1));
        return formatted("section_%ss.%s(param,%d) -- ctrl in:%s sectionIdx:%d",
                         section.substr(0, section.size() - 3).c_str(), function.c_str(), deck, reference.c_str(), deck);
    }
    return formatted("section_%s.%s(param) -- ctrl in:%s", section.c_str(), function.c_str(), reference.c_str());
}

// One entry's lookup function: its calls grouped under one unshifted condition per run of
// assignments with the same shift code, since manual entries fire on their exact input alone.
void appendManualFunction(std::string& out, const std::string& functionKey, bool isHid,
                          const std::vector<ZvMapEntry>& assignments)
{
    const ManualFunctionLayout& layout = isHid ? kHidLayout : kMidiLayout;
    // The key stands in brackets as a Lua table index, so Lua replaces it by the entry's code when
    // it builds the table. The name table must therefore have run first, because a nil index is an
    // error there.
    const std::string functionLine = functionKey + " = function(param)";
    appendTabbedLine(out, layout.functionTabs, functionLine);
    std::optional<std::string> lastTag;
    bool blockOpen = false;
    for (const ZvMapEntry& assignment : assignments) {
        const std::string reference = utf8Of(assignment.controlName.get());
        const std::optional<std::string> key = manualKeyOf(reference, isHid);
        // The key ends in a closing bracket, so an assignment for ENTRY_A does not match the
        // function of ENTRY_AB. Assignments of other entries are skipped before the tag is
        // compared and do not split a run.
        if (!key || !contains(functionLine, *key)) continue;
        // The key is the same for each assignment that gets this far, so a new block starts just
        // where the shift code changes. Codes in the order 00, 00, 01, 00 give three blocks.
        const std::string tag = utf8Of(assignment.shiftCode.get()) + "-" + *key;
        if (tag != lastTag) {
            if (blockOpen) appendTabbedLine(out, layout.conditionTabs, "end -- Shiftcode");
            appendTabbedLine(out, layout.conditionTabs, layout.condition);
            blockOpen = true;
        }
        appendTabbedLine(out, layout.conditionTabs + 1, callLine(assignment, reference));
        lastTag = tag;
    }
    // An entry without assignments has no block to close; its function is still written, with an
    // empty body.
    if (blockOpen) appendTabbedLine(out, layout.conditionTabs, "end -- Shiftcode");
    appendTabbedLine(out, layout.functionTabs, "end,");
}

// Writes the Lua name tables that the lookup functions index and that manualEntryOfLine reads
// back, so a change to a line format here needs the same change there. Each name follows "ENTRY_"
// in a Lua field name and must be made of letters, digits and underscores. No entries give an
// empty text for both map types.
std::string manualTables(const ZvMapHeader& header, const std::vector<ZvAssignedControl>& entries)
{
    std::string out;
    if (header.Type == ZvMapTypeHid) {
        // Holds upper-cased names for the whole call, not for one cookie: of Foo and FOO only the
        // first gets a line.
        std::set<std::string> written;
        std::optional<int32_t> lastCookie;
        for (const ZvAssignedControl& entry : entries) {
            // An empty optional differs from any number, so the first entry opens a table even for
            // cookie 0. Entries must arrive grouped by cookie: a cookie that came back later would
            // assign its table a second time and replace the first one in Lua.
            if (entry.value2 != lastCookie) {
                if (lastCookie) appendTabbedLine(out, 1, "}");
                appendTabbedLine(out, 0, formatted("zvx.MANUALTABLE_%d = -- for cookie %d", entry.value2, entry.value2));
                appendTabbedLine(out, 1, "{");
                lastCookie = entry.value2;
            }
            const std::string name = utf8Of(entry.name.get());
            if (!written.insert(upperCased(name)).second) continue;
            // The reader depends on the widths: five hex digits after "0x" and three decimal
            // digits after each label and its colon. The tab before the equals sign is dropped on
            // reading, which leaves the name ending right at that sign.
            appendTabbedLine(out, 1,
                             formatted("ENTRY_%s\t= 0x%05X,  -- byte idx:%03d cookie:%03d instance:%d", name.c_str(),
                                       unsigned(entry.code), entry.code0, entry.value2,
                                       (entry.code >> kInstanceShift) & kInstanceMask));
        }
        if (lastCookie) appendTabbedLine(out, 1, "}");
        return out;
    }
    if (entries.empty()) return out;
    appendTabbedLine(out, 0, "zvx.MANUALTABLE =");
    appendTabbedLine(out, 1, "{");
    for (const ZvAssignedControl& entry : entries) {
        // Seven hex digits, and data2 as three decimal digits one space after its label, are what
        // manualEntryOfLine expects for MIDI.
        appendTabbedLine(out, 1,
                         formatted("ENTRY_%s\t= 0x%07X,  -- data2 %03d ", utf8Of(entry.name.get()).c_str(),
                                   unsigned(entry.code), entry.value2));
    }
    appendTabbedLine(out, 1, "}");
    return out;
}

// Writes one table whose keys are the entries' codes. With no entries the empty table is still
// written; manualLookupSection avoids that by not calling it.
std::string midiManualLookup(const std::vector<ZvAssignedControl>& entries, const std::vector<ZvMapEntry>& assignments)
{
    std::string out;
    appendTabbedLine(out, 0, "zvx.lookup_ManualEntries =");
    appendTabbedLine(out, 1, "{");
    for (const ZvAssignedControl& entry : entries) {
        const std::string key = formatted("[zvx.MANUALTABLE.ENTRY_%s]", utf8Of(entry.name.get()).c_str());
        appendManualFunction(out, key, false, assignments);
    }
    appendTabbedLine(out, 1, "}");
    return out;
}

// Builds the table for one cookie in two levels: the byte index selects a function, and inside it
// the data value selects the entry's calls. Entries of other cookies are ignored; if none match,
// an empty table results.
std::string hidManualLookup(int32_t cookie, const std::vector<ZvAssignedControl>& entries,
                            const std::vector<ZvMapEntry>& assignments)
{
    std::string out;
    appendTabbedLine(out, 0, formatted("zvx.lookup_ManualEntries_%d = -- for cookie %d", cookie, cookie));
    appendTabbedLine(out, 1, "{");
    std::vector<const ZvAssignedControl*> covered;
    for (const ZvAssignedControl& entry : entries)
        if (entry.value2 == cookie) covered.push_back(&entry);
    // Takes one run of equal byte indexes per pass: indexes 2, 2, 5 give the runs [0,2) and [2,3).
    // The entries must be sorted by byte index within the cookie, as otherwise the same table key
    // would be written twice and Lua would keep only one of the functions.
    for (size_t first = 0; first < covered.size();) {
        const int32_t byteIndex = covered[first]->code0;
        size_t end = first;
        while (end < covered.size() && covered[end]->code0 == byteIndex) ++end;
        // Lua sequences start at 1, so the function for byte 0 is stored under [0+1].
        appendTabbedLine(out, 1, formatted("[%d+1] = function(data,param)", byteIndex));
        appendTabbedLine(out, 2, formatted("local lookup_byte%d =", byteIndex));
        appendTabbedLine(out, 3, "{");
        for (size_t index = first; index < end; ++index) {
            const std::string key = formatted("[zvx.MANUALTABLE_%d.ENTRY_%s]", covered[index]->value2,
                                              utf8Of(covered[index]->name.get()).c_str());
            appendManualFunction(out, key, true, assignments);
        }
        appendTabbedLine(out, 3, "}");
        // The keys of this table are the whole codes from the name table, instance digit included,
        // so data must be in that same form to find its function. A value without an entry is
        // ignored instead of calling nil.
        appendTabbedLine(out, 2, formatted("if (lookup_byte%d[data]~=nil) then", byteIndex));
        appendTabbedLine(out, 3, formatted("lookup_byte%d[data](param)", byteIndex));
        appendTabbedLine(out, 2, "end");
        appendTabbedLine(out, 1, "end,");
        first = end;
    }
    appendTabbedLine(out, 1, "}");
    return out;
}

std::string manualLookupSection(const ZvMapHeader& header, const std::vector<ZvAssignedControl>& entries,
                                const std::vector<ZvMapEntry>& assignments)
{
    std::string out;
    if (header.Type == ZvMapTypeHid) {
        for (size_t index = 0; index < entries.size(); ++index) {
            // hidManualLookup gathers all entries of its cookie itself, so it is called once, at
            // the first entry of each run. This too relies on entries being grouped by cookie.
            if (index == 0 || entries[index].value2 != entries[index - 1].value2)
                out += hidManualLookup(entries[index].value2, entries, assignments);
        }
    } else if (header.Type == ZvMapTypeMidi && !entries.empty()) {
        out = midiManualLookup(entries, assignments);
    }
    return out;
}

// One name-table line taken apart; nullopt for a line too short for its fields.
std::optional<ZvAssignedControl> manualEntryOfLine(int32_t mapType, std::string_view line)
{
    ZvAssignedControl entry;
    entry.controlType = 0;
    if (mapType != ZvMapTypeMidi && mapType != ZvMapTypeHid) return entry;
    // The caller has already found "ENTRY_" in the line, so this search succeeds. A "= 0x" that
    // stands before the name is refused below, which keeps the length of the name from going
    // negative.
    const size_t nameStart = line.find("ENTRY_") + std::string_view("ENTRY_").size();
    const size_t value = line.find("= 0x");
    if (value == std::string_view::npos || value < nameStart) return std::nullopt;
    entry.name = stringFromUtf8(std::string(line.substr(nameStart, value - nameStart)));
    // The decimal fields are the three characters one past their label.
    const auto decimalAfter = [&line](std::string_view label) -> std::optional<int32_t> {
        // Each caller checks that the label is present before asking. For "cookie:007" the search
        // skips the label and the colon, then reads "007" as 7.
        const size_t at = line.find(label);
        const auto digits = charactersAt(line, at + label.size() + 1, kDecimalDigits);
        return digits ? std::optional<int32_t>(leadingInteger(*digits)) : std::nullopt;
    };
    if (mapType == ZvMapTypeMidi) {
        // For "= 0x0903C7F" the status is read from the second and third digits as 0x90, while the
        // code keeps all seven digits.
        const std::optional<int32_t> status = hexAt(line, value + kMidiStatusOffset, 2);
        const std::optional<int32_t> code = hexAt(line, value + kCodeOffset, kMidiCodeDigits);
        if (!status || !code) return std::nullopt;
        entry.code0 = *status;
        entry.code = *code;
        if (contains(line, "data2")) {
            const std::optional<int32_t> data2 = decimalAfter("data2");
            if (!data2) return std::nullopt;
            entry.value2 = *data2;
        }
        return entry;
    }
    const std::optional<int32_t> code = hexAt(line, value + kCodeOffset, kHidCodeDigits);
    if (!code) return std::nullopt;
    entry.code = *code;
    if (contains(line, "cookie")) {
        const std::optional<int32_t> cookie = decimalAfter("cookie");
        if (!cookie) return std::nullopt;
        entry.value2 = *cookie;
    }
    if (contains(line, "-- byte idx")) {
        const std::optional<int32_t> byteIndex = decimalAfter("-- byte idx");
        if (!byteIndex) return std::nullopt;
        entry.code0 = *byteIndex;
    }
    return entry;
}

// Tells whether two entries stand for the same input; their names are not compared, so of two
// names for one input the reader keeps the first. Cookie and byte index count by their low byte
// only.
bool isSameEntry(int32_t mapType, const ZvAssignedControl& a, const ZvAssignedControl& b)
{
    if (mapType == ZvMapTypeMidi) return lowByte(a.code0) == lowByte(b.code0) && a.code == b.code;
    if (mapType == ZvMapTypeHid)
        return a.code == b.code && lowByte(a.code0) == lowByte(b.code0) && lowByte(a.value2) == lowByte(b.value2);
    return false;
}

// Gives the order that the generators above need: for HID by type, cookie and byte index, so that
// cookies and their bytes stand together. Type 0, cookie 3 and byte 4 give 772. The byte index has
// to stay below 256, or it would run into the cookie's part.
int64_t sortKey(int32_t mapType, const ZvAssignedControl& entry)
{
    if (mapType == ZvMapTypeHid) return int64_t(entry.controlType) * 65536 + int64_t(entry.value2) * 256 + entry.code0;
    return int64_t(entry.controlType) * 16777216 + entry.code;
}

} // namespace

ZvObjectPtr<ZvString> ZvLuaCodeGenerator::manualTableText(const ZvMapHeader& header,
                                                          const std::vector<ZvAssignedControl>& manualEntries) const
{
    return stringFromUtf8(manualTables(header, manualEntries));
}

ZvObjectPtr<ZvString> ZvLuaCodeGenerator::midiManualLookupText(const std::vector<ZvAssignedControl>& manualEntries,
                                                               const std::vector<ZvMapEntry>& assignments) const
{
    return stringFromUtf8(midiManualLookup(manualEntries, assignments));
}

ZvObjectPtr<ZvString> ZvLuaCodeGenerator::hidManualLookupText(int32_t cookie,
                                                              const std::vector<ZvAssignedControl>& manualEntries,
                                                              const std::vector<ZvMapEntry>& assignments) const
{
    return stringFromUtf8(hidManualLookup(cookie, manualEntries, assignments));
}

// Generates both texts first, then replaces what stands between the markers in one pass over the
// map. A section whose start marker the map lacks is not added.
bool ZvLuaCodeGenerator::updateManualEntries(const ZvMapHeader& header,
                                             const std::vector<ZvAssignedControl>& manualEntries,
                                             const std::vector<ZvMapEntry>& assignments)
{
    const std::string path = mapPath();
    if (path.empty()) return false;
    const std::string names = manualTables(header, manualEntries);
    const std::string lookups = manualLookupSection(header, manualEntries, assignments);
    const ZvMarkerPair sections[] = {{kNamesStart, kNamesEnd}, {kLookupStart, kLookupEnd}};
    // The end line a section's generated text is waiting for; empty outside the sections.
    std::string_view awaitedEnd;
    return rewriteMap(path, sections, [&](std::string_view line, std::string& out) {
        if (!awaitedEnd.empty()) {
            // The old contents are dropped up to the end marker. This is why both sections are
            // handed to rewriteMap for checking: with a missing end line, the rest of the map
            // would be dropped as well.
            if (!contains(line, awaitedEnd)) return;
            appendScriptLine(out, awaitedEnd);
            awaitedEnd = {};
            return;
        }
        appendScriptLine(out, line);
        // The start line has been kept above, and the fresh text goes directly below it. For a map
        // type without manual entries, or an empty list, the section is left empty.
        if (beginsWith(line, kNamesStart)) {
            out += names;
            awaitedEnd = kNamesEnd;
        } else if (beginsWith(line, kLookupStart)) {
            out += lookups;
            awaitedEnd = kLookupEnd;
        }
    });
}

// Works on lines without their tabs and sorts after each new entry, so the list is in the order
// manualTables and hidManualLookup need. Entries with equal keys stay in file order.
void ZvLuaCodeGenerator::readManualEntryNames(const ZvMapHeader& header,
                                              std::vector<ZvAssignedControl>& manualEntries) const
{
    manualEntries.clear();
    const std::string path = mapPath();
    std::string bytes;
    if (path.empty() || !readWholeFile(path, bytes)) return;
    const int32_t mapType = header.Type;
    bool inSection = false;
    bool ended = false;
    forEachScriptLine(bytes, [&](std::string_view rawLine) {
        // The line walk cannot be stopped early, so the lines after the end marker are passed over
        // here.
        if (ended) return;
        const std::string line = withoutTabs(rawLine);
        if (beginsWith(line, kNamesStart)) inSection = true;
        if (inSection && contains(line, "ENTRY_")) {
            const std::optional<ZvAssignedControl> entry = manualEntryOfLine(mapType, line);
            const bool duplicate = entry && std::any_of(manualEntries.begin(), manualEntries.end(),
                                                        [&](const ZvAssignedControl& held) {
                                                            return isSameEntry(mapType, held, *entry);
                                                        });
            // A malformed line or a repeated input is passed over, and reading goes on with the
            // next line.
            if (entry && !duplicate) {
                manualEntries.push_back(*entry);
                std::stable_sort(manualEntries.begin(), manualEntries.end(),
                                 [mapType](const ZvAssignedControl& a, const ZvAssignedControl& b) {
                                     return sortKey(mapType, a) < sortKey(mapType, b);
                                 });
            }
        }
        if (contains(line, kNamesEnd)) ended = true;
    });
}

} // namespace Zelvora
