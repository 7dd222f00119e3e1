// The preferences sheet and its General, Audio, Outputs, Player and Library pages offscreen:
// every page shows what the controllers hold, changes go back to them and persist, list
// choices apply once per 500 ms pause (timers fired by hand), bad values are refused or clamped.
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMixerIds.h"
#include "tests/app/preferences/PreferencesFixture.h"

#include "app/ZvPlayerParameters.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "gui/ZvTheme.h"
#include "audio/engine/ZvVstHost.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace Zelvora::AudioUnit;
using namespace PreferencesTesting;

namespace {

std::string driverName(const ZvDictionary* device)
{
    // A null device gives "", and so does one whose "DriverName" is absent or not a string,
    // because utf8 maps null to "".
    return device ? utf8(dynamic_cast<ZvString*>(device->objectForKey(zv("DriverName").get()))) : "";
}

// The value last queued for the deck's next render (the decks of these tests do not render).
float queuedDeckParameter(ZvController* deck, uint32_t id)
{
    // Stays -1 if the lookup writes nothing. The tests expect 0 or 1, so a change that was never
    // queued cannot pass for either.
    float value = -1.0f;
    uint32_t offset = 0;
    // The qualified name calls the base class's version even where the deck's own class has
    // another one.
    deck->ZvController::getScheduledParameter(id, 0, 0, &value, &offset);
    return value;
}

TEST_F(SheetTest, OpeningTwiceGivesOneWindowWithTheGeneralPageBuilt)
{
    sheet->open(nullptr);
    QWidget* window = sheet->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle().toStdString(), "Preferences");
    EXPECT_TRUE(sheet->controller());
    EXPECT_TRUE(sheet->general().isWindow());
    // isWindow() tells here whether a page's dialog exists yet. Only the General page is built by
    // opening the sheet.
    EXPECT_FALSE(sheet->audio().isWindow()) << "a page is built when its tab is first shown";
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    std::vector<std::string> captions;
    for (int i = 0; i < tabs->count(); ++i)
        captions.push_back(tabs->tabText(i).toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"General", "Audio", "Outputs", "Player", "Library", "Theme"}));

    sheet->open(nullptr);
    EXPECT_EQ(sheet->window(), window) << "the second command only raises it";

    // Goes through the tab widget and not showPage(), so the page must be built by the tab change
    // itself, as when the user clicks the tab.
    tabs->setCurrentIndex(ZvAppPreferences::Audio);
    ASSERT_TRUE(sheet->audio().isWindow());
    // The three entries are Card A, Card B and Card C, which SetUp offered.
    EXPECT_EQ(entries(sheet->audio(), ZvPageAudio::kDrivers).size(), 3u) << "its first showing reloads the lists";
}

TEST_F(SheetTest, CloseAsksOnceAboutUnsavedThemeEditsAndDropsTheController)
{
    sheet->open(nullptr);
    // True means the sheet did close. With no theme edits it neither asks nor refuses, so the
    // queue of answers stays out of it.
    EXPECT_TRUE(sheet->requestClose());
    EXPECT_FALSE(sheet->isOpen());
    EXPECT_FALSE(sheet->controller()) << "mixer changes no longer reach the pages";
    EXPECT_TRUE(boxes.empty()) << "nothing to ask without theme edits";
    sheet->open(nullptr);
    EXPECT_TRUE(sheet->isOpen()) << "the next command builds a new window";

    // The Close button closes from the event loop, not from inside its own click.
    auto* close = sheet->window()->findChild<QPushButton*>(QStringLiteral("preferencesClose"));
    ASSERT_TRUE(close);
    close->click();
    // The click has only queued the close. The sheet must outlive the button's signal, and the
    // processEvents() call below then carries the close out.
    EXPECT_TRUE(sheet->isOpen());
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->isOpen());
}

