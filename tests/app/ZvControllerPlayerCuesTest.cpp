// Cue preparation, the automatic cue on load, cue moves shared between decks on the same track,
// the cues a track on two decks leaves in the library, and the cache pins kept balanced.
#include "tests/app/DeckFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvAlert.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "platform/PlatformKeyboard.h"

#include <chrono>
#include <thread>

using namespace DeckTest;

namespace {

const std::vector<CueSpec> kNamedCues = {
    {"AutoCue", 70000, 0, 0}, {"MixStart", 90000, 0, 0}, {"MixEnd 12", 600000, 0, 0}, {"TempCue", 120000, 0, 0}};

int32_t startOf(ZvControllerPlayer* deck, int32_t index)
{
    return deck->track()->cues()->startAt(index)->intValue();
}

// The pins a deck's cue list asks for: every start and every end.
std::multiset<int64_t> expectedPins(ZvControllerPlayer* deck)
{
    std::multiset<int64_t> pins;
    ZvObjectPtr<ZvCues> cues = deck->track()->cues();
    for (int32_t i = 0; i < cues->count(); ++i) {
        pins.insert(cues->startAt(i)->intValue());
        pins.insert(cues->startAt(i)->intValue() + cues->lengthAt(i)->intValue());
    }
    return pins;
}

class DeckCuesTest : public testing::Test
{
protected:
    DeckEngine engine{44100, 2};
};

} // namespace

TEST_F(DeckCuesTest, PreparationFindsTheSteeringCuesWithAutoplayOn)
{
    engine.library->autoPlay = 1.0f;
    LibraryTrack track = engine.addTrack(kNamedCues);
    engine.load(0, track);
    ZvControllerPlayer* deck = engine.deck(0);
    EXPECT_EQ(deck->mixStartCueIndex(), 1);
    EXPECT_EQ(deck->mixEndCueIndex(), 2);
    EXPECT_EQ(deck->autoplayFadeOutLength(), 12) << "\"MixEnd 12\" carries the fade";
    EXPECT_EQ(engine.get(0, PlayerParameter_ActiveCue), 1.0f) << "MixStart is active in autoplay";
}

TEST_F(DeckCuesTest, PreparationWithAutoplayOffActivatesTheFirstCueAtItsStoredStart)
{
    LibraryTrack track = engine.addTrack(kNamedCues);
    engine.load(0, track, false);
    ZvControllerPlayer* deck = engine.deck(0);
    ZvObjectPtr<ZvCues> cues = deck->track()->cues();
    deck->prepareCues();
    EXPECT_EQ(engine.get(0, PlayerParameter_ActiveCue), 0.0f);
    EXPECT_EQ(startOf(deck, 0), 70000);
    EXPECT_EQ(deck->autoplayFadeOutLength(), 12);
    // A first cue named "TempCue" moves to the "AutoCue" cue's start.
    cues->moveCue(3, 0);
    deck->prepareCues();
    EXPECT_EQ(utf8(cues->nameAt(0).get()), "TempCue");
    EXPECT_EQ(startOf(deck, 0), 70000);
    EXPECT_EQ(engine.get(0, PlayerParameter_ActiveCue), 0.0f);
    const int32_t mixEnd = deck->mixEndCueIndex();
    ASSERT_NE(mixEnd, -1);

    // Names that begin with "MixEnd" without two digits keep the configured length.
    struct Case
    {
        const char* name;
        int32_t fade;
    } cases[] = {{"MixEnd", 5}, {"MixEnd1", 5}, {"MixEnd 1", 5}, {"MixEnd xx", 5}, {"MixEnd 08", 8}, {"MixEn", 5}};
    for (const Case& c : cases) {
        cues->setName(zv(c.name).get(), mixEnd);
        deck->prepareCues();
        EXPECT_EQ(deck->autoplayFadeOutLength(), c.fade) << c.name;
        EXPECT_EQ(deck->mixEndCueIndex(), std::string(c.name).size() >= 6 ? mixEnd : -1) << c.name;
    }
}

