// Key lock heard at the mixer: the real decks, the master controller's clock and the mixer, kick
// tracks with grids on their kicks. A key-locked deck sounds where a deck without key lock
// would: locked to the master clock its kicks fall with the other deck's, whether key lock was
// on from the start or switched on while playing, and started from its cue it plays the first
// kick at once.
#include "tests/app/LockedDecksFixture.h"

#include <algorithm>

using namespace LockedDecks;

namespace {

struct KeyLockCase
{
    const char* name;
    bool keyLock[2];
    bool highQuality;
    uint32_t secondFileRate;
};

class KeyLockTest : public LockedDecksTest, public testing::WithParamInterface<KeyLockCase>
{
protected:
    // Key lock on each deck as the case has it (off stays off).
    void switchKeyLock()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            if (!GetParam().keyLock[i])
                continue;
            engine->send(i, PlayerParameter_HQTimeStretchEnabled, GetParam().highQuality ? 1.0f : 0.0f);
            engine->send(i, PlayerParameter_TimeStretchEnabled, 1.0f);
        }
    }
    // Two tracks at different tempi on the decks, standing on their first kicks: as long as a
    // test plays them (up to `reached` seconds into them) and a few seconds more, since a load
    // decodes the whole track.
    void loadKickTracks(double reached)
    {
        LockedDecksTest::loadKickTracks(120.0, kRate, 126.0, GetParam().secondFileRate, reached + kTrackMargin);
    }
    void expectTogether(int64_t from, int64_t to, const char* when)
    {
        size_t counted = 0;
        EXPECT_LE(kickDistance(from, to, &counted), kTogetherSeconds) << when;
        EXPECT_GE(counted, size_t(double(to - from) / kRate * 1.8)) << when;
    }
    // The first kick of deck `i` at or after `from`; -1 for none.
    int64_t firstKick(uint32_t i, int64_t from)
    {
        const std::vector<int64_t> kicks = kickOnsets(taps[i]->samples);
        const auto found = std::lower_bound(kicks.begin(), kicks.end(), from);
        return found == kicks.end() ? -1 : *found;
    }
};

INSTANTIATE_TEST_SUITE_P(Decks, KeyLockTest,
                         testing::Values(KeyLockCase{"SecondKeyLocked", {false, true}, false, kRate},
                                         KeyLockCase{"FirstKeyLocked", {true, false}, false, kRate},
                                         KeyLockCase{"BothKeyLocked", {true, true}, false, kRate},
                                         KeyLockCase{"SecondKeyLockedHighQuality", {false, true}, true, kRate},
                                         KeyLockCase{"SecondKeyLockedAt48kHz", {false, true}, false, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(KeyLockTest, LockedDecksPlayTheirKicksTogether)
{
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(26.0));
    switchKeyLock();
    play(0.3);
    // Switched on while standing, key lock leaves the decks where they are heard.
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_NEAR(engine->get(i, PlayerParameter_Position), kLead + kFirstKickSeconds * kRate, 2.0) << i;
    const int64_t started = startLocked();
    play(25.0);
    ASSERT_EQ(engine->get(0, PlayerParameter_Run), 1.0f);
    ASSERT_EQ(engine->get(1, PlayerParameter_Run), 1.0f);
    // Key lock follows the master's tempo in the tempo, otherwise the pitch does.
    EXPECT_NEAR(engine->get(1, GetParam().keyLock[1] ? PlayerParameter_Tempo : PlayerParameter_Pitch), 120.0 / 126.0,
                0.0001);

    // The start itself may fall inside a kick: from the first whole one on.
    expectTogether(started + kRate / 4, started + 10 * kRate, "from the start");
    expectTogether(started + 15 * kRate, started + 25 * kRate, "later");
}

TEST_P(KeyLockTest, KeyLockSwitchedOnWhilePlayingKeepsTheKicksTogether)
{
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(18.0));
    const int64_t started = startLocked();
    play(5.0);
    expectTogether(started + kRate / 4, rendered(), "before key lock");
    switchKeyLock();
    // Key lock starts at the deck's turn, within ten buffers.
    play(0.2);
    const int64_t switched = rendered();
    play(12.0);
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(engine->player(i)->isTimeStretchRunning() == GetParam().keyLock[i]) << i;
    expectTogether(switched, rendered(), "with key lock");
}

TEST_P(KeyLockTest, AStartFromTheCuePlaysTheFirstKickAtOnce)
{
    // Not locked: both decks started in the same buffer from the kicks they stand on.
    ASSERT_NO_FATAL_FAILURE(loadKickTracks(1.5));
    switchKeyLock();
    play(0.3);
    engine->send(0, PlayerParameter_Run, 1.0f);
    engine->send(1, PlayerParameter_Run, 1.0f);
    const int64_t started = rendered();
    play(1.0);
    const int64_t kicks[2] = {firstKick(0, started), firstKick(1, started)};
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_GE(kicks[i], started) << i;
        // A deck without key lock plays it within a few frames of the start.
        EXPECT_LE(double(kicks[i] - started) / kRate, kTogetherSeconds) << i;
    }
    EXPECT_LE(double(std::llabs(kicks[1] - kicks[0])) / kRate, kTogetherSeconds);
}

} // namespace
