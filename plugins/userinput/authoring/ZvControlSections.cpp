/*
 * Writes and reads the generated parts of a Lua map script: the table of control names, the lookup
 * tables for MIDI or HID and the DirectConnect registrations. rewriteControlSections walks the
 * lines of the map, replaces what lies between each pair of markers with text built from the
 * controls and assignments, and stores the file once at the end. The lookup tables get the body of
 * each control's function from ZvShiftBlocks, which finds the assignments by the control's table
 * key. readAssignedControls goes the other way and rebuilds the controls from the names section,
 * so the line format of the writers and readNameLine must change together.
 */
#include "plugins/userinput/authoring/ZvControlSections.h"

#include "foundation/ZvConsoleLog.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

namespace Zelvora {

namespace UserInput {

// One assignment taken apart once.
struct ZvParsedEntry
{
    // -1 stands for "no index" and makes callLine leave the index argument out of the call.
    int32_t sectionIndex = -1; // the entry's sectionIdx, -1 for 0
    std::string section;
    std::string shiftCode;
    std::string control;
    std::string function;
    std::string key; // "[zvx.CTRLTABLE.<TYPE>_<name>]" or "[zvx.CTRLTABLE_<cookie>.<TYPE>_<name>]"
    // Set when the control text starts with a type and a colon. Other entries stay in the list but
    // have no key and are not found by a lookup.
    bool usable = false;
};

} // namespace UserInput

using namespace UserInput;

namespace {

// The position in the array is the control type's number, as controlTypeTexts indexes it directly.
// A new type has to go in at its own number, and it needs a line in kTypePrefixes to be read back.
constexpr std::array<ZvControlTypeTexts, 8> kTypeTexts = {{
    {"BUTTON", "zvx.lookup_Button", "-- Check Buttons"},
    {"KNOB", "zvx.lookup_Knob", "-- Check Knobs"},
    {"PANKNOB", "zvx.lookup_PanKnob", "-- Check PanKnobs"},
    {"SWITCH", "zvx.lookup_Switch", "-- Check Switches"},
    {"SLIDER", "zvx.lookup_Slider", "-- Check Sliders"},
    {"SLIDERWITHCENTER", "zvx.lookup_SliderWithCenter", "-- Check SlidersWithCenter"},
    {"JOGWHEEL", "zvx.lookup_Jogwheel", "-- Check Jogwheels"},
    {"ROTARY", "zvx.lookup_Rotary", "-- Check Rotaries"},
}};

// These markers are matched against the text of existing maps, so a changed marker would make the
// sections of those maps unreachable.
constexpr char kCtrlNamesStart[] = "-- [Assigned Ctrl names start]";
constexpr char kCtrlNamesEnd[] = "-- [Assigned Ctrl names end]";
constexpr char kHidTableStart[] = "-- [Lookup table for hid ctrls start]";
constexpr char kHidTableEnd[] = "-- [Lookup table for hid ctrls end]";
constexpr char kMidiTableStart[] = "-- [Lookup table for midi ctrls start]";
constexpr char kMidiTableEnd[] = "-- [Lookup table for midi ctrls end]";
constexpr char kDirectConnectStart[] = "-- [Register DirectConnect start]";
constexpr char kDirectConnectEnd[] = "-- [Register DirectConnect end]";
constexpr char kClearDirectConnect[] = "InputLib.DirectConnect() -- Name:<None> This clears the list";

// Reading the names section back: the type prefixes in the order they are tried (PANKNOB_ before
// KNOB_, SLIDERWITHCENTER_ before SLIDER_, as each holds the other).
constexpr std::pair<std::string_view, int32_t> kTypePrefixes[] = {
    {"BUTTON_", ZvControlTypeButton},   {"PANKNOB_", ZvControlTypePanKnob},
    {"KNOB_", ZvControlTypeKnob},       {"SWITCH_", ZvControlTypeSwitch},
    {"SLIDERWITHCENTER_", ZvControlTypeSliderWithCenter}, {"SLIDER_", ZvControlTypeSlider},
    {"JOGWHEEL_", ZvControlTypeJogwheel}, {"ROTARY_", ZvControlTypeRotary}};
// The mark and the digit counts mirror what the names section is written with: "= 0x" and five
// digits from hex5, three digits from decimal3.
constexpr std::string_view kIdMark = "= 0x";
constexpr size_t kIdDigits = 5;
constexpr size_t kDecimalDigits = 3;
// A shift code holding this text belongs to an assignment that works without a shift key.
constexpr char kUnshifted[] = "<None>";
// Rough sizes of a lookup table's text, to build it without growing.
constexpr size_t kTextPerControl = 256;
constexpr size_t kTextPerAssignment = 192;

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through whole and do not
// depend on a locale.
std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return result;
}

// Used to compare names without regard to case; the written text keeps its own case.
std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return result;
}

