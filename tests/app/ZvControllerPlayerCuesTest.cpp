// Cue preparation, the automatic cue on load, cue moves shared between decks on the same track,
// and the cache pins kept balanced.
#include "tests/app/DeckFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "library/ZvDatabase.h"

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
