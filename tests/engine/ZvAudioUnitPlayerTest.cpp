// The deck player unit: its properties and parameters, the temporary files, and the main road
// end to end: a generated track loaded, decoded ahead and rendered from a test loop (as the
// soundcard will) with pitch, key lock, loops, cues, beat sync and the load notifications.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/codecs/ZvDecoderCache.h"
#include "audio/dsp/ZvPitch.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformMessageQueue.h"
#include "tests/engine/PlayerFixture.h"
#include "tests/engine/UnitTestSupport.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/TestThread.h"
#include "audio/engine/ZvAudioUnitBackgroundListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Player = ZvAudioUnitPlayer;

namespace {

using PlayerFixture::Deck;
using PlayerFixture::kBuffer;
using PlayerFixture::kLead;
using PlayerFixture::NotificationLog;
using PlayerFixture::str;

// The offset in [from, to] at which `output` best matches `source` from `sourceStart` over
// `count` frames, and the largest difference there.
std::pair<int64_t, float> bestMatch(const std::vector<float>& output, const std::vector<float>& source,
                                    size_t sourceStart, size_t count, int64_t from, int64_t to)
{
    std::pair<int64_t, float> best{-1, 1e9f};
    for (int64_t offset = from; offset <= to; ++offset) {
        float worst = 0.0f;
        for (size_t k = 0; k < count && worst < best.second; ++k) {
            const int64_t at = offset + int64_t(k);
            if (at < 0 || size_t(at) >= output.size() || sourceStart + k >= source.size()) {
                worst = 1e9f;
                break;
            }
            worst = std::max(worst, std::fabs(output[size_t(at)] - source[sourceStart + k]));
        }
        if (worst < best.second)
            best = {offset, worst};
    }
    return best;
}

class ZvAudioUnitPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override { PlayerFixture::startServices(); }
};

// ---- Properties, lifecycle, files

TEST_F(ZvAudioUnitPlayerTest, StartAndStopRefuseTheSecondCall)
{
    ZvObjectPtr<Player> unit = Player::playerUnit();
    ASSERT_TRUE(unit);
    EXPECT_FALSE(unit->stop());
    ZvObjectPtr<ZvObject> running;
    unit->getProperty(running, kZvAudioUnitPropertyRunning, 0, 0);
    EXPECT_FALSE(dynamic_cast<ZvNumber*>(running.get())->boolValue());
    ASSERT_TRUE(unit->start());
    EXPECT_FALSE(unit->start());
    unit->getProperty(running, kZvAudioUnitPropertyRunning, 0, 0);
    EXPECT_TRUE(dynamic_cast<ZvNumber*>(running.get())->boolValue());
    EXPECT_TRUE(unit->stop());
    EXPECT_FALSE(unit->stop());
    // A stopped unit starts again.
    EXPECT_TRUE(unit->start());
    EXPECT_TRUE(unit->stop());
}

TEST_F(ZvAudioUnitPlayerTest, PropertiesRefusedWhileStarted)
{
    Deck deck;
    ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    EXPECT_FALSE(deck.unit->setProperty(Player::PlayUnitProperty_ClockUnit, 0, 0, clock.get()));
    EXPECT_FALSE(deck.unit->setProperty(Player::PlayUnitProperty_TempPath, 0, 0, str("/x/zvktmp9.raw").get()));
    EXPECT_TRUE(deck.unit->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                       ZvNumber::numberWithInt(44100).get()));
    EXPECT_FALSE(deck.unit->setProperty(kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0,
                                        ZvNumber::numberWithInt(48000).get()));
    ZvObjectPtr<ZvObject> value;
    deck.unit->getProperty(value, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
    EXPECT_EQ(dynamic_cast<ZvNumber*>(value.get())->intValue(), 44100);
}

TEST_F(ZvAudioUnitPlayerTest, TrackLengthWithoutSourceRateIsTheStoredInteger)
{
    ZvObjectPtr<Player> unit = Player::playerUnit();
    ASSERT_TRUE(unit->setProperty(Player::PlayUnitProperty_TrackLength, 0, 0, ZvNumber::numberWithInt(123457).get()));
    ZvObjectPtr<ZvObject> value;
    unit->getProperty(value, Player::PlayUnitProperty_TrackLength, 0, 0);
    EXPECT_EQ(dynamic_cast<ZvNumber*>(value.get())->intValue(), 123457);
}

TEST_F(ZvAudioUnitPlayerTest, BeatGridWordsAreScaledShiftedAndOverflowSkipped)
{
    Deck deck(48000);
    // What the worker reports for a 44,100 Hz source with no track record.
    deck.unit->decompressorDidOpenSource(44100, 384.0f);
    const int32_t words[] = {-44100, 88200, 0x7FFFFFF0, 0};
    ZvObjectPtr<ZvData> grid = ZvData::dataWithBytes(words, sizeof(words));
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0, grid.get()));

    ZvObjectPtr<ZvObject> value;
    deck.unit->getProperty(value, Player::PlayUnitProperty_BeatGrid, 0, 0);
    auto* stored = dynamic_cast<ZvData*>(value.get());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->length(), 3 * sizeof(int32_t));
    const auto* converted = reinterpret_cast<const int32_t*>(stored->bytes());
    EXPECT_EQ(converted[0], 48000 + kLead);
    EXPECT_EQ(converted[1], 96000 + kLead);
    EXPECT_EQ(converted[2], kLead);
    ZvBuffer<int>& installed = deck.unit->transport()->beatPositions();
    ASSERT_EQ(installed.count(), 3u + 10u);
    EXPECT_EQ(installed[0], 48000 + kLead);
    EXPECT_EQ(installed[1], 96000 + kLead);

    // In place: the caller's data is converted and installed, not kept.
    ZvObjectPtr<ZvMutableData> inPlace = ZvMutableData::dataWithData(ZvData::dataWithBytes(words, 8).get());
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, inPlace.get()));
    EXPECT_EQ(reinterpret_cast<const int32_t*>(inPlace->bytes())[0], 48000 + kLead);
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), 2u + 10u);
}

TEST_F(ZvAudioUnitPlayerTest, AGridEditedInTheUnitsFramesGoesBackToTheSourcesFrames)
{
    // Every position of the unit's frames comes back through the grid's conversion within a
    // frame of where it was; a position the conversion made comes back exactly.
    struct Case
    {
        uint32_t unitRate;
        uint32_t sourceRate;
    } cases[] = {{44100, 44100}, {48000, 44100}, {44100, 48000}, {96000, 44100}, {44100, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + " -> " + std::to_string(c.unitRate));
        Deck deck(c.unitRate);
        deck.unit->decompressorDidOpenSource(int32_t(c.sourceRate), 384.0f);
        std::vector<int32_t> positions;
        for (int32_t p = 0; p < 3000; ++p)
            positions.push_back(p);
        for (int32_t p = 28800000; p < 28801000; ++p)
            positions.push_back(p);
        ZvObjectPtr<ZvMutableData> back = deck.unit->sourceGridFrames(
            ZvData::dataWithBytes(positions.data(), uint32_t(positions.size() * sizeof(int32_t))).get());
        ASSERT_EQ(back->length(), positions.size() * sizeof(int32_t));
        ZvObjectPtr<ZvMutableData> again = ZvMutableData::dataWithData(back.get());
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, again.get()));
        ASSERT_EQ(again->length(), back->length());
        const auto* unitFrames = reinterpret_cast<const int32_t*>(again->bytes());
        std::vector<int32_t> made;
        for (size_t i = 0; i < positions.size(); ++i) {
            ASSERT_NEAR(unitFrames[i] - kLead, positions[i], 1) << positions[i];
            made.push_back(int32_t(unitFrames[i] - kLead));
        }
        // The positions the conversion made: their source frames convert to them again.
        ZvObjectPtr<ZvMutableData> madeBack = deck.unit->sourceGridFrames(
            ZvData::dataWithBytes(made.data(), uint32_t(made.size() * sizeof(int32_t))).get());
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, madeBack.get()));
        ASSERT_EQ(madeBack->length(), again->length());
        EXPECT_EQ(std::memcmp(madeBack->bytes(), again->bytes(), again->length()), 0);
    }

    // The sign of a word is kept; without a source rate the words stay as given.
    Deck deck(48000);
    deck.unit->decompressorDidOpenSource(44100, 384.0f);
    const int32_t marked[] = {-48000, 96000, 0};
    ZvObjectPtr<ZvMutableData> back = deck.unit->sourceGridFrames(ZvData::dataWithBytes(marked, sizeof(marked)).get());
    ASSERT_EQ(back->length(), sizeof(marked));
    const auto* words = reinterpret_cast<const int32_t*>(back->bytes());
    EXPECT_EQ(words[0], -44100);
    EXPECT_EQ(words[1], 88200);
    EXPECT_EQ(words[2], 0);
    Deck unknown(48000);
    back = unknown.unit->sourceGridFrames(ZvData::dataWithBytes(marked, sizeof(marked)).get());
    ASSERT_EQ(back->length(), sizeof(marked));
    EXPECT_EQ(std::memcmp(back->bytes(), marked, sizeof(marked)), 0);
}

// A line on a track's first frame is stored as frame 1 (a 0 word ends the grid): at every pair of
// rates it stays a line after the track's start, not the end word's frame, and an edit of the
// grid that leaves it where it is stores it as a line on the track's first frames again, its
// sign kept.
TEST_F(ZvAudioUnitPlayerTest, ALineOnTheTracksFirstFrameStaysALineBothWays)
{
    struct Case
    {
        uint32_t unitRate;
        uint32_t sourceRate;
    } cases[] = {{44100, 44100}, {44100, 48000}, {48000, 44100}, {44100, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + " -> " + std::to_string(c.unitRate));
        Deck deck(c.unitRate);
        deck.unit->decompressorDidOpenSource(int32_t(c.sourceRate), 384.0f);
        const int32_t words[] = {-1, int32_t(c.sourceRate), 0};
        ZvObjectPtr<ZvMutableData> grid = ZvMutableData::dataWithData(ZvData::dataWithBytes(words, sizeof(words)).get());
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, grid.get()));
        const auto* unitFrames = reinterpret_cast<const int32_t*>(grid->bytes());
        EXPECT_GT(unitFrames[0], kLead);
        EXPECT_LE(unitFrames[0], kLead + 2);
        EXPECT_EQ(unitFrames[2], kLead);

        const int32_t edited[] = {int32_t(-(unitFrames[0] - kLead)), int32_t(unitFrames[1] - kLead), 0};
        ZvObjectPtr<ZvMutableData> back = deck.unit->sourceGridFrames(ZvData::dataWithBytes(edited, sizeof(edited)).get());
        ASSERT_EQ(back->length(), sizeof(words));
        const auto* stored = reinterpret_cast<const int32_t*>(back->bytes());
        // A unit frame spans two source frames at 96 kHz on a 44.1 kHz deck.
        EXPECT_TRUE(stored[0] == -1 || (c.sourceRate > 2 * c.unitRate && stored[0] == -2)) << stored[0];
        EXPECT_NEAR(stored[1], words[1], 2);
        EXPECT_EQ(stored[2], 0);
    }
}

// The unit's frames carry no bar marks, so an edit made in them (the grid editor's) would lose
// them: a grid of the installed grid's lines goes back to the source's words with that grid's
// bar marks on the same lines, moved as far as the lines were, and installed so, the deck still
// knows its beats. A grid of other lines takes no marks from it.
TEST_F(ZvAudioUnitPlayerTest, AGridEditedInTheUnitsFramesKeepsItsBarMarks)
{
    struct Case
    {
        uint32_t unitRate;
        uint32_t sourceRate;
    } cases[] = {{44100, 44100}, {48000, 44100}, {44100, 48000}};
    constexpr int32_t kMoved = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + " -> " + std::to_string(c.unitRate));
        Deck deck(c.unitRate);
        deck.unit->decompressorDidOpenSource(int32_t(c.sourceRate), 384.0f);
        // Half beats at 120 BPM, a bar every eighth line from the third, and the closing word.
        std::vector<int32_t> words;
        for (int32_t line = 0; line < 20; ++line) {
            const int32_t frame = 1000 + line * int32_t(c.sourceRate / 4);
            words.push_back(line % 8 == 2 ? -frame : frame);
        }
        words.push_back(0);
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0,
                                           ZvData::dataWithBytes(words.data(), uint32_t(words.size() * 4)).get()));
        ASSERT_TRUE(deck.unit->transport()->knowsBeats());

        // The unit's copy, every line but the closing word moved later.
        ZvObjectPtr<ZvObject> value;
        auto* unitGrid = dynamic_cast<ZvData*>(deck.unit->getProperty(value, Player::PlayUnitProperty_BeatGrid, 0, 0).get());
        ASSERT_TRUE(unitGrid);
        ASSERT_EQ(unitGrid->length(), words.size() * 4);
        std::vector<int32_t> edited(words.size());
        std::memcpy(edited.data(), unitGrid->bytes(), unitGrid->length());
        for (size_t i = 0; i < edited.size(); ++i)
            edited[i] = words[i] == 0 ? 0 : edited[i] - int32_t(kLead) + kMoved;
        ZvObjectPtr<ZvMutableData> back =
            deck.unit->sourceGridFrames(ZvData::dataWithBytes(edited.data(), uint32_t(edited.size() * 4)).get());
        ASSERT_EQ(back->length(), words.size() * 4);
        const auto* stored = reinterpret_cast<const int32_t*>(back->bytes());
        const double scale = double(c.sourceRate) / double(c.unitRate);
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(stored[i] < 0, words[i] < 0) << "line " << i << " keeps its kind";
            if (words[i] != 0) {
                EXPECT_NEAR(std::abs(stored[i]), std::abs(words[i]) + kMoved * scale, 1.5) << "line " << i;
            }
        }
        EXPECT_EQ(stored[words.size() - 1], 0);

        ZvObjectPtr<ZvMutableData> installed = ZvMutableData::dataWithData(back.get());
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, installed.get()));
        EXPECT_TRUE(deck.unit->transport()->knowsBeats()) << "the edited grid's beats are known";
        // Its first bar, the third line, is a beat, the line after it a half beat, the next a beat.
        const auto* lines = reinterpret_cast<const int32_t*>(installed->bytes());
        EXPECT_EQ(deck.unit->transport()->snapToWholeBeat(lines[2] + 10), lines[2]);
        EXPECT_NE(deck.unit->transport()->snapToWholeBeat(lines[3]), lines[3]);
        EXPECT_EQ(deck.unit->transport()->snapToWholeBeat(lines[4] - 10), lines[4]);

        // Fewer lines: no grid the unit installed, no marks from it.
        back = deck.unit->sourceGridFrames(ZvData::dataWithBytes(edited.data(), 8 * 4).get());
        ASSERT_EQ(back->length(), 8u * 4u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_GT(reinterpret_cast<const int32_t*>(back->bytes())[i], 0) << "line " << i;
    }
}

