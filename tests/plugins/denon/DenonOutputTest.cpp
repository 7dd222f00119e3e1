// What a Denon unit sends: the queue, LEDs, text lines, numeric fields, jog ring, indicators and
// platter motor as exact bytes; then the unit thread against simulated units with the stepped
// clock: start screen, count-in, settling platter, jog ring, S3700 follow step, reconnect and
// the dark exit.
#include "app/ZvPlayerParameters.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonMidiOutput.h"
#include "plugins/denon/ZvInputDriverDnHc4500.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/ZvMidiPortDescription.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <tuple>
#include <cmath>
#include <iostream>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::PluginTestKit;

namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

ZvObjectPtr<ZvString> text(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

// Control numbers of the cells, as the unit's documentation lists them.
constexpr uint8_t kLine1High[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 88, 89, 90, 91};
constexpr uint8_t kLine1Low[] = {33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44, 45, 92, 93, 94, 95};
constexpr uint8_t kLine2High[] = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 108, 109, 110, 111};
constexpr uint8_t kLine2Low[] = {46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 112, 117, 118, 119};

// The messages of a whole line on channel 0 showing these display codes, blanks after them.
Messages lineMessages(int32_t line, const Bytes& codes, int32_t cells)
{
    Messages messages;
    for (int32_t cell = 0; cell < cells; ++cell) {
        const uint8_t code = size_t(cell) < codes.size() ? codes[size_t(cell)] : 0x20;
        messages.push_back({0xB0, (line == 1 ? kLine1High : kLine2High)[cell], uint8_t(code >> 4)});
        messages.push_back({0xB0, (line == 1 ? kLine1Low : kLine2Low)[cell], uint8_t(code & 0x0F)});
    }
    return messages;
}

Bytes ascii(const std::string& value) { return Bytes(value.begin(), value.end()); }

// One output on the simulated ports, a unit state of the given model whose channels 0-5 drive
// decks 0-5, the fake host for its reads and the stepped clock for the queue's pacing.
class DenonOutputTest : public ::testing::Test
{
protected:
    DenonOutputTest()
    {
        simulator.addLoneOutput("DN-HC4500");
        for (int32_t c = 0; c < 6; ++c) {
            state.channelToDeck[size_t(c)] = c;
            state.deckToChannel[size_t(c)] = c;
            state.decks[size_t(c)].midiChannel = c;
        }
        state.graph = host.graph();
        useModel(65);
        output.setMidiSafeMode(false);
        ZvObjectPtr<ZvDictionary> outputs = MidiPort::ZvTargetMidiPort::destinations();
        output.setPort(MidiPort::ZvTargetMidiPort::portWithDestination(
            static_cast<ZvDictionary*>(outputs->objectForKey(text(u"00").get()))));
    }

    void useModel(int32_t model) { state.model = model; }

    // Everything sent since the last call.
    Messages sent()
    {
        Messages all = simulator.backend().written(0);
        Messages fresh(all.begin() + std::ptrdiff_t(seen), all.end());
        seen = all.size();
        return fresh;
    }

    ZvGuiThreadStandIn gui;
    ZvDenonSimulator simulator;
    ZvSteppedPluginClock clock;
    ZvFakeInputHost host;
    DenonUnitState state;
    DenonMidiOutput output{state};
    size_t seen = 0;
};

TEST_F(DenonOutputTest, TextTable)
{
    struct Case
    {
        const char* name;
        int32_t model;
        std::u16string value;
        bool null;
        int32_t line;
        Messages expected;
    };
    const std::u16string twenty = u"Twenty characters!!!";
    const std::vector<Case> cases = {
        {"20 characters on 13 cells", 65, twenty, false, 1, lineMessages(1, ascii("Twenty chara"), 13)},
        {"line 2 of 13 cells", 65, twenty, false, 2, lineMessages(2, ascii("Twenty chara"), 13)},
        {"16 cells on the S3700", 4, twenty, false, 2, lineMessages(2, ascii("Twenty characte"), 16)},
        {"null blanks", 65, u"", true, 1, lineMessages(1, {}, 13)},
        {"empty blanks", 3, u"", false, 2, lineMessages(2, {}, 13)},
        {"a-umlaut on the HC4500", 65, u"\u00e4", false, 1, lineMessages(1, {0x91}, 13)},
        {"a-umlaut on the S1200", 3, u"\u00e4", false, 1, lineMessages(1, {0x91}, 13)},
        {"a-umlaut on the HS5500", 2, u"\u00e4", false, 1, lineMessages(1, {0xE4}, 13)},
        {"a-umlaut on the S3700", 4, u"\u00e4", false, 1, lineMessages(1, {0xE4}, 16)},
        {"tilde and yen are blank", 65, u"a~\u00a5b", false, 2, lineMessages(2, {'a', 0x20, 0x20, 'b'}, 13)},
        {"outside ISO 8859-1", 65, u"\u03a9\u00e9", false, 1, lineMessages(1, {'?', 0x82}, 13)},
        {"the HD2500 has no display", 1, u"text", false, 1, {}},
        {"no third line", 65, u"text", false, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useModel(c.model);
        output.showText(0, c.null ? nullptr : text(c.value).get(), c.line);
        EXPECT_EQ(sent(), c.expected);
    }
    // Twelve characters, then the blank 13th cell.
    useModel(65);
    output.showText(0, text(twenty).get(), 1);
    Messages line = sent();
    ASSERT_EQ(line.size(), 26u);
    EXPECT_EQ(line[24], (Bytes{0xB0, 88, 0x2}));
    EXPECT_EQ(line[25], (Bytes{0xB0, 92, 0x0}));
}

TEST_F(DenonOutputTest, LedRuns)
{
    output.setLed(0, 0, kLedOff);
    Messages all = sent();
    ASSERT_EQ(all.size(), 68u);
    for (uint8_t led = 1; led <= 68; ++led)
        EXPECT_EQ(all[led - 1], (Bytes{0xB0, kLedOff, led}));
    output.setLedForModel(1, 0, kSegmentOn);
    all = sent();
    ASSERT_EQ(all.size(), 65u);
    EXPECT_EQ(all.back(), (Bytes{0xB1, kSegmentOn, 65}));

    useModel(1);
    output.setLedForModel(0, 0, kSegmentOn);
    EXPECT_TRUE(sent().empty());
    output.setLed(0, 5, kLedOn);
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOn, 5}}));

    // A channel no deck of the unit uses, a channel above 5, no port.
    state.channelToDeck[3] = -1;
    output.setLed(3, 5, kLedOn);
    output.setLed(6, 5, kLedOn);
    output.sendMidi(0xB3, kLedOn, 5);
    EXPECT_TRUE(sent().empty());
    output.takePort();
    output.setLed(0, 0, kLedOn);
    output.sendMidi(0xB0, kLedOn, 5);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DenonOutputTest, QueueKeepsTheNewestAndPacesItsSends)
{
    output.setMidiSafeMode(true);
    for (int32_t n = 0; n < 6000; ++n)
        output.sendMidi(0xB0, uint8_t(n / 128), uint8_t(n % 128));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(output.queuedCount(), kQueueLimit);

    clock.advance(0.001);
    EXPECT_TRUE(output.sendQueuedMidi());
    clock.advance(0.0001);
    EXPECT_TRUE(output.sendQueuedMidi());
    Messages first = sent();
    ASSERT_EQ(first.size(), 1u);
    // The oldest 1000 were dropped.
    EXPECT_EQ(first[0], (Bytes{0xB0, 1000 / 128, 1000 % 128}));

    while (output.queuedCount() > 0) {
        clock.advance(0.0003);
        ASSERT_TRUE(output.sendQueuedMidi());
    }
    Messages rest = sent();
    ASSERT_EQ(rest.size(), 4999u);
    EXPECT_EQ(rest.back(), (Bytes{0xB0, 5999 / 128, 5999 % 128}));
    clock.advance(0.001);
    EXPECT_FALSE(output.sendQueuedMidi());
}