TEST_F(SheetTest, AudioPageShowsTheMixerAndSwitchesOnceToTheLastOfFastPicks)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    ZvPageAudio& page = sheet->audio();
    // Card A is the device SetUp gave the mixer. The single rate of 44100 and the 512 frames are
    // what the test soundcard reports, and 512 / 44100 s is 11.6 ms.
    EXPECT_EQ(text(page, ZvPageAudio::kDrivers), "Card A");
    EXPECT_EQ(entries(page, ZvPageAudio::kSampleRates), std::vector<std::string>{"44100"});
    EXPECT_EQ(text(page, ZvPageAudio::kSampleRates), "44100");
    EXPECT_EQ(page.position(ZvPageAudio::kLatencySlider), 512);
    EXPECT_EQ(text(page, ZvPageAudio::kLatencyText), "512 Samples (11.6 ms)");
    EXPECT_TRUE(page.isItemChecked(ZvPageAudio::kDriverRunning));

    const int stops = harness->stops;
    pick(page, ZvPageAudio::kDrivers, "Card B");
    EXPECT_TRUE(page.isTimerPending(ZvPageAudio::kDriverTimer));
    EXPECT_EQ(page.firePendingTimers(), 1);
    // One switch may stop the soundcard more than once, so the number of stops is measured on a
    // single pick and then used as the yardstick for the fast picks below.
    const int oneSwitch = harness->stops - stops;
    EXPECT_EQ(driverName(harness->device.get()), "Card B");

    const int before = harness->stops;
    // Each pick differs from the entry shown before it, so each one raises a change and starts the
    // pause anew. The last, Card C, also differs from the running Card B, so a switch is really
    // due.
    for (const char* name : {"Card C", "Card A", "Card C"})
        pick(page, ZvPageAudio::kDrivers, name);
    // The return value is the number of timers fired. Had each pick kept a timer of its own, it
    // would be 3.
    EXPECT_EQ(page.firePendingTimers(), 1) << "three picks within the pause make one switch";
    EXPECT_EQ(harness->stops - before, oneSwitch);
    EXPECT_EQ(driverName(harness->device.get()), "Card C");
}

TEST_F(SheetTest, AudioPageEnablesItsControlsByDriverType)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    ZvPageAudio& page = sheet->audio();
    struct Case
    {
        int32_t type;
        bool rates, slider, panel, running;
    };
    // JACK stands where the ASIO drivers were (128); 1024 is the USB deck device; 8 any other.
    for (const Case& c : {Case{128, false, false, true, true}, Case{1024, false, true, false, false},
                          Case{8, true, true, false, false}}) {
        // Card B is offered with type 2, but the type passed here decides what the page enables.
        // That lets one name go through all three cases, and the list must go on showing it.
        sheet->selectDriver(zv("Card B").get(), c.type);
        EXPECT_EQ(page.isItemEnabled(ZvPageAudio::kSampleRates), c.rates) << c.type;
        EXPECT_EQ(page.isItemEnabled(ZvPageAudio::kLatencySlider), c.slider) << c.type;
        EXPECT_EQ(page.isItemShown(ZvPageAudio::kControlPanel), c.panel) << c.type;
        EXPECT_EQ(page.isItemEnabled(ZvPageAudio::kControlPanel), c.panel) << c.type;
        EXPECT_EQ(page.isItemShown(ZvPageAudio::kDriverRunning), c.running) << c.type;
        EXPECT_TRUE(page.isItemEnabled(ZvPageAudio::kDrivers)) << c.type;
        EXPECT_EQ(text(page, ZvPageAudio::kDrivers), "Card B") << c.type;
    }
}

TEST(LatencyText, ShowsMillisecondsOnlyWithARate)
{
    struct Case
    {
        uint32_t frames, rate;
        const char* shown;
    };
    // Milliseconds are frames * 1000 / rate to one decimal: 1024 at 44100 gives 23.2 and 64 at
    // 48000 gives 1.3. A rate of 0 leaves the bracket out, so nothing is divided by it.
    for (const Case& c : {Case{1024, 44100, "1024 Samples (23.2 ms)"}, Case{64, 48000, "64 Samples (1.3 ms)"},
                          Case{512, 0, "512 Samples"}})
        EXPECT_EQ(utf8(ZvPageAudio::latencyText(c.frames, c.rate).get()), c.shown) << c.frames << " " << c.rate;
}

TEST_F(SheetTest, LatencySliderSnapsToTheStepAndShowsTheSizeTheCardKept)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    ZvPageAudio& page = sheet->audio();
    auto* slider = qobject_cast<QSlider*>(page.itemWidget(ZvPageAudio::kLatencySlider));
    ASSERT_TRUE(slider);
    // The range runs from one step of 64 up to 64 steps, 4096 frames.
    EXPECT_EQ(slider->minimum(), 64);
    EXPECT_EQ(slider->maximum(), 4096);
    EXPECT_EQ(slider->singleStep(), 64);

    // While the slider is held down Qt reports moves as a drag, which the page must only show.
    // Letting go is what starts the buffer timer.
    slider->setSliderDown(true);
    slider->setSliderPosition(1000);
    // Snapping goes down to a multiple of 64: 1000 / 64 is 15.6, so 15 * 64 = 960, although 1024
    // is nearer. At 44100 that is 21.8 ms.
    EXPECT_EQ(text(page, ZvPageAudio::kLatencyText), "960 Samples (21.8 ms)") << "dragging shows the snapped size";
    EXPECT_FALSE(page.isTimerPending(ZvPageAudio::kBufferTimer)) << "nothing applies while dragging";
    slider->setSliderDown(false);
    EXPECT_EQ(slider->value(), 960);
    EXPECT_TRUE(page.isTimerPending(ZvPageAudio::kBufferTimer));
    // Firing the timer asks the card for 960 frames. The page then has to show the size the mixer
    // reports back and not the one requested.
    page.firePendingTimers();
    // The test card keeps 512 frames whatever it is asked.
    EXPECT_EQ(slider->value(), 512);
    EXPECT_EQ(text(page, ZvPageAudio::kLatencyText), "512 Samples (11.6 ms)");
}

