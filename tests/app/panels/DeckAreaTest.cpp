// The deck area and the library-and-mixer container: their geometry as the main window shows,
// hides, collapses and resizes them; the bindings they make with the real controllers; and
// their end, after which the controllers' notifications reach no panel.
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/ZvAppPreferences.h"
#include "app/ZvPlayerParameters.h"
#include "app/panels/ZvViewEffects.h"
#include "app/panels/ZvViewFilter.h"
#include "app/panels/ZvViewMaster.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewPlugins.h"
#include "app/panels/ZvViewRecordcase.h"
#include "app/panels/ZvViewVuMeter.h"
#include "app/panels/ZvViewWave.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "audio/engine/ZvVstHost.h"
#include "gui/ZvMenu.h"
#include "library/ZvDatabase.h"
#include "gui/ZvPopUpButtonCell.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "tests/app/DeckFixture.h"
#include "tests/app/panels/PanelFixture.h"
#include "tests/gui/WaveFixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PanelTest;
using TestGui::expectRect;

namespace {

using Area = ZvViewPlayers;

// The order is fixed because frames() builds its list from it. The area hands out every column
// itself, so a column taken out of the view is still in this list.
std::vector<ZvView*> everyColumn(Area* area)
{
    return {area->decksColumn(), area->waveColumn(), area->vuColumn(), area->filterColumn(), area->pluginsColumn(),
            area->effectsColumn()};
}

// Every frame of the area: its own, the split view's, each column's and each panel's.
std::vector<ZvRect> frames(Area* area)
{
    // Gives 2 + 6 * 4 = 26 rectangles, the same slot for the same view on each call. A failing
    // index can be traced back: index 10 is (10 - 2) / 4 = column 2 of everyColumn, the VU column
    // itself, and 11 to 13 are its three panels.
    std::vector<ZvRect> all{area->frame(), area->splitView()->frame()};
    for (ZvView* column : everyColumn(area)) {
        all.push_back(column->frame());
        for (int32_t row = 0; row < 3; ++row)
            all.push_back(Area::panelAt(column, row)->frame());
    }
    return all;
}

void expectSameFrames(const std::vector<ZvRect>& actual, const std::vector<ZvRect>& expected)
{
    // A fatal check, since the loop below indexes expected by the size of actual.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // Puts the index into the failure text, which tells which view of frames() moved.
        SCOPED_TRACE(i);
        expectRect(actual[i], expected[i]);
    }
}

class DeckAreaGeometry : public PanelFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because place() needs what it sets up. The divider's
        // thickness is read from the split view, so the width checks hold for whatever thickness
        // it reports.
        PanelFixture::SetUp();
        area = Area::viewPlayersWithFrame(nullptr, {0, 0, 1000, 423});
        ASSERT_TRUE(area);
        place(area.get());
        pixelAt(0, 0);
        area->layoutPanels();
        divider = area->splitView()->dividerThickness();
    }
    void TearDown() override
    {
        // The area goes while the fixture it was placed in still stands.
        area.reset();
        PanelFixture::TearDown();
    }
    ZvObjectPtr<Area> area;
    float divider = 0;
};

// A collapsed row goes from 122 to 18 high, so each one takes 104 off the area: 423 - 104 = 319
// with one row collapsed, 215 with two and 111 with three.
TEST_F(DeckAreaGeometry, HeightsForCollapsedRows)
{
    struct Row
    {
        std::vector<int32_t> collapsed;
        float height;
    };
    const Row rows[] = {{{}, 423}, {{0}, 319}, {{1, 2}, 215}, {{0, 1, 2}, 111}};
    for (const Row& row : rows) {
        // Every deck is expanded first, so that a table entry starts from the full height and not
        // from the rows the entry before it left collapsed.
        for (int32_t deck = 0; deck < 3; ++deck)
            area->setDeckPanelsCollapsed(deck, false);
        for (int32_t deck : row.collapsed)
            area->setDeckPanelsCollapsed(deck, true);
        EXPECT_FLOAT_EQ(area->frame().height, row.height);
        for (int32_t deck = 0; deck < 3; ++deck) {
            const bool collapsed = std::find(row.collapsed.begin(), row.collapsed.end(), deck) != row.collapsed.end();
            EXPECT_EQ(area->isDeckPanelCollapsed(deck), collapsed);
            for (ZvView* column : everyColumn(area.get()))
                EXPECT_FLOAT_EQ(Area::panelAt(column, deck)->frame().height, collapsed ? 18 : 122);
        }
        // The columns start at y 42, below the master panel (5 + 32 + 5), and reach the area's
        // lower edge. With all rows collapsed that leaves 111 - 42 = 69, three times 18 plus the
        // gap of 5.
        EXPECT_FLOAT_EQ(area->vuColumn()->frame().height, row.height - 42);
        EXPECT_FLOAT_EQ(area->splitView()->frame().height, row.height - 42);
    }
    // Rows are 0 to 2; asking for one past the end answers false.
    EXPECT_FALSE(area->isDeckPanelCollapsed(3));
}