TEST_F(DenonOutputTest, NumberField)
{
    struct Case
    {
        int32_t value;
        uint8_t high;
        uint8_t low;
    };
    for (const Case& c : {Case{5, 111, 5}, Case{-7, 110, 7}, Case{1234, 9, 99}, Case{0, 111, 0}, Case{100, 1, 0},
                          Case{-100, 110, 110}, Case{-101, 111, 111}, Case{-500, 111, 111}}) {
        SCOPED_TRACE(c.value);
        output.showNumber(0, c.value);
        EXPECT_EQ(sent(), (Messages{{0xB0, 64, c.high}, {0xB0, 65, c.low}}));
    }
}

TEST_F(DenonOutputTest, BpmField)
{
    struct Case
    {
        float value;
        uint8_t high;
        uint8_t low;
    };
    for (const Case& c : {Case{128.4f, 12, 84}, Case{95.5f, 9, 55}, Case{10000.0f, 110, 110}, Case{11000.0f, 111, 111},
                          Case{-60.0f, 6, 0}, Case{1234.0f, 12, 34}}) {
        SCOPED_TRACE(c.value);
        output.showBpm(0, c.value);
        EXPECT_EQ(sent(), (Messages{{0xB0, 115, c.high}, {0xB0, 116, c.low}}));
    }
    output.showBpm(0, 10001.0f);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DenonOutputTest, PitchField)
{
    struct Case
    {
        const char* name;
        int32_t model;
        float value;
        bool sign;
        Messages expected;
    };
    const std::vector<Case> cases = {
        {"1.25 with sign", 65, 1.25f, true,
         {{0xB0, kSegmentOff, 10}, {0xB0, kSegmentOff, 11}, {0xB0, kSegmentOn, 12}, {0xB0, 69, 1}, {0xB0, 70, 12}, {0xB0, 71, 50}}},
        {"-1.25 with sign", 65, -1.25f, true,
         {{0xB0, kSegmentOff, 10}, {0xB0, kSegmentOff, 11}, {0xB0, kSegmentOn, 12}, {0xB0, 69, 2}, {0xB0, 70, 12}, {0xB0, 71, 50}}},
        {"no sign", 3, -1.25f, false,
         {{0xB0, kSegmentOff, 10}, {0xB0, kSegmentOff, 11}, {0xB0, kSegmentOn, 12}, {0xB0, 69, 0}, {0xB0, 70, 12}, {0xB0, 71, 50}}},
        {"two digits before the dot", 4, 50.5f, true,
         {{0xB0, kSegmentOff, 10}, {0xB0, kSegmentOn, 11}, {0xB0, kSegmentOff, 12}, {0xB0, 69, 1}, {0xB0, 70, 50}, {0xB0, 71, 50}}},
        {"HS5500 clamps 120 to 9.99", 2, 120.0f, true,
         {{0xB0, kSegmentOff, 10}, {0xB0, kSegmentOff, 11}, {0xB0, kSegmentOn, 12}, {0xB0, 69, 1}, {0xB0, 113, 99}, {0xB0, 114, 89}}},
        {"blank code", 65, 11000.0f, false,
         {{0xB0, kSegmentOff, 10}, {0xB0, kSegmentOff, 11}, {0xB0, kSegmentOff, 12}, {0xB0, 69, 0}, {0xB0, 70, 111}, {0xB0, 71, 111}}},
        {"too large", 65, 20000.0f, true, {}},
        {"no display", 1, 1.0f, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useModel(c.model);
        output.showPitch(0, c.value, c.sign);
        EXPECT_EQ(sent(), c.expected);
    }
}

TEST_F(DenonOutputTest, TimeField)
{
    host.controller(0).setValue(PlayerParameter_TotalFrames, 0, 0, 120.0f * 44100.0f);
    output.showTime(0, 0, 59.5f * 44100.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 50}, {0xB0, 67, 59}, {0xB0, 66, 0}, {0xB0, 72, 49}}));
    // Same minute and second: only the hundredths, the bar stays.
    output.showTime(0, 0, 59.75f * 44100.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 75}}));
    EXPECT_FALSE(state.decks[0].lowTimeWarning.load());

    // CD frames, 75 a second; less than 30 s left lights the warning.
    output.showTime(0, 0, 100.5f * 44100.0f, true);
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 37}, {0xB0, 67, 40}, {0xB0, 66, 1}, {0xB0, 72, 82}}));
    EXPECT_TRUE(state.decks[0].lowTimeWarning.load());

    // An 84-minute track at 83:59.
    host.controller(1).setValue(PlayerParameter_TotalFrames, 0, 0, 84.0f * 60.0f * 44100.0f);
    output.showTime(1, 1, (83.0f * 60.0f + 59.0f) * 44100.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB1, 68, 0}, {0xB1, 67, 59}, {0xB1, 66, 83}, {0xB1, 72, 98}}));

    // Remaining time: the elapsed bar on the HC4500, its complement on the motorised models.
    state.decks[2].displayRemain = true;
    host.controller(2).setValue(PlayerParameter_TotalFrames, 0, 0, 100.0f * 44100.0f);
    output.showTime(2, 2, 25.0f * 44100.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB2, 68, 0}, {0xB2, 67, 25}, {0xB2, 66, 0}, {0xB2, 73, 24}}));
    useModel(4);
    output.showTime(2, 2, 26.0f * 44100.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB2, 67, 26}, {0xB2, 73, 75}}));
    EXPECT_TRUE(state.decks[2].lowTimeWarning.load());

    // The fixed patterns clear the cache; other negative values send nothing.
    output.showTime(0, 0, -1.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 110}, {0xB0, 67, 110}, {0xB0, 66, 110}, {0xB0, 72, 0}, {0xB0, kSegmentOff, 33}}));
    output.showTime(0, 0, -3.0f, false);
    EXPECT_TRUE(sent().empty());
    output.showTime(0, 0, 59.75f * 44100.0f, false);
    EXPECT_EQ(sent().size(), 4u);
}

