// Learn mode of the mapping wizard: the throttle of learn-data delivery, control detection over
// sequences of controller messages, the feedback in the wizard's lists and the data monitor's
// lines, and the real path from fake MIDI and HID devices through running instances to the
// wizard's receiver on the GUI thread.
#include "plugins/userinput/ZvLearnDelivery.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/authoring/ZvControlDetection.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "tests/plugins/kit/ZvGuiThreadStandIn.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The fake time in seconds. It is atomic because the test with four input threads reads it from
// all of them through testClock.
std::atomic<double> clockTime{0.0};
double testClock() noexcept
{
    return clockTime.load();
}

ZvObjectPtr<ZvString> text(const std::string& value)
{
    return ZvString::stringWithUTF8String(value.c_str());
}

std::vector<ZvObjectPtr<ZvString>> texts(std::initializer_list<const char*> values)
{
    std::vector<ZvObjectPtr<ZvString>> list;
    for (const char* value : values)
        list.push_back(text(value));
    return list;
}

ZvMapEntry assignment(const char* section, const char* shift, const char* control, const char* function)
{
    ZvMapEntry entry;
    entry.section = text(section);
    entry.shiftCode = text(shift);
    entry.controlName = text(control);
    entry.functionName = text(function);
    return entry;
}

// The save hint has to stay the last line: the table test below looks for it there to decide
// whether learning must have ended.
Lines detectedLines(const char* detected, const char* code)
{
    return {detected, code, kSaveHint};
}

// The wizard's side of a learn session: its learn state, the step-1 settings, the sender's
// copy of the control settings and the lists. A detection unchecks "Learn" as the page does.
class Learner
{
public:
    // Carried from one message to the next: the message count, the learn step and the highlighted
    // assignment. A test that needs a clean start therefore makes a new Learner.
    ZvLearnState state;
    ZvLearnSettings settings;
    // Input and output at once. Tests set the control settings here before the first message, and
    // jog wheel learning writes the maximum and the direction index back into it.
    ZvMapHeader config;
    std::vector<ZvObjectPtr<ZvString>> savedNames;
    std::vector<ZvObjectPtr<ZvString>> controllerNames;
    std::vector<ZvMapEntry> assignments;
    // Shift item chosen in the wizard. Null means that no item is selected, which differs from the
    // "<None>" item that selects the unshifted assignments.
    ZvObjectPtr<ZvString> shift = text("<None>");
    // Item count of the assignments list, at four items to an entry: entry 2 starts at item 8, and
    // 400 items hold 100 entries.
    int32_t assignedItems = 400;

    // Starts learning as the page does, with the same type in both settings. Tests that only need
    // values or list selections set dataType alone and leave learning off.
    void learn(int32_t type)
    {
        settings.dataType = type;
        settings.selectedDataType = type;
        settings.learning = true;
        beginLearn(state, type);
    }

    // `sender` picks one of two instances; by default the instance's own.
    ZvLearnOutcome feed(int32_t inputType, int32_t cookie, const Bytes& bytes, int32_t instance = 0,
                        int32_t sender = -1)
    {
        // The sender is one of two objects picked by the instance's parity, so instances 0 and 2
        // share one unless the caller names another.
        const ZvLearnRecord record{senders_[sender < 0 ? instance % 2 : sender].get(), instance, inputType, cookie,
                                   ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size()))};
        const ZvLearnLists lists{savedNames, controllerNames, assignments, shift.get(), assignedItems};
        ZvLearnOutcome outcome = handleLearnData(state, settings, config, lists, record);
        // Without this step the messages after a detection would go on learning, and the next
        // control moved would start a new detection.
        if (outcome.learnEnded) settings.learning = false;
        return outcome;
    }
    // A short message has the cookie 0xFFFF. Sysex has to go through feed() with the
    // manufacturer's byte as its cookie, such as 0x47.
    ZvLearnOutcome midi(const Bytes& bytes, int32_t instance = 0) { return feed(1, 0xFFFF, bytes, instance); }
    ZvLearnOutcome hid(const Bytes& bytes, int32_t instance = 0) { return feed(2, 5, bytes, instance); }

private:
    // Only the identity of these objects counts here, so any two distinct objects will do.
    ZvObjectPtr<ZvObject> senders_[2] = {ZvData::dataWithBytes("A", 1), ZvData::dataWithBytes("B", 1)};
};

// One row of the detection table: a control setting, the messages sent to a new Learner, and what
// the wizard must show after the last of them.
struct DetectionCase
{
    const char* name;
    int32_t inputType;
    int32_t dataType;
    // Pointer to the header field that holds this type's setting, so that one loop can set a
    // different field for each row.
    int32_t ZvMapHeader::*setting;
    int32_t configuration;
    bool midiOmni;
    int32_t instance;
    std::vector<Bytes> messages;
    // No value means that the last message must leave the shown value alone, which is not the same
    // as showing an empty text.
    std::optional<std::string> value; // of the last message
    // No value means that the last message must not touch the prompt lines, as in the middle of a
    // long turn.
    std::optional<Lines> lines;       // of the last message
};

// Equal messages are enough for MIDI, where each one counts as movement. HID sequences need
// turning(), because a report without a changed byte does not advance learning.
std::vector<Bytes> repeated(const Bytes& message, size_t count, std::optional<Bytes> last = std::nullopt)
{
    std::vector<Bytes> messages(count, message);
    if (last) messages.push_back(*last);
    return messages;
}

// A baseline report, then `count` reports with byte `index` counting up from 1.
std::vector<Bytes> turning(size_t length, size_t index, int32_t count)
{
    std::vector<Bytes> reports{Bytes(length, 0)};
    for (int32_t step = 1; step <= count; ++step) {
        Bytes report(length, 0);
        // Each step has to differ from the report before it. With a count of 34 the byte ends at
        // 34, about 0.13 of its range. The narrowing to a byte limits a sequence to 255 steps
        // without a wrap.
        report[index] = uint8_t(step);
        reports.push_back(report);
    }
    return reports;
}

} // namespace

// ---- Throttle

