/*
 * Drives the vinyl input hardware with fake and silent soundcards and checks the speed packets
 * that reach the deck controllers. A typical test puts a card into the mixer's property, creates
 * the hardware, sets a deck's input and switches its timecode on, then renders buffers by hand or
 * from another thread and reads back what the controller recorded. The card must be in place
 * before the create call, which fails without one. The last part feeds generated signals of the
 * listed formats through the same path and compares window medians with the speed played.
 */
#include "VinylDeckFixture.h"

#include "audio/engine/ZvAudioUnitSoundcard.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "plugins/vinyl/audioside/ZvInputHardwareVinyl.h"
#include "plugins/vinyl/decoders/ZvVinylFormats.h"
#include "plugins/vinyl/deck/ZvVinylDecoder.h"
#include "tests/plugins/TimecodeSignalFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Vinyl;
using VinylTest::FakeController;
using VinylTest::FakeHost;
using VinylTest::FakeSoundcard;

namespace {

// The hardware may be null after construction, as with a one-channel card, which is why the
// destructor checks it. The host is declared first and so destroyed last, after the hardware that
// was created with a pointer to it.
struct AudioRig
{
    FakeHost host;
    ZvObjectPtr<FakeSoundcard> card;
    ZvObjectPtr<ZvInputHardwareVinyl> hardware;