TEST_F(ZvAudioUnitPlayerTest, DestroyingTheUnitRemovesEveryChannelFile)
{
    std::string temp;
    {
        Deck deck;
        temp = deck.tempPath;
        const std::string stem = temp.substr(0, temp.size() - 4);
        EXPECT_TRUE(std::filesystem::exists(stem + "0.raw"));
        EXPECT_TRUE(std::filesystem::exists(stem + "1.raw"));
        // A stray file of a wider layout made earlier under the same name goes too.
        std::ofstream(stem + "2.raw") << "x";
    }
    const std::string stem = temp.substr(0, temp.size() - 4);
    for (int c = 0; c < 3; ++c) {
        EXPECT_FALSE(std::filesystem::exists(stem + std::to_string(c) + ".raw")) << c;
    }
}

// ---- Parameters

TEST_F(ZvAudioUnitPlayerTest, ParametersClampAndConvert)
{
    Deck deck;
    struct Case
    {
        uint32_t id;
        uint32_t element;
        float set;
        float expected;
    } cases[] = {
        {Player::PlayUnitParameter_Tempo, 0, 7.5f, 4.0f},
        {Player::PlayUnitParameter_TempoBend, 0, -9.0f, -4.0f},
        {Player::PlayUnitParameter_Pitch, 0, -50.0f, -40.0f},
        {Player::PlayUnitParameter_ScratchInertia, 0, 3.0f, 2.0f},
        {Player::PlayUnitParameter_ScratchInertia, 0, -1.0f, 0.0f},
        {Player::PlayUnitParameter_Transpose, 0, 12.0f, 12.0f},
        {Player::PlayUnitParameter_Transpose, 0, -120.0f, -96.0f},
        {Player::PlayUnitParameter_BaseTempo, 0, 5.0f, 4.0f},
        {Player::PlayUnitParameter_Direction, 0, -3.0f, -1.0f},
        {Player::PlayUnitParameter_VolumeSwitch, 1, 0.0f, 0.009375f},
        {Player::PlayUnitParameter_VolumeSwitch, 1, 1.0f, 0.0015625f},
        {Player::PlayUnitParameter_VolumeSwitch, 0, 0.3f, 1.0f},
        {Player::PlayUnitParameter_VolumeSwitch, 0, 0.0f, 0.0f},
        {Player::PlayUnitParameter_SyncToMaster, 0, 0.5f, 0.0f},
        {Player::PlayUnitParameter_QuantizeDisabled, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        deck.set(c.id, c.set, c.element);
        EXPECT_NEAR(deck.get(c.id, c.element), c.expected, 1e-4f) << "id " << c.id << " set " << c.set;
    }
}

TEST_F(ZvAudioUnitPlayerTest, OutputGainBelowFloorSilencesButKeepsTheValue)
{
    Deck deck;
    deck.set(Player::PlayUnitParameter_OutputGainDb, -80.0f);
    EXPECT_NEAR(deck.get(Player::PlayUnitParameter_OutputGainDb), -80.0f, 0.5f);
    deck.set(Player::PlayUnitParameter_OutputGainDb, -6.0f);
    EXPECT_NEAR(deck.get(Player::PlayUnitParameter_OutputGainDb), -6.0f, 0.1f);
}

TEST_F(ZvAudioUnitPlayerTest, OtherScopesAndUnknownIdsAreRefused)
{
    Deck deck;
    float value = 5.0f;
    for (uint32_t id : {0u, 1u, 21u, 49u}) {
        EXPECT_FALSE(deck.unit->getParameter(id, 1, 0, &value)) << id;
        EXPECT_FALSE(deck.unit->setParameter(id, 1, 0, 1.0f)) << id;
    }
    EXPECT_FALSE(deck.unit->getParameter(17, 0, 0, &value));
    EXPECT_FALSE(deck.unit->setParameter(28, 0, 0, 1.0f));
    EXPECT_FALSE(deck.unit->setParameter(50, 0, 0, 1.0f));
}

TEST_F(ZvAudioUnitPlayerTest, StoppedUnitRefusesTransportParameters)
{
    ZvObjectPtr<Player> unit = Player::playerUnit();
    EXPECT_FALSE(unit->setParameter(Player::PlayUnitParameter_Run, 0, 0, 1.0f));
    EXPECT_FALSE(unit->setParameter(Player::PlayUnitParameter_Position, 0, 0, 100.0f));
    float value = 3.0f;
    EXPECT_TRUE(unit->getParameter(Player::PlayUnitParameter_Position, 0, 0, &value));
    EXPECT_EQ(value, 0.0f);
    EXPECT_TRUE(unit->setParameter(Player::PlayUnitParameter_Tempo, 0, 0, 1.5f));
}

// ---- The main road, end to end

PlayerFixture::TrackShape sweepTrack(double seconds = 30.0)
{
    PlayerFixture::TrackShape shape;
    shape.seconds = seconds;
    shape.toneHz = 200.0;
    shape.sweepToHz = 2000.0;
    shape.clickLevel = 0.3f;
    shape.bpm = 120.0;
    return shape;
}

// Renders buffer `index` on this thread as the device's thread does, the cache caught up first;
// true when the buffer came out silent.
bool renderIsSilent(Deck& deck, PlayerFixture::CallerBuffers& buffers, int index)
{
    deck.unit->decoderCache()->runPass();
    deck.unit->render(double(index) * kBuffer, 0, kBuffer, buffers.list());
    float energy = 0.0f;
    for (uint32_t k = 0; k < kBuffer; ++k)
        energy += std::fabs(buffers.channel(0)[k]);
    return energy == 0.0f;
}

TEST_F(ZvAudioUnitPlayerTest, PlaysTheTrackAfterItsLeadInWithoutAllocating)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack();
    deck.load(shape, "main.wav");
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_IsLoaded), 1.0f);
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    const auto frames = size_t(shape.seconds * shape.rate);
    const std::vector<float> left = deck.play(frames + kLead + 4096, 0);
    const std::vector<float> right = deck.play(0, 1);
    EXPECT_EQ(deck.allocations, 0);

    const std::vector<float> source = PlayerFixture::trackSamples(shape, 0);
    // The lead-in: the silent head of the raw files, then the resampler's few frames of delay.
    const auto [offset, error] = bestMatch(left, source, 1000, 4096, kLead + 1000 - 8, kLead + 1000 + 32);
    EXPECT_GE(offset, kLead + 1000);
    EXPECT_LT(error, 2e-3f);
    for (size_t i = 0; i + 64 < size_t(offset - 1000); ++i) {
        ASSERT_LT(std::fabs(left[i]), 1e-3f) << i;
    }
    // The whole track, up to the transport's silent end zone.
    float worst = 0.0f;
    for (size_t k = 0; k + 4096 < frames; ++k)
        worst = std::max(worst, std::fabs(left[size_t(offset - 1000) + k] - source[k]));
    EXPECT_LT(worst, 2e-3f);
}

TEST_F(ZvAudioUnitPlayerTest, PitchUpShiftsFrequencyAndShortensTheTrack)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 8.0;
    shape.toneHz = shape.sweepToHz = 1000.0;
    deck.load(shape, "tone.wav");
    deck.set(Player::PlayUnitParameter_Pitch, 1.08f);
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    const std::vector<float> out = deck.play(4 * 44100);
    EXPECT_NEAR(PlayerFixture::zeroCrossingHz(out, 44100, 2 * 44100, 44100.0), 1080.0, 2.0);
    // 4 s of output used 4 x 1.08 s of the track.
    EXPECT_NEAR(deck.get(Player::PlayUnitParameter_Position), 4.0 * 44100.0 * 1.08, 600.0);
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, KeyLockKeepsThePitchAtHigherTempo)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 8.0;
    shape.toneHz = shape.sweepToHz = 1000.0;
    deck.load(shape, "keylock.wav");
    deck.set(Player::PlayUnitParameter_TimeStretchEnabled, 1.0f);
    deck.set(Player::PlayUnitParameter_Tempo, 1.08f);
    const float start = deck.get(Player::PlayUnitParameter_Position);
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    const std::vector<float> out = deck.play(4 * 44100);
    EXPECT_TRUE(deck.unit->isTimeStretchRunning());
    // One bin of a 4096-point transform at 44.1 kHz.
    EXPECT_NEAR(PlayerFixture::zeroCrossingHz(out, 44100, 2 * 44100, 44100.0), 1000.0, 44100.0 / 4096.0);
    EXPECT_NEAR(deck.get(Player::PlayUnitParameter_Position) - start, 4.0 * 44100.0 * 1.08, 3000.0);
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, FourBeatLoopRepeatsExceptForTheCrossfade)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(20.0);
    deck.load(shape, "loop.wav");
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get()));
    const float fpb = deck.get(Player::PlayUnitParameter_FramesPerBeat);
    ASSERT_EQ(fpb, 22050.0f);
    const int64_t loopStart = kLead + 44100;
    const auto length = int64_t(4 * fpb);
    deck.set(Player::PlayUnitParameter_LoopStart, float(loopStart));
    deck.set(Player::PlayUnitParameter_LoopEnd, float(loopStart + length));
    deck.set(Player::PlayUnitParameter_PlayMode, 2.0f);
    deck.set(Player::PlayUnitParameter_Position, float(loopStart - 1000));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    // Played from just before the loop, as a deck that sets a loop while playing into it.
    const std::vector<float> out = deck.play(size_t(1000 + 4 * length + 4000));

    // Where the first turn starts in the output: the loop start's frames.
    const std::vector<float> source = PlayerFixture::trackSamples(shape, 0);
    const size_t loopSource = size_t(loopStart - kLead);
    const auto match = bestMatch(out, source, loopSource + 2000, 2048, 1000 + 2 * length + 2000 - 64, 1000 + 2 * length + 2000 + 200);
    ASSERT_LT(match.second, 2e-3f);
    const int64_t turn = match.first - 2000;

    // Every turn repeats the one before sample for sample.
    for (int64_t t = turn + 100; t < turn + 100 + length; ++t) {
        ASSERT_NEAR(out[size_t(t)], out[size_t(t + length)], 1e-6f) << t;
    }
    // Against a seamless loop the output differs only in the crossfade after each wrap.
    std::vector<int64_t> different;
    for (int64_t t = turn - 5000; t < turn + length + 3000; ++t) {
        const int64_t k = t >= turn ? (t - turn) % length : length - (turn - t);
        if (std::fabs(out[size_t(t)] - source[loopSource + size_t(k)]) > 2e-3f)
            different.push_back(t);
    }
    ASSERT_FALSE(different.empty());
    for (int64_t t : different) {
        const int64_t sinceWrap = (t - turn + length) % length;
        EXPECT_LT(sinceWrap, 64 + 16) << t;
    }
    EXPECT_LE(different.size(), 2u * (64u + 16u));
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, CueAndJumpLandOnTheRequestedFrame)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(20.0);
    deck.load(shape, "cue.wav");
    const std::vector<float> source = PlayerFixture::trackSamples(shape, 0);
    const int64_t cue = kLead + 100000;
    deck.set(Player::PlayUnitParameter_Position, float(cue));
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Position), float(cue));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    std::vector<float> out = deck.play(20000);
    auto match = bestMatch(out, source, 100000 + 1000, 4096, 1000 - 8, 1000 + 32);
    EXPECT_LT(match.second, 2e-3f);
    const int64_t delay = match.first - 1000;
    EXPECT_GE(delay, 0);

    // A jump while playing (quantize off): the output continues from the new frame.
    const int64_t jump = kLead + 300000;
    deck.set(Player::PlayUnitParameter_Position, float(jump));
    out = deck.play(20000);
    match = bestMatch(out, source, 300000 + 2000, 4096, 2000 - 8 - kBuffer, 2000 + 32 + kBuffer);
    EXPECT_LT(match.second, 2e-3f);
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, LoadNotificationsArriveInOrderOnTheWorker)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(30.0);
    deck.load(shape, "notes.wav");
    const auto entries = deck.log->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().name, "ZvPlayerLoadReady");
    EXPECT_EQ(entries.back().name, "ZvWaveDataCompleted");
    size_t adds = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].thread, entries.front().thread) << i;
        if (i > 0 && i + 1 < entries.size()) {
            EXPECT_EQ(entries[i].name, "ZvWaveDataAdd") << i;
        }
        adds += entries[i].name == "ZvWaveDataAdd";
    }
    EXPECT_NE(entries.front().thread, std::this_thread::get_id());
    // 162 chunks of the track after the silent one: 2 more while preparing, 160 in the loop,
    // a report after its 2nd chunk and every 10th after that.
    EXPECT_EQ(adds, 16u);
}

