// The vinyl settings window: its model over the fake decks and soundcard with the real
// preference store under the test home, then the window itself offscreen through clicks, keys
// and slider drags, its life against the driver's stop and the module's unloading, and a
// generated signal shown by the running window.
#include "VinylDeckFixture.h"

#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/vinyl/driver/VinylSettingsDialog.h"
#include "plugins/vinyl/driver/VinylSettingsModel.h"
#include "plugins/vinyl/driver/ZvInputDriverVinyl.h"
#include "tests/plugins/TimecodeSignalFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <dlfcn.h>

#include <cmath>
#include <regex>

// Fontconfig keeps a pattern from the first window's font lookup until the process ends, and
// the leak checker reports it at exit. Read only by LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace Zelvora;
using namespace Zelvora::Vinyl;
using namespace Zelvora::Vinyl::VinylControl;
using VinylTest::FakeHost;
using VinylTest::FakeSoundcard;

namespace {

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

// The same domain the driver saves to, so the tests see what was really stored and not what the
// model holds in memory.
ZvObjectPtr<ZvPreferences> store() { return ZvPreferences::preferencesForDomain(text("com.zelvora.inputvinyl").get()); }

// A number of a stored dictionary ("VinylInput<d>" or "VinylDlg"), or null.
ZvObjectPtr<ZvNumber> stored(const char* dictionary, const char* key)
{
    // The type is checked before each cast. A missing dictionary, a missing key and a value of
    // another class all come back as null, so a false result means only that no number is stored
    // there.
    ZvObjectPtr<ZvObject> value = store()->objectForKey(text(dictionary).get());
    if (!value || !value->isKindOfClass(&ZvDictionary::classRecord))
        return {};
    ZvObject* number = static_cast<ZvDictionary*>(value.get())->objectForKey(text(key).get());
    return number && number->isKindOfClass(&ZvNumber::classRecord) ? ZvObjectPtr<ZvNumber>(static_cast<ZvNumber*>(number))
                                                                     : ZvObjectPtr<ZvNumber>();
}

// Each test gets a new host, soundcard and driver, but the QApplication and the preference store
// outlast a single test. Model tests call startModel() and work on the controls directly; window
// tests call showWindow(), which starts the driver itself.
class VinylWindow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The last argument 0 keeps a platform already set in the environment, so the tests can
        // also be run on a real screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and not locals of this function.
        static int argc = 1;
        static char name[] = "plugins_VinylSettingsWindowTest";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process. It is left alive after the suite because
        // later suites may use it too.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    void SetUp() override
    {
        // Clears what an earlier test saved. Checks that a key is not stored depend on this.
        driver->resetSettings();
        // The mixer's buses, "Channel 21-22" first: a search for "1-2" would find it.
        auto buses = ZvMutableDictionary::dictionaryWithCapacity(6);
        // The names are the keys and the numbers are just fillers. The mono bus and "Master" are
        // there to be left out of the input lists.
        for (const char* bus : {"Channel 21-22 Stereo", "Not Connected", "Channel 1-2 Stereo", "Channel 3-4 Stereo",
                                "Channel 1 Mono", "Master"})
            buses->setObjectForKey(ZvNumber::numberWithInt(0).get(), text(bus).get());
        mixer().properties[65000] = ZvObjectPtr<ZvObject>(buses.get());
        mixer().properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
        for (int d = 0; d < 3; ++d)
            host.controllers[static_cast<size_t>(d)]->applyScheduled = true;
    }

    void TearDown() override
    {
        driver->stop(&host);
        static_cast<ZvInputDriver*>(driver)->release();
        // Drops the test's own asker, which may hold references to local variables of a test that
        // has already ended.
        setMessageBoxAsker({});
    }