    AudioRig(uint32_t inputs, uint32_t rate = 44100, uint32_t frames = 512) : card(FakeSoundcard::make(inputs, rate, frames))
    {
        mixer().properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
        hardware = ZvInputHardwareVinyl::create(&host);
    }
    ~AudioRig()
    {
        // Takes the renderer off the mixer's list while the host is still alive. A test may have
        // stopped the hardware already, so a second stop has to be allowed.
        if (hardware)
            hardware->stop();
    }
    FakeController& mixer() { return *host.controllers[kMixerElement]; }
    FakeController& deckUnit(int d) { return *host.controllers[static_cast<size_t>(d)]; }
    void render(uint32_t frames, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            hardware->render(0.0, 0, frames, nullptr);
    }
};

TEST(VinylAudioSide, StartHooksTheRendererAndStopUnhooksIt)
{
    AudioRig rig(4);
    ASSERT_TRUE(rig.hardware);
    ASSERT_EQ(rig.mixer().renderers.size(), 1u);
    EXPECT_EQ(rig.hardware->frameCount(), 512);
    EXPECT_EQ(rig.hardware->sampleRate(), 44100);
    rig.hardware->stop();
    EXPECT_TRUE(rig.mixer().renderers.empty());
}

// Each of the three blocks breaks one precondition of creation: no card at all, one channel where
// a pair is needed, and a mixer that refuses the renderer.
TEST(VinylAudioSide, StartFailsWithoutAUsableSoundcard)
{
    {
        FakeHost host; // the mixer reports no soundcard
        EXPECT_FALSE(ZvInputHardwareVinyl::create(&host));
    }
    {
        AudioRig mono(1);
        EXPECT_FALSE(mono.hardware);
    }
    {
        FakeHost host;
        auto card = FakeSoundcard::make(2, 44100, 512);
        host.controllers[kMixerElement]->properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
        host.controllers[kMixerElement]->refuseRenderers = true;
        EXPECT_FALSE(ZvInputHardwareVinyl::create(&host));
    }
}

TEST(VinylAudioSide, DeckInputsTakeWholePairsOnTheCard)
{
    AudioRig rig(5); // five channels: pairs 1-2 and 3-4
    ASSERT_TRUE(rig.hardware);
    EXPECT_EQ(rig.hardware->usableInputs(), 4);
    // The rows run in order on one rig, so each starts from the state the rows before it left.
    // Channels are the zero-based first of a pair: 3 is refused because it is odd, 4 because the
    // fifth channel has no partner, and -1 is accepted as no input. Deck 1 gives up channel 2
    // before deck 2 takes it.
    struct Case
    {
        int32_t deck;
        int32_t channel;
        bool accepted;
        int32_t inputAfter;
    } cases[] = {
        {1, 2, true, 2},  {0, -5, false, -1}, {0, 3, false, -1}, {0, 4, false, -1},
        {0, 0, true, 0},  {3, 0, false, -1},  {1, -1, true, -1}, {2, 2, true, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.hardware->setDeckInput(c.deck, c.channel), c.accepted) << c.deck << " " << c.channel;
        EXPECT_EQ(rig.hardware->deckInput(c.deck), c.inputAfter) << c.deck << " " << c.channel;
    }
}

TEST(VinylAudioSide, EachEnabledDeckGetsOnePacketPerSixtyFourFrames)
{
    for (uint32_t frames : {256u, 512u, 2048u}) {
        SCOPED_TRACE(frames);
        AudioRig rig(4, 48000, frames);
        ASSERT_TRUE(rig.hardware);
        ASSERT_TRUE(rig.hardware->setDeckInput(0, 0));
        ASSERT_TRUE(rig.hardware->setDeckInput(2, 2));
        rig.hardware->setTimecodeOn(0, true);
        rig.hardware->setTimecodeOn(2, true);
        rig.render(frames, 8);
        rig.render(frames / 2); // a buffer of the wrong size is skipped
        // Only the eight full buffers count: 256 frames give 256 * 8 / 64 = 32 packets, 2048 give
        // 256.
        const size_t expected = frames * 8 / 64;
        for (int d : {0, 2}) {
            const auto packets = rig.deckUnit(d).scheduled(PlayerParameter_AddVinylSpeedPacket);
            EXPECT_EQ(packets.size(), expected) << d;
            for (const auto& packet : packets)
                EXPECT_EQ(packet.thread, std::this_thread::get_id());
        }
        EXPECT_TRUE(rig.deckUnit(1).scheduled(PlayerParameter_AddVinylSpeedPacket).empty());
    }
}

TEST(VinylAudioSide, SilenceGivesOnlyZeroPackets)
{
    AudioRig rig(2);
    rig.card->amplitude = 0.0f;
    ASSERT_TRUE(rig.hardware->setDeckInput(0, 0));
    rig.hardware->setFormat(0);
    rig.hardware->setTimecodeOn(0, true);
    rig.render(512, 40);
    const auto packets = rig.deckUnit(0).scheduled(PlayerParameter_AddVinylSpeedPacket);
    // 40 buffers of 512 frames make 20480 frames, and one packet per 64 frames makes 320.
    ASSERT_EQ(packets.size(), 320u);
    for (const auto& packet : packets)
        ASSERT_EQ(packet.value, 0.0f);
}

TEST(VinylAudioSide, SoundcardChangesRebuildTheDecks)
{
    AudioRig rig(2);
    ASSERT_TRUE(rig.hardware);
    // The card only changes its property here; the hardware learns of it from the event sent below
    // by hand, since the fake card sends none.
    rig.card->setBufferSize(1024);
    const AudioUnit::ZvAudioUnitEvent resized{AudioUnit::kZvAudioUnitEventPropertyChange, rig.card.get(),
                                              kSoundcardPropertyBufferSize, 0, 0, 0.0f};
    rig.hardware->audioUnitEvent(&resized, 0);
    EXPECT_EQ(rig.hardware->frameCount(), 1024);
}

TEST(VinylAudioSide, PitchIsResetFiveTicksAfterVinylControlIsSwitchedOff)
{
    AudioRig rig(2);
    ASSERT_TRUE(rig.hardware);
    // answer() sets what the controller reports without recording a scheduled value, so the single
    // pitch entry found at the end can only come from the hardware.
    rig.deckUnit(1).answer(PlayerParameter_Pitch, 0.0f);
    rig.hardware->setTimecodeOn(1, false);
    for (int tick = 0; tick < 4; ++tick)
        rig.hardware->tick();
    EXPECT_TRUE(rig.deckUnit(1).scheduled(PlayerParameter_Pitch).empty());
    // Switching control back on after four ticks must not cancel the pending reset: the fifth tick
    // still sends the one pitch value of 1.
    rig.hardware->setTimecodeOn(1, true);
    rig.hardware->tick();
    const auto resets = rig.deckUnit(1).scheduled(PlayerParameter_Pitch);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_FLOAT_EQ(resets[0].value, 1.0f);
}

TEST(VinylAudioSide, SettersReachTheDeckRecords)
{
    AudioRig rig(2);
    ASSERT_TRUE(rig.hardware);
    rig.hardware->setGainDb(0, 6.0f);
    EXPECT_NEAR(rig.hardware->gainDb(0), 6.0f, 1e-4);
    rig.hardware->setPreAmp(0, true);
    EXPECT_FLOAT_EQ(rig.hardware->deck(0).preAmp, kPreAmpBoost);
    rig.hardware->setForwardOnly(2, true);
    const auto muted = rig.deckUnit(2).scheduled(PlayerParameter_ScratchMuteRev);
    ASSERT_EQ(muted.size(), 1u);
    EXPECT_FLOAT_EQ(muted[0].value, 1.0f);
    rig.hardware->setFormat(40);
    for (int d = 0; d < kVinylDeckCount; ++d)
        EXPECT_NE(rig.hardware->deck(d).virtualDjDecoder(), nullptr);
    rig.hardware->setTurntableSpeed(1, 45.0f);
    // At 45 the factor is scaled by 33.3 / 45 = 0.74, which brings it to about 0.7287.
    EXPECT_NEAR(rig.hardware->deck(1).speedFactor(), 0.9847926834642444 * 33.3 / 45.0, 1e-6);
}

} // namespace