TEST_F(ZvAudioUnitPlayerTest, TwoSyncedDecksStayOnTheMasterBeat)
{
    ZvObjectPtr<ZvAudioUnitClock> clock = PlayerFixture::runningClock(128.0f);
    ASSERT_TRUE(clock);

    const double bpms[2] = {120.0, 125.0};
    std::unique_ptr<Deck> decks[2];
    for (int i = 0; i < 2; ++i) {
        decks[i] = std::make_unique<Deck>(44100, clock.get(), uint32_t(i));
        PlayerFixture::TrackShape shape = sweepTrack(125.0);
        shape.bpm = bpms[i];
        decks[i]->load(shape, "sync" + std::to_string(i) + ".wav");
        Deck& deck = *decks[i];
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0,
                                           ZvNumber::numberWithFloat(float(bpms[i]), 2).get()));
        const std::vector<int32_t> beats = PlayerFixture::gridFrames(shape);
        ZvObjectPtr<ZvData> grid = ZvData::dataWithBytes(beats.data(), uint32_t(beats.size() * 4));
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0, grid.get()));
        deck.set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
        deck.set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
        // Cued on a grid line, as a deck is before it is started in sync.
        deck.set(Player::PlayUnitParameter_Position, float(kLead + beats[size_t(4 * (i + 1))]));
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
    }

    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    double seconds = 1.0;
    float worst = 0.0f;
    const double masterHalfBeat = 44100.0 * 60.0 / 128.0 / 2.0;
    // Started on grid lines, the decks are first kicked apart by the resync after the tempo
    // match, then pulled in gently (the resampler glides to every correction); once settled,
    // 60 seconds are measured.
    constexpr int kSettle = 45;
    for (int b = 0; b * kBuffer < (kSettle + 60) * 44100; ++b) {
        clock->render(seconds, 0, kBuffer, nullptr);
        seconds += double(kBuffer) / 44100.0;
        float phase[2];
        for (int i = 0; i < 2; ++i) {
            decks[i]->renderOnce(buffers);
            const float p = decks[i]->get(Player::PlayUnitParameter_Position);
            const float g = decks[i]->get(Player::PlayUnitParameter_NearestBeat);
            const float fpb = decks[i]->get(Player::PlayUnitParameter_FramesPerBeat);
            // The half-beat phase, the unit beat sync aligns.
            float h = 2.0f * (p - g) / fpb;
            h -= std::floor(h);
            phase[i] = h;
        }
        float difference = std::fabs(phase[0] - phase[1]);
        difference = std::min(difference, 1.0f - difference);
        if (b * kBuffer > kSettle * 44100)
            worst = std::max(worst, difference * float(masterHalfBeat));
    }
    EXPECT_LE(worst, 64.0f);
    for (int i = 0; i < 2; ++i) {
        // Both play at the master's tempo.
        EXPECT_NEAR(decks[i]->get(Player::PlayUnitParameter_Pitch) * float(bpms[i]), 128.0f, 0.01f) << i;
        EXPECT_EQ(decks[i]->allocations, 0) << i;
    }
}


TEST_F(ZvAudioUnitPlayerTest, TrackEndIsPostedOffTheAudioThread)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 2.0;
    deck.load(shape, "end.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 80000));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(40000);
    ASSERT_TRUE(deck.log->waitFor("ZvPlayerTrackEnded"));
    for (const auto& entry : deck.log->entries())
        if (entry.name == "ZvPlayerTrackEnded") {
            EXPECT_NE(entry.thread, std::this_thread::get_id());
        }
    EXPECT_EQ(deck.allocations, 0);
}

// A controller plug-in that pins and unpins for every cue change can ask faster than the cache's
// worker loads blocks. A track loaded meanwhile must still learn its length, or the deck plays
// silence past its end for ever and nobody hears of the end.
TEST_F(ZvAudioUnitPlayerTest, TrackEndComesWhilePinsAndUnpinsFlood)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 2.0;
    deck.load(shape, "flood-first.wav");
    const std::string second = PlayerFixture::temporaryPath("flood-second.wav");
    ASSERT_TRUE(PlayerFixture::writeTrack(second, shape));

    std::atomic<bool> flooding{true};
    std::atomic<int64_t> steps{0};
    {
        TestThread plugin([&] {
            for (int64_t step = 0; flooding.load(); ++step) {
                const auto frame = float(kLead + step % 40000);
                deck.set(Player::PlayUnitParameter_PinBlock, frame);
                deck.set(Player::PlayUnitParameter_UnpinBlock, frame);
                steps.fetch_add(1);
            }
        });
        // Well past what a thread's queue holds before the load begins, and on through it.
        awaitState([&] { return steps.load() > int64_t(Platform::messageQueueLimit); });
        deck.log = std::make_unique<NotificationLog>(deck.unit.get());
        EXPECT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_TrackPath, 0, 0, str(second).get()));
        EXPECT_TRUE(deck.log->waitFor("ZvWaveDataCompleted"));
        flooding = false;
    }

    const int64_t frames = int64_t(shape.seconds * shape.rate) + kLead;
    awaitState([&] {
        deck.unit->decoderCache()->runPass();
        return deck.unit->transport()->frameCount() >= frames;
    });
    deck.set(Player::PlayUnitParameter_Position, float(frames - 20000));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(size_t(shape.rate));  // a second: well past the end
    EXPECT_TRUE(deck.log->waitFor("ZvPlayerTrackEnded"));
}

TEST_F(ZvAudioUnitPlayerTest, VolumeSwitchRampsToSilence)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 3.0;
    deck.load(shape, "volume.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(4096);
    deck.set(Player::PlayUnitParameter_VolumeSwitch, 0.0f, 0);
    deck.set(Player::PlayUnitParameter_VolumeSwitch, 1.0f, 1);  // step 0.0015625: 640 samples
    const std::vector<float> out = deck.play(2048);
    EXPECT_GT(std::fabs(out[100]) + std::fabs(out[101]) + std::fabs(out[102]), 0.0f);
    // The gain steps down by 0.0015625 per sample: 640 samples, one more may take the last step.
    for (size_t i = 640; i < 643; ++i) {
        EXPECT_LT(std::fabs(out[i]), 0.002f) << i;
    }
    for (size_t i = 643; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0.0f) << i;
    }
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, StudderAtZeroRepeatsTheSameFrames)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(5.0);
    deck.load(shape, "studder.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 44100));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(4096);
    deck.set(Player::PlayUnitParameter_Studder, 0.0f);
    const std::vector<float> out = deck.play(4 * 3000 + 4096);
    // Once the first 3000 frames have played, every 3000 frames are the same 3000 frames.
    size_t same = 0;
    for (size_t t = 5000; t < 5000 + 3000; ++t)
        same += std::fabs(out[t] - out[t + 3000]) < 1e-4f;
    EXPECT_GT(same, 3000u - 200u);
    const float anchor = deck.get(Player::PlayUnitParameter_Position);
    deck.play(6000);
    EXPECT_NEAR(deck.get(Player::PlayUnitParameter_Position), anchor, 3000.0f);
}

TEST_F(ZvAudioUnitPlayerTest, MouseScratchSpeedFollowsTheTarget)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(5.0);
    deck.load(shape, "scratch.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 44100));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(2048);
    for (uint32_t id : {Player::PlayUnitParameter_MouseScratch, Player::PlayUnitParameter_JogScratch}) {
        deck.set(id, 1.0f);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_ScratchActive), 1.0f);
        const float position = deck.get(Player::PlayUnitParameter_Position);
        deck.set(Player::PlayUnitParameter_ScratchPosition, position + 441.0f);
        PlayerFixture::CallerBuffers buffers(2, 64);
        deck.renderOnce(buffers, 64);
        // 441 frames ahead: 441 x 0.0005 x 1.5.
        EXPECT_NEAR(deck.unit->resampler()->targetPitch(), 0.33f, 0.01f) << id;
        deck.set(id, 0.0f);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_ScratchActive), 0.0f);
    }
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, KeyLockSpreadsStepsOverRenderCalls)
{
    struct Case
    {
        uint32_t buffer;
        int32_t stages;
        bool small;
    } cases[] = {{1024, 0, false}, {128, 6, false}, {64, 6, true}};
    for (const Case& c : cases) {
        Deck deck;
        PlayerFixture::TrackShape shape;
        shape.seconds = 3.0;
        deck.load(shape, "stages.wav");
        deck.set(Player::PlayUnitParameter_TimeStretchEnabled, 1.0f);
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        PlayerFixture::CallerBuffers buffers(2, c.buffer);
        for (int i = 0; i < 40; ++i)
            deck.renderOnce(buffers, c.buffer);
        // The render size is taken again at the next step after property 12.
        ASSERT_TRUE(deck.unit->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, ZvNumber::numberWithInt(int32_t(c.buffer)).get()));
        for (int i = 0; i < 40; ++i)
            deck.renderOnce(buffers, c.buffer);
        ASSERT_TRUE(deck.unit->isTimeStretchRunning());
        const auto& records = deck.unit->stretchRecords();
        ASSERT_EQ(records.count(), 2u);
        EXPECT_EQ(records[0].stagesPerStep, c.stages) << c.buffer;
        EXPECT_EQ(records[0].smallBuffer != 0, c.small) << c.buffer;
        EXPECT_EQ(records[1].stagesPerStep, records[0].stagesPerStep);
        EXPECT_EQ(deck.allocations, 0);
    }
}


// Tells of the worker thread's start and end, with the thread each came on.
class ThreadListener : public ZvAudioUnitBackgroundListener
{
public:
    void audioUnitBackgroundThreadWillStart(ZvAudioUnit* unit) override
    {
        started = std::this_thread::get_id();
        startUnit = unit;
    }
    void audioUnitBackgroundThreadDidFinish(ZvAudioUnit*) override { finished = std::this_thread::get_id(); }
    std::atomic<std::thread::id> started{};
    std::atomic<std::thread::id> finished{};
    std::atomic<ZvAudioUnit*> startUnit{nullptr};
};

TEST_F(ZvAudioUnitPlayerTest, DelegateHearsOfTheWorkerThreadOnIt)
{
    ThreadListener listener;
    ThreadListener other;
    ZvObjectPtr<Player> unit = Player::playerUnit();
    ASSERT_TRUE(unit->setDelegate(&listener));
    EXPECT_FALSE(unit->setDelegate(&other));
    ASSERT_TRUE(unit->start());
    EXPECT_EQ(listener.startUnit.load(), unit.get());
    ASSERT_TRUE(unit->stop());
    EXPECT_NE(listener.started.load(), std::thread::id());
    EXPECT_NE(listener.started.load(), std::this_thread::get_id());
    EXPECT_EQ(listener.finished.load(), listener.started.load());
    EXPECT_EQ(other.started.load(), std::thread::id());
}

TEST_F(ZvAudioUnitPlayerTest, GridAndParametersChangeWhileAnotherThreadRenders)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(20.0);
    deck.load(shape, "threads.wav");
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    // The render goes on until the other side has changed the deck this many times, however
    // the two threads are scheduled on a busy machine.
    constexpr int kRounds = 20;
    constexpr int kLeastBuffers = 1500;
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::atomic<int> silentBuffers{0};
    std::atomic<int> rendered{0};
    TestThread audio([&] {
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        for (int i = 0; i < kLeastBuffers || rounds.load() < kRounds; ++i) {
            silentBuffers += renderIsSilent(deck, buffers, i);
            ++rendered;
        }
        done = true;
    });
    std::vector<int32_t> grid = PlayerFixture::gridFrames(shape);
    while (!done) {
        grid[0] = rounds;  // a different grid each time
        ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * 4));
        EXPECT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0, data.get()));
        deck.set(Player::PlayUnitParameter_Pitch, rounds % 2 ? 1.02f : 0.98f);
        float nearest = 100000.0f;
        EXPECT_TRUE(deck.unit->getParameter(Player::PlayUnitParameter_NearestBeat, 0, 1, &nearest));
        ++rounds;
        // Changes come as often as the render runs, not in a loop that never lets go of the
        // unit: on a machine with fewer cores than busy threads the render would never lock it.
        const int seen = rendered.load();
        while (!done && rendered.load() == seen)
            std::this_thread::yield();
    }
    audio.join();
    // The last round's changes are the ones in effect, none lost to the render or overtaken by
    // an earlier one: its grid (first line moved to its round's number) and its pitch, once a
    // render has applied what was queued while the last one ran.
    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    deck.renderOnce(buffers);
    const int last = rounds.load() - 1;
    EXPECT_EQ(deck.unit->transport()->beatPositions()[0], last + int32_t(PlayerFixture::kLead));
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Pitch), last % 2 ? 1.02f : 0.98f);
    // A buffer the render could not lock plays silence (this loop holds the unit as often as it
    // can); the rest play.
    EXPECT_LT(silentBuffers.load(), rendered.load());
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), uint32_t(grid.size()) + 10u);
}


// ---- Other threads beside a playing deck