// Pads to five digits but does not cut: 0x90 gives "00090" and 0x1B007 gives "1B007".
std::string hex5(int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%05X", unsigned(value));
    return text;
}

// 7 gives "007", which keeps the field at the three characters that readNameLine takes.
std::string decimal3(int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%03d", value);
    return text;
}

// s[from..to), empty when s does not reach `to`.
std::string_view piece(std::string_view s, size_t from, size_t to)
{
    return s.size() < to ? std::string_view() : s.substr(from, to - from);
}

// The leading decimal number of `text` (0 when there is none).
int32_t leadingDecimal(std::string_view text)
{
    // Overflow is no concern with the present callers, as they pass fields of three characters.
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The `count` characters that start `offset` places behind the first `mark` in `line`: false
// when `mark` is missing (`found` false) or the line ends too early (`found` true).
bool fieldBehind(std::string_view line, std::string_view mark, size_t offset, size_t count, std::string_view& field,
                 bool& found)
{
    const size_t at = line.find(mark);
    found = at != std::string_view::npos;
    if (!found) return false;
    // For "cookie:012" with the mark "cookie", offset 1 steps over the colon and count 3 gives
    // "012".
    const size_t start = at + mark.size() + offset;
    if (start + count > line.size()) return false;
    field = line.substr(start, count);
    return true;
}

// ---- The names section

void appendMidiNames(std::string& out, std::span<const ZvAssignedControl> controls)
{
    out += "zvx.CTRLTABLE =\r\n\t{\r\n";
    // The first control of a name gets the line and later ones are dropped, because a table can
    // hold a name only once. Type and name count together, without regard to case: BUTTON_Play and
    // BUTTON_play are the same, BUTTON_Play and KNOB_Play are not.
    std::unordered_set<std::string> written;
    for (const ZvAssignedControl* control : writableControls(controls)) {
        const std::string_view type = controlTypeText(control->controlType);
        const std::string name = utf8Of(control->name.get());
        if (!written.insert(lower(std::string(type) + name)).second) continue;
        // Gives a line such as "BUTTON_Play = 0x1B007,  -- data2 064", with tabs around the name.
        // The part behind the dashes is a comment to Lua, but readNameLine gets value2 from it.
        out += "\t" + std::string(type) + "_" + name + "\t= 0x" + hex5(control->code) + ",  -- data2 "
               + decimal3(control->value2 & 0xFF) + " \r\n";
    }
    out += "\t}\r\n";
}

void appendHidNames(std::string& out, const ZvMapHeader& header, std::span<const ZvAssignedControl> controls)
{
    const std::vector<const ZvAssignedControl*> writable = writableControls(controls);
    // With no controls the section stays empty, without even the button registration lines.
    if (writable.empty()) return;
    // The first control of a name, in list order, gets the line.
    std::unordered_set<std::string> seen;
    // Decided before the loop over the cookies, so the order of the list settles which control
    // wins and not the order of the tables. Unlike in the MIDI table the name alone counts: a
    // button and a knob both called Play give one line, also across cookies.
    std::vector<bool> named(writable.size());
    for (size_t at = 0; at < writable.size(); ++at)
        named[at] = seen.insert(lower(utf8Of(writable[at]->name.get()))).second;
    // One table per cookie, in the order the cookies first appear: the list is sorted by type
    // first, so a cookie can come back, and a second table of its name would replace the first.
    for (int32_t cookie : cookiesInOrder(writable)) {
        out += "zvx.CTRLTABLE_" + std::to_string(cookie) + " = -- for cookie " + std::to_string(cookie) + "\r\n\t{\r\n";
        for (size_t at = 0; at < writable.size(); ++at) {
            const ZvAssignedControl* control = writable[at];
            // Controls of other cookies get their turn in their own table.
            if ((control->value2 & 0xFF) != cookie || !named[at]) continue;
            out += "\t" + std::string(controlTypeText(control->controlType)) + "_" + utf8Of(control->name.get())
                   + "\t= 0x" + hex5(control->code) + ",  -- byte idx:" + decimal3(control->code0 & 0xFF)
                   + " cookie:" + decimal3(cookie) + " \r\n";
        }
        out += "\t}\r\n";
    }
    // Written ahead of the buttons' own registrations, and also when the map has controls but no
    // button.
    out += "InputLib.RegisterHidButton(0,0,0,0)\r\n";
    for (const ZvAssignedControl* control : writable) {
        if (control->controlType != ZvControlTypeButton) continue;
        // The low byte of a button's code is its bit mask, and inversion is passed on as a
        // negative mask: 4 becomes -4. All buttons are registered here, also those that lost their
        // name line to an earlier control.
        const int32_t mask = control->code & 0xFF;
        out += "InputLib.RegisterHidButton(" + std::to_string(header.xpNameIndex) + "," + std::to_string(control->value2 & 0xFF)
               + "," + std::to_string(control->code0 & 0xFF) + ","
               + std::to_string(header.ButtonInverted == 1 ? -mask : mask) + ")\r\n";
    }
}

// One control of a names-section line; false when the line holds none.
bool readNameLine(std::string_view line, bool isHid, ZvAssignedControl& control)
{
    // The first prefix that is found wins, so the order of kTypePrefixes decides between types
    // whose names contain one another.
    int32_t type = ZvControlTypeNone;
    size_t nameStart = 0;
    for (const auto& [prefix, code] : kTypePrefixes) {
        const size_t at = line.find(prefix);
        if (at == std::string_view::npos) continue;
        type = code;
        nameStart = at + prefix.size();
        break;
    }
    if (type == ZvControlTypeNone) return false;
    const size_t idAt = line.find(kIdMark);
    // The name is the text between prefix and mark, so a mark in front of the prefix gives no name
    // and the line is refused.
    if (idAt == std::string_view::npos || idAt < nameStart) return false;
    std::string_view idDigits;
    bool found = false;
    // Also refuses a line that ends before all five digits.
    if (!fieldBehind(line, kIdMark, 0, kIdDigits, idDigits, found)) return false;
    const std::string id = upper(idDigits);
    control = ZvAssignedControl{};
    control.controlType = type;
    // The writer puts a tab between the name and the mark. The caller has removed the tabs, so
    // nothing has to be trimmed here.
    control.name = stringFromUtf8(std::string(line.substr(nameStart, idAt - nameStart)));
    control.code = int32_t(hexToInt(id.c_str(), int32_t(kIdDigits)));
    std::string_view field;
    // The comment fields are optional, but a field that is begun must be complete: without its
    // mark the value keeps its default, while a mark with too few characters behind it refuses the
    // whole line.
    if (isHid) {
        if (fieldBehind(line, "cookie", 1, kDecimalDigits, field, found))
            control.value2 = leadingDecimal(field);
        else if (found)
            return false;
        if (fieldBehind(line, "-- byte idx", 1, kDecimalDigits, field, found))
            control.code0 = leadingDecimal(field);
        else if (found)
            return false;
    } else {
        // The code holds the status byte in its second and third digit: "1B007" gives B0.
        control.code0 = int32_t(hexToInt(id.c_str() + 1, 2));
        if (fieldBehind(line, "data2", 1, kDecimalDigits, field, found))
            control.value2 = leadingDecimal(field);
        else if (found)
            return false;
    }
    return true;
}

// ---- Lookup tables

std::string midiConversion(const ZvMapHeader& header, int32_t type)
{
    // Gives the Lua expression that turns the data bytes into the argument of the assigned
    // function. Inverting depends on the range: 1 - v for button states and 0..1 values, a factor
    // of -1 for steps and for values around a center.
    switch (type) {
    case ZvControlTypeButton:
        return header.ButtonInverted == 1 ? "1-zvxUtil.ConvertMidiToButton(data2)" : "zvxUtil.ConvertMidiToButton(data2)";
    case ZvControlTypeSwitch:
        return header.SwitchConfig == 1 ? "1-zvxUtil.ConvertMidiToButton(data2)" : "zvxUtil.ConvertMidiToButton(data2)";
    case ZvControlTypeJogwheel:
        return header.JogwheelConfig == 1 ? "-1*zvxUtil.ConvertMidiToJogStep(data2)"
                                          : "zvxUtil.ConvertMidiToJogStep(data2)";
    case ZvControlTypeRotary:
        return header.RotaryConfig == 1 ? "-1*zvxUtil.ConvertMidiToRotaryStep(data2)"
                                        : "zvxUtil.ConvertMidiToRotaryStep(data2)";
    // Knobs and sliders feed functions that expect 0..1, so their inverse is 1 - v.
    case ZvControlTypeKnob:
        return header.KnobConfig == 1 ? "1.0-zvxUtil.ConvertMidi7BitToFloat(data2)"
                                      : "zvxUtil.ConvertMidi7BitToFloat(data2)";
    case ZvControlTypePanKnob:
        return header.PanKnobConfig == 1 ? "-1.0*zvxUtil.ConvertMidi7BitToCenterFloat(data2)"
                                         : "zvxUtil.ConvertMidi7BitToCenterFloat(data2)";
    case ZvControlTypeSlider:
        // The settings have the same meaning as in control detection: 1 is 14-bit inverted, 2 is
        // 7-bit, 3 is 7-bit inverted and the rest is plain 14-bit.
        switch (header.SliderConfig) {
        case 1: return "1.0-zvxUtil.ConvertMidi14BitToFloat(data1,data2)";
        case 2: return "zvxUtil.ConvertMidi7BitToFloat(data2)";
        case 3: return "1.0-zvxUtil.ConvertMidi7BitToFloat(data2)";
        default: return "zvxUtil.ConvertMidi14BitToFloat(data1,data2)";
        }
    case ZvControlTypeSliderWithCenter:
        switch (header.SliderWithCenterConfig) {
        case 1: return "-1.0*zvxUtil.ConvertMidi14BitToCenterFloat(data1,data2)";
        case 2: return "zvxUtil.ConvertMidi7BitToCenterFloat(data2)";
        case 3: return "-1.0*zvxUtil.ConvertMidi7BitToCenterFloat(data2)";
        default: return "zvxUtil.ConvertMidi14BitToCenterFloat(data1,data2)";
        }
    default:
        return {};
    }
}

std::string callLine(int32_t index, const ZvParsedEntry& entry, std::string_view argument)
{
    const std::string a(argument);
    const std::string& r = entry.control;
    const std::string i = std::to_string(index);
    // The system section has no Lua table to call. Only TriggerUserEvent gives a line there, with
    // the text behind "name:" as the event; another function gives an empty text.
    if (contains(upper(entry.section), "SYSTEM")) {
        if (entry.function != "TriggerUserEvent") return {};
        const size_t nameAt = r.find("name:");
        const std::string event = nameAt == std::string::npos ? std::string() : r.substr(nameAt + 5);
        std::string line = "InputLib.TriggerUserEvent(\"" + event + "\"," + a + ") -- ctrl in:" + r;
        if (index != -1) line += " sectionIdx:" + i;
        return line;
    }
    if (index == -1) return "section_" + entry.section + "." + entry.function + "(" + a + ") -- ctrl in:" + r;
    std::string section = entry.section;
    // Cuts the last three characters and adds an "s", which expects one character between the
    // brackets. Section "Player(1)" with function Play, argument param and index 1 gives
    // "section_Players.Play(param,1)". Without an index the return above is taken and the section
    // name stays as it is.
    if (contains(upper(section), "PLAYER(")) section = section.substr(0, section.size() - 3) + "s";
    return "section_" + section + "." + entry.function + "(" + a + "," + i + ") -- ctrl in:" + r + " sectionIdx:" + i;
}

} // namespace

