// Controller displays as a map drives them: InputLib.DisplayOut calls against the messages a
// Denon unit's MIDI output gets and the reports the DAC3 gets, and the LED and symbol codes
// GetLedCode and GetDisplaySymbolCode answer.
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;

namespace {

using Bytes = std::vector<uint8_t>;
using Output = std::vector<Bytes>;

// Holds what the Denon and DAC3 tests share: a way to start either kind of unit, and sent(), which
// returns just the output of one chunk. A test starts its unit first, because sent() runs the
// chunk in instance 0 and reads the log of that unit's output.
class UserInputDisplayTest : public UserInputFixture
{
protected:
    // The pad is the same for each Denon model. The model comes from the RegisterControl call that
    // the tests put into the chunk, so one started pad can go through several models.
    void startDenon() { startPad(); }

    // Output reports of the DAC3's size: an id and three bytes.
    void startDac3() { node_ = startHidPad("InputLib.RegisterControl(0x1000)", false, 3); }

    // What the chunk sent: MIDI messages, or with `hidOutput` HID reports.
    Output sent(const std::string& chunk, bool hidOutput = false)
    {
        // The log also holds what earlier chunks sent. With 4 entries before the chunk and 6 after
        // it, the result is entries 4 and 5.
        const size_t before = hidOutput ? hid.writes(node_).size() : midi->written(0).size();
        // An empty string means that the chunk ran without a Lua error. The check is not fatal, so
        // the caller still gets the output and can report on it as well.
        EXPECT_EQ(run(0, chunk), "") << chunk;
        const Output all = hidOutput ? hid.writes(node_) : midi->written(0);
        // This relies on a log that grows: if the chunk could shorten it, the start of the slice
        // would lie past its end.
        return {all.begin() + std::ptrdiff_t(before), all.end()};
    }