// What the other thread does, over and over, while the deck plays.
enum class Beside {
    GridReads,      // the beat grid property, as the decoding worker's waveform updates read it
    PropertyReads,  // the other properties the panels and the worker read
    GridSearches,   // the grid line nearest a frame (a cue set on the beat)
    GridEdits,      // a new grid handed to the deck, as the grid editor does on every drag step
};

struct BesideCase
{
    const char* name;
    Beside work;
    uint32_t rate;
    bool keyLock;
};

class DeckBesideAnotherThread : public ::testing::TestWithParam<BesideCase>
{
protected:
    void SetUp() override { PlayerFixture::startServices(); }
};

// Whatever another thread reads or hands over, every buffer the device asks for is played: the
// deck moves on by every buffer and none of them is silence.
TEST_P(DeckBesideAnotherThread, LosesNoBuffer)
{
    const BesideCase& c = GetParam();
    Deck deck(c.rate);
    PlayerFixture::TrackShape shape = sweepTrack(40.0);
    shape.rate = c.rate;
    deck.load(shape, std::string("beside_") + c.name + ".wav");
    const std::vector<int32_t> grid = PlayerFixture::gridFrames(shape);
    const ZvObjectPtr<ZvData> gridData = ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * 4));
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0, gridData.get()));
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get()));
    if (c.keyLock)
        deck.set(Player::PlayUnitParameter_TimeStretchEnabled, 1.0f);
    deck.set(Player::PlayUnitParameter_Position, float(kLead + int64_t(c.rate)));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    // Past the start's fade before anything is counted.
    PlayerFixture::CallerBuffers warmUp(2, kBuffer);
    for (int i = 0; i < 16; ++i)
        deck.renderOnce(warmUp);
    const float from = deck.get(Player::PlayUnitParameter_Position);

    // At least as many buffers as 20 s of playing, rendered as fast as the machine goes: the other
    // thread meets the render far more often than in real time. On a busy machine the other
    // thread may be given little time, so the render goes on until it has done its share, within
    // what the track holds.
    constexpr int kBuffers = 1700;
    constexpr int kMostBuffers = 3000;
    constexpr int kLeastWorks = 50;
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0};
    std::atomic<int> silentBuffers{0};
    std::atomic<int> works{0};
    TestThread audio([&] {
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        for (int i = 0; i < kMostBuffers && (i < kBuffers || works.load() <= kLeastWorks); ++i) {
            silentBuffers += renderIsSilent(deck, buffers, i);
            ++rendered;
        }
        done = true;
    });
    // The other thread comes to a deck that is playing, as the device keeps pulling it.
    while (rendered.load() < 8)
        std::this_thread::yield();
    while (!done) {
        ZvObjectPtr<ZvObject> value;
        switch (c.work) {
        case Beside::GridReads:
            deck.unit->getProperty(value, Player::PlayUnitProperty_BeatGrid, 0, 0);
            ASSERT_TRUE(dynamic_cast<ZvData*>(value.get()));
            ASSERT_EQ(dynamic_cast<ZvData*>(value.get())->length(), grid.size() * 4);
            break;
        case Beside::PropertyReads:
            for (uint32_t id : {uint32_t(kZvAudioUnitPropertySampleRate), uint32_t(kZvAudioUnitPropertyStreamFormat),
                                uint32_t(kZvAudioUnitPropertyRunning), uint32_t(Player::PlayUnitProperty_TrackPath),
                                uint32_t(Player::PlayUnitProperty_WaveformResolution),
                                uint32_t(Player::PlayUnitProperty_Bpm), uint32_t(Player::PlayUnitProperty_TrackLength),
                                uint32_t(Player::PlayUnitProperty_ExpectedLength),
                                uint32_t(Player::PlayUnitProperty_FramesPerBeat),
                                uint32_t(Player::PlayUnitProperty_BeatGridRate),
                                uint32_t(Player::PlayUnitProperty_StretchSlot)}) {
                deck.unit->getProperty(value, id, 0, 0);
                ASSERT_TRUE(value) << id;
            }
            break;
        case Beside::GridSearches: {
            // A frame a little after a line finds that line.
            const size_t line = 8 + size_t(works.load()) % (grid.size() / 2);
            float frame = float(kLead + grid[line] + 100);
            ASSERT_TRUE(deck.unit->getParameter(Player::PlayUnitParameter_NearestBeat, 0, 1, &frame));
            ASSERT_EQ(frame, float(kLead + grid[line]));
            break;
        }
        case Beside::GridEdits: {
            // The deck's own lines, edited in its frames and handed back in place.
            ZvObjectPtr<ZvMutableData> edited = ZvMutableData::dataWithData(gridData.get());
            ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, edited.get()));
            break;
        }
        }
        ++works;
    }
    audio.join();
    const int buffers = rendered.load();
    const float moved = deck.get(Player::PlayUnitParameter_Position) - from;
    const int lost = int(std::lround((float(buffers) * float(kBuffer) - moved) / float(kBuffer)));
    EXPECT_EQ(silentBuffers.load(), 0) << "silent buffers in " << buffers << " (" << works.load() << " "
                                       << c.name << " beside them)";
    EXPECT_NEAR(moved, float(buffers) * float(kBuffer), float(kBuffer) / 2.0f)
        << "the deck fell " << lost << " buffers behind the device (" << works.load() << " " << c.name
        << " beside it)";
    EXPECT_GT(works.load(), kLeastWorks) << "the other thread hardly ran in " << buffers << " buffers";
    // The grid is the one handed over, whole.
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), uint32_t(grid.size()) + 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, DeckBesideAnotherThread,
    ::testing::Values(BesideCase{"GridReads", Beside::GridReads, 44100, false},
                      BesideCase{"GridReadsKeyLock48k", Beside::GridReads, 48000, true},
                      BesideCase{"PropertyReads", Beside::PropertyReads, 44100, false},
                      BesideCase{"PropertyReadsKeyLock48k", Beside::PropertyReads, 48000, true},
                      BesideCase{"GridSearches", Beside::GridSearches, 44100, true},
                      BesideCase{"GridSearches48k", Beside::GridSearches, 48000, false},
                      BesideCase{"GridEdits", Beside::GridEdits, 44100, false},
                      BesideCase{"GridEditsKeyLock48k", Beside::GridEdits, 48000, true}),
    [](const ::testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });

TEST_F(ZvAudioUnitPlayerTest, KeyLockEngagesAtTheDecksStaggerSlot)
{
    for (int slot : {0, 4}) {
        Deck deck;
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_StretchSlot, 0, 0, ZvNumber::numberWithInt(slot).get()));
        PlayerFixture::TrackShape shape;
        shape.seconds = 3.0;
        deck.load(shape, "stagger.wav");
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        deck.play(8 * kBuffer);
        deck.set(Player::PlayUnitParameter_TimeStretchEnabled, 1.0f);
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        int calls = 0;
        while (!deck.unit->isTimeStretchRunning() && calls < 20) {
            deck.renderOnce(buffers);
            ++calls;
        }
        EXPECT_TRUE(deck.unit->isTimeStretchRunning()) << slot;
        EXPECT_LE(calls, 10) << slot;
    }
}


// ---- Parameters while the deck renders

TEST_F(ZvAudioUnitPlayerTest, ParametersHammeredWhileRenderingNeverSilenceTheDeck)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(20.0);
    deck.load(shape, "hammer.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 2000));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(4 * kBuffer);  // past the fade-in: every buffer from here holds the track

    // The render runs until the hammering is over (at least 200 buffers, at most the 17 s of
    // track left), the hammering starts once the render runs.
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0};
    std::atomic<int> silent{0};
    std::atomic<int> allocations{0};
    TestThread audio([&] {
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        for (int i = 0; i < 1500 && (i < 200 || !done); ++i) {
            deck.unit->decoderCache()->runPass();
            {
                TestSupport::RenderAllocationScope scope;
                deck.unit->render(double(i) * kBuffer, 0, kBuffer, buffers.list());
                allocations += scope.allocations() + scope.frees();
            }
            float energy = 0.0f;
            for (uint32_t k = 0; k < kBuffer; ++k)
                energy += std::fabs(buffers.channel(0)[k]);
            silent += energy == 0.0f;
            ++rendered;
        }
    });
    awaitState([&] { return rendered.load() >= 10; });

    // Plain values a controller sets all the time; each reads back at once as what was set.
    struct Change
    {
        uint32_t id;
        uint32_t element;
        float first;
        float second;
        float readFirst;
        float readSecond;
        float tolerance;
    } changes[] = {
        {Player::PlayUnitParameter_Pitch, 0, 1.0f, 1.01f, 1.0f, 1.01f, 0.0f},
        {Player::PlayUnitParameter_Tempo, 0, 1.0f, 9.0f, 1.0f, 4.0f, 0.0f},
        // Decibels come back through the unit's fast logarithm.
        {Player::PlayUnitParameter_OutputGainDb, 0, 0.0f, -1.0f, 0.0f, -1.0f, 0.01f},
        {Player::PlayUnitParameter_ScratchInertia, 0, 0.5f, 5.0f, 0.5f, 2.0f, 0.0f},
        {Player::PlayUnitParameter_VolumeSwitch, 1, 0.0f, 1.0f, 0.009375f, 0.0015625f, 1e-6f},
        {Player::PlayUnitParameter_QuantizeDisabled, 0, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {Player::PlayUnitParameter_Transpose, 0, 0.0f, 2.0f, 0.0f, 2.0f, 1e-4f},
    };
    float lastPosition = 0.0f;
    for (int rounds = 0; rounds < 150; ++rounds) {
        const bool odd = rounds % 2;
        for (const Change& c : changes) {
            ASSERT_TRUE(deck.unit->setParameter(c.id, 0, c.element, odd ? c.second : c.first));
            float value = -100.0f;
            ASSERT_TRUE(deck.unit->getParameter(c.id, 0, c.element, &value));
            ASSERT_NEAR(value, odd ? c.readSecond : c.readFirst, c.tolerance) << "id " << c.id << " round " << rounds;
        }
        // The deck plays forwards all along.
        const float position = deck.get(Player::PlayUnitParameter_Position);
        ASSERT_GE(position, lastPosition);
        lastPosition = position;
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 1.0f);
    }
    done = true;
    audio.join();
    EXPECT_EQ(silent.load(), 0);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(lastPosition, float(kLead + 2000 + 4 * kBuffer));
}

TEST_F(ZvAudioUnitPlayerTest, SetsReadBackAlikeQueuedOrAppliedAtOnce)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(5.0);
    deck.load(shape, "quiet.wav");
    deck.play(kBuffer);
    // Right after a render, and long after one: the same answers either way.
    for (int pause : {0, 300}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        const float start = float(kLead + 10000 + pause);
        deck.set(Player::PlayUnitParameter_LoopEnd, start + 500.0f);
        deck.set(Player::PlayUnitParameter_LoopStart, start + 900.0f);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_LoopEnd), start + 900.0f) << "a start beyond the end moves it";
        deck.set(Player::PlayUnitParameter_Position, start);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_Position), start) << pause;
        deck.set(Player::PlayUnitParameter_MouseScratch, 1.0f);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_ScratchActive), 1.0f) << pause;
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_ScratchPosition), start) << pause;
        deck.set(Player::PlayUnitParameter_MouseScratch, 0.0f);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_MouseScratch), 0.0f) << pause;
    }
    // A stop applies what is still queued: the unit's own values survive into the next start.
    deck.play(kBuffer);
    deck.set(Player::PlayUnitParameter_Tempo, 1.25f);
    ASSERT_TRUE(deck.unit->stop());
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Tempo), 1.25f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 0.0f);
    EXPECT_FALSE(deck.unit->setParameter(Player::PlayUnitParameter_Run, 0, 0, 1.0f));
    ASSERT_TRUE(deck.unit->start());
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Tempo), 1.25f);
}

// ---- Quantize

TEST_F(ZvAudioUnitPlayerTest, QuantizeSwitchReachesTheTransportAndSteersSeeks)
{
    Deck deck;
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_QuantizeDisabled), 1.0f) << "off until the owner turns it on";
    EXPECT_TRUE(deck.unit->transport()->quantizeDisabled());
    const PlayerFixture::TrackShape shape = sweepTrack(20.0);
    deck.load(shape, "quantize.wav");
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get()));
    const std::vector<int32_t> beats = PlayerFixture::gridFrames(shape);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0,
                                       ZvData::dataWithBytes(beats.data(), uint32_t(beats.size() * 4)).get()));
    const float half = deck.get(Player::PlayUnitParameter_FramesPerBeat) / 2.0f;
    ASSERT_EQ(half, 11025.0f);
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 5000));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(3000);

    struct Case
    {
        float quantizeDisabled;
        float request;  // frames on from the position
    } cases[] = {{0.0f, 100000.0f}, {1.0f, 100000.0f}, {0.0f, 37777.0f}, {1.0f, 37777.0f}, {0.0f, -20000.0f}};
    for (const Case& c : cases) {
        deck.set(Player::PlayUnitParameter_QuantizeDisabled, c.quantizeDisabled);
        deck.play(kBuffer);
        EXPECT_EQ(deck.unit->transport()->quantizeDisabled(), c.quantizeDisabled != 0.0f);
        const float from = deck.get(Player::PlayUnitParameter_Position);
        const float request = from + c.request;
        deck.set(Player::PlayUnitParameter_Position, request);
        const float landed = deck.get(Player::PlayUnitParameter_Position);
        SCOPED_TRACE(testing::Message() << "quantize off " << c.quantizeDisabled << " request " << c.request);
        if (c.quantizeDisabled != 0.0f) {
            EXPECT_EQ(landed, request);
        } else {
            // A whole number of half beats on, as near the grid line nearest the request as that
            // allows: the beat phase is kept. Counted from the frame the resampler had taken,
            // a frame past the one reported as heard.
            const float steps = (landed - from) / half;
            EXPECT_NEAR(steps, std::round(steps), 1.5f / half);
            const float nearest = float(deck.unit->transport()->snapToBeat(int64_t(request)));
            EXPECT_LE(std::fabs(landed - nearest), half / 2.0f + 1.0f);
        }
        deck.play(kBuffer);
    }
    // The switch outlives a stop and a start.
    deck.set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
    ASSERT_TRUE(deck.unit->stop());
    ASSERT_TRUE(deck.unit->start());
    EXPECT_FALSE(deck.unit->transport()->quantizeDisabled());
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_QuantizeDisabled), 0.0f);
}


