// The generated input callbacks of a map and their rewrite: zvx.OnHidDataFromController with its
// old-data tables, and zvx.OnShortMidiFromController.
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvControlSections.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <algorithm>
#include <cstdio>

namespace Zelvora {

using namespace UserInput;

namespace {

constexpr char kCallbackRewriteFileName[] = "tmpTestCallback.$$$";
// updateInputCallbacks finds what it may replace by these markers and heads. The generated heads
// must stay equal to the ones hidDataCallbackText and shortMidiCallbackText write, or the next
// rewrite would no longer recognise its own callback.
constexpr char kOldDataStart[] = "-- [Assigned HidOldData start]";
constexpr char kOldDataEnd[] = "-- [Assigned HidOldData end]";
constexpr char kFunctionsStart[] = "-- [Functions called from Torvex start]";
constexpr char kFunctionsEnd[] = "-- [Functions called from Torvex end]";
// The generated head, and the head of the template a new map starts from.
constexpr char kHidHead[] = "zvx.OnHidDataFromController = function(";
constexpr char kHidTemplateHead[] = "function zvx.OnHidDataFromController(";
constexpr char kMidiHead[] = "zvx.OnShortMidiFromController = function(";
constexpr char kMidiTemplateHead[] = "function zvx.OnShortMidiFromController(";
// One old-data row per player slot.
constexpr int kOldDataRows = 5;
// A jog wheel's largest raw value when the header gives 0.
constexpr int32_t kDefaultJogMaxValue = 255;

// Writes one generated line behind the given number of tabs. The tabs carry meaning beyond looks:
// updateInputCallbacks takes the first line that starts with "end" as the end of a callback, so
// only the function's own closing line may have none.
void line(std::string& out, int tabs, std::string_view text)
{
    out.append(size_t(tabs), '\t');
    out.append(text);
    out.append("\r\n");
}

// One more than the largest byte index of the controls and the manual entries; 0 for none.
int32_t byteCount(std::span<const ZvAssignedControl> controls, std::span<const ZvAssignedControl> manualEntries)
{
    int32_t count = 0;
    for (const ZvAssignedControl* control : writableControls(controls))
        count = std::max(count, (control->code0 & 0xFF) + 1);
    for (const ZvAssignedControl& entry : manualEntries)
        count = std::max(count, (entry.code0 & 0xFF) + 1);
    return count;
}

bool slidesInverted(int32_t config)
{
    // Every value other than 0, 2 and 4 counts as inverted, including ones outside the usual
    // range. Jog wheels are handled the other way round in checkLine: only 1, 3 and 5 mirror them.
    return config != 0 && config != 2 && config != 4;
}

// Gives the Lua call that checks byte i of a report for one control type. The cookie selects both
// the lookup table and the old-data table, so for cookie 1 a knob uses zvx.lookup_Knob_1 and
// oldData_1. A type without a case gives an empty string.
std::string checkLine(const ZvMapHeader& header, int32_t type, int32_t cookie)
{
    const std::string c = std::to_string(cookie);
    auto valueLine = [&](std::string_view parser, std::string_view table, bool inverted) {
        const std::string head = std::string(parser) + "(InstanceId,zvx.lookup_" + std::string(table) + "_" + c + ",i,";
        // New and old value are mirrored together, so the parser compares like with like: a raw
        // step from 10 to 12 reaches it as 245 to 243. Mirroring just one of them would look like
        // a change on every report.
        return inverted ? head + "255-newData[i],255-oldData_" + c + "[selectedPlayer][i])"
                        : head + "newData[i],oldData_" + c + "[selectedPlayer][i])";
    };
    auto buttonLine = [&](std::string_view table, bool inverted) {
        // Button bytes are not mirrored. The last argument tells the parser which bit state to
        // look for, BitOff when the configuration is inverted.
        return "zvxUtil.ParseButtonByte(InstanceId,zvx.lookup_" + std::string(table) + "_" + c + ",i,newData[i],oldData_"
               + c + "[selectedPlayer][i]," + (inverted ? "zvx.BitOff" : "zvx.BitOn") + ")";
    };
    switch (type) {
    case ZvControlTypeButton: return buttonLine("Button", header.ButtonInverted == 1);
    case ZvControlTypeSwitch: return buttonLine("Switch", header.SwitchConfig == 1);
    case ZvControlTypeKnob: return valueLine("zvxUtil.ParseValueByte", "Knob", header.KnobConfig == 1);
    case ZvControlTypePanKnob: return valueLine("zvxUtil.ParseValueByte", "PanKnob", header.PanKnobConfig == 1);
    case ZvControlTypeSlider: return valueLine("zvxUtil.ParseValueByte", "Slider", slidesInverted(header.SliderConfig));
    case ZvControlTypeSliderWithCenter:
        return valueLine("zvxUtil.ParseCenterValueByte", "SliderWithCenter",
                         slidesInverted(header.SliderWithCenterConfig));
    case ZvControlTypeRotary: return valueLine("zvxUtil.ParseValueByte", "Rotary", header.RotaryConfig == 1);
    case ZvControlTypeJogwheel: {
        const int32_t config = header.JogwheelConfig;
        const std::string head = "zvxUtil.ParseJogByte(selectedPlayer,InstanceId,zvx.lookup_Jogwheel_" + c + ",i,";
        // Here the maximum goes out as the header gives it, even when it is 0; the replacement by
        // 255 applies only to the mirrored form below, where the value is also subtracted from.
        // With a maximum of 127, a raw 10 becomes 117.
        if (config != 1 && config != 3 && config != 5)
            return head + "newData[i],oldData_" + c + "[selectedPlayer][i]," + std::to_string(header.JogwheelMaxValue)
                   + ")";
        // Mirrored around the wheel's real largest value; 0 stands for 255.
        const std::string max =
            std::to_string(header.JogwheelMaxValue == 0 ? kDefaultJogMaxValue : header.JogwheelMaxValue);
        return head + max + "-newData[i]," + max + "-oldData_" + c + "[selectedPlayer][i]," + max + ")";
    }
    default: return {};
    }
}

} // namespace

// Writes the tables that hold the last report of each cookie, which the checks in
// hidDataCallbackText compare against. They are Lua locals, so their section must stand above the
// callback in the map. Manual entries count towards the row's length but get no table of their
// own.
std::string ZvLuaCodeGenerator::hidOldDataText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                               std::span<const ZvAssignedControl> manualEntries)
{
    std::string out;
    const int32_t count = byteCount(controls, manualEntries);
    if (count == 0) return out;
    line(out, 0, "-- detect what changed by comparing to olddata, one for each player");
    std::string row = "{";
    // The starting value follows the same flag that makes checkLine look for BitOff, so that the
    // first report is compared with a matching idle state. It fills the whole row, whatever
    // control a byte belongs to.
    const char* cell = header.ButtonInverted == 1 ? "0xFF," : "0x00,";
    for (int32_t at = 0; at < count; ++at)
        row += cell;
    // The comma behind the last cell is turned into the closing brace: three bytes give
    // "{0x00,0x00,0x00}". The row then gets a comma as separator, which the last row does without.
    row.back() = '}';
    row += ",";
    const std::string lastRow = row.substr(0, row.size() - 1);
    int32_t lastCookie = -1;
    for (const ZvAssignedControl* control : writableControls(controls)) {
        const int32_t cookie = control->value2 & 0xFF;
        // Only neighbours are compared, so one table per cookie depends on writableControls
        // keeping the controls of a cookie together. The start value -1 cannot equal a masked
        // cookie, which lies between 0 and 255.
        if (cookie == lastCookie) continue;
        lastCookie = cookie;
        const std::string c = std::to_string(cookie);
        line(out, 0, "local oldData_" + c + " = -- for cookie " + c);
        line(out, 1, "{");
        for (int at = 0; at < kOldDataRows - 1; ++at)
            line(out, 1, row);
        line(out, 1, lastRow);
        line(out, 1, "}");
    }
    return out;
}