namespace UserInput {

// Null for a number outside the table, which includes negative ones. The pointer leads into a
// static table and stays valid.
const ZvControlTypeTexts* controlTypeTexts(int32_t type) noexcept
{
    return type >= 0 && type < int32_t(kTypeTexts.size()) ? &kTypeTexts[size_t(type)] : nullptr;
}

// An unknown type gives an empty text, and writableControls uses just that to sort such controls
// out.
std::string_view controlTypeText(int32_t type) noexcept
{
    const ZvControlTypeTexts* texts = controlTypeTexts(type);
    return texts ? texts->prefix : std::string_view();
}

// The pointers lead into the caller's controls, so the result must not outlive them or a change of
// that list. The order is kept. Each writer starts from this list, so a control of unknown type is
// missing from names and lookup tables alike.
std::vector<const ZvAssignedControl*> writableControls(std::span<const ZvAssignedControl> controls)
{
    std::vector<const ZvAssignedControl*> writable;
    writable.reserve(controls.size());
    for (const ZvAssignedControl& control : controls) {
        if (!controlTypeText(control.controlType).empty()) {
            writable.push_back(&control);
            continue;
        }
        const std::string text = "Control left out of the map, its type " + std::to_string(control.controlType)
                                 + " is unknown: " + utf8Of(control.name.get());
        ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
    }
    return writable;
}

std::vector<int32_t> cookiesInOrder(std::span<const ZvAssignedControl* const> controls)
{
    // A linear search is enough, as the mask leaves at most 256 different cookies.
    std::vector<int32_t> cookies;
    for (const ZvAssignedControl* control : controls)
        if (std::find(cookies.begin(), cookies.end(), control->value2 & 0xFF) == cookies.end())
            cookies.push_back(control->value2 & 0xFF);
    return cookies;
}

void logUnclosedSection(const std::string& path)
{
    const std::string text = "Map left unchanged, a generated section or function has no end line: " + path;
    ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
}

namespace {

// Gives one result for each entry, in the same order, so that an index means the same in both
// lists. Entries without a key keep their texts, which sectionCallLine relies on.
std::vector<ZvParsedEntry> parseEntries(std::span<const ZvMapEntry> entries, ZvShiftVariant variant)
{
    std::vector<ZvParsedEntry> parsed;
    parsed.reserve(entries.size());
    for (const ZvMapEntry& entry : entries) {
        ZvParsedEntry& p = parsed.emplace_back();
        // An entry stores "no index" as 0, while callLine expects -1 for it.
        p.sectionIndex = entry.sectionIdx != 0 ? entry.sectionIdx : -1;
        p.section = utf8Of(entry.section.get());
        p.shiftCode = utf8Of(entry.shiftCode.get());
        p.control = utf8Of(entry.controlName.get());
        p.function = utf8Of(entry.functionName.get());
        const std::string_view r = p.control;
        const size_t colon = r.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        p.usable = true;
        // The type is upper-cased because the key must equal, character for character, the one the
        // table writers build from the control.
        const std::string type = upper(r.substr(0, colon));
        const size_t nameAt = r.find("name:");
        std::string_view name = nameAt == std::string_view::npos ? std::string_view() : r.substr(nameAt + 5);
        if (variant == ZvShiftVariant::Midi) {
            // A MIDI control text can end with the section index. "Button:90 0903C 64 name:Play
            // sectionIdx:2" has to give the name "Play" and with it the key
            // "[zvx.CTRLTABLE.BUTTON_Play]".
            const size_t indexAt = r.find("sectionIdx:");
            if (indexAt != std::string_view::npos)
                name = nameAt == std::string_view::npos || indexAt < nameAt + 5
                           ? std::string_view()
                           : trimmed(r.substr(nameAt + 5, indexAt - nameAt - 5));
            p.key = "[zvx.CTRLTABLE." + type + "_" + std::string(name) + "]";
        } else {
            // The two characters behind the colon are the cookie in hexadecimal, while the table
            // name has it in decimal: "Button:0A 03 00004 name:Play" gives
            // "[zvx.CTRLTABLE_10.BUTTON_Play]".
            const std::string digits(r.substr(colon + 1, 2));
            const uint32_t cookie = hexToInt(digits.c_str(), int32_t(digits.size()));
            p.key = "[zvx.CTRLTABLE_" + std::to_string(cookie) + "." + type + "_" + std::string(name) + "]";
        }
    }
    return parsed;
}

} // namespace

ZvShiftBlocks::ZvShiftBlocks(std::span<const ZvMapEntry> entries, ZvShiftVariant variant)
    : entries_(parseEntries(entries, variant)), variant_(variant)
{
    // Stores positions in entries_, added in list order, so append writes a control's assignments
    // in the order the caller gave them.
    for (size_t at = 0; at < entries_.size(); ++at)
        if (entries_[at].usable) byKey_[entries_[at].key].push_back(at);
}

// Defined here because ZvParsedEntry is a complete type only in this file, and destroying the
// entries needs it complete.
ZvShiftBlocks::~ZvShiftBlocks() = default;

void ZvShiftBlocks::append(std::string& out, std::string_view key, std::string_view argument) const
{
    // The function line holds an entry's key exactly when it is the control's own (a name with a
    // bracket in it, which could make them differ, gives no valid script anyway).
    const auto found = byKey_.find(std::string(key));
    // A control without assignments adds nothing; its Lua function is then written without any
    // call.
    if (found == byKey_.end()) return;
    const bool hid = variant_ == ZvShiftVariant::Hid;
    // The HID functions sit inside a lookup_byte table within another function, so their lines are
    // indented two tabs deeper.
    const std::string_view conditionIndent = hid ? "\t\t\t\t" : "\t\t";
    const std::string_view callIndent = hid ? "\t\t\t\t\t" : "\t\t\t";
    // The return ends the Lua function after the first block whose condition holds. The order of
    // the entries therefore matters: the block of an unshifted assignment has the condition true,
    // and a block written behind it is not reached.
    auto closeBlock = [&] {
        out.append(callIndent).append("return\r\n");
        out.append(conditionIndent).append("end -- Shiftcode\r\n");
    };
    std::string lastTag;
    bool haveTag = false;
    bool open = false;
    for (size_t index : found->second) {
        const ZvParsedEntry& entry = entries_[index];
        const std::string call = callLine(entry.sectionIndex, entry, argument);
        std::string tag = entry.shiftCode + "-" + entry.key;
        // Neighboring entries with the same shift code share one block. The key is the same for
        // all entries found here, so the shift code alone decides. Entries of one shift code have
        // to stand together, as a second block with the same condition would come after the return
        // of the first.
        if (!(haveTag && tag == lastTag)) {
            if (haveTag && open) closeBlock();
            // The condition is cut out of fixed places in the shift code. For HID, "01 02 00004"
            // gives the keys 01, 02 and 00004; for MIDI, "90 0903C 7F" gives 90 and 0903C, and the
            // third field appears only in the trailing comment.
            const std::string_view s = entry.shiftCode;
            out.append(conditionIndent);
            if (contains(s, kUnshifted))
                out += hid ? "if (true) then -- Shiftcode:00 00 00000 name:<None>"
                           : "if (true) then -- Shiftcode:00 00000 00 name:<None>";
            else if (hid)
                out += "if ((shiftKey1==0x" + std::string(piece(s, 0, 2)) + ") and (shiftKey2==0x"
                       + std::string(piece(s, 3, 5)) + ") and (shiftKey3==0x" + std::string(piece(s, 6, 11))
                       + ")) then -- Shiftcode:" + std::string(s);
            else
                out += "if ((shiftKey1==0x" + std::string(piece(s, 0, 2)) + ") and (shiftKey2==0x"
                       + std::string(piece(s, 3, 8)) + ")) then -- Shiftcode:" + std::string(s);
            out += "\r\n";
            open = true;
        }
        out.append(callIndent).append(call).append("\r\n");
        lastTag = std::move(tag);
        haveTag = true;
    }
    // The loop closes a block only when the next one begins, so the last one is closed here.
    if (open) closeBlock();
}

ZvScriptLines::ZvScriptLines(std::string_view text)
{
    // One line more than there are line feeds, for a last line without one.
    lines_.reserve(std::count(text.begin(), text.end(), '\n') + 1);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    forEachScriptLine(text, [&](std::string_view line) {
        // The stored lines are views into `text`, which has to outlive this object unchanged. A
        // line that lies elsewhere is copied first, since its view could end with the callback;
        // the container of the copies must not move its elements as it grows. An empty line needs
        // no copy, as none of its characters is ever read.
        if (line.empty() || (line.data() >= begin && line.data() + line.size() <= end))
            lines_.push_back(line);
        else
            lines_.push_back(copies_.emplace_back(line));
    });
}

// The search begins behind `from`, so an end marker on the start line itself does not count. The
// number of lines is returned when there is no match, and callers test for that value.
size_t ZvScriptLines::findAfter(size_t from, const std::function<bool(std::string_view)>& isEnd) const
{
    for (size_t at = from + 1; at < lines_.size(); ++at)
        if (isEnd(lines_[at])) return at;
    return lines_.size();
}

} // namespace UserInput

