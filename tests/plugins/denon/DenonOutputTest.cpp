// What a Denon unit sends: the queue, LEDs, text lines, numeric fields, jog ring, indicators and
// platter motor as exact bytes; then the unit thread against simulated units with the stepped
// clock: start screen, count-in, settling platter, jog ring, S3700 follow step, reconnect and
// the dark exit; then the controls as MIDI bytes (routing, modifiers, deck actions, transport,
// continuous controls, cue and loop buttons) and the refresh and blink ticks.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/denon/DenonMidiOutput.h"
#include "plugins/denon/ZvInputDriverDnHc4500.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/ZvMidiPortDescription.h"
#include "tests/plugins/kit/ZvFakeCues.h"
#include "tests/plugins/kit/ZvFakeTrack.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/denon/DenonPluginFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <tuple>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::Denon;
using namespace Zelvora::PluginTestKit;
using namespace Zelvora::Denon::Testing;

namespace {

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
        // Cells past the end of the codes get 0x20, which travels as 2 and 0. An empty code list
        // therefore stands for a line of blanks rather than for no messages. Codes beyond the
        // given cell count are ignored.
        const uint8_t code = size_t(cell) < codes.size() ? codes[size_t(cell)] : 0x20;
        messages.push_back({0xB0, (line == 1 ? kLine1High : kLine2High)[cell], uint8_t(code >> 4)});
        messages.push_back({0xB0, (line == 1 ? kLine1Low : kLine2Low)[cell], uint8_t(code & 0x0F)});
    }
    return messages;
}

// Copies the characters as they are, so it stands for display codes only where both agree.
// Characters outside that range, such as the umlauts, are written as explicit codes in the tables
// instead.
Bytes ascii(const std::string& value) { return Bytes(value.begin(), value.end()); }

// One output on the simulated ports, a unit state of the given model whose channels 0-5 drive
// decks 0-5, the fake host for its reads and the stepped clock for the queue's pacing.
class DenonOutputTest : public ::testing::Test
{
protected:
    // Builds an output with no unit behind it. The state is filled by hand and the output then
    // sends straight to the simulated port, so a test sees the bytes of a call as soon as the call
    // returns.
    DenonOutputTest()
    {
        // Added before destinations() is read further down, so that the lookup of key "00" finds
        // this output.
        simulator.addLoneOutput("DN-HC4500");
        // The channel and deck maps are two separate arrays and both have to be filled, because
        // calls look them up in either direction. The tests break one direction at a time by
        // setting a single entry to -1.
        for (int32_t c = 0; c < 6; ++c) {
            state.channelToDeck[size_t(c)] = c;
            state.deckToChannel[size_t(c)] = c;
            state.decks[size_t(c)].midiChannel = c;
        }
        state.graph = host.graph();
        useModel(65);
        // With the safe mode on, messages wait in the queue until something drains it and sent()
        // would come back empty. The queue tests switch it on again for themselves.
        output.setMidiSafeMode(false);
        ZvObjectPtr<ZvDictionary> outputs = MidiPort::ZvTargetMidiPort::destinations();
        output.setPort(MidiPort::ZvTargetMidiPort::portWithDestination(
            static_cast<ZvDictionary*>(outputs->objectForKey(text(u"00").get()))));
    }

    // The output is built on this same state, so a new model counts from the next call on, without
    // a new output. Tests use this to walk through several models in one table.
    void useModel(int32_t model) { state.model = model; }

    // Everything sent since the last call.
    Messages sent()
    {
        // The simulator hands back its whole log from the start, not just the news, so the part
        // already looked at has to be cut off here.
        Messages all = simulator.backend().written(0);
        Messages fresh(all.begin() + std::ptrdiff_t(seen), all.end());
        // Moves the mark to the end of the log. A test that wants to ignore some messages calls
        // sent() and drops the result; leaving that out would make them appear in the next
        // comparison.
        seen = all.size();
        return fresh;
    }

    ZvGuiThreadStandIn gui;
    ZvDenonSimulator simulator;
    ZvSteppedPluginClock clock;
    ZvFakeInputHost host;
    DenonUnitState state;
    // Has to follow the state, because it is constructed from it. Swapping the two declarations
    // would hand the output a state that isn't built yet.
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
    // Exactly 20 characters, longer than a 13-cell and a 16-cell line alike, so both have to cut
    // it. The expected texts hold 12 and 15 characters: the last cell of the line stays blank in
    // both cases.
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
        // The temporary string made here lives until the whole call has ended, so the raw pointer
        // is valid while showText runs. Storing the pointer in a variable first would leave it
        // dangling.
        output.showText(0, c.null ? nullptr : text(c.value).get(), c.line);
        // Reading the new messages in each round also empties the view for the next one, so a case
        // that sends too much fails under its own name and not under the following one.
        EXPECT_EQ(sent(), c.expected);
    }
    // Twelve characters, then the blank 13th cell.
    useModel(65);
    output.showText(0, text(twenty).get(), 1);
    Messages line = sent();
    // Asserted, not just expected, because the next lines index into the list. 13 cells with two
    // messages each make 26, and cell 12 is found at 24 and 25.
    ASSERT_EQ(line.size(), 26u);
    EXPECT_EQ(line[24], (Bytes{0xB0, 88, 0x2}));
    EXPECT_EQ(line[25], (Bytes{0xB0, 92, 0x0}));
}

// LED number 0 isn't an LED but asks for a run over the whole set, starting at 1. The kind of
// message (on, off, LED or segment) is the control number, and the LED number travels as the
// value.
TEST_F(DenonOutputTest, LedRuns)
{
    output.setLed(0, 0, kLedOff);
    Messages all = sent();
    ASSERT_EQ(all.size(), 68u);
    // LED numbers start at 1 and the list at 0, hence the shift by one: LED 68 is the 68th
    // message, at index 67.
    for (uint8_t led = 1; led <= 68; ++led)
        EXPECT_EQ(all[led - 1], (Bytes{0xB0, kLedOff, led}));
    output.setLedForModel(1, 0, kSegmentOn);
    all = sent();
    // The same request through setLedForModel stops at LED 65 on this model, where setLed runs to
    // 68. The last message is checked so that the count can't be right with the wrong numbers.
    ASSERT_EQ(all.size(), 65u);
    EXPECT_EQ(all.back(), (Bytes{0xB1, kSegmentOn, 65}));

    useModel(1);
    // On model 1 the run sized by the model sends nothing, while a single LED set with setLed
    // still goes out. The two entry points must not be swapped for one another.
    output.setLedForModel(0, 0, kSegmentOn);
    EXPECT_TRUE(sent().empty());
    output.setLed(0, 5, kLedOn);
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOn, 5}}));

    // A channel no deck of the unit uses, a channel above 5, no port.
    state.channelToDeck[3] = -1;
    // Two ways to have no deck: channel 3 was mapped to a deck and has just lost it, channel 6
    // lies outside the six entries filled by the fixture. The raw sendMidi on the status byte 0xB3
    // is held back as well, so the check isn't limited to the LED calls.
    output.setLed(3, 5, kLedOn);
    output.setLed(6, 5, kLedOn);
    output.sendMidi(0xB3, kLedOn, 5);
    EXPECT_TRUE(sent().empty());
    // Takes the port away from the output. A run of LEDs and a raw message are then dropped
    // without an error, which is the state an output is in before it gets a port.
    output.takePort();
    output.setLed(0, 0, kLedOn);
    output.sendMidi(0xB0, kLedOn, 5);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DenonOutputTest, QueueKeepsTheNewestAndPacesItsSends)
{
    output.setMidiSafeMode(true);
    // The running number is spread over the two data bytes, seven bits each, so that any message
    // can be told from the others. Number 1000 becomes 7 and 104, since 7 x 128 + 104 = 1000.
    for (int32_t n = 0; n < 6000; ++n)
        output.sendMidi(0xB0, uint8_t(n / 128), uint8_t(n % 128));
    EXPECT_TRUE(sent().empty());
    // 6000 messages went in and the limit is what remains. The checks below pin it to 5000: one
    // first message plus 4999 later ones, with the oldest 1000 gone.
    ASSERT_EQ(output.queuedCount(), kQueueLimit);

    // One millisecond is more than the spacing the queue asks for, so the first call may send. The
    // next call comes 0.1 ms later, which is too soon.
    clock.advance(0.001);
    EXPECT_TRUE(output.sendQueuedMidi());
    clock.advance(0.0001);
    // True although nothing went out: the result says that messages were waiting when the call
    // came, not that one was sent. Code that counts sent messages by this result would count too
    // many.
    EXPECT_TRUE(output.sendQueuedMidi());
    Messages first = sent();
    ASSERT_EQ(first.size(), 1u);
    // The oldest 1000 were dropped.
    EXPECT_EQ(first[0], (Bytes{0xB0, 1000 / 128, 1000 % 128}));

    // Steps of 0.3 ms are enough for one message a call. The call that sends the last message
    // still answers true, since the queue held something when it began; the first false comes with
    // the next call, on the empty queue.
    while (output.queuedCount() > 0) {
        clock.advance(0.0003);
        ASSERT_TRUE(output.sendQueuedMidi());
    }
    Messages rest = sent();
    // The first message was read separately above, so 4999 remain of the 5000. The last one is
    // number 5999, which shows that the newest messages survive an overflow.
    ASSERT_EQ(rest.size(), 4999u);
    EXPECT_EQ(rest.back(), (Bytes{0xB0, 5999 / 128, 5999 % 128}));
    clock.advance(0.001);
    EXPECT_FALSE(output.sendQueuedMidi());
}

// The pass's pause sends waiting messages while it lasts; a clock that stands still while the
// thread waits (as here) gets one send and the whole pause as its sleep.
TEST_F(DenonOutputTest, PauseSendsWhatWaitsOnAStandingClock)
{
    // With the safe mode on, the ten messages below wait in the queue, and the pause is the sole
    // thing in this test that can send them.
    output.setMidiSafeMode(true);
    for (uint8_t n = 0; n < 10; ++n)
        output.sendMidi(0xB0, 1, n);
    // Lets the spacing since the last send pass before the pause starts. Otherwise the first
    // message would not be due and, with the clock standing still, would not become due during the
    // pause.
    clock.advance(0.001);
    // The clock adds up the time it was asked to sleep. The difference is used rather than the
    // total, so sleeps before this point don't count.
    const double before = clock.slept();
    output.pauseDraining(0.002);
    EXPECT_EQ(sent(), (Messages{{0xB0, 1, 0}}));
    EXPECT_NEAR(clock.slept() - before, 0.002, 1e-9);
    // Nothing queued, or MidiSafeMode off: a plain sleep.
    output.setMidiSafeMode(false);
    // Nine messages are still unsent from the first pause, and this one sends none of them. The
    // total slept is now 0.002 + 0.001.
    output.pauseDraining(0.001);
    EXPECT_TRUE(sent().empty());
    EXPECT_NEAR(clock.slept() - before, 0.003, 1e-9);
}

// The number goes out as two codes, hundreds on control 64 and the last two digits on control 65.
// Below one hundred the first code carries no digit: 111 for zero or a positive number, 110 for a
// negative one.
TEST_F(DenonOutputTest, NumberField)
{
    struct Case
    {
        int32_t value;
        uint8_t high;
        uint8_t low;
    };
    // 100 splits into 1 and 0; 5 becomes 111 and 5; -7 becomes 110 and 7. 1234 is shown as 9 and
    // 99, that is 999. At the lower end -100 turns into the pair 110, 110, and -101 and below into
    // 111, 111.
    for (const Case& c : {Case{5, 111, 5}, Case{-7, 110, 7}, Case{1234, 9, 99}, Case{0, 111, 0}, Case{100, 1, 0},
                          Case{-100, 110, 110}, Case{-101, 111, 111}, Case{-500, 111, 111}}) {
        SCOPED_TRACE(c.value);
        output.showNumber(0, c.value);
        EXPECT_EQ(sent(), (Messages{{0xB0, 64, c.high}, {0xB0, 65, c.low}}));
    }
}

// Tempo is shown as four digits in two pairs, normally with one decimal: 128.4 is taken as 1284
// and sent as 12 and 84. Negative input loses its sign.
TEST_F(DenonOutputTest, BpmField)
{
    struct Case
    {
        float value;
        uint8_t high;
        uint8_t low;
    };
    // 95.5 becomes 955, so 9 and 55. With 1234 there is no room for a decimal and the pair is 12
    // and 34. 10000 and 11000 aren't tempos but codes for two fixed patterns, which is why they
    // give 110 and 111 in both halves.
    for (const Case& c : {Case{128.4f, 12, 84}, Case{95.5f, 9, 55}, Case{10000.0f, 110, 110}, Case{11000.0f, 111, 111},
                          Case{-60.0f, 6, 0}, Case{1234.0f, 12, 34}}) {
        SCOPED_TRACE(c.value);
        output.showBpm(0, c.value);
        EXPECT_EQ(sent(), (Messages{{0xB0, 115, c.high}, {0xB0, 116, c.low}}));
    }
    // Lies between the two pattern codes and above what four digits can show, so it sends nothing
    // and the display keeps its old content.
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
    // A field is six messages: three dot segments, the sign, then two pairs of digits. 1.25 lights
    // segment 12 and sends 12 and 50, read as 1.250; 50.5 lights segment 11 and sends 50 and 50,
    // read as 50.50. The sign control carries 1 for plus, 2 for minus and 0 when the caller asks
    // for none.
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

// The time is sent smallest unit first, hundredths on 68, seconds on 67, minutes on 66, then a
// progress bar on 72 or 73. The output remembers what it last sent for a deck and leaves unchanged
// parts out, so the order of the calls in this test matters.
TEST_F(DenonOutputTest, TimeField)
{
    // The bar and the low time warning need the length of the track, which is read from the deck's
    // controller. 120 s is chosen so that 59.5 s is near the middle and far from the warning.
    host.controller(0).setValue(PlayerParameter_TotalFrames, 0, 0, 120.0f * 44100.0f);
    output.showTime(0, 0, 59.5f * 44100.0f, false);
    // 59.5 s gives 50 hundredths, 59 seconds and 0 minutes. The bar values here fit the played
    // share times 99, cut to a whole number: 59.5 / 120 x 99 = 49.09, so 49.
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 50}, {0xB0, 67, 59}, {0xB0, 66, 0}, {0xB0, 72, 49}}));
    // Same minute and second: only the hundredths, the bar stays.
    output.showTime(0, 0, 59.75f * 44100.0f, false);
    // A quarter of a second later the minute and the second are unchanged and the bar is still 49
    // (49.29 cut), so one message is enough.
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 75}}));
    EXPECT_FALSE(state.decks[0].lowTimeWarning.load());

    // CD frames, 75 a second; less than 30 s left lights the warning.
    output.showTime(0, 0, 100.5f * 44100.0f, true);
    // With the last argument true the fraction counts in 75ths: half a second is 37.5, cut to 37.
    // 100 s is 1 minute 40. The bar is 100.5 / 120 x 99 = 82.9, so 82, and 19.5 s are left, which
    // is under the 30 s limit.
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 37}, {0xB0, 67, 40}, {0xB0, 66, 1}, {0xB0, 72, 82}}));
    EXPECT_TRUE(state.decks[0].lowTimeWarning.load());

    // An 84-minute track at 83:59.
    host.controller(1).setValue(PlayerParameter_TotalFrames, 0, 0, 84.0f * 60.0f * 44100.0f);
    // One second before the end of a long track: 5039 / 5040 x 99 = 98.98, so the bar is 98. The
    // minutes go out as a plain 83, with no hours split off. The deck is a new one with its own
    // memory, so the full set of messages is sent.
    output.showTime(1, 1, (83.0f * 60.0f + 59.0f) * 44100.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB1, 68, 0}, {0xB1, 67, 59}, {0xB1, 66, 83}, {0xB1, 72, 98}}));

    // Remaining time: the elapsed bar on the HC4500, its complement on the motorised models.
    state.decks[2].displayRemain = true;
    host.controller(2).setValue(PlayerParameter_TotalFrames, 0, 0, 100.0f * 44100.0f);
    output.showTime(2, 2, 25.0f * 44100.0f, false);
    // When the deck shows remaining time the bar moves from control 72 to control 73. 25 s of 100
    // s gives 24.75, so 24.
    EXPECT_EQ(sent(), (Messages{{0xB2, 68, 0}, {0xB2, 67, 25}, {0xB2, 66, 0}, {0xB2, 73, 24}}));
    useModel(4);
    output.showTime(2, 2, 26.0f * 44100.0f, false);
    // Going from 25 s to 26 s leaves the hundredths and minutes at 0, so just the second and the
    // bar are sent. The share is 25.74, cut to 25, and its complement to 100 is 75.
    EXPECT_EQ(sent(), (Messages{{0xB2, 67, 26}, {0xB2, 73, 75}}));
    // In this mode the value passed in is already the time left, so 26 s is under the limit by
    // itself. Treated as elapsed time it would leave 74 s and no warning.
    EXPECT_TRUE(state.decks[2].lowTimeWarning.load());

    // The fixed patterns clear the cache; other negative values send nothing.
    output.showTime(0, 0, -1.0f, false);
    // -1 is a request for a fixed pattern, 110 in the three time fields, an empty bar and segment
    // 33 off. It isn't treated as a time before the start of the track.
    EXPECT_EQ(sent(), (Messages{{0xB0, 68, 110}, {0xB0, 67, 110}, {0xB0, 66, 110}, {0xB0, 72, 0}, {0xB0, kSegmentOff, 33}}));
    output.showTime(0, 0, -3.0f, false);
    EXPECT_TRUE(sent().empty());
    // The same position was shown before and then took one message. Four come now because the
    // pattern wiped the remembered values; without that the display would keep parts of the
    // pattern.
    output.showTime(0, 0, 59.75f * 44100.0f, false);
    EXPECT_EQ(sent().size(), 4u);
}

// The ring has one position, remembered for the deck as a segment number. What is sent depends on
// how far the new position is from the old one and on whether the ring is filled up to the
// position or shows a single point.
TEST_F(DenonOutputTest, JogRing)
{
    // Turns a segment number into the fraction of a turn that showRing takes. Segment 10 of 32 is
    // 0.3125; the same segment on a ring of 25 is 0.4.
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
    // Segment k sits on LED 33 + k. A filled ring redraws the full 32 after a jump, lit up to and
    // including the new position and dark beyond it, because the segments between old and new are
    // unknown to a single message.
    for (uint8_t k = 1; k <= 32; ++k)
        filled32.push_back({0xB0, k <= 10 ? kSegmentOn : kSegmentOff, uint8_t(33 + k)});
    // LED 55 is the old position, segment 3 of the 25-segment ring (52 + 3). It is darkened before
    // the rest is drawn.
    Messages filled25{{0xB0, kSegmentOff, 55}};
    // The 25 segments use LEDs 34 to 45 and 53 to 65. These seven, 52 down to 46, belong to the
    // larger ring and are switched off so that no leftover of it stays lit.
    for (uint8_t led = 52; led >= 46; --led)
        filled25.push_back({0xB0, kSegmentOff, led});
    // The smaller ring wraps inside the LED numbers: segment 13 is LED 65, segment 14 is LED 34
    // and segment 25 is LED 45. The formula has two branches for this reason.
    for (uint8_t k = 1; k <= 25; ++k)
        filled25.push_back({0xB0, k <= 10 ? kSegmentOn : kSegmentOff, uint8_t(k <= 13 ? 52 + k : k + 20)});
    // From 3 to 4 is a neighbouring step. A filled ring then just adds LED 37, while a point has
    // to darken LED 36 as well. From 3 to 10 a filled ring is redrawn in full, and a point still
    // needs two messages. The same segment again sends nothing.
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
        // The old position is planted for each case, so the cases don't depend on where the one
        // before left the ring.
        state.decks[0].ringPosition = c.from;
        output.showRing(0, 0, at(c.to, segments), c.fill, -1.0f, c.ring25);
        EXPECT_EQ(sent(), c.expected);
        // Checked in the cases that send nothing too: the remembered position has to match what is
        // on the ring, or the next step would be drawn from the wrong segment.
        EXPECT_EQ(state.decks[0].ringPosition, c.to);
    }
    // A negative position counts from the top; a deck without a channel draws nothing.
    state.decks[0].ringPosition = 0;
    // A quarter turn back is 8 of 32 segments, counted from the top: 32 - 8 = 24, LED 57. The old
    // point at position 0 is LED 33.
    output.showRing(0, 0, -0.25f, false, -1.0f, false);
    EXPECT_EQ(sent(), (Messages{{0xB0, kSegmentOff, 33}, {0xB0, kSegmentOn, 33 + 24}}));
    // Channel 4 still names deck 4 in the other map. Nothing is drawn all the same, because the
    // ring goes by the deck's own channel.
    state.deckToChannel[4] = -1;
    output.showRing(4, 4, 0.5f, false, -1.0f, false);
    EXPECT_TRUE(sent().empty());
}