    VinylTest::FakeController& mixer() { return *host.controllers[kMixerElement]; }
    VinylSettingsModel& model() { return driver->settingsModel(); }
    ZvInputHardwareVinyl& audio() { return *driver->hardware(); }
    const VinylDeckControls& deck(int d) { return model().controls().decks[static_cast<size_t>(d)]; }
    // Looks an entry up by its text because the buses come from a dictionary and their order in
    // the list is not fixed. A name that is not listed gives -1.
    int32_t entryIndex(const char* name)
    {
        const auto& entries = model().controls().inputEntries;
        const auto found = std::find(entries.begin(), entries.end(), std::string(name));
        return found == entries.end() ? -1 : static_cast<int32_t>(found - entries.begin());
    }
    // Starts the plug-in and fills the model as an opening window does.
    void startModel()
    {
        // A failing ASSERT leaves only this helper, not the test that called it. The lists are
        // filled before the refresh because the refresh selects entries by their index in them.
        ASSERT_TRUE(driver->start(&host));
        model().fillDialogLists();
        model().refreshDialog();
    }

    FakeHost host;
    ZvObjectPtr<FakeSoundcard> card = FakeSoundcard::make(24, 44100, 512);
    ZvInputDriverVinyl* driver = new ZvInputDriverVinyl;
};

// ---- The model

TEST_F(VinylWindow, InputListsHoldStereoAndNotConnectedAndSelectByChannelNumber)
{
    startModel();
    // A copy, sorted as text for the comparison only. In that order "Channel 21-22" comes before
    // "Channel 3-4".
    auto entries = model().controls().inputEntries;
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"Channel 1-2 Stereo", "Channel 21-22 Stereo", "Channel 3-4 Stereo",
                                                 "Not Connected"}));
    ASSERT_EQ(model().controls().formatEntries.size(), 13u);
    EXPECT_EQ(model().controls().formatEntries[0], "MsPinky Gen1");

    // The deck input is the zero-based first channel of the pair, so "Channel 3-4 Stereo" becomes
    // 2, and "Not Connected" becomes -1. Both choices are saved at once.
    model().onInputSelected(1, entryIndex("Channel 3-4 Stereo"));
    EXPECT_EQ(audio().deckInput(1), 2);
    ASSERT_TRUE(stored("VinylInput1", "AudioInput"));
    EXPECT_EQ(stored("VinylInput1", "AudioInput")->intValue(), 2);
    model().onInputSelected(1, entryIndex("Not Connected"));
    EXPECT_EQ(audio().deckInput(1), -1);
    EXPECT_EQ(stored("VinylInput1", "AudioInput")->intValue(), -1);

    struct Case
    {
        int32_t channel;
        const char* shown;
    } cases[] = {{0, "Channel 1-2 Stereo"}, {20, "Channel 21-22 Stereo"}, {2, "Channel 3-4 Stereo"}, {-1, "Not Connected"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(audio().setDeckInput(0, c.channel)) << c.channel;
        model().refreshDialog();
        EXPECT_EQ(deck(0).input, entryIndex(c.shown)) << c.channel;
    }
}

TEST_F(VinylWindow, DetectAppliesTheDetectedLevelAndSaves)
{
    startModel();
    model().setDetectedLevelDb(2, -55.5f);
    // With the second argument true the detected level is used and the 0.0 passed as the third is
    // ignored. The slider position is in tenths of a decibel, so -55.5 becomes -555.
    model().applyThreshold(2, true, 0.0f);
    EXPECT_FLOAT_EQ(audio().deck(2).thresholdDb, -55.5f);
    EXPECT_EQ(deck(2).thresholdText, "-55.5 db");
    EXPECT_EQ(deck(2).threshold, -555);
    ASSERT_TRUE(stored("VinylInput2", "ThresHold"));
    EXPECT_NEAR(stored("VinylInput2", "ThresHold")->floatValue(), -55.5f, 1e-3);
    EXPECT_FALSE(stored("VinylInput0", "ThresHold")) << "only that deck";
}

