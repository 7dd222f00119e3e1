/*
 * Builds the InputLib.DirectConnect script lines that tie a control to a section function, and
 * adds them to or removes them from a list of lines. To add one, the assignment becomes a search
 * text, the definitions holding it are tried in order, and the control code, shift code and
 * definition parameters are joined into a line. Removal works backwards, rebuilding a control code
 * from the line's first four arguments and comparing it with the assignment's control. No state is
 * kept between calls, and text that cannot be parsed leaves the list unchanged.
 */
#include "plugins/userinput/authoring/ZvDirectConnectLines.h"

#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"

#include <cstdlib>

namespace Zelvora::UserInput {

namespace {

// Control classes as the control text names them; "PANKNOB:" before "KNOB:", which it holds.
struct ControlClass
{
    // Upper case, because it is searched for in upper-cased text. The colon keeps "SLIDER:" from
    // matching inside "SLIDERWITHCENTER:".
    const char* word;
    int32_t type;
};
constexpr ControlClass kControlClasses[] = {
    {"BUTTON:", 0}, {"PANKNOB:", 2}, {"KNOB:", 1},     {"SWITCH:", 3}, {"SLIDER:", 4},
    {"SLIDERWITHCENTER:", 5}, {"JOGWHEEL:", 6}, {"ROTARY:", 7}, {"MANUAL:", 8},
};
constexpr int32_t kManualEntryType = 8;
constexpr std::string_view kNameMarker = "name:";
// Same three-field shape as a parsed shift code, so the code that cuts out digits 4 and 5 needs no
// special case: the five-digit field is third for HID and second for MIDI.
constexpr char kUnshiftedHid[] = "00 00 00000";
constexpr char kUnshiftedMidi[] = "00 00000 00";
// A five-digit field's value byte (HID) or first data byte (MIDI) are its digits 4 and 5.
constexpr size_t kByteDigits = 3;
constexpr size_t kByteDigitCount = 2;
constexpr size_t kDefinitionItems = 4;
// The instance a control belongs to is the top digit of its longer field.
constexpr int kHexBase = 16;
// Zero-based, so this is the optional fifth item; a definition with just the four required items
// has none.
constexpr size_t kDefinitionValueItem = 4;

// Picks the header setting for a type code; manual entries (8) have none and get 0.
int32_t configurationOf(const ZvMapHeader& header, int32_t type)
{
    switch (type) {
    case 0: return header.ButtonInverted;
    case 1: return header.KnobConfig;
    case 2: return header.PanKnobConfig;
    case 3: return header.SwitchConfig;
    case 4: return header.SliderConfig;
    case 5: return header.SliderWithCenterConfig;
    case 6: return header.JogwheelConfig;
    case 7: return header.RotaryConfig;
    default: return 0;
    }
}

// The code text before " name:", split into its three fields.
std::optional<std::vector<std::string_view>> codeFields(std::string_view text)
{
    const size_t name = text.find(kNameMarker);
    // A marker at position 0 has no code before it, and name - 1 would wrap around and take in the
    // whole text.
    if (name == std::string_view::npos || name == 0) return std::nullopt;
    // The character before the marker is dropped as the separator: "90 19007 00 name:Play" gives
    // "90", "19007" and "00".
    std::vector<std::string_view> fields = splitAt(text.substr(0, name - 1), ' ');
    if (fields.size() != 3) return std::nullopt;
    return fields;
}

// The first table entry found anywhere in the text wins, letter case ignored.
std::optional<int32_t> controlTypeOf(std::string_view control)
{
    const std::string upper = upperCased(control);
    for (const ControlClass& controlClass : kControlClasses)
        if (contains(upper, controlClass.word)) return controlClass.type;
    return std::nullopt;
}

// "section_players.Pitch," for any deck section, else "section_<section>.<function>,".
std::string functionReference(const ZvMapEntry& assignment)
{
    const std::string section = utf8Of(assignment.section.get());
    const std::string function = utf8Of(assignment.functionName.get());
    // The trailing comma ends the function name, so a search for "Pitch," does not hit
    // "PitchBend,".
    if (contains(upperCased(section), "PLAYER(")) return "section_players." + function + ",";
    return "section_" + section + "." + function + ",";
}

// Combines one definition with the assignment's control and shift code. Any part that is missing
// or too short gives nullopt, so the caller can try the next definition.
std::optional<std::string> lineFromDefinition(const ZvMapHeader& header, const ZvMapEntry& assignment,
                                              std::string_view definition, const std::string& reference)
{
    const std::string control = utf8Of(assignment.controlName.get());
    const size_t colon = control.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // The fields are views into control, which must therefore outlive them.
    const std::optional<std::vector<std::string_view>> fields = codeFields(std::string_view(control).substr(colon + 1));
    if (!fields) return std::nullopt;
    const std::vector<std::string_view> items = splitAt(definition, ',');
    if (items.size() < kDefinitionItems) return std::nullopt;
    const std::optional<int32_t> type = controlTypeOf(control);
    if (!type) return std::nullopt;
    int32_t configuration = configurationOf(header, *type);
    std::string value = *type == kManualEntryType ? formatted("%1.4f", 0.0) : std::string("nil");
    // A fifth item replaces the default value and also zeroes the configuration: "0.5" is written
    // as 0.5000. Text that strtof cannot read becomes 0.0000.
    if (items.size() > kDefinitionValueItem) {
        const std::string item(trimmed(items[kDefinitionValueItem]));
        value = formatted("%1.4f", double(std::strtof(item.c_str(), nullptr)));
        configuration = 0;
    }
    const bool isHid = header.Type == ZvMapTypeHid;
    // Declared outside the branch below because the shift views may point into it until the line
    // is formatted.
    const std::string shiftCode = utf8Of(assignment.shiftCode.get());
    std::vector<std::string_view> shift;
    if (contains(shiftCode, kNameMarker)) {
        const std::optional<std::vector<std::string_view>> shiftFields = codeFields(shiftCode);
        if (!shiftFields) return std::nullopt;
        shift = *shiftFields;
    } else {
        shift = splitAt(isHid ? kUnshiftedHid : kUnshiftedMidi, ' ');
    }
    // The instance the control belongs to, which the run time matches: each of two identical
    // controllers drives only its own connections.
    const std::string_view instanceField = isHid ? (*fields)[2] : (*fields)[1];
    // strtol needs a terminated string, hence the two-character array. An empty field counts as
    // instance 0, and the digit is read as hex, so "A" gives 10.
    const char instanceDigit[] = {instanceField.empty() ? '0' : instanceField[0], '\0'};
    const int32_t instance = int32_t(std::strtol(instanceDigit, nullptr, kHexBase));
    const std::string parameters = std::string(items[1]) + "," + std::string(items[2]) + "," + std::string(items[3]);
    // Shifts the index down by one: sectionIdx 1 is written as 0, and 0 as -1.
    const int32_t audioUnit = assignment.sectionIdx - 1;
    // Views are not null-terminated, so each is copied for %s; the temporaries live until the
    // formatted call ends.
    const auto field = [](std::string_view text) { return std::string(text); };
    if (isHid) {
        const auto valueByte = charactersAt((*fields)[2], kByteDigits, kByteDigitCount);
        // The size check keeps substr from throwing on a short shift field.
        if (!valueByte || shift[2].size() < kByteDigits) return std::nullopt;
        return formatted("InputLib.DirectConnect(%d,0x%s,0x%s,0x%s,0x%s,0x%s,0x%s,%d,%d,%d,%s,%s) -- Name:%s",
                         instance, field((*fields)[0]).c_str(), field((*fields)[1]).c_str(),
                         field(*valueByte).c_str(), field(shift[0]).c_str(), field(shift[1]).c_str(),
                         field(shift[2].substr(kByteDigits)).c_str(), *type, configuration, audioUnit,
                         parameters.c_str(), value.c_str(), reference.c_str());
    }
    if (header.Type == ZvMapTypeMidi) {
        // With "90 19007 00", instance 1 and data byte "07" give a line starting
        // (1,0x90,0x07,0x00. The third shift field is not used for MIDI, and a fixed 0x00 fills
        // that argument.
        const auto dataByte = charactersAt((*fields)[1], kByteDigits, kByteDigitCount);
        if (!dataByte || shift[1].size() < kByteDigits) return std::nullopt;
        return formatted("InputLib.DirectConnect(%d,0x%s,0x%s,0x%s,0x%s,0x%s,0x00,%d,%d,%d,%s,%s) -- Name:%s",
                         instance, field((*fields)[0]).c_str(), field(*dataByte).c_str(),
                         field((*fields)[2]).c_str(), field(shift[0]).c_str(),
                         field(shift[1].substr(kByteDigits)).c_str(), *type, configuration, audioUnit,
                         parameters.c_str(), value.c_str(), reference.c_str());
    }
    return std::nullopt;
}

// The control code a DirectConnect line connects, as control texts write it; empty when the
// line's arguments are too short or the map is neither MIDI nor HID.
std::string connectedControlKey(const ZvMapHeader& header, std::string_view line)
{
    const size_t open = line.find('(');
    if (open == std::string_view::npos) return {};
    const std::vector<std::string_view> arguments = splitAt(line.substr(open + 1), ',');
    if (arguments.size() < 4) return {};
    std::string digits[4];
    digits[0] = std::string(arguments[0]);
    for (size_t index = 1; index < 4; ++index) {
        // Dropping the "0x" prefix needs at least two characters, or substr would throw.
        if (arguments[index].size() < 2) return {};
        digits[index] = std::string(arguments[index].substr(2));
    }
    // For MIDI, (1,0x90,0x07,0x00 becomes "90 19007 00": the five-digit field is the instance, the
    // first code again, then the data byte. For HID, (1,0x01,0x02,0x07 becomes "01 02 10007", with
    // "00" between instance and value byte.
    if (header.Type == ZvMapTypeMidi) return digits[1] + " " + digits[0] + digits[1] + digits[2] + " " + digits[3];
    if (header.Type == ZvMapTypeHid) return digits[1] + " " + digits[2] + " " + digits[0] + "00" + digits[3];
    return {};
}

} // namespace

// Matching ignores letter case, but the reference is written to the line in its own case.
std::optional<std::string> directConnectLineFor(const ZvMapHeader& header, const ZvMapEntry& assignment,
                                                const std::vector<std::string>& definitions)
{
    const std::string reference = functionReference(assignment);
    const std::string upperReference = upperCased(reference);
    for (const std::string& definition : definitions) {
        if (!contains(upperCased(definition), upperReference)) continue;
        // A definition that matches but cannot be turned into a line does not end the search.
        if (std::optional<std::string> line = lineFromDefinition(header, assignment, definition, reference))
            return line;
    }
    return std::nullopt;
}

// Appends at most one line and does not check whether an equal one is already in the list.
void addDirectConnectLine(const ZvMapHeader& header, const ZvMapEntry& assignment,
                          const std::vector<ZvObjectPtr<ZvString>>& definitions,
                          std::vector<ZvObjectPtr<ZvString>>& lines)
{
    if (std::optional<std::string> line = directConnectLineFor(header, assignment, utf8List(definitions)))
        lines.push_back(stringFromUtf8(*line));
}

// Removes at most one line, the first that matches both the function name and the control code.
void removeDirectConnectLine(const ZvMapHeader& header, const ZvMapEntry& assignment,
                             std::vector<ZvObjectPtr<ZvString>>& lines)
{
    const std::string needle = upperCased("Name:section_" + utf8Of(assignment.section.get()) + "." +
                                          utf8Of(assignment.functionName.get()) + ",");
    const std::string control = utf8Of(assignment.controlName.get());
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        const std::string text = utf8Of(line->get());
        if (!contains(upperCased(text), needle)) continue;
        const std::string key = connectedControlKey(header, text);
        // The name alone is not enough, since several controls can drive one function. An empty
        // key identifies no control and must not count as a match.
        if (!key.empty() && contains(control, key)) {
            // Erasing invalidates the iterator, so the loop has to end here.
            lines.erase(line);
            return;
        }
    }
}

} // namespace Zelvora::UserInput