// A motor command is three messages: on or off on 102, the deviation from normal speed in percent,
// and the direction on 103. At or above normal speed the percentage goes to 104, below it to 105.
TEST_F(DenonOutputTest, PlatterMotor)
{
    useModel(4);
    struct Case
    {
        float speed;
        Messages expected;
        double compensation;
    };
    // 0.5 is 50 percent slow, so 105 carries 50, and 1.08 is 8 percent fast on 104. The
    // compensation is 2 minus the speed (1.5 and 0.92). 1.0005 counts as exactly 1: the expected
    // compensation is 1.0, and the tolerance of 1e-6 would notice 0.9995. In reverse the size of
    // the speed counts and 103 turns to 127.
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
    // With the time stretch on, half speed would give 1.5 by the rule above, but the compensation
    // has to stay at 1.
    output.setPlatterMotor(0, true, 0.5f);
    // The bytes don't matter here. They are read so that they don't turn up in the comparison of
    // the stop below.
    sent();
    EXPECT_DOUBLE_EQ(state.decks[0].motorCompensation, 1.0);

    output.setPlatterMotor(0, false, 0.0f);
    // A stop sends 102 with 0 and then a full 100 percent on the slow side, and first switches off
    // one indicator. Which one depends on the model: segment 32 on model 4, LED 59 on model 2.
    EXPECT_EQ(sent(), (Messages{{0xB0, kSegmentOff, 32}, {0xB0, 102, 0}, {0xB0, 105, 100}, {0xB0, 103, 0}}));
    EXPECT_TRUE(state.decks[0].motorStopped);
    useModel(2);
    output.setPlatterMotor(1, false, 0.0f);
    EXPECT_EQ(sent(), (Messages{{0xB1, kLedOff, 59}, {0xB1, 102, 0}, {0xB1, 105, 100}, {0xB1, 103, 0}}));
    // Not motorised, or no unit thread.
    useModel(65);
    // The two calls are checked together by the one empty list at the end: this one is refused for
    // the model, the second one because the unit thread counts as not running.
    output.setPlatterMotor(0, true, 1.0f);
    useModel(4);
    output.setThreadAlive(false);
    output.setPlatterMotor(0, true, 1.0f);
    EXPECT_TRUE(sent().empty());
}

// Compares the tempos of neighbouring decks and shows a match on both decks of the pair. It
// remembers what it lit, so calling it repeatedly with the same tempos costs no messages.
TEST_F(DenonOutputTest, BpmMatchLeds)
{
    ZvFakeControllerUnit& master = host.controller(kMasterElement);
    // Writes one tempo for each of four decks into the master's controller. The element number is
    // the deck, and 0 stands for a deck without a tempo.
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
    // The pair moved from decks 0 and 1 to decks 1 and 2. Deck 1 now needs two changes, LED 10 on
    // and LED 9 off, but it gets one of them in a pass.
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOff, 9}, {0xB1, kLedOn, 10}, {0xB2, kLedOn, 10}}));
    output.updateBpmMatchLeds();
    // The second change of deck 1 follows with the next pass. Code that calls the update just once
    // after a tempo change would leave a stale LED lit.
    EXPECT_EQ(sent(), (Messages{{0xB1, kLedOff, 9}}));
    // The motorised models show far matches on LED 9; a synced deck is left alone.
    useModel(4);
    // Deck 2 still has LED 10 lit from before. As a synced deck it is skipped even though its
    // match is gone, so the list below holds deck 1 alone.
    host.controller(2).setValue(PlayerParameter_SyncToMaster, 0, 0, 1.0f);
    bpms({0.0f, 0.0f, 0.0f, 0.0f});
    output.updateBpmMatchLeds();
    EXPECT_EQ(sent(), (Messages{{0xB1, kLedOff, 9}}));
}

// Switching the marker mode first darkens the marks of the four slots and then lights those of the
// new mode, so nothing of an earlier mode can remain. The second half checks the LED of the active
// cue.
TEST_F(DenonOutputTest, MarkerModeAndCueLed)
{
    output.setMarkerMode(0, 2);
    // The first ten messages are the dark pass: pairs of segments four apart, with LEDs 36 and 37
    // belonging to the last two slots. Then mode 2 lights the pairs 22/26 and 24/28, LED 36 and at
    // the end LED 30.
    EXPECT_EQ(sent(), (Messages{{0xB0, kSegmentOff, 22}, {0xB0, kSegmentOff, 26}, {0xB0, kSegmentOff, 23},
                                {0xB0, kSegmentOff, 27}, {0xB0, kSegmentOff, 24}, {0xB0, kSegmentOff, 28},
                                {0xB0, kLedOff, 36}, {0xB0, kSegmentOff, 25}, {0xB0, kSegmentOff, 29},
                                {0xB0, kLedOff, 37}, {0xB0, kSegmentOn, 22}, {0xB0, kSegmentOn, 26},
                                {0xB0, kSegmentOn, 24}, {0xB0, kSegmentOn, 28}, {0xB0, kLedOn, 36},
                                {0xB0, kLedOn, 30}}));
    EXPECT_TRUE(state.decks[0].markerMode);
    EXPECT_EQ(state.decks[0].markerKinds[1], 2);

    host.controller(0).setValue(PlayerParameter_ActiveCue, 0, 0, 2.0f);
    // A start of 5000 differs from this reference, so the LED of cue 2 is lit. The cue LEDs are
    // two apart starting at 17, so cue 2 is 19. A start of 0 darkens it again.
    state.decks[0].cueReference = 8192;
    output.showCueLed(0, 5000.0f);
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOn, 19}}));
    output.showCueLed(0, 0.0f);
    EXPECT_EQ(sent(), (Messages{{0xB0, kLedOff, 19}}));
}

// Many threads send while the queue drains: nothing lost beyond the limit, nothing torn.
TEST_F(DenonOutputTest, SendersAndTheDrainShareTheQueue)
{
    // Sending at once would bypass the queue and leave nothing to share between the threads.
    output.setMidiSafeMode(true);
    // Two senders with 1000 messages each stay well below the queue's limit, so a missing message
    // can't be explained by an overflow.
    constexpr int32_t kEach = 1000;
    std::atomic<int32_t> running{2};
    std::vector<std::thread> senders;
    for (uint8_t channel = 0; channel < 2; ++channel) {
        // The channel is copied into the thread, since the loop variable changes and ends while
        // the thread runs. The other variables are shared by reference and outlive the threads
        // because of the join below.
        senders.emplace_back([&, channel] {
            for (int32_t n = 0; n < kEach; ++n)
                output.sendMidi(uint8_t(0xB0 + channel), uint8_t(n / 128), uint8_t(n % 128));
            // Counted down after the last send, so a count of zero means that the messages of both
            // senders are already in the queue.
            running.fetch_sub(1);
        });
    }
    // The order of the two tests matters. The senders are asked first and the queue second: once
    // no sender runs, an empty queue is final. Asked the other way round, a message could slip in
    // between and be left behind.
    while (running.load() > 0 || output.queuedCount() > 0) {
        // The stepped clock moves just here, so the pacing of the queue doesn't depend on how fast
        // the machine is. The real sleep further down merely gives the senders time to run.
        clock.advance(0.0003);
        output.sendQueuedMidi();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    for (auto& sender : senders)
        sender.join();
    std::array<int32_t, 2> next{};
    for (const Bytes& message : sent()) {
        const int32_t channel = message[0] - 0xB0;
        // The two channels may interleave in any way, but within a channel the numbers must count
        // up without a gap. A lost, doubled, swapped or half written message breaks the count at
        // the spot where it happens.
        ASSERT_EQ(message[1] * 128 + message[2], next[size_t(channel)]);
        ++next[size_t(channel)];
    }
    EXPECT_EQ(next, (std::array<int32_t, 2>{kEach, kEach}));
}

// On the program's clock a pause drains several messages at the queue's spacing: a 13-cell
// line (26 messages) takes fewer pauses than messages and arrives whole and in order.
TEST(DenonPacing, PausesDrainALineAtTheQueueSpacing)
{
    // There is no stepped clock in this test: the pauses take real time, and the queue's spacing
    // runs while they last.
    ZvGuiThreadStandIn gui;
    ZvDenonSimulator simulator;
    simulator.addLoneOutput("DN-HC4500");
    // Declared before the output that is built on it, so it is also destroyed after it.
    DenonUnitState state;
    state.model = 65;
    state.channelToDeck[0] = 0;
    DenonMidiOutput output(state);
    ZvObjectPtr<ZvDictionary> outputs = MidiPort::ZvTargetMidiPort::destinations();
    output.setPort(MidiPort::ZvTargetMidiPort::portWithDestination(
        static_cast<ZvDictionary*>(outputs->objectForKey(text(u"00").get()))));
    // Twelve characters and one blank fill 13 cells, which makes 26 messages. They are queued
    // without switching the safe mode on, so that is the mode an output starts in.
    output.showText(0, text(u"Twelve chars").get(), 1);
    ASSERT_EQ(output.queuedCount(), 26u);
    int32_t pauses = 0;
    // A real time limit, so that a queue that doesn't drain ends the test with failed checks
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output.queuedCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        output.pauseDraining(0.01);
        ++pauses;
    }
    // At one message a pause it would take 26. Fewer pauses show that a single pause of 10 ms
    // sends several messages.
    EXPECT_LT(pauses, 26);
    Messages expected = lineMessages(1, ascii("Twelve chars"), 13);
    EXPECT_EQ(simulator.backend().written(0), expected);
}

// ---- The unit thread against simulated units



const Bytes kLed60Channel0{0xB0, kLedOn, 60};
// The tests below wait for LED 60 as the sign that a deck has finished counting in: when it has
// been sent, the deck's start countdown is down to 0.
const Bytes kLed60Channel1{0xB1, kLedOn, 60};

TEST(DenonStartScreen, TextsPerModel)
{
    EXPECT_EQ(std::string(ZvInputHardwareDnHc4500::versionText()->UTF8String()), "Ver:0.1.0.0");
    EXPECT_EQ(std::string(ZvInputHardwareDnHc4500::modelText(65)->UTF8String()), "Torvex HC4500");
    EXPECT_EQ(std::string(ZvInputHardwareDnHc4500::modelText(2)->UTF8String()), "Torvex HS5500");
    // An unknown model gives an empty string and not null, so callers may ask for its length or
    // its characters without a check.
    EXPECT_EQ(ZvInputHardwareDnHc4500::modelText(99)->length(), 0u);
}

TEST_F(DenonUnitThreadTest, Hc4500StartScreen)
{
    // start() sets the unit up while its thread still waits, and run() lets the thread go. State
    // planted between the two calls is therefore in place before the thread's first pass.
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    // The decoder turns the raw messages back into what the display shows. It needs the model,
    // since the number of cells and the meaning of the codes depend on it.
    ZvDenonDisplayDecoder shown(65);
    shown.feed(startScreen());
    // 13 cells show 12 characters.
    for (int32_t channel : {0, 1}) {
        EXPECT_EQ(shown.line(channel, 1), "Torvex HC450");
        EXPECT_EQ(shown.line(channel, 2), "Ver:0.1.0.0");
        EXPECT_EQ(shown.time(channel), "111:111.111");
        EXPECT_EQ(shown.field(channel, 64), 111);
        // The decoder gives an optional value, and an LED that was not mentioned in the messages
        // has none. Comparing with false therefore asks for an explicit switch-off, not just for
        // an LED that isn't lit.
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
        // The first decoder lives in its own block and sees the start screen alone. After the exit
        // a new one reads the whole log, so the two states can't be mixed up.
        ZvDenonDisplayDecoder shown(4);
        shown.feed(startScreen());
        EXPECT_EQ(shown.line(0, 1), "Torvex S3700");
        EXPECT_EQ(shown.line(0, 2), "Ver:0.1.0.0");
        EXPECT_EQ(shown.motorOn(0), false);
        std::cout << "S3700 start screen: [" << shown.line(0, 1) << "] [" << shown.line(0, 2) << "]\n";
    }
    // Set by hand so that the exit runs with a loaded deck, which has to go dark just like an
    // empty one.
    unit.deck(0).trackLoaded = true;
    // stop() has to have finished before the log is read, since the last messages are written
    // during it.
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
    // The log is searched from its end for the last switch-off of the motor. An index of at least
    // 2 means that two or more messages came after it, so the motor stops before the last lights
    // go out.
    const int64_t motorOff = indexOf(Messages(all.rbegin(), all.rend()), Bytes{0xB0, 102, 0});
    EXPECT_GE(motorOff, 2);
}

TEST_F(DenonUnitThreadTest, MissingJogFieldsGetTheDefaults)
{
    DenonSimulatedUnit plain = simulated("DN-HC4500", 65);
    // Clears the jog fields in the unit's simulated answer to the identity query, as if the unit
    // had not reported them.
    plain.byte10 = 0;
    ZvInputHardwareDnHc4500& unit = start(plain);
    // Before the thread runs the interval is still the reported 0. The replacement happens on the
    // thread, which is why the next check has to wait for it.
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
    // Three blinks of 0.4 s make 1.2 s. A lower bound is enough here: how much later the LED comes
    // depends on the passes of the unit thread.
    EXPECT_GE(timeOf(kLed60Channel0), startTime + 3 * 0.4);
    EXPECT_GE(timeOf(kLed60Channel1), startTime + 3 * 0.4);
    EXPECT_EQ(unit.deck(0).startCountdown.load(), 0);
    EXPECT_EQ(unit.deck(1).startCountdown.load(), 0);
    // Deck 2 is on none of this unit's two channels, so its countdown isn't touched and keeps its
    // starting value of 3.
    EXPECT_EQ(unit.deck(2).startCountdown.load(), 3);
    Messages all = messages();
    // Cuts the log just before the LED that ends the count-in, so the decoder shows the display as
    // it was at that moment and not what came after.
    all.resize(size_t(indexOf(all, kLed60Channel0)));
    ZvDenonDisplayDecoder shown(65);
    shown.feed(all);
    EXPECT_EQ(shown.line(0, 1), "[Empty]");
    EXPECT_EQ(shown.line(0, 2), "");
}

TEST_F(DenonUnitThreadTest, SettlingPlatterHoldsTheTimedSteps)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    // Both values are planted before the thread starts: a hold of 3 s, running from the start
    // time. The clock is stepped, so the hold is measured on the same time as the blinks.
    unit.deck(0).platterHoldOff = 3.0;
    unit.deck(0).platterHoldOffStart = startTime;
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    const Messages all = messages();
    // Deck 1 has no hold and finishes first. This shows that a settling platter delays its own
    // deck and doesn't block the other one.
    EXPECT_LT(indexOf(all, kLed60Channel1), indexOf(all, kLed60Channel0));
    EXPECT_GE(timeOf(kLed60Channel0), startTime + 3.0);
    // When the hold has run out the start mark goes back to 0, meaning no hold, and the length
    // returns to 0.5. A start mark left standing would hold the deck's later steps as well.
    EXPECT_EQ(unit.deck(0).platterHoldOffStart.load(), 0.0);
    EXPECT_EQ(unit.deck(0).platterHoldOff.load(), 0.5);
}

// The first ring segment the unit lights for a deck 1.3 s into its track.
TEST_F(DenonUnitThreadTest, RingFollowsThePositionOnTheHc4500)
{
    // 1.3 s x 20 + 31 = 57: segment 26.
    EXPECT_EQ(firstRingSegment("DN-HC4500", 65), 33 + 26);
}

// The position is the same as in the test before, but the factor of the model differs: 1.3 x 20 is
// 26 and 1.3 x 17.25 is 22.4. The results are four segments apart, so a unit using the other
// model's factor fails.
TEST_F(DenonUnitThreadTest, RingFollowsThePositionOnTheHs5500)
{
    // 1.3 s x 17.25 + 31 = 53.4: segment 22.
    EXPECT_EQ(firstRingSegment("DN-HS5500", 2), 33 + 22);
}

// Follows one deck through the cases of the step: a turning platter that is ahead, one that is too
// far away, and one that stands still. The unit thread runs throughout, so the test changes values
// and waits for the reaction.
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
    // Compared for exact equality. This works because the value is held at a bound and not reached
    // by adding: the bound itself is stored.
    ASSERT_TRUE(gui.drainUntil([&] { return deck.vinylSpeedScale.load() == 1.005; }));
    controller.setValue(PlayerParameter_Direction, 0, 0, -1.0f);
    // The same lead in reverse play asks for the opposite correction, so the scale moves to the
    // lower bound, 0.005 under 1 instead of over it.
    ASSERT_TRUE(gui.drainUntil([&] { return deck.vinylSpeedScale.load() == 0.995; }));
    // While the platter is within reach, the correction is made through the speed scale alone: the
    // jog position stays and nothing is written to the deck.
    EXPECT_EQ(deck.jogPosition.load(), 400);
    EXPECT_TRUE(controller.writes().empty());

    // Beyond 22050 frames the jog position is taken from the deck.
    controller.setValue(PlayerParameter_Position, 0, 0, 441000.0f);
    // 441000 frames against a jog position of 400 ticks is far beyond the limit, so the unit gives
    // up following and restarts from where the deck is.
    ASSERT_TRUE(gui.drainUntil([&] { return deck.jogPosition.load() != 400; }));
    EXPECT_EQ(deck.jogPosition.load(), int32_t(std::trunc(441000.0 / deck.jogFactor)));

    // A still platter holds the deck where the jog position says.
    const float expected = float(100.0 * deck.jogFactor);
    controller.setValue(PlayerParameter_Position, 0, 0, expected + 1000.0f);
    // The platter is stopped before the new jog position is set. While it turns, a large distance
    // makes the unit overwrite the jog position, as seen just above, and the 100 could be lost.
    deck.platterSpeed = 0.0f;
    deck.jogPosition = 100;
    ASSERT_TRUE(gui.drainUntil([&] {
        for (const ParameterWrite& write : controller.writes()) {
            if (write.id == PlayerParameter_Position && write.value == expected)
                return true;
        }
        return false;
    }));
    // Looked up without another wait, so the speed of 0 has to be written by the time the position
    // has been seen.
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
    // Cue 7 is shown as 111 on control 64 and 7 on control 65. It is set before the start, so the
    // value itself doesn't change at the reconnect and its reappearance comes from the redraw.
    host.controller(0).setValue(PlayerParameter_ActiveCue, 0, 0, 7.0f);
    run(unit);
    ASSERT_TRUE(waitFor(kLed60Channel0));
    // The counters are read after the start has finished, so the test measures the opens of the
    // reconnect alone, exactly one on each side.
    const int32_t inputs = simulator.inputOpens();
    const int32_t outputs = simulator.outputOpens();
    const size_t before = messages().size();
    driver->reconnect();
    // reconnect() merely leaves a request. The unit thread works it off and takes the request back
    // when it is done, which is what the test waits for.
    ASSERT_TRUE(gui.drainUntil([&] { return !unit.reconnectRequested(); }));
    EXPECT_EQ(simulator.inputOpens(), inputs + 1);
    EXPECT_EQ(simulator.outputOpens(), outputs + 1);
    EXPECT_TRUE(unit.portsOpen());
    // The active cue shows again on the reopened port.
    ASSERT_TRUE(gui.drainUntil([&] {
        // The log is copied once and searched from the mark taken before the reconnect. The start
        // has already sent the same two messages, and searching from the beginning would find
        // those.
        const Messages all = messages();
        return indexOf(Messages(all.begin() + std::ptrdiff_t(before), all.end()), Bytes{0xB0, 64, 111}) >= 0
            && indexOf(Messages(all.begin() + std::ptrdiff_t(before), all.end()), Bytes{0xB0, 65, 7}) >= 0;
    }));

    // A port that does not open again ends the thread.
    simulator.refuseOpens(true);
    driver->reconnect();
    // With the opens refused, the second reconnect closes the ports and can't bring them back. The
    // output count stays where it was, so a refused open isn't counted.
    ASSERT_TRUE(gui.drainUntil([&] { return !unit.portsOpen(); }));
    EXPECT_EQ(simulator.outputOpens(), outputs + 1);
}