TEST_F(DenonOutputTest, JogRing)
{
    const auto at = [](int32_t segment, int32_t segments) { return float(segment) / float(segments); };
    struct Case
    {
        const char* name;
        bool fill;
        bool ring25;
        int32_t from;
        int32_t to;
        Messages expected;
    };
    Messages filled32;
    for (uint8_t k = 1; k <= 32; ++k)
        filled32.push_back({0xB0, k <= 10 ? kSegmentOn : kSegmentOff, uint8_t(33 + k)});
    Messages filled25{{0xB0, kSegmentOff, 55}};
    for (uint8_t led = 52; led >= 46; --led)
        filled25.push_back({0xB0, kSegmentOff, led});
    for (uint8_t k = 1; k <= 25; ++k)
        filled25.push_back({0xB0, k <= 10 ? kSegmentOn : kSegmentOff, uint8_t(k <= 13 ? 52 + k : k + 20)});
    const std::vector<Case> cases = {
        {"jump without fill", false, false, 3, 10, {{0xB0, kSegmentOff, 36}, {0xB0, kSegmentOn, 43}}},
        {"jump with fill", true, false, 3, 10, filled32},
        {"jump on 25 segments", false, true, 3, 10, filled25},
        {"step without fill", false, false, 3, 4, {{0xB0, kSegmentOff, 36}, {0xB0, kSegmentOn, 37}}},
        {"step with fill", true, false, 3, 4, {{0xB0, kSegmentOn, 37}}},
        {"same segment", false, false, 3, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t segments = c.ring25 ? 25 : 32;
        state.decks[0].ringPosition = c.from;
        output.showRing(0, 0, at(c.to, segments), c.fill, -1.0f, c.ring25);
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(state.decks[0].ringPosition, c.to);
    }
    // A negative position counts from the top; a deck without a channel draws nothing.
    state.decks[0].ringPosition = 0;
    output.showRing(0, 0, -0.25f, false, -1.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB0, kSegmentOff, 33}, {0xB0, kSegmentOn, 33 + 24}}));
    state.deckToChannel[4] = -1;
    output.showRing(4, 4, 0.5f, false, -1.0f, false);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DenonOutputTest, PlatterMotor)
{
    useModel(4);
    struct Case
    {
        float speed;
        Messages expected;
        double compensation;
    };
    for (const Case& c : {Case{1.0005f, {{0xB0, 102, 127}, {0xB0, 104, 0}, {0xB0, 103, 0}}, 1.0},
                          Case{0.5f, {{0xB0, 102, 127}, {0xB0, 105, 50}, {0xB0, 103, 0}}, 1.5},
                          Case{-1.0f, {{0xB0, 102, 127}, {0xB0, 104, 0}, {0xB0, 103, 127}}, 1.0},
                          Case{1.08f, {{0xB0, 102, 127}, {0xB0, 104, 8}, {0xB0, 103, 0}}, 2.0 - 1.08}}) {
        SCOPED_TRACE(c.speed);
        output.setPlatterMotor(0, true, c.speed);
        EXPECT_EQ(sent(), c.expected);
        EXPECT_NEAR(state.decks[0].motorCompensation, c.compensation, 1e-6);
        EXPECT_FALSE(state.decks[0].motorStopped);
    }
    // Time-stretch keeps the ratio at 1.
    host.controller(0).setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    output.setPlatterMotor(0, true, 0.5f);
    sent();
    EXPECT_DOUBLE_EQ(state.decks[0].motorCompensation, 1.0);

    output.setPlatterMotor(0, false, 0.0f);
    EXPECT_EQ(sent(), (Messages{{0xB0, kSegmentOff, 32}, {0xB0, 102, 0}, {0xB0, 105, 100}, {0xB0, 103, 0}}));
    EXPECT_TRUE(state.decks[0].motorStopped);
    useModel(2);
    output.setPlatterMotor(1, false, 0.0f);
    EXPECT_EQ(sent(), (Messages{{0xB1, kLedOff, 59}, {0xB1, 102, 0}, {0xB1, 105, 100}, {0xB1, 103, 0}}));
    // Not motorised, or no unit thread.
    useModel(65);
    output.setPlatterMotor(0, true, 1.0f);
    useModel(4);
    output.setThreadAlive(false);
    output.setPlatterMotor(0, true, 1.0f);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DenonOutputTest, BpmMatchLeds)
{
    ZvFakeControllerUnit& master = host.controller(kMasterElement);
    const auto bpms = [&](std::array<float, 4> values) {
        for (uint32_t deck = 0; deck < 4; ++deck)
            master.setValue(MasterParameter_BpmPlayer, 0, deck, values[deck]);
    };
    // 0 and 1 near; 1 and 2 far.
    bpms({128.0f, 128.0f, 0.0f, 0.0f});
    output.updateBpmMatchLeds();
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOn, 9}, {0xB1, kLedOn, 9}}));
    output.updateBpmMatchLeds();
    EXPECT_TRUE(sent().empty());
    bpms({0.0f, 128.0f, 128.0f, 0.0f});
    output.updateBpmMatchLeds();
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOff, 9}, {0xB1, kLedOn, 10}, {0xB2, kLedOn, 10}}));
    output.updateBpmMatchLeds();
    EXPECT_EQ(sent(), (Messages{{0xB1, kLedOff, 9}}));
    // The motorised models show far matches on LED 9; a synced deck is left alone.
    useModel(4);
    host.controller(2).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    bpms({0.0f, 0.0f, 0.0f, 0.0f});
    output.updateBpmMatchLeds();
    EXPECT_EQ(sent(), (Messages{{0xB1, kLedOff, 9}}));
}

TEST_F(DenonOutputTest, MarkerModeAndCueLed)
{
    output.setMarkerMode(0, 2);
    EXPECT_EQ(sent(), (Messages{{0xB0, kSegmentOff, 22}, {0xB0, kSegmentOff, 26}, {0xB0, kSegmentOff, 23},
                                {0xB0, kSegmentOff, 27}, {0xB0, kSegmentOff, 24}, {0xB0, kSegmentOff, 28},
                                {0xB0, kLedOff, 36}, {0xB0, kSegmentOff, 25}, {0xB0, kSegmentOff, 29},
                                {0xB0, kLedOff, 37}, {0xB0, kSegmentOn, 22}, {0xB0, kSegmentOn, 26},
                                {0xB0, kSegmentOn, 24}, {0xB0, kSegmentOn, 28}, {0xB0, kLedOn, 36},
                                {0xB0, kLedOn, 30}}));
    EXPECT_TRUE(state.decks[0].markerMode);
    EXPECT_EQ(state.decks[0].markerKinds[1], 2);

    host.controller(0).setValue(PlayerParameter_ActiveCue, 0, 0, 2.0f);
    state.decks[0].cueReference = 8192;
    output.showCueLed(0, 5000.0f);
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOn, 19}}));
    output.showCueLed(0, 0.0f);
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOff, 19}}));
}