// The frames are taken before the collapse and compared whole after the expansion, so a view that
// comes back even slightly off its old place is caught, whichever column it is in.
TEST_F(DeckAreaGeometry, CollapsingRowZeroMovesTheRowsBelowAndExpandingRestores)
{
    const std::vector<ZvRect> before = frames(area.get());
    area->setDeckPanelsCollapsed(0, true);
    for (ZvView* column : everyColumn(area.get())) {
        EXPECT_FLOAT_EQ(Area::panelAt(column, 0)->frame().y, 0);
        // Row 1 moves up to 23, which is the collapsed 18 plus the gap of 5. Row 2 keeps its
        // distance of 127 from it and stands at 150.
        EXPECT_FLOAT_EQ(Area::panelAt(column, 1)->frame().y, 127 - 104);
        EXPECT_FLOAT_EQ(Area::panelAt(column, 2)->frame().y, 254 - 104);
    }
    EXPECT_FLOAT_EQ(area->filterColumn()->frame().height, 381 - 104);
    area->setDeckPanelsCollapsed(0, false);
    expectSameFrames(frames(area.get()), before);
}

// The filter column is 108 wide and has a gap of 2, so 110 is what its removal frees. The columns
// to its left move right by that much, and within the split view the whole gain goes to the waves
// while the decks keep their width.
TEST_F(DeckAreaGeometry, HidingTheFilterColumnGivesItsWidthToTheWaveColumn)
{
    const ZvRect plugins = area->pluginsColumn()->frame();
    const ZvRect effects = area->effectsColumn()->frame();
    const ZvRect split = area->splitView()->frame();
    const ZvRect decks = area->decksColumn()->frame();
    const ZvRect wave = area->waveColumn()->frame();
    // Being taken out of the view is what hides the column; the area still returns it from
    // filterColumn() afterwards, which is how it can be added back below. The layout is asked for
    // explicitly after both changes.
    area->filterColumn()->removeFromSuperview();
    area->layoutPanels();
    EXPECT_FLOAT_EQ(area->pluginsColumn()->frame().x, plugins.x + 110);
    EXPECT_FLOAT_EQ(area->effectsColumn()->frame().x, effects.x + 110);
    EXPECT_FLOAT_EQ(area->splitView()->frame().width, split.width + 110);
    EXPECT_FLOAT_EQ(area->decksColumn()->frame().width, decks.width);
    EXPECT_FLOAT_EQ(area->waveColumn()->frame().width, wave.width + 110);
    // The minimum shrinks with the hidden column: the 110 of the full sum is missing here, which
    // makes 799 with a divider of 6.
    EXPECT_FLOAT_EQ(area->minimumSize().width, 330 + divider + 220 + 2 + 102 + 99 + 40);
    // Shown again, everything is where it was.
    area->addSubview(area->filterColumn());
    area->layoutPanels();
    expectRect(area->pluginsColumn()->frame(), plugins);
    expectRect(area->waveColumn()->frame(), wave);
}

TEST_F(DeckAreaGeometry, GrowingWidensOnlyTheWaveColumnNeverBelowItsMinimum)
{
    const ZvRect decks = area->decksColumn()->frame();
    const ZvRect wave = area->waveColumn()->frame();
    const ZvRect vu = area->vuColumn()->frame();
    // The content view grows first, so that the widened area still fits in it.
    content()->setFrameSize({content()->frame().width + 50, content()->frame().height});
    // No layoutPanels() follows, so the new frame size by itself has to move the columns.
    area->setFrameSize({1050, area->frame().height});
    EXPECT_FLOAT_EQ(area->waveColumn()->frame().width, wave.width + 50);
    EXPECT_FLOAT_EQ(area->decksColumn()->frame().width, decks.width);
    EXPECT_FLOAT_EQ(area->vuColumn()->frame().x, vu.x + 50) << "the right columns keep their distance";
    // At 700 the fixed columns and margins would leave the split view 337, less than the 330 + 220
    // its two sides need. The wave column then stays at 220 instead of shrinking further, and at
    // 400 it still does.
    area->setFrameSize({700, area->frame().height});
    EXPECT_FLOAT_EQ(area->waveColumn()->frame().width, 220);
    area->setFrameSize({400, area->frame().height});
    EXPECT_FLOAT_EQ(area->waveColumn()->frame().width, 220);
}