TEST_F(DenonUnitThreadTest, PostedCallsRunOnTheUnitThread)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    unit.post(&ZvInputHardwareDnHc4500::sendIdentityQuery, ZvArray::arrayWithObject(ZvNumber::numberWithInt(1).get()));
    // The argument list ends with a null pointer. Without it the call would go on reading
    // arguments that were not passed.
    unit.post(&ZvInputHardwareDnHc4500::postedLed,
              ZvArray::arrayWithObjects(ZvNumber::numberWithInt(1).get(), ZvNumber::numberWithInt(44).get(),
                                        ZvNumber::numberWithInt(kLedOn).get(), nullptr));
    unit.post(&ZvInputHardwareDnHc4500::postedText,
              ZvArray::arrayWithObjects(ZvNumber::numberWithInt(0).get(), ZvNumber::numberWithInt(2).get(),
                                        text(u"Posted").get(), nullptr));
    ASSERT_TRUE(waitFor(Bytes{0xB1, kLedOn, 44}));
    // The simulated unit answers when the test asks it to, so the answering has to be part of the
    // wait. The posted query is recognised by channel 1.
    ASSERT_TRUE(gui.drainUntil([&] {
        simulator.answerQueries();
        const auto channels = simulator.queriedChannels(0);
        return std::find(channels.begin(), channels.end(), 1) != channels.end();
    }));
    // Decodes the whole log anew in each round, since the text arrives as many small messages and
    // the line is complete when the last of them has been sent.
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
    // Below the queue's limit, so the overflow rule that drops the oldest messages can't be the
    // reason for a missing one.
    constexpr int32_t kCount = 1000;
    std::thread sender([&] {
        for (int32_t n = 0; n < kCount; ++n) {
            unit.output().sendMidi(0xB1, 100, uint8_t(n % 100));
            // Short real pauses after each 50 messages spread the sending out, so that the unit
            // thread drains while the sender is still at work instead of after it.
            if (n % 50 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    sender.join();
    ASSERT_TRUE(gui.drainUntil([&] {
        int32_t seen = 0;
        for (const Bytes& message : messages())
            seen += message[0] == 0xB1 && message[1] == 100;
        // The count is checked apart from the order below. The numbers repeat after 100, so a gap
        // of exactly 100 messages would pass the order check but not this one.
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


TEST_F(DenonInputTest, RoutingTable)
{
    // run() is called without waiting for the count-in, because the first part of the test needs a
    // deck that is still counting.
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-HC4500", 65));
    run(unit);
    // Counting in: ignored, but the note-off 0x52 still asks the unit who it is.
    send(0x90, 85);
    EXPECT_TRUE(writesOf(0, PlayerParameter_ScratchMuteRev).empty());
    // The identity is asked once at the start, so the count of 2 for channel 0 stands for the
    // start's query plus the one caused by this note.
    send(0x80, 0x52);
    ASSERT_TRUE(gui.drainUntil([&] {
        simulator.answerQueries();
        const auto asked = simulator.queriedChannels(0);
        return std::count(asked.begin(), asked.end(), 0) == 2;
    }));
    // From here on the deck takes input. The notes sent before it must not have been kept for
    // later, which the empty write lists below confirm.
    ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }));

    // A channel without a deck, a status the dispatcher leaves alone, an ignored note.
    send(0x95, 85);
    // The status byte holds the kind of message in its upper half and the channel in its lower
    // half: 0xA0 is channel 0, which has a deck, but a kind that isn't handled.
    send(0xA0, 85);
    send(0x90, 41);
    send(0x80, 41);
    EXPECT_TRUE(host.controller(0).writes().empty());
    EXPECT_TRUE(writesOf(kMixerElement, MixerParameter_Cue).empty());

    // Velocity 0 is still a press; the HC4500 has no platter to set up.
    const int32_t saves = host.controller(0).saveSettingsCalls();
    // Many MIDI receivers read a note-on with velocity 0 as a release. Here it counts as a press,
    // so the pair gives two writes, 0 for the press and 1 for the release.
    send(0x90, 85, 0);
    send(0x80, 85);
    const auto mute = writesOf(0, PlayerParameter_ScratchMuteRev);
    ASSERT_EQ(mute.size(), 2u);
    EXPECT_EQ(mute[0].value, 0.0f);
    EXPECT_EQ(mute[1].value, 1.0f);
    EXPECT_EQ(mute[0].offset, 0u);
    // Press and release each save the settings once. The count is taken before the notes, because
    // saves may have happened earlier.
    EXPECT_EQ(host.controller(0).saveSettingsCalls(), saves + 2);
    EXPECT_TRUE(writesOf(0, PlayerParameter_ScratchInertia).empty());

    // A write after a read of a pending change carries the read's offset.
    host.controller(0).setPending(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f, 128);
    // Note 54 is shift and note 38 is beat. Held together they toggle the quantize setting: the
    // pending 1 becomes 0, in a single write.
    send(0x90, 54);
    send(0x90, 38);
    send(0x80, 38);
    send(0x80, 54);
    const auto quantize = writesOf(0, PlayerParameter_QuantizeDisabled);
    ASSERT_EQ(quantize.size(), 1u);
    EXPECT_EQ(quantize[0].value, 0.0f);
    EXPECT_EQ(quantize[0].offset, 128u);
    // The write happens on the thread that delivered the message, before send() returns. This is
    // why the test can check it without waiting.
    EXPECT_EQ(quantize[0].thread, std::this_thread::get_id());
}

TEST_F(DenonInputTest, PlatterDeckSetsUpOnItsFirstMessageAndAgainAfterAResyncNote)
{
    ZvInputHardwareDnHc4500& unit = ready(4);
    // Note 41 has no function of its own, as the routing test shows. It is used to prove that the
    // first message of any kind sets the platter deck up.
    send(0x90, 41);
    send(0x80, 41);
    // One write for two messages: the setup is tied to a flag on the deck that the first message
    // sets, not to the kind of message.
    ASSERT_EQ(writesOf(0, PlayerParameter_ScratchInertia).size(), 1u);
    EXPECT_EQ(writesOf(0, PlayerParameter_ScratchInertia)[0].value, 0.0f);
    EXPECT_FALSE(unit.deck(0).filterKnobMode.load());

    // The switch-off of segment 1 serves as a mark for a redraw. It was sent during the start too,
    // so the number of times is compared and not its mere presence.
    const size_t resyncs = count({0xB0, kSegmentOff, 1});
    send(0x90, 83);
    EXPECT_FALSE(unit.deck(0).firstMessageSeen.load());
    // The press cleared the flag, so this release is the deck's first message again and runs the
    // setup a second time before it asks for the redraw.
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
    // Note 48 is alt. The action waits for the release, because on the press it isn't known yet
    // whether the button will be used together with another.
    send(0x90, 48);
    EXPECT_TRUE(deck.altHeld);
    send(0x80, 48);
    ASSERT_EQ(writesOf(kMixerElement, MixerParameter_Cue).size(), 1u);
    EXPECT_EQ(writesOf(kMixerElement, MixerParameter_Cue)[0].value, 1.0f);
    // The mixer's channels are addressed by scope 1 with the channel as element. The same
    // parameter in another scope would be a different setting.
    EXPECT_EQ(writesOf(kMixerElement, MixerParameter_Cue)[0].scope, 1u);
    send(0x90, 48);
    // Set directly in place of pressing a second button. The release then acts on nothing but this
    // mark and clears it, so the next press starts fresh.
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
    // The flag changes at once, the LED goes through the queue and is sent by the unit thread.
    // State is therefore checked directly and messages are waited for.
    ASSERT_TRUE(waitFor({0xB0, kSegmentOn, 5}));
    ASSERT_TRUE(waitFor({0xB0, kSegmentOff, 4}));
    send(0x90, 38);
    // The indicator keeps its value from the first tap. A release that toggled in spite of the
    // mark would turn it off.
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


TEST_F(DenonActionTest, JogTouchStartsAScratchAndInertiaOutlivesTheRelease)
{
    ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    deck.trackLoaded = true;
    // Three conditions have to hold for a touch to start a scratch in this test: a loaded track, a
    // running deck and a pitch that isn't 0. The first touch fails on the pitch alone.
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Pitch, 0, 0, 0.0f);
    // Half a tick past 1000, so the check further down can tell cutting from rounding: the jog
    // position has to be 1000.
    player.setValue(PlayerParameter_Position, 0, 0, float(1000.5 * deck.jogFactor));
    send(0x90, 81);
    // The touch is recorded even when it starts nothing, so the release has something to undo and
    // the state matches the hand on the wheel.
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
    // The count stays at the one write that started the scratch. Ending it is left to
    // watchScratchRelease(), which looks at the speed the wheel still has.
    send(0x80, 81);
    EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchOn).size(), 1u);

    struct Case
    {
        int32_t direction;
        float basePitch;
        bool ends;
        bool resetsPitch;
    };
    // Turning forwards, the scratch goes on while the base pitch is above 1 and ends when it is
    // back at 1, with the pitch set once more. Turning backwards, it goes on below 0 and ends at
    // 0, without that write: -0.5 is still running, 0.0 is done.
    for (const Case& c : {Case{1, 1.5f, false, false}, Case{1, 1.0f, true, true}, Case{-1, -0.5f, false, false},
                          Case{-1, 0.0f, true, false}}) {
        // Direction and pitch are folded into one number to label the case: 11.5, 11, -10.5 and
        // -10, four different values.
        SCOPED_TRACE(c.direction * 10 + c.basePitch);
        player.setValue(PlayerParameter_JogScratchOn, 0, 0, 1.0f);
        player.setValue(PlayerParameter_Direction, 0, 0, 1.0f);
        player.setValue(PlayerParameter_BasePitch, 0, 0, c.basePitch);
        // Removes the records of earlier cases, so the counts below are those of this one call.
        player.clearRecords();
        deck.scratchDirection = c.direction;
        unit.watchScratchRelease();
        EXPECT_EQ(writesOf(0, PlayerParameter_JogScratchOn).size(), c.ends ? 1u : 0u);
        EXPECT_EQ(writesOf(0, PlayerParameter_BasePitch).size(), c.resetsPitch ? 1u : 0u);
    }

    // Without inertia the release ends the scratch at once.
    player.setValue(PlayerParameter_ScratchInertia, 0, 0, 0.0f);
    // The scratch is set to on beforehand, so the press has nothing to start and the single write
    // found below is the one from the release.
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
    // The same 0.25 s that latches on model 3 ends reverse play here, so the rule depends on the
    // model and not on the time alone.
    EXPECT_EQ(reverseHeldFor(unit, 0.25), 0.0f);
}

TEST_F(DenonActionTest, SyncCuesBrowsingAndMemorySlots)
{
    ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
    // Sync: the master takes deck 2's tempo only while no deck is synced.
    host.controller(2).setValue(PlayerParameter_Bpm, 0, 0, 128.0f);
    // No deck is synced yet, so the first one to sync lends its tempo to the master: 128 is
    // written there before the deck follows it. Quantize is switched on with it, by writing 0 to
    // its disabling parameter.
    unit.syncToMaster(2);
    ASSERT_EQ(writesOf(kMasterElement, 67000).size(), 1u);
    EXPECT_EQ(writesOf(kMasterElement, 67000)[0].value, 128.0f);
    EXPECT_EQ(writesOf(2, PlayerParameter_SyncToMaster).back().value, 1.0f);
    EXPECT_EQ(writesOf(2, PlayerParameter_QuantizeDisabled).back().value, 0.0f);
    host.controller(1).setValue(PlayerParameter_Bpm, 0, 0, 120.0f);
    unit.syncToMaster(1);
    // Deck 2 is synced by now, which the fake controller remembers from the write above. The
    // master keeps 128 and deck 1 follows it, although its own tempo is 120.
    EXPECT_EQ(writesOf(kMasterElement, 67000).size(), 1u);
    EXPECT_EQ(writesOf(1, PlayerParameter_SyncToMaster).back().value, 1.0f);

    // Stepping the active cue stays within the track's cues.
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_CueCount, 0, 0, 4.0f);
    // A negative third value stands for no write. With four cues the last index is 3, so a step up
    // from 3 and a step down from 0 are dropped, not wrapped around. From 1 the step gives 2.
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
    // Ticks add up between calls until they make a whole step. A tick is worth about 0.0107 of a
    // step at these settings, so 93 ticks stay just below 1 and the next one passes it.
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
        // Slots count from 0 and cues from 1, so slot 0 punches in cue 1 and slot 1 punches in cue
        // 2. The jump parameter has to stay untouched, since an empty slot has nowhere to jump to.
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
    // The value is a set of bits for an area of the library, shared with others: 0x3 holds the
    // bits 1 and 2. Changing the focus has to move one bit and leave the rest alone.
    library.setPropertyValue(67053, 0, 1, ZvNumber::numberWithUnsignedInt(0x3).get());
    library.setPropertyValue(67053, 0, 2, ZvNumber::numberWithUnsignedInt(0x4).get());
    unit.setLibraryFocus(2, 0);
    // Reads a value back as a number and gives 0 where none is stored, so the first check below
    // holds for an element that was not written as well as for one holding 0.
    const auto valueOf = [&](uint32_t element) {
        ZvObjectPtr<ZvObject> value;
        library.getProperty(value, 67053, 0, element);
        return value ? static_cast<ZvNumber*>(value.get())->unsignedIntValue() : 0u;
    };
    EXPECT_EQ(valueOf(0), 0u);
    // The unit's bit is 0x1. It leaves element 1, where 0x3 becomes 0x2, and joins element 2,
    // where 0x4 becomes 0x5. Writing plain values instead of single bits would wipe the other 0x2
    // and 0x4.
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
    // 0.4 s counts as short and the 0.6 s used below as long. No refresh tick runs in this test,
    // so the page can't open by itself in between.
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
    // Opened by hand for the reason that no tick runs here. Together with the changed mark this is
    // the state a user leaves behind after turning the rotary on a page.
    unit.deck(0).menuOpen = true;
    unit.deck(0).settingsChanged = true;
    clock.advance(0.6);
    brake(unit, false);
    // -1 means closing, not closed. A later refresh tick draws the deck's normal lines and sets
    // the page to 0, as the settings page tests show.
    EXPECT_EQ(unit.deck(0).menuPage, -1);
    EXPECT_FALSE(unit.deck(0).menuOpen);
    EXPECT_EQ(player.saveSettingsCalls(), saves + 1);
    // Still the one brake from before: a long press that closes a page must not do the button's
    // short job as well.
    EXPECT_EQ(writesOf(0, PlayerParameter_StartBrake).size(), 1u);
}

// ---- Transport notes


TEST_F(DenonTransportTest, Play)
{
    ZvInputHardwareDnHc4500& unit = loaded();
    ZvFakeControllerUnit& player = host.controller(0);
    // A running pitch fade: the press only ends it.
    unit.deck(0).pitchFadeActive = 1;
    // The press is used up by ending the fade. No run command is written, so a fade can be stopped
    // without stopping or starting the deck.
    press(67);
    EXPECT_EQ(last(PlayerParameter_PitchFadeStep), 0.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Run).empty());
    release(67);
    // Stopped away from the cue point: Run, even with quantize on.
    player.setValue(PlayerParameter_QuantizeDisabled, 0, 0, 0.0f);
    // The parameter says whether the deck stands at its cue point. Quantize is on, since its
    // disabling parameter is 0, and still the plain start is used: the beat matters only from the
    // cue point.
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    press(67);
    release(67);
    EXPECT_EQ(last(PlayerParameter_Run), 1.0f);
    EXPECT_TRUE(writesOf(0, PlayerParameter_BeatSyncedRun).empty());
    // At the cue point the start follows the beat.
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    player.setValue(PlayerParameter_Cue, 0, 0, 1.0f);
    // The run write of the step before has to go from the records, or the check that none was made
    // here would fail.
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
    // The fake deck doesn't move, so leaving the cue point after the start has to be played by the
    // test. The release then sends the deck back to the cue.
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    release(66);
    EXPECT_EQ(last(PlayerParameter_Cue), 1.0f);
    // Not at the cue point: CUE sets it.
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    player.clearRecords();
    press(66);
    // Away from the cue point the same button writes the cue parameter on the press and doesn't
    // start the deck. What the button does is decided by the position and not by how long it is
    // held.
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
    // A tap jumps by 441000 frames, which is 10 s at 44100 Hz. The sum is exact in a float at this
    // size, so a plain comparison is fine.
    EXPECT_EQ(last(PlayerParameter_Position), 100000.0f + 441000.0f);
    // Exactly 0.25 s is a hold: the search bend ends, the position stays.
    player.clearRecords();
    press(17);
    // The search starts with the press already, as a strong bend backwards. Whether it was a tap
    // is decided at the release, so the bend has to be taken back in any case.
    EXPECT_EQ(last(kPitchBendId), -10.0f);
    clock.advance(0.25);
    release(17);
    // 1 is the neutral bend. A release that left -10 standing would keep the deck running
    // backwards.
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
    // The bend is the strength 5 times 0.005, so 1.025. The same float expression is written here,
    // as the value is compared exactly. The bend lives in element 1 of the parameter.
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
    // The track's own tempo is 120, the tempos to match are 123 and 126. The pitch that results is
    // simply target divided by own: 1.025 and 1.05.
    player.setPropertyValue(66016, 0, 0, ZvNumber::numberWithFloat(120.0f, 2).get());
    master.setValue(MasterParameter_BpmPlayer, 0, 1, 123.0f);
    master.setValue(MasterParameter_BpmPlayer, 0, 2, 126.0f);
    // k 0 with shift: element 2.
    press(54);
    press(7);
    release(7);
    release(54);
    // The base pitch goes back to 1 along with the match. Left at another value it would change
    // the speed on top of the computed pitch.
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
    // Runs whatever was handed to the GUI thread. Without it an empty list would just mean that a
    // load is still waiting to be carried out.
    gui.drain();
    EXPECT_TRUE(player.propertySets().empty());
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    // The input arrives on another thread than the GUI stand-in's.
    std::thread input([&] { press(40); });
    input.join();
    ASSERT_TRUE(gui.drainUntil([&] { return !player.propertySets().empty(); }));
    const PropertySet set = player.propertySets()[0];
    EXPECT_EQ(set.id, 66000u);
    // Asserted because the next line follows the pointer. A load without a track would have a null
    // value here.
    ASSERT_TRUE(set.value);
    EXPECT_EQ(std::string(static_cast<ZvString*>(set.value.get())->UTF8String()), "selected track");
}

} // namespace

// ---- Continuous controls: crossfader, rotaries, jog, platter reports, pitch fader


TEST_F(DenonControlsTest, CrossfaderTable)
{
    settled(held("DN-HC4500", 65));
    // The position maps as 100 - value x 200 / 127: 1 gives 98.4252 and 96 gives -51.1811. Two
    // values are bent to fit: 64 would give -0.79 and is taken as the exact centre, and 126 would
    // give -98.4 and counts as the end.
    const std::vector<std::pair<uint8_t, float>> cases{
        {64, 0.0f}, {0, 100.0f}, {126, -100.0f}, {127, -100.0f}, {1, 98.4252f}, {96, -51.1811f}};
    for (const auto& [value, expected] : cases) {
        host.controller(kMixerElement).clearRecords();
        control(83, value);
        const auto writes = writesOf(kMixerElement, MixerParameter_Crossfade);
        ASSERT_EQ(writes.size(), 1u) << int(value);
        EXPECT_NEAR(writes[0].value, expected, 1e-3) << int(value);
    }
}