TEST(VinylSettingsModel, DetectionFollowsTheLevelWithHeadroom)
{
    // H = L + 10: above -30 it is taken at once, else 5 % of the way per refresh.
    const float atMinus35 = std::pow(10.0f, -35.0f / 20.0f);
    // The input of -35 dB gives a target of -25, which is above the limit, so the result is held
    // at -30 whatever the old level was.
    EXPECT_FLOAT_EQ(VinylSettingsModel::detectStep(-80.0f, atMinus35, atMinus35), -30.0f);
    const float atMinus70 = std::pow(10.0f, -70.0f / 20.0f);
    float level = -80.0f;
    // The target is -70 + 10 = -60. The first step is -80 * 0.95 + -60 * 0.05 = -79, the next -79
    // * 0.95 - 3 = -78.05, then -77.1475.
    for (float expected : {-79.0f, -78.05f, -77.1475f}) {
        level = VinylSettingsModel::detectStep(level, atMinus70, atMinus70);
        EXPECT_NEAR(level, expected, 1e-3f);
    }
    // An amplitude of 0 has no logarithm, so it is read as -80 dB. The target is then -70, and one
    // step from -40 gives -38 - 3.5 = -41.5.
    EXPECT_FLOAT_EQ(VinylSettingsModel::detectStep(-40.0f, 0.0f, 0.0f), -40.0f * 0.95f + -70.0f * 0.05f)
        << "silence reads -80 dB";
}

TEST_F(VinylWindow, ReadoutsFollowTheDecks)
{
    startModel();
    model().timerRefresh();
    EXPECT_EQ(deck(0).speedText, "1.00") << "vinyl control off";
    EXPECT_EQ(deck(0).meterA, 0);
    // An optional minus, at least one digit, a point and exactly two decimals.
    const std::regex figure("-?[0-9]+\\.[0-9]{2}");
    for (int32_t entry = 0; entry < 13; ++entry) {
        model().onFormatSelected(entry);
        model().onAbsoluteCheck(0, true);
        model().timerRefresh();
        // The position in the format list is not the format code, so it is translated first. Codes
        // up to 6 show a figure for the absolute position; the higher ones show a single space.
        const int32_t code = ZvVinylFormatCodeForDialogIndex(entry);
        if (code <= 6)
            EXPECT_TRUE(std::regex_match(deck(0).absoluteText, figure)) << code << " '" << deck(0).absoluteText << "'";
        else
            EXPECT_EQ(deck(0).absoluteText, " ") << code;
    }
    // The text is minutes, a point and two digits of seconds: 75 seconds are 1 minute 15, shown as
    // "1.15" and not as the decimal 1.25. The slider belongs to no single deck, so its value goes
    // to all three.
    model().onSlider(kStart, 75, true);
    EXPECT_EQ(model().controls().startText, "1.15 min");
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(audio().deck(d).startOffsetSeconds, 75);
    ASSERT_TRUE(stored("VinylInput2", "StartOffset"));
    EXPECT_EQ(stored("VinylInput2", "StartOffset")->intValue(), 75);
}

// A deck browsing the library from the record's back zone shows no speed.
TEST_F(VinylWindow, SpeedReadoutShowsZeroWhileTheDeckBrowses)
{
    // One code frame is 256 samples at 22.05 kHz, about 11.61 ms, so 700000 ms is near frame
    // 60293.
    constexpr double kMsPerCodeFrame = 256.0 / 22.05;
    TimecodeSignalSpec spec;
    spec.type = 0;
    spec.seconds = 2.0;
    spec.startFrame = 700000.0 / kMsPerCodeFrame; // in the back zone
    TimecodeSignal signal = makeTimecodeSignal(spec);
    auto player = VinylTest::SignalSoundcard::make(2, 44100, 512, std::move(signal.left), std::move(signal.right));
    // Replaces the fixture's card before the start, because the driver takes its soundcard from
    // this property when it starts.
    mixer().properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(player.get());
    startModel();
    // Format 0 is chosen before absolute mode is asked for, since a relative format would refuse
    // it. The ASSERT below makes sure that the request was accepted.
    model().onFormatSelected(ZvVinylDialogIndexForCode(0));
    model().onInputSelected(0, entryIndex("Channel 1-2 Stereo"));
    model().onTimecodeCheck(0, true);
    model().onAbsoluteCheck(0, true);
    ASSERT_TRUE(audio().deck(0).absoluteMode.load());
    // At most 172 buffers, which is the two seconds the signal lasts. The loop ends as soon as
    // browsing is armed, so the readout is checked in that state.
    for (int i = 0; i < 2 * 44100 / 512 && !audio().deck(0).browseArmed(); ++i)
        mixer().renderers[0]->render(0.0, 0, 512, nullptr);
    ASSERT_TRUE(audio().deck(0).browseArmed());
    model().timerRefresh();
    EXPECT_EQ(deck(0).speedText, "0.00");
    EXPECT_EQ(deck(1).speedText, "1.00") << "vinyl control off";
}