std::string ctrlTableText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls)
{
    std::string out;
    // A map of another type gets an empty text, so its names section is written without content.
    if (header.Type == ZvMapTypeMidi)
        appendMidiNames(out, controls);
    else if (header.Type == ZvMapTypeHid)
        appendHidNames(out, header, controls);
    return out;
}

std::string sectionCallLine(int32_t sectionIndex, const ZvMapEntry& entry, std::string_view argument)
{
    // The index in the call comes from the parameter, not from the entry. The MIDI variant is as
    // good as the other here, because it only affects the key and callLine does not read that.
    const std::vector<ZvParsedEntry> parsed = parseEntries(std::span(&entry, 1), ZvShiftVariant::Midi);
    return callLine(sectionIndex, parsed.front(), argument);
}

std::string ZvLuaCodeGenerator::midiLookupTableText(const ZvMapHeader& header,
                                                    std::span<const ZvAssignedControl> controls,
                                                    std::span<const ZvMapEntry> entries)
{
    const ZvShiftBlocks blocks(entries, ZvShiftVariant::Midi);
    std::string out;
    out.reserve(kTextPerControl * controls.size() + kTextPerAssignment * entries.size());
    out += "zvx.lookup_MidiCtrls =\r\n\t{\r\n";
    for (const ZvAssignedControl* control : writableControls(controls)) {
        // Must be built just like the key in parseEntries. A difference in a single character
        // would leave the control without its assignments.
        const std::string key = "[zvx.CTRLTABLE." + std::string(controlTypeText(control->controlType)) + "_"
                                + utf8Of(control->name.get()) + "]";
        out += "\t" + key + " = function(data1,data2)\r\n";
        out += "\t\tlocal shiftKey1,shiftKey2=InputLib.GetShiftKey()\r\n";
        // The conversion is written into each call as its argument, so changing an inversion
        // setting takes effect only when the section is generated again.
        blocks.append(out, key, midiConversion(header, control->controlType));
        out += "\tend,\r\n";
    }
    out += "\t}\r\n";
    return out;
}