TEST_F(DenonControlsTest, RotaryStepsTheLibraryOneWayOrTheOther)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    // The size of the turn is ignored: 1, 2 and 63 are each one step forward, and 127 is one step
    // back. A fast turn therefore gives more steps only by sending more messages.
    const std::vector<std::pair<uint8_t, float>> cases{{1, 1.0f}, {2, 1.0f}, {63, 1.0f}, {127, -1.0f}};
    for (const auto& [value, step] : cases) {
        host.controller(kLibraryElement).clearRecords();
        control(84, value);
        EXPECT_EQ(valuesOf(kLibraryElement, LibraryParameter_TrackStep), std::vector<float>{step}) << int(value);
    }
    // With the library button held it steps the lists and marks the button used.
    unit.deck(0).libraryHeld = true;
    host.controller(kLibraryElement).clearRecords();
    control(84, 127);
    EXPECT_EQ(valuesOf(kLibraryElement, LibraryParameter_PlayListStep), std::vector<float>{-1.0f});
    // Marks the held button as part of a combination, so that its release can leave out the
    // button's own action.
    EXPECT_TRUE(unit.deck(0).libraryUsed);
    // The time button turns it into the master tempo, within 0..240.
    unit.deck(0).libraryHeld = false;
    unit.deck(0).timeHeld = true;
    // A step up from 239.95 would pass the limit, so the limit itself is written instead of the
    // step being dropped.
    host.controller(kMasterElement).setValue(MasterParameter_Bpm, 0, 0, 239.95f);
    control(84, 1);
    EXPECT_EQ(valuesOf(kMasterElement, MasterParameter_Bpm), std::vector<float>{240.0f});
    EXPECT_TRUE(unit.deck(0).timeUsed);
}

TEST_F(DenonControlsTest, LoopLengthAndMoveTable)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    DenonDeckState& deck = unit.deck(0);
    ZvFakeControllerUnit& player = host.controller(0);
    struct Case
    {
        float length;
        uint8_t turn;
        bool shift, loopOut, loopIn, load;
        // Zero means that the case expects no write at all, which is checked separately, since
        // there is no record to look at then.
        uint32_t id;        // the parameter written, 0 for none
        float value;
    };
    // A plain turn doubles or halves within 1024 to 2646000 frames. With shift and loop out the
    // end moves by 44 frames, or by 441 with load held too: 2000 becomes 2441, while 1030 - 44
    // would fall under 1024 and is dropped. With shift and loop in the whole loop moves by 44
    // frames, with shift alone by half a beat.
    const std::vector<Case> cases{
        {1323000.0f, 1, false, false, false, false, PlayerParameter_CueLength, 2646000.0f},
        {2646000.0f, 1, false, false, false, false, 0, 0.0f},
        {2048.0f, 127, false, false, false, false, PlayerParameter_CueLength, 1024.0f},
        {1024.0f, 127, false, false, false, false, 0, 0.0f},
        {1030.0f, 127, true, true, false, false, 0, 0.0f},
        {2000.0f, 1, true, true, false, true, PlayerParameter_CueLength, 2441.0f},
        {2000.0f, 127, true, false, true, false, PlayerParameter_MoveCueWithSamples, -44.0f},
        {2000.0f, 1, true, false, false, false, PlayerParameter_MoveCueWithBeats, 0.5f},
    };
    for (const Case& c : cases) {
        // The loop functions need a cue loop that is playing, which is mode 2. Setting it anew for
        // each case keeps the table independent of its order.
        player.setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
        player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
        player.setValue(PlayerParameter_CueLength, 0, 0, c.length);
        deck.shiftHeld = c.shift;
        deck.loopOutHeld = c.loopOut;
        deck.loopInHeld = c.loopIn;
        deck.loadHeld = c.load;
        player.clearRecords();
        host.controller(kLibraryElement).clearRecords();
        control(84, c.turn);
        const auto writes = player.writes();
        if (c.id == 0) {
            EXPECT_TRUE(writes.empty()) << c.length;
        } else {
            ASSERT_EQ(writes.size(), 1u) << c.length;
            EXPECT_EQ(writes[0].id, c.id) << c.length;
            EXPECT_EQ(writes[0].value, c.value) << c.length;
        }
        // On a loop the rotary must not step through the library as well, which is its normal job.
        EXPECT_TRUE(host.controller(kLibraryElement).writes().empty());
    }
}

TEST_F(DenonControlsTest, CueRotaryMovesTheFilterWithinItsRange)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_FilterType, 0, 0, 2.0f);
    // The filter's values are kept per filter type: type 2 has them in element 2. One below the
    // top, so that the step up lands exactly on 120.
    player.setValue(PlayerParameter_FilterFreqIdx, 0, 2, 119.0f);
    control(85, 1);
    ASSERT_EQ(writesOf(0, PlayerParameter_FilterFreqIdx).size(), 1u);
    EXPECT_EQ(writesOf(0, PlayerParameter_FilterFreqIdx)[0].element, 2u);
    EXPECT_EQ(writesOf(0, PlayerParameter_FilterFreqIdx)[0].value, 120.0f);
    unit.deck(0).shiftHeld = true;
    // With shift the same rotary changes the effect level, here down by 0.02 from 0.03. The new
    // value is near the lower end but still inside.
    player.setValue(PlayerParameter_FilterWetLevel, 0, 2, 0.03f);
    control(85, 127);
    EXPECT_NEAR(writesOf(0, PlayerParameter_FilterWetLevel).back().value, 0.01f, 1e-6);
    // The library deck has no such rotary.
    player.clearRecords();
    // Calls the dispatcher directly, because no MIDI channel leads to the pre-listen deck. The
    // same control that moved the filter on deck 0 is ignored there.
    unit.dispatchControl(0.0, kPrelistenDeck, 0xB0, 85, 1);
    EXPECT_TRUE(player.writes().empty());
}

TEST_F(DenonControlsTest, JogOnTheLibraryDeckBrowsesAndPagesWithShift)
{
    ZvInputHardwareDnHc4500& unit = settled(held("DN-HC4500", 65));
    ZvFakeControllerUnit& library = host.controller(kLibraryElement);
    // 126 ticks pass one step at 44100 Hz and the jog constant 1480.
    unit.dispatchControl(0.0, kPrelistenDeck, 0xB0, 81, 127);
    unit.dispatchControl(0.0, kPrelistenDeck, 0xB0, 81, 127);
    EXPECT_EQ(valuesOf(kLibraryElement, LibraryParameter_TrackStep), std::vector<float>{1.0f});
    library.clearRecords();
    // Shift switches from tracks to pages but keeps the part of a step that was left over, which
    // is why the sum below starts at 0.35.
    unit.deck(kPrelistenDeck).shiftHeld = true;
    // 50 ticks back three times: from 0.35 to -1.26 steps, clear of the boundary.
    for (int32_t n = 0; n < 3; ++n)
        unit.dispatchControl(0.0, kPrelistenDeck, 0xB0, 81, 14);
    EXPECT_EQ(valuesOf(kLibraryElement, LibraryParameter_TrackPageStep), std::vector<float>{-1.0f});
    EXPECT_TRUE(writesOf(kLibraryElement, LibraryParameter_TrackStep).empty());
}

TEST_F(DenonControlsTest, JogBendBuildsUpInThousandths)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& player = host.controller(0);
    // A running deck together with the bend-only setting makes the wheel bend. With that setting
    // off it would scratch, as the next test shows.
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    unit.deck(0).jogBendOnly = true;
    unit.deck(0).jogBendStrength = 5.0f;
    // k = +1: 0.00025 -> 1.000; k = +63 twice: 0.0159975 and 0.0315875 -> 1.015, 1.031.
    control(81, 65);
    control(81, 127);
    control(81, 127);
    const auto bends = writesOf(0, PlayerParameter_PitchBend);
    ASSERT_EQ(bends.size(), 3u);
    EXPECT_NEAR(bends[0].value, 1.000f, 1e-6);
    EXPECT_NEAR(bends[1].value, 1.015f, 1e-6);
    EXPECT_NEAR(bends[2].value, 1.031f, 1e-6);
    for (const ParameterWrite& write : bends)
        EXPECT_EQ(write.element, 1u);
    // With time stretch the tempo bends.
    player.setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    // The amount and the direction don't matter here, just where the bend goes: the tempo has its
    // own bend parameter, with the same element 1.
    control(81, 1);
    ASSERT_EQ(writesOf(0, PlayerParameter_TempoBend).size(), 1u);
    EXPECT_EQ(writesOf(0, PlayerParameter_TempoBend)[0].element, 1u);
}

TEST_F(DenonControlsTest, JogScratchesAPlayingDeckAndStartsAStoppedOne)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& player = host.controller(0);
    const double factor = unit.deck(0).jogFactor;
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    // 67 is three ticks forward from the rest value 64. The deck gets the way in frames, 3 times
    // the jog factor, while the unit keeps its own position in ticks.
    control(81, 64 + 3);
    ASSERT_EQ(writesOf(0, PlayerParameter_AddToScratchPos).size(), 1u);
    EXPECT_NEAR(writesOf(0, PlayerParameter_AddToScratchPos)[0].value, float(3.0 * factor), 1e-3);
    EXPECT_EQ(unit.deck(0).jogPosition.load(), 3);
    EXPECT_EQ(unit.deck(0).scratchDirection.load(), 1);
    // A stopped deck away from its cue point starts in stutter and steps.
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    player.setValue(PlayerParameter_Cue, 0, 0, 0.0f);
    player.clearRecords();
    control(81, 62);
    EXPECT_EQ(last(PlayerParameter_Run), 1.0f);
    // The value reads the wrong way round: 0 means that the deck is in stutter, 1 that it isn't.
    // The wheel starts the deck and puts it into stutter, then steps it, here by 50 for each of
    // the two ticks back.
    EXPECT_EQ(last(PlayerParameter_Studder), 0.0f);
    EXPECT_EQ(last(PlayerParameter_StudderStep), -100.0f);
    // With autoplay on the jog leaves a stopped deck alone.
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    // Undoes what the case before left behind: the deck is stopped and out of stutter again, so
    // nothing but the autoplay setting can keep the wheel from acting.
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    host.controller(kLibraryElement).setValue(LibraryParameter_AutoPlay, 0, 0, 1.0f);
    player.clearRecords();
    control(81, 66);
    EXPECT_TRUE(player.writes().empty());
}

TEST_F(DenonControlsTest, PlatterReportGivesTheSpeed)
{
    ZvInputHardwareDnHc4500& unit = held("DN-S3700", 4);
    DenonDeckState& deck = unit.deck(0);
    // High, middle and low seven bits: 1 x 16384 + 2 x 128 + 3.
    control(26, 1);
    control(27, 2);
    EXPECT_FALSE(deck.platterHeld.load());
    control(28, 3);
    EXPECT_TRUE(deck.platterHeld.load());
    EXPECT_EQ(unit.scratchParameterElement(), 1u);
    // The three parts make 16384 + 256 + 3 = 16643. This is a time per step, so the speed is the
    // step divided by it and a longer interval means a slower platter.
    const float expected = float(deck.jogStep) / (16643.0f * float(deck.platterAdjust));
    EXPECT_FLOAT_EQ(deck.platterSpeed.load(), expected);
    // A zero interval is a stopped platter.
    control(26, 0);
    control(27, 0);
    control(28, 0);
    EXPECT_EQ(deck.platterSpeed.load(), 0.0f);
}

TEST_F(DenonControlsTest, PitchFaderRangeAndShift)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& player = host.controller(0);
    // Chosen for round results: in this range the ends of the fader are 10 percent away from
    // normal speed.
    unit.deck(0).pitchRange = 2;
    struct Case
    {
        int32_t v;
        bool shift;
        float pitch;
    };
    // The raw value runs against the pitch: 0 is the fastest end with 1.1 and 16383 the slowest
    // with 0.9. With shift the same end goes all the way down to 0. A quarter of the way, 4096,
    // gives 1.05.
    const std::vector<Case> cases{{16383, false, 0.9f}, {16383, true, 0.0f}, {8192, false, 1.0f},
                                  {0, false, 1.1f}, {4096, false, 1.05f}};
    for (const Case& c : cases) {
        unit.deck(0).shiftHeld = c.shift;
        player.clearRecords();
        fader(c.v);
        ASSERT_EQ(writesOf(0, PlayerParameter_Pitch).size(), 1u) << c.v;
        EXPECT_NEAR(last(PlayerParameter_Pitch), c.pitch, 1e-5) << c.v;
        // The fader's speed is remembered on the deck beside the write. Later reports of the
        // deck's pitch are compared with it to find out whether the fader still matches.
        EXPECT_NEAR(unit.deck(0).targetSpeed.load(), c.pitch, 1e-5) << c.v;
    }
    // Not while the deck stutters.
    player.setValue(PlayerParameter_Studder, 0, 0, 0.0f);
    player.clearRecords();
    fader(0);
    EXPECT_TRUE(player.writes().empty());
}

TEST_F(DenonControlsTest, PitchFaderTakesOverOnlyOnceItCrossesThePitch)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& player = host.controller(0);
    unit.deck(0).pitchRange = 2;
    player.setValue(PlayerParameter_Pitch, 0, 0, 1.02f);
    // -2 means that the fader has to take over but its side isn't known yet. The first movement
    // settles it: -1 when it starts below the deck's pitch, 1 when it starts above, 0 once it has
    // control.
    unit.deck(0).pitchPickup = -2;
    // Starting below the deck's pitch, the fader must come up to it.
    fader(16383);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), -1);
    // The centre is 1.0, still below 1.02, so nothing is written and the deck doesn't jump.
    fader(8192);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Pitch).empty());
    // 4096 is 1.05 and lies on the other side of 1.02. The crossing counts, not an exact hit,
    // which a quickly moved fader would miss. The value written is the fader's own.
    fader(4096);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), 0);
    EXPECT_NEAR(last(PlayerParameter_Pitch), 1.05f, 1e-5);
    // Starting above, it must come down; shift takes over at once.
    player.setValue(PlayerParameter_Pitch, 0, 0, 1.02f);
    unit.deck(0).pitchPickup = -2;
    player.clearRecords();
    fader(0);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), 1);
    EXPECT_TRUE(writesOf(0, PlayerParameter_Pitch).empty());
    unit.deck(0).shiftHeld = true;
    // The same position that was refused just before is accepted with shift held, although the
    // fader has crossed nothing.
    fader(0);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), 0);
    EXPECT_EQ(writesOf(0, PlayerParameter_Pitch).size(), 1u);
}

TEST_F(DenonControlsTest, PitchFaderInMixerModeSetsTheChannelLevel)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& mixer = host.controller(kMixerElement);
    unit.deck(0).mixerMode = true;
    unit.deck(0).pitchPickup = -2;
    // The volume is addressed like the mixer's cue, with scope 1 and the channel as element. It is
    // the level the fader has to meet.
    mixer.setValue(MixerParameter_InputVolume, 1, 0, 0.0f);
    // Top of the fader: +6 dB, more than 1 dB from the channel's 0 dB: nothing yet.
    fader(16383);
    EXPECT_TRUE(mixer.writes().empty());
    // Centre: -19.5 dB; then at 0.0075 dB it takes over; the bottom is silence.
    fader(8192);
    // Between these two positions the fader went from +6 dB past 0 dB to -19.5 dB, and still it
    // has no control. The level asks for nearness within 1 dB, unlike the pitch, where crossing is
    // enough.
    EXPECT_TRUE(mixer.writes().empty());
    fader(14456);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), 0);
    fader(0);
    const auto levels = writesOf(kMixerElement, MixerParameter_InputVolume);
    // One write when it took over and one at the bottom. Once in control, the fader is followed
    // without another check of the distance, even on a jump down to -90 dB.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].scope, 1u);
    EXPECT_NEAR(levels[0].value, 0.0f, 1.0f);
    EXPECT_EQ(levels[1].value, -90.0f);
    EXPECT_TRUE(host.controller(0).writes().empty());
}

TEST_F(DenonControlsTest, Hs5500PlatterTicksComeInStep)
{
    ZvInputHardwareDnHc4500& unit = settled(held("DN-HS5500", 2));
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    player.clearRecords();
    // The platter and the jog position move together: every 150 ticks in step the stage
    // climbs; at the second the level LED is due and the platter scratch follows (stage 3).
    for (int32_t n = 0; n < 150; ++n) {
        control(86, 65);
        deck.jogPosition += 1;
    }
    EXPECT_EQ(deck.inStepStage.load(), 1);
    EXPECT_TRUE(writesOf(0, PlayerParameter_JogScratchModeOn).empty());
    for (int32_t n = 0; n < 150; ++n) {
        control(86, 65);
        deck.jogPosition += 1;
    }
    // The second round passes two stages: 2, where the level LED becomes due, and 3, where the
    // platter scratch is switched on. After the first round neither has happened yet.
    EXPECT_EQ(deck.inStepStage.load(), 3);
    EXPECT_TRUE(deck.levelLed.load());
    const auto mode = writesOf(0, PlayerParameter_JogScratchModeOn);
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].element, 1u);
    EXPECT_EQ(mode[0].value, 1.0f);
    // Out of step, the deck scratches along.
    control(86, 64 + 20);
    EXPECT_EQ(last(PlayerParameter_Scratch), -1.0f);
    EXPECT_EQ(last(PlayerParameter_JogScratchOn), 1.0f);
}

// ---- Cue, hot-cue and loop buttons

// What the unit thread holds as the deck's overlay, read there.
std::mutex overlayMutex;
// Empty until the posted function has run, so the waiting test can tell "not read yet" from an
// overlay without text. Written on the unit thread and read on the test thread, both under the
// mutex above.
std::optional<std::string> overlaySeen;

// Has the form of a posted call: the second argument is the unit. It is posted because the overlay
// strings belong to the unit thread, and reading them from the test thread would race with it.
int32_t readOverlay(ZvObject*, ZvObject* object)
{
    auto* unit = static_cast<ZvInputHardwareDnHc4500*>(object);
    const DenonDeckState& deck = unit->deck(0);
    std::string shown;
    for (const ZvString* line : {deck.overlayLine1.get(), deck.overlayLine2.get()}) {
        if (line) {
            // Each character is cut to one byte, which is enough for the plain letters of the
            // overlays.
            for (uint32_t n = 0; n < line->length(); ++n)
                shown += char(line->characterAtIndex(n));
        }
        // Added after a missing line as well, so the result has two separators in either case and
        // shows which of the two lines is empty.
        shown += '|';
    }
    // The text is put together before the lock is taken, so the waiting test is held up just for
    // the hand-over.
    std::lock_guard lock(overlayMutex);
    overlaySeen = shown;
    return 0;
}