TEST(LearnThrottleTest, ABurstPassesFiveHundredThenOnlyGapsUntilAPause)
{
    // The first message comes a full second after the throttle is made. That is a pause, so it
    // passes with the count at 0; the next 499 raise the count to 499 and pass too, which makes
    // 500. The one after them brings the count to 500 and is refused.
    clockTime = 100.0;
    ZvLearnThrottle throttle(&testClock);
    std::vector<bool> passed;
    for (int32_t at = 0; at < 600; ++at) {
        clockTime = 101.0 + at * 0.01;
        passed.push_back(throttle.admit());
    }
    EXPECT_EQ(std::count(passed.begin(), passed.begin() + 500, true), 500);
    EXPECT_EQ(std::count(passed.begin() + 500, passed.end(), true), 0);
    // The count stops at the limit and does not grow with the refused messages, so a single slow
    // gap is enough to let messages through again.
    EXPECT_EQ(throttle.rate(), 500);

    // A slow gap takes 2 off the count: 500 becomes 498 and the message passes. The next fast one
    // makes 499 and passes, and the one after it is back at 500 and is refused.
    const struct
    {
        double gap;
        bool passes;
        int32_t rate;
    } after[] = {{0.1, true, 498}, {0.01, true, 499}, {0.01, false, 500}};
    for (const auto& step : after) {
        clockTime = clockTime.load() + step.gap;
        EXPECT_EQ(throttle.admit(), step.passes) << step.gap;
        EXPECT_EQ(throttle.rate(), step.rate) << step.gap;
        // A refused message moves the last arrival as well, so gaps are measured between all
        // messages and not only between those that passed.
        EXPECT_EQ(throttle.lastArrival(), clockTime.load());
    }
}

TEST(LearnThrottleTest, GapsAtTheLimitsCountAsSlowAndDoNotReset)
{
    // A gap below 0.05 s adds 1, one from 0.05 to 0.2 s takes off 2, and a longer one sets the
    // count to 0. With 10 fast messages that gives 11, 8 or 0. A count of 1 is left alone, so it
    // does not go below zero.
    const struct
    {
        int32_t fastMessages;
        double gap;
        int32_t rate;
    } cases[] = {
        {10, 0.0499, 11}, // fast
        {10, 0.05, 8},    // exactly the limit: slow
        {10, 0.2, 8},     // exactly the pause: no reset
        {10, 0.2001, 0},  // a pause
        {1, 0.1, 1},      // a count of 1 stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fastMessages << " then " << c.gap);
        // Starting far back makes the first message of the loop follow a pause. It sets the count
        // to 0, and the 10 fast ones after it bring the count to exactly 10.
        clockTime = -10.0;
        ZvLearnThrottle throttle(&testClock);
        // The last fast message arrives at exactly 0 so that the gap after it is exact.
        for (int32_t at = c.fastMessages; at >= 0; --at) {
            clockTime = at == 0 ? 0.0 : -0.01 * at;
            throttle.admit();
        }
        ASSERT_EQ(throttle.rate(), c.fastMessages);
        clockTime = c.gap;
        throttle.admit();
        EXPECT_EQ(throttle.rate(), c.rate);
    }
}

TEST(LearnThrottleTest, InputThreadsAtOnceKeepAnExactCount)
{
    // The clock stands still from before the throttle is made, so even the first message has a gap
    // of 0 and counts as 1. That is why 499 pass here and 500 in the burst test, where the first
    // message follows a pause.
    clockTime = 5.0;
    ZvLearnThrottle throttle(&testClock);
    std::atomic<int32_t> passed{0};
    std::vector<std::thread> threads;
    for (int32_t thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            for (int32_t at = 0; at < 1000; ++at)
                if (throttle.admit()) ++passed;
        });
    for (std::thread& thread : threads)
        thread.join();
    // Every arrival at the same time: the count climbs by one each and stops at the limit.
    EXPECT_EQ(passed.load(), 499);
    EXPECT_EQ(throttle.rate(), 500);
}

// ---- Detection