TEST_F(DeckAreaGeometry, MinimumSizeAndDividerLimits)
{
    // From left to right: decks 330, divider, waves 220, a gap of 2, effects 100 + 2, plug-ins 97
    // + 2, filter 108 + 2 and VU 40. The outer margins of 5 aren't part of the sum.
    EXPECT_FLOAT_EQ(area->minimumSize().width, 330 + divider + 220 + 2 + 102 + 99 + 110 + 40);
    // The literal total is compared just when the divider is 6 thick, since another thickness
    // gives another sum.
    if (divider == 6) {
        EXPECT_FLOAT_EQ(area->minimumSize().width, 909);
    }
    EXPECT_FLOAT_EQ(area->minimumSize().height, 423);
    ZvSplitView* split = area->splitView();
    // The proposed coordinate plays no part in the result: 12345 and -5 both give way to the
    // limit. In the split view of 637 with a divider of 6 the limits are 637 - 220 - 3 = 414 and
    // 330 + 3 = 333; half the divider is counted because the coordinate is that of its middle.
    EXPECT_FLOAT_EQ(area->constrainMaxCoordinate(split, 12345, 0), split->frame().width - 220 - divider / 2);
    EXPECT_FLOAT_EQ(area->constrainMinCoordinate(split, -5, 0), 330 + divider / 2);
    // A position passed here comes back as it is, even one past the maximum: 444 lies above the
    // 414 worked out for a divider of 6.
    EXPECT_FLOAT_EQ(area->constrainSplitPosition(split, 444, 0), 444);
}

TEST_F(DeckAreaGeometry, LayoutAtCreation)
{
    // The widths add up from the right edge: VU ends at 995, filter at 953, plug-ins at 843,
    // effects at 744 and the split view at 642, each with a gap of 2 to its neighbour. A change to
    // one width shifts everything to its left.
    expectRect(area->masterPanel()->frame(), {5, 5, 990, 32});
    expectRect(area->vuColumn()->frame(), {955, 42, 40, 381});
    expectRect(area->filterColumn()->frame(), {845, 42, 108, 381});
    expectRect(area->pluginsColumn()->frame(), {746, 42, 97, 381});
    expectRect(area->effectsColumn()->frame(), {644, 42, 100, 381});
    expectRect(area->splitView()->frame(), {5, 42, 637, 381});
    for (int32_t row = 0; row < 3; ++row) {
        expectRect(Area::panelAt(area->effectsColumn(), row)->frame(), {0, 127.0f * float(row), 100, 122});
        // Compares the class record itself, so the panel must be exactly of that class. The static
        // casts of deck and wave panels in the other tests rest on this.
        EXPECT_EQ(Area::panelAt(area->decksColumn(), row)->classInfo(), &ZvViewPlayer::classRecord);
        EXPECT_EQ(Area::panelAt(area->waveColumn(), row)->classInfo(), &ZvViewWave::classRecord);
    }
    // These two columns are children of the split view, so their frames are relative to it and not
    // to the area as those of the other four are.
    EXPECT_EQ(area->decksColumn()->superview(), area->splitView());
    EXPECT_EQ(area->waveColumn()->superview(), area->splitView());
}

TEST_F(DeckAreaGeometry, FocusMaskReachesEveryPanelOfTheRow)
{
    // Row 0 is looked at as well, to show that the mask stays within its row.
    area->setFocusMask(1, 5);
    for (ZvView* column : everyColumn(area.get())) {
        EXPECT_EQ(static_cast<ZvPanel*>(Area::panelAt(column, 1))->focusMask(), 5u);
        EXPECT_EQ(static_cast<ZvPanel*>(Area::panelAt(column, 0))->focusMask(), 0u);
    }
    // Row 3 doesn't exist: the call must be ignored and not spill over into a row that does.
    area->setFocusMask(3, 7);
    for (ZvView* column : everyColumn(area.get()))
        for (int32_t row = 0; row < 3; ++row)
            EXPECT_NE(static_cast<ZvPanel*>(Area::panelAt(column, row))->focusMask(), 7u);
}

TEST_F(DeckAreaGeometry, SavedSplitterWidthIsRestored)
{
    // Stored before the second area is made, because the width is expected straight after
    // creation, with no window and no layoutPanels(). 360 lies above the decks' minimum of 330, so
    // that limit doesn't alter it.
    ZvAppSettings::storeFloat(ZvString::stringWithWideChars(u"playersSplitter").get(), 360);
    ZvObjectPtr<Area> other = Area::viewPlayersWithFrame(nullptr, {0, 0, 1000, 423});
    EXPECT_FLOAT_EQ(other->decksColumn()->frame().width, 360);
}

TEST_F(PanelFixture, ContainerPlacesLibraryAndMixer)
{
    ZvObjectPtr<ZvViewRecordcase> container = ZvViewRecordcase::viewRecordcaseWithFrame(nullptr, {0, 0, 1000, 300});
    ASSERT_TRUE(container);
    // The mixer ends at 995 and the library at 642, which leaves margins of 5 and a gap of 2 as in
    // the deck area; the height is 300 less 5 at the bottom.
    const ZvRect shownMixer{644, 0, 351, 295};
    const ZvRect shownLibrary{5, 0, 637, 295};
    expectRect(container->mixerPanel()->frame(), shownMixer);
    expectRect(container->libraryPanelFrame(), shownLibrary);
    container->setMixerHidden(true);
    EXPECT_TRUE(container->isMixerHidden());
    expectRect(container->libraryPanelFrame(), {5, 0, 990, 295});
    // Hiding moves the mixer to x 1100, outside the container's width of 1000, and the library
    // takes the freed space: 1000 - 2 * 5 = 990.
    EXPECT_FLOAT_EQ(container->mixerPanel()->frame().x, 1100);
    EXPECT_EQ(container->mixerPanel()->superview(), container.get()) << "hidden, not removed";
    container->setMixerHidden(false);
    expectRect(container->mixerPanel()->frame(), shownMixer);
    expectRect(container->libraryPanelFrame(), shownLibrary);
}