class DenonCueTest : public DenonControlsTest
{
protected:
    ZvInputHardwareDnHc4500& playing()
    {
        ZvInputHardwareDnHc4500& unit = settled(loaded());
        host.controller(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
        // Getting the unit ready writes to the controller too. Dropping those records here lets
        // the tests compare whole lists.
        host.controller(0).clearRecords();
        return unit;
    }
    void tap(uint8_t note)
    {
        // Press and release follow without moving the clock, so for buttons that measure the time
        // this is the shortest possible press.
        press(note);
        release(note);
    }
};

TEST_F(DenonCueTest, HotCueJumpsPunchesInOrCopies)
{
    ZvInputHardwareDnHc4500& unit = settled(loaded());
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    // Absent: punched in; notes 32 and 33 are cues 4 and 5.
    tap(32);
    EXPECT_EQ(player.writes().size(), 1u);
    EXPECT_EQ(last(PlayerParameter_PunchInCue), 4.0f);
    // Present on a stopped deck: Run 1.0 first, then the jump.
    deck.hotCuePresent[1] = true;
    player.clearRecords();
    tap(24);
    const auto writes = player.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].id, PlayerParameter_Run);
    EXPECT_EQ(writes[0].value, 1.0f);
    EXPECT_EQ(writes[1].id, PlayerParameter_ActiveCueAndPosition);
    EXPECT_EQ(writes[1].value, 2.0f);
    // With note 64 held: a copy, and the release of 64 then neither exits nor reloops.
    player.clearRecords();
    // Note 64 on its own exits a loop or loops again, on its release. Held down it turns a hot cue
    // into a copy target, and the copy has to be remembered until that release.
    press(64);
    tap(24);
    release(64);
    ASSERT_EQ(player.writes().size(), 1u);
    EXPECT_EQ(last(PlayerParameter_CopyActiveCueToIndex), 2.0f);
    // The mark is used up by the release. If it stayed, the next plain press of the button would
    // be swallowed.
    EXPECT_FALSE(deck.cueCopied);
    // Alt clears the cue; shift punches in even when present.
    player.clearRecords();
    deck.altHeld = true;
    // Alt comes before presence: the cue exists, and it is cleared and not played. Alt is marked
    // as used, so its release does nothing more.
    tap(24);
    EXPECT_EQ(last(PlayerParameter_ClearCue), 2.0f);
    EXPECT_TRUE(deck.altUsed);
    deck.altHeld = false;
    deck.shiftHeld = true;
    tap(24);
    EXPECT_EQ(last(PlayerParameter_PunchInCue), 2.0f);
}

TEST_F(DenonCueTest, HotCueEndsAPlatterScratchFirst)
{
    ZvInputHardwareDnHc4500& unit = settled(held("DN-S3700", 4));
    ZvFakeControllerUnit& player = host.controller(0);
    unit.deck(0).trackLoaded = true;
    unit.deck(0).hotCuePresent[0] = true;
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    // The deck is in a scratch when the button comes. The identifier depends on the model, so it
    // is asked from the unit and not written out.
    player.setValue(unit.scratchParameterId(), 0, 0, 1.0f);
    player.clearRecords();
    tap(23);
    const auto writes = player.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].id, unit.scratchParameterId());
    EXPECT_EQ(writes[0].value, 0.0f);
    EXPECT_EQ(writes[1].id, PlayerParameter_BasePitch);
    // The order is the point of this test. The scratch is ended and the base pitch restored before
    // the jump, as a scratch still running would move the deck away from the cue again.
    EXPECT_EQ(writes[2].id, PlayerParameter_ActiveCueAndPosition);
    EXPECT_TRUE(unit.deck(0).platterSettling.load());
}

TEST_F(DenonCueTest, ClearCueActsOnPressAndReleaseOnEveryDeck)
{
    ZvInputHardwareDnHc4500& unit = settled(held("DN-HC4500", 65));
    for (uint8_t note : {26, 27, 28}) {
        host.controller(0).clearRecords();
        press(note);
        release(note);
        // The same value twice, one for the press and one for the release. Notes 26 to 28 give
        // cues 1 to 3, hence the 25. No track was loaded for this test, so clearing doesn't depend
        // on one.
        EXPECT_EQ(valuesOf(0, PlayerParameter_ClearCue), (std::vector<float>{float(note - 25), float(note - 25)}));
    }
    // A release alone, without a press before it, to show that it acts by itself. On the
    // pre-listen deck the write goes to that deck's own controller.
    unit.dispatchControl(0.0, kPrelistenDeck, 0x80, 27, 0);
    EXPECT_EQ(valuesOf(kPrelistenDeck, PlayerParameter_ClearCue), std::vector<float>{2.0f});
}

TEST_F(DenonCueTest, LoopLengthButtonsStopAtTheBounds)
{
    ZvInputHardwareDnHc4500& unit = playing();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    // Half of the upper limit, so the first tap reaches the limit exactly and the second finds
    // nothing left to do. The fake keeps the written length, which is what the second tap reads.
    player.setValue(PlayerParameter_CueLength, 0, 0, 1323000.0f);
    tap(10);
    tap(10);
    EXPECT_EQ(valuesOf(0, PlayerParameter_CueLength), std::vector<float>{2646000.0f});
    player.clearRecords();
    player.setValue(PlayerParameter_CueLength, 0, 0, 2048.0f);
    tap(11);
    tap(11);
    EXPECT_EQ(valuesOf(0, PlayerParameter_CueLength), std::vector<float>{1024.0f});
    // Shift moves the loop by half a beat.
    unit.deck(0).shiftHeld = true;
    tap(11);
    EXPECT_EQ(valuesOf(0, PlayerParameter_MoveCueWithBeats), std::vector<float>{-0.5f});
    // Outside a loop nothing happens.
    unit.deck(0).shiftHeld = false;
    // Mode 0 is playing without a loop. The length is still stored, so it is the mode and not the
    // length that stops the button.
    player.setValue(PlayerParameter_PlayMode, 0, 0, 0.0f);
    player.clearRecords();
    tap(10);
    EXPECT_TRUE(player.writes().empty());
}

TEST_F(DenonCueTest, CueToLoopOnlyForTheFirstThreeCues)
{
    playing();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_PlayMode, 0, 0, 0.0f);
    // The main cue 0 and the cues from 4 on can't be turned into loops. Both edges are in the
    // list: 4 is the first one refused, and 3 is accepted below.
    for (float active : {0.0f, 4.0f, 5.0f}) {
        player.setValue(PlayerParameter_ActiveCue, 0, 0, active);
        tap(29);
    }
    EXPECT_TRUE(player.writes().empty());
    player.setValue(PlayerParameter_ActiveCue, 0, 0, 3.0f);
    tap(29);
    // This tap does nothing, because the fake doesn't switch the mode when a cue becomes a loop.
    // It is still 0, and turning back needs mode 2.
    tap(30);
    EXPECT_EQ(valuesOf(0, PlayerParameter_ConvertActiveCueToLoop), std::vector<float>{1.0f});
    // Back to a cue only from a cue loop.
    EXPECT_TRUE(writesOf(0, PlayerParameter_ConvertActiveLoopToCue).empty());
    player.setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    tap(30);
    EXPECT_EQ(valuesOf(0, PlayerParameter_ConvertActiveLoopToCue), std::vector<float>{1.0f});
}

TEST_F(DenonCueTest, ReloopExitsALoopOrLoopsAgainOnRelease)
{
    playing();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_PlayMode, 0, 0, 2.0f);
    press(64);
    // The press alone must not write, because the button may yet be used for a copy. What it does
    // is settled at the release.
    EXPECT_TRUE(player.writes().empty());
    release(64);
    EXPECT_EQ(valuesOf(0, PlayerParameter_PlayMode), std::vector<float>{0.0f});
    player.clearRecords();
    // The release before left mode 0 in the fake, so this tap finds no loop and starts one again.
    // The loop is chosen first and then entered, and the order is checked.
    tap(64);
    const auto writes = player.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].id, PlayerParameter_ActiveCueAndLoopMode);
    EXPECT_EQ(writes[1].id, PlayerParameter_ReLoop);
    EXPECT_EQ(writes[1].value, 1.0f);
}

TEST_F(DenonCueTest, AltAndReloopToggleTheAltRotaryModeAndSave)
{
    ZvInputHardwareDnHc4500& unit = playing();
    ZvFakeControllerUnit& player = host.controller(0);
    const int32_t saves = player.saveSettingsCalls();
    press(48);
    // With alt held the button changes a setting and not the loop, although the deck is playing.
    // The setting is saved at once, and the empty write list shows that no loop command came with
    // it.
    tap(64);
    release(48);
    EXPECT_TRUE(unit.deck(0).altDryWetRotary);
    EXPECT_EQ(player.saveSettingsCalls(), saves + 1);
    EXPECT_TRUE(player.writes().empty());
    // Notes 55 and 56 now work the memory slots: an empty slot A punches in cue 1.
    tap(55);
    EXPECT_EQ(valuesOf(0, PlayerParameter_PunchInCue), std::vector<float>{1.0f});
    EXPECT_TRUE(writesOf(0, PlayerParameter_Make4BeatLoopCueAtCurrentPosition).empty());
}

TEST_F(DenonCueTest, LoopButtonsNeedABeatLength)
{
    // This test needs a running unit thread, unlike its neighbours, because the message on the
    // display is prepared and held there.
    ZvInputHardwareDnHc4500& unit = settled(ready(65));
    ZvFakeControllerUnit& player = host.controller(0);
    unit.deck(0).trackLoaded = true;
    // A tempo alone isn't enough: the loop length comes from the separate beat length, which isn't
    // set yet.
    player.setValue(PlayerParameter_Bpm, 0, 0, 120.0f);
    player.clearRecords();
    tap(55);
    EXPECT_TRUE(player.writes().empty());
    // Posted after the tap, so it runs behind what the tap left for the unit thread and finds the
    // message already set.
    unit.post(&readOverlay, ZvArray::array());
    ASSERT_TRUE(gui.drainUntil([] {
        std::lock_guard lock(overlayMutex);
        return overlaySeen.has_value();
    }));
    {
        std::lock_guard lock(overlayMutex);
        EXPECT_EQ(*overlaySeen, "Loop failed|bpm missing|");
    }
    // With a beat length the four-beat loop is made from cue 0.
    player.setPropertyValue(PlayerProperty_BeatLength, 0, 0, ZvNumber::numberWithInt(22050).get());
    tap(55);
    const auto writes = player.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].id, PlayerParameter_ActiveCue);
    // Cue 0 is made active first, so that the new loop doesn't take the place of another cue that
    // happened to be active.
    EXPECT_EQ(writes[0].value, 0.0f);
    EXPECT_EQ(writes[1].id, PlayerParameter_Make4BeatLoopCueAtCurrentPosition);
    EXPECT_EQ(unit.deck(0).loopButtonUsed.load(), 1);
}

TEST_F(DenonCueTest, AddCueAtTheHalfBeatOrThePosition)
{
    ZvInputHardwareDnHc4500& unit = playing();
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Position, 0, 0, 50000.0f);
    // A thousand frames away from the position, so the two results can't be confused: with
    // quantize on the cue lands on 49000, with it off on 50000.
    player.setValue(PlayerParameter_FindHalfBeatPosition, 0, 0, 49000.0f);
    player.setValue(PlayerParameter_CueCount, 0, 0, 3.0f);
    player.clearRecords();
    tap(36);
    EXPECT_EQ(valuesOf(0, PlayerParameter_AddCueAtPosition), std::vector<float>{49000.0f});
    // Cue 0 is active while the new cue is added, and afterwards the new one is chosen. With three
    // cues there before, the new one has index 3.
    EXPECT_EQ(valuesOf(0, PlayerParameter_ActiveCue), (std::vector<float>{0.0f, 3.0f}));
    player.setValue(PlayerParameter_QuantizeDisabled, 0, 0, 1.0f);
    player.clearRecords();
    tap(36);
    EXPECT_EQ(valuesOf(0, PlayerParameter_AddCueAtPosition), std::vector<float>{50000.0f});
    // Not on the library deck.
    host.controller(kPrelistenDeck).clearRecords();
    // A track is loaded here too, so the refusal comes from the deck itself and not from its being
    // empty.
    unit.deck(kPrelistenDeck).trackLoaded = true;
    unit.dispatchControl(0.0, kPrelistenDeck, 0x90, 36, 0x7F);
    EXPECT_TRUE(host.controller(kPrelistenDeck).writes().empty());
}

TEST_F(DenonCueTest, IgnoredNotesDoNothing)
{
    ZvInputHardwareDnHc4500& unit = playing();
    // With the full set of hot cues present, a note that was taken for a hot cue by mistake would
    // jump and leave a write. With none present the test could miss less.
    unit.deck(0).hotCuePresent.fill(true);
    std::vector<uint8_t> ignored{12, 13, 14, 15, 31, 34};
    for (uint8_t n = 41; n <= 47; ++n)
        ignored.push_back(n);
    for (uint8_t n = 50; n <= 53; ++n)
        ignored.push_back(n);
    for (uint8_t n = 58; n <= 63; ++n)
        ignored.push_back(n);
    for (uint8_t n = 71; n <= 80; ++n)
        ignored.push_back(n);
    for (uint8_t note : ignored) {
        tap(note);
        // The controllers of two decks, the library, the mixer and the master are looked at after
        // each note, and the note is part of the failure text.
        for (uint32_t element : {0u, 1u, kLibraryElement, kMixerElement, kMasterElement})
            EXPECT_TRUE(host.controller(element).writes().empty()) << int(note) << " element " << element;
    }
    // No LED or text was sent either. The unit thread doesn't run in between, so anything queued
    // would still be there.
    EXPECT_EQ(unit.output().queuedCount(), 0u);
}

// ---- The pre-listen player's PLAY and LOAD

TEST_F(DenonTransportTest, PrelistenLoadsTheSelectionAndPlaysTheSameTrack)
{
    ZvInputHardwareDnHc4500& unit = held("DN-HC4500", 65);
    ZvFakeControllerUnit& library = host.controller(kLibraryElement);
    const auto selectedTrack = ZvFakeTrack::withPath("/music/a/one.mp3");
    library.setPropertyValue(67036, 0, 0, selectedTrack.get());
    // The press comes from a thread of its own, like real input, and the thread has ended when
    // this returns. Any effect on the player must then come through the GUI thread that the test
    // drains.
    auto pressOnThePrelistenDeck = [&] {
        std::thread input([&] { unit.dispatchControl(0.0, kPrelistenDeck, 0x90, 67, 0x7F); });
        input.join();
    };
    // Nothing loaded: the selection goes in, on the GUI stand-in.
    pressOnThePrelistenDeck();
    ASSERT_TRUE(gui.drainUntil([&] { return !library.propertySets().empty(); }));
    EXPECT_EQ(library.propertySets()[0].id, LibraryProperty_CasePlayerTrack);
    EXPECT_EQ(library.propertySets()[0].value.get(), selectedTrack.get());

    // The same file (another record of it): play and pause, at the pending offset.
    library.clearRecords();
    // A different object with the same path. The comparison goes by the file, so a track that was
    // read twice still counts as the loaded one.
    library.setPropertyValue(LibraryProperty_CasePlayerTrack, 0, 0, ZvFakeTrack::withPath("/music/a/one.mp3").get());
    // The player is stopped by a change that is due at frame 64. The write that starts it takes
    // the same offset, for the same reason as in the routing test.
    library.setPending(LibraryParameter_Run, 0, 0, 0.0f, 64);
    pressOnThePrelistenDeck();
    ASSERT_TRUE(gui.drainUntil([&] { return !library.writes().empty(); }));
    EXPECT_EQ(library.writes()[0].id, LibraryParameter_Run);
    EXPECT_EQ(library.writes()[0].value, 1.0f);
    EXPECT_EQ(library.writes()[0].offset, 64u);
    EXPECT_TRUE(library.propertySets().empty());

    // A file of the same name elsewhere is another track: it replaces the loaded one.
    library.clearRecords();
    // The file name is equal and the folder isn't. Comparing by name or title would play the wrong
    // track here instead of loading the selected one.
    library.setPropertyValue(LibraryProperty_CasePlayerTrack, 0, 0, ZvFakeTrack::withPath("/music/b/one.mp3").get());
    pressOnThePrelistenDeck();
    ASSERT_TRUE(gui.drainUntil([&] { return !library.propertySets().empty(); }));
    EXPECT_EQ(library.propertySets()[0].value.get(), selectedTrack.get());
    EXPECT_TRUE(library.writes().empty());

    // With shift the player is emptied; without a selection nothing happens.
    library.clearRecords();
    unit.deck(kPrelistenDeck).shiftHeld = true;
    pressOnThePrelistenDeck();
    ASSERT_TRUE(gui.drainUntil([&] { return !library.propertySets().empty(); }));
    // A property set with a null value is what empties the player. The list has an entry all the
    // same, which is how this differs from doing nothing.
    EXPECT_EQ(library.propertySets()[0].value.get(), nullptr);
}

// ---- The refresh tick, driven by the test on a unit whose thread still waits (so the test
// thread stands in for it), sending at once.


std::vector<std::string> scrolled(DenonRefreshTest& test, ZvInputHardwareDnHc4500& unit, int32_t model,
                                  const std::u16string& line)
{
    DenonDeckState& deck = unit.deck(0);
    // Without a track no time field is drawn: only the scroll sends.
    deck.trackLoaded = false;
    // The four scroll values are set by hand, so each text starts at its beginning with no pause
    // running, whatever the text before it left behind.
    deck.line1Text = text(line);
    deck.scrollOffset = 0;
    deck.scrollPause = 0;
    deck.scrollTime = 0.0;
    deck.scrolling = true;
    std::vector<std::string> lines;
    double now = 2000.0;
    // The unit ends the scrolling itself by clearing the flag. The limit of 100 keeps a line that
    // doesn't come to rest from looping forever.
    while (deck.scrolling.load() && lines.size() < 100) {
        now += 0.1;
        unit.refreshTick(0, now);
        // The line is recorded after the tick even when the tick sent nothing, so the length of
        // the list is the number of ticks until the scrolling stopped.
        lines.push_back(test.decodedLine(model));
    }
    return lines;
}

// Ticks 0.1 s apart until the deck stops scrolling `text` (at most 100): the first line shown
// after each.
std::vector<std::string> scrolled(DenonRefreshTest& test, ZvInputHardwareDnHc4500& unit, int32_t model,
                                  const std::u16string& line);

TEST_F(DenonRefreshTest, ScrollingTable)
{
    struct Case
    {
        std::u16string text;
        size_t ticks; // until scrolling stops, the pauses included
    };
    // 12 characters fit the 12 used cells; longer lines step to 10 characters before their end,
    // then pause 25 periods and the normal line returns.
    const std::vector<Case> cases{{u"Twelve chars", 1}, {u"Thirteen char", 2 + 25}, {u"Thirty characters long, really", 19 + 25}};
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    for (const Case& c : cases) {
        const std::string whole(c.text.begin(), c.text.end());
        SCOPED_TRACE(whole);
        const size_t before = sentCount();
        const std::vector<std::string> lines = scrolled(*this, unit, 65, c.text);
        EXPECT_EQ(lines.size(), c.ticks);
        if (c.ticks == 1) {
            // A text that fits must not be sent again. The display shows it already, and a resend
            // would load the queue for nothing.
            EXPECT_EQ(sentCount(), before);
            continue;
        }
        // The last offset leaves 11 characters in view: 13 characters give 2 steps and 30 give 19.
        const size_t steps = whole.size() - 11;
        // The first tick shows offset 1 already, since the unscrolled line stood on the display
        // before the scrolling began.
        EXPECT_EQ(lines.front(), whole.substr(1, 12));
        EXPECT_EQ(lines[steps - 1], whole.substr(steps, 12));
        // The line before the last is still the end of the text: it stays up for the whole pause.
        // The normal line comes back with the very last tick.
        EXPECT_EQ(lines[lines.size() - 2], whole.substr(steps, 12));
        EXPECT_EQ(lines.back(), whole.substr(0, 12));
    }
}

TEST_F(DenonRefreshTest, SixteenCharactersFitTheS3700)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-S3700", 4);
    const size_t before = sentCount();
    EXPECT_EQ(scrolled(*this, unit, 4, u"Sixteen chars ok").size(), 1u);
    EXPECT_EQ(sentCount(), before);
    // 17 characters on this model take 17 - 11 = 6 steps, so the scrolling ends at the same
    // distance from the end as on the smaller display.
    EXPECT_EQ(scrolled(*this, unit, 4, u"Seventeen chars!!").size(), 6u + 25u);
}