// Many threads send while the queue drains: nothing lost beyond the limit, nothing torn.
TEST_F(DenonOutputTest, SendersAndTheDrainShareTheQueue)
{
    output.setMidiSafeMode(true);
    constexpr int32_t kEach = 1000;
    std::atomic<int32_t> running{2};
    std::vector<std::thread> senders;
    for (uint8_t channel = 0; channel < 2; ++channel) {
        senders.emplace_back([&, channel] {
            for (int32_t n = 0; n < kEach; ++n)
                output.sendMidi(uint8_t(0xB0 + channel), uint8_t(n / 128), uint8_t(n % 128));
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0 || output.queuedCount() > 0) {
        clock.advance(0.0003);
        output.sendQueuedMidi();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    for (auto& sender : senders)
        sender.join();
    std::array<int32_t, 2> next{};
    for (const Bytes& message : sent()) {
        const int32_t channel = message[0] - 0xB0;
        ASSERT_EQ(message[1] * 128 + message[2], next[size_t(channel)]);
        ++next[size_t(channel)];
    }
    EXPECT_EQ(next, (std::array<int32_t, 2>{kEach, kEach}));
}

// ---- The unit thread against simulated units

constexpr char16_t kDenonPath[] = u"\\\\?\\usb#vid_154e&pid_5007#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Each stepped sleep of the unit thread also really pauses, as a device-paced loop would.
constexpr double kRealPause = 100e-6;
// Frames of 1.3 s at the fake mixer's 44100 Hz.
constexpr float kPositionFrames = 1.3f * 44100.0f;

DenonSimulatedUnit simulated(const std::string& name, uint8_t model)
{
    DenonSimulatedUnit unit;
    unit.inputName = name;
    unit.model = model;
    return unit;
}

// A driver over one simulated unit: start() finds it; the unit thread then waits for the
// registration, which runs when the test lets the GUI stand-in take its calls (run()).
class DenonUnitThreadTest : public ::testing::Test
{
protected:
    DenonUnitThreadTest()
    {
        clock.setRealPause(kRealPause);
        clock.onSleep([this] {
            if (discovering)
                simulator.answerQueries();
        });
        Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kDenonPath});
        driverObject = ZvMakeInputDriver<ZvInputDriverDnHc4500>(ZvLibraryServices::foundation);
        driver = static_cast<ZvInputDriverDnHc4500*>(driverObject);
        driver->resetSettings();
    }

    ~DenonUnitThreadTest() override
    {
        driver->stop(&host);
        driver->resetSettings();
        driverObject->release();
        Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
    }

    ZvInputHardwareDnHc4500& start(const DenonSimulatedUnit& unit)
    {
        simulator.addUnit(unit);
        discovering = true;
        const bool started = driver->start(&host);
        discovering = false;
        EXPECT_TRUE(started);
        startTime = clock.now();
        return *driver->unitAtIndex(0);
    }

    // Registration, then the loop runs.
    void run(ZvInputHardwareDnHc4500& unit)
    {
        ASSERT_TRUE(gui.drainUntil([&] { return unit.eventsRegistered(); }));
    }

    Messages messages()
    {
        Messages all;
        for (auto& message : simulator.timedReceived(0))
            all.push_back(std::move(message.bytes));
        return all;
    }

    // What was sent before the count-in re-sync of deck 0, which starts as the start-up's blank
    // re-sync does: with every icon of channel 0 dark.
    Messages startScreen()
    {
        Messages all = messages();
        const Bytes firstIconDark{0xB0, kSegmentOff, 1};
        auto first = std::find(all.begin(), all.end(), firstIconDark);
        EXPECT_NE(first, all.end());
        auto second = std::find(first + 1, all.end(), firstIconDark);
        EXPECT_NE(second, all.end());
        all.erase(second, all.end());
        return all;
    }

    // The index of the first message equal to `bytes`, or -1.
    static int64_t indexOf(const Messages& all, const Bytes& bytes)
    {
        auto found = std::find(all.begin(), all.end(), bytes);
        return found == all.end() ? -1 : int64_t(found - all.begin());
    }

    double timeOf(const Bytes& bytes)
    {
        for (const auto& message : simulator.timedReceived(0)) {
            if (message.bytes == bytes)
                return message.time;
        }
        return -1.0;
    }

    bool waitFor(const Bytes& bytes)
    {
        return gui.drainUntil([&] { return indexOf(messages(), bytes) >= 0; }, 30.0);
    }

    int32_t firstRingSegment(const std::string& name, uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = start(simulated(name, model));
        host.controller(0).setValue(PlayerParameter_Position, 0, 0, kPositionFrames);
        unit.deck(0).trackLoaded = true;
        run(unit);
        int32_t led = -1;
        const bool drawn = gui.drainUntil([&] {
            for (const Bytes& message : messages()) {
                if (message[0] == 0xB0 && message[1] == kSegmentOn && message[2] > 33) {
                    led = message[2];
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(drawn);
        return led;
    }

    ZvGuiThreadStandIn gui;
    ZvDenonSimulator simulator;
    ZvSteppedPluginClock clock;
    std::atomic<bool> discovering{false};
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    ZvInputDriverDnHc4500* driver = nullptr;
    double startTime = 0.0;
};

const Bytes kLed60Channel0{0xB0, kLedOn, 60};
const Bytes kLed60Channel1{0xB1, kLedOn, 60};

TEST(DenonStartScreen, TextsPerModel)
{
    EXPECT_EQ(std::string(ZvInputHardwareDnHc4500::versionText()->UTF8String()), "Ver:0.1.0.0");
    EXPECT_EQ(std::string(ZvInputHardwareDnHc4500::modelText(65)->UTF8String()), "Torvex HC4500");
    EXPECT_EQ(std::string(ZvInputHardwareDnHc4500::modelText(2)->UTF8String()), "Torvex HS5500");
    EXPECT_EQ(ZvInputHardwareDnHc4500::modelText(99)->length(), 0u);
}

TEST_F(DenonUnitThreadTest, Hc4500StartScreen)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    ZvDenonDisplayDecoder shown(65);
    shown.feed(startScreen());
    // 13 cells show 12 characters.
    for (int32_t channel : {0, 1}) {
        EXPECT_EQ(shown.line(channel, 1), "Torvex HC450");
        EXPECT_EQ(shown.line(channel, 2), "Ver:0.1.0.0");
        EXPECT_EQ(shown.time(channel), "111:111.111");
        EXPECT_EQ(shown.field(channel, 64), 111);
        EXPECT_EQ(shown.led(channel, 39), false);
    }
    std::cout << "HC4500 start screen: [" << shown.line(0, 1) << "] [" << shown.line(0, 2) << "]\n";
}

TEST_F(DenonUnitThreadTest, S3700StartScreenAndExit)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-S3700", 4));
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    {
        ZvDenonDisplayDecoder shown(4);
        shown.feed(startScreen());
        EXPECT_EQ(shown.line(0, 1), "Torvex S3700");
        EXPECT_EQ(shown.line(0, 2), "Ver:0.1.0.0");
        EXPECT_EQ(shown.motorOn(0), false);
        std::cout << "S3700 start screen: [" << shown.line(0, 1) << "] [" << shown.line(0, 2) << "]\n";
    }
    unit.deck(0).trackLoaded = true;
    ASSERT_TRUE(driver->stop(&host));
    // Dark, motor off, and everything queued went out before the port closed: the exit's last
    // message is the last one written.
    const Messages all = messages();
    ZvDenonDisplayDecoder shown(4);
    shown.feed(all);
    EXPECT_EQ(shown.led(0, 2), false);
    EXPECT_EQ(shown.led(0, 38), false);
    EXPECT_EQ(shown.led(0, 39), false);
    EXPECT_EQ(shown.motorOn(0), false);
    EXPECT_EQ(shown.line(0, 1), "");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), (Bytes{0xB0, kLedOff, 39}));
    const int64_t motorOff = indexOf(Messages(all.rbegin(), all.rend()), Bytes{0xB0, 102, 0});
    EXPECT_GE(motorOff, 2);
}

TEST_F(DenonUnitThreadTest, MissingJogFieldsGetTheDefaults)
{
    DenonSimulatedUnit plain = simulated("DN-HC4500", 65);
    plain.byte10 = 0;
    ZvInputHardwareDnHc4500& unit = start(plain);
    EXPECT_EQ(unit.jogInterval(), 0u);
    run(unit);
    ASSERT_TRUE(gui.drainUntil([&] { return unit.jogInterval() == 3u; }));
    EXPECT_EQ(unit.jogResolution(), 1480);
}

TEST_F(DenonUnitThreadTest, DecksCountInForThreeBlinks)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    ASSERT_TRUE(waitFor(kLed60Channel1));
    EXPECT_GE(timeOf(kLed60Channel0), startTime + 3 * 0.4);
    EXPECT_GE(timeOf(kLed60Channel1), startTime + 3 * 0.4);
    EXPECT_EQ(unit.deck(0).startCountdown.load(), 0);
    EXPECT_EQ(unit.deck(1).startCountdown.load(), 0);
    EXPECT_EQ(unit.deck(2).startCountdown.load(), 3);
    Messages all = messages();
    all.resize(size_t(indexOf(all, kLed60Channel0)));
    ZvDenonDisplayDecoder shown(65);
    shown.feed(all);
    EXPECT_EQ(shown.line(0, 1), "[Empty]");
    EXPECT_EQ(shown.line(0, 2), "");
}

