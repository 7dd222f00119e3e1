// What the mapping wizard does in the running controller instances: the test runs, which load
// changed parts of the edited map into every instance's Lua state without restarting the driver,
// and the learn monitor lines, which go to the data monitor of the instance that sent the data.
// GUI thread, while the wizard is open; each run blocks until the last instance has run its file.
//
//     runRemoveEventsTest(*driver, wizard);             // before the assigned events change
//     wizard.generator->writeEventSections(wizard.assignedEvents, wizard.eventHandlers);
//     runEventsTest(*driver, wizard);                   // the new listeners and handlers live
#pragma once

#include "foundation/ZvObject.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/authoring/ZvWizardState.h"

#include <optional>
#include <string>
#include <string_view>

namespace Zelvora {

namespace UserInput {
class ZvInputDriverUser;
}

// The test runs' script files, in the edited map's folder. They stay on disk after a run.
inline constexpr char kRemoveEventsFileName[] = "tmpEventMapfile.$$$";
inline constexpr char kFirstTestMapFileName[] = "tmpTestMapfile.$$$";
inline constexpr char kTestMapFileFormat[] = "tmpTestMapfile%d.$$$"; // instance 1 on
inline constexpr char kTestCallbackFileName[] = "tmpTestCallback.$$$";
// Step 2's "Apply map" script shares the events run's first file.
inline constexpr char kApplyMapFileName[] = "tmpTestMapfile.$$$";
// The call that ends the remove run's script; without the register function nothing runs.
inline constexpr char kRegisterEventsFunction[] = "function zvx.Run_RegisterTorvexOnEvents(";
inline constexpr char kRemoveEventsCall[] = "zvx.Run_RegisterTorvexOnEvents(true)";

// The edited map's folder; empty when no map is open.
std::string mapFolder(const ZvWizardState& wizard);

// Creates or truncates the file and writes the UTF-8 bytes whole; false when it cannot.
bool writeTestScript(const std::string& path, std::string_view text);

// Withdraws the engine listeners of the assigned events in every instance. Nothing is written or
// run when the register text is empty (a malformed event line).
void runRemoveEventsTest(UserInput::ZvInputDriverUser& driver, ZvWizardState& wizard);
// Installs the current event tables in every instance and replays the map's shut-down and
// start-up bodies there, with `InstanceId` set to the instance's number. The handler texts gain
// default bodies as the generator gives them.
void runEventsTest(UserInput::ZvInputDriverUser& driver, ZvWizardState& wizard);
// Rewrites the map's input callbacks, reads its lookup tables back into the wizard and installs
// the new input callback in every instance. `header` is the map's, as the caller read it.
void runCallbackTest(UserInput::ZvInputDriverUser& driver, ZvWizardState& wizard, ZvMapHeader header);

// Writes `text` as `fileName` in the edited map's folder and has every instance run it, errors
// shown for the first one only. False when no map is open or the file cannot be written (then
// nothing runs).
bool runScriptInEveryInstance(UserInput::ZvInputDriverUser& driver, const ZvWizardState& wizard,
                              const char* fileName, std::string_view text);

// Hands a learn message's monitor line to the data monitor of `sender`, one of the driver's
// instances, when its monitor is open and shows incoming data. True when the line was posted.
bool postLearnMonitorLine(UserInput::ZvInputDriverUser& driver, const ZvObject* sender,
                          const std::optional<std::string>& line);

} // namespace Zelvora