TEST_F(DenonRefreshTest, RemainingTimeCountsToTheFadeEndOrTheTrackEnd)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    deck.displayRemain = true;
    // Three different ends are laid out, all shifted by the same 8192 frames: the position at 10
    // s, the end used with the fade at 60 s and the end of the track at 100 s. The time left is 50
    // s or 90 s, and the shift must not show in the result.
    deck.trackFrames = 8192.0f + 100.0f * 44100.0f;
    player.setValue(PlayerParameter_Position, 0, 0, 8192.0f + 10.0f * 44100.0f);
    player.setValue(PlayerParameter_TotalFrames, 0, 0, 8192.0f + 60.0f * 44100.0f);
    const auto timeShown = [&](float autoEndFade) {
        player.setValue(PlayerParameter_AutoEndFade, 0, 0, autoEndFade);
        // Forgets what was last shown. Without it unchanged parts would not be sent again, and the
        // decoded time would partly come from an earlier call.
        deck.shownFrames = deck.shownSeconds = deck.shownMinutes = kTimeCacheCleared;
        unit.refreshTick(0, 2000.0);
        return decoded(65).time(0);
    };
    // Draws a known time straight through the output, to compare with. It uses the same deck
    // settings as the refresh, so the test says nothing about how a time is written, just which
    // time it is.
    const auto timeOf = [&](float frames) {
        deck.shownFrames = deck.shownSeconds = deck.shownMinutes = kTimeCacheCleared;
        unit.output().showTime(0, 0, frames, false);
        return decoded(65).time(0);
    };
    EXPECT_EQ(timeShown(1.0f), timeOf(50.0f * 44100.0f));
    EXPECT_EQ(timeShown(0.0f), timeOf(90.0f * 44100.0f));
    // Elapsed time starts at the track's first frame.
    deck.displayRemain = false;
    EXPECT_EQ(timeShown(0.0f), timeOf(10.0f * 44100.0f));
}

TEST_F(DenonRefreshTest, OverlayLastsSeventyTicks)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    DenonDeckState& deck = unit.deck(0);
    deck.line1Text = text(u"Artist");
    deck.line2Text = text(u"Title");
    deck.overlayLine1 = text(u"Loop failed");
    deck.overlayLine2 = text(u"bpm missing");
    deck.overlayTicks = 70;
    double now = 2000.0;
    // The tick that brings the counter to 0 already draws the deck's own lines, so the overlay is
    // seen after 69 ticks and gone after the 70th.
    for (int32_t tick = 1; tick <= 70; ++tick) {
        now += 0.02;
        unit.refreshTick(0, now);
        const ZvDenonDisplayDecoder shownNow = decoded(65);
        const bool overlay = tick < 70;
        // Both lines are checked at each tick, since one line returning earlier than the other
        // would leave a mixed display.
        EXPECT_EQ(shownNow.line(0, 1), overlay ? "Loop failed" : "Artist") << tick;
        EXPECT_EQ(shownNow.line(0, 2), overlay ? "bpm missing" : "Title") << tick;
    }
    EXPECT_EQ(deck.overlayTicks, 0);
}

TEST_F(DenonRefreshTest, HeldBendAutoIncrementsWithinItsRange)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    deck.autoIncBend = 0.5f;
    deck.bendHeld = true;
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    struct Case
    {
        float from;
        float to;
    };
    // 0.5 x 0.0025 = 0.00125 a tick, away from 1.0 (down from exactly 1.0), within 0..2.
    const std::vector<Case> cases{{1.025f, 1.02625f}, {0.975f, 0.97375f}, {1.0f, 0.99875f}, {1.9995f, 2.0f},
                                  {0.001f, 0.0f}};
    for (const Case& c : cases) {
        player.setValue(PlayerParameter_PitchBend, 0, 1, c.from);
        player.clearRecords();
        unit.refreshTick(0, 2000.0);
        const auto bends = writesOf(0, PlayerParameter_PitchBend);
        ASSERT_EQ(bends.size(), 1u) << c.from;
        EXPECT_EQ(bends[0].element, 1u);
        EXPECT_NEAR(bends[0].value, c.to, 1e-6) << c.from;
    }
    // Stopped, or without auto-increment: nothing.
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    player.clearRecords();
    unit.refreshTick(0, 2000.0);
    EXPECT_TRUE(player.writes().empty());
}

// The bend button held as part of a combination bends nothing, however long it is held: with Time
// it chooses the BPM display, with Alt it moves the library's focus.
TEST_F(DenonRefreshTest, ABendHeldWithAModifierDoesNotAutoIncrement)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_PitchBend, 0, 1, 1.0f);
    struct Case
    {
        const char* modifier;
        // Points to one of the deck's held flags, so that a single loop can press and release a
        // different modifier in each case.
        DenonSharedWord<bool> DenonDeckState::*held;
    };
    for (const Case& c : {Case{"time", &DenonDeckState::timeHeld}, Case{"alt", &DenonDeckState::altHeld},
                          Case{"beat", &DenonDeckState::beatHeld}}) {
        deck.autoIncBend = 0.5f;
        deck.bendHeld = true;
        deck.*c.held = true;
        player.clearRecords();
        // Several ticks, because the bend grows with each of them. A rule that merely skipped the
        // first would get through a shorter test.
        for (int tick = 0; tick < 10; ++tick)
            unit.refreshTick(0, 2000.0 + 0.02 * tick);
        EXPECT_TRUE(writesOf(0, PlayerParameter_PitchBend).empty()) << c.modifier;
        // Both flags are released again. A modifier that stayed held would make the next case pass
        // for the wrong reason.
        deck.*c.held = false;
        deck.bendHeld = false;
    }
}

TEST_F(DenonRefreshTest, JogBendReturnsAfterTheWheelRests)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    player.setValue(PlayerParameter_PitchBend, 0, 1, 1.015f);
    // The full amount is kept next to the bend that was written in thousandths. Both have to be
    // reset together, or the next turn of the wheel would start from the old amount.
    deck.jogBendAmount = 0.0159f;
    deck.jogBendTime = 2000.0;
    player.clearRecords();
    // 0.05 s after the last movement the wheel still counts as turning, 0.12 s after it as
    // resting. Times are passed in, so no clock has to move.
    unit.refreshTick(0, 2000.05);
    EXPECT_TRUE(player.writes().empty());
    // A platter hold-off keeps it.
    deck.platterHoldOffStart = 1999.0;
    // The wheel has rested long enough, but a running platter hold-off postpones the reset. The
    // same time is used again below without the hold, so nothing else can explain the difference.
    unit.refreshTick(0, 2000.12);
    EXPECT_TRUE(player.writes().empty());
    deck.platterHoldOffStart = 0.0;
    unit.refreshTick(0, 2000.12);
    EXPECT_EQ(valuesOf(0, PlayerParameter_PitchBend), std::vector<float>{1.0f});
    EXPECT_EQ(deck.jogBendAmount.load(), 0.0f);
    // 0 marks that no bend is waiting to be taken back, so later ticks don't write the neutral
    // value again and again.
    EXPECT_EQ(deck.jogBendTime.load(), 0.0);
}

TEST_F(DenonRefreshTest, HoldingSyncSyncsAfterOneAndAHalfSeconds)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    player.setValue(PlayerParameter_Bpm, 0, 0, 126.0f);
    deck.syncHeld = true;
    // The moment of the press is planted, and the ticks carry their own times. 1.4 s and 1.6 s lie
    // on the two sides of the limit of 1.5 s.
    deck.pressTime = 2000.0;
    player.clearRecords();
    unit.refreshTick(0, 2001.4);
    EXPECT_TRUE(writesOf(0, PlayerParameter_SyncToMaster).empty());
    unit.refreshTick(0, 2001.6);
    EXPECT_EQ(valuesOf(0, PlayerParameter_SyncToMaster), std::vector<float>{1.0f});
    // The button is still held, but the sync has been done for this press. Without a mark for
    // that, each later tick would sync again.
    unit.refreshTick(0, 2001.7);
    EXPECT_EQ(writesOf(0, PlayerParameter_SyncToMaster).size(), 1u);
}

TEST_F(DenonRefreshTest, BlinkTickBlinksPlayAndThePickupLed)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    DenonDeckState& deck = unit.deck(0);
    deck.stutterActive = true;
    // A fader waiting to take over and a stuttering deck blink at once, so the two LEDs have to
    // share one phase.
    deck.pitchPickup = -2;
    std::vector<std::pair<bool, bool>> phases;
    for (int32_t tick = 0; tick < 4; ++tick) {
        unit.blinkTick(0);
        const ZvDenonDisplayDecoder shownNow = decoded(65);
        // An LED without any message counts as dark here, because the test is about the rhythm and
        // not about who switched it off.
        phases.emplace_back(shownNow.led(0, 39).value_or(false), shownNow.led(0, 4).value_or(false));
    }
    const std::vector<std::pair<bool, bool>> expected{{true, true}, {false, false}, {true, true}, {false, false}};
    EXPECT_EQ(phases, expected);
}

TEST_F(DenonControlsTest, PlatterSlowerThanItsMotorIsATouch)
{
    ZvInputHardwareDnHc4500& unit = settled(held("DN-S3700", 4));
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    deck.trackLoaded = true;
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Position, 0, 0, 100000.0f);
    // The motor reports the track's speed (interval 4865 = 38 x 128 + 1) ...
    control(26, 0);
    // 38 x 128 + 1 = 4865 is the interval that corresponds to a speed of 1, within a thousandth.
    // This first report tells the unit that the platter runs as the motor drives it.
    control(27, 38);
    control(28, 1);
    EXPECT_NEAR(deck.platterSpeed.load(), 1.0f, 1e-3);
    player.clearRecords();
    // ... the hand holds it at half that (9730): the platter scratches from where the deck is.
    control(29, 0);
    // 76 x 128 + 2 = 9730 is twice the interval, so half the speed. This report uses the controls
    // 29 to 31 instead of 26 to 28, and it is the one in which a touch is noticed.
    control(30, 76);
    control(31, 2);
    const auto scratch = writesOf(0, unit.scratchParameterId());
    ASSERT_EQ(scratch.size(), 1u);
    EXPECT_EQ(scratch[0].element, 1u);
    EXPECT_EQ(scratch[0].value, 1.0f);
    // The jog position is set from the deck's position when the scratch begins, so the sound goes
    // on from where it was. Keeping an old value would make it jump.
    EXPECT_EQ(deck.jogPosition.load(), int32_t(100000.0 / deck.jogFactor));
    // The smoothed speed starts low: one report of 0.5 brings it to 0.025, a twentieth of the way.
    // The raw speed of a single report isn't used directly.
    EXPECT_NEAR(deck.smoothedSpeed.load(), 0.025f, 1e-3);
    // A stopped deck leaves the platter alone.
    player.setValue(PlayerParameter_Run, 0, 0, 0.0f);
    // The scratch is switched off in element 1, where the unit reads it. Otherwise it would still
    // count as running, and a missing write would prove nothing.
    player.setValue(unit.scratchParameterId(), 0, 1, 0.0f);
    player.clearRecords();
    control(29, 0);
    control(30, 76);
    control(31, 2);
    EXPECT_TRUE(player.writes().empty());
}

// ---- Settings pages, on a unit whose thread waits: the test ticks and steps the pages itself.


TEST_F(DenonMenuTest, HeldButtonOpensItsPageAfterOneAndAHalfSecondsAndALongReleaseClosesIt)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    DenonDeckState& deck = unit.deck(0);
    // Remembered before the hold, which moves the clock. The ticks below are timed from the press
    // and not from the release.
    const double pressed = clock.now();
    // Released after 1.4 s: the request stands and the page still opens at 1.5 s.
    hold(4, 1.4);
    EXPECT_EQ(deck.menuPage.load(), kScratchPage);
    EXPECT_FALSE(deck.jogBendOnly);
    // The refresh gets its time as an argument, so the test can look just before and just after
    // 1.5 s without moving the clock.
    unit.refreshTick(0, pressed + 1.48);
    EXPECT_FALSE(deck.menuOpen.load());
    unit.refreshTick(0, pressed + 1.52);
    ASSERT_TRUE(deck.menuOpen.load());
    EXPECT_EQ(decoded(65).line(0, 1), "Scratch mode");
    EXPECT_EQ(decoded(65).line(0, 2), "Inertia:Off");
    EXPECT_EQ(decoded(65).led(0, 30), true);

    // A short press while the page is open leaves it open and does the button's own job.
    hold(4, 0.2);
    // The page is open, yet the short press does the button's usual job, switching the wheel to
    // bend only. The flag was false before, so the change shows.
    EXPECT_TRUE(deck.menuOpen.load());
    EXPECT_EQ(deck.menuPage.load(), kScratchPage);
    EXPECT_TRUE(deck.jogBendOnly);

    // The rotary's 0x7F steps down, anything else up.
    rotary(unit, 1);
    EXPECT_EQ(decoded(65).line(0, 2), "Inertia:0.1");
    rotary(unit, 0x7F);
    EXPECT_EQ(decoded(65).line(0, 2), "Inertia:Off");
    // Set although the value is back where it began: the mark says that the rotary was used, not
    // that a value differs. The save at the closing depends on it.
    EXPECT_TRUE(deck.settingsChanged);

    // The next long release saves and closes; the closing tick waits 1.5 s from the press.
    const int32_t saves = host.controller(0).saveSettingsCalls();
    const double closePressed = clock.now();
    // 0.6 s is long enough to close. The long press does not also do the button's short job, which
    // is why the jog mode is still the same below.
    hold(4, 0.6);
    EXPECT_EQ(host.controller(0).saveSettingsCalls(), saves + 1);
    EXPECT_EQ(deck.menuPage.load(), -1);
    EXPECT_TRUE(deck.jogBendOnly);
    // The page is marked as closing, and the lines of the page stay until 1.5 s after this press.
    // At 1.6 s the tick draws the deck's own lines and sets the page to 0.
    unit.refreshTick(0, closePressed + 1.4);
    EXPECT_EQ(deck.menuPage.load(), -1);
    unit.refreshTick(0, closePressed + 1.6);
    EXPECT_EQ(deck.menuPage.load(), 0);
    EXPECT_EQ(decoded(65).line(0, 1), "Artist");
    EXPECT_EQ(decoded(65).line(0, 2), "Title");
    EXPECT_EQ(decoded(65).led(0, 30), false);

    // A tap with nothing requested only switches the jog mode back.
    hold(4, 0.5);
    EXPECT_EQ(deck.menuPage.load(), 0);
    EXPECT_FALSE(deck.jogBendOnly);
}

TEST_F(DenonMenuTest, PageItemsTable)
{
    struct Case
    {
        const char* name;
        int32_t page;
        int32_t item;
        // Prepares the state for one case and runs after the common reset, so a case sets just
        // what differs from the defaults.
        std::function<void(DenonDeckState&, ZvFakeControllerUnit&)> setUp;
        int32_t delta;
        std::string line1;
        std::string line2;
        std::function<void(DenonDeckState&, ZvFakeControllerUnit&)> check;
    };
    // For cases that need no preparation or no further check. An empty function keeps the loop
    // free of tests for a missing one.
    const auto none = [](DenonDeckState&, ZvFakeControllerUnit&) {};
    const auto number = [](float value) { return ZvNumber::numberWithFloat(value, 2); };
    const std::vector<Case> cases{
        {"pitch range stops at 4 %", 1, 0, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.pitchRange = 0; }, -1,
         "Pitch:", "-4 to +4", [](DenonDeckState& d, ZvFakeControllerUnit&) { EXPECT_EQ(d.pitchRange.load(), 0); }},
        {"pitch range stops at 100 %", 1, 0, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.pitchRange = 6; }, 1,
         "Pitch:", "-100 to +100", none},
        {"tempo range in high quality", 1, 0,
         [](DenonDeckState& d, ZvFakeControllerUnit& p) {
             // Both ranges start at the same index, so the case shows which one moves: with the
             // time stretch on it is the tempo range, and the pitch range has to stay at 2.
             d.pitchRange = 2;
             d.tempoRange = 2;
             p.setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
             p.setValue(PlayerParameter_HQTimeStretchEnabled, 0, 0, 1.0f);
         },
         1, "Tempo (HQ):", "-16 to +16", [](DenonDeckState& d, ZvFakeControllerUnit&) { EXPECT_EQ(d.pitchRange.load(), 2); }},
        {"inertia never below 0", 2, 0, none, -1, "Scratch mode", "Inertia:Off", none},
        {"inertia steps a tenth", 2, 0,
         [](DenonDeckState&, ZvFakeControllerUnit& p) { p.setValue(PlayerParameter_ScratchInertia, 0, 0, 0.5f); }, 1,
         "Scratch mode", "Inertia:0.6", none},
        {"stroke stops at 3.0", 2, 1, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.jogStroke = 3.0f; }, 1,
         "Scratch mode", "Stroke: 3.0", none},
        {"stroke stops at 0.2", 2, 1, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.jogStroke = 0.2f; }, -1,
         "Scratch mode", "Stroke: 0.2", [](DenonDeckState& d, ZvFakeControllerUnit&) { EXPECT_EQ(d.jogStroke.load(), 0.2f); }},
        {"direction forward", 2, 2, none, 1, "Scratch mode", "Dir:Forward", none},
        {"direction both", 2, 2, none, -1, "Scratch mode", "Dir:Both", none},
        {"key lock off", 2, 3, none, -1, "Scratch mode", "Key lock:Off", none},
        {"key lock on", 2, 3, none, 1, "Scratch mode", "Key lock:On", none},
        {"safe mode is the fifth item", 2, 4, none, 0, "Scratch mode", "SafeMode:Off", none},
        {"bend strength stops at 10", 3, 0, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.jogBendStrength = 10.0f; }, 1,
         "Bend mode", "Strength: 10", none},
        {"auto increment off only at zero", 3, 1, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.autoIncBend = 0.1f; },
         -1, "Bend mode", "Auto inc:Off",
         [](DenonDeckState& d, ZvFakeControllerUnit&) { EXPECT_EQ(d.autoIncBend.load(), 0.0f); }},
        {"auto increment up from zero", 3, 1, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.autoIncBend = 0.0f; }, 1,
         "Bend mode", "Auto inc:0.1", none},
        {"jump stops at 20 s", 3, 2, [](DenonDeckState& d, ZvFakeControllerUnit&) { d.fastSearchJump = 20; }, 1,
         "Bend mode", "Jump: 20 sec", none},
        {"brake step", 4, 0,
         [&](DenonDeckState&, ZvFakeControllerUnit& p) {
             // 9.0 turned up by one shows 2, and in the drag case 8.6 turned down by one shows 4.
             // The stored step size therefore falls while the level on the display rises.
             p.setPropertyValue(PlayerProperty_BrakeStepSize, 0, 0, number(9.0f).get());
         },
         1, "Pitch fade", "Brake: 2", none},
        {"drag step", 4, 1,
         [&](DenonDeckState&, ZvFakeControllerUnit& p) {
             p.setPropertyValue(PlayerProperty_DragStepSize, 0, 0, number(8.6f).get());
         },
         -1, "Pitch fade", "Drag: 4", none},
        {"a brake step that is no number is skipped", 4, 0,
         [&](DenonDeckState&, ZvFakeControllerUnit& p) {
             // A string where a number is expected. The page keeps its title and leaves the second
             // line blank, and the value isn't touched.
             p.setPropertyValue(PlayerProperty_BrakeStepSize, 0, 0, text(u"fast").get());
         },
         1, "Pitch fade", "", none},
    };
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DenonDeckState& deck = unit.deck(0);
        // One unit serves the whole table, so what a case may have changed is put back here first.
        // The properties are removed with null, not set to some default.
        player.setValue(PlayerParameter_ScratchInertia, 0, 0, 0.0f);
        player.setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 0.0f);
        player.setPropertyValue(PlayerProperty_BrakeStepSize, 0, 0, nullptr);
        player.setPropertyValue(PlayerProperty_DragStepSize, 0, 0, nullptr);
        // The title is sent when it differs from the remembered one. Clearing the memory makes
        // each case draw it again, so the first line really comes from this case.
        deck.menuTitle = nullptr;
        // Blanks the second line on the display, so that a case that draws nothing there shows an
        // empty line and not the one from the case before.
        unit.output().showText(0, nullptr, 2);
        deck.settingsChanged = false;
        c.setUp(deck, player);
        deck.menuPage = c.page;
        deck.menuItem = c.item;
        // 0x7F is the rotary's step down. A delta of 0 stands for looking without turning, which
        // draws the page directly and must leave the changed mark off.
        if (c.delta != 0)
            rotary(unit, c.delta < 0 ? 0x7F : 1);
        else
            unit.showScratchPage(0, 0);
        EXPECT_EQ(decoded(65).line(0, 1), c.line1);
        EXPECT_EQ(decoded(65).line(0, 2), c.line2);
        // Holds for the cases at a limit as well: turning counts as a change even if the value
        // can't go further.
        EXPECT_EQ(deck.settingsChanged.load(), c.delta != 0);
        c.check(deck, player);
    }
}