TEST_F(DenonUnitThreadTest, SettlingPlatterHoldsTheTimedSteps)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    unit.deck(0).platterHoldOff = 3.0;
    unit.deck(0).platterHoldOffStart = startTime;
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    const Messages all = messages();
    EXPECT_LT(indexOf(all, kLed60Channel1), indexOf(all, kLed60Channel0));
    EXPECT_GE(timeOf(kLed60Channel0), startTime + 3.0);
    EXPECT_EQ(unit.deck(0).platterHoldOffStart.load(), 0.0);
    EXPECT_EQ(unit.deck(0).platterHoldOff.load(), 0.5);
}

// The first ring segment the unit lights for a deck 1.3 s into its track.
TEST_F(DenonUnitThreadTest, RingFollowsThePositionOnTheHc4500)
{
    // 1.3 s x 20 + 31 = 57: segment 26.
    EXPECT_EQ(firstRingSegment("DN-HC4500", 65), 33 + 26);
}

TEST_F(DenonUnitThreadTest, RingFollowsThePositionOnTheHs5500)
{
    // 1.3 s x 17.25 + 31 = 53.4: segment 22.
    EXPECT_EQ(firstRingSegment("DN-HS5500", 2), 33 + 22);
}

TEST_F(DenonUnitThreadTest, S3700FollowStep)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-S3700", 4));
    DenonDeckState& deck = unit.deck(0);
    ZvFakeControllerUnit& controller = host.controller(0);
    controller.setValue(PlayerParameter_JogMotorizedScratchOn, 0, 0, 1.0f);
    controller.setValue(PlayerParameter_Position, 0, 0, 0.0f);
    controller.setValue(PlayerParameter_Direction, 0, 0, 1.0f);
    // A turning platter 400 ticks ahead: the speed scale runs to its upper bound.
    deck.platterSpeed = 1.0f;
    deck.jogPosition = 400;
    run(unit);
    ASSERT_TRUE(gui.drainUntil([&] { return deck.vinylSpeedScale.load() == 1.005; }));
    controller.setValue(PlayerParameter_Direction, 0, 0, -1.0f);
    ASSERT_TRUE(gui.drainUntil([&] { return deck.vinylSpeedScale.load() == 0.995; }));
    EXPECT_EQ(deck.jogPosition.load(), 400);
    EXPECT_TRUE(controller.writes().empty());

    // Beyond 22050 frames the jog position is taken from the deck.
    controller.setValue(PlayerParameter_Position, 0, 0, 441000.0f);
    ASSERT_TRUE(gui.drainUntil([&] { return deck.jogPosition.load() != 400; }));
    EXPECT_EQ(deck.jogPosition.load(), int32_t(std::trunc(441000.0 / deck.jogFactor)));

    // A still platter holds the deck where the jog position says.
    const float expected = float(100.0 * deck.jogFactor);
    controller.setValue(PlayerParameter_Position, 0, 0, expected + 1000.0f);
    deck.platterSpeed = 0.0f;
    deck.jogPosition = 100;
    ASSERT_TRUE(gui.drainUntil([&] {
        for (const ParameterWrite& write : controller.writes()) {
            if (write.id == PlayerParameter_Position && write.value == expected)
                return true;
        }
        return false;
    }));
    bool stopped = false;
    for (const ParameterWrite& write : controller.writes()) {
        if (write.id == PlayerParameter_VinylScratchSpeed && write.value == 0.0f)
            stopped = true;
    }
    EXPECT_TRUE(stopped);
}

TEST_F(DenonUnitThreadTest, ReconnectReopensBothPortsOnce)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    host.controller(0).setValue(PlayerParameter_ActiveCue, 0, 0, 7.0f);
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    const int32_t inputs = simulator.inputOpens();
    const int32_t outputs = simulator.outputOpens();
    const size_t before = messages().size();
    driver->reconnect();
    ASSERT_TRUE(gui.drainUntil([&] { return !unit.reconnectRequested(); }));
    EXPECT_EQ(simulator.inputOpens(), inputs + 1);
    EXPECT_EQ(simulator.outputOpens(), outputs + 1);
    EXPECT_TRUE(unit.portsOpen());
    // The active cue shows again on the reopened port.
    ASSERT_TRUE(gui.drainUntil([&] {
        const Messages all = messages();
        return indexOf(Messages(all.begin() + std::ptrdiff_t(before), all.end()), Bytes{0xB0, 64, 111}) >= 0
            && indexOf(Messages(all.begin() + std::ptrdiff_t(before), all.end()), Bytes{0xB0, 65, 7}) >= 0;
    }));

    // A port that does not open again ends the thread.
    simulator.refuseOpens(true);
    driver->reconnect();
    ASSERT_TRUE(gui.drainUntil([&] { return !unit.portsOpen(); }));
    EXPECT_EQ(simulator.outputOpens(), outputs + 1);
}

TEST_F(DenonUnitThreadTest, PostedCallsRunOnTheUnitThread)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    unit.post(&ZvInputHardwareDnHc4500::sendIdentityQuery, ZvArray::arrayWithObject(ZvNumber::numberWithInt(1).get()));
    unit.post(&ZvInputHardwareDnHc4500::postedLed,
              ZvArray::arrayWithObjects(ZvNumber::numberWithInt(1).get(), ZvNumber::numberWithInt(44).get(),
                                        ZvNumber::numberWithInt(kLedOn).get(), nullptr));
    unit.post(&ZvInputHardwareDnHc4500::postedText,
              ZvArray::arrayWithObjects(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(2).get(),
                                        text(u"Posted").get(), nullptr));
    ASSERT_TRUE(waitFor(Bytes{0xB1, kLedOn, 44}));
    ASSERT_TRUE(gui.drainUntil([&] {
        simulator.answerQueries();
        const auto channels = simulator.queriedChannels(0);
        return std::find(channels.begin(), channels.end(), 1) != channels.end();
    }));
    ASSERT_TRUE(gui.drainUntil([&] {
        ZvDenonDisplayDecoder shown(65);
        shown.feed(messages());
        return shown.line(0, 2) == "Posted";
    }));
}

