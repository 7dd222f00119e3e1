// What the preferences window's tests share: an engine whose mixer runs on the test device
// (MixerFixture), a real library controller on a private library folder, three decks and the
// master; a device list of the test's choosing; message boxes answered from a queue and
// recorded; one-shot timers fired by hand.
#pragma once

#include "app/ZvControllerMaster.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/preferences/ZvAppPreferences.h"
#include "app/preferences/ZvControllerPreferences.h"
#include "gui/ZvMessageBox.h"
#include "tests/app/MixerFixture.h"
#include "tests/app/library/LibraryControllerFixture.h"

#include <deque>
#include <string>
#include <vector>

namespace PreferencesTesting {

using Zelvora::ZvObjectPtr;

// UTF-8 of a string ("" for null).
std::string utf8(const Zelvora::ZvString* text);
ZvObjectPtr<Zelvora::ZvString> zv(const std::string& text);

// A device description as the soundcard listing gives them.
ZvObjectPtr<Zelvora::ZvDictionary> device(const std::string& name, int32_t driverType);

struct ShownBox
{
    std::string caption;
    std::string text;
    Zelvora::Gui::ZvMessageBoxIcon icon;
};

class PreferencesTest : public MixerTesting::MixerTest
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The devices the device list offers next, in the listing's key order.
    static void offerDevices(const std::vector<std::pair<std::string, int32_t>>& devices);
    // Queued answers of the next Yes/No boxes (Yes when the queue is empty).
    void answer(Zelvora::Gui::ZvMessageBoxResult result) { answers.push_back(result); }
    // The texts of a combo or list control.
    static std::vector<std::string> entries(const Zelvora::Gui::ZvDialog& page, int32_t id);
    static std::string text(const Zelvora::Gui::ZvDialog& page, int32_t id);
    // Picks an entry as the user does (the selection-change handler runs).
    static void pick(Zelvora::Gui::ZvDialog& page, int32_t id, const std::string& entry);
    // Clicks a button or check box.
    static void click(Zelvora::Gui::ZvDialog& page, int32_t id);
    // A library property as an integer.
    int32_t libraryInt(uint32_t id);

    ZvObjectPtr<ZvEngine> engine;
    ZvObjectPtr<ZvControllerLibrary> library;
    RecordingLibraryView libraryView;
    ZvObjectPtr<ZvControllerMaster> master;
    std::vector<ZvObjectPtr<ZvControllerPlayer>> decks;
    std::string folder;
    std::deque<Zelvora::Gui::ZvMessageBoxResult> answers;
    std::vector<ShownBox> boxes;

private:
    static inline ZvObjectPtr<Zelvora::ZvDictionary> offered_;
    static ZvObjectPtr<Zelvora::ZvDictionary> listOffered();
};

// The sheet open on the engine above.
class SheetTest : public PreferencesTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<ZvAppPreferences> sheet;
};

} // namespace PreferencesTesting