TEST_F(VinylWindow, TurntableButtonsSetEveryDeckAndSave)
{
    startModel();
    EXPECT_EQ(model().controls().speedText, "33.3 rpm");
    struct Case
    {
        int32_t button;
        float rpm;
        const char* shown;
    } cases[] = {{kSpeed45, 45.0f, "45.0 rpm"}, {kSpeed33, 33.3f, "33.3 rpm"}};
    // 45 comes first because 33.3 is already the speed at the start; pressing that button first
    // would show no change.
    for (const Case& c : cases) {
        model().onSpeedButton(c.button);
        EXPECT_EQ(model().controls().speedText, c.shown);
        for (int d = 0; d < 3; ++d) {
            EXPECT_FLOAT_EQ(audio().deck(d).turntableSpeed, c.rpm) << d;
            const auto saved = stored(("VinylInput" + std::to_string(d)).c_str(), "VinylSpeed");
            ASSERT_TRUE(saved);
            EXPECT_NEAR(saved->floatValue(), c.rpm, 0.01f);
        }
    }
}

TEST_F(VinylWindow, RelativeFormatDisablesAndClearsAbs)
{
    startModel();
    model().onFormatSelected(0);
    model().onAbsoluteCheck(1, true);
    EXPECT_TRUE(deck(1).absChecked);
    model().onFormatSelected(11); // code 41
    // Absolute mode was on for deck 1 only, but the format is common to the decks, so the box is
    // disabled and cleared on all three.
    for (int d = 0; d < 3; ++d) {
        EXPECT_FALSE(deck(d).absEnabled) << d;
        EXPECT_FALSE(deck(d).absChecked) << d;
        EXPECT_FALSE(audio().deck(d).absoluteMode.load()) << d;
    }
    model().onAbsoluteCheck(1, true);
    EXPECT_FALSE(audio().deck(1).absoluteMode.load()) << "a relative format keeps absolute mode off";
    ASSERT_TRUE(stored("VinylInput0", "VinylFormat"));
    EXPECT_EQ(stored("VinylInput0", "VinylFormat")->intValue(), 41);
}

TEST_F(VinylWindow, OnSchedulesVinylControlAndOffStartsThePitchCountdown)
{
    startModel();
    model().onTimecodeCheck(2, true);
    model().onTimecodeCheck(2, false);
    // Both changes are sent to the player as scheduled parameters, in the order they were made: 1
    // for on, then 0 for off.
    const auto scheduled = host.controllers[2]->scheduled(PlayerParameter_VinylScratchOn);
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].value, 1.0f);
    EXPECT_EQ(scheduled[1].value, 0.0f);
    EXPECT_FALSE(audio().deck(2).timecodeOn.load());
    EXPECT_EQ(audio().pitchResetCountdown(2), kPitchResetTicks);
    EXPECT_FALSE(stored("VinylInput2", "AudioInput")) << "not saved";
}