namespace {

// The audio thread renders, pacing itself as a device would, while the GUI thread rewires and
// retunes the decks; the lock keeps the two apart (the sanitizer builds check it).
TEST(VinylAudioSide, SettingsChangeWhileTheAudioThreadRenders)
{
    AudioRig rig(4);
    ASSERT_TRUE(rig.hardware);
    rig.hardware->setTimecodeOn(0, true);
    rig.hardware->setTimecodeOn(1, true);
    std::atomic<bool> done{false};
    std::atomic<int64_t> buffers{0};
    std::thread audio([&] {
        while (!done.load()) {
            rig.hardware->render(0.0, 0, 512, nullptr);
            buffers.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const int32_t formats[] = {0, 30, 40, 20, 31, 3};
    for (int round = 0; round < 30; ++round) {
        rig.hardware->setFormat(formats[round % 6]);
        // Deck and input vary together: round 0 clears deck 0, round 1 puts deck 1 on channel 2,
        // round 2 puts deck 0 on channel 0, and round 3 clears deck 1.
        rig.hardware->setDeckInput(round % 2, round % 3 == 0 ? -1 : 2 * (round % 2));
        rig.hardware->setGainDb(1, static_cast<float>(round % 12));
        rig.hardware->setAbsoluteMode(0, round % 2 == 0);
        rig.hardware->tick();
    }
    // The settings loop may finish within a few buffers, so the test waits until five more have
    // been counted after the last change. The deadline ends the wait if rendering stalls, and the
    // check after the join then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const int64_t seen = buffers.load();
    while (buffers.load() < seen + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
    audio.join();
    EXPECT_GE(buffers.load(), seen + 5);
    for (int d : {0, 1})
        for (const auto& packet : rig.deckUnit(d).scheduled(PlayerParameter_AddVinylSpeedPacket))
            ASSERT_TRUE(std::isfinite(packet.value));
}

// The program's soundcard unit on its silent back end: the renderer runs on the device's own
// thread, which the unit marks, and silence gives zero packets only.
TEST(VinylAudioSide, SilentSoundcardUnitDrivesTheDecksFromItsRenderThread)
{
    auto unit = AudioUnit::ZvAudioUnitSoundcard::soundcardUnit(0, Soundcard::ZvSoundcardNull::silentDeviceDictionary().get());
    ASSERT_TRUE(unit);
    FakeHost host;
    host.controllers[kMixerElement]->properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(unit.get());
    auto hardware = ZvInputHardwareVinyl::create(&host);
    ASSERT_TRUE(hardware);
    ASSERT_EQ(host.controllers[kMixerElement]->renderers.size(), 1u);
    // The mixer controller hands its renderers to the soundcard unit.
    ASSERT_TRUE(unit->addRenderer(0, 0, hardware.get()));
    ASSERT_TRUE(hardware->setDeckInput(1, 0));
    hardware->setFormat(0);
    hardware->setTimecodeOn(1, true);
    ASSERT_TRUE(unit->start());
    const size_t wanted = 10u * static_cast<size_t>(hardware->frameCount()) / 64u;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host.controllers[1]->scheduled(PlayerParameter_AddVinylSpeedPacket).size() < wanted &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Teardown runs against the set-up: stop the device, take the renderer off the unit, stop the
    // hardware, and only then read the packets.
    ASSERT_TRUE(unit->stop());
    unit->removeRenderer(0, 0, hardware.get());
    hardware->stop();

    const auto packets = host.controllers[1]->scheduled(PlayerParameter_AddVinylSpeedPacket);
    ASSERT_GE(packets.size(), wanted);
    for (const auto& packet : packets) {
        ASSERT_EQ(packet.value, 0.0f);
        ASSERT_NE(packet.thread, std::this_thread::get_id());
        ASSERT_TRUE(packet.renderThread) << "scheduled from the unit's marked render thread";
    }
    EXPECT_TRUE(host.controllers[0]->scheduled(PlayerParameter_AddVinylSpeedPacket).empty());
}

} // namespace

// ---- Speed packets from generated signals: every format, both ways, both rates, small and
// large buffers

namespace {

struct SpeedCase
{
    int32_t code;
    double speed; // record speed; negative plays backwards, 0 is silence
    uint32_t rate;
    uint32_t frames;
};

// Long enough for the engine to settle and several 50 ms windows after it.
constexpr double kSignalSeconds = 0.6;
constexpr double kSettleSeconds = 0.25;
constexpr double kWindowSeconds = 0.05;
constexpr double kKeyLevel = 0.5;
constexpr double kKeyRatio = 1.3;
constexpr auto kBlock = static_cast<size_t>(kVinylBlockFrames);

// A bit per amplitude cell, from a fixed pseudo-random stream.
bool cellBit(int64_t cell)
{
    uint64_t x = static_cast<uint64_t>(cell) * 0x9E3779B97F4A7C15ull;
    // The multiplier is odd, so bit 0 of the product equals bit 0 of the cell and would just
    // alternate between 0 and 1. Folding the higher bits down breaks that pattern.
    x ^= x >> 29;
    return (x & 1u) != 0;
}

// The carrier formats: the engine type's carrier divided by the format's speed factor, the
// first channel a quarter period behind; the Serato media keyed per cycle and the VirtualDJ
// medium per half cycle (level = bit).
void carrierSignal(const ZvVinylFormat& format, const SpeedCase& c, size_t count, std::vector<float>& first,
                   std::vector<float>& second)
{
    const double hz = timecodeCarrierHz(format.engineType) / format.speedFactor;
    const int32_t cellsPerCycle = format.absolute == ZvAbsoluteSource::VirtualDj ? 2 : 1;
    const bool keyed = format.absolute != ZvAbsoluteSource::None;
    const double start = 100000.0; // cycles: far from zero both ways
    for (size_t n = 0; n < count; ++n) {
        // The phase is worked out from n each time instead of being summed, so rounding errors
        // don't build up over the signal. A negative speed runs it down from the start value.
        const double cycles = start + c.speed * hz * static_cast<double>(n) / c.rate;
        // At 100000.5 cycles this picks cell 100000 with one cell per cycle and cell 200001 with
        // two.
        const double level =
            keyed && cellBit(static_cast<int64_t>(std::floor(cycles * cellsPerCycle))) ? kKeyLevel * kKeyRatio : kKeyLevel;
        first[n] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * cycles));
        second[n] = static_cast<float>(level * std::cos(2.0 * std::numbers::pi * cycles));
    }
}

std::pair<std::vector<float>, std::vector<float>> speedSignal(const SpeedCase& c, size_t count)
{
    // The lookup result is used without a check, so the code has to be one from the format list.
    const ZvVinylFormat& format = *ZvFindVinylFormat(c.code);
    if (c.speed == 0.0)
        return {std::vector<float>(count), std::vector<float>(count)};
    // Codes from 20 up get the plain or keyed carrier built above; lower codes go to the timecode
    // generator.
    if (format.code >= 20) {
        std::pair<std::vector<float>, std::vector<float>> signal{std::vector<float>(count), std::vector<float>(count)};
        carrierSignal(format, c, count, signal.first, signal.second);
        return signal;
    }
    TimecodeSignalSpec spec;
    spec.type = format.engineType;
    spec.speed = c.speed;
    spec.outputRate = c.rate;
    spec.seconds = static_cast<double>(count) / c.rate;
    spec.swapChannels = format.swapChannels;
    spec.toneAmplitude = timecodeToneAmplitude(format.engineType);
    TimecodeSignal signal = makeTimecodeSignal(spec);
    return {std::move(signal.left), std::move(signal.right)};
}

// One format at one rate per entry, its buffer sizes and speeds inside: a program start per
// cell would cost more than the cells.
struct FormatAtRate
{
    int32_t code;
    uint32_t rate;
};

std::vector<FormatAtRate> formatsAtRates()
{
    std::vector<FormatAtRate> cases;
    for (const ZvVinylFormat& format : ZvVinylFormatList())
        for (uint32_t rate : {44100u, 48000u})
            cases.push_back({format.code, rate});
    return cases;
}

std::string formatAtRateName(const testing::TestParamInfo<FormatAtRate>& info)
{
    return "Format" + std::to_string(info.param.code) + "At" + std::to_string(info.param.rate);
}

constexpr uint32_t kBufferSizes[] = {256, 512, 1024, 2048};

// Whole buffers of `frames` covering the signal length.
size_t bufferCount(uint32_t rate, uint32_t frames)
{
    // Rounds up to whole buffers: at 44100 Hz the 26460 frames of 0.6 s take 13 buffers of 2048,
    // or 26624 frames.
    return static_cast<size_t>(std::ceil(kSignalSeconds * rate / frames));
}

// Plays one cell of `signal` (at least as long as the cell's buffers) through the audio side
// and checks its packets.
void checkSpeedCase(const SpeedCase& c, const std::pair<std::vector<float>, std::vector<float>>& signal)
{
    // A failed ASSERT leaves only this function, so the calling test goes on with the next buffer
    // size.
    const size_t buffers = bufferCount(c.rate, c.frames);
    const size_t count = buffers * c.frames;
    FakeHost host;
    auto card = VinylTest::SignalSoundcard::make(2, c.rate, c.frames, signal.first, signal.second);
    host.controllers[kMixerElement]->properties[MixerProperty_CurrentSoundcardDevice] = ZvObjectPtr<ZvObject>(card.get());
    auto hardware = ZvInputHardwareVinyl::create(&host);
    ASSERT_TRUE(hardware);
    hardware->setFormat(c.code);
    ASSERT_TRUE(hardware->setDeckInput(0, 0));
    hardware->setTimecodeOn(0, true);
    for (size_t b = 0; b < buffers; ++b)
        hardware->render(0.0, 0, c.frames, nullptr);
    hardware->stop();

    const auto packets = host.controllers[0]->scheduled(PlayerParameter_AddVinylSpeedPacket);
    // Start-up must not swallow packets: the first buffer already has to yield its full share, or
    // the total would fall short.
    ASSERT_EQ(packets.size(), count / kBlock);
    if (c.speed == 0.0) {
        for (const auto& packet : packets)
            ASSERT_EQ(packet.value, 0.0f);
        return;
    }
    // Windows are counted in packets. With 64-frame blocks at 44100 Hz a window is 34 packets and
    // the settling time 172; the 416 packets then hold 7 full windows, and the 6 left over go
    // unchecked.
    const auto window = static_cast<size_t>(std::lround(kWindowSeconds * c.rate / kBlock));
    const auto settled = static_cast<size_t>(std::lround(kSettleSeconds * c.rate / kBlock));
    int32_t windows = 0;
    for (size_t at = settled; at + window <= packets.size(); at += window, ++windows) {
        std::vector<float> values;
        for (size_t i = at; i < at + window; ++i)
            values.push_back(packets[i].value);
        // nth_element puts just the middle value in its place, which is all a median needs; with
        // an even count such as 34 that is the upper of the two middle ones. A few stray packets
        // can't move the result far.
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(window / 2), values.end());
        const double median = values[window / 2];
        ASSERT_NEAR(median, c.speed, 0.01 * std::fabs(c.speed))
            << "the window from " << static_cast<double>(at * kBlock) / c.rate << " s";
    }
    // Guards against a pass in which few or no windows were compared.
    EXPECT_GE(windows, 5);
}

class VinylSpeedTable : public testing::TestWithParam<FormatAtRate>
{
};

TEST_P(VinylSpeedTable, OnePacketPerSixtyFourFramesWithFiftyMillisecondMediansWithinOnePercent)
{
    const FormatAtRate& cell = GetParam();
    // One signal per speed serves all buffer sizes, so it has to cover the largest total: at 48000
    // Hz that is 15 buffers of 2048, or 30720 frames. The card starts over at the end of a shorter
    // signal, which would break the phase.
    size_t longest = 0;
    for (uint32_t frames : kBufferSizes)
        longest = std::max(longest, bufferCount(cell.rate, frames) * frames);
    for (double speed : {0.5, 0.8, 1.0, 1.25, 1.5, -0.5, -0.8, -1.0, -1.25, -1.5, 0.0}) {
        const auto signal = speedSignal({cell.code, speed, cell.rate, 0}, longest);
        for (uint32_t frames : kBufferSizes) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << " (0: silence), " << frames << "-frame buffers");
            checkSpeedCase({cell.code, speed, cell.rate, frames}, signal);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, VinylSpeedTable, testing::ValuesIn(formatsAtRates()), formatAtRateName);

} // namespace
