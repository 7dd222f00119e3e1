/*
 * Keeps the wizard's lists in step with the selected map and in a fixed order. selectMap empties
 * the caches, opens the map through the generator and refills them from the file; the insert
 * methods then add single items at their sorted place. selectedInputType links the two, since it
 * decides which order insertSorted uses, so a map has to be selected before controls are inserted.
 */
#include "plugins/userinput/authoring/ZvWizardState.h"

#include "plugins/userinput/ZvUserText.h"

#include <algorithm>
#include <string>

namespace Zelvora {

using UserInput::stringFromUtf8;
using UserInput::utf8Of;

namespace {

constexpr char kNoShiftKey[] = "000000000name:<None>";
constexpr char kNoShift[] = "<None>";

// Changes ASCII letters only and keeps the length, so a position found in the result is valid in
// the original text.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Shift code, then the control reference without its name.
std::string assignmentKey(const ZvMapEntry& entry)
{
    const std::string shift = utf8Of(entry.shiftCode.get());
    std::string key;
    if (shift == kNoShift) {
        key = kNoShiftKey;
    } else {
        for (char c : shift)
            if (c != ' ') key.push_back(c);
    }
    const std::string control = utf8Of(entry.controlName.get());
    const size_t nameAt = upper(control).find("NAME:");
    // The character before "name:" is the separating blank and is cut as well: in "12 Name:Play"
    // the match is at 3 and "12" remains. A match at 0 gives an empty reference, avoiding a
    // wrapped length.
    key += nameAt == std::string::npos ? control : control.substr(0, nameAt == 0 ? 0 : nameAt - 1);
    return key;
}

} // namespace

bool mapEntryGoesBefore(const ZvMapEntry& a, const ZvMapEntry& b)
{
    // Equal keys yield false in both directions, which the standard sort requires of its
    // comparison.
    return stringFromUtf8(assignmentKey(a))->caseInsensitiveCompare(stringFromUtf8(assignmentKey(b)).get()) > 0;
}

int32_t ZvWizardState::instanceOf(const ZvAssignedControl& control, bool isMidiManualEntry) noexcept
{
    // The mask limits the result to 0..15: code 0x00030000 gives 3, and 0x05000000 gives 5 for a
    // MIDI manual entry.
    return (control.code >> (isMidiManualEntry ? 24 : 16)) & 0xF;
}

void ZvWizardState::open()
{
    generator = ZvLuaCodeGenerator::create();
    if (generator) generator->clearFilePath();
    wizardOpen = true;
}

bool ZvWizardState::selectMap(const ZvString* path, ZvMapHeader& header)
{
    assignedControls.clear();
    manualEntries.clear();
    assignments.clear();
    assignedEvents.clear();
    eventHandlers.clear();
    // open() also sets wizardOpen, so selecting a map without a generator marks the wizard as
    // open.
    if (!generator) open();
    const bool read = generator->openMap(path, &header);
    // The header's type is used only after a successful read; otherwise the type is reset to none.
    selectedInputType = read ? header.Type : int32_t(ZvMapTypeNone);
    if (read) {
        generator->readAssignedControls(header, assignedControls);
        generator->readManualEntryNames(header, manualEntries);
        generator->readLookupTables(header, assignments, directConnectLines);
    }
    return read;
}

void ZvWizardState::forgetDeletedMap()
{
    assignedControls.clear();
    manualEntries.clear();
    assignments.clear();
    assignedEvents.clear();
}

void ZvWizardState::insertSorted(std::vector<ZvAssignedControl>& list, ZvAssignedControl control) const
{
    // The binary search relies on the list already being sorted by the same comparison. Every type
    // other than HID uses the MIDI order.
    const auto at = std::upper_bound(list.begin(), list.end(), control,
                                     selectedInputType == ZvMapTypeHid ? isHidControlBefore : isMidiControlBefore);
    list.insert(at, std::move(control));
}

void ZvWizardState::insertAssignedControl(ZvAssignedControl control)
{
    insertSorted(assignedControls, std::move(control));
}

void ZvWizardState::insertManualEntry(ZvAssignedControl entry)
{
    insertSorted(manualEntries, std::move(entry));
}

void ZvWizardState::insertAssignment(ZvMapEntry entry)
{
    assignments.push_back(std::move(entry));
    // Sorts the whole list, so it need not be in order beforehand; being stable, it leaves the new
    // entry behind those with an equal key.
    std::stable_sort(assignments.begin(), assignments.end(), mapEntryGoesBefore);
}

} // namespace Zelvora