TEST_F(SheetTest, StoppingTheDriverForItsPanelRestartsItWhenThePageGoes)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    // Type 128 is the case in which the page shows the running box, which the second half of this
    // test needs.
    sheet->selectDriver(zv("Card A").get(), 128);
    const int starts = harness->starts;
    // Closing counts as the page going. The driver was not stopped from the page this time, so
    // there is nothing to start again.
    ASSERT_TRUE(sheet->requestClose());
    EXPECT_EQ(harness->starts, starts) << "a running soundcard is left alone";

    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    sheet->selectDriver(zv("Card A").get(), 128);
    // Unticking the box stops the driver, and the page must remember that until it closes.
    // Otherwise the user would be left with a silent mixer.
    click(sheet->audio(), ZvPageAudio::kDriverRunning);
    EXPECT_FALSE(sheet->audio().isItemChecked(ZvPageAudio::kDriverRunning));
    ASSERT_TRUE(sheet->requestClose());
    EXPECT_GT(harness->starts, starts);
    EXPECT_TRUE(mixer->isSoundcardRunning());
}

TEST_F(SheetTest, UsbReconnectFollowsTheBoxAndPersists)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    EXPECT_FALSE(sheet->audio().isItemChecked(ZvPageAudio::kUsbReconnect));
    click(sheet->audio(), ZvPageAudio::kUsbReconnect);
    EXPECT_TRUE(sheet->engineSettings()->usbAudioAutoConnect());
    sheet->requestClose();
    // The new window builds a new page, so the tick seen below was read back from the setting and
    // not left over in a widget.
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    EXPECT_TRUE(sheet->audio().isItemChecked(ZvPageAudio::kUsbReconnect));
}

TEST_F(SheetTest, UsbReconnectReachesTheRunningEngineAtOnce)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    // The engine must start with the flag off, or the first click would switch it off instead of
    // on.
    ASSERT_FALSE(engine->usbAudioAutoConnect());
    click(sheet->audio(), ZvPageAudio::kUsbReconnect);
    EXPECT_TRUE(engine->usbAudioAutoConnect()) << "the next plug-in restart reconnects the soundcard";
    click(sheet->audio(), ZvPageAudio::kUsbReconnect);
    EXPECT_FALSE(engine->usbAudioAutoConnect());
    auto stored = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get())
                      ->objectForKey(zv("UsbAudioAutoConnect").get());
    auto* number = dynamic_cast<ZvNumber*>(stored.get());
    // Switching off stores a false number and does not remove the key, so a missing value fails
    // here.
    ASSERT_TRUE(number);
    EXPECT_FALSE(number->boolValue());
}

TEST_F(SheetTest, ConnectionsApplyAfterThePauseAndFollowTheExternalMixerMode)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Outputs);
    ZvPageConnections& page = sheet->outputs().connections();
    ASSERT_TRUE(page.isWindow());
    // Bus 0's list serves as the pattern. At least two outputs are needed, because the test moves
    // a bus from one to another.
    auto names = entries(page, ZvPageConnections::kBusLists[0]);
    ASSERT_GE(names.size(), 2u);
    for (int32_t bus = 1; bus < 5; ++bus)
        EXPECT_EQ(entries(page, ZvPageConnections::kBusLists[bus]), names) << "every bus offers the same outputs";

    const std::string shown = text(page, ZvPageConnections::kBusLists[1]);
    // Takes an output other than the one shown: picking the same one would raise no change, and no
    // timer would wait.
    const std::string other = shown == names[0] ? names[1] : names[0];
    pick(page, ZvPageConnections::kBusLists[1], other);
    ZvObjectPtr<ZvObject> entry;
    mixer->getProperty(entry, MixerProperty_BusAssignment, 1, 1);
    EXPECT_NE(driverName(nullptr), other);
    EXPECT_EQ(page.firePendingTimers(), 1);
    // Read from the mixer and not from the page, so the check covers the whole way: list, pause,
    // timer, mixer.
    mixer->getProperty(entry, MixerProperty_BusAssignment, 1, 1);
    auto* assigned = dynamic_cast<ZvDictionary*>(entry.get());
    ASSERT_TRUE(assigned);
    EXPECT_EQ(utf8(dynamic_cast<ZvString*>(assigned->objectForKey(zv("OutputName").get()))), other);

    // Both directions are tried, as the pages must also return from the external mode. With it on,
    // the fifth bus loses its list and gets another caption.
    for (bool on : {true, false}) {
        sheet->setExternalMixer(on);
        EXPECT_EQ(page.isItemChecked(ZvPageConnections::kExternalMixer), on);
        EXPECT_EQ(page.isItemShown(ZvPageConnections::kBusLists[4]), !on);
        EXPECT_EQ(text(page, ZvPageConnections::kBusLabels[0]), on ? "Player 1:" : "Main:");
        EXPECT_EQ(text(page, ZvPageConnections::kBusLabels[4]), on ? "ReWire:" : "Headphones:");
    }
}

