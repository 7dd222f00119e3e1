/*
 * Puts a small working engine around each preferences test and takes it down again. SetUp builds
 * in dependency order: the mixer fixture, clean settings in a folder of their own, the hooks for
 * device list, timers and message boxes, then the controllers, and last the shared engine.
 * TearDown releases them while the mixer fixture still stands. The page helpers reach the Qt
 * widgets behind the dialog items, so a pick or click runs the same change handlers as a user's.
 * The offered device list and the hooks outlive a single test object, which is why TearDown resets
 * each of them.
 */
#include "tests/app/preferences/PreferencesFixture.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvQtString.h"
#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QListWidget>

#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace PreferencesTesting {

std::string utf8(const ZvString* text) { return text ? toQString(text).toStdString() : std::string(); }

ZvObjectPtr<ZvString> zv(const std::string& text) { return ZvString::stringWithUTF8String(text.c_str()); }

ZvObjectPtr<ZvDictionary> device(const std::string& name, int32_t driverType)
{
    auto description = ZvMutableDictionary::dictionaryWithCapacity(2);
    description->setObjectForKey(ZvNumber::numberWithInt(driverType).get(), zv("DriverType").get());
    description->setObjectForKey(zv(name).get(), zv("DriverName").get());
    return description;
}

void PreferencesTest::SetUpTestSuite()
{
    Accelerate::initializeAccelerate();
    Codecs::initializeCodecStatics();
}

ZvObjectPtr<ZvDictionary> PreferencesTest::listOffered() { return offered_; }

void PreferencesTest::offerDevices(const std::vector<std::pair<std::string, int32_t>>& devices)
{
    auto list = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(devices.size()));
    // The name is both key and "DriverName", so the names offered in one call must differ.
    for (const auto& [name, type] : devices)
        list->setObjectForKey(device(name, type).get(), zv(name).get());
    offered_ = list;
}

void PreferencesTest::SetUp()
{
    MixerTest::SetUp();
    static int counter = 0;
    // The counter runs on through the process, giving /preferences1, /preferences2 and so on, so
    // no test finds the library files of the one before.
    folder = TestHome::path() + "/preferences" + std::to_string(++counter);
    std::filesystem::create_directories(folder);
    auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
    ASSERT_TRUE(preferences);
    preferences->setObjectForKey(zv(folder).get(), zv("MusicFolder").get());
    // Setting these keys to null drops what an earlier test stored, so every test starts from the
    // defaults.
    for (const char* key : {"Theme", "ColorBoxes", "UsbAudioAutoConnect", "Library"})
        preferences->setObjectForKey(nullptr, zv(key).get());

    offerDevices({{"Card A", 2}, {"Card B", 2}, {"Card C", 2}});
    ZvControllerPreferences::setDeviceLister(&PreferencesTest::listOffered);
    ZvPreferencePage::setManualTimers(true);
    // The handler captures this, so TearDown has to remove it before the test object goes. Boxes
    // with only an OK button are recorded but take nothing from the queue of answers.
    ZvSetMessageBoxHandler([this](const ZvMessageBoxRequest& request) {
        boxes.push_back({utf8(request.caption.get()), utf8(request.text.get()), request.icon});
        if (request.buttons == ZvMessageBoxButtons::Ok)
            return ZvMessageBoxResult::Ok;
        if (answers.empty())
            return ZvMessageBoxResult::Yes;
        const ZvMessageBoxResult result = answers.front();
        answers.pop_front();
        return result;
    });

    // A failed ASSERT returns from SetUp at once, so TearDown can meet a null engine or library
    // and checks for both.
    ASSERT_TRUE(makeMixer(4));
    mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, device("Card A", 2).get());
    library = ZvControllerLibrary::create();
    ASSERT_TRUE(library);
    library->setView(&libraryView);
    master = ZvControllerMaster::create();
    ASSERT_TRUE(master);
    engine = ZvEngine::engine();
    for (uint32_t deck = 0; deck < 3; ++deck) {
        auto player = ZvControllerPlayer::controllerPlayer();
        ASSERT_TRUE(player);
        engine->setController(deck, player.get());
        decks.push_back(player);
    }
    engine->setController(ZvEngine::kElementLibrary, library.get());
    engine->setController(ZvEngine::kElementMixer, mixer.get());
    engine->setController(ZvEngine::kElementMaster, master.get());
    ZvEngine::setSharedEngine(engine.get());
}

void PreferencesTest::TearDown()
{
    if (engine)
        for (uint32_t i = 0; i < ZvEngine::kControllerCount; ++i)
            engine->setController(i, nullptr);
    ZvEngine::setSharedEngine(nullptr);
    decks.clear();
    master = nullptr;
    // The view is a member of the test and not owned by the library, so the library lets go of it
    // first.
    if (library)
        library->setView(nullptr);
    library = nullptr;
    engine = nullptr;
    Threads::ZvThread::processPendingMessages();
    ZvSetMessageBoxHandler({});
    ZvControllerPreferences::setDeviceLister(nullptr);
    ZvPreferencePage::setManualTimers(false);
    offered_ = nullptr;
    MixerTest::TearDown();
}

std::vector<std::string> PreferencesTest::entries(const ZvDialog& page, int32_t id)
{
    std::vector<std::string> texts;
    for (int32_t i = 0; i < page.entryCount(id); ++i)
        texts.push_back(utf8(page.entryText(id, i).get()));
    return texts;
}

std::string PreferencesTest::text(const ZvDialog& page, int32_t id) { return utf8(page.itemText(id).get()); }

void PreferencesTest::pick(ZvDialog& page, int32_t id, const std::string& entry)
{
    QWidget* widget = page.itemWidget(id);
    ASSERT_TRUE(widget) << id;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(QString::fromStdString(entry));
        ASSERT_GE(index, 0) << entry;
        // Qt signals a change only when the index really changes: picking the entry already shown
        // runs no handler and starts no timer.
        combo->setCurrentIndex(index);
        return;
    }
    auto* list = qobject_cast<QListWidget*>(widget);
    ASSERT_TRUE(list);
    const auto found = list->findItems(QString::fromStdString(entry), Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << entry;
    list->setCurrentItem(found.front());
}

void PreferencesTest::click(ZvDialog& page, int32_t id)
{
    auto* button = qobject_cast<QAbstractButton*>(page.itemWidget(id));
    ASSERT_TRUE(button) << id;
    // QAbstractButton::click() does nothing on a disabled button, so without this check a test
    // would go on as if it had clicked.
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
}

int32_t PreferencesTest::libraryInt(uint32_t id)
{
    ZvObjectPtr<ZvObject> value;
    library->getProperty(value, id, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(value.get());
    // Gives -1 when the property is missing or is not a number.
    return number ? number->intValue() : -1;
}

void SheetTest::SetUp()
{
    PreferencesTest::SetUp();
    // An ASSERT that fails in the base SetUp ends only that function, so the failure is asked for
    // here before a sheet is built on a half-made engine.
    if (HasFatalFailure())
        return;
    sheet = std::make_unique<ZvAppPreferences>();
}

void SheetTest::TearDown()
{
    // The sheet works on the engine and its controllers, so it goes before they do.
    sheet.reset();
    PreferencesTest::TearDown();
}

} // namespace PreferencesTesting
