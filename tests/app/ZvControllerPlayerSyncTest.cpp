// Two decks locked to the master clock, heard at the mixer: the real decks, the master
// controller's clock and the mixer on a test device whose buffers are timed as a sound card's,
// tracks of kicks at different tempi with grids on their kicks. A locked deck started with
// quantize on must play its kicks with the other deck's, from the start and a minute later.
#include "tests/app/LockedDecksFixture.h"

using namespace LockedDecks;

namespace {

// Two tracks at different tempi (and file rates), both as the decks would have them cued.
struct LockedPair
{
    double firstBpm;
    uint32_t firstRate;
    double secondBpm;
    uint32_t secondRate;
};

class LockedPairTest : public LockedDecksTest, public testing::WithParamInterface<LockedPair>
{
};

TEST_P(LockedPairTest, ADeckStartedQuantizedOnALockedDeckPlaysItsKicksWithTheOther)
{
    const LockedPair pair = GetParam();
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(pair.firstBpm, pair.firstRate, pair.secondBpm, pair.secondRate));
    const int64_t started = startLocked();
    play(71.0);
    ASSERT_EQ(engine->get(0, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);
    // Both play at the master's 120 BPM.
    EXPECT_NEAR(engine->get(0, PlayerParameter_Pitch), 120.0 / pair.firstBpm, 0.0001);
    EXPECT_NEAR(engine->get(1, PlayerParameter_Pitch), 120.0 / pair.secondBpm, 0.0001);

    size_t counted = 0;
    // The start itself may fall inside a kick: from the first whole one on.
    EXPECT_LE(kickDistance(started + kRate / 4, started + 10 * kRate, &counted), kTogetherSeconds)
        << "from the start";
    EXPECT_GE(counted, 19u);
    EXPECT_LE(kickDistance(started + 60 * kRate, started + 70 * kRate, &counted), kTogetherSeconds)
        << "a minute later";
    EXPECT_GE(counted, 19u);
}

INSTANTIATE_TEST_SUITE_P(Tracks, LockedPairTest,
                         testing::Values(LockedPair{120.0, 44100, 126.0, 44100}, LockedPair{122.0, 48000, 128.0, 44100}));

} // namespace