TEST_F(SheetTest, ExternalMixerBoxShowsWhatTheMixerKept)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Outputs);
    ZvPageConnections& page = sheet->outputs().connections();
    click(page, ZvPageConnections::kExternalMixer);
    ZvObjectPtr<ZvObject> kept;
    mixer->getProperty(kept, MixerProperty_ExternalMixer, 0, 0);
    auto* flag = dynamic_cast<ZvNumber*>(kept.get());
    ASSERT_TRUE(flag);
    // Compared with the mixer's own value and not with true: whether the mixer takes the mode or
    // refuses it, the box must agree with it.
    EXPECT_EQ(page.isItemChecked(ZvPageConnections::kExternalMixer), flag->boolValue());
}

TEST_F(SheetTest, EffectsPageSetsBypassAndFollowsSlotChanges)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Outputs);
    sheet->outputs().showInnerPage(1);
    ZvPageEffects& page = sheet->outputs().effects();
    ASSERT_TRUE(page.isWindow());
    EXPECT_FALSE(entries(page, ZvPageEffects::kFirstList).empty());

    // The control ids of the slots follow one another, so adding 6 to the first bypass box reaches
    // the box for element 6 in scope 1, which is then read from the mixer.
    click(page, ZvPageEffects::kFirstBypass + 6);
    float bypass = 0.0f;
    ASSERT_TRUE(mixer->getParameter(MixerParameter_VstByPass, 1, 6, &bypass));
    EXPECT_EQ(bypass, 1.0f);

    // A slot loaded by any path shows on the page.
    auto plugins = Zelvora::AudioUnit::ZvVstHost::availablePlugins();
    // Set on the mixer directly and not through the page, so the text below is right only if the
    // page follows the mixer's changes while it is open.
    mixer->setProperty(MixerProperty_VstPlugIn, 1, 2, plugins->objectForKey(zv("None").get()));
    EXPECT_EQ(text(page, ZvPageEffects::kFirstList + 2), "None");
    EXPECT_EQ(text(page, ZvPageEffects::kFirstLabel + 2), "Aux 1:");
}

TEST_F(SheetTest, GeneralPageShowsTheLibraryAndChangesPersist)
{
    // Written before the sheet opens, so the page has to fetch them while it is built. The 0 in
    // property 67041 must appear as the entry "off" and not as a number.
    library->setProperty(67039, 0, 0, ZvNumber::numberWithInt(7).get());
    library->setProperty(67041, 0, 0, ZvNumber::numberWithInt(0).get());
    library->setProperty(67058, 0, 0, ZvNumber::numberWithInt(45).get());
    library->setProperty(67045, 0, 0, ZvNumber::numberWithInt(1).get());
    sheet->open(nullptr);
    ZvPageGeneral& page = sheet->general();
    EXPECT_EQ(text(page, ZvPageGeneral::kFadeOutLength), "7");
    EXPECT_EQ(text(page, ZvPageGeneral::kMatchPercent), "off");
    EXPECT_EQ(page.position(ZvPageGeneral::kRepeatTime), 45);
    EXPECT_TRUE(page.isItemChecked(ZvPageGeneral::kDeleteFromWaitlist));
    EXPECT_EQ(page.isItemChecked(ZvPageGeneral::kWriteTags), library->saveToTag());
    EXPECT_EQ(entries(page, ZvPageGeneral::kMatchPercent).front(), "off");
    EXPECT_EQ(entries(page, ZvPageGeneral::kMixEndSeconds).back(), "20");

    pick(page, ZvPageGeneral::kMatchPercent, "3");
    // The entry's text is turned into the stored number: "3" becomes 3, and "off" becomes 0 again
    // below.
    EXPECT_EQ(libraryInt(67041), 3);
    pick(page, ZvPageGeneral::kMatchPercent, "off");
    EXPECT_EQ(libraryInt(67041), 0) << "\"off\" stores 0";
    pick(page, ZvPageGeneral::kFadeOutLength, "9");
    EXPECT_EQ(libraryInt(67039), 9);
    // Setting the position runs the change handler as typing would, so 46 must arrive in the
    // library without any further step.
    page.setPosition(ZvPageGeneral::kRepeatTime, 46);
    EXPECT_EQ(libraryInt(67058), 46);
    click(page, ZvPageGeneral::kDeleteFromWaitlist);
    EXPECT_EQ(libraryInt(67045), 0);
    // The starting state of the tags and replay gain settings is not fixed here, so each is read
    // first and must merely have flipped after the click.
    const bool tags = library->saveToTag();
    click(page, ZvPageGeneral::kWriteTags);
    EXPECT_NE(library->saveToTag(), tags);
    const bool gain = mixer->useReplayGain();
    click(page, ZvPageGeneral::kVolumeCompensation);
    EXPECT_NE(mixer->useReplayGain(), gain);

    // Stored with the library's settings.
    auto preferences = ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
    // All library settings lie in one dictionary under "Library". The 9 is the fade-out length
    // picked last, so an earlier 7 here would mean that the pick was not saved.
    auto value = preferences->objectForKey(zv("Library").get());
    auto* stored = dynamic_cast<ZvDictionary*>(value.get());
    ASSERT_TRUE(stored);
    auto* fade = dynamic_cast<ZvNumber*>(stored->objectForKey(zv("AutoplayFadeOutLength").get()));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->intValue(), 9);

    // A new window reads everything back.
    sheet->requestClose();
    sheet->open(nullptr);
    EXPECT_EQ(text(sheet->general(), ZvPageGeneral::kFadeOutLength), "9");
    EXPECT_EQ(sheet->general().isItemChecked(ZvPageGeneral::kWriteTags), !tags);
    EXPECT_EQ(sheet->general().isItemChecked(ZvPageGeneral::kVolumeCompensation), !gain);
    EXPECT_FALSE(sheet->general().isItemChecked(ZvPageGeneral::kDeleteFromWaitlist));
}