    // Set by startDac3() and empty after startDenon(), so a test may ask sent() for HID reports
    // only once startDac3() has run.
    std::string node_;
};

// One Lua call and its value as text. "nil" stands for an id or model that has no code, which is a
// different answer from the code 0 of a reserved LED.
struct CodeCase
{
    const char* call;
    const char* result;
};

// Both functions take the model as their first argument, so the DAC3's 0x1000 can be asked about
// while a Denon pad runs and without RegisterControl. The third argument of GetLedCode is the
// page: LED 5 of model 1 has code 42 on page 0 and 110 on pages 1 and 3.
TEST_F(UserInputDisplayTest, LedAndSymbolCodesPerModel)
{
    startDenon();
    const CodeCase cases[] = {
        {"InputLib.GetLedCode(4, 110)", "0"}, // reserved LED
        {"InputLib.GetLedCode(1, 5, 1)", "110"},
        {"InputLib.GetLedCode(1, 5, 0)", "42"},
        {"InputLib.GetLedCode(1, 5, 3)", "110"},
        {"InputLib.GetLedCode(2, 187)", "1"},
        {"InputLib.GetLedCode(8, 53)", "38"},
        {"InputLib.GetLedCode(0x1000, 215)", "11"},
        {"InputLib.GetLedCode(4, 87)", "nil"}, // the All id is no LED
        {"InputLib.GetLedCode(4, 126)", "nil"},
        {"InputLib.GetLedCode(0, 5)", "nil"},
        {"InputLib.GetLedCode(4)", "nil"},
        {"InputLib.GetLedCode(7, 5)", "nil"},
        {"InputLib.GetDisplaySymbolCode(3, 1)", "nil"},
        {"InputLib.GetDisplaySymbolCode(0x1000, 112)", "14"},
        {"InputLib.GetDisplaySymbolCode(0x1000, 98)", "0"},
        {"InputLib.GetDisplaySymbolCode(4, 46)", "71"},
        {"InputLib.GetDisplaySymbolCode(6, 70)", "29"},
        {"InputLib.GetDisplaySymbolCode(5, 0)", "nil"},
        {"InputLib.GetDisplaySymbolCode(2, 97)", "nil"},
    };
    for (const CodeCase& c : cases)
        EXPECT_EQ(evaluate(0, c.call), c.result) << c.call;
}

// What one All id sends: the number of messages and the two at the ends, which pin the order
// without a list of each message. Both ends are left empty where the count is 0.
struct AllCase
{
    int32_t model;
    // The order is display, action, id, channel. In "1, 2, 17, 0" for model 8 the status is 0xB0 +
    // channel 0 + display 1 = 0xB1, and action 2 goes to controller 76.
    const char* call; // DisplayOut's arguments
    size_t count;
    Bytes first;
    Bytes last;
};

TEST_F(UserInputDisplayTest, AllIdsLightEveryLedAndSymbolOfTheModel)
{
    startDenon();
    const AllCase cases[] = {
        // LEDs: code 0 is skipped (three on the S3700).
        {4, "0, 1, 87, 0", 35, {0xB0, 74, 1}, {0xB0, 74, 72}},
        {1, "0, 1, 0, 0", 16, {0xB0, 74, 9}, {0xB0, 74, 43}},
        {1, "1, 0, 0, 2", 16, {0xB2, 75, 96}, {0xB2, 75, 111}}, // page 1; the status keeps the channel
        {8, "1, 2, 17, 0", 36, {0xB1, 76, 90}, {0xB1, 76, 38}},
        {5, "0, 1, 54, 3", 32, {0xB3, 74, 2}, {0xB3, 74, 59}},
        {6, "1, 1, 126, 0", 38, {0xB1, 74, 2}, {0xB1, 74, 70}},
        {3, "0, 1, 165, 0", 20, {0xB0, 74, 2}, {0xB0, 74, 59}},
        {2, "0, 1, 186, 0", 16, {0xB0, 74, 1}, {0xB0, 74, 58}},
        // Symbols.
        {5, "1, 4, 0, 0", 25, {0xB1, 77, 0x01}, {0xB1, 77, 0x20}},
        {4, "0, 3, 26, 0", 25, {0xB0, 78, 0x01}, {0xB0, 78, 0x20}},
        {6, "0, 5, 52, 0", 18, {0xB0, 79, 0x01}, {0xB0, 79, 0x1D}},
        {2, "0, 4, 71, 0", 25, {0xB0, 77, 0x01}, {0xB0, 77, 0x20}},
        {3, "0, 4, 71, 0", 0, {}, {}},
    };
    for (const AllCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + ": " + c.call);
        // The model is registered in the same chunk, so a message sent by RegisterControl itself
        // would be counted too and fail the comparison.
        const Output output = sent("InputLib.RegisterControl(" + std::to_string(c.model) + ") InputLib.DisplayOut(" +
                                   c.call + ")");
        // Fatal, because front() and back() below must not be called on an empty output.
        ASSERT_EQ(output.size(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(output.front(), c.first);
        EXPECT_EQ(output.back(), c.last);
        // The first and last messages say nothing about those in between, so each message is
        // checked for the code 0 that has to be skipped.
        for (const Bytes& message : output)
            EXPECT_NE(message[2], 0) << "an id without an LED was sent";
    }
}

// One DisplayOut call and the whole output it must produce. The Denon table and the DAC3 table
// share this type; the output holds three-byte MIDI messages in the first and four-byte HID
// reports in the second.
struct DisplayCase
{
    const char* name;
    // The Denon test builds its RegisterControl call from this. The DAC3 test does not read it,
    // since the map of startDac3() has already registered 0x1000.
    int32_t model;
    const char* call; // DisplayOut's arguments
    // Compared as a whole, order included. An empty list demands that the call sends nothing, and
    // sent() still checks that it raises no Lua error.
    Output output;
};

// DN-S3700 4, DN-HC4500 5, DN-HS5500 6, DN-S1200 2, DN-HC1000S 1, DN-HD2500 3, DN-SC2000 8.
const DisplayCase kDenonCases[] = {
    // LEDs: display ids and channels per model.
    {"S3700 LED on", 4, "0, 1, 88, 0", {{0xB0, 74, 1}}},
    {"S3700 has one display", 4, "1, 1, 88, 0", {}},
    {"S3700 reserved LED", 4, "0, 1, 110, 0", {}},
    {"S3700 LED of another model", 4, "0, 1, 55, 0", {}},
    {"HC1000S page 1 keeps the channel", 1, "1, 1, 5, 2", {{0xB2, 74, 110}}},
    {"HC1000S has two pages only", 1, "2, 1, 5, 2", {}},
    {"HC4500 second deck adds to the channel", 5, "1, 0, 55, 2", {{0xB3, 75, 2}}},
    {"HD2500 second deck", 3, "1, 2, 166, 0", {{0xB1, 76, 2}}},
    {"SC2000 negative display id", 8, "-1, 1, 18, 0", {}},
    {"S1200 one display", 2, "1, 1, 187, 0", {}},
    // Symbols.
    {"HC4500 symbol on deck 2", 5, "1, 4, 1, 0", {{0xB1, 77, 0x01}}},
    {"S3700 symbol on display 1", 4, "1, 4, 27, 0", {}},
    {"HC1000S has no symbols", 1, "0, 4, 1, 0", {}},
    // Digits.
    {"digit", 2, "0, 6, 0, 12, 3", {{0xB3, 64, 12}}},
    {"negative digit", 6, "1, 6, 5, -9, 0", {{0xB1, 70, 109}}},
    {"digit position 7", 6, "0, 6, 7, 5, 0", {}},
    // Bars.
    {"bar", 5, "0, 8, 30, 0", {{0xB0, 72, 30}}},
    {"bar above 100", 5, "0, 8, 150, 0", {{0xB0, 72, 100}}},
    {"inverted bar", 5, "0, 9, 30, 0", {{0xB0, 73, 30}}},
    {"inverted bar of the S3700", 4, "0, 9, 30, 0", {{0xB0, 73, 70}}},
    // Track numbers.
    {"track -5", 4, "0, 10, -5, 0", {{0xB0, 64, 110}, {0xB0, 65, 5}}},
    {"track 7", 4, "0, 10, 7, 0", {{0xB0, 64, 111}, {0xB0, 65, 7}}},
    {"track 123", 4, "0, 10, 123, 0", {{0xB0, 64, 1}, {0xB0, 65, 23}}},
    {"track above 999", 4, "0, 10, 1500, 0", {{0xB0, 64, 9}, {0xB0, 65, 99}}},
    {"track dashes", 6, "1, 10, -100, 0", {{0xB1, 64, 110}, {0xB1, 65, 110}}},
    {"track blanks", 6, "0, 10, -101, 0", {{0xB0, 64, 111}, {0xB0, 65, 111}}},
    // Pitch and BPM: three decimal points, the sign, two pairs of digits.
    {"pitch 2.5",
     5,
     "0, 11, 2.5, 0",
     {{0xB0, 78, 10}, {0xB0, 78, 11}, {0xB0, 77, 12}, {0xB0, 69, 1}, {0xB0, 70, 25}, {0xB0, 71, 0}}},
    {"pitch -12.5 on the S1200's second display",
     2,
     "1, 11, -12.5, 0",
     {{0xB1, 78, 10}, {0xB1, 77, 11}, {0xB1, 78, 12}, {0xB1, 69, 2}, {0xB1, 70, 12}, {0xB1, 71, 50}}},
    {"BPM 128.5",
     4,
     "0, 12, 128.5, 0",
     {{0xB0, 77, 10}, {0xB0, 78, 11}, {0xB0, 78, 12}, {0xB0, 69, 0}, {0xB0, 70, 12}, {0xB0, 71, 85}}},
    {"HS5500 pitch", 6, "0, 11, -3.25, 0", {{0xB0, 113, 3}, {0xB0, 114, 25}, {0xB0, 69, 2}}},
    {"HS5500 BPM", 6, "1, 12, 128.5, 0", {{0xB1, 115, 12}, {0xB1, 116, 85}}},
    // Time: 75.5 s at the mixer's 44100 Hz.
    {"time", 4, "0, 13, 44100 * 75.5, 0", {{0xB0, 66, 1}, {0xB0, 67, 15}, {0xB0, 68, 50}}},
    {"negative time", 5, "1, 13, -44100 * 75.5, 0", {{0xB1, 66, 101}, {0xB1, 67, 15}, {0xB1, 68, 50}}},
    // Nothing for unsupported combinations.
    {"no such action", 4, "0, 15, 1, 0", {}},
    {"no action", 4, "0", {}},
    {"time on the HC1000S", 1, "0, 13, 44100, 0", {}},
    {"infinite time", 4, "0, 13, math.huge, 0", {}},
    {"time of no number", 4, "0, 13, 0/0, 0", {}},
    {"text that is no string", 5, "0, 7, 12, 0, 0", {}},
    {"text row 3", 5, "0, 7, 'A', 2, 0", {}},
    {"text channel 6", 5, "1, 7, 'A', 0, 5", {}},
};

// Each row runs as a test with a fixture of its own, so nothing a unit remembers from one row,
// such as its model, reaches the next.
class UserInputDenonDisplayTest : public UserInputDisplayTest, public ::testing::WithParamInterface<DisplayCase>
{
};

TEST_P(UserInputDenonDisplayTest, DisplayOutSendsTheUnitsMessages)
{
    const DisplayCase& c = GetParam();
    // gtest names these tests by the row's number; the trace adds the readable name to a failure.
    SCOPED_TRACE(c.name);
    startDenon();
    // As an example, 44100 * 75.5 samples are 75.5 s, that is 1 min 15 s and 50 hundredths:
    // controllers 66, 67 and 68 get 1, 15 and 50. The negative time marks its sign by adding 100
    // to the minutes, hence 101.
    EXPECT_EQ(sent("InputLib.RegisterControl(" + std::to_string(c.model) + ") InputLib.DisplayOut(" + c.call + ")"),
              c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputDenonDisplayTest, ::testing::ValuesIn(kDenonCases));

TEST_F(UserInputDisplayTest, TextRowsGoToTheirCharacterAddresses)
{
    startDenon();
    // 17 characters on the HC4500: 12 shown and a closing space, two messages each.
    Output output = sent("InputLib.RegisterControl(5) InputLib.DisplayOut(0, 7, 'ABCDEFGHIJKLMNOPQ', 0, 0)");
    // 12 characters and the space make 13, at two messages each. The check is fatal because the
    // lines below index into the output.
    ASSERT_EQ(output.size(), 26u);
    EXPECT_EQ(output[0], (Bytes{0xB0, 1, 4})); // 'A' = 0x41
    // A character goes out as two halves of its code, the high one at the address and the low one
    // 32 above it: 0x41 gives 4 at 1 and 1 at 33. Character n, counted from 0, is therefore at
    // output[2 * n] and the entry after it.
    EXPECT_EQ(output[1], (Bytes{0xB0, 33, 1}));
    EXPECT_EQ(output[8], (Bytes{0xB0, 5, 4})); // the fifth character 'E'
    EXPECT_EQ(output[10], (Bytes{0xB0, 7, 4})); // the sixth 'F' skips address 6
    EXPECT_EQ(output[11], (Bytes{0xB0, 39, 6}));
    EXPECT_EQ(output[22], (Bytes{0xB0, 13, 4})); // the twelfth 'L' at 13 and 45
    EXPECT_EQ(output[23], (Bytes{0xB0, 45, 12}));
    EXPECT_EQ(output[24], (Bytes{0xB0, 88, 2})); // the space at 88 and 92
    EXPECT_EQ(output[25], (Bytes{0xB0, 92, 0}));

    // The second row of the S3700 has 16 places; Latin-1 letters use the unit's own codes and
    // a character outside Latin-1 shows as "?".
    output = sent("InputLib.RegisterControl(4) InputLib.DisplayOut(0, 7, '\xC3\xA9\xE2\x82\xAC\xC3\xA4', 1, 0)");
    // All 16 places are sent although the text has three characters: 16 * 2 = 32. The other 13
    // places are filled with spaces, so older text does not stay on the display.
    ASSERT_EQ(output.size(), 32u);
    EXPECT_EQ(output[0], (Bytes{0xB0, 14, 8})); // e acute: 82
    EXPECT_EQ(output[1], (Bytes{0xB0, 46, 2}));
    EXPECT_EQ(output[2], (Bytes{0xB0, 15, 3})); // the euro sign: '?' = 3F
    EXPECT_EQ(output[3], (Bytes{0xB0, 47, 15}));
    EXPECT_EQ(output[4], (Bytes{0xB0, 16, 14})); // a umlaut on the S3700: E4
    EXPECT_EQ(output[5], (Bytes{0xB0, 48, 4}));
    // The last places do not keep the distance of 32 between the halves: it is 4 from 108 to 112
    // and 8 from 109 to 117. The addresses cannot be worked out from the place alone.
    EXPECT_EQ(output[24], (Bytes{0xB0, 108, 2})); // place 13
    EXPECT_EQ(output[25], (Bytes{0xB0, 112, 0}));
    EXPECT_EQ(output[26], (Bytes{0xB0, 109, 2})); // place 14
    EXPECT_EQ(output[27], (Bytes{0xB0, 117, 0}));

    // The same umlaut on the HC4500's second deck, channel 1: code 91.
    output = sent("InputLib.RegisterControl(5) InputLib.DisplayOut(1, 7, '\xC3\xA4', 1, 1)");
    ASSERT_EQ(output.size(), 26u);
    // The status is 0xB0 + channel 1 + deck 1 = 0xB2, and code 0x91 splits into 9 and 1.
    EXPECT_EQ(output[0], (Bytes{0xB2, 14, 9}));
    EXPECT_EQ(output[1], (Bytes{0xB2, 46, 1}));
}

// A segment is sent as its number plus 33, to controller 78 to go off and to 77 to light: segment
// 0 is 33, segment 2 is 35 and segment 32 is 65. The calls build on each other, because what is
// sent depends on the segment shown last.
TEST_F(UserInputDisplayTest, ScratchRingIsResentOnlyWhenItsSegmentChanges)
{
    startDenon();
    ASSERT_EQ(run(0, "InputLib.RegisterControl(4)"), "");
    // Position 0: segment 32 (the old segment 0 goes off first).
    EXPECT_EQ(sent("InputLib.DisplayOut(0, 14, 0, 0)"), (Output{{0xB0, 78, 33}, {0xB0, 77, 65}}));
    // The same position again gives the same segment, so neither the off nor the on message is
    // repeated.
    EXPECT_EQ(sent("InputLib.DisplayOut(0, 14, 0, 0)"), Output{});
    // A tenth of a second later: segment 2.
    EXPECT_EQ(sent("InputLib.DisplayOut(0, 14, 4410, 0)"), (Output{{0xB0, 78, 65}, {0xB0, 77, 35}}));
    EXPECT_EQ(sent("InputLib.DisplayOut(0, 14, 4410, 0)"), Output{});
    // The other display of an HC4500 keeps its own segment.
    ASSERT_EQ(run(0, "InputLib.RegisterControl(5)"), "");
    // The off message names 33 - 33 = segment 0, not the segment 2 that display 0 showed last.
    EXPECT_EQ(sent("InputLib.DisplayOut(1, 14, 0, 0)"), (Output{{0xB1, 78, 33}, {0xB1, 77, 65}}));
}

// A report is the id 0, a kind (0x60 bar, 0x70 LED, 0x80 digits, 0x90 symbol), a target and a
// value. Switching off lowers the target by 16, as in 27 and 11. Digits are packed two to a byte,
// with A for a dash and B for a blank: 45 is 0x45, -5 is 0xA5 and 7 is 0xB7.
const DisplayCase kDac3Cases[] = {
    {"LED on", 0x1000, "0, 1, 205", {{0, 0x70, 26, 1}}},
    {"LED on, second display", 0x1000, "1, 1, 205", {{0, 0x70, 27, 1}}},
    {"LED off, second display", 0x1000, "1, 0, 205", {{0, 0x70, 11, 1}}},
    {"mix-now LED ignores the display", 0x1000, "1, 1, 207", {{0, 0x70, 26, 3}}},
    {"LED index 0", 0x1000, "0, 1, 204", {{0, 0x70, 26, 0}}},
    {"no blinking", 0x1000, "0, 2, 205", {}},
    {"display 2", 0x1000, "2, 1, 205", {}},
    {"symbol on", 0x1000, "1, 4, 98", {{0, 0x90, 27, 0}}},
    {"symbol off", 0x1000, "1, 3, 112", {{0, 0x90, 11, 14}}},
    {"digit", 0x1000, "0, 6, 2, 45", {{0, 0x80, 8, 0x45}}},
    {"digit, second display", 0x1000, "1, 6, 2, 45", {{0, 0x80, 2, 0x45}}},
    {"digit dashes", 0x1000, "0, 6, 0, 110", {{0, 0x80, 6, 0xAA}}},
    {"digit blanks", 0x1000, "0, 6, -3, 111", {{0, 0x80, 6, 0xBB}}},
    {"negative digit", 0x1000, "0, 6, 5, -3", {{0, 0x80, 11, 0xA3}}},
    {"digit above 99", 0x1000, "0, 6, 1, 100", {}},
    {"digit position 6", 0x1000, "0, 6, 6, 5", {}},
    {"track -5", 0x1000, "0, 10, -5", {{0, 0x80, 6, 0xA5}}},
    {"track 7", 0x1000, "1, 10, 7", {{0, 0x80, 0, 0xB7}}},
    {"track 42", 0x1000, "0, 10, 42", {{0, 0x80, 6, 0x42}}},
    {"track 150", 0x1000, "0, 10, 150", {{0, 0x80, 6, 0x99}}},
    {"track dashes", 0x1000, "0, 10, -100", {{0, 0x80, 6, 0xAA}}},
    {"track blanks", 0x1000, "0, 10, -101", {{0, 0x80, 6, 0xBB}}},
    {"pitch 12.5",
     0x1000,
     "0, 11, 12.5",
     {{0, 0x90, 28, 9}, {0, 0x80, 10, 0xB1}, {0, 0x80, 11, 0x25}, {0, 0x90, 28, 7}, {0, 0x90, 28, 8}}},
    {"pitch -3",
     0x1000,
     "0, 11, -3",
     {{0, 0x90, 28, 9}, {0, 0x80, 10, 0xBB}, {0, 0x80, 11, 0x30}, {0, 0x90, 28, 7}, {0, 0x90, 12, 8}}},
    {"BPM 128.5, second display",
     0x1000,
     "1, 12, 128.5",
     {{0, 0x90, 27, 9}, {0, 0x80, 4, 0x12}, {0, 0x80, 5, 0x85}, {0, 0x90, 11, 7}, {0, 0x90, 11, 8}}},
    {"time",
     0x1000,
     "0, 13, 44100 * 75.5",
     {{0, 0x90, 28, 0x0D}, {0, 0x90, 28, 0x0E}, {0, 0x80, 7, 0x01}, {0, 0x80, 8, 0x15}, {0, 0x80, 9, 0x50}}},
    {"negative time, second display",
     0x1000,
     "1, 13, -44100 * 75.5",
     {{0, 0x90, 27, 0x0D}, {0, 0x90, 27, 0x0E}, {0, 0x80, 1, 0xA1}, {0, 0x80, 2, 0x15}, {0, 0x80, 3, 0x50}}},
    {"bar 35",
     0x1000,
     "0, 8, 35",
     {{0, 0x60, 27, 0},
      {0, 0x60, 27, 1},
      {0, 0x60, 27, 2},
      {0, 0x60, 27, 3},
      {0, 0x60, 11, 4},
      {0, 0x60, 11, 5},
      {0, 0x60, 11, 6},
      {0, 0x60, 11, 7},
      {0, 0x60, 11, 8},
      {0, 0x60, 11, 9}}},
    {"inverted bar 35, second display",
     0x1000,
     "1, 9, 35",
     {{0, 0x60, 10, 0},
      {0, 0x60, 10, 1},
      {0, 0x60, 10, 2},
      {0, 0x60, 10, 3},
      {0, 0x60, 10, 4},
      {0, 0x60, 10, 5},
      {0, 0x60, 10, 6},
      {0, 0x60, 26, 7},
      {0, 0x60, 26, 8},
      {0, 0x60, 26, 9}}},
    {"no text", 0x1000, "0, 7, 'AB', 0, 0", {}},
    {"no scratch ring", 0x1000, "0, 14, 0, 0", {}},
    {"infinite time", 0x1000, "1, 13, -math.huge", {}},
};

class UserInputDac3DisplayTest : public UserInputDisplayTest, public ::testing::WithParamInterface<DisplayCase>
{
};

TEST_P(UserInputDac3DisplayTest, DisplayOutWritesTheDac3Reports)
{
    const DisplayCase& c = GetParam();
    SCOPED_TRACE(c.name);
    startDac3();
    // The call has no RegisterControl in front, because the started map has registered the DAC3.
    // The true makes sent() read the HID log instead of the MIDI one.
    EXPECT_EQ(sent("InputLib.DisplayOut(" + std::string(c.call) + ")", true), c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserInputDac3DisplayTest, ::testing::ValuesIn(kDac3Cases));

TEST_F(UserInputDisplayTest, Dac3AllIdsAndUnitsWithoutOutput)
{
    startDac3();
    Output output = sent("InputLib.DisplayOut(1, 1, 203)", true);
    ASSERT_EQ(output.size(), 12u);
    // The reports follow the LED codes from 0 to 11, so the index in the output is also the code
    // in the last byte.
    EXPECT_EQ(output[0], (Bytes{0, 0x70, 27, 0}));
    EXPECT_EQ(output[3], (Bytes{0, 0x70, 26, 3})); // the mix-now LED
    EXPECT_EQ(output[11], (Bytes{0, 0x70, 27, 11}));
    output = sent("InputLib.DisplayOut(0, 4, 97)", true);
    ASSERT_EQ(output.size(), 15u);
    // Symbol codes run from 0 to 14, which makes 15 reports. Symbols of the first display use
    // target 28, where its LEDs use 26.
    EXPECT_EQ(output[14], (Bytes{0, 0x90, 28, 14}));
    // The DAC3's map on a Denon model has no MIDI output: nothing is sent anywhere.
    EXPECT_TRUE(sent("InputLib.RegisterControl(4) InputLib.DisplayOut(0, 1, 87, 0)", true).empty());
    // Model 0: DisplayOut does nothing.
    EXPECT_TRUE(sent("InputLib.RegisterControl(0) InputLib.DisplayOut(0, 1, 205)", true).empty());
}

} // namespace
