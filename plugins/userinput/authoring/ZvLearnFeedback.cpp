/*
 * Turns one learned controller message into the code text used in the wizard's lists and looks
 * that text up there. learnFeedback builds HID or MIDI codes from the match, takes the first
 * fitting line of each name list, then searches the assignments with the control's text and the
 * selected shift key. The caller's highlightedAssignment is the state that links one message to
 * the next: it is read before an assignment is selected and updated afterwards. learnMonitorLine
 * takes no part in that search and only formats the message bytes.
 */
#include "plugins/userinput/authoring/ZvLearnFeedback.h"

#include "plugins/userinput/ZvLearnDelivery.h"
#include "plugins/userinput/ZvUserText.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace Zelvora {

namespace {

// The instance index sits above the low 16 bits of a code value, so instance 2 with value 0x41
// prints as 20041.
constexpr int32_t kInstanceUnit = 0x10000;
constexpr size_t kCodeCapacity = 32;

// vsnprintf cuts the text at 31 characters plus the terminator, so message bytes of variable
// number are appended by the callers one at a time.
std::string formatted(const char* format, ...)
{
    char text[kCodeCapacity];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The ASCII code as UTF-16, for searching the lists' strings.
std::u16string wideOf(const std::string& code)
{
    return std::u16string(code.begin(), code.end());
}

bool contains(const ZvString* line, std::u16string_view part)
{
    // find reports an empty text at position 0, so without this test a missing second HID index
    // would match every line.
    if (!line || part.empty()) return false;
    return std::u16string_view(line->wideChars(), line->length()).find(part) != std::u16string_view::npos;
}

bool isButtonLike(int32_t dataType)
{
    return dataType == ZvControlTypeButton || dataType == ZvControlTypeSwitch;
}

// The first line holding `code`; -1 when none does.
int32_t firstLineWith(std::span<const ZvObjectPtr<ZvString>> lines, std::u16string_view code)
{
    for (size_t at = 0; at < lines.size(); ++at)
        if (contains(lines[at].get(), code)) return int32_t(at);
    return -1;
}

struct HidCodes
{
    std::u16string mask;
    std::u16string index;
    std::u16string secondIndex; // empty without a second differing byte
};

HidCodes hidCodes(const ZvLearnMatch& match)
{
    // With instance 0, cookie 1, i0 3, x 0x41 and o 0x01, the XOR keeps the changed bit 0x40: the
    // mask code is "01 03 00040" and the index code "01 03 00003".
    const int32_t base = match.instance * kInstanceUnit;
    HidCodes codes{wideOf(hidCodeLine(match.cookie, match.i0, base + (match.x ^ match.o))),
                   wideOf(hidCodeLine(match.cookie, match.i0, base + match.i0)),
                   {}};
    if (match.i1 != -1) codes.secondIndex = wideOf(hidCodeLine(match.cookie, match.i1, base + match.i1));
    return codes;
}

// A HID line matches by the mask code for buttons and switches, by an index code otherwise.
bool hidLineMatches(const ZvString* line, const HidCodes& codes, bool buttonLike)
{
    // The index code is the same for two buttons that share a byte; the mask tells them apart by
    // the bits that changed.
    if (buttonLike) return contains(line, codes.mask);
    return contains(line, codes.index) || contains(line, codes.secondIndex);
}

struct MidiCodes
{
    std::u16string shortCode;
    std::u16string fullCode;
};

MidiCodes midiCodes(const ZvLearnMatch& match)
{
    // The high nibble of a MIDI status is the message type, the low nibble the channel.
    const int32_t kind = match.status & 0xF0;
    int32_t status = match.status;
    if (kind == 0x80) status = (match.status & 0x0F) | 0x90; // a note-off is its channel's note-on
    // Status 0x90 with data1 0x3C on instance 0 gives middle 0x903C and the short code "90 0903C".
    const int32_t base = match.instance * kInstanceUnit + status * 0x100;
    const int32_t middle = base + match.data1;
    // For pitch bend, data1 changes with the wheel's position, so the short code is built from
    // base without it, as in "E0 0E000 00".
    const std::string shortCode =
        kind == 0xE0 ? formatted("%02X %05X 00", status, base) : formatted("%02X %05X", status, middle);
    return {wideOf(shortCode), wideOf(formatted("%02X %05X%02X", status, middle, match.data2))};
}

int32_t firstMidiLine(std::span<const ZvObjectPtr<ZvString>> lines, const MidiCodes& codes)
{
    // The whole list is searched for the full code before the short one is tried, so a full match
    // further down beats an earlier short match.
    const int32_t full = firstLineWith(lines, codes.fullCode);
    return full != -1 ? full : firstLineWith(lines, codes.shortCode);
}

} // namespace

std::string hidCodeLine(int32_t cookie, int32_t byteIndex, int32_t value)
{
    return formatted("%02X %02X %05X", cookie, byteIndex, value);
}

std::string midiCodeLine(int32_t status, int32_t code, int32_t data2)
{
    return formatted("%02X %05X %02X", status, code, data2);
}

ZvLearnSelections learnFeedback(const ZvLearnMatch& match, int32_t dataType, const ZvLearnLists& lists,
                                int32_t& highlightedAssignment)
{
    ZvLearnSelections selections;
    std::u16string control;
    if (match.inputType == UserInput::kLearnInputHid) {
        const HidCodes codes = hidCodes(match);
        for (size_t at = 0; at < lists.savedNameLines.size() && selections.savedName == -1; ++at)
            if (hidLineMatches(lists.savedNameLines[at].get(), codes, isButtonLike(dataType)))
                selections.savedName = int32_t(at);
        for (size_t at = 0; at < lists.controllerNames.size() && selections.controllerName == -1; ++at) {
            const ZvString* line = lists.controllerNames[at].get();
            // Here the line's own words choose between mask and index code; the saved names above
            // go by the caller's dataType instead.
            const bool buttonLine = contains(line, u"Button") || contains(line, u"Switch");
            if (hidLineMatches(line, codes, buttonLine)) selections.controllerName = int32_t(at);
        }
        // For HID the whole matched line becomes the control text, so without a match no
        // assignment is searched. MIDI uses its short code, whether or not a list line matched.
        if (selections.controllerName != -1) {
            const ZvString* line = lists.controllerNames[size_t(selections.controllerName)].get();
            if (line) control.assign(line->wideChars(), line->length());
        }
    } else if (match.inputType == UserInput::kLearnInputMidi) {
        const MidiCodes codes = midiCodes(match);
        selections.savedName = firstMidiLine(lists.savedNameLines, codes);
        selections.controllerName = firstMidiLine(lists.controllerNames, codes);
        control = codes.shortCode;
    }

    if (control.empty() || !lists.shiftSelection) return selections;
    const std::u16string_view shift(lists.shiftSelection->wideChars(), lists.shiftSelection->length());
    for (size_t at = 0; at < lists.assignments.size(); ++at) {
        const ZvMapEntry& entry = lists.assignments[at];
        // Both tests are substring searches, and an empty shift text matches no entry.
        if (!contains(entry.controlName.get(), control) || !contains(entry.shiftCode.get(), shift)) continue;
        const int32_t item = int32_t(at) * kAssignedItemsPerEntry;
        // The bound guards against an "Assigned" list shorter than the assignments. With four
        // items per entry, assignment 2 selects item 8.
        if (int32_t(at) != highlightedAssignment && item < lists.assignedItemCount) {
            selections.assignedItem = item;
            selections.functionInfo =
                UserInput::utf8Of(entry.section.get()) + "." + UserInput::utf8Of(entry.functionName.get());
            highlightedAssignment = int32_t(at);
        }
        // The first matching assignment ends the search even when it was already highlighted, so a
        // later duplicate is never selected in its place.
        break;
    }
    return selections;
}

std::optional<std::string> learnMonitorLine(int32_t inputType, int32_t cookie, const ZvData* data,
                                            uint8_t firstByteAsReceived)
{
    // Null data counts as length 0, so the loops below never touch the null pointer.
    const uint32_t length = data ? data->length() : 0;
    const unsigned char* bytes = data ? data->bytes() : nullptr;
    std::string line;
    if (inputType == UserInput::kLearnInputHid) {
        line = formatted("(Hid In) cookie:%02d len:%d data:", cookie, int32_t(length));
        for (uint32_t at = 0; at < length; ++at)
            line += formatted("%02X ", bytes[at]);
        return line;
    }
    if (inputType != UserInput::kLearnInputMidi) return std::nullopt;
    if (cookie == UserInput::kLearnShortMidiCookie) {
        // This test must come before bytes[1] and bytes[2] are read; it also turns away null data.
        if (length != 3) return std::nullopt;
        return formatted("(Midi In)  %02X %02X %02X", firstByteAsReceived, bytes[1], bytes[2]);
    }
    line = formatted("(Sysex In) MfId:%02d len:%d data:", cookie, int32_t(length));
    for (uint32_t at = 0; at < length; ++at)
        line += formatted(" %02X", bytes[at]);
    return line;
}

} // namespace Zelvora