// Writes the callback that receives a HID report. Manual entries are handled first, then each
// cookie gets a block that walks all bytes and finally remembers them. The result is empty when
// nothing uses a byte, and updateInputCallbacks refuses such a map beforehand.
std::string ZvLuaCodeGenerator::hidDataCallbackText(const ZvMapHeader& header,
                                                    std::span<const ZvAssignedControl> controls,
                                                    std::span<const ZvAssignedControl> manualEntries)
{
    std::string out;
    const int32_t count = byteCount(controls, manualEntries);
    if (count == 0) return out;
    char name[16];
    std::string head = "zvx.OnHidDataFromController = function(InstanceId,cookie,numdta,d00";
    std::string data = "local newData={";
    for (int32_t at = 0; at < count; ++at) {
        // d00 is already in the head, so the loop adds names there from d01 on, while the data
        // table takes all of them. Three bytes give "d00,d01,d02" in both places. Lua counts from
        // 1, so newData[1] is byte 0.
        std::snprintf(name, sizeof(name), "d%02d", at);
        if (at > 0) head += std::string(",") + name;
        data += std::string(name) + (at + 1 < count ? "," : "}");
    }
    line(out, 0, head + ")");
    line(out, 1, data);
    int32_t lastCookie = -1;
    for (const ZvAssignedControl& entry : manualEntries) {
        const int32_t cookie = entry.value2 & 0xFF;
        if (cookie == lastCookie) continue;
        lastCookie = cookie;
        const std::string c = std::to_string(cookie);
        line(out, 1, "if (cookie==" + c + ") then");
        line(out, 2, "zvxUtil.ParseManualEntries(1," + std::to_string(count) + ",InstanceId,zvx.lookup_ManualEntries_" + c
                         + ",newData)");
        line(out, 1, "end");
    }
    line(out, 1, "local i=1");
    line(out, 1, "local selectedPlayer=InputLib.GetActivePlayer()");
    // The instance is set to 0 after the manual entries have run, so they still see the real
    // InstanceId while the checks below get 0. Moving these lines up would change what the manual
    // entries receive.
    if (header.InstanceOmni) {
        line(out, 1, "-- Running in instance omni mode, so ignore instance idx");
        line(out, 1, "InstanceId=0");
    }
    const std::vector<const ZvAssignedControl*> writable = writableControls(controls);
    const std::vector<int32_t> cookies = cookiesInOrder(writable);
    for (size_t block = 0; block < cookies.size(); ++block) {
        const int32_t cookie = cookies[block];
        const std::string c = std::to_string(cookie);
        // The Lua variable i is declared once in front of the blocks and left wherever a loop
        // stopped, so every block after the first starts it again at 1.
        if (block > 0) line(out, 1, "i=1");
        line(out, 1, "if (cookie==" + c + ") then");
        line(out, 2, "while (newData[i]~=nil) do");
        // One check line covers all controls of a type, since the Lua loop tries it on each byte.
        // The comparison with the previous type drops repeats only among neighbours, and a control
        // of type ZvControlTypeNone at the start gets no line.
        int32_t runType = ZvControlTypeNone;
        for (const ZvAssignedControl* control : writable) {
            if ((control->value2 & 0xFF) != cookie || control->controlType == runType) continue;
            runType = control->controlType;
            line(out, 3, controlTypeTexts(runType)->checkComment);
            line(out, 3, checkLine(header, runType, cookie));
        }
        line(out, 3, "i=i+1");
        line(out, 2, "end");
        // This has to follow the loop: stored earlier, the old values would equal the new ones and
        // no change would be seen. newData is a new table in each call, so the stored row is not
        // overwritten by the next report.
        line(out, 2, "oldData_" + c + "[selectedPlayer]=newData");
        line(out, 1, "end");
    }
    line(out, 0, "end");
    return out;
}

