// The wizard's DirectConnect lines: one "InputLib.DirectConnect(...)" call per assignment of a
// control to a section function that a mapper script declares direct-connectable, so that the
// runtime wires the control straight to the engine parameter; and the removal of that line
// when the assignment goes. They work on the wizard's lists only; the control-file rewrite puts
// the lines into the map. GUI thread.
//
//     addDirectConnectLine(header, assignment, definitions, lines);   // at most one line added
//     removeDirectConnectLine(header, assignment, lines);             // that control's line gone
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvMappingRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace Zelvora::UserInput {

// The line for `assignment` from the first of `definitions` (mapper "-- Mapper:DirectConnect"
// texts) that names its function and gives a line; nullopt when none does, or the control
// text, the shift code or the map type does not fit.
std::optional<std::string> directConnectLineFor(const ZvMapHeader& header, const ZvMapEntry& assignment,
                                                const std::vector<std::string>& definitions);

// Appends that line to `lines`; leaves `lines` unchanged when there is none.
void addDirectConnectLine(const ZvMapHeader& header, const ZvMapEntry& assignment,
                          const std::vector<ZvObjectPtr<ZvString>>& definitions,
                          std::vector<ZvObjectPtr<ZvString>>& lines);

// Erases the first line of `lines` that connects the assignment's function to its control.
void removeDirectConnectLine(const ZvMapHeader& header, const ZvMapEntry& assignment,
                             std::vector<ZvObjectPtr<ZvString>>& lines);

} // namespace Zelvora::UserInput