// Another thread sends while the unit thread drains the queue.
TEST_F(DenonUnitThreadTest, InputThreadSendsWhileTheUnitDrains)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    constexpr int32_t kCount = 1000;
    std::thread sender([&] {
        for (int32_t n = 0; n < kCount; ++n) {
            unit.output().sendMidi(0xB1, 100, uint8_t(n % 100));
            if (n % 50 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    sender.join();
    ASSERT_TRUE(gui.drainUntil([&] {
        int32_t seen = 0;
        for (const Bytes& message : messages())
            seen += message[0] == 0xB1 && message[1] == 100;
        return seen == kCount;
    }));
    int32_t next = 0;
    for (const Bytes& message : messages()) {
        if (message[0] == 0xB1 && message[1] == 100) {
            ASSERT_EQ(message[2], next % 100);
            ++next;
        }
    }
}

// ---- Input routing and the modifier buttons (the test thread stands for the MIDI thread)

class DenonInputTest : public DenonUnitThreadTest
{
protected:
    // A running unit whose decks have counted in.
    ZvInputHardwareDnHc4500& ready(uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = start(simulated(model == 4 ? "DN-S3700" : "DN-HC4500", model));
        run(unit);
        EXPECT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }));
        host.controller(0).clearRecords();
        host.controller(kMixerElement).clearRecords();
        return unit;
    }

    void send(uint8_t status, uint8_t data1, uint8_t data2 = 0x7F)
    {
        simulator.backend().deliverShort(0, uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16, 0);
    }

    std::vector<ParameterWrite> writesOf(uint32_t element, uint32_t id)
    {
        std::vector<ParameterWrite> found;
        for (const ParameterWrite& write : host.controller(element).writes()) {
            if (write.id == id)
                found.push_back(write);
        }
        return found;
    }

    size_t count(const Bytes& bytes)
    {
        const Messages all = messages();
        return size_t(std::count(all.begin(), all.end(), bytes));
    }
};

TEST_F(DenonInputTest, RoutingTable)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    // Counting in: ignored, but the note-off 0x52 still asks the unit who it is.
    send(0x90, 85);
    EXPECT_TRUE(writesOf(0, PlayerParameter_ScratchMuteRev).empty());
    send(0x80, 0x52);
    ASSERT_TRUE(gui.drainUntil([&] {
        simulator.answerQueries();
        const auto asked = simulator.queriedChannels(0);
        return std::count(asked.begin(), asked.end(), 0) == 2;
    }));
    ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }));

    // A channel without a deck, a status the dispatcher leaves alone, an ignored note.
    send(0x95, 85);
    send(0xA0, 85);
    send(0x90, 41);
    send(0x80, 41);
    EXPECT_TRUE(host.controller(0).writes().empty());
    EXPECT_TRUE(writesOf(kMixerElement, MixerParameter_Cue).empty());

    // Velocity 0 is still a press; the HC4500 has no platter to set up.
    const int32_t saves = host.controller(0).saveSettingsCalls();
    send(0x90, 85, 0);
    send(0x80, 85);
    const auto mute = writesOf(0, PlayerParameter_ScratchMuteRev);
    ASSERT_EQ(mute.size(), 2u);
    EXPECT_EQ(mute[0].value, 0.0f);
    EXPECT_EQ(mute[1].value, 1.0f);
    EXPECT_EQ(mute[0].offset, 0u);
    EXPECT_EQ(host.controller(0).saveSettingsCalls(), saves + 2);
    EXPECT_TRUE(writesOf(0, PlayerParameter_ScratchInertia).empty());

    // A write after a read of a pending change carries the read's offset.
    host.controller(0).setPending(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f, 128);
    send(0x90, 54);
    send(0x90, 38);
    send(0x80, 38);
    send(0x80, 54);
    const auto quantize = writesOf(0, PlayerParameter_QuantizeDisabled);
    ASSERT_EQ(quantize.size(), 1u);
    EXPECT_EQ(quantize[0].value, 0.0f);
    EXPECT_EQ(quantize[0].offset, 128u);
    EXPECT_EQ(quantize[0].thread, std::this_thread::get_id());
}

TEST_F(DenonInputTest, PlatterDeckSetsUpOnItsFirstMessageAndAgainAfterAResyncNote)
{
    ZvInputHardwareDnHc4500& unit = ready(4);
    send(0x90, 41);
    send(0x80, 41);
    ASSERT_EQ(writesOf(0, PlayerParameter_ScratchInertia).size(), 1u);
    EXPECT_EQ(writesOf(0, PlayerParameter_ScratchInertia)[0].value, 0.0f);
    EXPECT_FALSE(unit.deck(0).filterKnobMode.load());

    const size_t resyncs = count({0xB0, kSegmentOff, 1});
    send(0x90, 83);
    EXPECT_FALSE(unit.deck(0).firstMessageSeen.load());
    send(0x80, 83);
    EXPECT_EQ(writesOf(0, PlayerParameter_ScratchInertia).size(), 2u);
    // The release has the unit thread redraw the deck.
    ASSERT_TRUE(gui.drainUntil([&] { return count({0xB0, kSegmentOff, 1}) > resyncs; }));
}

TEST_F(DenonInputTest, Modifiers)
{
    ZvInputHardwareDnHc4500& unit = ready(65);
    DenonDeckState& deck = unit.deck(0);
    // Alt in mixer mode toggles the channel's cue, unless it served a combination.
    deck.mixerMode = true;
    send(0x90, 48);
    EXPECT_TRUE(deck.altHeld);
    send(0x80, 48);
    ASSERT_EQ(writesOf(kMixerElement, MixerParameter_Cue).size(), 1u);
    EXPECT_EQ(writesOf(kMixerElement, MixerParameter_Cue)[0].value, 1.0f);
    EXPECT_EQ(writesOf(kMixerElement, MixerParameter_Cue)[0].scope, 1u);
    send(0x90, 48);
    deck.altUsed = true;
    send(0x80, 48);
    EXPECT_EQ(writesOf(kMixerElement, MixerParameter_Cue).size(), 1u);
    EXPECT_FALSE(deck.altUsed);
    EXPECT_FALSE(deck.altHeld);

    // Beat alone toggles its indicator (model LED 5 lit, 4 dark); after serving as a modifier
    // its release only clears that.
    send(0x90, 38);
    send(0x80, 38);
    EXPECT_TRUE(deck.beatIndicator);
    ASSERT_TRUE(waitFor({0xB0, kSegmentOn, 5}));
    ASSERT_TRUE(waitFor({0xB0, kSegmentOff, 4}));
    send(0x90, 38);
    deck.beatUsed = true;
    send(0x80, 38);
    EXPECT_TRUE(deck.beatIndicator);
    EXPECT_FALSE(deck.beatUsed);

    // Shift lights model LED 19 while held.
    send(0x90, 54);
    ASSERT_TRUE(waitFor({0xB0, kSegmentOn, 19}));
    send(0x80, 54);
    ASSERT_TRUE(waitFor({0xB0, kSegmentOff, 19}));
    EXPECT_FALSE(deck.shiftHeld);
}

// ---- Deck actions, on a unit whose thread still waits for its registration: the clock stands
// still and only the test acts on the unit.

class DenonActionTest : public DenonInputTest
{
protected:
    ZvInputHardwareDnHc4500& held(const std::string& name, uint8_t model)
    {
        ZvInputHardwareDnHc4500& unit = start(simulated(name, model));
        for (int32_t d = 0; d < kDeckRecords; ++d)
            unit.deck(d).startCountdown = 0;
        // The thread opens its ports before it waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!unit.portsOpen() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(unit.portsOpen());
        return unit;
    }