// ---- More of the main road: 48 kHz, scratch release, the loop seam

TEST_F(ZvAudioUnitPlayerTest, At48kHzPlaysTheTrackAfterItsLeadInAndPitchesUp)
{
    constexpr uint32_t kRate = 48000;
    struct Case
    {
        float pitch;
    } cases[] = {{1.0f}, {1.08f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Deck deck(kRate);
        PlayerFixture::TrackShape shape = sweepTrack(8.0);
        shape.rate = kRate;
        if (c.pitch != 1.0f) {
            shape.toneHz = shape.sweepToHz = 1000.0;
            shape.clickLevel = 0.0f;
        }
        deck.load(shape, "rate48.wav");
        deck.set(Player::PlayUnitParameter_Pitch, c.pitch);
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        const auto frames = size_t(shape.seconds * kRate);
        const std::vector<float> out = deck.play(frames / 2);
        EXPECT_EQ(deck.allocations, 0);
        if (c.pitch == 1.0f) {
            // The track's own frames, one for one, after the 8192 silent frames of the raw files.
            const std::vector<float> source = PlayerFixture::trackSamples(shape, 0);
            const auto [offset, error] = bestMatch(out, source, 1000, 4096, kLead + 1000 - 8, kLead + 1000 + 32);
            EXPECT_GE(offset, kLead + 1000);
            EXPECT_LT(error, 2e-3f);
            float worst = 0.0f;
            for (size_t k = 0; size_t(offset - 1000) + k < out.size(); ++k)
                worst = std::max(worst, std::fabs(out[size_t(offset - 1000) + k] - source[k]));
            EXPECT_LT(worst, 2e-3f);
        } else {
            // 1000 Hz plays 8% higher, and the track is used up 8% faster.
            const size_t from = kLead + kRate / 2;
            EXPECT_NEAR(PlayerFixture::zeroCrossingHz(out, from, kRate, double(kRate)), 1000.0 * c.pitch, 2.0);
            EXPECT_NEAR(deck.get(Player::PlayUnitParameter_Position), double(out.size()) * c.pitch, 600.0);
        }
    }
}

TEST_F(ZvAudioUnitPlayerTest, LengthReportsFromTheWorkerNeverSilenceABufferThatPlays)
{
    // A deck plays a track while its worker still decodes and reports lengths; the render
    // must not lose a buffer to a report.
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 10.0;
    deck.load(shape, "reports.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 44100));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(4 * kBuffer);

    // The track's own length, as the worker reports it before the last chunk is written.
    const auto frames = uint64_t(shape.seconds * shape.rate);
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    // Small buffers: many renders meet the reports.
    constexpr uint32_t kSmall = 64;
    constexpr int kRenders = 4000;
    PlayerFixture::CallerBuffers buffers(2, kSmall);
    int silent = 0;
    {
        TestThread worker([&] {
            while (!stop.load()) {
                deck.unit->decompressorLengthChanged(frames);
                ++reports;
            }
        });
        for (int i = 0; i < kRenders; ++i) {
            deck.renderOnce(buffers, kSmall);
            const float* out = buffers.channel(0);
            if (std::all_of(out, out + kSmall, [](float v) { return v == 0.0f; }))
                ++silent;
        }
        stop = true;
    }
    EXPECT_GT(reports.load(), 0);
    EXPECT_EQ(silent, 0) << "of " << kRenders << " buffers, with " << reports.load() << " reports";
    EXPECT_EQ(deck.allocations, 0);
}

TEST_F(ZvAudioUnitPlayerTest, ScratchReleaseReturnsToThePitchAtTheInertiaRate)
{
    constexpr float kPitch = 1.05f;
    constexpr double kToneHz = 1000.0;
    constexpr size_t kWindow = 8 * kBuffer;
    struct Case
    {
        float inertia;
    } cases[] = {{2.0f}, {1.0f}, {0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inertia);
        Deck deck;
        PlayerFixture::TrackShape shape;
        shape.seconds = 20.0;
        shape.toneHz = shape.sweepToHz = kToneHz;
        deck.load(shape, "inertia.wav");
        deck.set(Player::PlayUnitParameter_ScratchInertia, c.inertia);
        deck.set(Player::PlayUnitParameter_Pitch, kPitch);
        deck.set(Player::PlayUnitParameter_Position, float(kLead + 44100));
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        deck.play(8 * kBuffer);

        // The jog wheel is grabbed and held where the deck is: it comes to a stop there.
        deck.set(Player::PlayUnitParameter_JogScratch, 1.0f);
        deck.play(200 * kBuffer);
        const std::vector<float> held = deck.play(kWindow);
        EXPECT_LT(PlayerFixture::zeroCrossingHz(held, 0, kWindow, 44100.0), 0.05 * kToneHz) << "held";

        // Released: each 512-frame slice moves the jog speed (2.1 - inertia) x 512 x 0.0000521
        // towards 1, and within twice that of 1 it is 1 (inertia 0: at once); the deck is sent
        // to pitch x jog speed.
        deck.set(Player::PlayUnitParameter_JogScratch, 0.0f);
        const float step = (2.1f - c.inertia) * float(kBuffer) * 0.0000521f;
        float jog = deck.get(Player::PlayUnitParameter_JogSpeed);
        EXPECT_LT(std::fabs(jog), 0.05f);
        const float released = jog;
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        std::vector<float> out;
        std::vector<float> model;  // pitch x jog speed over each buffer
        int sinceArrival = 0;
        while (sinceArrival < 200 && out.size() < 2000 * kBuffer) {
            deck.renderOnce(buffers);
            const float now = deck.get(Player::PlayUnitParameter_JogSpeed);
            if (c.inertia == 0.0f || jog == 1.0f)
                EXPECT_EQ(now, 1.0f);
            else if (jog + step < 1.0f - 2.0f * step)
                ASSERT_NEAR(now, jog + step, 1e-5f) << out.size() / kBuffer;
            else
                ASSERT_EQ(now, 1.0f) << out.size() / kBuffer;
            jog = now;
            sinceArrival += jog == 1.0f;
            out.insert(out.end(), buffers.channel(0), buffers.channel(0) + kBuffer);
            model.push_back(kPitch * jog);
        }
        ASSERT_EQ(jog, 1.0f);
        const size_t slicesToPitch = model.size() - 200 + 1;
        const double ruleSlices = c.inertia == 0.0f ? 1.0 : std::ceil((1.0 - 2.0 * step - double(released)) / step);
        EXPECT_NEAR(double(slicesToPitch), ruleSlices, 1.0);

        // The rendered speed, from the tone's frequency over windows of 8 buffers: it rises
        // steadily behind the speed sent, and ends at the pitch. In jog mode the resampler
        // glides by about 0.17 d^2 per 64-frame block over a distance d, so a speed rising by
        // `step` per buffer is followed at about sqrt(step / 1.36).
        const double lag = c.inertia == 0.0f ? 1.0 : 1.5 * std::sqrt(double(step) / 1.36) + 0.02;
        double previous = 0.0;
        for (size_t w = 0; w + kWindow <= out.size(); w += kWindow) {
            const double speed = PlayerFixture::zeroCrossingHz(out, w, kWindow, 44100.0) / kToneHz;
            double sent = 0.0;
            for (size_t b = w / kBuffer; b < (w + kWindow) / kBuffer; ++b)
                sent += model[b] / 8.0;
            EXPECT_GE(speed, previous - 0.01) << "window " << w / kBuffer;
            EXPECT_LE(speed, sent + 0.01) << "window " << w / kBuffer;
            EXPECT_GE(speed, sent - lag) << "window " << w / kBuffer;
            previous = speed;
        }
        const double last = PlayerFixture::zeroCrossingHz(out, out.size() - kWindow, kWindow, 44100.0) / kToneHz;
        EXPECT_NEAR(last, kPitch, 0.005);
        EXPECT_EQ(deck.allocations, 0);
    }
}

TEST_F(ZvAudioUnitPlayerTest, LoopSeamCrossfadesTheLoopEndIntoItsStart)
{
    Deck deck;
    const PlayerFixture::TrackShape shape = sweepTrack(20.0);
    deck.load(shape, "seam.wav");
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get()));
    const auto length = int64_t(4 * deck.get(Player::PlayUnitParameter_FramesPerBeat));
    const int64_t loopStart = kLead + 3 * 44100 + 123;
    deck.set(Player::PlayUnitParameter_LoopStart, float(loopStart));
    deck.set(Player::PlayUnitParameter_LoopEnd, float(loopStart + length));
    deck.set(Player::PlayUnitParameter_PlayMode, 2.0f);
    deck.set(Player::PlayUnitParameter_Position, float(loopStart));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    const std::vector<float> out = deck.play(size_t(4 * length + 8192));
    EXPECT_EQ(deck.allocations, 0);

    // Where the loop start first plays in the output (the resampler's few frames of delay).
    const std::vector<float> source = PlayerFixture::trackSamples(shape, 0);
    const size_t first = size_t(loopStart - kLead);
    const auto [found, error] = bestMatch(out, source, first + 200, 4096, 200 - 8, 200 + 32);
    ASSERT_LT(error, 2e-3f);
    const int64_t turn = found - 200;

    // The Hann window of every crossfade: rising over 64 frames, the old side falling.
    auto window = [](int k) { return 0.5f - 0.5f * std::cos(6.2831855f * float(k) / 126.0f); };
    for (int wrap = 1; wrap <= 3; ++wrap) {
        SCOPED_TRACE(wrap);
        const int64_t seam = turn + wrap * length;
        float worstBefore = 0.0f, worstFade = 0.0f, worstAfter = 0.0f, largestStep = 0.0f;
        // The loop's last frames, sample for sample.
        for (int64_t k = -2000; k < 0; ++k)
            worstBefore = std::max(worstBefore, std::fabs(out[size_t(seam + k)] - source[first + size_t(length + k)]));
        // 64 frames mixing the frames after the loop end (falling) into the loop start (rising).
        for (int k = 0; k < 64; ++k) {
            const float old = source[first + size_t(length + k)];
            const float mix = old * window(63 - k) + source[first + size_t(k)] * window(k);
            worstFade = std::max(worstFade, std::fabs(out[size_t(seam + k)] - mix));
        }
        // Then the loop start's frames again, sample for sample.
        for (int64_t k = 64; k < 2000; ++k)
            worstAfter = std::max(worstAfter, std::fabs(out[size_t(seam + k)] - source[first + size_t(k)]));
        // No click: across the seam the output moves no more per frame than the track does.
        float trackStep = 0.0f;
        for (int64_t k = -64; k < 128; ++k) {
            largestStep = std::max(largestStep, std::fabs(out[size_t(seam + k + 1)] - out[size_t(seam + k)]));
            const size_t end = first + size_t(length + k);
            trackStep = std::max(trackStep, std::fabs(source[end + 1] - source[end]));
            trackStep = std::max(trackStep, std::fabs(source[first + size_t(k + 65)] - source[first + size_t(k + 64)]));
        }
        EXPECT_LT(worstBefore, 2e-3f);
        EXPECT_LT(worstFade, 2e-3f);
        EXPECT_LT(worstAfter, 2e-3f);
        EXPECT_LE(largestStep, trackStep * 1.2f + 1e-3f);
    }
}


// ---- Properties the owner sets, and what listeners hear of them