// ---- With the real controllers

// Three decks, the mixer on the silent soundcard and the master in the shared engine.
class DeckAreaBinding : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // The engine must exist before the controllers are registered in it below, and the driver
        // is stored before the mixer is created so that the mixer finds the silent soundcard.
        decks = std::make_unique<DeckTest::DeckEngine>(44100, 3);
        Zelvora::AudioUnit::initializeStatics();
        ZvAppSettings::store(ZvString::stringWithWideChars(u"SoundcardDriver").get(),
                             Soundcard::ZvSoundcardNull::silentDeviceDictionary().get());
        mixer = ZvControllerMixer::create(0);
        ASSERT_TRUE(mixer);
        master = ZvControllerMaster::create();
        ASSERT_TRUE(master);
        // The panels are later made without being given a controller, so both have to be
        // registered in the engine before makePanels() runs.
        decks->engine->setController(ZvEngine::kElementMixer, mixer.get());
        decks->engine->setController(ZvEngine::kElementMaster, master.get());
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp has failed, and the mixer may then be null.
        // Stopping comes first, so that no audio is pulled while the panels and controllers are
        // taken apart.
        if (mixer)
            mixer->stop();
        // The panels go before the controllers they are bound to, and messages still waiting are
        // worked off while those controllers exist.
        container.reset();
        area.reset();
        Threads::ZvThread::processPendingMessages();
        // The master listens to the mixer: it goes first.
        decks->engine->setController(ZvEngine::kElementMaster, nullptr);
        master.reset();
        decks->engine->setController(ZvEngine::kElementMixer, nullptr);
        mixer.reset();
        decks.reset();
        PanelFixture::TearDown();
    }
    // Kept out of SetUp so that a test can load decks, connect the mixer's inputs or set the
    // plug-in path before the panels come into being and bind.
    void makePanels()
    {
        area = Area::viewPlayersWithFrame(nullptr, {0, 0, 1000, 423});
        ASSERT_TRUE(area);
        container = ZvViewRecordcase::viewRecordcaseWithFrame(nullptr, {0, 430, 1000, 260});
        ASSERT_TRUE(container);
        place(area.get());
        place(container.get());
        settle();
    }
    static void post(const char16_t* name)
    {
        ZvNotificationCenter::defaultCenter()->postNotificationName(ZvString::stringWithWideChars(name).get(),
                                                                   nullptr, nullptr);
    }

    std::unique_ptr<DeckTest::DeckEngine> decks;
    ZvObjectPtr<ZvControllerMixer> mixer;
    ZvObjectPtr<ZvControllerMaster> master;
    ZvObjectPtr<Area> area;
    ZvObjectPtr<ZvViewRecordcase> container;
};

// Keeps the changes in the order they arrive, without the unit and the scope. It is registered by
// plain pointer, so it must be removed before it goes out of scope.
class ParameterLog : public AudioUnit::ZvAudioUnitParameterListener
{
public:
    void parameterChanged(AudioUnit::ZvAudioUnit*, uint32_t id, uint32_t, uint32_t element, float value) override
    {
        events.push_back({id, element, value});
    }
    std::vector<DeckTest::Event> events;
};

TEST_F(DeckAreaBinding, EveryPanelIsBoundToItsController)
{
    makePanels();
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // In each column, row i belongs to deck i. The tests check the target of one control per
        // panel as a sample of the whole binding.
        auto* deckPanel = static_cast<ZvViewPlayer*>(Area::panelAt(area->decksColumn(), i));
        EXPECT_EQ(deckPanel->controller(), decks->deck(uint32_t(i)));
        EXPECT_EQ(deckPanel->playButton()->target(), decks->deck(uint32_t(i)));
        auto* vu = static_cast<ZvViewVuMeter*>(Area::panelAt(area->vuColumn(), i));
        EXPECT_EQ(vu->controller(), mixer.get());
        EXPECT_FLOAT_EQ(vu->leftMeter()->minValue(), -30) << "the mixer's attach sets the scale";
        auto* filter = static_cast<ZvViewFilter*>(Area::panelAt(area->filterColumn(), i));
        // The rate the deck engine was made with in SetUp, which shows that the filter panel took
        // it from its deck.
        EXPECT_EQ(filter->sampleRate(), 44100);
        EXPECT_EQ(filter->typePopUp()->target(), decks->deck(uint32_t(i)));
        auto* effects = static_cast<ZvViewEffects*>(Area::panelAt(area->effectsColumn(), i));
        EXPECT_EQ(effects->button(2)->target(), decks->deck(uint32_t(i)));
        auto* plugins = static_cast<ZvViewPlugins*>(Area::panelAt(area->pluginsColumn(), i));
        EXPECT_EQ(plugins->editButton(1)->target(), decks->deck(uint32_t(i)));
        EXPECT_GE(plugins->popUp(0)->popUpCell()->menu()->numberOfItems(), 1) << "at least \"None\"";
        EXPECT_EQ(std::string(plugins->selectedPluginName(0)->UTF8String()), "None");
        auto* wave = static_cast<ZvViewWave*>(Area::panelAt(area->waveColumn(), i));
        EXPECT_EQ(wave->overview()->target(), decks->deck(uint32_t(i)));
    }
    EXPECT_EQ(area->masterPanel()->matchButton(1)->target(), master.get());
    EXPECT_EQ(container->mixerPanel()->controller(), mixer.get());
}