// Writes the callback for short MIDI messages. Unlike the HID callback it is never empty: without
// controls and manual entries it still has its head, the id calculation and its end. A message
// that fits both a manual entry and a control triggers both.
std::string ZvLuaCodeGenerator::shortMidiCallbackText(const ZvMapHeader& header,
                                                      std::span<const ZvAssignedControl> controls,
                                                      std::span<const ZvAssignedControl> manualEntries)
{
    std::string out;
    const bool manual = !manualEntries.empty();
    const bool omni = header.InstanceOmni;
    line(out, 0, "zvx.OnShortMidiFromController = function(InstanceId,timestamp,status,data1,data2)");
    // The manual id includes data2, so an entry answers to one exact message: instance 1 with
    // 0xB0, 0x1B, 0x27 gives 0x1B01B27. It contains InstanceId in omni mode too.
    if (manual) line(out, 1, "local lookupIdManual = InstanceId*0x1000000 + status*0x10000 + data1*0x100 + data2");
    line(out, 1, "local lookupId");
    if (omni) line(out, 1, "-- Running in instance omni mode, so ignore instance idx");
    // Status 0xE0 to 0xEF is pitch bend, where both data bytes form the value. data1 therefore
    // stays out of the id, or each position of the wheel would look like a different control.
    line(out, 1, "if (InputLib.BitAnd(status,0xF0)==0xE0) then");
    if (omni) {
        line(out, 2, "lookupId=status*0x100");
        line(out, 1, "else");
        line(out, 2, "lookupId=status*0x100 + data1");
    } else {
        line(out, 2, "lookupId=InstanceId*0x10000 + status*0x100");
        line(out, 1, "else");
        // Instance 1 with status 0xB0 and data1 0x1B gives 0x1B01B. In omni mode the instance part
        // is left out and the id is 0xB01B, so every instance finds the same entry.
        line(out, 2, "lookupId=InstanceId*0x10000 + status*0x100 + data1");
    }
    line(out, 1, "end");
    line(out, 0, "");
    if (manual) {
        line(out, 1, "if ((zvx.lookup_ManualEntries~=nil) and (zvx.lookup_ManualEntries[lookupIdManual]~=nil)) then");
        // The entry's functions take the value as their first argument, as a control's do.
        line(out, 2, "zvx.lookup_ManualEntries[lookupIdManual](data2)");
        line(out, 1, "end");
    }
    if (!controls.empty()) {
        line(out, 1, "if ((zvx.lookup_MidiCtrls~=nil) and (zvx.lookup_MidiCtrls[lookupId]~=nil)) then");
        line(out, 2, "zvx.lookup_MidiCtrls[lookupId](data1,data2)");
        line(out, 1, "end");
    }
    line(out, 0, "end");
    return out;
}