TEST_F(DeckCuesTest, ATempCueFollowsTheAutoCuePointOnLoad)
{
    LibraryTrack track = engine.addTrack({{"TempCue", 300000, 4000, 0}, {"AutoCue", 80000, 0, 0}});
    engine.load(0, track);
    ZvControllerPlayer* deck = engine.deck(0);
    const int32_t autoCue = int32_t(1.5 * 44100) + 8192;
    EXPECT_EQ(startOf(deck, 0), autoCue);
    EXPECT_EQ(deck->track()->cues()->lengthAt(0)->intValue(), 0);
    EXPECT_EQ(engine.get(0, PlayerParameter_CuePosition), float(autoCue)) << "the render's copy follows";
}

TEST_F(DeckCuesTest, DecksOnTheSameTrackShareCueMovesButNotTheTempCue)
{
    LibraryTrack track = engine.addTrack(kNamedCues);
    engine.load(0, track);
    ZvControllerPlayer* first = engine.deck(0);
    ZvControllerPlayer* second = engine.deck(1);

    // Deck 0 moves its MixStart cue while playing it.
    engine.send(0, PlayerParameter_ActiveCue, 1.0f);
    engine.send(0, PlayerParameter_CuePosition, 95000.0f);
    engine.render(1024);
    first->performDeferredWork();
    EXPECT_EQ(startOf(first, 1), 95000);

    // Deck 1 loads the same track and takes deck 0's positions on load ready.
    engine.load(1, track);
    EXPECT_EQ(startOf(second, 1), 95000);

    // A move on deck 1 reaches deck 0 (its own record of the track) through the notification.
    engine.send(1, PlayerParameter_ActiveCue, 2.0f);
    engine.send(1, PlayerParameter_CueLength, 2048.0f);
    engine.render(1024);
    second->performDeferredWork();
    EXPECT_EQ(first->track()->cues()->lengthAt(2)->intValue(), 2048);

    // The TempCue is never copied: deck 1 moves it, deck 0 keeps its own.
    const int32_t before = startOf(first, 3);
    engine.send(1, PlayerParameter_ActiveCue, 3.0f);
    engine.send(1, PlayerParameter_CuePosition, 400000.0f);
    engine.render(1024);
    second->performDeferredWork();
    EXPECT_EQ(startOf(second, 3), 400000);
    EXPECT_EQ(startOf(first, 3), before);
}

TEST_F(DeckCuesTest, PinsStayBalancedOverMovesAndRefreshes)
{
    LibraryTrack track = engine.addTrack(kNamedCues);
    engine.load(0, track);
    ZvControllerPlayer* deck = engine.deck(0);
    EXPECT_EQ(deck->pinnedFrames(), expectedPins(deck));

    // Moving the active cue from 100000 to 200000 with length 50000 moves both of its pins.
    engine.send(0, PlayerParameter_ActiveCue, 1.0f);
    engine.send(0, PlayerParameter_CuePosition, 100000.0f);
    engine.send(0, PlayerParameter_CueLength, 50000.0f);
    engine.send(0, PlayerParameter_CuePosition, 200000.0f);
    std::multiset<int64_t> pins = deck->pinnedFrames();
    EXPECT_EQ(pins.count(200000), 1u);
    EXPECT_EQ(pins.count(250000), 1u);
    EXPECT_EQ(pins.count(100000), 0u);
    EXPECT_EQ(pins.count(150000), 0u);
    EXPECT_EQ(pins, expectedPins(deck));

    // A cue added at a position pins it twice; a refresh after the list changed starts over.
    engine.send(0, PlayerParameter_AddCueAtPosition, 333333.0f);
    EXPECT_EQ(deck->pinnedFrames().count(333333), 2u);
    engine.send(0, PlayerParameter_ActiveCue, 4.0f);
    ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(1);
    info->setObjectForKey(deck->track().get(), zv("CueTrack").get());
    deck->reloadCues(info.get());
    EXPECT_EQ(deck->pinnedFrames(), expectedPins(deck));
    engine.render(512);
    deck->performDeferredWork();
    EXPECT_EQ(engine.get(0, PlayerParameter_ActiveCue), 4.0f) << "the active cue is kept";
    EXPECT_EQ(deck->track()->cues()->selectedIndex(), 4);

    // Deleting cues through the deck and refreshing on the change notification.
    engine.send(0, PlayerParameter_DeleteCueAtIndex, 4.0f);
    engine.send(0, PlayerParameter_DeleteCueAtIndex, 3.0f);
    Threads::ZvThread::processPendingMessages();
    EXPECT_EQ(deck->track()->cues()->count(), 3);
    EXPECT_EQ(deck->pinnedFrames(), expectedPins(deck));
    engine.render(512);
    deck->performDeferredWork();
    EXPECT_LT(engine.get(0, PlayerParameter_ActiveCue), 3.0f);
    // Unloading releases every pin.
    deck->adoptTrack(nullptr);
    EXPECT_TRUE(deck->pinnedFrames().empty());
}

