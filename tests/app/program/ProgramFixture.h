// What the program's tests share: a library of generated tracks named by the "MusicFolder"
// preference, the silent soundcard as the stored device, waits on the main thread's events with
// a deadline, recorded message boxes, and the host side of the input-plug-in test modules
// (their configuration by file name and the calls they report).
#pragma once

#include "app/ZvPlayerParameters.h"
#include "foundation/ZvString.h"
#include "tests/app/ControllerFixture.h"
#include "gui/ZvMessageBox.h"
#include "tests/app/modules/TestInputDriverHooks.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ProgramTest {

// A deck stand-in that reads as playing.
class PlayingDeck : public TestController
{
public:
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override
    {
        if (id != PlayerParameter_Run)
            return TestController::getParameter(id, scope, element, value);
        *value = 1.0f;
        return true;
    }
};

Zelvora::ZvObjectPtr<Zelvora::ZvString> zv(const std::string& text);
std::string utf8(const Zelvora::ZvString* text);

// A library file in `folder` holding `tracks` generated rows (none of them on disk), made with
// the program's own schema, and "MusicFolder" naming the folder. The library controller must
// be creatable (services started).
void makeLibrary(const std::string& folder, int tracks);
// Stores the silent device ("No Sound") as the soundcard.
void useSilentSoundcard();
// The engine made next loads its input plug-ins from `pluginFolder` and makes the program's
// real library controller (settings restored, scanner started without a first-run question).
void useRealLibraryController(const std::string& pluginFolder);

// Handles the main thread's events and posted calls until `condition` holds or `seconds`
// passed; answers the condition's last value.
bool waitFor(const std::function<bool()>& condition, double seconds = 30.0);

// Message boxes the code under test showed; `answer` gives the button pressed.
struct MessageBoxes
{
    MessageBoxes();
    ~MessageBoxes();
    std::vector<Zelvora::Gui::ZvMessageBoxRequest> shown;
    Zelvora::Gui::ZvMessageBoxResult answer = Zelvora::Gui::ZvMessageBoxResult::Yes;
};

// The input-plug-in test modules: each module file's configuration by its stem, and the calls
// the drivers reported ("stem: start", ...).
std::map<std::string, TestDriverConfig>& driverConfigs();
std::vector<std::string>& driverEvents();
// Runs on every reported call, after it was recorded; empty for none.
std::function<void(const std::string& event)>& driverEventHook();
TestDriverConfig driverConfig(const char* name);
// Copies the recording module into `folder` as "<stem>.so".
void installRecordingModule(const std::string& folder, const std::string& stem);
size_t countEvents(const std::string& event);

} // namespace ProgramTest