TEST_F(ZvAudioUnitPlayerTest, PropertySetsTellTheirListeners)
{
    ZvObjectPtr<Player> unit = Player::playerUnit();
    ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    const std::string temp = PlayerFixture::temporaryPath("zvktmp-listeners.raw");
    struct Case
    {
        uint32_t id;
        uint32_t scope;
        uint32_t element;
        ZvObjectPtr<ZvObject> value;
        bool heard;
    } cases[] = {
        {kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0, ZvNumber::numberWithInt(48000), true},
        {Player::PlayUnitProperty_WaveformResolution, 0, 0, ZvNumber::numberWithFloat(512.0f, 1), true},
        {Player::PlayUnitProperty_ClockUnit, 0, 3, clock, true},
        {Player::PlayUnitProperty_TempPath, 0, 0, str(temp), true},
        {Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(125.0f, 1), true},
        {Player::PlayUnitProperty_Bpm, 0, 0, nullptr, false},
        {Player::PlayUnitProperty_TrackLength, 0, 0, ZvNumber::numberWithInt(1000), true},
        {Player::PlayUnitProperty_MixOutLead, 0, 0, ZvNumber::numberWithFloat(6.0f, 1), false},
        {Player::PlayUnitProperty_StretchSlot, 0, 0, ZvNumber::numberWithInt(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "property " << c.id);
        UnitTestSupport::PropertyLog log;
        ASSERT_TRUE(unit->addPropertyListener(c.id, &log));
        EXPECT_TRUE(unit->setProperty(c.id, c.scope, c.element, c.value.get()));
        if (c.heard) {
            ASSERT_EQ(log.calls.size(), 1u);
            EXPECT_EQ(log.calls[0], (std::array<uint32_t, 3>{c.id, c.scope, c.element}));
        } else {
            EXPECT_TRUE(log.calls.empty());
        }
        unit->removePropertyListener(c.id, &log);
    }
    // What the sets left behind.
    ZvObjectPtr<ZvObject> value;
    EXPECT_EQ(dynamic_cast<ZvNumber*>(unit->getProperty(value, kZvAudioUnitPropertySampleRate, 0, 0).get())->intValue(), 48000);
    EXPECT_EQ(dynamic_cast<ZvNumber*>(unit->getProperty(value, Player::PlayUnitProperty_Bpm, 0, 0).get())->floatValue(), 0.0f)
        << "a null tempo is no tempo";
    EXPECT_EQ(dynamic_cast<ZvNumber*>(unit->getProperty(value, Player::PlayUnitProperty_StretchSlot, 0, 0).get())->intValue(), 2);
    EXPECT_EQ(dynamic_cast<ZvString*>(unit->getProperty(value, Player::PlayUnitProperty_TempPath, 0, 0).get())->UTF8String(), temp);
    float slot = -5.0f;
    EXPECT_TRUE(unit->getParameter(Player::PlayUnitParameter_ClockSlot, 0, 0, &slot));
    EXPECT_EQ(slot, 3.0f) << "the element of the clock property's call";
}

TEST_F(ZvAudioUnitPlayerTest, BeatLengthFollowsTheTempoAndNoTempoMeansNoBeat)
{
    Deck deck;
    // The parameter keeps the beat's fraction; the property gives whole frames, the fraction cut.
    struct Case
    {
        float bpm;
        float framesPerBeat;
        int32_t wholeFrames;
    } cases[] = {{120.0f, 22050.0f, 22050}, {128.0f, 20671.875f, 20671}, {123.5f, float(44100.0 * 60.0 / 123.5), 21425},
                 {0.0f, 0.0f, 0}, {-10.0f, 0.0f, 0}, {90.0f, 29400.0f, 29400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(c.bpm, 3).get()));
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_FramesPerBeat), c.framesPerBeat);
        ZvObjectPtr<ZvObject> value;
        deck.unit->getProperty(value, Player::PlayUnitProperty_FramesPerBeat, 0, 0);
        EXPECT_EQ(dynamic_cast<ZvNumber*>(value.get())->intValue(), c.wholeFrames);
    }
}

// ---- Loading with a library track record

struct ReaderTrack
{
    std::vector<int32_t> grid;
    float bpm = 0.0f;
};
ReaderTrack gReaderTrack;

ZvObjectPtr<ZvData> readerGrid(ZvObject*)
{
    if (gReaderTrack.grid.empty())
        return ZvObjectPtr<ZvData>();
    return ZvData::dataWithBytes(gReaderTrack.grid.data(), uint32_t(gReaderTrack.grid.size() * sizeof(int32_t)));
}
float readerBpm(ZvObject*) { return gReaderTrack.bpm; }
int32_t readerLength(ZvObject*) { return 0; }
const Player::TrackReader kReader{readerGrid, readerBpm, readerLength};

// Installs the test's track reader for one test.
struct ReaderScope
{
    ReaderScope() { Player::setTrackReader(&kReader); }
    ~ReaderScope() { Player::setTrackReader(nullptr); }
};

TEST_F(ZvAudioUnitPlayerTest, LoadTakesTheTrackRecordsGridAndTempoAndDropsThePreviousOnes)
{
    ReaderScope reader;
    ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    constexpr uint32_t kElement = 2;
    auto deckTempo = [&] {
        float tempo = -1.0f;
        EXPECT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterUserValue, 0, kElement, &tempo));
        return tempo;
    };
    Deck deck(44100, clock.get(), kElement);
    ZvObjectPtr<ZvNumber> record = ZvNumber::numberWithInt(1);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Track, 0, 0, record.get()));

    PlayerFixture::TrackShape shape;
    shape.seconds = 3.0;
    gReaderTrack.grid = PlayerFixture::gridFrames(shape);
    gReaderTrack.bpm = 120.0f;
    deck.load(shape, "record1.wav");
    ZvObjectPtr<ZvObject> value;
    EXPECT_EQ(dynamic_cast<ZvNumber*>(deck.unit->getProperty(value, Player::PlayUnitProperty_Bpm, 0, 0).get())->floatValue(), 120.0f);
    EXPECT_EQ(deckTempo(), 120.0f) << "the deck's tempo goes to the clock";
    ZvBuffer<int>& installed = deck.unit->transport()->beatPositions();
    ASSERT_EQ(installed.count(), uint32_t(gReaderTrack.grid.size()) + 10u);
    for (size_t i = 0; i < gReaderTrack.grid.size(); ++i)
        ASSERT_EQ(installed[uint32_t(i)], gReaderTrack.grid[i] + kLead) << i;
    // The unit's own copy holds the converted words too.
    auto* data = dynamic_cast<ZvData*>(deck.unit->getProperty(value, Player::PlayUnitProperty_BeatGrid, 0, 0).get());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->length(), gReaderTrack.grid.size() * sizeof(int32_t));
    EXPECT_EQ(reinterpret_cast<const int32_t*>(data->bytes())[5], gReaderTrack.grid[5] + kLead);
    float nearest = float(kLead + gReaderTrack.grid[6] + 300);
    ASSERT_TRUE(deck.unit->getParameter(Player::PlayUnitParameter_NearestBeat, 0, 1, &nearest));
    EXPECT_EQ(nearest, float(kLead + gReaderTrack.grid[6]));

    // The next track has no grid and no tempo: nothing of the first one stays.
    gReaderTrack.grid.clear();
    gReaderTrack.bpm = 0.0f;
    deck.log = std::make_unique<NotificationLog>(deck.unit.get());
    deck.load(shape, "record2.wav");
    EXPECT_EQ(deckTempo(), 0.0f) << "a load tells the clock the deck has no tempo";
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), 0u);
    nearest = float(kLead + 12345);
    ASSERT_TRUE(deck.unit->getParameter(Player::PlayUnitParameter_NearestBeat, 0, 1, &nearest));
    EXPECT_EQ(nearest, float(kLead + 12345)) << "no grid: the frame itself";
    data = dynamic_cast<ZvData*>(deck.unit->getProperty(value, Player::PlayUnitProperty_BeatGrid, 0, 0).get());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 0u);

    // An empty grid set by the owner clears the transport's grid as well.
    const std::vector<int32_t> beats = PlayerFixture::gridFrames(shape);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0,
                                       ZvData::dataWithBytes(beats.data(), uint32_t(beats.size() * 4)).get()));
    ASSERT_EQ(deck.unit->transport()->beatPositions().count(), uint32_t(beats.size()) + 10u);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0, nullptr));
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), 0u);
    // So does an empty grid converted in place.
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0,
                                       ZvData::dataWithBytes(beats.data(), uint32_t(beats.size() * 4)).get()));
    ASSERT_EQ(deck.unit->transport()->beatPositions().count(), uint32_t(beats.size()) + 10u);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGridInPlace, 0, 0, ZvMutableData::dataWithCapacity(8).get()));
    EXPECT_EQ(deck.unit->transport()->beatPositions().count(), 0u);
}

// ---- The tempo a deck reports to the master clock

TEST_F(ZvAudioUnitPlayerTest, DeckReportsBpmTimesPitchAndKeyLockTempoToTheClock)
{
    // At 120 BPM. The jog speed is the platter's, not the deck's tempo: tempo, pitch and jog
    // speed changes and leaving a scratch report BPM x pitch (x tempo under key lock).
    struct Step
    {
        uint32_t id;
        float value;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        float reported;
    };
    const Case cases[] = {
        {"pitch", {{Player::PlayUnitParameter_Pitch, 1.1f}}, 132.0f},
        {"jog speed", {{Player::PlayUnitParameter_JogSpeed, 0.5f}}, 120.0f},
        {"pitch after a jog speed", {{Player::PlayUnitParameter_JogSpeed, 0.5f}, {Player::PlayUnitParameter_Pitch, 0.9f}}, 108.0f},
        {"motorized scratch on then off",
         {{Player::PlayUnitParameter_MotorizedScratch, 1.0f}, {Player::PlayUnitParameter_MotorizedScratch, 0.0f}},
         120.0f},
        {"mouse scratch off at a jog speed",
         {{Player::PlayUnitParameter_JogSpeed, 0.5f},
          {Player::PlayUnitParameter_MouseScratch, 1.0f},
          {Player::PlayUnitParameter_MouseScratch, 0.0f}},
         120.0f},
        {"tempo without key lock is not reported",
         {{Player::PlayUnitParameter_Pitch, 1.0f}, {Player::PlayUnitParameter_Tempo, 1.25f}},
         120.0f},
        {"tempo under key lock",
         {{Player::PlayUnitParameter_TimeStretchEnabled, 1.0f}, {Player::PlayUnitParameter_Tempo, 1.25f}},
         150.0f},
        {"key lock switched on at a tempo",
         {{Player::PlayUnitParameter_Tempo, 1.25f}, {Player::PlayUnitParameter_TimeStretchEnabled, 1.0f}},
         150.0f},
        {"key lock switched off",
         {{Player::PlayUnitParameter_TimeStretchEnabled, 1.0f},
          {Player::PlayUnitParameter_Tempo, 1.25f},
          {Player::PlayUnitParameter_TimeStretchEnabled, 0.0f}},
         120.0f},
        {"jog scratch off under key lock",
         {{Player::PlayUnitParameter_TimeStretchEnabled, 1.0f},
          {Player::PlayUnitParameter_Tempo, 1.25f},
          {Player::PlayUnitParameter_JogScratch, 1.0f},
          {Player::PlayUnitParameter_JogScratch, 0.0f}},
         150.0f},
    };
    ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    constexpr uint32_t kElement = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck(44100, clock.get(), kElement);
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(120.0f, 3).get()));
        for (const Step& step : c.steps)
            deck.set(step.id, step.value);
        float reported = -1.0f;
        ASSERT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterUserValue, 0, kElement, &reported));
        EXPECT_FLOAT_EQ(reported, c.reported);
    }
}

TEST_F(ZvAudioUnitPlayerTest, LoadReportsTheTempoWithTheJogSpeed)
{
    // A track that becomes ready while the platter turns at half speed plays at half its BPM.
    ReaderScope reader;
    ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    Deck deck(44100, clock.get(), 0);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Track, 0, 0, ZvNumber::numberWithInt(1).get()));
    deck.set(Player::PlayUnitParameter_JogSpeed, 0.5f);
    PlayerFixture::TrackShape shape;
    shape.seconds = 2.0;
    gReaderTrack.grid.clear();
    gReaderTrack.bpm = 120.0f;
    deck.load(shape, "jogload.wav");
    float reported = -1.0f;
    ASSERT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterUserValue, 0, 0, &reported));
    EXPECT_FLOAT_EQ(reported, 60.0f);
    gReaderTrack.bpm = 0.0f;
}

// ---- Beat sync rules

TEST_F(ZvAudioUnitPlayerTest, BeatSyncMatchesTheMasterTempoOnlyBeyondAHundredth)
{
    constexpr float kMaster = 128.0f;
    struct Case
    {
        float bpm;
        bool timeStretch;
        bool matched;
    } cases[] = {{128.002f, false, false}, {128.004f, false, true}, {120.0f, false, true}, {120.0f, true, true}, {128.0f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " key lock " << c.timeStretch);
        ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
        ASSERT_TRUE(clock->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, kMaster));
        Deck deck(44100, clock.get(), 1);
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(c.bpm, 3).get()));
        if (c.timeStretch)
            deck.set(Player::PlayUnitParameter_TimeStretchEnabled, 1.0f);
        deck.set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
        float before = 0.0f;
        ASSERT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterUserValue, 0, 1, &before));
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        deck.renderOnce(buffers);
        float reported = 0.0f;
        ASSERT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterUserValue, 0, 1, &reported));
        if (!c.matched) {
            EXPECT_EQ(deck.get(Player::PlayUnitParameter_Pitch), 1.0f);
            EXPECT_EQ(deck.get(Player::PlayUnitParameter_Tempo), 1.0f);
            EXPECT_EQ(reported, before);
        } else if (c.timeStretch) {
            // Key lock: the tempo follows the master, the pitch stays.
            EXPECT_EQ(deck.get(Player::PlayUnitParameter_Pitch), 1.0f);
            EXPECT_FLOAT_EQ(deck.get(Player::PlayUnitParameter_Tempo), kMaster / c.bpm);
            EXPECT_EQ(reported, kMaster);
        } else {
            EXPECT_FLOAT_EQ(deck.get(Player::PlayUnitParameter_Pitch), kMaster / c.bpm);
            EXPECT_EQ(deck.get(Player::PlayUnitParameter_Tempo), 1.0f);
            EXPECT_EQ(reported, kMaster);
        }
        EXPECT_EQ(deck.allocations, 0);
    }
}