TEST_F(DeckCuesTest, DeletingAPlaceholderCueOfAFreshTrackShortensTheListEverywhere)
{
    // A freshly imported track carries placeholder cues stored at frame 0.
    LibraryTrack track = engine.addTrack({{"TempCue", -1, 0, 0}, {"Cue 1", -1, 0, 0}, {"Cue 2", -1, 0, 0}});
    ASSERT_TRUE(engine.loadByProperty(0, engine.record(track).get()));
    ZvControllerPlayer* deck = engine.deck(0);
    const auto names = [&] {
        ZvObjectPtr<ZvObject> value;
        deck->getProperty(value, PlayerProperty_CueNames, 0, 0);
        auto* list = dynamic_cast<ZvArray*>(value.get());
        std::vector<std::string> out;
        for (uint32_t i = 0; list && i < list->count(); ++i)
            out.push_back(utf8(dynamic_cast<ZvString*>(list->objectAtIndex(i))));
        return out;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"TempCue", "Cue 1", "Cue 2"}));
    ASSERT_EQ(engine.get(0, PlayerParameter_CueCount), 3.0f);
    struct Step
    {
        float index;
        std::vector<std::string> left;
    } steps[] = {{1.0f, {"TempCue", "Cue 2"}}, {0.0f, {"Cue 2"}}};
    for (const Step& step : steps) {
        engine.send(0, PlayerParameter_DeleteCueAtIndex, step.index);
        Threads::ZvThread::processPendingMessages();
        engine.render(2048);
        deck->performDeferredWork();
        Threads::ZvThread::processPendingMessages();
        EXPECT_EQ(names(), step.left) << step.index;
        EXPECT_EQ(engine.get(0, PlayerParameter_CueCount), float(step.left.size())) << step.index;
        ZvObjectPtr<ZvCues> stored = ZvCues::cuesForTrack(track.key, engine.recordcase->database().get());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->count(), int32_t(step.left.size())) << "the library keeps the shorter list";
    }
}

// ---- A track on two decks: the cues the library keeps after both ejects