// Rewrites the old-data section and the callback within the functions section, and copies all
// other lines. Returns false, with the map untouched, when a section or callback has no end. A map
// that is neither HID nor MIDI matches no head, so its lines are only copied.
bool ZvLuaCodeGenerator::updateInputCallbacks(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                              std::span<const ZvAssignedControl> manualEntries)
{
    const std::string path = mapPath();
    if (path.empty()) return false;
    const bool isHid = header.Type == ZvMapTypeHid;
    const bool isMidi = header.Type == ZvMapTypeMidi;
    // With no bytes both HID texts would be empty, and the rewrite would remove the existing
    // callback without putting a new one in its place.
    if (isHid && byteCount(controls, manualEntries) == 0) return false;
    std::string original;
    if (!readWholeFile(path, original)) return false;
    const ZvScriptLines script(original);
    const std::vector<std::string_view>& lines = script.lines();
    const std::string_view head = isHid ? kHidHead : kMidiHead;
    const std::string_view templateHead = isHid ? kHidTemplateHead : kMidiTemplateHead;
    auto isCallbackHead = [&](std::string_view l) {
        // The template head covers a map that has not been generated yet, the other head one that
        // has. Both are tested on every run, so the first rewrite and later ones take the same
        // path.
        return (isHid || isMidi) && (contains(l, head) || beginsWith(l, templateHead));
    };
    std::string out;
    out.reserve(original.size() + 16 * 1024);
    bool inFunctions = false;
    bool closed = true;
    for (size_t at = 0; at < lines.size() && closed; ++at) {
        std::string_view current = lines[at];
        if (isHid && beginsWith(current, kOldDataStart)) {
            const size_t end = script.findAfter(at, [](std::string_view l) { return contains(l, kOldDataEnd); });
            if (end == lines.size()) {
                closed = false;
                break;
            }
            appendScriptLine(out, current);
            out += hidOldDataText(header, controls, manualEntries);
            // The end marker becomes the current line and goes on through the remaining tests to
            // be appended below, so the old rows between the markers are the only lines lost.
            current = kOldDataEnd;
            at = end;
        }
        if (beginsWith(current, kFunctionsStart)) {
            inFunctions = true;
            // The end is looked up as soon as the section starts. If it is missing, the loop stops
            // here, before a callback is replaced in a section of unknown extent.
            closed = script.findAfter(at, [](std::string_view l) { return beginsWith(l, kFunctionsEnd); })
                     != lines.size();
        } else if (beginsWith(current, kFunctionsEnd)) {
            inFunctions = false;
        }
        if (inFunctions && isCallbackHead(current)) {
            // The inner blocks of a callback are indented, so the first line that starts with
            // "end" closes the function. That line is skipped with the old body, because the
            // generated text brings its own.
            const size_t end = script.findAfter(at, [](std::string_view l) { return beginsWith(l, "end"); });
            closed = end != lines.size();
            out += isHid ? hidDataCallbackText(header, controls, manualEntries)
                         : shortMidiCallbackText(header, controls, manualEntries);
            at = end;
            continue;
        }
        appendScriptLine(out, current);
    }
    if (!closed) {
        logUnclosedSection(path);
        return false;
    }
    return replaceFileContents(path, kCallbackRewriteFileName, out);
}

// Returns the body of the first entry whose key equals `key`, or null when `key` is null or
// nothing matches. Entries without a key are passed over. The body itself may also be null, so a
// null result does not prove that the key is absent.
ZvObjectPtr<ZvString> ZvLuaCodeGenerator::valueForKey(const ZvString* key, std::span<const ZvLuaFunctionText> functions)
{
    if (!key) return nullptr;
    for (const ZvLuaFunctionText& function : functions)
        if (function.key && function.key->isEqualToString(key)) return function.body;
    return nullptr;
}

} // namespace Zelvora