TEST_F(VinylWindow, DraggingAppliesAndReleasingSaves)
{
    startModel();
    // Sliders hold whole numbers: gain and threshold in tenths of a decibel, balance in
    // hundredths. So 60 is 6.0 dB, -25 is -0.25 and -412 is -41.2 dB. The last argument false
    // means that the drag is still going on.
    model().onSlider(kGain[0], 60, false);
    model().onSlider(kBalance[0], -25, false);
    model().onSlider(kThreshold[0], -412, false);
    EXPECT_NEAR(audio().gainDb(0), 6.0f, 1e-4f);
    EXPECT_FLOAT_EQ(audio().deck(0).balance, -0.25f);
    EXPECT_FLOAT_EQ(audio().deck(0).thresholdDb, -41.2f);
    EXPECT_EQ(deck(0).thresholdText, "-41.2 db");
    EXPECT_FALSE(stored("VinylInput0", "Gain")) << "a drag leaves the store alone";
    model().onSlider(kGain[0], 60, true);
    ASSERT_TRUE(stored("VinylInput0", "Gain"));
    EXPECT_NEAR(stored("VinylInput0", "Gain")->floatValue(), 6.0f, 0.01f);
    // Only the gain slider was released, yet the balance is stored as well: a save writes the
    // deck's whole set of values, including earlier drags that were not saved.
    EXPECT_NEAR(stored("VinylInput0", "Balance")->floatValue(), -0.25f, 0.01f);
    EXPECT_FALSE(stored("VinylInput1", "Gain"));
}

TEST_F(VinylWindow, RefreshShowsTheDeckState)
{
    startModel();
    audio().setGainDb(1, -3.5f);
    audio().setBalance(1, 0.5f);
    audio().setPreAmp(1, true);
    audio().setForwardOnly(1, true);
    audio().setThreshold(1, -62.0f);
    // The state of the On box is taken from the player's own parameter. The deck's timecode switch
    // is not touched here, and the box must still show as checked.
    host.controllers[1]->answer(PlayerParameter_VinylScratchOn, 1.0f);
    model().refreshDialog();
    // The same scales as for dragging, in the other direction: -3.5 dB becomes -35 and a balance
    // of 0.5 becomes 50.
    EXPECT_EQ(deck(1).gain, -35);
    EXPECT_EQ(deck(1).balance, 50);
    EXPECT_TRUE(deck(1).preAmp);
    EXPECT_TRUE(deck(1).forwardOnly);
    EXPECT_TRUE(deck(1).on);
    EXPECT_EQ(deck(1).threshold, -620);
    EXPECT_EQ(deck(1).thresholdText, "-62.0 db");
    EXPECT_FALSE(deck(0).on);
    EXPECT_EQ(model().controls().format, ZvVinylDialogIndexForCode(kVinylFormatDefault));
}

// ---- The window, offscreen

TEST_F(VinylWindow, WithoutInputsTheMessageShowsAndNoWindow)
{
    // A card with one channel has no stereo pair to offer as an input.
    auto mono = FakeSoundcard::make(1, 44100, 512);
    mixer().properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(mono.get());
    std::vector<std::pair<std::string, std::string>> asked;
    // Takes the place of the real message box, which would wait for a click. The texts are copied
    // into strings, so they can be checked after the request is gone.
    setMessageBoxAsker([&](const ZvMessageBoxRequest& request) {
        asked.emplace_back(const_cast<ZvString*>(request.caption)->UTF8String(), const_cast<ZvString*>(request.text)->UTF8String());
        return true;
    });
    QWidget parent;
    driver->showWindow(&host, &parent);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Error");
    EXPECT_EQ(asked[0].second, kVinylNoInputsMessage);
    EXPECT_EQ(driver->window(), nullptr);
    EXPECT_FALSE(driver->isRunning());
}

TEST_F(VinylWindow, OneWindowRaisedAgainClosedByStopAndPlacedWhereItWasLeft)
{
    QWidget parent;
    driver->showWindow(&host, &parent);
    VinylSettingsDialog* window = driver->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(driver->isRunning()) << "opening starts the plug-in";
    EXPECT_EQ(window->windowTitle(), kVinylWindowTitle);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window->timerRunning());
    driver->showWindow(&host, &parent);
    EXPECT_EQ(driver->window(), window) << "the open window is raised, not doubled";

    // The position is written when the window closes, here through the driver's stop. Left and top
    // are stored under each other's key, and reopening has to swap them back the same way;
    // changing just one side would move the window to (200, 100).
    window->move(100, 200);
    ASSERT_TRUE(driver->stop(&host));
    EXPECT_EQ(driver->window(), nullptr);
    ASSERT_TRUE(stored("VinylDlg", "VinylDlgXpos"));
    EXPECT_EQ(stored("VinylDlg", "VinylDlgXpos")->intValue(), 200) << "the top edge, under the crossed name";
    EXPECT_EQ(stored("VinylDlg", "VinylDlgYpos")->intValue(), 100);

    driver->showWindow(&host, &parent);
    ASSERT_NE(driver->window(), nullptr);
    EXPECT_EQ(driver->window()->pos(), QPoint(100, 200));
    driver->showWindow(&host, nullptr);
    EXPECT_EQ(driver->window(), nullptr) << "no parent closes it";
}

