// Direct connections end to end: a MIDI pad (bytes in on the fake MIDI back end, bytes out on
// its output) or the HID test device against the fake host that records parameter writes. The
// input thread is the test thread for MIDI, so writes are checked as soon as a message is
// delivered; HID reports go through the device's read thread and are waited for.
#include "contract/ZvPlayerIds.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;

namespace {

using Message = std::array<uint8_t, 3>;

// A test here starts the pad, adds connections from the script, calls clearRecords, sends messages
// and compares what reached the decks, the script or the pad's output. The helpers turn these
// records into short strings, so one comparison covers ids, values, order and the absence of extra
// writes.
class UserInputFastPathTest : public UserInputFixture
{
protected:
    // The pad started with its map; jog steps of 200 samples, for round figures.
    void startPad(const std::string& extra = "")
    {
        UserInputFixture::startPad(extra);
        // The script lists the messages it hears in its global table calls. Emptying it after the
        // start lets a test expect exact entries from its own messages.
        ASSERT_EQ(run(0, "calls = {}"), "");
        // With 200 the figures can be checked by head: a jog offset of 6 becomes 6 * 200 = 1200,
        // and a sample count of 2000 becomes 2000 / 200 = 10 steps.
        instance(0).setJogFactor(200.0);
        clearRecords();
    }

    // A failed ASSERT returns from this helper and not from the test that called it, so the test
    // goes on and its later expectations may fail as well.
    void send(const Message& message)
    {
        // The status goes in the low byte, data1 in the second and data2 in the third: {0xB0, 7,
        // 127} becomes 0x7F07B0. The shifts bind tighter than the ors, so no parentheses are
        // needed.
        ASSERT_TRUE(midi->deliverShort(0, message[0] | message[1] << 8 | message[2] << 16, 0));
    }

    // An empty answer from run means the chunk ran without an error. The chunk is printed on
    // failure because many tests build it from table rows.
    void script(const std::string& chunk) { ASSERT_EQ(run(0, chunk), "") << chunk; }

    // Call this after the setup and just before the messages under test, since script calls,
    // period messages and deck setup can leave records of their own.
    void clearRecords()
    {
        for (uint32_t at = 0; at < PluginTestKit::kFakeControllers; ++at)
            host.controller(at).clearRecords();
        // The fake output is not emptied, so its present length is kept and output() starts from
        // there.
        outputBefore_ = midi->written(0).size();
    }

    // The writes of one controller as "id/element=value@offset", space separated.
    std::string writes(uint32_t controller)
    {
        std::ostringstream text;
        for (const PluginTestKit::ParameterWrite& write : host.controller(controller).writes()) {
            // tellp is 0 on a fresh stream, so the separator is left out before the first write
            // and put before each later one.
            if (text.tellp() > 0) text << ' ';
            // Default stream formatting prints floats with up to six significant digits and
            // without trailing zeros: 1.0f reads "1" and 0.2f reads "0.2". The expected strings in
            // the tables rely on this.
            text << write.id << '/' << write.element << '=' << write.value;
            // An offset of 0 is left out, so an immediate write reads "64000/0=0" and a delayed
            // one "64012/0=1@1000".
            if (write.offset != 0) text << '@' << write.offset;
        }
        return text.str();
    }

    // Compared with the number of expected writes, this total shows that no other controller was
    // written, which writes() for one deck cannot tell.
    size_t allWrites()
    {
        size_t count = 0;
        for (uint32_t at = 0; at < PluginTestKit::kFakeControllers; ++at)
            count += host.controller(at).writes().size();
        return count;
    }

    // What the pad's output got since the last clearRecords.
    std::vector<std::vector<uint8_t>> output()
    {
        const auto written = midi->written(0);
        // The min keeps the start iterator within the list, so the answer is empty when nothing
        // was added since clearRecords, or if the list were shorter than the remembered length.
        return {written.begin() + std::ptrdiff_t(std::min(outputBefore_, written.size())), written.end()};
    }

