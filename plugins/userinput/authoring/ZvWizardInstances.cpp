/*
 * Builds Lua scripts from the wizard's state, writes them to the edited map's folder and has the
 * driver's instances run them. The remove and callback runs write one file that every instance
 * shares, through runScriptInEveryInstance; the events run writes one file per instance because
 * the text contains the instance number. mapFolder guards each run: an empty folder means there is
 * no generator or no map path, and the run ends before the generator is used. Instances are
 * visited by index from 0 until instanceAtIndex returns null.
 */
#include "plugins/userinput/authoring/ZvWizardInstances.h"

#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"

#include <cstdio>
#include <memory>

namespace Zelvora {

using UserInput::formatted;
using UserInput::stringFromUtf8;
using UserInput::utf8Of;

namespace {

// Runs the file in every instance in turn, errors shown for the first one only.
void runInEveryInstance(UserInput::ZvInputDriverUser& driver, const std::string& path)
{
    // One string serves all instances, since the path does not change between them.
    const ZvObjectPtr<ZvString> file = stringFromUtf8(path);
    for (uint32_t index = 0;; ++index) {
        ZvObjectPtr<UserInput::ZvInputHardwareUser> instance = driver.instanceAtIndex(index);
        if (!instance) break;
        instance->runScriptFileAndWait(file.get(), index == 0);
    }
}

std::string eventsScript(uint32_t instanceNumber, ZvWizardState& wizard)
{
    // Dereferenced without a test: the caller must have seen a non-empty mapFolder, which implies
    // a generator.
    const ZvLuaCodeGenerator& generator = *wizard.generator;
    // A Lua local is visible only to the code after it in the chunk, so this line has to precede
    // the generated text that may use InstanceId.
    std::string text = formatted("local InstanceId=%u\r\n", instanceNumber);
    text += utf8Of(generator.registerEventsText(wizard.assignedEvents).get());
    text += utf8Of(generator.eventLookupTablesText(wizard.assignedEvents, wizard.eventHandlers).get());
    text += utf8Of(generator.appStartOrShutDownBody(false).get());
    text += utf8Of(generator.appStartOrShutDownBody(true).get());
    return text;
}

} // namespace

std::string mapFolder(const ZvWizardState& wizard)
{
    if (!wizard.generator) return {};
    ZvObjectPtr<ZvString> path = wizard.generator->filePath();
    if (!path || path->length() == 0) return {};
    return utf8Of(path->stringByDeletingLastPathComponent().get());
}

bool writeTestScript(const std::string& path, std::string_view text)
{
    // Binary mode keeps the CR LF line ends as written on every platform. The unique_ptr closes
    // the file on each way out and does not call fclose when fopen failed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb+"), &std::fclose);
    if (!file) return false;
    // Writes are buffered, so a full disk may show up only at the flush; closing in the deleter
    // would lose that error. Empty text succeeds and leaves an empty file.
    return std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() && std::fflush(file.get()) == 0;
}

void runRemoveEventsTest(UserInput::ZvInputDriverUser& driver, ZvWizardState& wizard)
{
    const std::string folder = mapFolder(wizard);
    if (folder.empty()) return;
    std::string text = utf8Of(wizard.generator->registerEventsText(wizard.assignedEvents).get());
    // The script ends by calling this function, so without its definition the call would fail in
    // Lua.
    if (text.find(kRegisterEventsFunction) == std::string::npos) return;
    text += std::string("\r\n") + kRemoveEventsCall + "\r\n";
    runScriptInEveryInstance(driver, wizard, kRemoveEventsFileName, text);
}

void runEventsTest(UserInput::ZvInputDriverUser& driver, ZvWizardState& wizard)
{
    const std::string folder = mapFolder(wizard);
    if (folder.empty()) return;
    for (uint32_t index = 0;; ++index) {
        ZvObjectPtr<UserInput::ZvInputHardwareUser> instance = driver.instanceAtIndex(index);
        if (!instance) break;
        // Built anew for every instance: its number is the script's first line.
        const std::string path =
            folder + "/" + (index == 0 ? std::string(kFirstTestMapFileName) : formatted(kTestMapFileFormat, index));
        // A failed write skips this instance only; the ones after it still get their own file.
        if (!writeTestScript(path, eventsScript(index, wizard))) continue;
        instance->runScriptFileAndWait(stringFromUtf8(path).get(), index == 0);
    }
}

void runCallbackTest(UserInput::ZvInputDriverUser& driver, ZvWizardState& wizard, ZvMapHeader header)
{
    const std::string folder = mapFolder(wizard);
    if (folder.empty()) return;
    wizard.generator->updateInputCallbacks(header, wizard.assignedControls, wizard.manualEntries);
    // Runs after the callbacks have been rewritten, so the wizard's assignments and DirectConnect
    // lines are refreshed from the map before the test text is built.
    wizard.generator->readLookupTables(header, wizard.assignments, wizard.directConnectLines);
    std::string text;
    // For a map that is neither HID nor MIDI the text stays empty, and an empty script is written
    // and run.
    if (header.Type == ZvMapTypeHid) {
        text = ZvLuaCodeGenerator::hidOldDataText(header, wizard.assignedControls, wizard.manualEntries) +
               ZvLuaCodeGenerator::hidDataCallbackText(header, wizard.assignedControls, wizard.manualEntries);
    } else if (header.Type == ZvMapTypeMidi) {
        text = ZvLuaCodeGenerator::shortMidiCallbackText(header, wizard.assignedControls, wizard.manualEntries);
    }
    runScriptInEveryInstance(driver, wizard, kTestCallbackFileName, text);
}

bool runScriptInEveryInstance(UserInput::ZvInputDriverUser& driver, const ZvWizardState& wizard,
                              const char* fileName, std::string_view text)
{
    const std::string folder = mapFolder(wizard);
    if (folder.empty()) return false;
    const std::string path = folder + "/" + fileName;
    // The file must be complete before the first instance loads it. The result reports the writing
    // only; errors while the script runs do not change it.
    if (!writeTestScript(path, text)) return false;
    runInEveryInstance(driver, path);
    return true;
}

bool postLearnMonitorLine(UserInput::ZvInputDriverUser& driver, const ZvObject* sender,
                          const std::optional<std::string>& line)
{
    if (!line || !sender) return false;
    for (uint32_t index = 0;; ++index) {
        ZvObjectPtr<UserInput::ZvInputHardwareUser> instance = driver.instanceAtIndex(index);
        if (!instance) return false;
        // The sender is compared by address and never dereferenced. If it is not among the
        // driver's instances, the walk reaches the null instance and returns false.
        if (instance.get() != sender) continue;
        if (!instance->monitorWindow() || !instance->showInData()) return false;
        instance->postMonitorLine(*line);
        return true;
    }
}

} // namespace Zelvora