TEST_F(VinylWindow, SizeButtonNarrowsToThePlayersAndBack)
{
    QWidget parent;
    driver->showWindow(&host, &parent);
    VinylSettingsDialog* window = driver->window();
    ASSERT_NE(window, nullptr);
    const int large = window->width();
    auto* size = qobject_cast<QPushButton*>(window->control(kSize));
    ASSERT_NE(size, nullptr);
    // QRect::right() is one less than left plus width, so 1 is added to get the real edge. The
    // large window ends 25 pixels after the format list, the small one 14 pixels after the size
    // button.
    EXPECT_EQ(window->width(), window->control(kFormat)->geometry().right() + 1 + 25);
    QTest::mouseClick(size, Qt::LeftButton);
    EXPECT_EQ(size->text(), ">>");
    EXPECT_EQ(window->width(), size->geometry().right() + 1 + 14);
    EXPECT_TRUE(model().smallLayout());
    // The pictures are kept for a person to look at; the test itself checks only that they could
    // be saved.
    const QString artefacts = QStringLiteral(VINYL_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    EXPECT_TRUE(window->grab().save(artefacts + "/vinyl-window-small.png"));
    QTest::mouseClick(size, Qt::LeftButton);
    EXPECT_EQ(window->width(), large);
    EXPECT_EQ(size->text(), "<<");
    EXPECT_TRUE(window->grab().save(artefacts + "/vinyl-window-large.png"));

    // Closed small, it opens small.
    QTest::mouseClick(size, Qt::LeftButton);
    window->close();
    EXPECT_EQ(driver->window(), nullptr);
    ASSERT_TRUE(stored("VinylDlg", "VinylDlgSmall"));
    EXPECT_TRUE(stored("VinylDlg", "VinylDlgSmall")->boolValue());
    driver->showWindow(&host, &parent);
    ASSERT_NE(driver->window(), nullptr);
    EXPECT_TRUE(model().smallLayout());
    EXPECT_LT(driver->window()->width(), large);
}

// Dialog units follow the font's average character, but texts and check marks do not scale
// with it: at any font size no text or check box may be cut.
TEST_F(VinylWindow, TextsAndCheckBoxesGetTheSpaceTheyNeed)
{
    QWidget parent;
    const QFont original = QApplication::font();
    // Puts the application font back when the test ends, also when an ASSERT leaves it early, so
    // that later tests do not run with a changed font.
    struct Restore
    {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{original};
    // Qt returns -1 as the point size of a font that was set in pixels; 9 is used then. With 9 the
    // sizes tried are 7, 9 and 13.
    const int points = original.pointSize() > 0 ? original.pointSize() : 9;
    for (int size : {points - 2, points, points + 4}) {
        SCOPED_TRACE(size);
        QFont font = original;
        font.setPointSize(size);
        // Set before the window is opened, so that the layout is computed with this font. The
        // window is closed at the end of each pass for the same reason.
        QApplication::setFont(font);
        driver->showWindow(&host, &parent);
        VinylSettingsDialog* window = driver->window();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->font().pointSize(), size);
        // The readouts at their widest.
        for (const auto& [id, shown] : std::initializer_list<std::pair<int32_t, const char*>>{
                 {kSpeedReadout[0], "-1.50"}, {kAbsReadout[1], "12.34"}, {kStartReadout, "10.00 min"},
                 {kThresholdReadout[2], "-80.0 db"}, {kTurntableReadout, "58.3 rpm"}})
            qobject_cast<QLabel*>(window->control(id))->setText(shown);
        int32_t seen = 0;
        // Direct children only: the parts inside a combo box or another compound widget are laid
        // out by Qt and are not measured here.
        for (QWidget* widget : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QCheckBox*>(widget))
                continue;
            const std::string name = widget->property("text").toString().toStdString() + " " +
                                     widget->objectName().toStdString();
            EXPECT_GE(widget->width(), widget->sizeHint().width()) << name;
            EXPECT_GE(widget->height(), widget->sizeHint().height()) << name;
            EXPECT_TRUE(window->rect().contains(widget->geometry())) << name;
            ++seen;
        }
        // Guards against a loop that passes because it found nothing to measure.
        EXPECT_GT(seen, 30);
        driver->showWindow(&host, nullptr);
    }
}