TEST_F(DeckAreaBinding, PanelActionsReachTheMixerAndTheMaster)
{
    makePanels();
    ZvViewMixer* mixerPanel = container->mixerPanel();
    click(mixerPanel->cueButton(0));
    float cue = 0;
    uint32_t offset = 0;
    // The mixer isn't started in this test, so the click is looked for among the scheduled
    // parameters.
    ASSERT_TRUE(mixer->getScheduledParameter(MixerParameter_Cue, 1, 0, &cue, &offset));
    EXPECT_EQ(cue, 1.0f);

    ParameterLog log;
    master->addParameterListener(MasterParameter_MatchMasterToPlayer, &log);
    click(area->masterPanel()->matchButton(1));
    // Removed before the ASSERT below, which leaves the test at once on failure and would destroy
    // the log while the master still had it registered.
    master->removeParameterListener(MasterParameter_MatchMasterToPlayer, &log);
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.front().id, MasterParameter_MatchMasterToPlayer);
    EXPECT_EQ(log.events.front().element, 1u) << "\"Match 2\" names deck 1";
}

TEST_F(DeckAreaBinding, DestroyedAreaLeavesNoPanelWithTheControllers)
{
    DeckTest::LibraryTrack track = decks->addTrack({}, 5.0);
    // Loaded before the panels are made, so they attach to decks that already hold a track.
    for (uint32_t i = 0; i < 3; ++i)
        decks->load(i, track);
    makePanels();
    // A first round while the panels live, so that they have been through both notifications
    // before they go.
    post(u"ZvUpdateTimer");
    post(u"ZvThemeChanged");
    // Taken out of the window and then released here: as long as either still held the area, the
    // panels would live on and the rounds below would prove nothing.
    area->removeFromSuperview();
    container->removeFromSuperview();
    area.reset();
    container.reset();
    settle();
    // Were a panel still held, these would reach freed memory.
    for (int i = 0; i < 3; ++i) {
        post(u"ZvUpdateTimer");
        post(u"ZvThemeChanged");
        // Besides the notifications, a parameter change on each controller is sent, since
        // listeners are reached by another way than observers.
        mixer->setParameter(MixerParameter_Cue, 1, 0, 1.0f);
        master->setParameter(MasterParameter_Bpm, 0, 0, 125.0f);
        Threads::ZvThread::processPendingMessages();
        settle();
    }
    float bpm = 0;
    // The value isn't compared; it is enough that the master still answers after the rounds.
    EXPECT_TRUE(master->getParameter(MasterParameter_Bpm, 0, 0, &bpm));
}

// A deck playing through the mixer on the silent soundcard lights its VU panel and its mixer
// strip; the levels come with the update ticks.
TEST_F(DeckAreaBinding, PlayingDeckLightsItsMeters)
{
    DeckTest::LibraryTrack track = decks->addTrack({}, 20.0);
    decks->load(0, track);
    // Deck i goes to mixer input i, which is what lets strip 0 and VU panel 0 be expected to show
    // deck 0.
    for (uint32_t i = 0; i < 3; ++i)
        mixer->setInput(AudioUnit::kZvAudioUnitScopeInput, i, decks->deck(i));
    makePanels();
    auto* vu = static_cast<ZvViewVuMeter*>(Area::panelAt(area->vuColumn(), 0));
    ZvViewMixer* strips = container->mixerPanel();
    ASSERT_TRUE(mixer->start());
    decks->send(0, PlayerParameter_Run, 1.0f);
    const auto lit = [&] {
        // -30 is the bottom of the meters' scale, so a level above it means that sound has
        // arrived. Both VU sides and the strip must show it at the same moment.
        return vu->leftMeter()->level() > -30 && vu->rightMeter()->level() > -30
            && strips->channelMeter(0)->level() > -30;
    };
    // The levels depend on the audio running in real time, so the test polls and ends as soon as
    // they show; the 20 seconds are just a bound for failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lit() && std::chrono::steady_clock::now() < deadline) {
        post(u"ZvUpdateTimer");
        Threads::ZvThread::processPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_TRUE(lit()) << vu->leftMeter()->level() << " " << strips->channelMeter(0)->level();
    // Deck 1 is connected but has no track and isn't run, which shows that the levels of deck 0
    // don't spill over into its neighbour's panel.
    auto* silent = static_cast<ZvViewVuMeter*>(Area::panelAt(area->vuColumn(), 1));
    EXPECT_LE(silent->leftMeter()->level(), -30) << "deck 1 is silent";
}