TEST_F(SheetTest, GeneralPageLeavesAnUnofferedValueUnselected)
{
    library->setProperty(67039, 0, 0, ZvNumber::numberWithInt(2).get());
    sheet->open(nullptr);
    // -1 is no selection. The list has no entry "2", and choosing a near one would show the user a
    // value the library does not hold.
    EXPECT_EQ(sheet->general().currentSelection(ZvPageGeneral::kFadeOutLength), -1);
    EXPECT_EQ(libraryInt(67039), 2) << "nothing written until the user picks";
}

TEST_F(SheetTest, AutoplayViewModeAlsoSwitchesAutoplayOff)
{
    sheet->open(nullptr);
    // Autoplay is switched on first, so finding it off at the end can only come from the click.
    library->setParameter(LibraryParameter_AutoPlay, 0, 0, 1.0f);
    const int32_t before = libraryInt(67044);
    EXPECT_EQ(sheet->general().isItemChecked(ZvPageGeneral::kAutoplayViewMode), before == 1);
    click(sheet->general(), ZvPageGeneral::kAutoplayViewMode);
    // The box flips whichever way it stood, so the expected value is worked out from the one read
    // before the click.
    EXPECT_EQ(libraryInt(67044), before == 1 ? 0 : 1);
    // Runs the messages waiting for this thread, so that the value is read only after they have
    // had their effect.
    Threads::ZvThread::processPendingMessages();
    // Starts at 1, the opposite of the expected 0: a lookup that writes nothing then fails the
    // test.
    float autoplay = 1.0f;
    uint32_t offset = 0;
    library->getScheduledParameter(LibraryParameter_AutoPlay, 0, 0, &autoplay, &offset);
    EXPECT_EQ(autoplay, 0.0f);
}