TEST_F(ZvAudioUnitPlayerTest, SyncCorrectionKicksOnResyncExceptWhereItMustStayZero)
{
    enum class Setting { plain, shortLoop, quantizeOff, scratching };
    struct Case
    {
        Setting setting;
        bool corrected;
    } cases[] = {{Setting::plain, true}, {Setting::shortLoop, false}, {Setting::quantizeOff, false}, {Setting::scratching, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.setting));
        ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
        ASSERT_TRUE(clock->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, 128.0f));
        Deck deck(44100, clock.get(), 0);
        PlayerFixture::TrackShape shape;
        shape.seconds = 3.0;
        deck.load(shape, "kick.wav");
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(128.0f, 3).get()));
        const float fpb = deck.get(Player::PlayUnitParameter_FramesPerBeat);
        const float start = float(kLead + 44100);
        deck.set(Player::PlayUnitParameter_QuantizeDisabled, c.setting == Setting::quantizeOff ? 1.0f : 0.0f);
        if (c.setting == Setting::shortLoop) {
            // Half a beat: shorter than 0.6 beat.
            deck.set(Player::PlayUnitParameter_LoopStart, start);
            deck.set(Player::PlayUnitParameter_LoopEnd, start + std::trunc(fpb * 0.5f));
            deck.set(Player::PlayUnitParameter_PlayMode, 2.0f);
        }
        deck.set(Player::PlayUnitParameter_Position, start);
        deck.set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        if (c.setting == Setting::scratching)
            deck.set(Player::PlayUnitParameter_MouseScratch, 1.0f);
        deck.play(4 * kBuffer);
        if (c.setting == Setting::shortLoop) {
            ASSERT_EQ(deck.unit->transport()->mode(), Audio::ZvTransport::kModeLoop);
        }
        deck.set(Player::PlayUnitParameter_ReSync, 1.0f);
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        deck.renderOnce(buffers);
        const float correction = deck.get(Player::PlayUnitParameter_SyncCorrection);
        if (c.corrected) {
            EXPECT_EQ(std::fabs(correction), 0.1f) << "the resync kick";
            EXPECT_EQ(deck.get(Player::PlayUnitParameter_ReSync), 0.0f);
        } else {
            EXPECT_EQ(correction, 0.0f);
        }
        if (c.setting == Setting::shortLoop) {
            EXPECT_EQ(deck.get(Player::PlayUnitParameter_ReSync), 1.0f) << "kept for when the loop ends";
        }
        EXPECT_EQ(deck.allocations, 0);
    }
}

// ---- Beat jumps, the mix-out point, start and brake ramps

TEST_F(ZvAudioUnitPlayerTest, JumpBeatsMovesWholeBeatsAndNeedsATempo)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;
    deck.load(shape, "jump.wav");
    struct Case
    {
        float bpm;
        float beats;
        int64_t from;
        int64_t landed;
    } cases[] = {
        {120.0f, 2.0f, kLead + 100000, kLead + 100000 + 44100},
        {120.0f, -1.0f, kLead + 100000, kLead + 100000 - 22050},
        {120.0f, 0.5f, kLead + 100000, kLead + 100000 + 11025},
        {120.0f, 0.0f, kLead + 100000, kLead + 100000},
        {120.0f, -100.0f, kLead + 100000, 0},
        {0.0f, 4.0f, kLead + 100000, kLead + 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.beats << " beats");
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(c.bpm, 3).get()));
        deck.set(Player::PlayUnitParameter_Position, float(c.from));
        deck.set(Player::PlayUnitParameter_JumpBeats, c.beats);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_Position), float(c.landed));
    }
}

TEST_F(ZvAudioUnitPlayerTest, MixOutPositionLeadsTheTrackEnd)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;
    deck.load(shape, "mixout.wav");
    const float total = deck.get(Player::PlayUnitParameter_TotalFrames);
    ASSERT_GE(total, float(kLead + 5 * 44100));
    struct Case
    {
        float lead;
        bool keyLock;
    } cases[] = {{5.0f, false}, {2.0f, false}, {10.0f, false}, {2.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lead << " s, key lock " << c.keyLock);
        ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_MixOutLead, 0, 0, ZvNumber::numberWithFloat(c.lead, 1).get()));
        deck.set(Player::PlayUnitParameter_TimeStretchEnabled, c.keyLock ? 1.0f : 0.0f);
        // No grid: the point itself, with key lock or without.
        const float expected = std::max(0.0f, total - 44100.0f * c.lead);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_MixOutPosition), expected);
    }
}

TEST_F(ZvAudioUnitPlayerTest, StartRampSetsTheDeckPlayingAndBrakeStopsIt)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;
    deck.load(shape, "ramp.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 44100));
    ASSERT_EQ(deck.get(Player::PlayUnitParameter_Run), 0.0f);

    // While studdering the ramp is not started.
    deck.set(Player::PlayUnitParameter_Studder, 0.5f);
    deck.set(Player::PlayUnitParameter_PitchFade, 0.1f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_PitchFade), 0.0f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 0.0f);
    deck.set(Player::PlayUnitParameter_Studder, 1.0f);

    // A start ramp sets the transport playing at once and rises from speed 0 by 0.1 a block.
    deck.set(Player::PlayUnitParameter_PitchFade, 0.1f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 1.0f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_PitchFadeLevel), 0.0f);
    deck.play(2 * kBuffer);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_PitchFadeLevel), 1.0f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_PitchFade), 0.0f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 1.0f);
    const float moving = deck.get(Player::PlayUnitParameter_Position);
    deck.play(kBuffer);
    EXPECT_GT(deck.get(Player::PlayUnitParameter_Position), moving);

    // A brake ramp down to 0 stops the transport where it came to rest.
    deck.set(Player::PlayUnitParameter_PitchFade, -0.1f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 1.0f) << "still braking";
    deck.play(2 * kBuffer);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_PitchFadeLevel), 0.0f);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 0.0f);
    // The deck stays where it came to rest, also through the buffer in which the transport
    // takes the stop.
    const float rest = deck.get(Player::PlayUnitParameter_Position);
    EXPECT_LE(rest - moving, float(4 * kBuffer));
    for (int i = 0; i < 4; ++i) {
        deck.play(kBuffer);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_Position), rest) << "buffer " << i;
    }
    EXPECT_EQ(deck.allocations, 0);
}


// ---- What a load tells the deck controller and the waveform view

// The waveform notifications with what their user information holds.
class WaveformLog : public ZvNotificationObserver
{
public:
    struct Entry
    {
        std::string name;
        bool hasInfo;
        uint32_t bytes;
        float samplesPerPoint;
    };
    explicit WaveformLog(ZvObject* sender)
    {
        for (const char* name : {"ZvWaveDataClear", "ZvWaveDataAdd", "ZvWaveDataCompleted"}) {
            names_.push_back(str(name));
            ZvNotificationCenter::defaultCenter()->addObserver(this, names_.back().get(), sender);
        }
        dataKey_ = str("ZvDataKey");
        numberKey_ = str("NumberKey");
    }
    ~WaveformLog() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        Entry entry{notification->name()->UTF8String(), notification->userInfo() != nullptr, 0, 0.0f};
        if (ZvDictionary* info = notification->userInfo()) {
            if (auto* data = dynamic_cast<ZvData*>(info->objectForKey(dataKey_.get())))
                entry.bytes = data->length();
            if (auto* number = dynamic_cast<ZvNumber*>(info->objectForKey(numberKey_.get())))
                entry.samplesPerPoint = number->floatValue();
        }
        std::lock_guard guard(mutex_);
        entries_.push_back(entry);
        changed_.notify_all();
    }
    // The entries once the completed waveform has arrived (observers are told one by one).
    std::vector<Entry> completedEntries()
    {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::minutes(1), [&] {
            return !entries_.empty() && entries_.back().name == "ZvWaveDataCompleted";
        });
        return entries_;
    }

private:
    std::vector<ZvObjectPtr<ZvString>> names_;
    std::condition_variable changed_;
    ZvObjectPtr<ZvString> dataKey_;
    ZvObjectPtr<ZvString> numberKey_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Property changes heard on any thread.
class SharedPropertyLog : public ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element) override
    {
        std::lock_guard guard(mutex_);
        calls_.push_back({id, scope, element});
    }
    size_t count(uint32_t id)
    {
        std::lock_guard guard(mutex_);
        return size_t(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c[0] == id && c[1] == 0 && c[2] == 0; }));
    }

private:
    std::mutex mutex_;
    std::vector<std::array<uint32_t, 3>> calls_;
};

TEST_F(ZvAudioUnitPlayerTest, LoadTellsListenersAndPostsTheWaveformWithItsResolution)
{
    Deck deck;
    SharedPropertyLog properties;
    const uint32_t ids[] = {Player::PlayUnitProperty_TrackPath, Player::PlayUnitProperty_TrackLength,
                            Player::PlayUnitProperty_ExpectedLength, Player::PlayUnitProperty_BeatGrid};
    for (uint32_t id : ids)
        ASSERT_TRUE(deck.unit->addPropertyListener(id, &properties));
    WaveformLog waveform(deck.unit.get());
    PlayerFixture::TrackShape shape;
    shape.seconds = 10.0;
    deck.load(shape, "waveform.wav");

    for (uint32_t id : ids) {
        EXPECT_GE(properties.count(id), 1u) << "property " << id;
    }
    ZvObjectPtr<ZvObject> value;
    deck.unit->getProperty(value, Player::PlayUnitProperty_TrackLength, 0, 0);
    EXPECT_EQ(dynamic_cast<ZvNumber*>(value.get())->floatValue(), float(shape.seconds * shape.rate + kLead))
        << "the frames written, the silent lead-in with them, at the source rate";

    ZvObjectPtr<ZvObject> resolution;
    deck.unit->getProperty(resolution, Player::PlayUnitProperty_WaveformResolution, 0, 0);
    const float samplesPerPoint = dynamic_cast<ZvNumber*>(resolution.get())->floatValue();
    const std::vector<WaveformLog::Entry> entries = waveform.completedEntries();
    // Cleared when the load starts and again before the raw files are opened.
    ASSERT_GE(entries.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].name, "ZvWaveDataClear") << i;
        EXPECT_FALSE(entries[i].hasInfo) << i;
    }
    EXPECT_EQ(entries.back().name, "ZvWaveDataCompleted");
    uint32_t previousBytes = 0;
    for (size_t i = 2; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const WaveformLog::Entry& e = entries[i];
        EXPECT_EQ(e.name, i + 1 < entries.size() ? "ZvWaveDataAdd" : "ZvWaveDataCompleted");
        ASSERT_TRUE(e.hasInfo);
        EXPECT_GT(e.bytes, 0u);
        EXPECT_GE(e.bytes, previousBytes) << "the overview grows";
        EXPECT_EQ(e.samplesPerPoint, samplesPerPoint);
        previousBytes = e.bytes;
    }
    for (uint32_t id : ids)
        deck.unit->removePropertyListener(id, &properties);
}


// ---- Parameters that change other parameters

