#include "VinylDeckFixture.h"

#include "contract/ZvLibraryIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/vinyl/deck/ZvVinylDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Vinyl;
using VinylTest::FakeController;
using VinylTest::FakeHost;

namespace {

constexpr double kMsPerCodeFrame = 11.609977324263039;

struct BlockResult
{
    double speed;
    double quality;
    double position; // engine code frames
};

// The deck record with its engine's results scripted, one per 64 input frames.
class ScriptedDeck : public ZvVinylDecoder
{
public:
    std::function<BlockResult(int64_t block)> script = [](int64_t) { return BlockResult{1.0, 1.0, 0.0}; };
    int64_t blocks = 0;

protected:
    void runEngine(const float*, const float*, int32_t frames, double* speeds, double* qualities, double* positions,
                   int32_t* resultCount) noexcept override
    {
        const int32_t count = std::min(*resultCount, frames / kVinylBlockFrames);
        for (int32_t i = 0; i < count; ++i) {
            const BlockResult result = script(blocks++);
            speeds[i] = result.speed;
            qualities[i] = result.quality;
            positions[i] = result.position;
        }
        *resultCount = count;
    }
};

// Engine position giving the reading `ms` for the engine formats.
double codeFramesFor(int32_t ms) { return (ms + 0.5) / kMsPerCodeFrame; }

struct DeckRig
{
    FakeHost host;
    ScriptedDeck deck;
    std::vector<float> left = std::vector<float>(2048, 0.5f);
    std::vector<float> right = std::vector<float>(2048, 0.5f);