namespace {

// One cue as the DJ sets it on a deck: where in the track, how long (0: a plain cue) and its
// play mode (2: a loop), in seconds so that it names the same place at every rate.
struct CueEdit
{
    int32_t index = -1; // -1: nothing set
    double seconds = 0.0;
    double lengthSeconds = 0.0;
    int32_t type = 0;
};

enum class EditWhen { BeforeTheSecondLoads, AfterBothLoaded };
enum class Deck { First, Second, Neither };

struct TwoDecksCase
{
    const char* name;
    uint32_t rate;
    uint32_t first;  // the deck that loads first
    uint32_t second; // the deck that loads the same track after it
    Deck editOn;
    EditWhen when;
    CueEdit edit;
    Deck tempCueMovedOn; // the DJ stops the deck at 4 s, which moves its TempCue there
    Deck reloadOn;       // the grid editor's reload, after the edit
    Deck ejectedFirst;
};

std::ostream& operator<<(std::ostream& out, const TwoDecksCase& row) { return out << row.name; }

// What the library holds before: TempCue and Cue 2, 4 and 5 unset (stored at 0), Cue 1 a plain
// cue at 3 s, Cue 3 a loop of a second at 5 s; stored at the library's rate.
constexpr int32_t kStoredRate = 44100;
constexpr int32_t storedFrames(double seconds) { return int32_t(seconds * kStoredRate) + 8192; }
const std::vector<CueSpec> kPlaceholders = {{"TempCue", -1, 0, 0}, {"Cue 1", storedFrames(3.0), 0, 0},
                                            {"Cue 2", -1, 0, 0},   {"Cue 3", storedFrames(5.0), kStoredRate, 2},
                                            {"Cue 4", -1, 0, 0},   {"Cue 5", -1, 0, 0}};
constexpr double kTempCueSeconds = 4.0;

// "name start length type" of each stored row, as the library holds them.
std::vector<std::string> storedCues(DeckEngine& engine, int64_t trackKey)
{
    std::vector<std::string> rows;
    ZvObjectPtr<Database::ZvMemoryTable> table = engine.recordcase->database()->memoryTableWithValues(
        u"select Name, Start, Length, Type from cues where TrackKey=?1 order by Key", {trackKey});
    for (int32_t row = 0; table && row < table->rowCount(); ++row) {
        std::string text;
        for (int32_t column = 0; column < 4; ++column)
            text += (column ? " " : "") + utf8(table->valueAt(column, row).get());
        rows.push_back(text);
    }
    return rows;
}

std::string storedRow(const CueSpec& cue)
{
    return cue.name + " " + std::to_string(cue.start < 0 ? 0 : cue.start) + " " + std::to_string(cue.length) + " " +
           std::to_string(cue.type);
}

// Runs every deck's main-thread work: what the render left, posted calls, the update tick.
void runMainThread(DeckEngine& engine, uint32_t decks)
{
    for (int i = 0; i < 3; ++i) {
        engine.render(512);
        for (uint32_t d = 0; d < decks; ++d)
            engine.deck(d)->performDeferredWork();
        Threads::ZvThread::processPendingMessages();
        DeckEngine::tick();
    }
}

// The cue parameters that setting a hot cue or a loop gives the deck.
void setCue(DeckEngine& engine, uint32_t deck, const CueEdit& edit, uint32_t decks)
{
    const float rate = float(engine.rate);
    engine.send(deck, PlayerParameter_ActiveCue, float(edit.index));
    engine.send(deck, PlayerParameter_CuePosition, float(std::llround(edit.seconds * rate)) + kLead);
    engine.send(deck, PlayerParameter_CueLength, float(std::llround(edit.lengthSeconds * rate)));
    engine.send(deck, PlayerParameter_CuePlayMode, float(edit.type));
    runMainThread(engine, decks);
}

// Ctrl-click on the standing deck's waveform, "Yes" to the question: the deck reads the track
// again for the grid editor and reports it ready.
void editorReload(DeckEngine& engine, uint32_t index)
{
    ZvControllerPlayer* deck = engine.deck(index);
    RecordingWaveView wave;
    deck->setWaveView(&wave);
    std::vector<std::string> asked;
    Gui::ZvSetAlertHandler([&](const ZvString*, const ZvString* message, bool, bool) {
        asked.push_back(utf8(const_cast<ZvString*>(message)));
        return true;
    });
    std::atomic<int> ready{0};
    struct ReadyCount : ZvNotificationObserver
    {
        explicit ReadyCount(std::atomic<int>& count) : count(count) {}
        void handleNotification(ZvNotification*) override { ++count; }
        std::atomic<int>& count;
    } observer(ready);
    ZvNotificationCenter::defaultCenter()->addObserver(&observer, zv("ZvPlayerLoadReady").get(), engine.player(index));
    Platform::setModifierKeyDown(Platform::ModifierKey::Control, true);
    EXPECT_TRUE(deck->performAction(1004, TestControl::make(PlayerParameter_MouseScratchOn).get()));
    Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ready.load() == 0 || deck->isTrackLoading()) && std::chrono::steady_clock::now() < deadline) {
        engine.player(index)->decoderCache()->runPass();
        Threads::ZvThread::processPendingMessages();
        DeckEngine::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ZvNotificationCenter::defaultCenter()->removeObserver(&observer, nullptr, nullptr);
    Gui::ZvSetAlertHandler({});
    EXPECT_EQ(asked, std::vector<std::string>{"Enter grid edit mode ?"});
    EXPECT_GT(ready.load(), 0) << "the reload came";
    EXPECT_FALSE(deck->isTrackLoading());
    engine.settle(index);
    deck->setWaveView(nullptr);
}