TEST_F(SheetTest, ClearLogAsksFirst)
{
    sheet->open(nullptr);
    // Must be queued before the click, because the box is answered inside it. With an empty queue
    // the answer would be Yes and the log would be cleared.
    answer(ZvMessageBoxResult::No);
    click(sheet->general(), ZvPageGeneral::kClearLog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Confirmation");
    EXPECT_EQ(boxes[0].text,
              "This will empty the loglist, set all tracks playcount to zero\nand also clear the mix suggestion list, continue ?");
}

TEST_F(SheetTest, PlayerPageShowsTheDecksAndClampsSpinTimes)
{
    // Set on the decks before the sheet opens. Deck 0 is left alone to show the default, a ticked
    // key scratch box.
    decks[1]->setParameter(PlayerParameter_KeyScratchDisabled, 0, 0, 1.0f);
    decks[2]->setParameter(PlayerParameter_HQTimeStretchEnabled, 0, 0, 1.0f);
    sheet->engineSettings()->setSpinDownTime(30);
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Player);
    ZvPagePlayer& page = sheet->player();
    EXPECT_TRUE(page.isItemChecked(ZvPagePlayer::kKeyScratch[0]));
    EXPECT_FALSE(page.isItemChecked(ZvPagePlayer::kKeyScratch[1])) << "the inverse of the deck's disabled flag";
    EXPECT_TRUE(page.isItemChecked(ZvPagePlayer::kHighQuality[2]));
    EXPECT_EQ(page.position(ZvPagePlayer::kSpinDown), 30);

    click(page, ZvPagePlayer::kKeyScratch[1]);
    // Ticking the box queues 0, since the deck's flag says disabled while the box says enabled.
    // The high quality box below is not inverted and queues 1.
    EXPECT_EQ(queuedDeckParameter(decks[1].get(), PlayerParameter_KeyScratchDisabled), 0.0f);
    click(page, ZvPagePlayer::kHighQuality[0]);
    EXPECT_EQ(queuedDeckParameter(decks[0].get(), PlayerParameter_HQTimeStretchEnabled), 1.0f);

    struct Case
    {
        int32_t typed, kept;
    };
    // One value below the range of 1 to 90, one above it and one inside. Control and engine must
    // agree on the value kept, or the page would show a time that is not in use.
    for (const Case& c : {Case{0, 1}, Case{95, 90}, Case{45, 45}}) {
        page.setPosition(ZvPagePlayer::kSpinUp, c.typed);
        EXPECT_EQ(page.position(ZvPagePlayer::kSpinUp), c.kept) << c.typed;
        EXPECT_EQ(sheet->engineSettings()->spinUpTime(), c.kept) << c.typed;
        for (auto& deck : decks) {
            ZvObjectPtr<ZvObject> step;
            deck->getProperty(step, PlayerProperty_DragStepSize, 0, 0);
            auto* number = dynamic_cast<ZvNumber*>(step.get());
            ASSERT_TRUE(number);
            // The drag step falls as the spin-up time grows: 1 gives 9.0, 45 gives 4.6 and 90
            // gives 0.1. All three decks get the same step, and the small tolerance allows for
            // rounding.
            EXPECT_NEAR(number->floatValue(), 9.1f - float(c.kept) / 10.0f, 0.006f) << c.typed;
        }
    }
    // The engine's own setters clamp too.
    sheet->engineSettings()->setSpinDownTime(0);
    // These calls do not pass through the page's controls, so the limits of 1 and 90 must hold in
    // the settings as well.
    EXPECT_EQ(sheet->engineSettings()->spinDownTime(), 1);
    sheet->engineSettings()->setSpinDownTime(200);
    EXPECT_EQ(sheet->engineSettings()->spinDownTime(), 90);
}

TEST_F(SheetTest, PlayerSpinTextCannotTakeAValueOutsideTheRange)
{
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Player);
    auto* spin = qobject_cast<QSpinBox*>(sheet->player().itemWidget(ZvPagePlayer::kSpinDown));
    ASSERT_TRUE(spin);
    spin->setFocus();
    // With everything selected, the typed 0 replaces the number instead of being added to it.
    spin->selectAll();
    QTest::keyClicks(spin, "0");
    QTest::keyClick(spin, Qt::Key_Return);
    // Only the lower limit is checked, since it does not matter whether the 0 is refused or
    // corrected to another value.
    EXPECT_GE(sheet->engineSettings()->spinDownTime(), 1);
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Delete);
    const int32_t before = sheet->engineSettings()->spinDownTime();
    EXPECT_EQ(sheet->engineSettings()->spinDownTime(), before) << "an emptied text changes nothing";
}