TEST(ControlDetectionTest, SequencesOfMessagesShowAndLearnEachType)
{
    // A learned MIDI code is the status, then instance digit, status and data1, then data2: 0x93
    // 0x24 0x7F on instance 1 gives "93 19324 7F". For HID it is cookie, byte and code, where a
    // button has its bit mask and a knob its byte index. Buttons and switches are detected on
    // their second change but keep the code of the first. Turned and moved controls need 34
    // messages. A 14-bit slider loses data1 from its code, because that byte is the low half of
    // its value.
    const DetectionCase cases[] = {
        // MIDI
        {"omni note-on is learned as channel 1",
         1,
         ZvControlTypeButton,
         &ZvMapHeader::ButtonInverted,
         0,
         true,
         0,
         {{0x94, 0x24, 0x7F}, {0x94, 0x24, 0x00}},
         "Button Up",
         detectedLines("Button detected", "90 09024 7F")},
        {"a button keeps its press",
         1,
         ZvControlTypeButton,
         &ZvMapHeader::ButtonInverted,
         0,
         false,
         1,
         {{0x93, 0x24, 0x7F}, {0x83, 0x24, 0x00}},
         "Button Up",
         detectedLines("Button detected", "93 19324 7F")},
        {"an inverted button shows a press as up",
         1,
         ZvControlTypeButton,
         &ZvMapHeader::ButtonInverted,
         1,
         false,
         0,
         {{0x90, 0x24, 0x7F}},
         "Button Up",
         Lines{"Button pressed (let go of button)"}},
        {"a controller change leaves the button value",
         1,
         ZvControlTypeButton,
         &ZvMapHeader::ButtonInverted,
         0,
         false,
         0,
         {{0xB0, 0x24, 0x7F}},
         std::nullopt,
         Lines{"Button pressed (let go of button)"}},
        {"a knob detects on its 34th message with that message's codes", 1, ZvControlTypeKnob, &ZvMapHeader::KnobConfig,
         0, false, 0, repeated({0xB0, 0x10, 0x40}, 33, Bytes{0xB1, 0x11, 0x7F}), "Knob: 1.00",
         detectedLines("Knob detected", "B1 0B111 00")},
        {"33 knob messages only count", 1, ZvControlTypeKnob, &ZvMapHeader::KnobConfig, 0, false, 0,
         repeated({0xB0, 0x10, 0x40}, 33), "Knob: 0.50", std::nullopt},
        {"a reversed knob",
         1,
         ZvControlTypeKnob,
         &ZvMapHeader::KnobConfig,
         1,
         false,
         0,
         {{0xB0, 0x10, 0x7F}},
         "Knob: 0.00",
         Lines{"Keep turning knob", "until you get 'Knob detected'"}},
        {"a pan knob",
         1,
         ZvControlTypePanKnob,
         &ZvMapHeader::PanKnobConfig,
         0,
         false,
         0,
         {{0xB0, 0x0A, 0x00}},
         "Knob: -1.00",
         Lines{"Keep turning knob", "until you get 'PanKnob detected'"}},
        {"a reversed pan knob",
         1,
         ZvControlTypePanKnob,
         &ZvMapHeader::PanKnobConfig,
         1,
         false,
         0,
         {{0xB0, 0x0A, 0x00}},
         "Knob: 1.00",
         Lines{"Keep turning knob", "until you get 'PanKnob detected'"}},
        {"a switch keeps its first message",
         1,
         ZvControlTypeSwitch,
         &ZvMapHeader::SwitchConfig,
         0,
         false,
         0,
         {{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}},
         "Switch Off",
         detectedLines("Switch detected", "90 09040 7F")},
        {"an inverted switch",
         1,
         ZvControlTypeSwitch,
         &ZvMapHeader::SwitchConfig,
         1,
         false,
         0,
         {{0x90, 0x40, 0x7F}},
         "Switch Off",
         Lines{"Switch changed, switch it again"}},
        {"a 14-bit slider code has no data1", 1, ZvControlTypeSlider, &ZvMapHeader::SliderConfig, 0, false, 0,
         repeated({0xB0, 0x07, 0x40}, 34), "Slider: 0.50", detectedLines("Slider detected", "B0 0B000 00")},
        {"a reversed 14-bit slider",
         1,
         ZvControlTypeSlider,
         &ZvMapHeader::SliderConfig,
         1,
         false,
         0,
         {{0xB0, 0x00, 0x60}},
         "Slider: 0.25",
         Lines{"Keep moving slider", "until you get 'Slider detected'"}},
        {"a 7-bit slider code keeps data1", 1, ZvControlTypeSlider, &ZvMapHeader::SliderConfig, 2, false, 0,
         repeated({0xB0, 0x07, 0x40}, 34), "Slider: 0.50", detectedLines("Slider detected", "B0 0B007 00")},
        {"a reversed 7-bit slider",
         1,
         ZvControlTypeSlider,
         &ZvMapHeader::SliderConfig,
         3,
         false,
         0,
         {{0xB0, 0x07, 0x7F}},
         "Slider: 0.00",
         Lines{"Keep moving slider", "until you get 'Slider detected'"}},
        {"a reversed 7-bit slider with center", 1, ZvControlTypeSliderWithCenter, &ZvMapHeader::SliderWithCenterConfig,
         3, false, 2, repeated({0xB2, 0x08, 0x00}, 34), "Slider: -1.00",
         detectedLines("SliderWithCenter detected", "B2 2B208 00")},
        {"a jog wheel counts from 64", 1, ZvControlTypeJogwheel, &ZvMapHeader::JogwheelConfig, 0, false, 0,
         repeated({0xB0, 0x20, 0x41}, 34), "Jogwheel: 1", detectedLines("Jogwheel detected", "B0 0B020 00")},
        {"a reversed jog wheel",
         1,
         ZvControlTypeJogwheel,
         &ZvMapHeader::JogwheelConfig,
         1,
         false,
         0,
         {{0xB0, 0x20, 0x41}},
         "Jogwheel: -1",
         Lines{"Keep turning jogwheel", "until you get 'Jogwheel detected'"}},
        {"a rotary turned back", 1, ZvControlTypeRotary, &ZvMapHeader::RotaryConfig, 0, false, 0,
         repeated({0xB0, 0x30, 0x7D}, 34), "Rotary: -3", detectedLines("Rotary detected", "B0 0B030 00")},
        {"a rotary turned on",
         1,
         ZvControlTypeRotary,
         &ZvMapHeader::RotaryConfig,
         0,
         false,
         0,
         {{0xB0, 0x30, 0x02}},
         "Rotary: 3",
         Lines{"Keep turning rotary", "until you get 'Rotary detected'"}},
        {"a reversed rotary turned back",
         1,
         ZvControlTypeRotary,
         &ZvMapHeader::RotaryConfig,
         1,
         false,
         0,
         {{0xB0, 0x30, 0x7D}},
         "Rotary: 3",
         Lines{"Keep turning rotary", "until you get 'Rotary detected'"}},
        {"a reversed rotary turned on",
         1,
         ZvControlTypeRotary,
         &ZvMapHeader::RotaryConfig,
         1,
         false,
         0,
         {{0xB0, 0x30, 0x02}},
         "Rotary: -3",
         Lines{"Keep turning rotary", "until you get 'Rotary detected'"}},
        // HID: the first report of every sequence is the baseline
        {"a HID knob learns its byte", 2, ZvControlTypeKnob, &ZvMapHeader::KnobConfig, 0, false, 0, turning(3, 2, 34),
         "Knob: 0.13", detectedLines("Knob detected", "05 02 00002")},
        {"33 HID knob reports only count", 2, ZvControlTypeKnob, &ZvMapHeader::KnobConfig, 0, false, 0,
         turning(3, 2, 33), "Knob: 0.13", std::nullopt},
        {"a HID button learns its bit on instance 2",
         2,
         ZvControlTypeButton,
         &ZvMapHeader::ButtonInverted,
         0,
         false,
         2,
         {{0, 0, 0, 0}, {0, 0, 0, 4}, {0, 0, 0, 0}},
         "Button Up",
         detectedLines("Button detected", "05 03 20004")},
        {"an inverted HID button",
         2,
         ZvControlTypeButton,
         &ZvMapHeader::ButtonInverted,
         1,
         false,
         0,
         {{0, 0, 0, 0}, {0, 0, 0, 4}},
         "Button Up",
         Lines{"Button pressed, let go of button"}},
        {"a HID switch",
         2,
         ZvControlTypeSwitch,
         &ZvMapHeader::SwitchConfig,
         0,
         false,
         0,
         {{0, 0}, {0, 1}, {0, 0}},
         "Switch: Off",
         detectedLines("Switch detected", "05 01 00001")},
        {"an inverted HID switch",
         2,
         ZvControlTypeSwitch,
         &ZvMapHeader::SwitchConfig,
         1,
         false,
         0,
         {{0, 0}, {0, 1}},
         "Switch: Off",
         Lines{"Switch changed, switch it again"}},
        {"a HID pan knob",
         2,
         ZvControlTypePanKnob,
         &ZvMapHeader::PanKnobConfig,
         0,
         false,
         0,
         {{0}, {255}},
         "Knob: 1.00",
         Lines{"Keep turning knob", "until you get 'PanKnob detected'"}},
        {"a reversed HID pan knob",
         2,
         ZvControlTypePanKnob,
         &ZvMapHeader::PanKnobConfig,
         1,
         false,
         0,
         {{0}, {255}},
         "Knob: -1.00",
         Lines{"Keep turning knob", "until you get 'PanKnob detected'"}},
        {"a reversed HID slider",
         2,
         ZvControlTypeSlider,
         &ZvMapHeader::SliderConfig,
         1,
         false,
         0,
         {{0}, {51}},
         "Slider: 0.80",
         Lines{"Keep moving slider", "until you get 'Slider detected'"}},
        {"a HID slider with center",
         2,
         ZvControlTypeSliderWithCenter,
         &ZvMapHeader::SliderWithCenterConfig,
         0,
         false,
         0,
         {{255}, {0}},
         "Slider: -1.00",
         Lines{"Keep moving slider", "until you get", "'SliderWithCenter detected'"}},
        {"a HID rotary forward over the wrap",
         2,
         ZvControlTypeRotary,
         &ZvMapHeader::RotaryConfig,
         0,
         false,
         0,
         {{250}, {2}},
         "Rotary: 3",
         Lines{"Keep turning rotary", "until you get 'Rotary detected'"}},
        {"a HID rotary back over the wrap",
         2,
         ZvControlTypeRotary,
         &ZvMapHeader::RotaryConfig,
         0,
         false,
         0,
         {{2}, {250}},
         "Rotary: -3",
         Lines{"Keep turning rotary", "until you get 'Rotary detected'"}},
        {"a reversed HID rotary",
         2,
         ZvControlTypeRotary,
         &ZvMapHeader::RotaryConfig,
         1,
         false,
         0,
         {{250}, {2}},
         "Rotary: -3",
         Lines{"Keep turning rotary", "until you get 'Rotary detected'"}},
        {"a HID jog wheel",
         2,
         ZvControlTypeJogwheel,
         &ZvMapHeader::JogwheelConfig,
         0,
         false,
         0,
         {{10}, {12}},
         "Jogwheel: 2",
         Lines{"Keep turning jogwheel", "until you get 'Jogwheel detected'"}},
        {"a reversed HID jog wheel",
         2,
         ZvControlTypeJogwheel,
         &ZvMapHeader::JogwheelConfig,
         1,
         false,
         0,
         {{10}, {12}},
         "Jogwheel: -2",
         Lines{"Keep turning jogwheel", "until you get 'Jogwheel detected'"}},
    };
    // The rows share nothing, since each gets a new Learner. In the HID rotary rows 250 to 2
    // counts as 3 steps, namely 0, 1 and 2 after a top value of 250, and not as the 8 steps of a
    // difference modulo 256.
    for (const DetectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Learner learner;
        // Must come before the first message, because the setting decides both the value shown and
        // the code that is learned.
        learner.config.*c.setting = c.configuration;
        learner.settings.midiOmni = c.midiOmni;
        learner.learn(c.dataType);
        // Overwritten by each message, so the checks below see only the outcome of the last one.
        ZvLearnOutcome outcome;
        for (const Bytes& message : c.messages)
            outcome = c.inputType == 1 ? learner.midi(message, c.instance) : learner.hid(message, c.instance);
        EXPECT_EQ(outcome.valueText, c.value);
        EXPECT_EQ(outcome.detectedLines, c.lines);
        // Learning must end exactly when the lines finish with the save hint. Prompts to go on, or
        // no lines at all, must leave it running.
        EXPECT_EQ(outcome.learnEnded, c.lines && c.lines->back() == kSaveHint);
        // The count includes the HID baseline report, although that one shows nothing.
        EXPECT_EQ(outcome.dataInCount, int32_t(c.messages.size()));
    }
}