TEST_F(VinylWindow, ClicksKeysAndDragsReachTheDecksAndTheStore)
{
    QWidget parent;
    driver->showWindow(&host, &parent);
    VinylSettingsDialog* window = driver->window();
    ASSERT_NE(window, nullptr);

    auto* on = qobject_cast<QCheckBox*>(window->control(kOn[0]));
    ASSERT_NE(on, nullptr);
    // Aims at the check mark near the left edge. Qt takes clicks only on the mark and its text,
    // and the middle of a wide box can lie outside both.
    QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(4, on->height() / 2));
    const auto scheduled = host.controllers[0]->scheduled(PlayerParameter_VinylScratchOn);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].value, 1.0f);
    EXPECT_TRUE(audio().deck(0).timecodeOn.load());

    auto* input = qobject_cast<QComboBox*>(window->control(kInput[2]));
    ASSERT_NE(input, nullptr);
    const int entry = input->findText("Channel 3-4 Stereo");
    ASSERT_GE(entry, 0);
    input->setCurrentIndex(entry);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it itself.
    emit input->activated(entry);
    EXPECT_EQ(audio().deckInput(2), 2);

    auto* gain = qobject_cast<QSlider*>(window->control(kGain[1]));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->minimum(), -120);
    EXPECT_EQ(gain->maximum(), 120);
    // While the slider is held down, a new value counts as dragging: it is applied to the deck but
    // not saved. Letting go below is what stores it.
    gain->setSliderDown(true);
    gain->setValue(55);
    EXPECT_NEAR(audio().gainDb(1), 5.5f, 1e-4f);
    EXPECT_FALSE(stored("VinylInput1", "Gain")) << "dragging does not save";
    gain->setSliderDown(false); // the release
    ASSERT_TRUE(stored("VinylInput1", "Gain"));
    EXPECT_NEAR(stored("VinylInput1", "Gain")->floatValue(), 5.5f, 0.01f);

    auto* start = qobject_cast<QSlider*>(window->control(kStart));
    ASSERT_NE(start, nullptr);
    start->setFocus();
    // One key step is one second, shown as "0.01 min". The slider is not held down, so there is no
    // release to wait for and the value is saved straight away.
    QTest::keyClick(start, Qt::Key_Right);
    EXPECT_EQ(audio().deck(0).startOffsetSeconds, 1);
    ASSERT_TRUE(stored("VinylInput0", "StartOffset")) << "a key step saves";
    EXPECT_EQ(qobject_cast<QLabel*>(window->control(kStartReadout))->text(), "0.01 min");

    QTest::mouseClick(qobject_cast<QPushButton*>(window->control(kSpeed45)), Qt::LeftButton);
    // The button also moves the speed slider, which counts in tenths: 45.0 rpm is position 450.
    EXPECT_EQ(qobject_cast<QSlider*>(window->control(kSpeed))->value(), 450);
    EXPECT_EQ(qobject_cast<QLabel*>(window->control(kTurntableReadout))->text(), "45.0 rpm");

    model().setDetectedLevelDb(0, -48.0f);
    QTest::mouseClick(qobject_cast<QPushButton*>(window->control(kDetect[0])), Qt::LeftButton);
    EXPECT_EQ(qobject_cast<QSlider*>(window->control(kThreshold[0]))->value(), -480);
    EXPECT_EQ(qobject_cast<QLabel*>(window->control(kThresholdReadout[0]))->text(), "-48.0 db");
}