    DeckRig(int32_t format, int32_t rate = 48000, bool absolute = true)
    {
        deck.format = format;
        deck.absoluteMode = absolute;
        deck.timecodeOn = true;
        deck.init(2048, rate, &host);
    }
    FakeController& deckUnit() { return *host.controllers[0]; }
    FakeController& library() { return *host.controllers[kLibraryElement]; }
    void run(uint32_t frames) { deck.process(&deckUnit(), left.data(), right.data(), frames, 0); }
    // Calls of 64 frames (one block each) with the reading `ms`.
    void runReadings(std::initializer_list<int32_t> readings, double speed = 1.0)
    {
        for (int32_t ms : readings) {
            deck.script = [=](int64_t) { return BlockResult{speed, 1.0, codeFramesFor(ms)}; };
            run(64);
        }
    }
    // Enough good blocks with an unchanging reading for the quality level to pass its bar.
    void warmUp(int32_t ms = 0)
    {
        deck.script = [=](int64_t) { return BlockResult{1.0, 1.0, codeFramesFor(ms) * (ms != 0)}; };
        for (int i = 0; i < 100; ++i)
            run(64);
        deckUnit().clearScheduled();
    }
};

TEST(VinylDeck, AnIncompleteBlockWaitsForTheNextCall)
{
    DeckRig rig(0);
    rig.run(10);
    EXPECT_EQ(rig.deck.pendingCount(), 10);
    EXPECT_TRUE(rig.deckUnit().scheduled(PlayerParameter_AddVinylSpeedPacket).empty());
    rig.run(54);
    EXPECT_EQ(rig.deck.pendingCount(), 0);
    EXPECT_EQ(rig.deckUnit().scheduled(PlayerParameter_AddVinylSpeedPacket).size(), 1u);
}

TEST(VinylDeck, OnePacketPerSixtyFourFramesInBlockOrder)
{
    for (uint32_t bufferFrames : {256u, 2048u, 100u, 63u, 1000u}) {
        SCOPED_TRACE(bufferFrames);
        DeckRig rig(0);
        // Speeds count the blocks up; every fifth block has a poor quality and sends 0.
        rig.deck.script = [](int64_t block) {
            return BlockResult{0.001 * static_cast<double>(block + 1), block % 5 == 4 ? 0.5 : 0.9, 0.0};
        };
        uint32_t fed = 0;
        for (int call = 0; call < 20; ++call, fed += bufferFrames)
            rig.run(bufferFrames);
        const auto packets = rig.deckUnit().scheduled(PlayerParameter_AddVinylSpeedPacket);
        ASSERT_EQ(packets.size(), fed / 64);
        for (size_t i = 0; i < packets.size(); ++i) {
            const float expected = i % 5 == 4 ? 0.0f : static_cast<float>(0.001 * static_cast<double>(i + 1));
            EXPECT_FLOAT_EQ(packets[i].value, expected) << i;
            EXPECT_EQ(packets[i].offset, 0u);
        }
    }
}

TEST(VinylDeck, NoPacketsWhileTimecodeIsOff)
{
    DeckRig rig(0);
    rig.deck.timecodeOn = false;
    rig.run(640);
    EXPECT_TRUE(rig.deckUnit().scheduled().empty());
}

TEST(VinylDeck, BalanceAttenuatesOneChannel)
{
    struct Case
    {
        float balance;
        float factorA, factorB;
    } cases[] = {{0.5f, 0.5f, 1.0f}, {-0.5f, 1.0f, 0.5f}, {0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        DeckRig rig(0);
        rig.deck.balance = c.balance;
        rig.left.assign(2048, 0.4f);
        rig.right.assign(2048, 0.2f);
        rig.run(64);
        EXPECT_FLOAT_EQ(rig.deck.channelA()[0], 0.4f * 0.9f * c.factorA) << c.balance;
        EXPECT_FLOAT_EQ(rig.deck.channelB()[0], 0.2f * 0.9f * c.factorB) << c.balance;
    }
    // Swapped formats take channel A from the second input.
    DeckRig swapped(30);
    swapped.left.assign(2048, 0.4f);
    swapped.right.assign(2048, 0.2f);
    swapped.run(64);
    EXPECT_FLOAT_EQ(swapped.deck.channelA()[0], 0.2f * 0.9f);
}

TEST(VinylDeck, CurrentSpeedIsTheSlowestBlockAndJumpsAreGated)
{
    DeckRig rig(0);
    rig.warmUp();
    rig.deck.script = [](int64_t) { return BlockResult{0.0, 1.0, 0.0}; };
    rig.run(64); // last output 0: no jump test
    const double speeds[] = {-0.3, 0.2, -0.2};
    rig.deck.script = [&](int64_t block) { return BlockResult{speeds[block % 3], 1.0, 0.0}; };
    rig.deck.blocks = 0;
    rig.run(192);
    EXPECT_FLOAT_EQ(rig.deck.speed(), 0.2f);
    // From 0.2 to 1.4 is a jump over 0.25: forced to 0.
    rig.deck.script = [](int64_t) { return BlockResult{1.4, 1.0, 0.0}; };
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.deck.speed(), 0.0f);
}

TEST(VinylDeck, WeakInputForcesTheSpeedToZero)
{
    DeckRig rig(0);
    rig.left.assign(2048, 0.001f);
    rig.right.assign(2048, 0.001f);
    rig.deck.script = [](int64_t) { return BlockResult{1.0, 1.0, 0.0}; };
    rig.run(640);
    EXPECT_FLOAT_EQ(rig.deck.speed(), 0.0f);
}

TEST(VinylDeck, NeedleDropSendsTheTrackPosition)
{
    struct Case
    {
        const char* name;
        float run;
        int32_t startOffset;
        std::vector<float> expected;
    } cases[] = {
        {"playing", 1.0f, 1, {288000.0f}},
        {"deck stopped", 0.0f, 1, {}},
        {"before the track start", 1.0f, 20, {0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckRig rig(0);
        rig.deck.startOffsetSeconds = c.startOffset;
        rig.deckUnit().answer(PlayerParameter_Run, c.run);
        rig.deckUnit().answer(PlayerParameter_Pitch, 1.0f, 17);
        rig.warmUp();
        rig.runReadings({9990, 10000});
        const auto positions = rig.deckUnit().scheduled(PlayerParameter_Position);
        ASSERT_EQ(positions.size(), c.expected.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            EXPECT_FLOAT_EQ(positions[i].value, c.expected[i]);
            EXPECT_EQ(positions[i].offset, 17u);
        }
    }
}

TEST(VinylDeck, PairTestRejectsEqualAndDistantReadings)
{
    for (auto readings : {std::vector<int32_t>{10000, 10000, 10000}, std::vector<int32_t>{10000, 10060, 10120}}) {
        DeckRig rig(0);
        rig.warmUp();
        for (int32_t ms : readings)
            rig.runReadings({ms});
        EXPECT_TRUE(rig.deckUnit().scheduled(PlayerParameter_Position).empty());
    }
}

TEST(VinylDeck, RelativeFormatsNeverPosition)
{
    for (int32_t format : {20, 41, 42}) {
        DeckRig rig(format);
        EXPECT_FALSE(rig.deck.absoluteMode.load());
        rig.warmUp();
        rig.runReadings({9990, 10000, 10010, 10020, 700000, 700010});
        EXPECT_TRUE(rig.deckUnit().scheduled(PlayerParameter_Position).empty()) << format;
        EXPECT_EQ(rig.deck.pendingTrackSteps(), 0) << format;
    }
}

TEST(VinylDeck, BackZoneBrowsesTheLibraryAndThePlayingAreaLoadsTheTrack)
{
    DeckRig rig(0);
    auto track = ZvNumber::numberWithInt(77);
    rig.library().properties[LibraryProperty_SelectedTrack] = ZvObjectPtr<ZvObject>(track.get());
    rig.warmUp();
    // Forward in the back zone: one step after zoneThreshold paired calls (the first call
    // only gives the pair its first reading).
    for (int i = 0; i < 20; ++i)
        rig.runReadings({i % 2 ? 700010 : 700000});
    EXPECT_EQ(rig.deck.pendingTrackSteps(), 0);
    rig.runReadings({700000});
    EXPECT_EQ(rig.deck.pendingTrackSteps(), 1);
    EXPECT_TRUE(rig.deck.browseArmed());
    EXPECT_TRUE(rig.library().scheduled().empty()); // the audio thread schedules nothing there
    rig.deck.loadSelectedTrack(0);
    const auto steps = rig.library().scheduled(LibraryParameter_TrackStep);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_FLOAT_EQ(steps[0].value, 1.0f);
    EXPECT_EQ(rig.deck.pendingTrackSteps(), 0);
    EXPECT_EQ(rig.deckUnit().properties.count(PlayerProperty_Track), 0u);
    // Back in the playing area: one load, on the next tick.
    rig.runReadings({10000, 10010});
    EXPECT_TRUE(rig.deck.loadPending());
    rig.deck.loadSelectedTrack(0);
    EXPECT_EQ(rig.deckUnit().properties[PlayerProperty_Track].get(), track.get());
    EXPECT_FALSE(rig.deck.loadPending());
    // Backward in the back zone steps the other way.
    rig.deck.script = [](int64_t) { return BlockResult{0.0, 1.0, 0.0}; };
    rig.run(64); // no speed jump into reverse
    for (int i = 0; i < 21; ++i)
        rig.runReadings({i % 2 ? 700010 : 700000}, -0.2);
    EXPECT_EQ(rig.deck.pendingTrackSteps(), -1);
}

TEST(VinylDeck, ACandidateLessThanTwentyMillisecondsBehindStillSendsAPosition)
{
    // The deck stopped, the candidates only move previousCandidate; started, the next one is
    // sent only when it lies less than 20 ms behind it.
    struct Case
    {
        int32_t behind;
        size_t sent;
    } cases[] = {{-5, 1}, {19, 1}, {20, 0}, {30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behind);
        DeckRig rig(0);
        rig.deckUnit().answer(PlayerParameter_Pitch, 1.0f);
        rig.warmUp();
        rig.deckUnit().answer(PlayerParameter_Run, 0.0f);
        rig.runReadings({10000, 10040});
        rig.deckUnit().answer(PlayerParameter_Run, 1.0f);
        rig.runReadings({10040 - c.behind});
        const auto positions = rig.deckUnit().scheduled(PlayerParameter_Position);
        ASSERT_EQ(positions.size(), c.sent);
        if (c.sent) {
            EXPECT_FLOAT_EQ(positions[0].value, static_cast<float>((10040 - c.behind) * 48 - 144000));
        }
    }
}

TEST(VinylDeck, CandidatesCrossingTheLoadLimitLoadTheSelectedTrackOnce)
{
    // Format 0: back zone beyond 660000, load limit 760000. Readings in the back zone give no
    // candidates, so the crossing is judged between the playing area and what lies past the
    // limit, a reading exactly on the limit counting as past it.
    struct Case
    {
        const char* name;
        std::vector<int32_t> readings;
        bool loads;
    } cases[] = {
        {"past the limit", {10000, 10010, 759990, 760005, 760010}, true},
        {"onto the limit, then past it", {10000, 10010, 759990, 760000, 760010}, true},
        {"back from past the limit", {770000, 770010, 10000, 10010}, true},
        {"up to the limit only", {10000, 10010, 759980, 759990}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckRig rig(0);
        auto track = ZvNumber::numberWithInt(78);
        rig.library().properties[LibraryProperty_SelectedTrack] = ZvObjectPtr<ZvObject>(track.get());
        rig.warmUp();
        // The first candidate counts from 0: start from the side the case starts on.
        rig.runReadings({c.readings[0], c.readings[1]});
        rig.deck.loadSelectedTrack(0);
        rig.deckUnit().properties.erase(PlayerProperty_Track);
        for (size_t i = 2; i < c.readings.size(); ++i)
            rig.runReadings({c.readings[i]});
        EXPECT_EQ(rig.deck.loadPending(), c.loads);
        rig.deck.loadSelectedTrack(0);
        EXPECT_EQ(rig.deckUnit().properties.count(PlayerProperty_Track), c.loads ? 1u : 0u);
        EXPECT_FALSE(rig.deck.loadPending());
    }
}

TEST(VinylDeck, SilenceIsUsedUpInTheBackZoneBeforeTheLibraryMoves)
{
    // A needle set down in the back zone after silent, still input: the first back-zone calls
    // only use up the silence count, then zoneThreshold calls step the library.
    constexpr int32_t kSilentCalls = 7;
    DeckRig rig(0);
    rig.warmUp();
    std::fill(rig.left.begin(), rig.left.end(), 0.0f);
    std::fill(rig.right.begin(), rig.right.end(), 0.0f);
    rig.deck.script = [](int64_t) { return BlockResult{0.0, 0.0, 0.0}; };
    for (int32_t i = 0; i < kSilentCalls; ++i)
        rig.run(64);
    // The first silent call still has the speed of the call before: not yet still.
    constexpr int32_t kSilence = kSilentCalls - 1;
    EXPECT_EQ(rig.deck.silenceCount(), kSilence);
    std::fill(rig.left.begin(), rig.left.end(), 0.5f);
    std::fill(rig.right.begin(), rig.right.end(), 0.5f);
    rig.warmUp(); // the quality level climbs back; readings of 0 give no pairs
    EXPECT_EQ(rig.deck.silenceCount(), kSilence);
    // The first call only gives the pair its first reading.
    for (int32_t i = 0; i < 1 + kSilence + 19; ++i)
        rig.runReadings({i % 2 ? 700010 : 700000});
    EXPECT_EQ(rig.deck.silenceCount(), 0);
    EXPECT_EQ(rig.deck.pendingTrackSteps(), 0);
    rig.runReadings({700000});
    EXPECT_EQ(rig.deck.pendingTrackSteps(), 1);
}

TEST(VinylDeck, SetFormatCreatesAndReleasesTheAbsoluteDecoders)
{
    FakeHost host;
    ZvVinylDecoder deck;
    deck.absoluteMode = true;
    deck.format = 30;
    deck.init(1024, 44100, &host);
    ASSERT_NE(deck.seratoDecoder(), nullptr);
    EXPECT_TRUE(deck.seratoDecoder()->isRunning());
    EXPECT_FALSE(deck.seratoDecoder()->cdMode());
    EXPECT_EQ(deck.forwardZone(), 600000);
    EXPECT_EQ(deck.zoneThreshold(), 10);
    deck.format = 0;
    deck.setFormat();
    EXPECT_EQ(deck.seratoDecoder(), nullptr);
    deck.format = 40;
    deck.setFormat();
    ASSERT_NE(deck.virtualDjDecoder(), nullptr);
    EXPECT_EQ(deck.virtualDjDecoder()->sampleRateHz(), 44100u);
    EXPECT_EQ(deck.forwardZone(), 0);
    EXPECT_EQ(deck.loadLimit(), 699000);
    ZvVirtualDjDecoder* kept = deck.virtualDjDecoder();
    deck.setFormat();
    EXPECT_EQ(deck.virtualDjDecoder(), kept); // survives while the rate stays
    deck.format = 0;
    deck.setFormat();
    EXPECT_EQ(deck.virtualDjDecoder(), nullptr);
    // Relative only: absolute mode is cleared.
    deck.format = 20;
    deck.setFormat();
    EXPECT_FALSE(deck.absoluteMode.load());
    EXPECT_TRUE(deck.swapChannels());
    // CD with absolute mode off: no zones, the load limit stays.
    deck.format = 31;
    deck.setFormat();
    EXPECT_TRUE(deck.seratoDecoder()->cdMode());
    EXPECT_EQ(deck.forwardZone(), 0);
    EXPECT_EQ(deck.backZone(), 0);
    EXPECT_EQ(deck.loadLimit(), 699000);
    // 45 rpm divides every speed factor by 45 / 33.3.
    deck.turntableSpeed = 45.0f;
    deck.setFormat();
    EXPECT_NEAR(deck.speedFactor(), 1.0339097188977042 * 33.3 / 45.0, 1e-6);
}

} // namespace