class TwoDecksOnOneTrack : public testing::TestWithParam<TwoDecksCase>
{};

} // namespace

TEST_P(TwoDecksOnOneTrack, TheLibraryKeepsTheCuesAsTheDjSetThem)
{
    const TwoDecksCase& row = GetParam();
    DeckEngine engine(row.rate, 3);
    LibraryTrack track = engine.addTrack(kPlaceholders, 10.0);
    auto deckOf = [&](Deck which) { return which == Deck::First ? row.first : row.second; };
    const uint32_t decks = 3;

    ASSERT_TRUE(engine.loadByProperty(row.first, engine.record(track).get()));
    if (row.editOn == Deck::First && row.when == EditWhen::BeforeTheSecondLoads)
        setCue(engine, row.first, row.edit, decks);
    ASSERT_TRUE(engine.loadByProperty(row.second, engine.record(track).get()));
    ASSERT_NE(engine.deck(row.first)->track().get(), engine.deck(row.second)->track().get())
        << "each deck holds its own record of the track";
    if (row.editOn != Deck::Neither && row.when == EditWhen::AfterBothLoaded)
        setCue(engine, deckOf(row.editOn), row.edit, decks);
    if (row.tempCueMovedOn != Deck::Neither) {
        // Stopped at 4 s, Cue makes the TempCue there: the cue parameters the Cue button sets.
        setCue(engine, deckOf(row.tempCueMovedOn), {0, kTempCueSeconds, 0.0, 0}, decks);
    }
    if (row.reloadOn != Deck::Neither) {
        ASSERT_NO_FATAL_FAILURE(editorReload(engine, deckOf(row.reloadOn)));
    }
    runMainThread(engine, decks);

    // A cue set on one deck is on the other too, as a loop when it is one.
    if (row.edit.index >= 0) {
        for (uint32_t deck : {row.first, row.second}) {
            ZvObjectPtr<ZvCues> cues = engine.deck(deck)->track()->cues();
            EXPECT_EQ(cues->startAt(row.edit.index)->intValue(),
                      int32_t(std::llround(row.edit.seconds * row.rate)) + int32_t(kLead))
                << "deck " << deck;
            EXPECT_EQ(cues->lengthAt(row.edit.index)->intValue(), int32_t(std::llround(row.edit.lengthSeconds * row.rate)))
                << "deck " << deck;
            EXPECT_EQ(cues->typeAt(row.edit.index)->intValue(), row.edit.type) << "deck " << deck;
        }
    }

    const uint32_t ejectFirst = deckOf(row.ejectedFirst);
    const uint32_t ejectLast = ejectFirst == row.first ? row.second : row.first;
    for (uint32_t deck : {ejectFirst, ejectLast}) {
        // Past the guard that drops a load asked for right after the one before.
        DeckEngine::tick(20);
        EXPECT_FALSE(engine.loadByProperty(deck, nullptr));
        runMainThread(engine, decks);
    }
    ASSERT_FALSE(engine.deck(row.first)->track());
    ASSERT_FALSE(engine.deck(row.second)->track());

    std::vector<CueSpec> expected = kPlaceholders;
    if (row.edit.index >= 0)
        expected[size_t(row.edit.index)] = {expected[size_t(row.edit.index)].name, storedFrames(row.edit.seconds),
                                            int32_t(std::llround(row.edit.lengthSeconds * kStoredRate)), row.edit.type};
    if (row.tempCueMovedOn != Deck::Neither)
        expected[0] = {"TempCue", storedFrames(kTempCueSeconds), 0, 0};
    std::vector<std::string> rows;
    for (const CueSpec& cue : expected)
        rows.push_back(storedRow(cue));
    EXPECT_EQ(storedCues(engine, track.key), rows);
}