TEST(ControlDetectionTest, HidJogWheelValuesOfTheDirectionAndByteForms)
{
    // In these forms one byte is the value and the other the direction. The step is the difference
    // of the value bytes modulo 256, so 5 to 4 gives 255 and not -1; the minus sign comes from a
    // direction byte of 1 or from the reversed settings 3 and 5. Settings 2 and 3 have the
    // direction first, 4 and 5 the value first.
    const struct
    {
        int32_t configuration;
        Bytes before;
        Bytes after;
        const char* value;
    } cases[] = {
        {2, {0, 4}, {0, 5}, "Jogwheel: 1"},   // Dir,8Bit: only the value byte moves
        {2, {0, 5}, {0, 4}, "Jogwheel: 255"}, // counted modulo 256
        {3, {0, 4}, {0, 5}, "Jogwheel: -1"},  {2, {0, 5}, {1, 6}, "Jogwheel: -1"}, // direction and value byte move: the
                                                                                   // value byte counts
        {3, {0, 5}, {1, 6}, "Jogwheel: 1"},   {4, {5, 0}, {6, 0}, "Jogwheel: 1"},  // 8Bit,Dir
        {5, {5, 0}, {6, 0}, "Jogwheel: -1"},  {4, {6, 0}, {7, 1}, "Jogwheel: -1"}, {5, {6, 0}, {7, 1}, "Jogwheel: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configuration << " " << c.value);
        Learner learner;
        learner.config.JogwheelConfig = c.configuration;
        learner.settings.dataType = ZvControlTypeJogwheel;
        // The baseline. Without it the second report would be the first one known and would show
        // no value.
        learner.hid(c.before);
        EXPECT_EQ(learner.hid(c.after).valueText, c.value);
    }
}

TEST(ControlDetectionTest, HidJogWheelIsDetectedAfterTwoWrapsWithoutANewMaximum)
{
    Learner learner;
    learner.learn(ZvControlTypeJogwheel);
    learner.hid({0});
    ZvLearnOutcome outcome = learner.hid({1});
    EXPECT_EQ(outcome.detectedLines, (Lines{"Keep turning jogwheel", "until you get 'Jogwheel detected'"}));
    // -1 means that the index is not known yet. It is set only at the first wrap below.
    EXPECT_EQ(learner.config.JogwheelDirIdx, -1);

    // Turns the wheel up to 127 in single steps and returns the last outcome. The small steps
    // matter, as a big jump would count as a wrap.
    auto turnOnce = [&](int32_t from) {
        ZvLearnOutcome last;
        for (int32_t value = from; value <= 127; ++value)
            last = learner.hid({uint8_t(value)});
        return last;
    };
    turnOnce(2);
    // The drop from 127 to 0 is the first wrap after the maximum was reached. One wrap could be
    // chance, so learning goes on, but the direction index is known from here.
    outcome = learner.hid({0}); // first wrap
    EXPECT_FALSE(outcome.learnEnded);
    EXPECT_FALSE(outcome.jogwheelLearn);
    EXPECT_EQ(learner.config.JogwheelDirIdx, 0);
    // The second turn reaches 127 again without passing it, so the wrap counted before it stays
    // valid.
    EXPECT_FALSE(turnOnce(1).learnEnded);
    outcome = learner.hid({0}); // second wrap
    EXPECT_EQ(outcome.detectedLines, detectedLines("Jogwheel detected (127)", "05 00 00000"));
    EXPECT_TRUE(outcome.learnEnded);
    // Present only on the message that completes the learning. The same values are also in the
    // learner's header.
    ASSERT_TRUE(outcome.jogwheelLearn);
    EXPECT_EQ(outcome.jogwheelLearn->maxValue, 127);
    EXPECT_EQ(outcome.jogwheelLearn->dirIdx, 0);
    EXPECT_EQ(learner.config.JogwheelMaxValue, 127);
    // With the learned maximum of 127, going from 127 to 0 is a single step forward.
    EXPECT_EQ(outcome.valueText, "Jogwheel: 1");

    // A new maximum between the wraps starts the count again.
    Learner growing;
    growing.learn(ZvControlTypeJogwheel);
    growing.hid({0});
    // The drop from 60 to 0 is one wrap, but 90 is a new maximum and sets the wraps back, so the
    // drop from 90 to 0 is the first again. The 50 that follows is below 90 and 50 away from 0,
    // which makes it the second.
    for (const uint8_t value : {1, 60, 0, 90, 0}) // wrap, new maximum, wrap
        outcome = growing.hid({value});
    EXPECT_FALSE(outcome.learnEnded);
    EXPECT_TRUE(growing.hid({50}).learnEnded); // a jump of more than 16 is a wrap too
    EXPECT_EQ(growing.config.JogwheelMaxValue, 90);
}

TEST(ControlDetectionTest, HidJogWheelWithADirectionByteLearnsWhereTheDirectionIs)
{
    Learner learner;
    // Setting 2 has the direction byte in front of the value byte.
    learner.config.JogwheelConfig = 2;
    learner.learn(ZvControlTypeJogwheel);
    learner.hid({0, 0});
    // Both bytes change at once, which shows that there is a direction byte. Its place is settled
    // only when it changes a second time, hence the request to turn the other way.
    EXPECT_EQ(learner.hid({1, 1}).detectedLines,
              (Lines{"Jogwheel dir detected, now change", "and turn in the other direction",
                     "until you get 'Jogwheel detected'"}));
    learner.hid({1, 2}); // the value alone moves: the direction byte is not known yet
    EXPECT_EQ(learner.config.JogwheelDirIdx, -1);
    learner.hid({0, 3}); // direction and value move together
    EXPECT_EQ(learner.config.JogwheelDirIdx, 0);
    ZvLearnOutcome outcome;
    // Each round climbs to 40 and drops to 0, which is one wrap. The climb starts at 4, close
    // enough to 0 and to the 3 before it not to be taken for a wrap itself.
    for (int32_t round = 0; round < 2; ++round) {
        // In the second round this checks that a single wrap has not ended the learning; in the
        // first the outcome is still the default one.
        EXPECT_FALSE(outcome.learnEnded);
        for (int32_t value = 4; value <= 40; ++value)
            outcome = learner.hid({0, uint8_t(value)});
        outcome = learner.hid({0, 0});
    }
    // The learned code names byte 1, where the value is, while the direction index is 0.
    EXPECT_EQ(outcome.detectedLines, detectedLines("Jogwheel detected (40)", "05 01 00000"));
    ASSERT_TRUE(outcome.jogwheelLearn);
    EXPECT_EQ(outcome.jogwheelLearn->maxValue, 40);
    EXPECT_EQ(outcome.jogwheelLearn->dirIdx, 0);
}

TEST(ControlDetectionTest, RepeatedHidReportsOnlyCount)
{
    Learner learner;
    learner.learn(ZvControlTypeKnob);
    // A saved line for byte 1, the byte that the last report changes, so that a selection could be
    // found there.
    learner.savedNames = texts({"05 01 00001 name:Knob_0"});
    // The third report has another cookie but the same bytes as the one before. It shows nothing,
    // so the comparison is with the last report of the instance whatever its cookie.
    const struct
    {
        int32_t cookie;
        Bytes report;
        bool shows;
    } reports[] = {
        {5, {1, 2, 3}, false}, // the first report: only remembered
        {5, {1, 2, 3}, false}, // a repeat
        {6, {1, 2, 3}, false}, // another cookie, no byte changed
        {5, {1, 9, 3}, true},
    };
    int32_t count = 0;
    for (const auto& report : reports) {
        const ZvLearnOutcome outcome = learner.feed(2, report.cookie, report.report);
        // Counted even when nothing is shown, so the user can see that the controller is sending.
        EXPECT_TRUE(outcome.counted);
        EXPECT_EQ(outcome.dataInCount, ++count);
        EXPECT_EQ(outcome.valueText.has_value(), report.shows) << count;
        EXPECT_EQ(outcome.selections.has_value(), report.shows) << count;
        EXPECT_EQ(outcome.monitorLine.has_value(), report.shows) << count;
    }
    // Four reports came in, but only the one with a changed byte moved learning on.
    EXPECT_EQ(learner.state.learnStep, 1);
}

TEST(ControlDetectionTest, BytesBeyondAShorterPreviousReportCompareWithZero)
{
    Learner learner;
    learner.settings.dataType = ZvControlTypeKnob;
    learner.savedNames = texts({"05 01 00001 name:Zero_0", "05 02 00002 name:Far_0"});
    // The report remembered is one byte long, so the next one has two bytes with no counterpart.
    learner.hid({1});
    // Byte 1 is 0 and so counts as unchanged; byte 2 is the change. Were each added byte taken as
    // changed, Zero_0 could be selected. The value is 7 of 255, shown as 0.03.
    const ZvLearnOutcome outcome = learner.hid({1, 0, 7});
    EXPECT_EQ(outcome.valueText, "Knob: 0.03");
    ASSERT_TRUE(outcome.selections);
    EXPECT_EQ(outcome.selections->savedName, 1);
}

TEST(ControlDetectionTest, PreviousMessageIsKeptPerInstanceAndInputType)
{
    // A HID report of the same instance between press and release.
    Learner learner;
    // A button is detected when its release follows its press, so these cases show what may come
    // between the two without breaking the pair.
    learner.learn(ZvControlTypeButton);
    learner.midi({0x90, 0x24, 0x7F});
    learner.hid({9, 9, 9, 9});
    EXPECT_EQ(learner.midi({0x90, 0x24, 0x00}).detectedLines, detectedLines("Button detected", "90 09024 7F"));

    // Another instance's message between press and release detects nothing.
    Learner two;
    two.learn(ZvControlTypeButton);
    two.midi({0x90, 0x24, 0x7F}, 0);
    // This is a press on another instance. It must not be taken as the second message of the first
    // instance's button.
    EXPECT_FALSE(two.midi({0x90, 0x50, 0x7F}, 1).detectedLines);
    EXPECT_EQ(two.midi({0x90, 0x24, 0x00}, 0).detectedLines, detectedLines("Button detected", "90 09024 7F"));

    // A sysex message is no press.
    Learner sysex;
    sysex.learn(ZvControlTypeButton);
    sysex.midi({0x90, 0x24, 0x7F});
    // Unlike the HID report above, the sysex arrives on the same instance as the same input type
    // and takes the place of the remembered press, so the release finds none before it.
    sysex.feed(1, 0x47, {0xF0, 0x47, 0xF7});
    EXPECT_FALSE(sysex.midi({0x90, 0x24, 0x00}).detectedLines);
}

TEST(ControlDetectionTest, InstanceOmniLearnsEveryInstanceAsTheFirst)
{
    Learner learner;
    // Without this setting, messages from instance 3 would be learned with the code 3B010; with it
    // the instance digit is 0.
    learner.settings.instanceOmni = true;
    learner.learn(ZvControlTypeKnob);
    ZvLearnOutcome outcome;
    for (int32_t at = 0; at < 34; ++at)
        outcome = learner.midi({0xB0, 0x10, 0x40}, 3);
    EXPECT_EQ(outcome.detectedLines, detectedLines("Knob detected", "B0 0B010 00"));
}

TEST(ControlDetectionTest, UncheckedLearnShowsTheValueOnly)
{
    Learner learner;
    learner.learn(ZvControlTypeKnob);
    // Unchecked after learn(), so the type is set and only the learning itself is off.
    learner.settings.learning = false;
    // More messages than the 34 that would complete a knob, so an unwanted detection would show up
    // here.
    for (int32_t at = 0; at < 40; ++at) {
        const ZvLearnOutcome outcome = learner.midi({0xB0, 0x10, 0x7F});
        EXPECT_EQ(outcome.valueText, "Knob: 1.00");
        EXPECT_FALSE(outcome.detectedLines);
    }
    EXPECT_EQ(learner.state.learnStep, 0);

    // No data type: nothing to show.
    Learner none;
    // Learning alone is not enough: without a type there is no rule for turning bytes into a
    // value. The second HID report changes a byte, so it is not silent merely for being the first.
    none.settings.learning = true;
    EXPECT_FALSE(none.midi({0xB0, 0x10, 0x7F}).valueText);
    EXPECT_FALSE(none.hid({0}).valueText);
    EXPECT_FALSE(none.hid({1}).valueText);
}

TEST(ControlDetectionTest, DisabledMapIgnoresRecordsAndTheCountWraps)
{
    Learner learner;
    learner.settings.dataType = ZvControlTypeKnob;
    learner.settings.mapEnabled = false;
    // An ignored record leaves no trace: it is not counted, and it is not remembered as the report
    // to compare with.
    const ZvLearnOutcome ignored = learner.hid({1, 2});
    EXPECT_FALSE(ignored.counted);
    EXPECT_EQ(learner.state.dataInCount, 0);
    learner.settings.mapEnabled = true;
    EXPECT_FALSE(learner.hid({1, 3}).valueText); // still the first report
    EXPECT_TRUE(learner.hid({1, 2}).valueText);

    // The count runs from 0 to 999 and then starts again at 0. The report used here is a repeat,
    // which still counts.
    learner.state.dataInCount = 999;
    EXPECT_EQ(learner.hid({1, 2}).dataInCount, 0);
}

TEST(ControlDetectionTest, BeginLearnPromptsForTheSelectedType)
{
    const struct
    {
        int32_t type;
        Lines lines;
    } cases[] = {
        {ZvControlTypeButton, {"Button detect:", "Press a button... "}},
        {ZvControlTypeKnob, {"Knob detect:", "Turn a knob... "}},
        {ZvControlTypePanKnob, {"Knob detect:", "Turn a knob... "}},
        {ZvControlTypeSwitch, {"Switch detect:", "Change a switch on/off... "}},
        {ZvControlTypeSlider, {"Slider detect:", "Move a slider... "}},
        {ZvControlTypeSliderWithCenter, {"Slider detect:", "Move a slider... "}},
        {ZvControlTypeJogwheel, {"Jogwheel detect:", "Turn a jogwheel slowly... "}},
        {ZvControlTypeRotary, {"Rotary detect:", "Turn a rotary... "}},
        {ZvControlTypeNone, {}},
    };
    for (const auto& c : cases) {
        ZvLearnState state;
        // A step left over from an earlier session. Kept, it would let the next control be
        // detected after fewer messages than it needs. It is cleared for the type None as well,
        // though that has no prompt.
        state.learnStep = 20;
        EXPECT_EQ(beginLearn(state, c.type), c.lines) << c.type;
        EXPECT_EQ(state.learnStep, 0);
    }
}

TEST(ControlDetectionTest, LearnedJogWheelValuesAreStoredInTheMapHeader)
{
    // Has to live until the end of the test, since the generator and the header reader both go
    // through the file manager it provides.
    PluginTestKit::ZvGuiThreadStandIn gui; // the foundation's file manager
    // The process number keeps test runs at the same time from writing to one another's file.
    const fs::path map = fs::temp_directory_path() / ("learn-jog-" + std::to_string(::getpid()) + ".lua");
    {
        // Opened as binary so that the line ends reach the file exactly as written below.
        std::ofstream file(map, std::ios::binary);
        file << "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- Enabled:1\r\n-- Name:Pad\r\n"
                "-- JogwheelMaxValue:0\r\n-- JogwheelDirIdx:-1\r\n-- [Header end]\r\nlocal x = 1\r\n";
    }
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    // With no map open there is nowhere to store the values, so the call reports failure.
    generator->clearFilePath();
    EXPECT_FALSE(storeJogwheelLearn(*generator, true, {127, 0}));

    ASSERT_TRUE(generator->openMap(text(map.string()).get(), nullptr));
    EXPECT_TRUE(storeJogwheelLearn(*generator, true, {127, 0}));
    ZvMapHeader header;
    // Read through the header reader and not the generator, so the check covers what reached the
    // file.
    ASSERT_TRUE(readMapHeader(text(map.string()).get(), header));
    EXPECT_EQ(header.JogwheelMaxValue, 127);
    EXPECT_EQ(header.JogwheelDirIdx, 0);
    // Storing the jog wheel values must leave the map enabled.
    EXPECT_TRUE(header.Enabled);
    fs::remove(map);
}

// ---- Feedback

TEST(LearnFeedbackTest, MidiMessagesSelectTheirSavedAndControllerLines)
{
    // A note-off is looked up as a note-on, so 0x83 finds the line with 93. A manual code has
    // data2 added, so B0 10 7F finds 0B0107F before the knob's 0B010. Pitch bend leaves data1 out
    // of its code, 0E100, and has no controller line here. An index of -1 clears the selection.
    const struct
    {
        const char* name;
        Bytes message;
        int32_t savedName;
        int32_t controllerName;
    } cases[] = {
        {"a note-off selects its channel's note-on", {0x83, 0x24, 0x00}, 1, 1},
        {"the manual entry by data2", {0xB0, 0x10, 0x7F}, 3, 3},
        {"the knob for any other data2", {0xB0, 0x10, 0x40}, 2, 2},
        {"pitch bend by its status alone", {0xE1, 0x12, 0x34}, 4, -1},
        {"an unknown control clears the selections", {0xB5, 0x10, 0x40}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither a data type nor learning is set. For MIDI the message alone is enough to find
        // its lines.
        Learner learner;
        learner.savedNames = texts({"90 09024 7F name:Cue_0", "93 09324 7F name:Play_0", "B0 0B010 00 name:Vol_0",
                                    "B0 0B0107F 7F name:Man_0", "E1 0E100 00 name:Pitch_0"});
        learner.controllerNames = texts({"Button: Cue_0 (90 09024 7F)", "Button: Play_0 (93 09324 7F)",
                                         "Knob: Vol_0 (B0 0B010 00)", "Manual: Man_0 (B0 0B0107F 7F)"});
        const ZvLearnOutcome outcome = learner.midi(c.message);
        ASSERT_TRUE(outcome.selections);
        EXPECT_EQ(outcome.selections->savedName, c.savedName);
        EXPECT_EQ(outcome.selections->controllerName, c.controllerName);
    }
}

TEST(LearnFeedbackTest, HidButtonAndKnobOnOneByteAreToldApartByTheDataType)
{
    const struct
    {
        int32_t dataType;
        Bytes change;
        int32_t savedName;
        int32_t controllerName;
    } cases[] = {
        {ZvControlTypeButton, {0, 0, 0, 4}, 0, 0},
        {ZvControlTypeSwitch, {0, 0, 0, 4}, 0, 0},
        {ZvControlTypeKnob, {0, 0, 0, 4}, 1, 0},
        {ZvControlTypeSlider, {0, 0, 9, 4}, 1, 1}, // two bytes: the second's index code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType);
        Learner learner;
        learner.settings.dataType = c.dataType;
        learner.savedNames = texts({"05 03 00004 name:Btn_0", "05 03 00003 name:Knob_0"});
        learner.controllerNames = texts({"Button: Btn_0 (05 03 00004)", "Knob: Knob_0 (05 03 00003)"});
        // The baseline that the change below is compared with.
        learner.hid({0, 0, 0, 0});
        const ZvLearnOutcome outcome = learner.hid(c.change);
        ASSERT_TRUE(outcome.selections);
        EXPECT_EQ(outcome.selections->savedName, c.savedName);
        EXPECT_EQ(outcome.selections->controllerName, c.controllerName);
    }

    // A knob line matches neither by the mask nor when a button line holds the index code.
    Learner knob;
    knob.settings.dataType = ZvControlTypeKnob;
    knob.controllerNames = texts({"Button: Wrong_0 (05 03 00003)", "Knob: Knob_0 (05 03 00003)"});
    knob.assignments = {assignment("deck", "<None>", "Knob: Knob_0 (05 03 00003)", "Volume")};
    knob.hid({0, 0, 0, 0});
    // The value 9 sets two bits, so as a mask it fits neither line. Only the byte index, 00003, is
    // left, and both lines hold it; the type in front of the name decides for the second.
    const ZvLearnOutcome outcome = knob.hid({0, 0, 0, 9});
    ASSERT_TRUE(outcome.selections);
    EXPECT_EQ(outcome.selections->controllerName, 1);
    EXPECT_EQ(outcome.selections->assignedItem, 0);
    EXPECT_EQ(outcome.selections->functionInfo, "deck.Volume");
}

TEST(LearnFeedbackTest, AnAssignmentIsHighlightedOnceUnderTheSelectedShift)
{
    Learner learner;
    // Play has two entries that differ only in their shift, so the choice between them depends on
    // the selected shift item.
    learner.assignments = {assignment("deck", "<None>", "Button: Cue_0 (90 09024 7F)", "Cue"),
                           assignment("deck", "90 09050", "Button: Play_0 (90 09030 7F)", "Shifted"),
                           assignment("mixer", "<None>", "Button: Play_0 (90 09030 7F)", "Play")};
    const Bytes cue{0x90, 0x24, 0x7F};
    const Bytes play{0x90, 0x30, 0x7F};
    // The item is the entry's index times four, so entry 2 is item 8. Only the last highlighted
    // entry is remembered: repeating a control gives -1 and no text, while returning to Cue after
    // Play highlights it again.
    const struct
    {
        const char* name;
        Bytes message;
        int32_t item;
        const char* info;
    } steps[] = {
        {"first highlight", cue, 0, "deck.Cue"},
        {"the same control again", cue, -1, ""},
        {"another control, the unshifted entry", play, 8, "mixer.Play"},
        {"back to the first", cue, 0, "deck.Cue"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const ZvLearnOutcome outcome = learner.midi(step.message);
        ASSERT_TRUE(outcome.selections);
        EXPECT_EQ(outcome.selections->assignedItem, step.item);
        EXPECT_EQ(outcome.selections->functionInfo, step.info);
    }
    // Holds the index of the entry, not of the list item.
    EXPECT_EQ(learner.state.highlightedAssignment, 0);

    learner.shift = text("90 09050");
    // The shifted entry is entry 1, which starts at item 4.
    EXPECT_EQ(learner.midi(play).selections->assignedItem, 4);

    learner.shift = nullptr; // no item selected in "Use shift key"
    EXPECT_EQ(learner.midi(cue).selections->assignedItem, -1);
    // Still the entry from the step before, because a message that highlights nothing must not
    // change what is remembered.
    EXPECT_EQ(learner.state.highlightedAssignment, 1);

    learner.shift = text("<None>");
    // The unshifted Play is entry 2 and would start at item 8, just past the end of a list with 8
    // items.
    learner.assignedItems = 8; // the list shows the first two entries only
    EXPECT_EQ(learner.midi(play).selections->assignedItem, -1);
    EXPECT_EQ(learner.state.highlightedAssignment, 1);
}

TEST(LearnFeedbackTest, MonitorLinesShowTheMessageAsItArrived)
{
    // The first HID report is only remembered, so that row needs two. Cookies are in hex for HID,
    // but the manufacturer's 0x47 is shown in decimal as 71. A two-byte message has no line form
    // and leaves the monitor as it is.
    const struct
    {
        const char* name;
        int32_t inputType;
        int32_t cookie;
        std::vector<Bytes> messages;
        std::optional<std::string> line;
    } cases[] = {
        {"MIDI before the omni masking", 1, 0xFFFF, {{0x94, 0x24, 0x7F}}, "(Midi In)  94 24 7F"},
        {"HID", 2, 5, {{1, 2, 0}, {1, 2, 0xFF}}, "(Hid In) cookie:05 len:3 data:01 02 FF "},
        {"sysex", 1, 0x47, {{0xF0, 0x47, 0x01, 0xF7}}, "(Sysex In) MfId:71 len:4 data: F0 47 01 F7"},
        {"a short MIDI message of another length", 1, 0xFFFF, {{0xC0, 0x05}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Learner learner;
        // On in each row, so the status 94 in the first line shows that the monitor gets the bytes
        // before omni turns them into 90.
        learner.settings.midiOmni = true;
        ZvLearnOutcome outcome;
        for (const Bytes& message : c.messages)
            outcome = learner.feed(c.inputType, c.cookie, message);
        EXPECT_EQ(outcome.monitorLine, c.line);
    }
}

// ---- The real path: running instances to the wizard's receiver

namespace {

// A copy of a record with the thread it came on, so the test can check it after the delivery is
// over.
struct ReceivedRecord
{
    int32_t instanceIdx;
    int32_t inputType;
    int32_t cookie;
    Bytes bytes;
    bool onGuiThread;
};

class RecordingReceiver final : public ZvLearnDataReceiver
{
public:
    void handleLearnData(const ZvDictionary* dictionary) override
    {
        ZvLearnRecord record;
        // Goes through the same reading function as the wizard, so a dictionary that lacks a field
        // fails here.
        ASSERT_TRUE(readLearnRecord(dictionary, record));
        ASSERT_NE(record.sender, nullptr);
        const unsigned char* bytes = record.data->bytes();
        received.push_back({record.instanceIdx, record.inputType, record.cookie,
                            Bytes(bytes, bytes + record.data->length()), std::this_thread::get_id() == guiThread});
    }

    // The thread that makes the receiver, which is the test's own. Since that thread also drains
    // the GUI queue, a record handed over directly from an input thread would not match it.
    std::thread::id guiThread = std::this_thread::get_id();
    std::vector<ReceivedRecord> received;
};

class LearnDeliveryTest : public UserInputTest::UserInputFixture
{
protected:
    // The receiver belongs to this class and is destroyed before the base fixture's members, so
    // the driver must let go of it first.
    void TearDown() override { driver->setLearnDataReceiver(nullptr); }

    // Runs a delivery on a thread of its own, as the MIDI back end's reader thread does.
    static bool fromInputThread(const std::function<bool()>& delivery)
    {
        bool delivered = false;
        std::thread reader([&] { delivered = delivery(); });
        // Joining makes the reader's result visible to this thread, so a plain bool is enough. It
        // also means that the delivery has returned before the test goes on.
        reader.join();
        return delivered;
    }

    RecordingReceiver receiver;
};

} // namespace

TEST_F(LearnDeliveryTest, MessagesOfTwoMidiInstancesReachTheReceiverOnTheGuiThread)
{
    midi->addSource("Test Pad");
    midi->addSource("Test Pad"); // the client's second port: "MIDIIN2 (Test Pad)"
    UserInputTest::MapHeader header;
    header.name = "MIDIIN2 (Test Pad)"; // holds both input names
    writeMap("pad.lua", mapText(header, UserInputTest::recordingBody()));
    ASSERT_TRUE(start());
    ASSERT_EQ(driver->instanceCount(), 2u);
    // Both instances must have started before any message is sent, or the later calls would not
    // line up with the expected ones.
    ASSERT_EQ(calls(0, 1), "start 0");
    ASSERT_EQ(calls(1, 1), "start 1");

    // Not listening: nothing is built and the throttle stays as it was.
    const double before = driver->learnThrottle().lastArrival();
    // The message is packed with its status in the lowest byte: 0x7F3C90 is 0x90, 0x3C, 0x7F,
    // which the script sees as 144 60 127.
    ASSERT_TRUE(fromInputThread([&] { return midi->deliverShort(0, 0x7F3C90, 0); }));
    EXPECT_EQ(calls(0, 2), "start 0|short 0 144 60 127");
    gui.drain();
    EXPECT_TRUE(receiver.received.empty());
    // An unchanged arrival time shows that the throttle was not asked at all, so playing before
    // learn mode opens does not use up its count.
    EXPECT_EQ(driver->learnThrottle().lastArrival(), before);

    driver->setLearnDataReceiver(&receiver);
    ASSERT_TRUE(fromInputThread([&] {
        return midi->deliverShort(0, 0x7F2494, 0) && midi->deliverShort(1, 0x002483, 0) &&
               midi->deliverLong(1, {0xF0, 0x47, 0x01, 0x02, 0xF7});
    }));
    // Draining stops at three records, and the check after it catches a fourth that came along
    // with them.
    ASSERT_TRUE(drainUntil([&] { return receiver.received.size() >= 3; }));
    ASSERT_EQ(receiver.received.size(), 3u);
    // Records of different instances may arrive in any order. The sort puts the only record of
    // instance 0 first; the two of instance 1 stay unordered and are told apart by their cookies.
    std::sort(receiver.received.begin(), receiver.received.end(),
              [](const ReceivedRecord& a, const ReceivedRecord& b) { return a.instanceIdx < b.instanceIdx; });
    const ReceivedRecord& first = receiver.received[0];
    EXPECT_EQ(first.instanceIdx, 0);
    EXPECT_EQ(first.inputType, 1);
    EXPECT_EQ(first.cookie, 0xFFFF);
    EXPECT_EQ(first.bytes, (Bytes{0x94, 0x24, 0x7F})); // as sent, before any handling
    for (const ReceivedRecord& record : receiver.received) {
        EXPECT_TRUE(record.onGuiThread);
        if (record.instanceIdx != 1) continue;
        EXPECT_EQ(record.inputType, 1);
        if (record.cookie == 0xFFFF)
            EXPECT_EQ(record.bytes, (Bytes{0x83, 0x24, 0x00}));
        else
            EXPECT_EQ(record.cookie, 0x47);
    }

    // Stopped listening while a record is on its way: it is not handed over.
    ASSERT_TRUE(fromInputThread([&] { return midi->deliverShort(0, 0x7F2594, 0); }));
    // The message was delivered but the queue has not been drained, so its record is still waiting
    // when the receiver goes away.
    driver->setLearnDataReceiver(nullptr);
    gui.drain();
    EXPECT_EQ(receiver.received.size(), 3u);
}

TEST_F(LearnDeliveryTest, HidReportsArriveWithTheirCookiesAndBytes)
{
    const std::string node = addHidDevice(0x1234, 0x0001, "Hid Pad");
    UserInputTest::MapHeader header;
    header.type = "ControllerInputHid";
    header.name = "Hid Pad";
    header.vendorId = "1234";
    header.productId = "0001";
    writeMap("hid.lua", mapText(header, UserInputTest::recordingBody()));
    ASSERT_TRUE(start());
    ASSERT_EQ(calls(0, 1), "start 0");
    // The report is queued only after the reader has tried to read the device, so that it meets a
    // running input.
    ASSERT_TRUE(drainUntil([&] { return hid.readAttempts(node) > 0; }));
    driver->setLearnDataReceiver(&receiver);
    // One report comes out as three records, one for each cookie: the bytes 7, 8 under cookie 3,
    // the bytes 1, 2, 3 under cookie 2, and the button's value on its own.
    hid.queueReport(node, {0x01, 7, 8, 1, 2, 3});
    ASSERT_TRUE(drainUntil([&] { return receiver.received.size() >= 3; }));
    // Keyed by cookie because the order of the records is not part of the check. A record with an
    // unexpected cookie would still make the comparison fail.
    std::map<int32_t, Bytes> byCookie;
    for (const ReceivedRecord& record : receiver.received) {
        EXPECT_EQ(record.inputType, 2);
        EXPECT_TRUE(record.onGuiThread);
        byCookie[record.cookie] = record.bytes;
    }
    // The button element carries no buffer: its value byte alone.
    EXPECT_EQ(byCookie, (std::map<int32_t, Bytes>{{65536, {1}}, {2, {1, 2, 3}}, {3, {7, 8}}}));
}