// A deck loaded through its controller: the pitch range the deck gives its panel, the title, the
// overview filled from the decoded track, Play pressed on the panel runs it, and its VU panel and
// mixer strip light up with the update ticks.
TEST_F(DeckAreaBinding, ADeckLoadedThroughItsControllerShowsItsTrackAndPlaysFromItsButton)
{
    DeckTest::LibraryTrack track = decks->addTrack({}, 30.0);
    // Artist and title are written to the database before the record is read for loading, since
    // the panel's title is expected to be built from them as "Artist - Title".
    ASSERT_TRUE(decks->recordcase->database()->execute(
        DeckTest::zv("update tracks set Artist='Artist', Title='Title' where Key=" + std::to_string(track.key)).get()));
    for (uint32_t i = 0; i < 3; ++i)
        mixer->setInput(AudioUnit::kZvAudioUnitScopeInput, i, decks->deck(i));
    makePanels();
    auto* deckPanel = static_cast<ZvViewPlayer*>(Area::panelAt(area->decksColumn(), 0));
    auto* wave = static_cast<ZvViewWave*>(Area::panelAt(area->waveColumn(), 0));
    EXPECT_FLOAT_EQ(deckPanel->pitchSliderRange(), 8) << "the deck sets the range when it takes its panel";
    // The starting point for the wait below: points seen later must come from this load.
    EXPECT_EQ(wave->overview()->pointCount(), 0);

    ASSERT_TRUE(decks->loadByProperty(0, decks->record(track).get()));
    const auto title = [&] {
        // The field may have no string yet, which counts as an empty title. The text is copied out
        // because the string object is released when the lambda returns.
        ZvObjectPtr<ZvString> shown = deckPanel->titleField()->stringValue();
        return shown ? std::string(shown->UTF8String()) : std::string();
    };
    // Delivers ticks and messages until the condition holds or 20 seconds have gone. The condition
    // is evaluated once more for the result, so it must be one that stays true once reached, and
    // may be called any number of times.
    const auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            post(u"ZvUpdateTimer");
            Threads::ZvThread::processPendingMessages();
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return title() == "Artist - Title"; })) << title();
    // Points alone could come from a half-filled overview, so loading must have ended too.
    EXPECT_TRUE(waitFor([&] { return wave->overview()->pointCount() > 0 && !wave->overview()->isLoading(); }))
        << wave->overview()->pointCount() << " points";

    auto* vu = static_cast<ZvViewVuMeter*>(Area::panelAt(area->vuColumn(), 0));
    ZvViewMixer* strips = container->mixerPanel();
    ASSERT_TRUE(mixer->start());
    // The position and the stopped state are noted before the click, so that the movement below
    // can be put down to the Play button.
    const float standing = decks->get(0, PlayerParameter_Position);
    EXPECT_EQ(decks->get(0, PlayerParameter_Run), 0.0f);
    click(deckPanel->playButton());
    // 4410 is a tenth of a second at 44100. Waiting for the position to move, and not just for Run
    // to turn 1, shows that the mixer really pulls audio from the deck.
    EXPECT_TRUE(waitFor([&] { return decks->get(0, PlayerParameter_Position) > standing + 4410.0f; }))
        << "the deck stands at " << decks->get(0, PlayerParameter_Position);
    EXPECT_EQ(decks->get(0, PlayerParameter_Run), 1.0f);
    EXPECT_TRUE(waitFor([&] {
        return vu->leftMeter()->level() > -30 && vu->rightMeter()->level() > -30 && strips->channelMeter(0)->level() > -30;
    })) << vu->leftMeter()->level() << " " << strips->channelMeter(0)->level();
}

// The plug-ins panels list the installed effects: the engine tests' VST plug-ins.
TEST_F(DeckAreaBinding, PluginsPanelsListTheInstalledEffects)
{
    // The path must be set before the scan reads it. It is unset again before the first ASSERT, so
    // that a failure here can't leave it in the environment of later tests.
    setenv("VST_PATH", TORVEX_TEST_VST_DIR, 1);
    AudioUnit::ZvVstHost::rescanPlugins();
    ZvObjectPtr<ZvDictionary> installed = AudioUnit::ZvVstHost::availablePlugins();
    makePanels();
    unsetenv("VST_PATH");
    ASSERT_GT(installed->count(), 1u) << "\"None\" and the test plug-ins";
    for (int32_t i = 0; i < 3; ++i) {
        auto* plugins = static_cast<ZvViewPlugins*>(Area::panelAt(area->pluginsColumn(), i));
        for (int32_t slot = 0; slot < 2; ++slot) {
            ZvMenu* menu = plugins->popUp(slot)->popUpCell()->menu();
            // Equal counts here, and each title found as a key below, together show that the menu
            // has neither an unknown entry nor, as long as titles are unique, a missing one.
            // "None" is itself a key and is counted.
            ASSERT_EQ(uint32_t(menu->numberOfItems()), installed->count());
            EXPECT_EQ(menu->titleOfItemAtIndex(0)->UTF8String(), std::string("None"));
            for (int32_t item = 0; item < menu->numberOfItems(); ++item)
                EXPECT_TRUE(installed->objectForKey(menu->titleOfItemAtIndex(item).get())) << item;
        }
    }
}