TEST_F(DenonMenuTest, SelectStepsItemsAndTheStretchQuality)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    struct Case
    {
        int32_t page;
        int32_t items;
    };
    for (const Case c : {Case{kScratchPage, 5}, Case{kBendPage, 3}, Case{kPitchFadePage, 2}}) {
        deck.menuPage = c.page;
        deck.menuItem = 0;
        std::vector<int32_t> items;
        // As many presses as the page has items lead back to item 0, and the highest item seen is
        // one less than the count. Together the two checks fix the number of items without naming
        // them.
        for (int32_t step = 0; step < c.items; ++step) {
            select(unit);
            items.push_back(deck.menuItem);
        }
        EXPECT_EQ(items.back(), 0) << c.page;
        EXPECT_EQ(*std::max_element(items.begin(), items.end()), c.items - 1) << c.page;
    }
    // The range page's select works only with time stretch on.
    deck.menuPage = kRangePage;
    player.clearRecords();
    select(unit);
    EXPECT_TRUE(writesOf(0, PlayerParameter_HQTimeStretchEnabled).empty());
    player.setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 1.0f);
    // The first press without the time stretch had no effect, so this one switches the quality on
    // from its starting value. The next press switches it off again.
    select(unit);
    EXPECT_EQ(valuesOf(0, PlayerParameter_HQTimeStretchEnabled), std::vector<float>{1.0f});
    EXPECT_EQ(decoded(65).line(0, 1), "Tempo (HQ):");
    select(unit);
    EXPECT_EQ(decoded(65).line(0, 1), "Tempo (LQ):");
}

TEST_F(DenonMenuTest, S3700ScratchPageHasSevenItemsAndThePlatterAdjustment)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-S3700", 4);
    DenonDeckState& deck = unit.deck(0);
    deck.menuPage = kScratchPage;
    std::vector<std::string> lines;
    for (int32_t step = 0; step < 7; ++step) {
        // Drawn before stepping on, so entry n of the list belongs to item n. The seven presses
        // end at item 0 again.
        unit.showScratchPage(0, 0);
        lines.push_back(decoded(4).line(0, 2));
        select(unit);
    }
    EXPECT_EQ(deck.menuItem, 0);
    // Items 4 and 5 exist on this model in addition to the five of model 65, so the last item
    // moves from index 4 to index 6.
    EXPECT_EQ(lines[4], "Platter:auto");
    EXPECT_EQ(lines[5], "Start delay:On");
    EXPECT_EQ(lines[6], "SafeMode:Off");

    deck.menuItem = 4;
    rotary(unit, 1);
    EXPECT_EQ(decoded(4).line(0, 2), "Platter:+1");
    rotary(unit, 0x7F);
    EXPECT_EQ(decoded(4).line(0, 2), "Platter:auto");
    // One step up and one down give exactly the starting value again. It is compared without a
    // tolerance, so the value can't just be added to and taken from, leaving a rounding error
    // behind.
    EXPECT_EQ(deck.platterAdjust.load(), 2.5e-7);
    // More steps than the range has, to run into the upper limit of +1000. From there it takes
    // 2000 steps to reach -1000, and the 2200 below run into the lower limit too.
    for (int32_t step = 0; step < 1100; ++step)
        rotary(unit, 1);
    EXPECT_EQ(decoded(4).line(0, 2), "Platter:+1000");
    for (int32_t step = 0; step < 2200; ++step)
        rotary(unit, 0x7F);
    EXPECT_EQ(decoded(4).line(0, 2), "Platter:-1000");
    // 1000 steps below 2.5e-7 the value is still at least 2.4e-7, so one step changes it by no
    // more than 1e-11.
    EXPECT_GE(deck.platterAdjust.load(), 2.4e-7);
}

TEST_F(DenonMenuTest, FilterPageTypesGainAndBandwidth)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    // With the knob mode off, a filter that is switched on brings up its settings page, which is
    // what this test works with.
    deck.filterKnobMode = false;
    const auto typeReported = [&](float type) {
        // The value is set first and reported after, since the page is drawn from what the
        // controller holds and not from the report alone.
        player.setValue(PlayerParameter_FilterType, 0, 0, type);
        unit.filterTypeChanged(0, type);
    };
    typeReported(1.0f);
    EXPECT_EQ(deck.menuPage.load(), kFilterPage);
    EXPECT_TRUE(deck.menuOpen.load());
    // The last filter is kept counting from 0, one less than the type: type 1 gives 0, and type 4
    // gives 3 in the next test.
    EXPECT_EQ(deck.lastActivedFilter.load(), 0);
    EXPECT_EQ(decoded(65).line(0, 1), "Filter: LSH");

    // Choosing the type stops at both ends.
    struct TypeCase
    {
        float type;
        int32_t value;
        std::vector<float> written;
    };
    // Types run from 1 to 6 while the page is open. Turning down from 1 would mean off, and this
    // isn't reached by the rotary: it writes nothing there.
    for (const TypeCase& c : {TypeCase{1.0f, 0x7F, {}}, TypeCase{6.0f, 1, {}}, TypeCase{3.0f, 1, {4.0f}}}) {
        player.setValue(PlayerParameter_FilterType, 0, 0, c.type);
        player.clearRecords();
        rotary(unit, c.value);
        EXPECT_EQ(valuesOf(0, PlayerParameter_FilterType), c.written) << c.type;
    }

    // Adjusting: the gain on its 0.5 dB grid, the bandwidth within 0.2-10.0, per filter type.
    select(unit);
    EXPECT_TRUE(deck.filterAdjust.load());
    struct AdjustCase
    {
        float type;
        uint32_t id;
        float value;
        int32_t rotaryValue;
        std::vector<float> written;
    };
    // A gain of 1.25 is off the grid: a step of 0.5 gives 1.75, and the grid value below it is
    // 1.5. At the ends, 16 for the gain and 0.2 and 10 for the bandwidth, nothing is written.
    const std::vector<AdjustCase> adjusts{
        {1.0f, PlayerParameter_FilterAmplitude, 1.25f, 1, {1.5f}},
        {2.0f, PlayerParameter_FilterAmplitude, 16.0f, 1, {}},
        {6.0f, PlayerParameter_FilterBandWidth, 10.0f, 1, {}},
        {6.0f, PlayerParameter_FilterBandWidth, 0.2f, 0x7F, {}},
        {6.0f, PlayerParameter_FilterBandWidth, 1.0f, 1, {1.1f}},
    };
    for (const AdjustCase& c : adjusts) {
        player.setValue(PlayerParameter_FilterType, 0, 0, c.type);
        // The element is the filter type, so each type keeps its own gain or bandwidth. The write
        // is checked for the same element further down.
        player.setValue(c.id, 0, uint32_t(c.type), c.value);
        player.clearRecords();
        rotary(unit, c.rotaryValue);
        const auto written = writesOf(0, c.id);
        std::vector<float> values;
        for (const ParameterWrite& write : written) {
            values.push_back(write.value);
            EXPECT_EQ(write.element, uint32_t(c.type));
        }
        EXPECT_EQ(values, c.written) << c.type << " " << c.value;
    }

    // Gains of two digits lose their space.
    struct GainCase
    {
        float gain;
        std::string line;
    };
    player.setValue(PlayerParameter_FilterType, 0, 0, 1.0f);
    // The display shows 12 characters. "Gain:-9.5 db" has exactly 12, and with one more digit the
    // space has to go so that "Gain:-10.0db" still fits.
    for (const GainCase& c : {GainCase{-10.0f, "Gain:-10.0db"}, GainCase{-9.5f, "Gain:-9.5 db"}}) {
        player.setValue(PlayerParameter_FilterAmplitude, 0, 1, c.gain);
        unit.showFilterPage(0);
        EXPECT_EQ(decoded(65).line(0, 2), c.line);
    }
    player.setValue(PlayerParameter_FilterType, 0, 0, 6.0f);
    player.setValue(PlayerParameter_FilterBandWidth, 0, 6, 0.2f);
    unit.showFilterPage(0);
    EXPECT_EQ(decoded(65).line(0, 1), "Filter: BP");
    EXPECT_EQ(decoded(65).line(0, 2), "Bwidth 0.2");
    EXPECT_EQ(decoded(65).led(0, 30), true);

    // Switched off: the page closes at the next tick and the deck's lines return.
    typeReported(0.0f);
    EXPECT_EQ(deck.menuPage.load(), -1);
    // The report marks the page as closing and the next tick that is late enough finishes it. Two
    // seconds are beyond the wait of 1.5 s used for closing.
    unit.refreshTick(0, clock.now() + 2.0);
    EXPECT_EQ(deck.menuPage.load(), 0);
    EXPECT_EQ(decoded(65).line(0, 1), "Artist");
    EXPECT_EQ(decoded(65).line(0, 2), "Title");
}

TEST_F(DenonMenuTest, FilterSwitchedOnReplacesAnOpenPage)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    DenonDeckState& deck = unit.deck(0);
    const double pressed = clock.now();
    // Sent as a bare press without a release, because the button has to be still down when the
    // filter takes over the page.
    send(0x90, 4);
    unit.refreshTick(0, pressed + 1.6);
    ASSERT_TRUE(deck.menuOpen.load());
    player.setValue(PlayerParameter_FilterType, 0, 0, 4.0f);
    // A report from a controller that is none of the decks changes nothing; the deck's own
    // report puts the filter page in place of the scratch page.
    AudioUnit::ZvAudioUnitEvent event{0, &host.controller(kMixerElement), PlayerParameter_FilterType, 0, 0, 4.0f};
    // The event names the controller it came from, and the unit compares it with those of its
    // decks. Going by the parameter number alone, it would take the mixer's event for a deck's.
    unit.audioUnitEvent(&event, 0);
    EXPECT_EQ(deck.menuPage.load(), kScratchPage);
    event.unit = &player;
    // The same event with the deck's controller in it. The new page replaces the old one without
    // closing it first, so the page stays open throughout.
    unit.audioUnitEvent(&event, 0);
    EXPECT_EQ(deck.menuPage.load(), kFilterPage);
    EXPECT_TRUE(deck.menuOpen.load());
    EXPECT_EQ(decoded(65).line(0, 1), "Filter: HP");
    EXPECT_EQ(deck.lastActivedFilter.load(), 3);
    // Its button's long release leaves the filter page alone.
    clock.advance(0.6);
    send(0x80, 4);
    EXPECT_EQ(deck.menuPage.load(), kFilterPage);
}

// ---- Deck switching

class ZvTitledTrack final : public ZvFakeTrack
{
public:
    // The path is fixed, since the test looks at the artist and the title alone.
    ZvTitledTrack() : ZvFakeTrack("/music/titled.mp3") {}
    ZvObjectPtr<ZvString> artist() override { return ZvString::stringWithUTF8String("Somebody"); }
    ZvObjectPtr<ZvString> title() override { return ZvString::stringWithUTF8String("Something"); }
};

class DenonSwitchTest : public DenonControlsTest
{
protected:
    std::string shownLine(int32_t line)
    {
        // Decodes the log from the start in each call, so the result is the line as it stands now,
        // whichever message wrote it last.
        ZvDenonDisplayDecoder decoder(3);
        decoder.feed(messages());
        return decoder.line(0, line);
    }
};

TEST_F(DenonSwitchTest, OneDeckUnitCyclesThroughTheDecksAndShowsTheNewTrack)
{
    ZvInputHardwareDnHc4500& unit = start(simulated("DN-S1200", 3));
    run(unit);
    ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(0).startCountdown.load() == 0; }));
    // adopt() takes over the reference that the new object is born with. Holding it in the usual
    // way would count one reference too many, and the track would not be freed.
    auto track = ZvObjectPtr<ZvTitledTrack>::adopt(new ZvTitledTrack);
    host.controller(1).setPropertyValue(PlayerProperty_Track, 0, 0, track.get());
    host.controller(1).setValue(PlayerParameter_Run, 0, 0, 1.0f);
    host.controller(0).setValue(PlayerParameter_JogScratchOn, 0, 0, 1.0f);
    host.controller(0).clearRecords();
    // Stands for a fader that isn't at the centre. The fader doesn't move when the deck is
    // switched, so this speed has to go along to the new deck.
    unit.deck(0).targetSpeed = 1.05f;

    send(0x90, 22);
    send(0x80, 22);
    EXPECT_EQ(unit.channelToDeck(0), 1);
    // Four entries describe one assignment, two maps and the channel kept on each deck. The old
    // deck has to lose its entries too, or it would go on sending to a channel it no longer has.
    EXPECT_EQ(unit.deckToChannel(0), -1);
    EXPECT_EQ(unit.deckToChannel(1), 0);
    EXPECT_EQ(unit.deck(1).midiChannel.load(), 0);
    EXPECT_EQ(unit.deck(0).midiChannel.load(), -1);
    EXPECT_EQ(ZvInputHardwareDnHc4500::unitForDeck(1), &unit);
    // The lookup across the units has to follow: the old deck is free now, and another unit may
    // take it.
    EXPECT_EQ(ZvInputHardwareDnHc4500::unitForDeck(0), nullptr);
    // The old deck's scratch is switched off; the new deck's fader waits to take over.
    EXPECT_EQ(valuesOf(0, PlayerParameter_JogScratchOn), std::vector<float>{0.0f});
    EXPECT_EQ(unit.deck(1).pitchPickup.load(), -2);
    EXPECT_EQ(unit.deck(1).targetSpeed.load(), 1.05f);
    EXPECT_TRUE(unit.motorStartPending());
    // The track is read on the GUI thread, then shown by the unit.
    ASSERT_TRUE(gui.drainUntil([&] { return shownLine(1) == "Somebody" && shownLine(2) == "Something"; }, 30.0));
    EXPECT_TRUE(unit.deck(1).trackLoaded.load());
    // Deck 1 is running, so its play LED has to be lit after the switch. The LED belongs to the
    // deck shown and not to the button.
    EXPECT_TRUE(unit.deck(1).led39Lit.load());

    // Each new deck counts in before its buttons work.
    std::vector<int32_t> decks;
    for (int32_t press = 0; press < 3; ++press) {
        const int32_t shown = unit.channelToDeck(0);
        // The count-in starts again for the deck that was switched to, and presses during it are
        // ignored. Without this wait the loop would lose presses.
        ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(shown).startCountdown.load() == 0; }));
        send(0x90, 22);
        send(0x80, 22);
        decks.push_back(unit.channelToDeck(0));
    }
    // After deck 1 comes 2, then the count starts over at 0. The unit has one channel, so it shows
    // one deck at a time.
    EXPECT_EQ(decks, (std::vector<int32_t>{2, 0, 1}));
}

TEST_F(DenonUnitThreadTest, UnitsSwitchingTogetherShareTheDecks)
{
    DenonSimulatedUnit first = simulated("S1 a", 3);
    DenonSimulatedUnit second = simulated("S1 b", 3);
    // The two units need different channels, because they would otherwise answer for the same one.
    second.channel = 1;
    simulator.addUnit(first);
    ZvInputHardwareDnHc4500& a = start(second);
    ASSERT_NE(driver->unitAtIndex(1), nullptr);
    ZvInputHardwareDnHc4500& b = *driver->unitAtIndex(1);
    // Which of the units gets deck 0 isn't fixed, so the test looks it up and names them by their
    // starting deck.
    ZvInputHardwareDnHc4500& onZero = a.startDeck() == 0 ? a : b;
    ZvInputHardwareDnHc4500& onOne = a.startDeck() == 0 ? b : a;
    ASSERT_EQ(onOne.startDeck(), 1);
    // Deck 1 is taken: 0 goes straight to 2, then back to 0.
    onZero.switchDeck(0);
    // Its own deck is 0 and the next one, 1, belongs to the other unit, so it is skipped. On the
    // way back from 2 the count starts over at 0, which is free.
    EXPECT_EQ(onZero.channelToDeck(onZero.midiChannel()), 2);
    onZero.switchDeck(2);
    EXPECT_EQ(onZero.channelToDeck(onZero.midiChannel()), 0);

    // Both switch at once, as two input threads would.
    const auto switching = [](ZvInputHardwareDnHc4500& unit) {
        for (int32_t press = 0; press < 50; ++press)
            unit.switchDeck(unit.channelToDeck(unit.midiChannel()));
    };
    std::thread left(switching, std::ref(onZero));
    std::thread right(switching, std::ref(onOne));
    left.join();
    right.join();
    const int32_t deckOfZero = onZero.channelToDeck(onZero.midiChannel());
    const int32_t deckOfOne = onOne.channelToDeck(onOne.midiChannel());
    // The result can't be predicted, but the rules can: the units are on different decks, and the
    // lookup leads from each deck back to the unit that shows it.
    EXPECT_NE(deckOfZero, deckOfOne);
    EXPECT_EQ(ZvInputHardwareDnHc4500::unitForDeck(deckOfZero), &onZero);
    EXPECT_EQ(ZvInputHardwareDnHc4500::unitForDeck(deckOfOne), &onOne);
    // Counts the decks that have a unit. More than two would mean that an old assignment was left
    // behind during the switching, fewer that one was lost.
    int32_t driven = 0;
    for (int32_t deck = 0; deck < kHostDecks; ++deck)
        driven += ZvInputHardwareDnHc4500::unitForDeck(deck) != nullptr ? 1 : 0;
    EXPECT_EQ(driven, 2);
}

// ---- Track feedback

// A track with a path, an artist and title, an auto cue at 1.5 s and a cue list.
class ZvCuedTrack final : public ZvFakeTrack
{
public:
    // The title can be chosen because the tests use it to tell one loaded track from the next on
    // the display.
    ZvCuedTrack(const std::string& path, std::vector<int32_t> cues, std::string title = "Title")
        : ZvFakeTrack(path), cues_(std::move(cues)), title_(std::move(title))
    {
    }
    ZvObjectPtr<ZvString> artist() override { return ZvString::stringWithUTF8String("Artist"); }
    ZvObjectPtr<ZvString> title() override { return ZvString::stringWithUTF8String(title_.c_str()); }
    // Given in thousandths of a second: 1500 is the 1.5 s from which the hot cue test computes its
    // reference position.
    ZvObjectPtr<ZvNumber> autoCue() override { return ZvNumber::numberWithDouble(1500.0); }
    ZvObjectPtr<Recordcase::ZvCues> cues() override
    {
        return ZvFakeCues::withStarts(cues_);
    }

private:
    std::vector<int32_t> cues_;
    std::string title_;
};

class DenonTrackTest : public DenonInputTest
{
protected:
    ZvDenonDisplayDecoder decoded()
    {
        ZvDenonDisplayDecoder decoder(65);
        decoder.feed(messages());
        return decoder;
    }
    // Loads the track into deck 0 and waits until the unit showed it: its own title on line 2,
    // so nothing is judged on the track before.
    void load(ZvInputHardwareDnHc4500& unit, ZvCuedTrack* track)
    {
        // The property is set before the event is raised, since the unit reads the track in answer
        // to the event. The other way round it could read the old one.
        host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, track);
        // A mark in the log. If the deck was loaded before, the loaded flag is already true and
        // says nothing about this track, so new messages are asked for as well.
        const size_t before = messages().size();
        host.controller(0).raiseProperty(PlayerProperty_NotifyToInputPlugins_LoadReady, 0, 0);
        // A failed assertion leaves just this helper and not the test that called it. The test
        // goes on and reports its own failures too.
        ASSERT_TRUE(gui.drainUntil(
            [&] { return messages().size() > before && unit.deck(0).trackLoaded.load() == (track != nullptr); }, 30.0));
        const std::string title = track->title()->UTF8String();
        // The text is sent as many messages, so the flag alone comes too early. The wait ends when
        // both lines can be read in full.
        ASSERT_TRUE(gui.drainUntil([&] {
            const ZvDenonDisplayDecoder shown = decoded();
            return shown.line(0, 1) == "Artist" && shown.line(0, 2) == title;
        }, 30.0));
    }
};