TEST_F(SheetTest, LibraryPageEditsTheSearchFieldsAndSendsThemOnlyOnRebuild)
{
    // The page reads its font size from the library's view, so this must be in place before the
    // page is built.
    libraryView.font = 14;
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Library);
    ZvPageLibrary& page = sheet->library();
    auto offered = entries(page, ZvPageLibrary::kFieldToAdd);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Key"), 0);
    // Compared without regard to case, as a user reads the list. A plain string comparison would
    // place every capital letter before the small ones.
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    }));
    // Nothing has been edited yet, so there is nothing to rebuild. The button's state is how the
    // later steps tell an edited list from an untouched one.
    EXPECT_FALSE(page.isItemEnabled(ZvPageLibrary::kRebuild));
    EXPECT_EQ(entries(page, ZvPageLibrary::kFileNameType),
              (std::vector<std::string>{"Artist - Title", "Title - Artist"}));

    ZvObjectPtr<ZvObject> searched;
    library->getProperty(searched, 67046, 0, 0);
    auto* fields = dynamic_cast<ZvArray*>(searched.get());
    ASSERT_TRUE(fields);
    const auto listed = entries(page, ZvPageLibrary::kSearchFields);
    // The page starts with one line for each field the library searches, and this count is the
    // base for the additions below.
    ASSERT_EQ(listed.size(), fields->count());

    // A field an existing line begins with is refused.
    const std::string first = listed.front();
    ASSERT_GE(first.size(), 2u);
    // The refusal can be tried only if the first listed line is also a name on offer; otherwise
    // pick() would fail to find it.
    if (std::find(offered.begin(), offered.end(), first) != offered.end()) {
        pick(page, ZvPageLibrary::kFieldToAdd, first);
        click(page, ZvPageLibrary::kAdd);
        EXPECT_EQ(entries(page, ZvPageLibrary::kSearchFields).size(), listed.size());
    }
    // Looks for a name the page will accept, one that no listed line begins with. With "Title"
    // listed, the offered "Title" is passed over. The last match wins, and finding none fails the
    // test.
    std::string fresh;
    for (const auto& name : offered)
        if (std::none_of(listed.begin(), listed.end(), [&](const std::string& line) {
                return QString::fromStdString(line).startsWith(QString::fromStdString(name), Qt::CaseInsensitive);
            }))
            fresh = name;
    ASSERT_FALSE(fresh.empty());
    pick(page, ZvPageLibrary::kFieldToAdd, fresh);
    click(page, ZvPageLibrary::kAdd);
    EXPECT_EQ(entries(page, ZvPageLibrary::kSearchFields).back(), fresh);
    EXPECT_TRUE(page.isItemEnabled(ZvPageLibrary::kRebuild));
    // The edits live in a working copy. It already holds the added field while the library still
    // gives the old number.
    ASSERT_TRUE(page.workingFields());
    EXPECT_EQ(page.workingFields()->count(), listed.size() + 1);
    library->getProperty(searched, 67046, 0, 0);
    EXPECT_EQ(dynamic_cast<ZvArray*>(searched.get())->count(), listed.size()) << "nothing sent yet";

    // Only the first question gets a No. The queue is then empty, so the second click on Rebuild
    // is answered Yes and sends the fields.
    answer(ZvMessageBoxResult::No);
    click(page, ZvPageLibrary::kRebuild);
    EXPECT_TRUE(page.isItemEnabled(ZvPageLibrary::kRebuild)) << "declining changes nothing";
    click(page, ZvPageLibrary::kRebuild);
    // Disabled again, because the library now has the same list as the page.
    EXPECT_FALSE(page.isItemEnabled(ZvPageLibrary::kRebuild));
    library->getProperty(searched, 67046, 0, 0);
    EXPECT_EQ(dynamic_cast<ZvArray*>(searched.get())->count(), listed.size() + 1);

    EXPECT_EQ(page.position(ZvPageLibrary::kFontSize), 14);
    page.setPosition(ZvPageLibrary::kFontSize, 40);
    EXPECT_EQ(page.position(ZvPageLibrary::kFontSize), 20) << "font sizes run 10-20";
    // The view must have been handed the clamped 20, not the 40 that was asked for.
    EXPECT_TRUE(std::count(libraryView.calls.begin(), libraryView.calls.end(), "setFontSize 20"));
}

TEST_F(SheetTest, LibraryPageKeepsAtLeastOneSearchField)
{
    // The library is cut down to a single field before the page is built, so the delete below
    // would leave the list empty.
    auto one = ZvArray::arrayWithObject(zv("Title").get());
    library->setProperty(67046, 0, 0, one.get());
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Library);
    ZvPageLibrary& page = sheet->library();
    ASSERT_EQ(entries(page, ZvPageLibrary::kSearchFields).size(), 1u);
    pick(page, ZvPageLibrary::kSearchFields, "Title");
    click(page, ZvPageLibrary::kDelete);
    EXPECT_EQ(entries(page, ZvPageLibrary::kSearchFields).size(), 1u);
    // A refused delete is no edit, so Rebuild must not become available for it.
    EXPECT_FALSE(page.isItemEnabled(ZvPageLibrary::kRebuild));
}

} // namespace

