// Reading deck parameters: the unit values behind each id, and the values the deck computes
// from its cue list, its end fade and its control state.
#include "tests/app/DeckFixture.h"

#include "foundation/ZvNumber.h"

#include <cmath>

using namespace DeckTest;

namespace {

// Checks that a deck's parameter reads agree with their source. Each test gets a fresh engine
// built with 44100 and 1 and works on deck 0, writing through the deck and reading back through
// the engine or the scheduled-read call. Plain rows are compared with the value held by the
// player, filter or effect unit. The computed rows are compared with frame numbers worked out from
// the cues, the end fade and queued events. State carries over within a test, so the order of its
// writes matters.
class DeckReadTest : public testing::Test
{
protected:
    DeckEngine engine{44100, 1};
    // Initialised from engine, so it must stay declared after it: members are built in declaration
    // order.
    ZvControllerPlayer* deck = engine.deck(0);

    float unitValue(ZvAudioUnit* unit, uint32_t number, uint32_t element = 0)
    {
        // A start value no row expects, so a read that leaves it untouched also fails the caller's
        // comparison. The check below is EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        float value = -999.0f;
        EXPECT_TRUE(unit->getParameter(number, 0, element, &value));
        return value;
    }
};

} // namespace

// Every row that reads a unit: set through the deck where the deck applies it, then the deck's
// read must be the unit's own value under the unit's number.
TEST_F(DeckReadTest, EveryUnitBackedRowReadsItsUnitsValue)
{
    struct Row
    {
        uint32_t id;
        bool filter;
        uint32_t number;
        uint32_t element;
        float set;  // NAN: not set through the deck
    };
    const float none = NAN;
    // All rows run in order on one deck, so earlier writes persist. HL_Pitch and HL_Tempo set
    // nothing themselves and share numbers 3 and 1 with Pitch and Tempo, so they read back the
    // 1.05 and 0.95 written by those rows.
    const Row rows[] = {
        {PlayerParameter_Run, false, 21, 0, none},
        {PlayerParameter_JogScratchModeOn, false, 10, 0, none},
        {PlayerParameter_JogScratchOn, false, 11, 0, none},
        {PlayerParameter_JogMotorizedScratchOn, false, 12, 0, none},
        {PlayerParameter_MouseScratchOn, false, 13, 0, none},
        {PlayerParameter_VinylScratchOn, false, 14, 0, none},
        {PlayerParameter_IsScratchOn, false, 15, 0, none},
        {PlayerParameter_BasePitch, false, 38, 0, 1.25f},
        {PlayerParameter_BaseTempo, false, 37, 0, 0.75f},
        {PlayerParameter_SyncToMaster, false, 29, 0, none},
        {PlayerParameter_Studder, false, 7, 0, 2.0f},
        {PlayerParameter_StudderStep, false, 8, 0, 12.0f},
        {PlayerParameter_TimeStretchEnabled, false, 42, 0, 1.0f},
        {PlayerParameter_HQTimeStretchEnabled, false, 43, 0, 1.0f},
        {PlayerParameter_ScratchInertia, false, 40, 0, 0.5f},
        {PlayerParameter_ScratchMuteRev, false, 41, 0, 1.0f},
        {PlayerParameter_OutputGainInDb, false, 32, 0, -6.0f},
        {PlayerParameter_QuantizeDisabled, false, 44, 0, 0.0f},
        {PlayerParameter_Pitch, false, 3, 0, 1.05f},
        {PlayerParameter_HL_Pitch, false, 3, 0, none},
        {PlayerParameter_PitchBend, false, 4, 0, 1.02f},
        {PlayerParameter_Tempo, false, 1, 0, 0.95f},
        {PlayerParameter_HL_Tempo, false, 1, 0, none},
        {PlayerParameter_TempoBend, false, 2, 0, 1.01f},
        {PlayerParameter_BpmIdInMaster, false, 6, 0, none},
        {PlayerParameter_Transpose, false, 9, 0, 3.0f},
        {PlayerParameter_KeyScratchDisabled, false, 39, 0, 1.0f},
        {PlayerParameter_TrackIsLoaded, false, 49, 0, none},
        {PlayerParameter_Direction, false, 36, 0, none},
        {PlayerParameter_FilterType, true, 0, 0, 3.0f},
        {PlayerParameter_FilterFreqIdx, true, 2, 3, 40.0f},
        {PlayerParameter_FilterAmplitude, true, 3, 3, -6.0f},
        {PlayerParameter_FilterBandWidth, true, 4, 3, 2.0f},
        {PlayerParameter_FilterWetLevel, true, 5, 3, 0.5f},
        {PlayerParameter_FilterAmplitudeMid, true, 6, 7, 4.0f},
        {PlayerParameter_FilterAmplitudeHigh, true, 7, 7, -4.0f},
        {PlayerParameter_FilterFreqIdxMid, true, 10, 7, 60.0f},
        {PlayerParameter_FilterFreqIdxHigh, true, 11, 7, 90.0f},
        {PlayerParameter_FilterKillLow, true, 12, 7, none},
        {PlayerParameter_FilterKillMid, true, 13, 7, none},
        {PlayerParameter_FilterKillHigh, true, 14, 7, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // NAN never compares equal, even to itself, so the marker has to be tested with isnan.
        if (!std::isnan(row.set)) {
            ASSERT_TRUE(deck->setParameter(row.id, 0, row.element, row.set));
        }
        // The cast gives both branches of the conditional the common base type.
        ZvAudioUnit* unit = row.filter ? deck->filterUnit() : static_cast<ZvAudioUnit*>(deck->playerUnit());
        const float read = engine.get(0, row.id, row.element);
        // Exact equality, since the deck should hand on the unit's own float. The check against
        // the written value below allows a small tolerance, wider for the gain in dB.
        EXPECT_EQ(read, unitValue(unit, row.number, row.filter && row.number == 0 ? 0 : row.element));
        if (!std::isnan(row.set)) {
            EXPECT_NEAR(read, row.set, row.id == PlayerParameter_OutputGainInDb ? 0.01f : 1e-5f);
        }
    }
    // The kills act in the three-band mode only, once the filter has taken it.
    ASSERT_TRUE(deck->setParameter(PlayerParameter_FilterType, 0, 0, 7.0f));
    engine.render(16384);
    ASSERT_TRUE(deck->setParameter(PlayerParameter_FilterKillMid, 0, 7, 1.0f));
    EXPECT_EQ(engine.get(0, PlayerParameter_FilterKillMid, 7), 1.0f);
    // Killing the middle band must leave the low band's kill off.
    EXPECT_EQ(engine.get(0, PlayerParameter_FilterKillLow, 7), 0.0f);
    // The bypass rows read the VST slots.
    ASSERT_TRUE(deck->setParameter(PlayerParameter_VstByPass2, 0, 0, 1.0f));
    EXPECT_EQ(engine.get(0, PlayerParameter_VstByPass2), unitValue(deck->effectUnit(1), 0));
    EXPECT_EQ(engine.get(0, PlayerParameter_VstByPass1), unitValue(deck->effectUnit(0), 0));
    // Without this, the two checks above would also pass if both slots happened to hold the same
    // value.
    EXPECT_NE(engine.get(0, PlayerParameter_VstByPass2), engine.get(0, PlayerParameter_VstByPass1));
}

TEST_F(DeckReadTest, WithoutATrackTheComputedRowsReadZero)
{
    for (uint32_t id : {PlayerParameter_Position, PlayerParameter_ActiveCue, PlayerParameter_CueCount,
                        PlayerParameter_Cue, PlayerParameter_CuePosition, PlayerParameter_AutoCuePosition,
                        PlayerParameter_TotalFrames, PlayerParameter_MixEndFadePos})
        EXPECT_EQ(engine.get(0, id), 0.0f) << id;
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_JogScratchOnOff), 0.0f);
    EXPECT_EQ(engine.get(0, PlayerParameter_HL_JogWheelResolution), 200.0f);
}