std::string ZvLuaCodeGenerator::hidLookupTableText(int32_t cookie, std::span<const ZvAssignedControl> controls,
                                                   std::span<const ZvMapEntry> entries)
{
    std::vector<const ZvAssignedControl*> ofCookie;
    for (const ZvAssignedControl* control : writableControls(controls))
        if ((control->value2 & 0xFF) == cookie) ofCookie.push_back(control);
    std::string out;
    // A cookie without controls gets no text at all, not even an empty table.
    if (ofCookie.empty()) return out;
    out.reserve(kTextPerControl * ofCookie.size() + kTextPerAssignment * entries.size());
    const ZvShiftBlocks blocks(entries, ZvShiftVariant::Hid);
    const std::string cookieText = std::to_string(cookie);
    int32_t currentType = ZvControlTypeNone;
    // Takes one group of controls with the same type and byte per round. This relies on the
    // controls being sorted by type and then by byte: a type that came back later would open a
    // second table of the same name, and in Lua that replaces the first.
    for (size_t first = 0; first < ofCookie.size();) {
        const ZvAssignedControl& head = *ofCookie[first];
        if (head.controlType != currentType) {
            // The table of the previous type is closed here; for the very first control there is
            // none. The last table is closed behind the loop.
            if (currentType != ZvControlTypeNone) out += "\t}\r\n";
            currentType = head.controlType;
            out += std::string(controlTypeTexts(currentType)->lookupTable) + "_" + cookieText + " = -- for cookie " + cookieText
                   + "\r\n\t{\r\n";
        }
        const int32_t byteIndex = head.code0 & 0xFF;
        const std::string byteText = std::to_string(byteIndex);
        // Lua counts from 1, so byte 5 of the report is entered at position 6, written as "[5+1]"
        // to keep the byte index readable.
        out += "\t[" + byteText + "+1] = function(data,param)\r\n";
        out += "\t\tlocal shiftKey1,shiftKey2,shiftKey3=InputLib.GetShiftKey()\r\n";
        out += "\t\tlocal lookup_byte" + byteText + " =\r\n\t\t\t{\r\n";
        size_t next = first;
        // The inner loop takes the head control itself at least, so `next` always moves on and the
        // outer loop comes to its end.
        for (; next < ofCookie.size(); ++next) {
            const ZvAssignedControl& control = *ofCookie[next];
            if ((control.code0 & 0xFF) != byteIndex || control.controlType != currentType) break;
            const std::string key = "[zvx.CTRLTABLE_" + cookieText + "." + std::string(controlTypeText(control.controlType))
                                    + "_" + utf8Of(control.name.get()) + "]";
            out += "\t\t\t" + key + " = function(param)\r\n";
            blocks.append(out, key, "param");
            out += "\t\t\tend,\r\n";
        }
        out += "\t\t\t}\r\n";
        // The inner table is keyed by the controls' codes. A data value that belongs to no control
        // finds nil and is passed over.
        out += "\t\tif (lookup_byte" + byteText + "[data]~=nil) then\r\n";
        out += "\t\t\tlookup_byte" + byteText + "[data](param)\r\n";
        out += "\t\tend\r\n\tend,\r\n";
        first = next;
    }
    out += "\t}\r\n";
    return out;
}