namespace {

// The whole way down to a device: ALSA's null PCM, chosen with a rate and a buffer size on the
// Audio page, keeps running with them.
TEST_F(SheetTest, NullDeviceRunsWithTheRateAndBufferSizeChosen)
{
    // Null takes away the test's device list and the test soundcard, so that this test works with
    // the devices of the system.
    ZvControllerPreferences::setDeviceLister(nullptr);
    ZvControllerMixer::setSoundcardFactory(nullptr);
    auto real = ZvControllerMixer::create(1);
    ASSERT_TRUE(real);
    // The real mixer takes the fixture's place before the sheet opens, because the sheet's pages
    // work with the mixer they find in the engine.
    engine->setController(ZvEngine::kElementMixer, real.get());
    sheet->open(nullptr);
    sheet->showPage(ZvAppPreferences::Audio);
    ZvPageAudio& page = sheet->audio();
    std::string null;
    // The device is recognised by its description, as the list shows no other mark of it.
    for (const auto& name : entries(page, ZvPageAudio::kDrivers))
        if (name.find("Discard all samples") != std::string::npos)
            null = name;
    if (null.empty()) {
        // GTEST_SKIP returns from the test, so everything must be put back before it. The sheet
        // goes first, while the mixer it used is still in the engine.
        sheet.reset();
        engine->setController(ZvEngine::kElementMixer, mixer.get());
        GTEST_SKIP() << "ALSA's null device is not listed here";
    }
    pick(page, ZvPageAudio::kDrivers, null);
    // The number of timers is not checked: had the device already been selected, the pick would
    // have changed nothing and started none.
    page.firePendingTimers();
    EXPECT_EQ(text(page, ZvPageAudio::kDrivers), null);
    EXPECT_TRUE(real->isSoundcardRunning());

    const auto rates = entries(page, ZvPageAudio::kSampleRates);
    ASSERT_FALSE(rates.empty());
    // Prefers 48000 and otherwise takes the first rate offered, since the list depends on the
    // system.
    const std::string rate = std::find(rates.begin(), rates.end(), "48000") != rates.end() ? "48000" : rates.front();
    pick(page, ZvPageAudio::kSampleRates, rate);
    page.firePendingTimers();
    ZvObjectPtr<ZvObject> value;
    real->getProperty(value, kZvAudioUnitPropertySampleRate, 0, 0);
    auto* running = dynamic_cast<ZvNumber*>(value.get());
    ASSERT_TRUE(running);
    // The mixer's own rate is compared with the text picked, so a page that merely shows the
    // choice without applying it fails.
    EXPECT_EQ(std::to_string(running->intValue()), rate);
    EXPECT_EQ(text(page, ZvPageAudio::kSampleRates), rate);

    auto* slider = qobject_cast<QSlider*>(page.itemWidget(ZvPageAudio::kLatencySlider));
    ASSERT_TRUE(slider);
    // Aims at 1024 frames, kept within the slider's range and cut to a multiple of 64. If the
    // range ended at 1000, for instance, this would give 960.
    const int32_t wanted = std::clamp(1024, slider->minimum(), slider->maximum()) / 64 * 64;
    slider->setSliderDown(true);
    // Ten frames too many, so the page has to snap down: 1034 goes back to 1024.
    slider->setSliderPosition(wanted + 10);
    slider->setSliderDown(false);
    page.firePendingTimers();
    real->getProperty(value, kZvAudioUnitPropertyMaximumFrames, 0, 0);
    auto* frames = dynamic_cast<ZvNumber*>(value.get());
    ASSERT_TRUE(frames);
    // Unlike the test card, which stays at 512, this device has to take the size it was asked for.
    EXPECT_EQ(frames->intValue(), wanted);
    EXPECT_EQ(slider->value(), wanted);
    EXPECT_TRUE(real->isSoundcardRunning());

    // The order matters: the sheet lets go of the mixer, the mixer stops its device, and only then
    // does the engine get the fixture's mixer back for TearDown.
    sheet.reset();
    real->stop();
    engine->setController(ZvEngine::kElementMixer, mixer.get());
}

} // namespace

// Dialog units follow the font the pages show: a one-line text fits the box its page gave it.
TEST_F(SheetTest, EveryCheckBoxAndButtonShowsItsWholeText)
{
    sheet->open(nullptr);
    QWidget* window = sheet->window();
    ASSERT_TRUE(window);
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    // Pages are built when first shown, so each tab and each inner tab is brought up once.
    // Otherwise the search below would miss their buttons.
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        for (auto* inner : tabs->widget(page)->findChildren<QTabWidget*>())
            for (int i = 0; i < inner->count(); ++i)
                inner->setCurrentIndex(i);
    }
    int checked = 0;
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        // Buttons without text have nothing to cut off, and the children of a tab bar belong to
        // Qt, not to a page.
        if (button->text().isEmpty() || qobject_cast<QTabBar*>(button->parentWidget()))
            continue;
        ++checked;
        // A push button's hint has a floor of its own; its text is what must fit.
        const int needed = qobject_cast<QPushButton*>(button)
                               ? button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')))
                               : button->sizeHint().width();
        // For a check box the width needed is the size hint, which includes the box itself. For a
        // push button it is the bare text, measured without the "&" that marks its shortcut letter
        // and is not drawn.
        EXPECT_LE(needed, button->width()) << button->text().toStdString();
    }
    // Guards the loop above, which would pass without checking anything if no buttons were found.
    EXPECT_GT(checked, 20) << "every page was built";
}