    // A plain reverse press on playing deck 0, released after `seconds`: the play mode written
    // last (the press writes 3).
    float reverseHeldFor(ZvInputHardwareDnHc4500& unit, double seconds)
    {
        ZvFakeControllerUnit& player = host.controller(0);
        player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Direction, 0, 0, 1.0f);
        player.setValue(PlayerParameter_PlayMode, 0, 0, 0.0f);
        player.clearRecords();
        unit.reverseButton(0, true, false);
        clock.advance(seconds);
        unit.reverseButton(0, false, false);
        const auto modes = writesOf(0, PlayerParameter_PlayMode);
        EXPECT_FALSE(modes.empty());
        EXPECT_EQ(modes.empty() ? -1.0f : modes.front().value, 3.0f);
        return modes.empty() ? -1.0f : modes.back().value;
    }

    void brake(ZvInputHardwareDnHc4500& unit, bool pressed)
    {
        ZvInputHardwareDnHc4500::brakeButtonPosted(
            ZvArray::arrayWithObjects(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(pressed).get(), nullptr).get(),
            &unit);
    }
};

TEST_F(DenonActionTest, JogTouchStartsAScratchAndInertiaOutlivesTheRelease)
{
    ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    deck.trackLoaded = true;
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Pitch, 0, 0, 0.0f);
    player.setValue(PlayerParameter_Position, 0, 0, float(1000.5 * deck.jogFactor));
    send(0x90, 81);
    EXPECT_TRUE(deck.jogTouched.load());
    EXPECT_TRUE(writesOf(0, PlayerParameter_JogScratchOn).empty());
    send(0x80, 81);

    player.setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
    send(0x90, 81);
    ASSERT_EQ(writesOf(0, PlayerParameter_JogScratchOn).size(), 1u);
    EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchOn)[0].value, 1.0f);
    EXPECT_EQ(deck.jogPosition.load(), 1000);

    // With inertia the release leaves the scratch to run on.
    player.setValue(PlayerParameter_ScratchInertia, 0, 0, 0.5f);
    send(0x80, 81);
    EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchOn).size(), 1u);

    struct Case
    {
        int32_t direction;
        float basePitch;
        bool ends;
        bool resetsPitch;
    };
    for (const Case& c : {Case{1, 1.5f, false, false}, Case{1, 1.0f, true, true}, Case{-1, -0.5f, false, false},
                          Case{-1, 0.0f, true, false}}) {
        SCOPED_TRACE(c.direction * 10 + c.basePitch);
        player.setValue(PlayerParameter_JogScratchOn, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Direction, 0, 0, 1.0f);
        player.setValue(PlayerParameter_BasePitch, 0, 0, c.basePitch);
        player.clearRecords();
        deck.scratchDirection = c.direction;
        unit.watchScratchRelease();
        EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchOn).size(), c.ends ? 1u : 0u);
        EXPECT_EQ(writesOf(0, PlayerParameter_BasePitch).size(), c.resetsPitch ? 1u : 0u);
    }

    // Without inertia the release ends the scratch at once.
    player.setValue(PlayerParameter_ScratchInertia, 0, 0, 0.0f);
    player.setValue(PlayerParameter_JogScratchOn, 0, 0, 1.0f);
    player.clearRecords();
    send(0x90, 81);
    send(0x80, 81);
    ASSERT_EQ(writesOf(0, PlayerParameter_JogScratchOn).size(), 1u);
    EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchOn)[0].value, 0.0f);
    EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchModeOn).size(), 1u);
}

TEST_F(DenonActionTest, ShortReversePressLatchesOnTheS1200)
{
    ZvInputHardwareDnHc4500& unit = held("DN-S1200", 3);
    // 0.25 s or less latches reverse play; longer plays it only while held.
    EXPECT_EQ(reverseHeldFor(unit, 0.25), 3.0f);
    EXPECT_EQ(reverseHeldFor(unit, 0.3), 0.0f);
}

TEST_F(DenonActionTest, EveryReverseReleaseEndsItOnTheS3700)
{
    ZvInputHardwareDnHc4500& unit = held("DN-S3700", 4);
    EXPECT_EQ(reverseHeldFor(unit, 0.25), 0.0f);
}

TEST_F(DenonActionTest, SyncCuesBrowsingAndMemorySlots)
{
    ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
    // Sync: the master takes deck 2's tempo only while no deck is synced.
    host.controller(2).setValue(PlayerParameter_Bpm, 0, 0, 128.0f);
    unit.syncToMaster(2);
    ASSERT_EQ(writesOf(kMasterElement, 67000).size(), 1u);
    EXPECT_EQ(writesOf(kMasterElement, 67000)[0].value, 128.0f);
    EXPECT_EQ(writesOf(2, PlayerParameter_SyncToMaster).back().value, 1.0f);
    EXPECT_EQ(writesOf(2, PlayerParameter_QuantizeDisabled).back().value, 0.0f);
    host.controller(1).setValue(PlayerParameter_Bpm, 0, 0, 120.0f);
    unit.syncToMaster(1);
    EXPECT_EQ(writesOf(kMasterElement, 67000).size(), 1u);
    EXPECT_EQ(writesOf(1, PlayerParameter_SyncToMaster).back().value, 1.0f);

    // Stepping the active cue stays within the track's cues.
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_CueCount, 0, 0, 4.0f);
    for (auto [active, delta, written] : {std::tuple{0.0f, -1, -1.0f}, std::tuple{3.0f, 1, -1.0f}, std::tuple{1.0f, 1, 2.0f}}) {
        player.setValue(PlayerParameter_ActiveCue, 0, 0, active);
        player.clearRecords();
        unit.stepActiveCue(0, delta);
        const auto writes = writesOf(0, PlayerParameter_ActiveCueAndLoopMode);
        if (written < 0.0f) {
            EXPECT_TRUE(writes.empty());
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].value, written);
        }
    }

    // 94 jog ticks make the first track step at 44100 Hz and jog constant 1480.
    ZvFakeControllerUnit& library = host.controller(kLibraryElement);
    for (int32_t tick = 1; tick <= 93; ++tick)
        unit.browseLibrary(0, 1, false);
    EXPECT_TRUE(library.writes().empty());
    unit.browseLibrary(0, 1, false);
    ASSERT_EQ(library.writes().size(), 1u);
    EXPECT_EQ(library.writes()[0].id, 66000u);
    EXPECT_EQ(library.writes()[0].value, 1.0f);

    // An empty memory slot punches in its cue.
    for (int32_t slot : {0, 1}) {
        player.clearRecords();
        unit.memoryCueButton(0, slot, true);
        ASSERT_EQ(writesOf(0, PlayerParameter_PunchInCue).size(), 1u);
        EXPECT_EQ(writesOf(0, PlayerParameter_PunchInCue)[0].value, float(slot + 1));
        EXPECT_TRUE(writesOf(0, PlayerParameter_ActiveCueAndPosition).empty());
    }

    // The HC4500 leaves the focus colours alone.
    unit.setLibraryFocus(0, 0);
    EXPECT_TRUE(library.propertySets().empty());
}