// An effect picked in a deck's plug-ins pop-up is loaded into that deck's slot, and the pop-up
// keeps showing it; a menu dismissed afterwards, or the same effect picked again, leaves the
// loaded effect as it was.
TEST_F(DeckAreaBinding, EffectPickedInAPluginsPopUpLoadsIntoThatSlot)
{
    setenv("VST_PATH", TORVEX_TEST_VST_DIR, 1);
    // Drops what earlier tests may have left before the scan, so the pop-ups are filled from the
    // test directory.
    AudioUnit::ZvVstHost::releasePlugins();
    AudioUnit::ZvVstHost::rescanPlugins();
    makePanels();
    unsetenv("VST_PATH");
    // Reads the slot's record from the deck itself and not from the panel. An empty result means
    // no record or no PluginID, which differs from "None", the id of an unused slot. The declared
    // return type copies the text before the record is released.
    const auto loadedIn = [&](int32_t deck, uint32_t slot) -> std::string {
        ZvObjectPtr<ZvObject> record;
        decks->deck(uint32_t(deck))->getProperty(record, PlayerProperty_VstPlugIn, 0, slot);
        auto* info = dynamic_cast<ZvDictionary*>(record.get());
        auto* id = info ? dynamic_cast<ZvString*>(info->objectForKey(ZvString::stringWithWideChars(u"PluginID").get()))
                        : nullptr;
        return id ? id->UTF8String() : "";
    };
    // The loaded plug-in instance, which a fresh load replaces.
    const auto effectIn = [&](int32_t deck, uint32_t slot) -> int64_t {
        ZvObjectPtr<ZvObject> effect;
        // The number identifies the loaded instance and is compared for equality alone; 0 means
        // that there was none to read.
        decks->deck(uint32_t(deck))->effectUnit(slot)->getProperty(effect, AudioUnit::VstHostProperty_Effect, 0, 0);
        auto* number = dynamic_cast<ZvNumber*>(effect.get());
        return number ? number->longLongValue() : 0;
    };
    struct Pick
    {
        int32_t deck;
        int32_t slot;
        const char* name;
    };
    // Each pick differs from the one before it in deck, slot and effect, so a load that ends up in
    // the wrong place shows as a wrong name.
    for (const Pick& pick : {Pick{0, 0, "zvgain"}, Pick{1, 1, "zvaccumulate"}, Pick{2, 0, "zvparameters"}}) {
        SCOPED_TRACE(testing::Message() << pick.deck << " " << pick.slot << " " << pick.name);
        auto* plugins = static_cast<ZvViewPlugins*>(Area::panelAt(area->pluginsColumn(), pick.deck));
        ZvPopUpButton* popUp = plugins->popUp(pick.slot);
        ZvMenu* menu = popUp->popUpCell()->menu();
        const int32_t item = menu->indexOfItemWithTitle(ZvString::stringWithUTF8String(pick.name).get());
        // Rules out a title that wasn't found as well as item 0, which is "None".
        ASSERT_GT(item, 0);
        clickPopUpItem(popUp, item);
        // The loaded effect is looked up after the waiting messages have run, so a load that is
        // passed on through them counts too.
        Threads::ZvThread::processPendingMessages();
        EXPECT_EQ(loadedIn(pick.deck, uint32_t(pick.slot)), pick.name);
        // 1 - slot names the other slot: 1 for 0 and 0 for 1.
        EXPECT_EQ(loadedIn(pick.deck, uint32_t(1 - pick.slot)), "None") << "the other slot";
        EXPECT_EQ(std::string(plugins->selectedPluginName(pick.slot)->UTF8String()), pick.name);
        EXPECT_EQ(std::string(plugins->selectedPluginName(1 - pick.slot)->UTF8String()), "None");

        // Dismissed, or the same effect chosen again: the loaded effect stays, settings and all
        // (a fresh load makes its new instance while the old one still lives).
        for (const int chosen : {-1, item}) {
            const int64_t effect = effectIn(pick.deck, uint32_t(pick.slot));
            EXPECT_NE(effect, 0);
            clickPopUpItem(popUp, chosen);
            Threads::ZvThread::processPendingMessages();
            EXPECT_EQ(loadedIn(pick.deck, uint32_t(pick.slot)), pick.name) << chosen;
            EXPECT_EQ(std::string(plugins->selectedPluginName(pick.slot)->UTF8String()), pick.name) << chosen;
            EXPECT_EQ(effectIn(pick.deck, uint32_t(pick.slot)), effect) << chosen << ": not loaded afresh";
        }
    }
    // With the path unset by now, this scan replaces the list that held the test plug-ins, so
    // later tests don't inherit it.
    AudioUnit::ZvVstHost::releasePlugins();
    AudioUnit::ZvVstHost::rescanPlugins();
}