TEST_F(ZvAudioUnitPlayerTest, ParameterSetsChangeTheValuesTheyGovern)
{
    struct Set
    {
        uint32_t id;
        float value;
        uint32_t element = 0;
    };
    struct Read
    {
        uint32_t id;
        float expected;
    };
    struct Case
    {
        const char* what;
        std::vector<Set> sets;
        std::vector<Read> reads;
    } cases[] = {
        {"jog-scratch mode switched off takes the pitch's offset as jog speed",
         {{Player::PlayUnitParameter_Pitch, 1.05f}, {Player::PlayUnitParameter_JogScratchMode, 1.0f}, {Player::PlayUnitParameter_JogScratchMode, 0.0f}},
         {{Player::PlayUnitParameter_JogSpeed, 1.05f - 1.0f}, {Player::PlayUnitParameter_JogScratchMode, 0.0f}}},
        {"jog-scratch mode set to what it is changes nothing",
         {{Player::PlayUnitParameter_Pitch, 1.05f}, {Player::PlayUnitParameter_JogScratchMode, 0.0f}},
         {{Player::PlayUnitParameter_JogSpeed, 1.0f}}},
        {"studder steps add up in whole frames",
         {{Player::PlayUnitParameter_StudderStep, 3.7f}, {Player::PlayUnitParameter_StudderStep, -1.2f}},
         {{Player::PlayUnitParameter_StudderStep, 2.0f}}},
        {"a scratch position is never negative", {{Player::PlayUnitParameter_ScratchPosition, -5.0f}}, {{Player::PlayUnitParameter_ScratchPosition, 0.0f}}},
        {"moves of the scratch position follow the pitch bend",
         {{Player::PlayUnitParameter_ScratchPosition, 1000.0f}, {Player::PlayUnitParameter_PitchBend, 2.0f}, {Player::PlayUnitParameter_AddToScratchPosition, 100.0f}},
         {{Player::PlayUnitParameter_ScratchPosition, 1200.0f}}},
        {"pitch bend element 2 returns bend and jog speed to 1",
         {{Player::PlayUnitParameter_JogSpeed, 0.5f}, {Player::PlayUnitParameter_PitchBend, 1.3f}, {Player::PlayUnitParameter_PitchBend, 1.7f, 2}},
         {{Player::PlayUnitParameter_PitchBend, 1.0f}, {Player::PlayUnitParameter_JogSpeed, 1.0f}}},
        {"vinyl speed reads 1 while not scratching", {{Player::PlayUnitParameter_JogSpeed, 0.5f}}, {{Player::PlayUnitParameter_VinylScratchSpeed, 1.0f}}},
        {"motorized platter in vinyl-speed mode: the speed becomes the jog speed",
         {{Player::PlayUnitParameter_MotorizedScratch, 1.0f, 1}, {Player::PlayUnitParameter_VinylScratchSpeed, 0.75f, 1}},
         {{Player::PlayUnitParameter_JogSpeed, 0.75f}, {Player::PlayUnitParameter_VinylScratchSpeed, 0.75f}, {Player::PlayUnitParameter_MotorizedScratch, 1.0f}}},
        {"switching key lock resets jog speed and base tempo",
         {{Player::PlayUnitParameter_JogSpeed, 0.5f}, {Player::PlayUnitParameter_BaseTempo, 2.0f}, {Player::PlayUnitParameter_TimeStretchEnabled, 1.0f}},
         {{Player::PlayUnitParameter_JogSpeed, 1.0f}, {Player::PlayUnitParameter_BaseTempo, 1.0f}, {Player::PlayUnitParameter_TimeStretchEnabled, 1.0f}}},
        {"a high-quality request selects it while key lock is not running",
         {{Player::PlayUnitParameter_HqTimeStretch, 1.0f}}, {{Player::PlayUnitParameter_HqTimeStretch, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Deck deck;
        for (const Set& s : c.sets)
            deck.set(s.id, s.value, s.element);
        for (const Read& r : c.reads) {
            EXPECT_NEAR(deck.get(r.id), r.expected, 1e-6f) << "id " << r.id;
        }
    }
}

// ---- Studder speeds

TEST_F(ZvAudioUnitPlayerTest, StudderAdvancesItsSpeedTimesEachThreeThousandFrames)
{
    struct Case
    {
        float speed;
    } cases[] = {{0.0f}, {0.5f}, {0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Deck deck;
        PlayerFixture::TrackShape shape;
        shape.seconds = 5.0;
        deck.load(shape, "studderspeed.wav");
        deck.set(Player::PlayUnitParameter_Position, float(kLead + 44100));
        deck.set(Player::PlayUnitParameter_Run, 1.0f);
        deck.play(4 * kBuffer);
        deck.set(Player::PlayUnitParameter_Studder, c.speed);
        deck.play(3000);
        // The position reported while studdering is the anchor: the furthest point reached.
        const float from = deck.get(Player::PlayUnitParameter_Position);
        constexpr int kTurns = 20;
        deck.play(kTurns * 3000);
        const float advanced = deck.get(Player::PlayUnitParameter_Position) - from;
        EXPECT_NEAR(advanced, float(kTurns) * 3000.0f * c.speed, 3000.0f);
        EXPECT_EQ(deck.allocations, 0);
    }
}

// Run 0 with a studder held (a controller or a map can send both): the deck stands silent where
// it stopped, however long it renders, whichever came first and whatever the studder's speed.
TEST_F(ZvAudioUnitPlayerTest, AStandingDeckWithAStudderHeldStaysWhereItStands)
{
    enum class Order {
        NeverPlayed,        // Run 0, then the studder, on a deck that stands
        StoppedThenStudder, // a playing deck stopped, then the studder
        StudderThenStopped, // a playing deck studders, then stops
    };
    struct Case
    {
        Order order;
        float speed;
        bool keyLock;
    } cases[] = {
        {Order::NeverPlayed, 0.0f, false},        {Order::NeverPlayed, 0.5f, true},
        {Order::StoppedThenStudder, 0.0f, true},  {Order::StoppedThenStudder, 0.5f, false},
        {Order::StoppedThenStudder, -0.5f, false}, {Order::StudderThenStopped, 0.0f, false},
        {Order::StudderThenStopped, 0.25f, true}, {Order::StudderThenStopped, -0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << int(c.order) << ", studder " << c.speed << ", key lock "
                                        << c.keyLock);
        Deck deck;
        PlayerFixture::TrackShape shape;
        shape.seconds = 8.0;
        deck.load(shape, "studderstanding.wav");
        deck.set(Player::PlayUnitParameter_TimeStretchEnabled, c.keyLock ? 1.0f : 0.0f);
        deck.set(Player::PlayUnitParameter_Position, float(kLead + 4 * 44100));
        if (c.order != Order::NeverPlayed) {
            deck.set(Player::PlayUnitParameter_Run, 1.0f);
            deck.play(44100);
        }
        if (c.order == Order::StudderThenStopped) {
            deck.set(Player::PlayUnitParameter_Studder, c.speed);
            deck.play(4000);
        }
        deck.set(Player::PlayUnitParameter_Run, 0.0f);
        if (c.order != Order::StudderThenStopped)
            deck.set(Player::PlayUnitParameter_Studder, c.speed);
        // The stop's fade, the sound the resampler still held and a studder's first move on a
        // standing deck are over by now.
        deck.play(4 * kBuffer);
        const int64_t standing = deck.unit->transport()->currentPosition();
        const float reported = deck.get(Player::PlayUnitParameter_Position);
        const std::vector<float> out = deck.play(3 * 44100);
        EXPECT_EQ(deck.unit->transport()->currentPosition() - standing, 0);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_Position), reported);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_Run), 0.0f);
        float loudest = 0.0f;
        for (float sample : out)
            loudest = std::max(loudest, std::fabs(sample));
        EXPECT_LT(loudest, 1e-3f) << "a standing deck is silent";
        EXPECT_EQ(deck.allocations, 0);
    }
}


// ---- A cue to a loop point while synced

TEST_F(ZvAudioUnitPlayerTest, SyncedCueToALoopPointLandsInPhaseAtTheNextRender)
{
    ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    ASSERT_TRUE(clock->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, 128.0f));
    Deck deck(44100, clock.get(), 0);
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;
    deck.load(shape, "realign.wav");
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(128.0f, 3).get()));
    const float half = deck.get(Player::PlayUnitParameter_FramesPerBeat) / 2.0f;
    ASSERT_GT(half, 0.0f);
    const float loopStart = float(kLead + 100000);
    deck.set(Player::PlayUnitParameter_LoopStart, loopStart);
    deck.set(Player::PlayUnitParameter_LoopEnd, loopStart + 8.0f * half);
    deck.set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 20000));
    deck.set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.play(4 * kBuffer);

    const float before = deck.get(Player::PlayUnitParameter_Position);
    deck.set(Player::PlayUnitParameter_Position, loopStart);
    EXPECT_EQ(deck.get(Player::PlayUnitParameter_Position), before) << "the jump waits for the render";
    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    deck.renderOnce(buffers);
    const float after = deck.get(Player::PlayUnitParameter_Position);
    // Near the loop start, a whole number of half beats from where the deck was, plus the one
    // buffer played since at about the master's speed.
    EXPECT_LE(std::fabs(after - loopStart), half / 2.0f + 2.0f * float(kBuffer));
    const float steps = (after - before - float(kBuffer)) / half;
    EXPECT_NEAR(steps, std::round(steps), 20.0f / half);
    EXPECT_EQ(deck.allocations, 0);
}


TEST_F(ZvAudioUnitPlayerTest, VolumeSwitchRampsBackUpFromSilenceWithoutAClick)
{
    Deck deck;
    PlayerFixture::TrackShape shape;
    shape.seconds = 3.0;
    shape.toneHz = shape.sweepToHz = 1000.0;  // half scale
    deck.load(shape, "unmute.wav");
    deck.set(Player::PlayUnitParameter_Position, float(kLead));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);
    deck.set(Player::PlayUnitParameter_VolumeSwitch, 0.0f, 0);
    deck.play(4096);
    const std::vector<float> muted = deck.play(kBuffer);
    for (float sample : muted)
        ASSERT_EQ(sample, 0.0f);

    struct Case
    {
        float speed;  // element 1: 1 is the slowest ramp
    } cases[] = {{1.0f}, {0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        deck.set(Player::PlayUnitParameter_VolumeSwitch, c.speed, 1);
        const float step = deck.get(Player::PlayUnitParameter_VolumeSwitch, 1);
        deck.set(Player::PlayUnitParameter_VolumeSwitch, 1.0f, 0);
        const std::vector<float> out = deck.play(4096);
        // Gain rises by `step` a sample from 0: no sample louder than the ramp allows.
        const auto rampLength = size_t(std::ceil(1.0f / step));
        for (size_t i = 0; i < rampLength; ++i) {
            ASSERT_LE(std::fabs(out[i]), 0.5f * std::min(1.0f, float(i + 1) * step) + 1e-3f) << i;
        }
        float loudest = 0.0f;
        for (size_t i = rampLength + 64; i < out.size(); ++i)
            loudest = std::max(loudest, std::fabs(out[i]));
        EXPECT_NEAR(loudest, 0.5f, 0.01f) << "full level after the ramp";
        // Muted again for the next case.
        deck.set(Player::PlayUnitParameter_VolumeSwitch, 0.0f, 0);
        deck.set(Player::PlayUnitParameter_VolumeSwitch, 0.0f, 1);
        deck.play(4096);
    }
    EXPECT_EQ(deck.allocations, 0);
}


// ---- Reversing a synced deck

TEST_F(ZvAudioUnitPlayerTest, SyncedDeckReversesOnlyAtTheMiddleOfTheMastersHalfBeat)
{
    ZvObjectPtr<ZvAudioUnitClock> clock = PlayerFixture::runningClock(128.0f);
    ASSERT_TRUE(clock);
    Deck deck(44100, clock.get(), 0);
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;
    deck.load(shape, "reverse.wav");
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(128.0f, 3).get()));
    deck.set(Player::PlayUnitParameter_QuantizeDisabled, 0.0f);
    deck.set(Player::PlayUnitParameter_SyncToMaster, 1.0f);
    deck.set(Player::PlayUnitParameter_Position, float(kLead + 100000));
    deck.set(Player::PlayUnitParameter_Run, 1.0f);

    PlayerFixture::CallerBuffers buffers(2, kBuffer);
    double seconds = 1.0;
    // Renders one buffer of clock and deck; answers the master's place in its half beat.
    auto step = [&] {
        clock->render(seconds, 0, kBuffer, nullptr);
        seconds += double(kBuffer) / 44100.0;
        ZvAudioUnitTimeInfo info{ZvAudioUnitClock::kTimeHalfBeats, 0.0};
        clock->getTimeInfo(ZvAudioUnitClock::kTimeHalfBeats, &info);
        deck.renderOnce(buffers);
        return info.value - std::trunc(info.value);
    };
    // Asked for well before the middle of a half beat.
    double f = step();
    for (int i = 0; i < 200 && !(f > 0.6 && f < 0.9); ++i)
        f = step();
    ASSERT_TRUE(f > 0.6 && f < 0.9);
    deck.set(Player::PlayUnitParameter_Direction, -1.0f);
    float last = deck.get(Player::PlayUnitParameter_Position);
    bool switched = false;
    int backwards = 0;
    for (int i = 0; i < 40; ++i) {
        f = step();
        switched = switched || (f > 0.45 && f <= 0.55);
        const float now = deck.get(Player::PlayUnitParameter_Position);
        if (!switched) {
            EXPECT_GT(now, last) << "still forwards at " << f;
        }
        backwards += switched && now < last;
        last = now;
    }
    EXPECT_TRUE(switched);
    EXPECT_GT(backwards, 20) << "backwards once the master reached the middle of its half beat";
    EXPECT_EQ(deck.allocations, 0);
}


// ---- Phase lock: the master takes the deck's phase

TEST_F(ZvAudioUnitPlayerTest, PhaseLockHandsTheDecksPhaseToTheMasterClock)
{
    ZvObjectPtr<ZvAudioUnitClock> clock = PlayerFixture::runningClock(128.0f);
    ASSERT_TRUE(clock);
    double seconds = 1.0;
    for (int i = 0; i < 200; ++i) {
        clock->render(seconds, 0, kBuffer, nullptr);
        seconds += double(kBuffer) / 44100.0;
    }
    Deck deck(44100, clock.get(), 0);
    PlayerFixture::TrackShape shape;
    shape.seconds = 5.0;
    shape.bpm = 128.0;
    deck.load(shape, "phaselock.wav");
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_Bpm, 0, 0, ZvNumber::numberWithFloat(128.0f, 3).get()));
    const std::vector<int32_t> beats = PlayerFixture::gridFrames(shape);
    ASSERT_TRUE(deck.unit->setProperty(Player::PlayUnitProperty_BeatGrid, 0, 0,
                                       ZvData::dataWithBytes(beats.data(), uint32_t(beats.size() * 4)).get()));
    const float fpb = deck.get(Player::PlayUnitParameter_FramesPerBeat);
    deck.set(Player::PlayUnitParameter_SyncToMaster, 1.0f);

    struct Case
    {
        float offset;  // frames from a grid line
    } cases[] = {{0.0f}, {std::trunc(fpb / 8.0f)}, {-std::trunc(fpb / 8.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        float beatsBefore = 0.0f;
        ASSERT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, &beatsBefore));
        ASSERT_GT(std::fabs(beatsBefore - c.offset / fpb), 0.5f) << "the clock is elsewhere";
        deck.set(Player::PlayUnitParameter_Position, float(kLead + beats[8]) + c.offset);
        deck.set(Player::PlayUnitParameter_PhaseLock, 1.0f);
        PlayerFixture::CallerBuffers buffers(2, kBuffer);
        deck.renderOnce(buffers);
        // The deck's phase in half beats is 2 x offset / fpb; the clock counts beats.
        float clockBeats = -1.0f;
        ASSERT_TRUE(clock->getParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, &clockBeats));
        EXPECT_NEAR(clockBeats, c.offset / fpb, 1e-4f);
        EXPECT_EQ(deck.get(Player::PlayUnitParameter_PhaseLock), 0.0f) << "done once the correction is small";
        // Move the clock on for the next case.
        for (int i = 0; i < 100; ++i) {
            clock->render(seconds, 0, kBuffer, nullptr);
            seconds += double(kBuffer) / 44100.0;
        }
    }
    EXPECT_EQ(deck.allocations, 0);
}

} // namespace