    // Waits until the script's calls hold `count` entries; joined with "|".
    std::string scriptCalls(size_t count) { return calls(0, count); }

private:
    // Set by clearRecords and read by output(). At 0, before the first clearRecords, output()
    // would answer the whole list.
    size_t outputBefore_ = 0;
};

// ---------------------------------------------------------------------------------------------
// MIDI values

struct ValueCase
{
    const char* name;
    // DirectConnect's arguments after the instance: status, data1, data2, shift status, shift
    // data1, 0, type, config, deck, parameter, scope, element [, value].
    const char* connection;
    // Sent in order, and each must cause exactly one write; a button row can therefore hold a
    // press and its release.
    std::vector<Message> messages;
    float value; // of the last write to deck 0
};

// Every row writes the same parameter on deck 0, so type and config alone decide the result. The
// type is the argument after the lone 0, and the config follows it.
TEST_F(UserInputFastPathTest, MidiControlsConvertTheirValuesByType)
{
    startPad();
    // Knobs cut to steps of 0.01: 100 / 127 = 0.787 gives 0.78. A 14-bit slider reads (data1 +
    // data2 * 128) / 16384, so data2 0x60 gives 0.75 and inverted 0.25; the centre slider doubles
    // that and takes 1, so 0x20 gives 0.25 * 2 - 1 = -0.5. A jog counts from 64, so 70 gives 6. A
    // rotary reads 65 as 65 - 128 = -63 and 127 as -1.
    const ValueCase cases[] = {
        {"knob full", "0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0", {{0xB0, 7, 127}}, 1.0f},
        {"knob half", "0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0", {{0xB0, 7, 64}}, 0.5f},
        {"knob in steps of 0.01", "0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0", {{0xB0, 7, 100}}, 0.78f},
        {"knob inverted", "0xB0, 7, 0, 0, 0, 0, 1, 1, 0, 64060, 0, 0", {{0xB0, 7, 127}}, 0.0f},
        {"pan right", "0xB0, 8, 0, 0, 0, 0, 2, 0, 0, 64060, 0, 0", {{0xB0, 8, 127}}, 1.0f},
        {"pan left", "0xB0, 8, 0, 0, 0, 0, 2, 0, 0, 64060, 0, 0", {{0xB0, 8, 0}}, -1.0f},
        {"pan inverted", "0xB0, 8, 0, 0, 0, 0, 2, 1, 0, 64060, 0, 0", {{0xB0, 8, 127}}, -1.0f},
        {"slider 14 bits", "0xE0, 0, 0, 0, 0, 0, 4, 0, 0, 64060, 0, 0", {{0xE0, 0, 64}}, 0.5f},
        {"slider 14 bits inverted", "0xE0, 0, 0, 0, 0, 0, 4, 1, 0, 64060, 0, 0", {{0xE0, 0, 0x60}}, 0.25f},
        {"slider 7 bits", "0xE0, 0, 0, 0, 0, 0, 4, 2, 0, 64060, 0, 0", {{0xE0, 0x11, 64}}, 0.5f},
        {"slider 7 bits inverted", "0xE0, 0, 0, 0, 0, 0, 4, 3, 0, 64060, 0, 0", {{0xE0, 0, 127}}, 0.0f},
        {"centre slider", "0xE0, 0, 0, 0, 0, 0, 5, 0, 0, 64060, 0, 0", {{0xE0, 0, 0x20}}, -0.5f},
        {"centre slider config 1", "0xE0, 0, 0, 0, 0, 0, 5, 1, 0, 64060, 0, 0", {{0xE0, 0, 0x20}}, -0.5f},
        {"centre slider 7 bits", "0xE0, 0, 0, 0, 0, 0, 5, 2, 0, 64060, 0, 0", {{0xE0, 0, 127}}, 1.0f},
        {"centre slider 7 bits negated", "0xE0, 0, 0, 0, 0, 0, 5, 3, 0, 64060, 0, 0", {{0xE0, 0, 127}}, 1.0f},
        {"pitch bend ignores data1", "0xE0, 5, 0, 0, 0, 0, 4, 0, 0, 64060, 0, 0", {{0xE0, 0x33, 0x40}},
         (0x33 + 0x40 * 128) / 16384.0f},
        {"jog", "0xB0, 0x10, 0, 0, 0, 0, 6, 0, 0, 64060, 0, 0", {{0xB0, 0x10, 70}}, 6.0f},
        {"jog inverted", "0xB0, 0x10, 0, 0, 0, 0, 6, 1, 0, 64060, 0, 0", {{0xB0, 0x10, 70}}, -6.0f},
        {"rotary 1", "0xB0, 0x11, 0, 0, 0, 0, 7, 0, 0, 64060, 0, 0", {{0xB0, 0x11, 1}}, 2.0f},
        {"rotary 127", "0xB0, 0x11, 0, 0, 0, 0, 7, 0, 0, 64060, 0, 0", {{0xB0, 0x11, 127}}, -1.0f},
        {"rotary 65", "0xB0, 0x11, 0, 0, 0, 0, 7, 0, 0, 64060, 0, 0", {{0xB0, 0x11, 65}}, -63.0f},
        {"rotary inverted", "0xB0, 0x11, 0, 0, 0, 0, 7, 1, 0, 64060, 0, 0", {{0xB0, 0x11, 1}}, -2.0f},
        {"button press", "0x90, 0x3C, 0, 0, 0, 0, 0, 0, 0, 64060, 0, 0", {{0x90, 0x3C, 127}}, 1.0f},
        {"button config 1 press", "0x90, 0x3C, 0, 0, 0, 0, 0, 1, 0, 64060, 0, 0", {{0x90, 0x3C, 127}}, 0.0f},
        {"button config 1 note off", "0x90, 0x3C, 0, 0, 0, 0, 0, 1, 0, 64060, 0, 0",
         {{0x90, 0x3C, 127}, {0x80, 0x3C, 64}}, 1.0f},
        {"button config 1 velocity 0", "0x90, 0x3C, 0, 0, 0, 0, 0, 1, 0, 64060, 0, 0", {{0x90, 0x3C, 0}}, 1.0f},
        {"button on a controller message", "0xB0, 0x12, 0, 0, 0, 0, 0, 0, 0, 64060, 0, 0", {{0xB0, 0x12, 127}},
         0.0f},
        {"exact value", "0xB0, 7, 100, 0, 0, 0, 8, 0, 0, 64060, 0, 0, 0.25", {{0xB0, 7, 100}}, 0.25f},
        {"fixed value over the knob's", "0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0, 0.75", {{0xB0, 7, 10}}, 0.75f},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // DirectConnect without arguments clears the list first. Otherwise the previous row's
        // connection, often on the same status and data1, could take the message instead.
        script("InputLib.DirectConnect() InputLib.DirectConnect(0, " + std::string(c.connection) + ")");
        clearRecords();
        for (const Message& message : c.messages)
            send(message);
        const auto written = host.controller(0).writes();
        // The count is checked before back() is used, which needs a non-empty list. It also shows
        // that a button with config 1 writes on the press as well as on the release.
        ASSERT_EQ(written.size(), c.messages.size());
        EXPECT_EQ(written.back().id, 64060u);
        // The tolerance covers float rounding, for instance of 0.78, while it stays far below one
        // knob step of 0.01.
        EXPECT_NEAR(written.back().value, c.value, 1e-6);
    }
    // A connection takes the message: the script never sees it.
    EXPECT_EQ(scriptCalls(0), "");
}

TEST_F(UserInputFastPathTest, ConnectionsWriteTheirScopeElementAndDeck)
{
    startPad();
    // Deck 4, parameter 65001, scope 1 and element 2 all differ from the usual zeros, so a mix-up
    // among these arguments would show.
    script("InputLib.DirectConnect(0, 0xB0, 7, 0, 0, 0, 0, 1, 0, 4, 65001, 1, 2)");
    script("InputLib.DirectConnect(0, 0xB0, 8, 0, 0, 0, 0, 1, 0, -1, 64060, 0, 0)");
    send({0xB0, 7, 127});
    ASSERT_EQ(host.controller(4).writes().size(), 1u);
    EXPECT_EQ(host.controller(4).writes()[0].scope, 1u);
    EXPECT_EQ(host.controller(4).writes()[0].element, 2u);

    // -1: the active player's deck, with the player offset, never beyond deck 2.
    const struct
    {
        // The rows build on each other, as the script keeps its settings. The first relies on the
        // player offset not having been set yet, so it has to stay first.
        const char* setup;
        uint32_t deck;
    } active[] = {
        {"InputLib.SetActivePlayer(2)", 1},
        {"InputLib.SetPlayerIdStartOfs(1) InputLib.SetActivePlayer(3)", 2},
        {"InputLib.SetPlayerIdStartOfs(3) InputLib.SetActivePlayer(7)", 2},
    };
    for (const auto& c : active) {
        SCOPED_TRACE(c.setup);
        script(c.setup);
        clearRecords();
        send({0xB0, 8, 127});
        EXPECT_EQ(writes(c.deck), "64060/0=1");
        // Together with the line above this shows that the active deck got the write and that no
        // other deck did.
        EXPECT_EQ(allWrites(), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Which messages a connection takes

struct RouteCase
{
    const char* name;
    // With it on, a note on channel 3 (0x92) matches a connection made for 0x90, and the script
    // sees it as 144, which is 0x90.
    bool midiOmni;
    // With it on, a connection made for instance 5 also takes the messages of instance 0.
    bool instanceOmni;
    const char* connection; // full DirectConnect arguments
    Message message;
    const char* write;      // on deck 0, or empty
    const char* scriptCall; // or empty
};

TEST_F(UserInputFastPathTest, ConnectionsMatchStatusChannelInstanceAndExactValues)
{
    // Script calls show status and data in decimal: 176 is 0xB0 and 60 is 0x3C. A note off 0x81
    // arrives as 145, which is 0x91, with velocity 0. Under MIDI omni an exact-value connection
    // still compares the real channel, so one for 0x90 leaves 0x92 to the script. A connection
    // with parameter 0 does not take its message either.
    const RouteCase cases[] = {
        {"exact value needs its data2", false, false, "0, 0xB0, 7, 100, 0, 0, 0, 8, 0, 0, 64060, 0, 0, 0.5",
         {0xB0, 7, 99}, "", "short 0 176 7 99"},
        {"another channel", false, false, "0, 0xB1, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0", {0xB0, 7, 127}, "",
         "short 0 176 7 127"},
        {"another data1", false, false, "0, 0xB0, 8, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0", {0xB0, 7, 127}, "",
         "short 0 176 7 127"},
        {"another instance", false, false, "5, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0", {0xB0, 7, 127}, "",
         "short 0 176 7 127"},
        {"another instance in instance omni", false, true, "5, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0",
         {0xB0, 7, 127}, "64060/0=1", ""},
        {"omni matches every channel", true, false, "0, 0x90, 0x3C, 0, 0, 0, 0, 0, 0, 0, 64060, 0, 0",
         {0x92, 0x3C, 127}, "64060/0=1", ""},
        {"omni exact value keeps its channel", true, false, "0, 0x90, 0x3C, 127, 0, 0, 0, 8, 0, 0, 64060, 0, 0, 0.5",
         {0x92, 0x3C, 127}, "", "short 0 144 60 127"},
        {"omni exact value on its channel", true, false, "0, 0x92, 0x3C, 127, 0, 0, 0, 8, 0, 0, 64060, 0, 0, 0.5",
         {0x92, 0x3C, 127}, "64060/0=0.5", ""},
        {"note off reaches the script as a note on", false, false, "0, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0",
         {0x81, 0x3C, 64}, "", "short 0 145 60 0"},
        {"no parameter", false, false, "0, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0", {0xB0, 7, 127}, "",
         "short 0 176 7 127"},
    };
    startPad();
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // As the map header's "MidiOmni" and "InstanceOmni" set them.
        instance(0).setMidiOmni(c.midiOmni);
        // Both switches are set for every row, so a row that turned one on does not affect the
        // next.
        instance(0).setInstanceOmni(c.instanceOmni);
        script("InputLib.DirectConnect() InputLib.DirectConnect(" + std::string(c.connection) + ")");
        // The list is emptied per row, so scriptCalls(1) holds the call made by this row's
        // message.
        ASSERT_EQ(run(0, "calls = {}"), "");
        clearRecords();
        send(c.message);
        // An empty expected string means that the connection must leave deck 0 alone.
        EXPECT_EQ(writes(0), c.write);
        // scriptCalls waits for the number of entries it is given, so it is used where the row
        // names a call.
        if (*c.scriptCall) {
            EXPECT_EQ(scriptCalls(1), c.scriptCall);
        }
    }
}

// A connection takes effect only while the map asks for short MIDI messages or a monitor does. The
// test sends the same message before and after the callback is registered.
TEST_F(UserInputFastPathTest, WithoutShortMidiCallbackOrMonitorConnectionsDoNothing)
{
    midi->addSource("Test Pad");
    midi->addDestination("Test Pad");
    MapHeader header;
    header.name = "Test Pad";
    // This map makes its connection but registers no callback, so the connection exists while the
    // first message comes in.
    writeMap("Test Pad.lua", mapText(header, "InputLib.DirectConnect(0, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)"));
    ASSERT_TRUE(start());
    ASSERT_EQ(evaluate(0, "#InputLib.GetLuaPath() > 0"), "true"); // loaded and running
    clearRecords();
    // 0x7F07B0 is status 0xB0, controller 7 and value 127, which would write 1 to deck 0 if the
    // connection were active.
    ASSERT_TRUE(midi->deliverShort(0, 0x7F07B0, 0));
    EXPECT_EQ(allWrites(), 0u);
    // With the callback the same connection works.
    ASSERT_EQ(run(0, "InputLib.Init({OnShortMidiFromController = 'OnShort'}) function OnShort() end"), "");
    // The connection made when the map loaded is still there: registering the callback is enough,
    // and DirectConnect need not run again.
    ASSERT_TRUE(midi->deliverShort(0, 0x7F07B0, 0));
    EXPECT_EQ(writes(0), "64060/0=1");
}

// ---------------------------------------------------------------------------------------------
// Shift keys

TEST_F(UserInputFastPathTest, ShiftedConnectionsComeFirstWhileTheShiftKeyIsHeld)
{
    startPad();
    // Unshifted first in the script: the sorted list still tries the shifted one first.
    script("InputLib.DirectConnect(0, 0xB0, 7, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)");
    // The two arguments after data2 name the shift key, here note 0x30 on status 0x90. The
    // parameter is 64061, so the written id tells which of the two knob connections took the
    // message.
    script("InputLib.DirectConnect(0, 0xB0, 7, 0, 0x90, 0x30, 0, 1, 0, 0, 64061, 0, 0)");
    // The button and the switch below write to deck 1, which keeps deck 0 free for the knob's
    // writes.
    script("InputLib.DirectConnect(0, 0x90, 0x3C, 0, 0, 0, 0, 0, 0, 1, 64062, 0, 0)");
    // Type 3 is the switch: its note on does not leave it as the shift key, while the type 0
    // button above stays the shift key until its release.
    script("InputLib.DirectConnect(0, 0x90, 0x3E, 0, 0, 0, 0, 3, 0, 1, 64062, 0, 0)");
    const struct
    {
        const char* name;
        std::vector<Message> before;
        const char* write;
        // The second number joins status and note: 0x90 * 256 + 0x30 = 36912, and 36924 is the
        // same for note 0x3C. All three are 0 when no shift key is held.
        const char* shiftKey; // GetShiftKey after the control
    } cases[] = {
        {"no shift", {}, "64060/0=1", "0 0 0"},
        {"held shift key", {{0x90, 0x30, 127}}, "64061/0=1", "144 36912 0"},
        {"released shift key", {{0x90, 0x30, 127}, {0x80, 0x30, 0}}, "64060/0=1", "0 0 0"},
        {"released by velocity 0", {{0x90, 0x30, 127}, {0x90, 0x30, 0}}, "64060/0=1", "0 0 0"},
        {"a second note does not take over", {{0x90, 0x30, 127}, {0x90, 0x31, 127}}, "64061/0=1", "144 36912 0"},
        // A connected button becomes the shift key as any note does; a switch never stays it.
        {"button stays the shift key", {{0x90, 0x3C, 127}}, "64060/0=1", "144 36924 0"},
        {"switch leaves the shift key", {{0x90, 0x3E, 127}}, "64060/0=1", "0 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Message& message : c.before)
            send(message);
        // The messages in before can write to decks too, so the records are cleared between them
        // and the knob.
        clearRecords();
        send({0xB0, 7, 127});
        EXPECT_EQ(writes(0), c.write);
        // Asked after the knob message, so the "no shift" row also shows that a controller message
        // does not become the shift key.
        EXPECT_EQ(evaluate(0, "table.concat({InputLib.GetShiftKey()}, ' ')"), c.shiftKey);
        // Release whatever is held for the next case.
        for (uint8_t note : {0x30, 0x31, 0x3C, 0x3E})
            send({0x80, note, 0});
    }
}

// ---------------------------------------------------------------------------------------------
// Deck parameters with a meaning of their own

struct SpecialCase
{
    const char* name;
    int32_t model;
    // Turned on by writing 1 to element 9 of 64518. Without it a cue on a playing deck is passed
    // on as a plain 64506 write.
    bool emulation;
    // Turned on by writing 1 to element 5 of 64518. The play rows use it to have the start written
    // at once.
    bool skipStartDelay;
    std::vector<std::tuple<uint32_t, uint32_t, float>> deckValues; // id, element, value on deck 0
    std::vector<Message> messages;
    // The exact sequence of writes, so a changed order fails as well as a missing or extra write.
    const char* deck0;
    // The messages expected on the pad's output: {0xB0, 102, 0} stops the motor and {0xB0, 102,
    // 127} starts it. An empty list means that the motor must not be told anything.
    std::vector<std::vector<uint8_t>> feedback;
};

// Buttons: play 0x10, cue 0x11, hot cue 0x12 (element 2).
const char* const kTransportButtons = "InputLib.DirectConnect(0, 0x90, 0x10, 0, 0, 0, 0, 0, 0, 0, 64505, 0, 0) "
                                      "InputLib.DirectConnect(0, 0x90, 0x11, 0, 0, 0, 0, 0, 0, 0, 64506, 0, 0) "
                                      "InputLib.DirectConnect(0, 0x90, 0x12, 0, 0, 0, 0, 0, 0, 0, 64511, 0, 2) ";
// The state of a playing deck as id, element and value. It has to be defined before kSpecialCases,
// which copies it while being initialised, as objects in one source file are initialised in the
// order of their definitions.
const std::tuple<uint32_t, uint32_t, float> playing[] = {
    {64514, 0, 0.0f}, {64022, 0, 1.0f}, {64000, 0, 1.0f}, {64062, 0, 0.0f}, {64031, 1, -6.0f}};
// Two rows show how state carries over. With a cue held, the play, cue and hot cue that follow add
// nothing, so four messages still give one write and one motor stop. The cue release row writes
// 64506 = 1 for the press and 0 for the release, and only then 64518/2 and the motor start.
const SpecialCase kSpecialCases[] = {
    {"cue on a playing deck holds it and stops the motor",
     4,
     true,
     true,
     {std::begin(playing), std::end(playing)},
     {{0x90, 0x11, 127}},
     "64518/2=1",
     {{0xB0, 102, 0}}},
    {"a held cue blocks play, cue and hot cues",
     4,
     true,
     true,
     {std::begin(playing), std::end(playing)},
     {{0x90, 0x11, 127}, {0x90, 0x10, 127}, {0x90, 0x11, 127}, {0x90, 0x12, 127}},
     "64518/2=1",
     {{0xB0, 102, 0}}},
    {"model 6 cue stops the scratch mode",
     6,
     true,
     true,
     {std::begin(playing), std::end(playing)},
     {{0x90, 0x11, 127}},
     "64006/1=0",
     {{0xB0, 102, 0}}},
    {"cue on a stopped deck is set", 4, true, true, {{64022, 0, 1.0f}}, {{0x90, 0x11, 127}}, "64506/0=1", {}},
    {"cue without emulation is set", 4, false, false, {std::begin(playing), std::end(playing)},
     {{0x90, 0x11, 127}}, "64506/0=1", {}},
    {"cue release on a playing deck starts the motor",
     4,
     true,
     false,
     {{64514, 0, 0.0f}, {64505, 0, 1.0f}},
     {{0x90, 0x11, 127}, {0x90, 0x11, 0}},
     "64506/0=1 64506/0=0 64518/2=1",
     {{0xB0, 102, 127}}},
    {"cue release in bend mode leaves the motor", 4, true, false, {{64514, 0, 1.0f}, {64505, 0, 1.0f}},
     {{0x90, 0x11, 0}}, "64506/0=0", {}},
    {"play with the start delay skipped",
     4,
     true,
     true,
     {{64514, 0, 0.0f}, {64022, 0, 1.0f}, {64000, 0, 0.0f}},
     {{0x90, 0x10, 127}},
     "64012/1=0 64008/1=1 64505/0=1",
     {}},
    {"play on a deck already running", 4, true, true, {{64514, 0, 0.0f}, {64022, 0, 1.0f}, {64000, 0, 1.0f}},
     {{0x90, 0x10, 127}}, "64505/0=1", {}},
    {"hot cue on a running deck releases the platter",
     4,
     true,
     false,
     {{64000, 0, 1.0f}},
     {{0x90, 0x12, 127}},
     "64008/1=0 64013/0=1 64014/0=1 64511/2=1",
     {}},
    {"hot cue on a model 2 is set", 2, true, false, {{64000, 0, 1.0f}}, {{0x90, 0x12, 127}}, "64511/2=1", {}},
};

// The two bases supply the pad helpers and GetParam(). Each row runs as a test with a fresh
// fixture, so a held cue or a registered model does not reach the next row.
class UserInputSpecialTest : public UserInputFastPathTest, public ::testing::WithParamInterface<SpecialCase>
{
};

TEST_P(UserInputSpecialTest, PlayCueAndHotCueDriveTheMotorisedPlatter)
{
    const SpecialCase& c = GetParam();
    SCOPED_TRACE(c.name);
    startPad();
    // The string is built as one chunk: buttons and model first, then the optional switches, which
    // belong to the registered unit.
    std::string setup = std::string(kTransportButtons) + "InputLib.RegisterControl(" + std::to_string(c.model) + ", 1) ";
    if (c.emulation) setup += "InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0) ";
    if (c.skipStartDelay) setup += "InputLib.ScheduleParameter(0, 64518, 0, 5, 1, 0) ";
    script(setup);
    // Set after the script so that nothing in the setup can replace them. The fixed 0 is the
    // scope; the row gives id, element and value.
    for (const auto& [id, element, value] : c.deckValues)
        host.controller(0).setValue(id, 0, element, value);
    clearRecords();
    for (const Message& message : c.messages)
        send(message);
    EXPECT_EQ(writes(0), c.deck0);
    // Only output since clearRecords counts, so anything the setup sent to the pad is left out.
    EXPECT_EQ(output(), c.feedback);
}

// The rows are numbered in the test names. The trace set in the test adds the readable name when
// one fails.
INSTANTIATE_TEST_SUITE_P(Cases, UserInputSpecialTest, ::testing::ValuesIn(kSpecialCases));

TEST_F(UserInputFastPathTest, ActivePlayerAndMidiLayerConnections)
{
    startPad();
    // The last argument is a fixed value, written in place of the button's own 1. The value counts
    // players from 0 and GetActivePlayer from 1, so 2 makes player 3 active.
    script("InputLib.DirectConnect(0, 0x90, 0x13, 0, 0, 0, 0, 0, 0, 0, 64519, 0, 0, 2)");
    script("InputLib.DirectConnect(0, 0x90, 0x14, 0, 0, 0, 0, 0, 0, 0, 64519, 0, 0, 7)");
    script("InputLib.DirectConnect(0, 0x90, 0x15, 0, 0, 0, 0, 0, 0, 0, 64520, 0, 0, 5)");
    send({0x90, 0x13, 127});
    EXPECT_EQ(evaluate(0, "InputLib.GetActivePlayer()"), "3");
    send({0x90, 0x14, 127}); // out of range: the player stays
    EXPECT_EQ(evaluate(0, "InputLib.GetActivePlayer()"), "3");
    send({0x90, 0x15, 127});
    EXPECT_EQ(instance(0).midiLayer(), 5);
    // The value 7 is still written to the deck although the active player did not change: the
    // range check guards the player, not the write.
    EXPECT_EQ(writes(0), "64519/0=2 64519/0=7 64520/0=5");

    // On the HS5500 a new active player releases the scratch of the instance's decks.
    script("InputLib.RegisterControl(6)");
    clearRecords();
    send({0x90, 0x13, 127});
    EXPECT_EQ(writes(0), "64007/0=0 64006/1=0 64519/0=2");
    // The second deck gets the same two release writes, but 64519 goes only to the deck the
    // connection names.
    EXPECT_EQ(writes(1), "64007/0=0 64006/1=0");
    EXPECT_EQ(instance(0).platterDeck(1).scratchCounter, 400);
}

// ---------------------------------------------------------------------------------------------
// Platter messages of the motorised units

struct PlatterCase
{
    const char* name;
    // Decides the path: models 4 and 6 send jog and touch to the platter logic, while model 2
    // treats both as plain connections.
    int32_t model;
    std::vector<std::tuple<uint32_t, uint32_t, float>> deckValues;
    // Script text run in the same chunk, right after RegisterControl.
    const char* setup;
    Message message;
    const char* deck0;
};

// Jog and touch connected to the pitch: only units without a platter set it.
const PlatterCase kPlatterCases[] = {
    {"S3700 jog with the motor off", 4, {}, "", {0xB0, 0x51, 70}, "64517/0=6"},
    // Period A of 4865 gives a speed of about 1; speed B is still 0: the speeds differ.
    {"S3700 jog while the motor scratches",
     4,
     {{64008, 1, 1.0f}, {64089, 0, 1.0f}, {64012, 0, -0.5f}},
     "",
     {0xB0, 0x51, 70},
     "64006/0=1 64059/0=1200 64012/0=0"},
    {"HS5500 jog while scratching", 6, {{64011, 0, 1.0f}}, "", {0xB0, 0x51, 70}, "64005/0=1200"},
    {"HS5500 jog without scratch", 6, {}, "", {0xB0, 0x51, 70}, "64517/0=6"},
    {"S3700 touch", 4, {}, "", {0xB0, 0x56, 70}, ""},
    {"model 2 jog is a plain connection", 2, {}, "", {0xB0, 0x51, 70}, "64060/0=6"},
    {"model 2 touch is a plain connection", 2, {}, "", {0xB0, 0x56, 70}, "64060/0=6"},
};

class UserInputPlatterTest : public UserInputFastPathTest, public ::testing::WithParamInterface<PlatterCase>
{
};

// Both connections name 64060, so a write to 64060 means the message was handled as a plain
// connection. The platter logic writes other ids: the offset 70 - 64 = 6 goes to 64517, or as 6 *
// 200 = 1200 samples to 64059 or 64005 while the deck scratches.
TEST_P(UserInputPlatterTest, JogAndTouchMessagesOfMotorisedUnitsGoToThePlatter)
{
    const PlatterCase& c = GetParam();
    SCOPED_TRACE(c.name);
    startPad();
    script("InputLib.DirectConnect(0, 0xB0, 0x51, 0, 0, 0, 0, 6, 0, 0, 64060, 0, 0) "
           "InputLib.DirectConnect(0, 0xB0, 0x56, 0, 0, 0, 0, 6, 0, 0, 64060, 0, 0) "
           "InputLib.RegisterControl(" +
           std::to_string(c.model) + ") " + c.setup);
    // Controllers 26 to 28 carry one period in 7-bit parts: 38 * 128 + 1 = 4865, with the 0 of
    // controller 26 adding nothing. They go to every model, so the rows differ just in how the jog
    // message is handled.
    for (const Message& period : std::initializer_list<Message>{{0xB0, 26, 0}, {0xB0, 27, 38}, {0xB0, 28, 1}})
        send(period);
    // The deck state comes after the periods, so these are handled before the deck looks as if it
    // were scratching; clearRecords then drops whatever they wrote.
    for (const auto& [id, element, value] : c.deckValues)
        host.controller(0).setValue(id, 0, element, value);
    clearRecords();
    send(c.message);
    EXPECT_EQ(writes(0), c.deck0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputPlatterTest, ::testing::ValuesIn(kPlatterCases));

// Platter state is kept for a few decks only, while a connection can name any deck number. A deck
// without such state has to fall back to a plain write, or to nothing when the controller does not
// exist.
TEST_F(UserInputFastPathTest, PlatterLogicOnlyForDecksWithPlatterRecords)
{
    startPad();
    // Deck 5 exists but has no platter record; decks 9 and 40 do not exist at all. The button on
    // deck 40 covers the cue path, which would look at platter state on both press and release.
    script("InputLib.RegisterControl(4) "
           "InputLib.DirectConnect(0, 0xB0, 0x51, 0, 0, 0, 0, 6, 0, 5, 64060, 0, 0) "
           "InputLib.DirectConnect(0, 0xB0, 0x52, 0, 0, 0, 0, 6, 0, 9, 64060, 0, 0) "
           "InputLib.DirectConnect(0, 0x90, 0x11, 0, 0, 0, 0, 0, 0, 40, 64506, 0, 0)");
    send({0xB0, 0x51, 70}); // the master: a plain parameter
    EXPECT_EQ(writes(5), "64060/0=6");
    send({0xB0, 0x52, 70}); // no such controller: nothing, and nothing breaks
    send({0x90, 0x11, 127});
    send({0x90, 0x11, 0});
    // The one write is the master's from above; the records are not cleared in between.
    EXPECT_EQ(allWrites(), 1u);
    EXPECT_EQ(scriptCalls(0), "");
}

TEST_F(UserInputFastPathTest, HandOnTheTouchRingScratchesAndReleases)
{
    startPad();
    // The model and the emulation switch have to be set before the touch messages, since the touch
    // ring is handled by the platter logic of the registered unit.
    script("InputLib.RegisterControl(6) InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0) "
           "InputLib.DirectConnect(0, 0xB0, 0x56, 0, 0, 0, 0, 6, 0, 0, 64060, 0, 0)");
    host.controller(0).setValue(64022, 0, 0, 1.0f);
    clearRecords();
    // A still hand: 150 unmoved touches make one hold step; the second makes the release.
    for (int32_t at = 0; at < 150; ++at)
        send({0xB0, 0x56, 64});
    EXPECT_EQ(writes(0), "");
    // The first 150 touches change only the deck's own state and write nothing. The second batch
    // has to build on this 1, so the two batches must run without another touch value between
    // them.
    EXPECT_EQ(instance(0).platterDeck(0).scratchHold, 1);
    for (int32_t at = 0; at < 150; ++at)
        send({0xB0, 0x56, 64});
    EXPECT_EQ(writes(0), "64006/1=1");
    EXPECT_EQ(instance(0).platterDeck(0).scratchHold, 3);
    // Then a moving hand scratches.
    clearRecords();
    // 70 is 6 away from the resting value 64, the same offset that touchCount shows below. One
    // moved touch is enough to leave the hold.
    send({0xB0, 0x56, 70});
    EXPECT_EQ(writes(0), "64004/0=-1 64007/0=1");
    EXPECT_EQ(instance(0).platterDeck(0).touchCount, 6);
    // A release while the deck scratches ends the scratch.
    host.controller(0).setValue(64011, 0, 0, 1.0f);
    clearRecords();
    for (int32_t at = 0; at < 150; ++at)
        send({0xB0, 0x56, 64});
    // With 64011 set, 150 still touches end the scratch through 64007 and 64013, where the still
    // hand above wrote 64006.
    EXPECT_EQ(writes(0), "64007/0=0 64013/0=1");
}

struct PeriodCase
{
    int32_t model;
    // The entries expected before the marker. Each ends with "|", so the marker can be appended
    // directly.
    const char* calls;
};

// Model 4 consumes the three period messages; model 2 passes them on unchanged, which shows that
// the script would hear them if nothing took them.
const PeriodCase kPeriodCases[] = {
    {4, ""},
    {2, "short 0 176 26 0|short 0 176 27 38|short 0 176 28 1|"},
};

class UserInputPeriodTest : public UserInputFastPathTest, public ::testing::WithParamInterface<PeriodCase>
{
};

TEST_P(UserInputPeriodTest, S3700PeriodMessagesNeverReachTheScript)
{
    const PeriodCase& c = GetParam();
    // The model is registered while the map loads, so it is in place before the first period
    // message.
    startPad("InputLib.RegisterControl(" + std::to_string(c.model) + ")");
    for (const Message& period : std::initializer_list<Message>{{0xB0, 26, 0}, {0xB0, 27, 38}, {0xB0, 28, 1}})
        send(period);
    send({0x90, 1, 1}); // a marker the script sees
    // Messages are handled in order, so a period that got through would stand before the marker.
    // The number to wait for is the marker alone, or three periods and the marker.
    EXPECT_EQ(scriptCalls(c.model == 4 ? 1 : 4), std::string(c.calls) + "short 0 144 1 1");
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputPeriodTest, ::testing::ValuesIn(kPeriodCases));

TEST_F(UserInputFastPathTest, PeriodMessagesGiveThePlatterSpeed)
{
    startPad("InputLib.RegisterControl(4)");
    for (const Message& period : std::initializer_list<Message>{{0xB0, 26, 0}, {0xB0, 27, 38}, {0xB0, 28, 1}})
        send(period);
    // 4865 units of 250 ns at 1480 steps per turn.
    const double speed = 1.0 / (4865 * 2.5e-7) / (1480 * 0.55555555555555);
    EXPECT_NEAR(instance(0).platterDeck(0).speedA, speed, 1e-6);
    // Controllers 26 to 28 set speed A alone; speed B has its own three controllers, 29 to 31.
    EXPECT_EQ(instance(0).platterDeck(0).speedB, 0.0f);
    for (const Message& period : std::initializer_list<Message>{{0xB0, 29, 0}, {0xB0, 30, 38}, {0xB0, 31, 1}})
        send(period);
    // Period B is smoothed: the first one counts a twentieth.
    EXPECT_NEAR(instance(0).platterDeck(0).speedB, 0.05 * speed, 1e-6);
}

TEST_F(UserInputFastPathTest, SteadyPlatterPeriodsHandTheDeckToTheMotor)
{
    startPad("InputLib.RegisterControl(4)");
    const float speed = float(1.0 / (4865 * 2.5e-7) / (1480 * 0.55555555555555));
    // The pitch is set to exactly the speed that the periods give, so the smoothed speed B
    // approaches it and the difference can fall below 0.01.
    host.controller(0).setValue(64060, 0, 0, speed);
    host.controller(0).setValue(64022, 0, 0, 1.0f);
    host.controller(0).setValue(64059, 0, 0, 2000.0f);
    clearRecords();
    // Period B is smoothed: about 90 messages bring it within 0.01 of the pitch, then 20 steady.
    int32_t sent = 0;
    // Stops at the first write, so the records hold just what that group of messages caused. The
    // limit of 400 ends the loop if the deck is never handed over.
    while (host.controller(0).writes().empty() && sent < 400) {
        for (const Message& period : std::initializer_list<Message>{{0xB0, 29, 0}, {0xB0, 30, 38}, {0xB0, 31, 1}})
            send(period);
        // Counts groups of three controller messages, each giving one complete period.
        ++sent;
    }
    // Each period closes a twentieth of the gap, so after n of them 0.95^n is left: 0.0104 after
    // 89 and 0.0099 after 90. The steady periods come on top, which puts the handover well inside
    // 90 to 200.
    EXPECT_GT(sent, 90);
    EXPECT_LT(sent, 200);
    EXPECT_EQ(writes(0), "64008/1=1");
    const ZvPlatterDeck deck = instance(0).platterDeck(0);
    EXPECT_EQ(deck.jogCount, 10); // 2000 / the jog factor 200
    EXPECT_EQ(deck.scratchSpeedScale, 1.0f);
    EXPECT_EQ(deck.scratchCounter, 250);
}

// ---------------------------------------------------------------------------------------------
// The motor-platter tick

TEST_F(UserInputFastPathTest, TickFadesAHeldCueOutAndStopsTheDeck)
{
    startPad();
    script("InputLib.DirectConnect(0, 0x90, 0x11, 0, 0, 0, 0, 0, 0, 0, 64506, 0, 0) InputLib.RegisterControl(4) "
           "InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0) InputLib.ScheduleParameter(0, 64518, 0, 5, 1, 0)");
    // The state of a playing deck, with 64031 at -12 rather than -6. The last write of 64031 in
    // this test has to come back to that value.
    for (const auto& [id, element, value] : std::initializer_list<std::tuple<uint32_t, uint32_t, float>>{
             {64514, 0, 0.0f}, {64022, 0, 1.0f}, {64000, 0, 1.0f}, {64062, 0, 0.0f}, {64031, 1, -12.0f}})
        host.controller(0).setValue(id, 0, element, value);
    send({0x90, 0x11, 127}); // cue held, motor off
    // Set again after the cue because the tick works on a deck whose 64008 element 1 is on.
    host.controller(0).setValue(64008, 0, 1, 1.0f);

    host.controller(0).setValue(64031, 0, 1, -30.0f);
    clearRecords();
    driver->tick();
    // One tick takes 3 off the value: -30 becomes -33. Nothing else is written while the fade is
    // still under way.
    EXPECT_EQ(writes(0), "64031/1=-33");

    // Set directly instead of ticking down to it; at this level the next tick ends the fade.
    host.controller(0).setValue(64031, 0, 1, -38.0f);
    clearRecords();
    driver->tick();
    // The order and the offsets both matter: the deck is muted at -70 and stopped, the cue is
    // pressed and released at 3000, and only at 5000 does 64031 return to the -12 it had before
    // the cue. 64008 goes off last, at 6000.
    EXPECT_EQ(writes(0), "64031/1=-70 64000/0=0 64012/0=1@1000 64506/0=1@3000 64506/0=0@3000 64031/1=-12@5000 "
                         "64008/1=0@6000");
    // The end of the fade also clears the held cue, which would otherwise keep blocking play, cue
    // and hot cues.
    EXPECT_FALSE(instance(0).platterDeck(0).cueHeld);
    EXPECT_EQ(instance(0).platterDeck(0).scratchCounter, 250);
}

struct QuietTickCase
{
    const char* name;
    // Each row leaves out or changes one condition of the tick: the model, the emulation switch,
    // bend mode off, or a deck that has a platter record.
    const char* setup;
};

const QuietTickCase kQuietTickCases[] = {
    {"model 6", "InputLib.RegisterControl(6) InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0)"},
    {"emulation off", "InputLib.RegisterControl(4)"},
    {"bend mode", "InputLib.RegisterControl(4) InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0) "
                  "InputLib.ScheduleParameter(0, 64514, 0, 0, 1, 0)"},
    // Offset 3 and player 4: deck 6, beyond the four platter records.
    {"deck beyond the records", "InputLib.RegisterControl(4) InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0) "
                                "InputLib.SetPlayerIdStartOfs(3) InputLib.SetActivePlayer(7)"},
};

class UserInputQuietTickTest : public UserInputFastPathTest, public ::testing::WithParamInterface<QuietTickCase>
{
};

TEST_P(UserInputQuietTickTest, TickWritesNothingWithoutTheEmulatedS3700Deck)
{
    SCOPED_TRACE(GetParam().name);
    startPad();
    script(GetParam().setup);
    // Decks 0 to 2 are all switched on, so a quiet tick is due to the row's condition and not to a
    // deck that was off.
    for (uint32_t deck = 0; deck < 3; ++deck)
        host.controller(deck).setValue(64008, 0, 1, 1.0f);
    clearRecords();
    driver->tick();
    // Checked over all controllers, because the active player decides which deck a tick would
    // touch.
    EXPECT_EQ(allWrites(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputQuietTickTest, ::testing::ValuesIn(kQuietTickCases));

TEST_F(UserInputFastPathTest, TickPinsTheDeckToAPlatterAtRest)
{
    startPad();
    // The same setup as the "emulation off" row above plus the switch itself, so here the tick
    // does write.
    script("InputLib.RegisterControl(4) InputLib.ScheduleParameter(0, 64518, 0, 9, 1, 0)");
    host.controller(0).setValue(64008, 0, 1, 1.0f);
    clearRecords();
    driver->tick();
    // No period message was sent, so both platter speeds are still 0 and the deck's speed and step
    // count are set to 0 with them.
    EXPECT_EQ(writes(0), "64012/0=0 64059/0=0");
}

// ---------------------------------------------------------------------------------------------
// HID

class UserInputHidPathTest : public UserInputFastPathTest
{
protected:
    // The test device: report = [buttons, X0, X1, Y0, Y1, Y2]; cookie 3 is X, 2 is Y.
    static constexpr uint32_t kX = 3;
    static constexpr uint32_t kY = 2;

    // Repeats are dropped, so the marker report after each batch adds only its button.
    void startHid(const std::string& extra)
    {
        // The node names the device for queueReport, so this has to run before sendReports.
        node_ = startHidPad(extra, true);
        ASSERT_EQ(run(0, "calls = {}"), "");
        clearRecords();
    }

    // Queues the reports, then toggles button 8 and waits for the script to hear it: every report
    // before it has been handled. Answers the script's calls for X and Y in between.
    std::string sendReports(const std::vector<std::array<uint8_t, 5>>& values)
    {
        // The button byte stays as the last marker left it, so these reports differ only in X and
        // Y. The list must not be empty, as its last entry is repeated for the marker.
        for (const auto& v : values)
            hid.queueReport(node_, {buttons_, v[0], v[1], v[2], v[3], v[4]});
        // Toggled rather than set: a second report with the same button state would be a repeat,
        // which is dropped, and the script would not hear the marker.
        buttons_ ^= 0x80;
        // X and Y repeat the last report, so the marker adds no X or Y call and no extra write.
        hid.queueReport(node_, {buttons_, values.back()[0], values.back()[1], values.back()[2], values.back()[3],
                                values.back()[4]});
        ++markers_;
        // The read thread works on its own time, so the wait polls. After 20 seconds the loop ends
        // without an error here, and the caller's comparison fails on the incomplete result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string all;
        for (;;) {
            all = evaluate(0, "table.concat(calls, '|')");
            // The list is not emptied between batches, so the total number of markers is awaited.
            // The text compared stops before the rest of the entry, so press and release both
            // count.
            if (count(all, "hid 0 6554") >= markers_ || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Keep the calls before this batch's marker, without the markers.
        std::string kept;
        size_t seen = 0;
        std::istringstream parts(all);
        for (std::string part; std::getline(parts, part, '|');) {
            // rfind with position 0 tests for a prefix without searching the rest of the entry.
            if (part.rfind("hid 0 6554", 0) == 0) {
                if (++seen == markers_) break;
                continue;
            }
            // An entry belongs to this batch when all earlier markers are behind it. In the second
            // batch markers_ is 2, so entries are kept while seen is 1.
            if (seen + 1 == markers_) kept += (kept.empty() ? "" : "|") + part;
        }
        return kept;
    }

    static size_t count(const std::string& text, const std::string& part)
    {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }

    std::string node_;
    uint8_t buttons_ = 0;
    // Counts over the whole test, as calls does. Emptying calls between batches without resetting
    // this would make the wait run to its deadline.
    size_t markers_ = 0;
};

TEST_F(UserInputHidPathTest, FiltersHoldBackSmallChangesAndRepeatsAreDropped)
{
    // The pairs give a byte and the largest change held back: up to 2 in byte 2 of Y, and any
    // change at all in byte 0.
    startHid("InputLib.SetRecieveFilter(2, 2) InputLib.SetRecieveFilter(0, 255)");
    // Y2 moves 0x40, 0x41 (passes: the reference is 0), 0x43 (within 2 of 0x41: held, a
    // repeat), 0x44; Y0 always reads 0 once the reference exists.
    const std::string heard =
        sendReports({{0, 0, 5, 0, 0x40}, {0, 0, 9, 0, 0x41}, {0, 0, 7, 0, 0x43}, {0, 0, 7, 0, 0x44}});
    // Each entry shows the cookie, the number of bytes and the bytes. The first Y report comes
    // through unfiltered with 5 in byte 0. 0x43 is missing because it is 2 from 0x41, while 0x44
    // is 3 away and passes as 68.
    EXPECT_EQ(heard, "hid 0 2 3 5 0 64|hid 0 3 2 0 0|hid 0 2 3 0 0 65|hid 0 2 3 0 0 68");
}

struct HidCase
{
    const char* name;
    const char* setup; // after DirectConnect() and RegisterHidButton() cleared the lists
    // The first report sets the old values for the comparison; the writes expected in deck0 come
    // from the others, so a row needs at least two.
    std::vector<std::array<uint8_t, 5>> reports;
    const char* deck0;
};

// Knobs divide by 255: 51 gives 0.2 and 102 gives 0.4. Jog configs 2 to 5 choose the sign by how
// many bytes changed: with config 4, byte 0 going from 10 to 12 gives 2 if it changes alone and -2
// if byte 1 changes too. Config 2 with one byte keeps an unsigned result, so 10 to 8 gives 254.
TEST_F(UserInputHidPathTest, ElementChangesDriveConnectionsByType)
{
    startHid("");
    // Connection arguments: instance, cookie, byte index, bits, shift cookie, shift byte, shift
    // bits, type, config, deck, parameter, scope, element [, value].
    const HidCase cases[] = {
        {"knob", "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)", {{0, 0, 0, 0, 0}, {51, 0, 0, 0, 0}},
         "64060/0=0.2"},
        {"knob inverted", "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 1, 1, 0, 64060, 0, 0)",
         {{0, 0, 0, 0, 0}, {51, 0, 0, 0, 0}}, "64060/0=0.8"},
        {"pan", "InputLib.DirectConnect(0, 3, 1, 0, 0, 0, 0, 2, 0, 0, 64060, 0, 0)", {{0, 0, 0, 0, 0}, {0, 255, 0, 0, 0}},
         "64060/0=1"},
        {"only the first changed byte", "InputLib.DirectConnect(0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)",
         {{0, 0, 0, 0, 0}, {5, 255, 0, 0, 0}}, ""},
        {"exact value", "InputLib.DirectConnect(0, 3, 0, 7, 0, 0, 0, 8, 0, 0, 64060, 0, 0, 0.5)",
         {{0, 0, 0, 0, 0}, {6, 0, 0, 0, 0}, {7, 0, 0, 0, 0}}, "64060/0=0.5"},
        {"jog forward over the wrap", "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 6, 0, 0, 64060, 0, 0)",
         {{250, 0, 0, 0, 0}, {3, 0, 0, 0, 0}}, "64060/0=4"},
        {"jog back over the wrap", "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 6, 0, 0, 64060, 0, 0)",
         {{2, 0, 0, 0, 0}, {250, 0, 0, 0, 0}}, "64060/0=-3"},
        {"rotary inverted", "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 7, 1, 0, 64060, 0, 0)",
         {{10, 0, 0, 0, 0}, {12, 0, 0, 0, 0}}, "64060/0=-2"},
        // Y bytes 0 and 1: one byte changing, or both (the connection then reads the second).
        {"jog config 2, one byte", "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 6, 2, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 8, 10, 0}}, "64060/0=254"},
        {"jog config 2, two bytes", "InputLib.DirectConnect(0, 2, 1, 0, 0, 0, 0, 6, 2, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 15, 0}}, "64060/0=-5"},
        {"jog config 3, one byte", "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 6, 3, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 10, 0}}, "64060/0=-2"},
        {"jog config 3, two bytes", "InputLib.DirectConnect(0, 2, 1, 0, 0, 0, 0, 6, 3, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 15, 0}}, "64060/0=5"},
        {"jog config 4, one byte", "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 6, 4, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 10, 0}}, "64060/0=2"},
        {"jog config 4, two bytes", "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 6, 4, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 15, 0}}, "64060/0=-2"},
        {"jog config 5, one byte", "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 6, 5, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 10, 0}}, "64060/0=-2"},
        {"jog config 5, two bytes", "InputLib.DirectConnect(0, 2, 0, 0, 0, 0, 0, 6, 5, 0, 64060, 0, 0)",
         {{0, 0, 10, 10, 0}, {0, 0, 12, 15, 0}}, "64060/0=2"},
        {"button", "InputLib.RegisterHidButton(0, 3, 0, 1) "
                   "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 64060, 0, 0)",
         {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, "64060/0=1 64060/0=0"},
        {"negative mask: pressed when the byte falls",
         "InputLib.RegisterHidButton(0, 3, 0, -255) "
         "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 64060, 0, 0)",
         {{5, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {5, 0, 0, 0, 0}}, "64060/0=1 64060/0=0"},
        {"two buttons of one byte",
         "InputLib.RegisterHidButton(0, 3, 0, 1) InputLib.RegisterHidButton(0, 3, 0, 2) "
         "InputLib.DirectConnect(0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 64060, 0, 0) "
         "InputLib.DirectConnect(0, 3, 0, 2, 0, 0, 0, 0, 0, 0, 64061, 0, 0)",
         {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
         "64060/0=1 64061/0=1 64061/0=0 64060/0=0"},
        {"shifted knob", "InputLib.RegisterHidButton(0, 3, 1, 1) "
                         "InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0) "
                         "InputLib.DirectConnect(0, 3, 0, 0, 3, 1, 1, 1, 0, 0, 64061, 0, 0)",
         {{0, 0, 0, 0, 0}, {51, 0, 0, 0, 0}, {51, 1, 0, 0, 0}, {102, 1, 0, 0, 0}, {102, 0, 0, 0, 0},
          {51, 0, 0, 0, 0}},
         "64060/0=0.2 64061/0=0.4 64060/0=0.2"},
    };
    for (const HidCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The connections and the registered buttons are cleared separately; a button left over
        // from an earlier row would change how the same byte of X is handled.
        ASSERT_EQ(run(0, std::string("InputLib.DirectConnect() InputLib.RegisterHidButton() ") + c.setup), "");
        // Sent as a batch of its own, so that it has been handled before clearRecords drops its
        // writes. The values left by the previous row would otherwise cause writes here.
        sendReports({c.reports[0]});
        clearRecords();
        sendReports({c.reports.begin() + 1, c.reports.end()});
        // Read after sendReports has seen the marker, so the read thread has finished with every
        // report of the row.
        EXPECT_EQ(writes(0), c.deck0);
    }
}

TEST_F(UserInputHidPathTest, TheFirstReportOfACookieReachesTheScript)
{
    startHid("InputLib.DirectConnect(0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 64060, 0, 0)");
    // The first report of X goes to the script although the knob would take it; the next
    // change is the knob's (and Y's repeat is dropped).
    EXPECT_EQ(sendReports({{51, 0, 0, 0, 0}}), "hid 0 2 3 0 0 0|hid 0 3 2 51 0");
    // The first X report went to the script, so the knob's connection must not have written as
    // well.
    EXPECT_EQ(writes(0), "");
    EXPECT_EQ(sendReports({{102, 0, 0, 0, 0}}), "");
    // 102 / 255 = 0.4. The empty answer above and this single write show that the change was taken
    // by the connection and not also passed to the script.
    EXPECT_EQ(writes(0), "64060/0=0.4");
}

} // namespace