// The decoding worker appends while the main thread moves the play position.
TEST_F(PanelFixture, WaveAppendsOnAWorkerWhilePositionsMove)
{
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    place(wave.get());
    // 100000 bytes are exactly what the last chunk reads: 1000 * 100. The values run from 30 to
    // 119, for example 30 + 13 = 43 for i = 1 and 30 + 91 % 90 = 31 for i = 7.
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(30 + (i * 13) % 90);
    constexpr int kChunks = 1000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        wave->clearWaveform();
        for (int chunk = 1; chunk <= kChunks; ++chunk) {
            // Each part starts at the first byte and is 100 longer than the last (100, 200, 300
            // and so on), so the panel is handed the whole waveform so far and not just the new
            // piece.
            ZvObjectPtr<ZvData> part = ZvData::dataWithBytes(bytes.data(), uint32_t(chunk * 100));
            wave->appendWaveform(part.get(), nullptr, 384);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        done = true;
    });
    float position = 0;
    // Bounds the drawing loop alone; the join below still waits for the worker to finish its
    // chunks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        wave->setPlayPosition(position);
        // Moves on by 384 each time, the figure the worker passes with its chunks, so the view is
        // drawn at a new place while data comes in.
        position += 384;
        window->displayIfNeeded();
        settle();
    }
    // The worker uses the bytes and the view by reference, so it must end before they go and
    // before the count is read.
    worker.join();
    EXPECT_EQ(wave->appendCount(), kChunks);
}

// A drawing of the zoomed waveform that meets the decoding worker holding the control's lock
// draws nothing there; the standing deck's next position update draws it again, also once the
// waveform is complete.
TEST_F(PanelFixture, WaveDrawsAgainWhatADrawingSkippedWhileTheWorkerHeldItsLock)
{
    constexpr float kPerPoint = 384;
    constexpr int kWaveCentre = 39;
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    place(wave.get());
    ZvWaveIndicator* zoomed = wave->zoomedWave();
    std::vector<uint8_t> bytes(100 * ZvWaveIndicator::tileWidth);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(30 + (i * 13) % 90);
    wave->clearWaveform();
    wave->completeWaveform(ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size())).get(), nullptr, kPerPoint);
    // 20000 * 384 = 7680000, which a float still holds exactly, so setting the same position again
    // later is no movement at all.
    const float frames = 20000 * kPerPoint;
    wave->setPlayPosition(frames);
    const QRgb fill = zoomed->fillColor()->argbValue();
    // Draws, then counts the columns that show the fill colour in one pixel row. A skipped drawing
    // shows as a smaller count.
    const auto filledColumns = [&] {
        pixelAt(0, 0);
        return TestGui::columnsShownIn(zoomed, screen(), kWaveCentre, fill).size();
    };
    const size_t whole = filledColumns();
    // The full picture must fill more than half the visible width; with next to nothing drawn, a
    // skipped drawing couldn't be told from a whole one.
    ASSERT_GT(whole, size_t(zoomed->visibleRect().width) / 2);

    // Another thread holds the control's lock, as the worker does while it swaps a tile in: here
    // one reading a long list of beat lines, which holds it nearly all the time, while the view
    // is drawn again and again until a drawing meets it.
    constexpr int32_t kLines = 100000;
    ZvObjectPtr<ZvData> grid =
        TestGui::gridData(TestGui::steps(ZvWaveIndicator::positionOffset, int32_t(kPerPoint), kLines));
    // The length is 100000 * 384 = 38400000, well within 32 bits.
    wave->setBeatGrid(grid.get(), kLines * int32_t(kPerPoint), kPerPoint);
    std::atomic<bool> stop{false};
    // The beat lines themselves are thrown away; the call is made for the lock it holds while it
    // reads them.
    std::thread worker([&] {
        while (!stop.load())
            (void)zoomed->beatLines();
    });
    bool skipped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!skipped && std::chrono::steady_clock::now() < deadline) {
        // Marks the whole control each time, so that every pass really draws and has a chance to
        // meet the lock. Fewer columns than the full count mean that it did.
        zoomed->setNeedsDisplay(true);
        skipped = filledColumns() < whole;
    }
    // Set before the join, which would otherwise wait for ever. The join in turn comes before the
    // ASSERT, because leaving the test with a thread still joinable would end the process.
    stop = true;
    worker.join();
    ASSERT_TRUE(skipped) << "a drawing met the held lock";
    // Counted with the worker gone and nothing marked for drawing, so this is what the skipped
    // drawing left on screen. It serves the message below and isn't checked itself.
    const size_t left = filledColumns();
    // The same position as before: the deck stands still, so the redraw has to come from what was
    // skipped and not from movement.
    wave->setPlayPosition(frames);
    EXPECT_EQ(filledColumns(), whole) << "the next position update drew the " << whole - left << " columns left out";
}

} // namespace