std::string ZvLuaCodeGenerator::directConnectText(std::vector<ZvObjectPtr<ZvString>>& directConnectLines)
{
    // The line that clears the list is also added to the caller's vector, so the caller's list and
    // the written section agree after the call.
    if (directConnectLines.empty()) directConnectLines.push_back(stringFromUtf8(kClearDirectConnect));
    std::string out;
    for (const ZvObjectPtr<ZvString>& line : directConnectLines)
        out += "\t" + utf8Of(line.get()) + "\r\n";
    return out;
}

void ZvLuaCodeGenerator::readAssignedControls(const ZvMapHeader& header, std::vector<ZvAssignedControl>& controls) const
{
    // Cleared first, so a missing path, another map type or an unreadable file gives an empty list
    // and not the old one.
    controls.clear();
    const std::string path = mapPath();
    std::string text;
    if (path.empty() || (header.Type != ZvMapTypeMidi && header.Type != ZvMapTypeHid) || !readWholeFile(path, text))
        return;
    const bool isHid = header.Type == ZvMapTypeHid;
    bool inSection = false;
    bool ended = false;
    std::string line;
    forEachScriptLine(text, [&](std::string_view raw) {
        // The walk over the lines cannot be stopped from in here, so the flag skips everything
        // behind the end marker.
        if (ended) return;
        line.clear();
        // readNameLine depends on this: a tab left in front of the mark would become part of the
        // name.
        for (char c : raw)
            if (c != '\t') line.push_back(c);
        ZvAssignedControl control;
        if (beginsWith(line, kCtrlNamesStart))
            inSection = true;
        else if (inSection && readNameLine(line, isHid, control)) {
            // Two lines for the same control give one entry, the first. MIDI compares the code and
            // the status byte; HID compares the code, the byte index and the cookie, because the
            // same bit mask can occur in many bytes.
            const bool known = std::any_of(controls.begin(), controls.end(), [&](const ZvAssignedControl& other) {
                return isHid ? other.code == control.code && (other.code0 & 0xFF) == (control.code0 & 0xFF)
                                   && (other.value2 & 0xFF) == (control.value2 & 0xFF)
                             : (other.code0 & 0xFF) == (control.code0 & 0xFF) && other.code == control.code;
            });
            if (!known)
                controls.insert(std::upper_bound(controls.begin(), controls.end(), control,
                                                 isHid ? isHidControlBefore : isMidiControlBefore),
                                std::move(control));
        }
        if (contains(line, kCtrlNamesEnd)) ended = true;
    });
}

