/*
 * Sets up what tests of the whole program need: a music library filled with numbered tracks, a
 * silent soundcard, message boxes that are recorded and answered in code, and an input module that
 * reports what happens to it. Folder and soundcard choices travel through the preferences, so they
 * must be made before the program reads them. The module's configurations, events and hook live in
 * statics shared by the whole process, so they carry over from test to test until cleared.
 */
#include "tests/app/program/ProgramFixture.h"

#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibrary.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvApplication.h"
#include "library/ZvDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace Zelvora;
namespace fs = std::filesystem;

// Exported unmangled so that a loaded module can find it by name. An unknown stem gives null. The
// pointer leads into the map and stays good while other entries are added, but not once its own
// entry is erased.
extern "C" __attribute__((visibility("default"))) const TestDriverConfig* torvexTestDriverConfig(const char* stem)
{
    auto& configs = ProgramTest::driverConfigs();
    auto found = configs.find(stem);
    return found == configs.end() ? nullptr : &found->second;
}

extern "C" __attribute__((visibility("default"))) void torvexTestDriverEvent(const char* stem, const char* event)
{
    // Recorded before the hook runs, so a hook that counts events finds this one included.
    ProgramTest::driverEvents().push_back(std::string(stem) + ": " + event);
    if (auto& hook = ProgramTest::driverEventHook())
        hook(ProgramTest::driverEvents().back());
}

namespace ProgramTest {

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

std::string utf8(const ZvString* text)
{
    return text ? std::string(const_cast<ZvString*>(text)->UTF8String(true)) : std::string("(null)");
}

namespace {

ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

} // namespace

// The ASSERT macros return from this function alone, so a caller has to check for a fatal failure
// itself.
void makeLibrary(const std::string& folder, int tracks)
{
    fs::create_directories(folder);
    preferences()->setObjectForKey(zv(folder).get(), zv("MusicFolder").get());
    {
        // The scope lets go of the controller before the same file is opened directly below.
        auto made = ZvControllerLibrary::create();
        ASSERT_TRUE(made) << "the library file could not be made";
    }
    auto database = Database::ZvDatabase::databaseWithPath(zv(folder + "/Torvex Library.zvl").get());
    ASSERT_TRUE(database);
    // One transaction around all inserts spares a commit for each track.
    ASSERT_TRUE(database->execute(u"BEGIN"));
    // Artists repeat after 500, so track 500 is again by "Artist 0".
    for (int i = 0; i < tracks; ++i)
        ASSERT_TRUE(database->executeWithValues(
            u"insert into tracks (Title,Artist,Album,PathOnly,Filename,Scanned) values (?1,?2,'Album','/music',?3,1)",
            {zv("Title " + std::to_string(i)), zv("Artist " + std::to_string(i % 500)),
             zv("track" + std::to_string(i) + ".mp3")}));
    ASSERT_TRUE(database->execute(u"END"));
}

void useSilentSoundcard()
{
    preferences()->setObjectForKey(Soundcard::ZvSoundcardNull::silentDeviceDictionary().get(),
                                   zv("SoundcardDriver").get());
}

void useRealLibraryController(const std::string& pluginFolder)
{
    ZvEngine::setInputPluginFolder(pluginFolder);
    ZvEngine::setLibraryHooks({[] { return ZvObjectPtr<ZvController>(ZvControllerLibrary::create()); },
                               [](ZvController* made, const ZvString* key) {
                                   // The cast holds because the first hook makes nothing but
                                   // ZvControllerLibrary objects.
                                   static_cast<ZvControllerLibrary*>(made)->restoreSettings(key);
                               },
                               [](ZvController* made) { static_cast<ZvControllerLibrary*>(made)->startScanner(false); }});
}

// Pumps messages while waiting, so work that needs the message loop can go on. The condition is
// tested at least once, even with zero seconds.
bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // One last test after the deadline catches a condition that came true in the meantime.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        Gui::ZvApplication::pumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

MessageBoxes::MessageBoxes()
{
    Gui::ZvSetMessageBoxHandler([this](const Gui::ZvMessageBoxRequest& request) {
        shown.push_back(request);
        // A box with just an OK button gets Ok whatever answer says. Others get the value answer
        // has at that moment.
        return request.buttons == Gui::ZvMessageBoxButtons::Ok ? Gui::ZvMessageBoxResult::Ok : answer;
    });
}

MessageBoxes::~MessageBoxes() { Gui::ZvSetMessageBoxHandler({}); }

std::map<std::string, TestDriverConfig>& driverConfigs()
{
    static std::map<std::string, TestDriverConfig> configs;
    return configs;
}

std::vector<std::string>& driverEvents()
{
    static std::vector<std::string> events;
    return events;
}

std::function<void(const std::string& event)>& driverEventHook()
{
    static std::function<void(const std::string& event)> hook;
    return hook;
}

TestDriverConfig driverConfig(const char* name)
{
    // Values go by position, so a field added or moved in TestDriverConfig has to be matched here.
    return TestDriverConfig{name, nullptr, true, true, false, nullptr, nullptr, nullptr, false, false, {nullptr}};
}

void installRecordingModule(const std::string& folder, const std::string& stem)
{
    fs::create_directories(folder);
    // Restores the owner's rights first, as an existing folder without them would make the copy
    // fail.
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path target = fs::path(folder) / (stem + ".so");
    fs::copy_file(fs::path(TEST_INPUT_MODULE_DIR) / "test_input_recording.so", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
}

size_t countEvents(const std::string& event)
{
    auto& events = driverEvents();
    return size_t(std::count(events.begin(), events.end(), event));
}

} // namespace ProgramTest