// Loads (the first deck, then the second), an edit on one deck before or after the other loads,
// the grid editor's reload on either, ejects in both orders; at 44.1 and 48 kHz.
INSTANTIATE_TEST_SUITE_P(
    DeckCuesTest, TwoDecksOnOneTrack,
    testing::Values(
        TwoDecksCase{"NothingSetSecondEjectedFirst", 44100, 0, 2, Deck::Neither, EditWhen::AfterBothLoaded, {},
                     Deck::Neither, Deck::Neither, Deck::Second},
        TwoDecksCase{"NothingSetFirstEjectedFirst48k", 48000, 0, 2, Deck::Neither, EditWhen::AfterBothLoaded, {},
                     Deck::Neither, Deck::Neither, Deck::First},
        TwoDecksCase{"NothingSetReloadOnTheFirst", 44100, 2, 0, Deck::Neither, EditWhen::AfterBothLoaded, {},
                     Deck::Neither, Deck::First, Deck::Second},
        TwoDecksCase{"LoopBeforeTheSecondLoadsFirstEjectedFirst", 44100, 0, 2, Deck::First,
                     EditWhen::BeforeTheSecondLoads, {2, 2.0, 1.0, 2}, Deck::Neither, Deck::Neither, Deck::First},
        TwoDecksCase{"LoopBeforeTheSecondLoadsSecondEjectedFirst48k", 48000, 2, 0, Deck::First,
                     EditWhen::BeforeTheSecondLoads, {2, 2.0, 1.0, 2}, Deck::Neither, Deck::Neither, Deck::Second},
        TwoDecksCase{"LoopOnTheSecondFirstEjectedLast", 44100, 0, 2, Deck::Second, EditWhen::AfterBothLoaded,
                     {4, 6.0, 0.5, 2}, Deck::Neither, Deck::Neither, Deck::Second},
        TwoDecksCase{"LoopOnTheFirstReloadOnTheSecond48k", 48000, 0, 2, Deck::First, EditWhen::AfterBothLoaded,
                     {2, 2.0, 1.0, 2}, Deck::Neither, Deck::Second, Deck::First},
        TwoDecksCase{"PlainCueOnTheSecondReloadOnTheFirst", 44100, 2, 0, Deck::Second, EditWhen::AfterBothLoaded,
                     {5, 7.0, 0.0, 0}, Deck::Neither, Deck::First, Deck::Second},
        TwoDecksCase{"StoredLoopShortenedOnTheSecond", 44100, 0, 2, Deck::Second, EditWhen::AfterBothLoaded,
                     {3, 5.0, 0.5, 2}, Deck::Neither, Deck::Neither, Deck::First},
        TwoDecksCase{"TempCueOfTheFirstEjectedFirst", 44100, 0, 2, Deck::Neither, EditWhen::AfterBothLoaded, {},
                     Deck::First, Deck::Neither, Deck::First},
        TwoDecksCase{"TempCueOfTheSecondEjectedFirstWithALoop48k", 48000, 0, 2, Deck::First,
                     EditWhen::BeforeTheSecondLoads, {2, 2.0, 1.0, 2}, Deck::Second, Deck::Second, Deck::Second}),
    [](const testing::TestParamInfo<TwoDecksCase>& info) { return std::string(info.param.name); });
