// ZvWizardState: what the mapping wizard remembers between two commands, without any window: the
// code generator of the map being edited, the map's input type, the caches of the map's named
// controls, manual entries, assignments, events and DirectConnect lines, and the texts behind
// the wizard's lists. The vectors are caches of the map file, reloaded when a map is selected;
// every change goes to the file at once through the generator. Owned by the user driver and
// used on the host's GUI thread only, without a lock.
//
//     ZvWizardState wizard;
//     wizard.open();                                  // a fresh generator, no map selected
//     wizard.selectMap(path, header);                 // caches emptied, map's lists read back
//     wizard.insertAssignedControl(control);          // kept in the map's order
//     wizard.generator->rewriteControlSections(header, wizard.assignedControls, wizard.assignments,
//                                              wizard.directConnectLines);
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"

#include <vector>

namespace Zelvora {

// The order of the wizard's assignments: true when `a` comes before `b`. Each entry's key is its
// shift code without blanks ("000000000name:<None>" for none) followed by its control reference
// up to the blank before "name:"; keys sort descending, letter case ignored, so shifted
// assignments come before unshifted ones.
bool mapEntryGoesBefore(const ZvMapEntry& a, const ZvMapEntry& b);

class ZvWizardState
{
public:
    // The controller instance a control belongs to: bits 16..19 of its code (24..27 for a MIDI
    // manual entry).
    static int32_t instanceOf(const ZvAssignedControl& control, bool isMidiManualEntry) noexcept;

    // The wizard opens: a fresh generator with no map selected.
    void open();
    // The wizard closes; the caches keep their contents until the next map selection.
    void close() { wizardOpen = false; }

    // Selects the map at `path` (an empty path or a missing file selects none) and reads its
    // header into `header`: the caches of the map's controls, manual entries, assignments,
    // events and handlers are emptied; the named controls, manual entries, assignments and
    // DirectConnect lines are read back from the file. The
    // answer is the header reader's.
    bool selectMap(const ZvString* path, ZvMapHeader& header);
    // The selected map was deleted: its cached controls, manual entries, assignments and events
    // are dropped.
    void forgetDeletedMap();

    // Inserts in the map's order: HID by type, cookie, byte index; otherwise by type, code
    // (after the equal keys already there).
    void insertAssignedControl(ZvAssignedControl control);
    void insertManualEntry(ZvAssignedControl entry);
    // Appends and puts every assignment in the order of mapEntryGoesBefore (equal keys keep
    // their order).
    void insertAssignment(ZvMapEntry entry);

    ZvObjectPtr<ZvLuaCodeGenerator> generator;
    int32_t selectedInputType = ZvMapTypeNone;  // the selected map's type
    int32_t dataType = ZvControlTypeButton;     // the control type learning looks for
    int32_t highlightedAssignment = -1;         // the assignment incoming data last selected
    bool wizardOpen = false;

    std::vector<ZvAssignedControl> assignedControls; // in the map's order
    std::vector<ZvAssignedControl> manualEntries;    // in the map's order
    std::vector<ZvMapEntry> assignments;             // the order of the "Assigned" list
    std::vector<ZvObjectPtr<ZvString>> shiftCodes;   // one per shift-key item; the first "<None>"
    std::vector<ZvObjectPtr<ZvString>> savedNameLines;
    std::vector<ZvObjectPtr<ZvString>> controllerNames;
    std::vector<ZvObjectPtr<ZvString>> availableEvents;
    std::vector<ZvObjectPtr<ZvString>> assignedEvents;
    std::vector<ZvLuaFunctionText> eventHandlers; // key: the event's name; body: its handler
    std::vector<ZvObjectPtr<ZvString>> directConnectDefinitions;
    std::vector<ZvObjectPtr<ZvString>> directConnectLines;

private:
    void insertSorted(std::vector<ZvAssignedControl>& list, ZvAssignedControl control) const;
};

} // namespace Zelvora