// The host stops and unloads plug-ins with their windows open: the window must go with them.
TEST_F(VinylWindow, UnloadingTheModuleWithTheWindowOpenLeavesNothingBehind)
{
    VinylTest::LoadedModule module(VINYL_MODULE_PATH);
    ASSERT_NE(module.driver, nullptr) << dlerror();
    // This driver comes from the loaded module and is not the fixture's own one, which stays
    // stopped throughout this test. Both would use the same host.
    ZvInputDriver* loaded = module.driver;
    QWidget parent;
    loaded->showWindow(&host, &parent);
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += widget->isVisible() && widget->windowTitle() == kVinylWindowTitle;
    EXPECT_EQ(windows, 1);
    // The module tells the program's numbers and strings by their class names.
    auto settings = ZvMutableArray::arrayWithCapacity(2);
    settings->addObject(text("TimeCodeOnOff0").get());
    settings->addObject(ZvNumber::numberWithBool(true).get());
    loaded->setSettings(settings.get());
    ZvObjectPtr<ZvArray> reported;
    ASSERT_TRUE(*loaded->settings(&reported));
    ASSERT_EQ(reported->count(), 12u);
    EXPECT_TRUE(isNumberObject(reported->objectAtIndex(1)));
    EXPECT_TRUE(static_cast<ZvNumber*>(reported->objectAtIndex(1))->boolValue());
    // The stop has to come before the unload: it closes the window while the code of its class is
    // still loaded.
    EXPECT_TRUE(loaded->stop(&host));
    module.unload();
    // Pending events and the window's timer would run the unloaded code.
    QTest::qWait(250);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_NE(widget->windowTitle(), kVinylWindowTitle);
}

TEST_F(VinylWindow, GeneratedSignalShowsItsSpeedAndMovesTheMeters)
{
    TimecodeSignalSpec spec;
    spec.type = 0;
    // A speed that differs from the "1.00" shown by an idle deck, so the readout cannot pass by
    // accident.
    spec.speed = 1.25;
    spec.seconds = 2.0;
    TimecodeSignal signal = makeTimecodeSignal(spec);
    auto player = VinylTest::SignalSoundcard::make(2, 44100, 512, std::move(signal.left), std::move(signal.right));
    mixer().properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(player.get());
    QWidget parent;
    driver->showWindow(&host, &parent);
    VinylSettingsDialog* window = driver->window();
    ASSERT_NE(window, nullptr);
    model().onFormatSelected(0);
    model().onInputSelected(0, entryIndex("Channel 1-2 Stereo"));
    QTest::mouseClick(qobject_cast<QCheckBox*>(window->control(kOn[0])), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(audio().deck(0).timecodeOn.load());
    ASSERT_EQ(mixer().renderers.size(), 1u);
    // One second of buffers, as the soundcard would call them.
    for (int i = 0; i < 44100 / 512; ++i)
        mixer().renderers[0]->render(0.0, 0, 512, nullptr);
    auto* readout = qobject_cast<QLabel*>(window->control(kSpeedReadout[0]));
    auto* meter = qobject_cast<QProgressBar*>(window->control(kMeterA[0]));
    // qWaitFor() runs the event loop, which lets the window's timer fire. The test does not call
    // the refresh itself, so a moving meter proves that the timer works. The wait ends as soon as
    // the meter rises.
    ASSERT_TRUE(QTest::qWaitFor([&] { return meter->value() > 0; }, 20000)) << "the refresh timer runs";
    const double shown = readout->text().toDouble();
    EXPECT_GE(shown, 1.24) << readout->text().toStdString();
    EXPECT_LE(shown, 1.26) << readout->text().toStdString();
    EXPECT_GT(qobject_cast<QProgressBar*>(window->control(kMeterB[0]))->value(), 0);
    EXPECT_EQ(qobject_cast<QProgressBar*>(window->control(kMeterA[1]))->value(), 0) << "player 2 has no input";
}

} // namespace