bool ZvLuaCodeGenerator::rewriteControlSections(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                                std::span<const ZvMapEntry> entries,
                                                std::vector<ZvObjectPtr<ZvString>>& directConnectLines)
{
    const std::string path = mapPath();
    std::string original;
    if (path.empty() || !readWholeFile(path, original)) return false;
    // Holds views into `original`, so that string must stay unchanged until the new text is
    // complete.
    const ZvScriptLines script(original);
    const std::vector<std::string_view>& lines = script.lines();
    const bool isHid = header.Type == ZvMapTypeHid;
    const bool isMidi = header.Type == ZvMapTypeMidi;
    auto containing = [](std::string_view marker) {
        return [marker](std::string_view line) { return contains(line, marker); };
    };
    std::string out;
    out.reserve(original.size() + 64 * 1024);
    for (size_t at = 0; at < lines.size(); ++at) {
        std::string_view line = lines[at];
        // Each section: its start line, the new text, then its bare end marker as the current line.
        auto replaceSection = [&](std::string_view start, const std::function<bool(std::string_view)>& isEnd,
                                  std::string_view endMarker, const std::function<std::string()>& text) {
            // True also means that this line starts no such section and is to be copied as it is.
            // Only a section without an end gives false.
            if (!beginsWith(line, start)) return true;
            const size_t end = script.findAfter(at, isEnd);
            if (end == lines.size()) return false;
            // The start line and the new text go out at once. Setting `at` to the end line drops
            // the old content, and the end marker becomes the current line, which the append at
            // the bottom of the loop writes. That marker begins none of the other sections, so the
            // calls that follow leave it alone.
            appendScriptLine(out, line);
            out += text();
            line = endMarker;
            at = end;
            return true;
        };
        bool closed = replaceSection(kCtrlNamesStart, containing(kCtrlNamesEnd), kCtrlNamesEnd,
                                     [&] { return ctrlTableText(header, controls); });
        // Only the table that fits the map's type is written anew; one of the other type is copied
        // line by line.
        if (closed && isHid)
            closed = replaceSection(kHidTableStart, containing(kHidTableEnd), kHidTableEnd, [&] {
                // Each cookie's set once: a set written again would only redefine the same tables.
                std::string tables;
                for (int32_t cookie : cookiesInOrder(writableControls(controls)))
                    tables += hidLookupTableText(cookie, controls, entries);
                return tables;
            });
        else if (closed && isMidi)
            closed = replaceSection(kMidiTableStart, containing(kMidiTableEnd), kMidiTableEnd,
                                    [&] { return midiLookupTableText(header, controls, entries); });
        if (closed)
            closed = replaceSection(
                kDirectConnectStart, [](std::string_view l) { return beginsWith(l, kDirectConnectEnd); },
                kDirectConnectEnd, [&] { return directConnectText(directConnectLines); });
        // Without an end marker the rest of the script would count as old content and be lost. The
        // new text is dropped here and the file has not been touched yet.
        if (!closed) {
            logUnclosedSection(path);
            return false;
        }
        appendScriptLine(out, line);
    }
    // The file is replaced in one go after all sections have succeeded, so a failure further up
    // cannot leave it half rewritten.
    return replaceFileContents(path, kMapRewriteFileName, out);
}

} // namespace Zelvora