TEST_F(DenonTrackTest, FileTypeIconsFollowTheWholeExtension)
{
    struct Case
    {
        const char* path;
        bool mp3;
        bool wav;
    };
    ZvInputHardwareDnHc4500& unit = ready(65);
    // The start's re-sync shows the empty deck first, so no load is shown by it instead.
    ASSERT_TRUE(gui.drainUntil([&] { return decoded().line(0, 1) == "[Empty]"; }, 30.0));
    // Every case after one that lit an icon, so a stale icon shows as well as a wrong one.
    for (const Case& c : {Case{"/music/a.WAV", false, true}, Case{"/music/b.wav", false, true}, Case{"/music/c.mp3", true, false},
                          Case{"/music/d.Mp3", true, false}, Case{"/music/e.aif", false, false},
                          Case{"/music/b.wav", false, true}, Case{"/music/wav", false, false},
                          Case{"/music/b.wav", false, true}, Case{"/music/f.wave", false, false},
                          Case{"/music/c.mp3", true, false}, Case{"/music/g", false, false},
                          Case{"/music/c.mp3", true, false}, Case{"/music/h.w", false, false},
                          Case{"/music/c.mp3", true, false}, Case{"/music/i.wa", false, false},
                          Case{"/music/b.wav", false, true}, Case{"/music/j.m", false, false},
                          Case{"/music/b.wav", false, true}, Case{"/music/k.mP", false, false}}) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path;
        // The file name is used as the title. It differs between neighbouring cases, so the wait
        // in load() can't be satisfied by the title of the track before.
        auto track = ZvObjectPtr<ZvCuedTrack>::adopt(new ZvCuedTrack(path, {}, path.substr(path.rfind('/') + 1)));
        load(unit, track.get());
        const ZvDenonDisplayDecoder shown = decoded();
        // Compared as optional values, so a segment that was not sent counts as a failure. The
        // icon has to be switched off explicitly for a file of another type.
        EXPECT_EQ(shown.segment(0, 16), std::optional<bool>(c.mp3));
        EXPECT_EQ(shown.segment(0, 17), std::optional<bool>(c.wav));
    }
}

TEST_F(DenonTrackTest, HotCueLedsShowCuesAwayFromTheAutoCueAndAnUnloadEmptiesTheDeck)
{
    ZvInputHardwareDnHc4500& unit = ready(65);
    // The track's start lies at frame 8192 in this count, so the auto cue at 1.5 s is 66150 + 8192
    // = 74342 at 44100 Hz. Computed from the unit's own sample period to match its rounding.
    const int32_t reference = int32_t(1.5 / double(unit.samplePeriod())) + 8192;
    // Cue 0 is the auto cue; cue 1 sits on it, cue 2 a frame off, eight in all.
    auto track = ZvObjectPtr<ZvCuedTrack>::adopt(
        new ZvCuedTrack("/music/a.mp3", {reference, reference, reference + 1, 500000, 600000, 700000, 800000, 900000}));
    load(unit, track.get());
    // The first LED is dark because its cue lies on the auto cue. The second differs by a single
    // frame and is lit, so the comparison is exact. The rest lie far away.
    const std::vector<std::optional<bool>> expected{false, true, true, true, true};
    ASSERT_TRUE(gui.drainUntil([&] {
        const ZvDenonDisplayDecoder shown = decoded();
        std::vector<std::optional<bool>> leds;
        // The five LEDs are two apart, 17 to 25. They are gathered into one list so that the wait
        // ends when the full pattern is right, not when the first LED is.
        for (int32_t cue = 0; cue < 5; ++cue)
            leds.push_back(shown.led(0, 17 + 2 * cue));
        return leds == expected && shown.line(0, 2) == "Title";
    }, 30.0));
    // Eight cues are in the track, and a sixth LED would be 27. It has to be unlit, and here it
    // doesn't matter whether it was switched off or not mentioned at all.
    EXPECT_NE(decoded().led(0, 27), std::optional<bool>(true));
    EXPECT_TRUE(unit.deck(0).hotCuePresent[1].load());
    EXPECT_FALSE(unit.deck(0).hotCuePresent[0].load());

    // The track leaves the deck.
    host.controller(0).setPropertyValue(PlayerProperty_Track, 0, 0, nullptr);
    // Setting the property in the fake tells nobody. The event is what makes the unit look again
    // and find the deck empty.
    host.controller(0).raiseProperty(PlayerProperty_Track, 0, 0);
    // Text, icon, cue LEDs and ring are put into one condition, because they are sent one after
    // the other and a wait for one of them would be over too early.
    ASSERT_TRUE(gui.drainUntil([&] {
        const ZvDenonDisplayDecoder shown = decoded();
        return shown.line(0, 1) == "[Empty]" && shown.line(0, 2).empty() && shown.segment(0, 16) == std::optional<bool>(false)
            && shown.led(0, 19) == std::optional<bool>(false) && shown.led(0, 21) == std::optional<bool>(false)
            && shown.litRing(0).empty();
    }, 30.0));
    EXPECT_FALSE(unit.deck(0).trackLoaded.load());
    EXPECT_FALSE(unit.deck(0).hotCuePresent[1].load());
}

// ---- Parameter feedback: events as the listener hands them over, on a unit whose thread waits.


TEST_F(DenonFeedbackTest, StopBlinksPlayAndCueLightsCue)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    DenonDeckState& deck = unit.deck(0);
    host.controller(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    // The events are handed to the unit directly, and the unit sends at once, so the display can
    // be read right after the report without waiting.
    report(unit, PlayerParameter_Run, 1.0f);
    EXPECT_EQ(decoded(65).led(0, 39), true);
    EXPECT_FALSE(deck.stutterActive.load());
    report(unit, PlayerParameter_Run, 0.0f);
    EXPECT_EQ(decoded(65).led(0, 39), true);
    // The stop leaves the LED lit and sets the mark for blinking. The darkening comes from the
    // blink tick and not from the stop itself.
    EXPECT_TRUE(deck.stutterActive.load());
    unit.blinkTick(0);
    EXPECT_EQ(decoded(65).led(0, 39), false);
    report(unit, PlayerParameter_Cue, 1.0f);
    EXPECT_EQ(decoded(65).led(0, 38), true);
    EXPECT_EQ(decoded(65).led(0, 39), false);
    // Reaching the cue point ends the blinking too. If the mark stayed, the next blink tick would
    // light the play LED again.
    EXPECT_FALSE(deck.stutterActive.load());
}

TEST_F(DenonFeedbackTest, AutoPlayStartSwitchesTheS3700ToBendOnlyWithoutStoringIt)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-S3700", 4);
    DenonDeckState& deck = unit.deck(0);
    ZvFakeControllerUnit& player = host.controller(0);
    player.setValue(PlayerParameter_Studder, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Run, 0, 0, 1.0f);
    player.setValue(PlayerParameter_Pitch, 0, 0, 1.0f);
    host.controller(kLibraryElement).setValue(LibraryParameter_AutoPlay, 0, 0, 1.0f);
    // Taken before the report, because the point is that the number doesn't change: the switch to
    // bend only is temporary, and a save would make it the user's setting.
    const int32_t saves = player.saveSettingsCalls();
    report(unit, PlayerParameter_Run, 1.0f);
    EXPECT_TRUE(deck.jogBendOnly);
    EXPECT_EQ(decoded(4).led(0, 5), true);
    EXPECT_EQ(decoded(4).led(0, 6), false);
    // The motor is stopped, although the deck has just started. In bend-only mode the platter
    // serves as a wheel and must not turn with the track.
    EXPECT_TRUE(deck.motorStopped.load());
    EXPECT_EQ(player.saveSettingsCalls(), saves);
}

TEST_F(DenonFeedbackTest, ReportsTable)
{
    struct Case
    {
        const char* name;
        std::function<void(DenonDeckState&, ZvFakeControllerUnit&)> setUp;
        uint32_t id;
        float value;
        std::function<void(const ZvDenonDisplayDecoder&, DenonDeckState&)> check;
    };
    const auto none = [](DenonDeckState&, ZvFakeControllerUnit&) {};
    const std::vector<Case> cases{
        {"pitch below the fader arms +1",
         [](DenonDeckState& d, ZvFakeControllerUnit&) {
             // This is where the fader stands. A deck pitch of 1.01 puts the fader above it, which
             // is 1, and 1.03 puts it below, which is -1. These are the same marks that the fader
             // tests reach from the other side.
             d.targetSpeed = 1.02f;
             d.pitchPickup = 0;
         },
         PlayerParameter_Pitch, 1.01f, [](const ZvDenonDisplayDecoder&, DenonDeckState& d) { EXPECT_EQ(d.pitchPickup.load(), 1); }},
        {"pitch above the fader arms -1",
         [](DenonDeckState& d, ZvFakeControllerUnit&) {
             d.targetSpeed = 1.02f;
             d.pitchPickup = 0;
         },
         PlayerParameter_Pitch, 1.03f, [](const ZvDenonDisplayDecoder&, DenonDeckState& d) { EXPECT_EQ(d.pitchPickup.load(), -1); }},
        {"the fader's own echo arms nothing",
         [](DenonDeckState& d, ZvFakeControllerUnit&) {
             d.targetSpeed = 1.02f;
             d.pitchPickup = 0;
             // One change made by the fader itself is still to be reported back. The report is
             // counted off against it and not taken for a change from elsewhere. Without this the
             // fader would lose control with its own movement.
             d.pitchChangeCount = 1;
         },
         PlayerParameter_Pitch, 1.03f, [](const ZvDenonDisplayDecoder&, DenonDeckState& d) { EXPECT_EQ(d.pitchPickup.load(), 0); }},
        {"stretch on compares the tempo with the fader's speed",
         [](DenonDeckState& d, ZvFakeControllerUnit& p) {
             d.targetSpeed = 1.02f;
             d.pitchPickup = 0;
             d.tempoRange = 2;
             // The tempo is 1.05 and the fader 1.02, so the fader is below and -1 is expected.
             // Comparing with the pitch instead, which isn't set here, would give another result.
             p.setValue(PlayerParameter_Tempo, 0, 0, 1.05f);
         },
         PlayerParameter_TimeStretchEnabled, 1.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState& d) {
             EXPECT_EQ(d.pitchPickup.load(), -1);
             EXPECT_EQ(shown.led(0, 8), true);
             EXPECT_EQ(shown.led(0, 7), false);
             EXPECT_EQ(shown.segment(0, 20), true);
         }},
        {"transpose 0 lights both", [](DenonDeckState& d, ZvFakeControllerUnit&) { d.keyMode = true; }, PlayerParameter_Transpose,
         0.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState&) {
             // 0 lies between lower and higher, and both LEDs together show it. With +2 just the
             // upper one, 16, is lit, and the other one has to be switched off explicitly.
             EXPECT_EQ(shown.led(0, 15), true);
             EXPECT_EQ(shown.led(0, 16), true);
         }},
        {"transpose +2 lights 16", [](DenonDeckState& d, ZvFakeControllerUnit&) { d.keyMode = true; }, PlayerParameter_Transpose,
         2.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState&) {
             EXPECT_EQ(shown.led(0, 15), false);
             EXPECT_EQ(shown.led(0, 16), true);
         }},
        {"three cues left darken 21 to 25",
         [](DenonDeckState& d, ZvFakeControllerUnit& p) {
             // The full set is marked as present first, so the cues that are gone have something
             // to clear. Of three cues, cue 0 isn't a hot cue, so indexes 0 and 1 stay and those
             // from 2 on go, with the LEDs 21, 23 and 25.
             for (auto& present : d.hotCuePresent)
                 present = true;
             p.setValue(PlayerParameter_CueCount, 0, 0, 3.0f);
         },
         PlayerParameter_DeleteCueAtIndex, 1.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState& d) {
             for (uint8_t led : {21, 23, 25})
                 EXPECT_EQ(shown.led(0, led), false) << int32_t(led);
             EXPECT_TRUE(d.hotCuePresent[1].load());
             EXPECT_FALSE(d.hotCuePresent[2].load());
         }},
        // The blank number: codes 110 and 110; -7 would give 110 and 7.
        {"active cue 1000 blanks the number", none, PlayerParameter_ActiveCue, 1000.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState&) {
             // The field is read by its two raw codes, because the decoded text could not tell a
             // blanked number from a negative one.
             EXPECT_EQ(shown.field(0, 0x40), 110);
             EXPECT_EQ(shown.field(0, 0x41), 110);
         }},
        {"active cue -1 blanks the number", none, PlayerParameter_ActiveCue, -1.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState&) {
             EXPECT_EQ(shown.field(0, 0x40), 110);
             EXPECT_EQ(shown.field(0, 0x41), 110);
         }},
        {"active cue 7 shows", none, PlayerParameter_ActiveCue, 7.0f,
         [](const ZvDenonDisplayDecoder& shown, DenonDeckState&) {
             EXPECT_EQ(shown.field(0, 0x40), 111);
             EXPECT_EQ(shown.field(0, 0x41), 7);
         }},
    };
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-HC4500", 65);
    ZvFakeControllerUnit& player = host.controller(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.setValue(PlayerParameter_TimeStretchEnabled, 0, 0, 0.0f);
        c.setUp(unit.deck(0), player);
        // The controller gets the value before the report, since the unit may read it back while
        // it handles the event, as it does with the number of cues.
        player.setValue(c.id, 0, 0, c.value);
        report(unit, c.id, c.value);
        c.check(decoded(65), unit.deck(0));
    }
}

TEST_F(DenonFeedbackTest, SyncWithoutBpmChangesNothing)
{
    ZvInputHardwareDnHc4500& unit = menuUnit("DN-S3700", 4);
    host.controller(0).setValue(PlayerParameter_Bpm, 0, 0, 0.0f);
    // A waiting fader is planted to see whether the report releases it. Without a tempo it has to
    // stay 1, with one it becomes 0.
    unit.deck(0).pitchPickup = 1;
    const size_t before = sentCount();
    report(unit, PlayerParameter_SyncToMaster, 1.0f);
    // Nothing is sent and nothing changes: a deck without a tempo can't follow the master, so
    // showing it as synced would be wrong.
    EXPECT_EQ(sentCount(), before);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), 1);
    EXPECT_FALSE(unit.deck(0).jogBendOnly);
    host.controller(0).setValue(PlayerParameter_Bpm, 0, 0, 120.0f);
    report(unit, PlayerParameter_SyncToMaster, 1.0f);
    EXPECT_EQ(unit.deck(0).pitchPickup.load(), 0);
    EXPECT_EQ(decoded(4).led(0, 9), true);
    // A synced deck on this model is bent and not scratched with the platter, since a scratch
    // would take it out of time.
    EXPECT_TRUE(unit.deck(0).jogBendOnly);
}

// ---- The deck-3 layer, on a running HC4500 whose first channel is 0 or 2.

class DenonLayerTest : public DenonInputTest
{
protected:
    // Side 1 of an HC4500 whose first channel is `firstChannel` switches the layer on and off.
    void switchSideOne(uint8_t firstChannel)
    {
        DenonSimulatedUnit simulatedUnit = simulated("DN-HC4500", 65);
        simulatedUnit.channel = firstChannel;
        ZvInputHardwareDnHc4500& unit = start(simulatedUnit);
        run(unit);
        ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(1).startCountdown.load() == 0; }));
        // The sides use two neighbouring channels. When the first one is 2, side 1 talks on
        // channel 3, so a unit that used the number of the record as its channel would fail in
        // that test.
        const auto side = uint8_t(firstChannel + 1);
        // Shift and library on side 1: record 2 takes the side's channel.
        send(uint8_t(0x90 | side), 54);
        send(uint8_t(0x90 | side), 2);
        EXPECT_EQ(unit.deckToChannel(2), side);
        EXPECT_EQ(unit.deck(2).midiChannel.load(), side);
        EXPECT_EQ(unit.deckToChannel(1), -1);
        // The mark stays with record 1, the owner of the side, even while record 2 has the
        // channel. This is how the way back is found.
        EXPECT_TRUE(unit.deck(1).deck3Layer.load());
        ASSERT_TRUE(waitFor({uint8_t(0xB0 | side), kLedOn, 2}));
        // The side's messages now reach record 2; once it counted in, shift and library switch back.
        ASSERT_TRUE(gui.drainUntil([&] { return unit.deck(2).startCountdown.load() == 0; }));
        // The library button is released while record 2 has the channel. The release therefore
        // reaches record 2 and not the record that saw the press.
        send(uint8_t(0x80 | side), 2);
        send(uint8_t(0x90 | side), 54);
        send(uint8_t(0x90 | side), 2);
        EXPECT_EQ(unit.deckToChannel(1), side);
        EXPECT_EQ(unit.deck(1).midiChannel.load(), side);
        EXPECT_EQ(unit.deckToChannel(2), -1);
        EXPECT_FALSE(unit.deck(1).deck3Layer.load());
        // LED 2 shows the layer and is sent on the side's channel, which is the same for both
        // records. It has to go off when record 1 is back.
        ASSERT_TRUE(waitFor({uint8_t(0xB0 | side), kLedOff, 2}));
    }
};

TEST_F(DenonLayerTest, FromFirstChannelZeroRecordTwoTalksOnChannelOne) { switchSideOne(0); }

// The channel numbers differ from the record numbers here, 2 and 3 against 0 and 1. In the test
// above they are equal for records 0 and 1, and a mix-up of the two would go unnoticed.
TEST_F(DenonLayerTest, FromFirstChannelTwoRecordTwoTalksOnChannelThree) { switchSideOne(2); }

TEST_F(DenonRefreshTest, ResyncSendsTheLedsFromTheirShadows)
{
    ZvInputHardwareDnHc4500& unit = shown("DN-HC4500", 65);
    DenonDeckState& deck = unit.deck(0);
    deck.trackLoaded = false;
    deck.line1Text = text(u"[Empty]");
    deck.line2Text = nullptr;
    deck.hotCuePresent[1] = true;
    deck.jogBendOnly = true;
    // The flags ending in Lit are copies of what the LEDs should show. The test sets them without
    // sending anything, so the messages below can come from nothing but the copies.
    deck.led38Lit = true;
    deck.led7Lit = true;
    deck.led8Lit = false;
    deck.displayRemain = true;
    // Sends the display of deck 0 anew on channel 0. It is called directly and the unit sends at
    // once, so the log is complete when it returns.
    unit.resyncDeck(0, 0, false);
    const ZvDenonDisplayDecoder shownNow = decoded(65);
    EXPECT_EQ(shownNow.line(0, 1), "[Empty]");
    EXPECT_EQ(shownNow.line(0, 2), "");
    struct Lit
    {
        int32_t led;
        bool lit;
    };
    // Five of the eight follow a Lit flag or the cue at index 1: 19 is that cue, 17 the missing
    // one before it. 5 and 6 are a pair for the jog mode, of which exactly one is lit. The dark
    // ones must be sent as well, since after a reconnect the unit's LEDs are unknown.
    for (const Lit l : {Lit{19, true}, Lit{17, false}, Lit{38, true}, Lit{39, false}, Lit{5, true}, Lit{6, false}, Lit{7, true}, Lit{8, false}})
        EXPECT_EQ(shownNow.led(0, l.led), l.lit) << l.led;
    // The time display has two indicators, one for remaining and one for elapsed time. The deck is
    // set to remaining, so segment 2 is lit and segment 3 dark.
    EXPECT_EQ(shownNow.segment(0, 2), true);
    EXPECT_EQ(shownNow.segment(0, 3), false);
    // An empty deck's number field: the deck's number and the empty code.
    EXPECT_EQ(shownNow.field(0, 0x40), 1);
    EXPECT_EQ(shownNow.field(0, 0x41), 111);
}
