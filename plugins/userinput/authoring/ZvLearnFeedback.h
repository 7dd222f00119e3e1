// Learn feedback of the mapping wizard: where a controller message already stands in the open
// map (its line in "Saved names" and "From controller", the assignment it triggers under the
// selected shift key) and the line it adds to its instance's data monitor. Plain functions over
// the wizard's lists; GUI thread.
#pragma once

#include "foundation/ZvData.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvMappingRecords.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Zelvora {

// Control code lines: HID "cookie byte value", MIDI "status code data2".
std::string hidCodeLine(int32_t cookie, int32_t byteIndex, int32_t value);
std::string midiCodeLine(int32_t status, int32_t code, int32_t data2);

// What one message tells about the control that sent it. Instance index after the omni rule;
// MIDI bytes after the omni masking; for HID the first and second differing byte (-1 none) and
// the new and previous byte at the first.
struct ZvLearnMatch
{
    int32_t inputType = 0;
    int32_t instance = 0;
    int32_t cookie = 0;
    int32_t i0 = -1;
    int32_t i1 = -1;
    int32_t x = 0;
    int32_t o = 0;
    int32_t status = 0;
    int32_t data1 = 0;
    int32_t data2 = 0;
    bool shortMessage = false; // a three-byte MIDI message
};

// The wizard's lists, item for item, and the selection of "Use shift key" (null: none).
struct ZvLearnLists
{
    std::span<const ZvObjectPtr<ZvString>> savedNameLines;
    std::span<const ZvObjectPtr<ZvString>> controllerNames;
    std::span<const ZvMapEntry> assignments;
    const ZvString* shiftSelection = nullptr;
    int32_t assignedItemCount = 0; // items of the "Assigned" list, four per assignment
};

struct ZvLearnSelections
{
    int32_t savedName = -1;      // the "Saved names" item to select; -1 clears the selection
    int32_t controllerName = -1; // the "From controller" item to select; -1 clears the selection
    int32_t assignedItem = -1;   // the "Assigned" item to select; -1 leaves the list alone
    std::string functionInfo;    // "section.function" to show beside it, with assignedItem
};

inline constexpr int32_t kAssignedItemsPerEntry = 4;

// The selections for one message. `highlightedAssignment` is the assignment incoming data
// selected last; the same one is not selected again while it stays highlighted.
ZvLearnSelections learnFeedback(const ZvLearnMatch& match, int32_t dataType, const ZvLearnLists& lists,
                                int32_t& highlightedAssignment);

// The data monitor's line for a message, the first byte as it arrived; none for a MIDI short
// message that is not three bytes long or another input type.
std::optional<std::string> learnMonitorLine(int32_t inputType, int32_t cookie, const ZvData* data,
                                            uint8_t firstByteAsReceived);

} // namespace Zelvora