TEST_F(DenonActionTest, LibraryFocusMovesTheUnitsBit)
{
    ZvInputHardwareDnHc4500& unit = held("DN-S3700", 4);
    ZvFakeControllerUnit& library = host.controller(kLibraryElement);
    library.setPropertyValue(67053, 0, 1, ZvNumber::numberWithUnsignedInt(0x3).get());
    library.setPropertyValue(67053, 0, 2, ZvNumber::numberWithUnsignedInt(0x4).get());
    unit.setLibraryFocus(2, 0);
    const auto valueOf = [&](uint32_t element) {
        ZvObjectPtr<ZvObject> value;
        library.getProperty(value, 67053, 0, element);
        return value ? static_cast<ZvNumber*>(value.get())->unsignedIntValue() : 0u;
    };
    EXPECT_EQ(valueOf(0), 0u);
    EXPECT_EQ(valueOf(1), 0x2u);
    EXPECT_EQ(valueOf(2), 0x5u);
}

TEST_F(DenonActionTest, BrakeButton)
{
    ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    // A short press on a stopped deck spins it up; the page it asked for is withdrawn.
    brake(unit, true);
    EXPECT_EQ(unit.deck(0).menuPage, 4);
    clock.advance(0.4);
    brake(unit, false);
    EXPECT_EQ(unit.deck(0).menuPage, 0);
    ASSERT_EQ(writesOf(0, PlayerParameter_StartDrag).size(), 1u);
    // On a playing deck it brakes.
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    brake(unit, true);
    clock.advance(0.1);
    brake(unit, false);
    EXPECT_EQ(writesOf(0, PlayerParameter_StartBrake).size(), 1u);
    // A long press with the page open closes it and saves a change.
    const int32_t saves = player.saveSettingsCalls();
    brake(unit, true);
    unit.deck(0).menuOpen = true;
    unit.deck(0).settingsChanged = true;
    clock.advance(0.6);
    brake(unit, false);
    EXPECT_EQ(unit.deck(0).menuPage, -1);
    EXPECT_FALSE(unit.deck(0).menuOpen);
    EXPECT_EQ(player.saveSettingsCalls(), saves + 1);
    EXPECT_EQ(writesOf(0, PlayerParameter_StartBrake).size(), 1u);
}

// ---- Transport notes

class DenonTransportTest : public DenonActionTest
{
protected:
    // A held HC4500 whose deck 0 holds a stopped track, ready to play.
    ZvInputHardwareDnHc4500& loaded()
    {
        ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
        unit.deck(0).trackLoaded = true;
        ZvFakeControllerUnit& player = host.controller(0);
        player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
        player.setValue(PlayerParameter_PitchFade, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
        return unit;
    }

    void press(uint8_t note) { send(0x90, note); }
    void release(uint8_t note) { send(0x80, note); }
    float last(uint32_t id)
    {
        const auto writes = writesOf(0, id);
        return writes.empty() ? -100.0f : writes.back().value;
    }
};

TEST_F(DenonTransportTest, Play)
{
    ZvInputHardwareDnHc4500& unit = loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    // A running pitch fade: the press only ends it.
    unit.deck(0).pitchFadeActive = 1;
    press(67);
    EXPECT_EQ(last(PlayerParameter_PitchFadeStep), 0.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Run).empty());
    release(67);
    // Stopped away from the cue point: Run, even with quantize on.
    player.setValue(PlayerParameter_QuantizeDisabled, 0, 0, 0.0f);
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    press(67);
    release(67);
    EXPECT_EQ(last(PlayerParameter_Run), 1.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_BeatSyncedRun).empty());
    // At the cue point the start follows the beat.
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    player.setValue(PlayerParameter_Cue, 0, 0, 1.0f);
    player.clearRecords();
    press(67);
    EXPECT_EQ(last(PlayerParameter_BeatSyncedRun), 1.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Run).empty());
    release(67);
    // Playing: a press pauses.
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    press(67);
    EXPECT_EQ(last(PlayerParameter_Run), 0.0f);
}

TEST_F(DenonTransportTest, CuePlay)
{
    loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Cue, 0, 0, 1.0f);
    press(66);
    EXPECT_EQ(last(PlayerParameter_Run), 1.0f);
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    release(66);
    EXPECT_EQ(last(PlayerParameter_Cue), 1.0f);
    // Not at the cue point: CUE sets it.
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    player.clearRecords();
    press(66);
    EXPECT_EQ(last(PlayerParameter_Cue), 1.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Run).empty());
}

TEST_F(DenonTransportTest, SearchTapJumpsAndAHoldSearches)
{
    loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Position, 0, 0, 100000.0f);
    press(16);
    clock.advance(0.1);
    release(16);
    EXPECT_EQ(last(PlayerParameter_Position), 100000.0f + 441000.0f);
    // Exactly 0.25 s is a hold: the search bend ends, the position stays.
    player.clearRecords();
    press(17);
    EXPECT_EQ(last(kPitchBendId), -10.0f);
    clock.advance(0.25);
    release(17);
    EXPECT_EQ(last(kPitchBendId), 1.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Position).empty());
}

TEST_F(DenonTransportTest, BendWhileHeld)
{
    loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    press(8);
    const auto bends = writesOf(0, kPitchBendId);
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].value, 1.0f + 5.0f * 0.005f);
    EXPECT_EQ(bends[0].element, 1u);
    release(8);
    EXPECT_EQ(last(kPitchBendId), 1.0f);
}

TEST_F(DenonTransportTest, SyncMatchesTheTargetDeck)
{
    loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    ZvFakeControllerUnit& master = host.controller(kMasterElement);
    player.setPropertyValue(66016, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get());
    master.setValue(MasterParameter_BpmPlayer, 0, 1, 123.0f);
    master.setValue(MasterParameter_BpmPlayer, 0, 2, 126.0f);
    // k 0 with shift: element 2.
    press(54);
    press(7);
    release(7);
    release(54);
    EXPECT_EQ(last(PlayerParameter_BasePitch), 1.0f);
    EXPECT_FLOAT_EQ(last(PlayerParameter_Pitch), 126.0f / 120.0f);
    // k 0 alone: element 1.
    player.clearRecords();
    press(7);
    release(7);
    EXPECT_FLOAT_EQ(last(PlayerParameter_Pitch), 123.0f / 120.0f);
    // k outside 0-2: only the base pitch.
    player.setValue(PlayerParameter_BpmIdInMaster, 0, 0, 5.0f);
    player.clearRecords();
    press(7);
    release(7);
    EXPECT_EQ(last(PlayerParameter_BasePitch), 1.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Pitch).empty());
}

TEST_F(DenonTransportTest, LoadOnlyOnAStoppedDeckAndOnTheGuiThread)
{
    loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    host.controller(kLibraryElement).setPropertyValue(67036, 0, 0, text(u"selected track").get());
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    press(40);
    release(40);
    gui.drain();
    EXPECT_TRUE(player.propertySets().empty());
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    // The input arrives on another thread than the GUI stand-in's.
    std::thread input([&] { press(40); });
    input.join();
    ASSERT_TRUE(gui.drainUntil([&] { return !player.propertySets().empty(); }));
    const PropertySet set = player.propertySets()[0];
    EXPECT_EQ(set.id, 66000u);
    ASSERT_TRUE(set.value);
    EXPECT_EQ(std::string(static_cast<ZvString*>(set.value.get())->UTF8String()), "selected track");
}

} // namespace