TEST_F(DeckReadTest, CueReadsFollowTheStandingPositionAndTheAutoCuePoint)
{
    // AutoCue 1500 ms: the auto-cue frame a = 1.5 x 44100 + 8192.
    const int32_t a = int32_t(1.5 * 44100) + 8192;
    LibraryTrack track = engine.addTrack({{"one", 50000, 0, 0}, {"near", 0, 0, 0}, {"far", 0, 0, 0}, {"start", 0, 0, 0}});
    engine.load(0, track, false);
    // The starts are changed on the loaded track's own cues, and prepareCues runs only after all
    // three are in place.
    ZvObjectPtr<ZvCues> cues = deck->track()->cues();
    cues->setStart(ZvNumber::numberWithInt(a + 8).get(), 1);
    cues->setStart(ZvNumber::numberWithInt(a + 44100).get(), 2);
    cues->setStart(ZvNumber::numberWithInt(8192).get(), 3);
    deck->prepareCues();  // cue 0 active, at its stored start
    struct Case
    {
        int32_t element;
        float memInUse;
        // "near" reads as cleared although its start is not zero, because it lies close to the
        // auto-cue point. "start" at 8192 reads 0 for both, as does element 4, which is past the
        // last cue. Element -1 gives the same answers as cue 0, the active one.
        float cleared;
    } cases[] = {{0, 1.0f, 0.0f}, {1, 0.0f, 1.0f}, {2, 1.0f, 0.0f}, {3, 0.0f, 0.0f}, {4, 0.0f, 0.0f}, {-1, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        // The cast turns -1 into the largest uint32_t, which is how the deck receives that
        // element.
        EXPECT_EQ(engine.get(0, PlayerParameter_CueMemInUse, uint32_t(c.element)), c.memInUse) << c.element;
        EXPECT_EQ(engine.get(0, PlayerParameter_ClearCue, uint32_t(c.element)), c.cleared) << c.element;
    }
    EXPECT_EQ(engine.get(0, PlayerParameter_AutoCuePosition), float(a));
    EXPECT_EQ(engine.get(0, PlayerParameter_CueCount), 4.0f);

    // Standing one frame past the active cue reads Cue 1, three frames past 0.
    ASSERT_TRUE(deck->setParameter(PlayerParameter_Position, 0, 0, 50001.0f));
    EXPECT_EQ(engine.get(0, PlayerParameter_Cue), 1.0f);
    ASSERT_TRUE(deck->setParameter(PlayerParameter_Position, 0, 0, 50003.0f));
    EXPECT_EQ(engine.get(0, PlayerParameter_Cue), 0.0f);
}

TEST_F(DeckReadTest, MixOutPositionIsWhereTheEndFadeBegins)
{
    LibraryTrack track = engine.addTrack({{"MixStart", 30000, 0, 0}, {"MixEnd", 400000, 0, 0}}, 12.0);
    engine.load(0, track);
    EXPECT_EQ(engine.get(0, PlayerParameter_MixOutPosition), 400000.0f) << "the MixEnd cue before a fade";
    ASSERT_TRUE(deck->setProperty(PlayerProperty_AutoplayMixEndSec, 0, 0, ZvNumber::numberWithFloat(2.0f, 2).get()));
    ASSERT_TRUE(deck->setParameter(PlayerParameter_MixOutPosition, 0, 0, 441000.0f));
    // 441000 - 308700 = 132300 frames, which is 3 seconds at 44100, so the fade begins earlier
    // than the 2 set above would give by itself (88200 frames). The MixEnd cue at 400000 no longer
    // decides the read.
    EXPECT_EQ(engine.get(0, PlayerParameter_MixOutPosition), 308700.0f);
    // The total now reads the frame that was written to MixOutPosition.
    EXPECT_EQ(engine.get(0, PlayerParameter_TotalFrames), 441000.0f);
}

TEST_F(DeckReadTest, ScheduledReadsSeeTheLastQueuedEvent)
{
    LibraryTrack track = engine.addTrack({{"one", 50000, 0, 0}});
    engine.load(0, track);
    engine.send(0, PlayerParameter_Run, 1.0f, 0, 512);
    float value = 0.0f;
    // Starts at a value other than the expected 512, so an offset that is never written is
    // noticed.
    uint32_t offset = 99;
    ASSERT_TRUE(deck->getScheduledParameter(PlayerParameter_Run, 0, 0, &value, &offset));
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(offset, 512u);
    // A filter sweep is a ramp at 0.025 index steps a frame: the read is its end.
    const float from = engine.get(0, PlayerParameter_FilterFreqIdx);
    engine.send(0, PlayerParameter_FilterFreqIdx, from + 40.0f, 0);
    ASSERT_TRUE(deck->getScheduledParameter(PlayerParameter_FilterFreqIdx, 0, 0, &value, &offset));
    EXPECT_EQ(value, from + 40.0f);
    // 40 index steps at 0.025 a frame take 40 / 0.025 = 1600 frames. The margin of 64 either way
    // leaves room for the ramp's end not falling on that exact frame.
    EXPECT_GE(offset, 1600u - 64u);
    EXPECT_LE(offset, 1600u + 64u);
    // A wild value sweeps to the end of the scale, not for ever.
    engine.send(0, PlayerParameter_FilterFreqIdx, 1.0e9f, 0);
    ASSERT_TRUE(deck->getScheduledParameter(PlayerParameter_FilterFreqIdx, 0, 0, &value, &offset));
    EXPECT_EQ(value, 120.0f);
    // The second sweep follows the first, which ends by 1600 + 64. From there to 120 is at most 80
    // steps when the first sweep began at 0 or above, and 80 / 0.025 = 3200 frames.
    EXPECT_LE(offset, 1600u + 64u + 3200u);
}
