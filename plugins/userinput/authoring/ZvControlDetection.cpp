/*
 * Turns one learn record at a time into a ZvLearnOutcome with a value text, prompts or a detected
 * control code, list selections and a monitor line. handleLearnData counts the message and sends
 * HID reports to hidPath and short MIDI messages to midiPath; both hand over to a learn step
 * driven by ZvLearnState. That state carries the step, the counter and the previous message
 * between calls, while a HID jog wheel also keeps its progress in the caller's ZvMapHeader. A
 * learn therefore starts with beginLearn and needs the same state and header for each record that
 * follows.
 */
#include "plugins/userinput/authoring/ZvControlDetection.h"

#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvLearnDelivery.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Zelvora {

namespace {

using UserInput::kLearnInputHid;
using UserInput::kLearnInputMidi;
using UserInput::kLearnShortMidiCookie;

// The instance number sits above the low 16 bits of a control code, so byte 5 of instance 2 gets
// the code 0x20005.
constexpr int32_t kInstanceUnit = 0x10000;
// A larger jump between two positions is taken as the counter running over its end, not as a real
// turn.
constexpr int32_t kRotaryLimit = 32;
constexpr int32_t kMidiCenter = 64;
constexpr double kByteRange = 255.0;

// The buffer holds 63 characters and the terminator; vsnprintf cuts anything longer. That is
// enough for the short value and code texts built here.
std::string formatted(const char* format, ...)
{
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Prompts and detection text of a control that is learnt over many messages.
struct ValueLearnTexts
{
    std::vector<std::string> prompts;
    const char* detected;
};

// The texts are static, so the returned reference stays valid after the call. A type without a
// case of its own gets the knob texts.
const ValueLearnTexts& valueLearnTexts(int32_t type)
{
    static const ValueLearnTexts knob{{"Keep turning knob", "until you get 'Knob detected'"}, "Knob detected"};
    static const ValueLearnTexts panKnob{{"Keep turning knob", "until you get 'PanKnob detected'"}, "PanKnob detected"};
    static const ValueLearnTexts slider{{"Keep moving slider", "until you get 'Slider detected'"}, "Slider detected"};
    static const ValueLearnTexts centerSlider{{"Keep moving slider", "until you get", "'SliderWithCenter detected'"},
                                              "SliderWithCenter detected"};
    static const ValueLearnTexts jogwheel{{"Keep turning jogwheel", "until you get 'Jogwheel detected'"},
                                          "Jogwheel detected"};
    static const ValueLearnTexts rotary{{"Keep turning rotary", "until you get 'Rotary detected'"}, "Rotary detected"};
    switch (type) {
    case ZvControlTypePanKnob:
        return panKnob;
    case ZvControlTypeSlider:
        return slider;
    case ZvControlTypeSliderWithCenter:
        return centerSlider;
    case ZvControlTypeJogwheel:
        return jogwheel;
    case ZvControlTypeRotary:
        return rotary;
    default:
        return knob;
    }
}

// One call's working set.
struct Detection
{
    ZvLearnState& state;
    const ZvLearnSettings& settings;
    ZvMapHeader& instanceSettings;
    ZvLearnOutcome& outcome;
    // This is 0 in instance omni mode, so codes learnt in that mode carry no instance part.
    int32_t instance;
};

// Replaces the prompts in the list and reports the end of the learn. The learn step itself stays
// where it is until beginLearn sets it back to 0.
void detected(Detection& d, std::string text, std::string code)
{
    d.outcome.detectedLines = std::vector<std::string>{std::move(text), std::move(code), kSaveHint};
    d.outcome.learnEnded = true;
}

// Knob, PanKnob, Slider, SliderWithCenter, Rotary and the MIDI jog wheel: prompt, count, detect.
void learnValueControl(Detection& d, int32_t type, const std::string& code)
{
    if (!d.settings.learning) return;
    const ValueLearnTexts& texts = valueLearnTexts(type);
    // Step 0 means that beginLearn has just run: this message only brings up the prompts and does
    // not count towards the detection.
    if (d.state.learnStep == 0) {
        d.outcome.detectedLines = texts.prompts;
        d.state.learnStep = 1;
        return;
    }
    // The first message leaves step 1 and each later one adds 1, so the 34th message arrives with
    // step 33, passes the limit of 32 and detects. The code is the one of that last message, not
    // of the first, which lets a stray message at the start do no harm.
    if (d.state.learnStep > kLastCountingStep) detected(d, texts.detected, code);
    ++d.state.learnStep;
}

// Button and Switch: the first message prompts, the next one detects (when it has a code).
void learnTwoMessageControl(Detection& d, const char* prompt, const char* detectedText,
                            const std::optional<std::string>& code)
{
    if (!d.settings.learning) return;
    if (d.state.learnStep == 0) {
        d.outcome.detectedLines = std::vector<std::string>{prompt};
        d.state.learnStep = 1;
        return;
    }
    // Without a code the step stays at 1, so the next message tries again.
    if (code) detected(d, detectedText, *code);
}

// The learn step of every type but the HID jog wheel: buttons and switches detect with
// `pressCode`, the other types with `valueCode`.
void learnControl(Detection& d, int32_t type, bool hid, const std::string& valueCode,
                  const std::optional<std::string>& pressCode)
{
    // Buttons and switches are learnt from a press and its release, two messages; a control with a
    // range of values has to prove itself over many.
    if (type == ZvControlTypeButton)
        learnTwoMessageControl(d, hid ? "Button pressed, let go of button" : "Button pressed (let go of button)",
                               "Button detected", pressCode);
    else if (type == ZvControlTypeSwitch)
        learnTwoMessageControl(d, "Switch changed, switch it again", "Switch detected", pressCode);
    else
        learnValueControl(d, type, valueCode);
}

// The change of a relative control from o to x, a counter wrapping within 0..255.
int32_t relativeStep(int32_t x, int32_t o)
{
    // A counter going from 0 to 255 has a difference of 255, over the limit, and gives -1; going
    // from 255 to 0 has -255 and gives 1. Small moves such as 10 to 13 pass through as 3.
    int32_t d = x - o;
    if (d > kRotaryLimit) d = -1 - o;
    if (d < -kRotaryLimit) d = x + 1;
    return d;
}

// Two decimals are shown, so half way reads "Knob: 0.50".
std::string unitText(const char* label, double value)
{
    return formatted("%s: %1.2f", label, value);
}

// ---- HID

struct HidReport
{
    const unsigned char* bytes;
    uint32_t length;
    const unsigned char* previous;
    uint32_t previousLength;

    // Bytes beyond the end of a shorter previous report count as 0.
    int32_t before(int32_t index) const { return uint32_t(index) < previousLength ? previous[index] : 0; }
};

void hidJogwheel(Detection& d, const HidReport& report, const ZvLearnMatch& m)
{
    // The settings 2 to 5 describe wheels that report a counter byte and a direction byte: for 2
    // and 3 the direction byte comes first, for 4 and 5 the counter does. Other settings mean a
    // single counter byte, with 1 turning the sign.
    const int32_t c = d.instanceSettings.JogwheelConfig;
    const int32_t x = m.x;
    const int32_t o = m.o;
    int32_t value = 0;
    // The sign follows from how many bytes changed. With setting 2, a change of the counter alone
    // counts up and a change of both bytes counts down; setting 3 is the reverse. The mask carries
    // the difference over the wrap: from 254 to 2 gives 4.
    if (c == 2 || c == 3) {
        if (m.i1 == -1)
            value = ((x - o) & 0xFF) * (c == 3 ? -1 : 1);
        else
            value = ((report.bytes[m.i1] - report.before(m.i1)) & 0xFF) * (c == 2 ? -1 : 1);
    } else if (c == 4 || c == 5) {
        // Here the counter is the first changed byte, so x and o hold it whether or not the
        // direction byte changed too.
        value = (x - o) & 0xFF;
        if ((m.i1 == -1 && c == 5) || (m.i1 != -1 && c == 4)) value = -value;
    } else {
        value = relativeStep(x, o) * (c == 1 ? -1 : 1);
    }
    d.outcome.valueText = formatted("Jogwheel: %d", value);
    if (!d.settings.learning) return;

    ZvMapHeader& wheel = d.instanceSettings;
    if (d.state.learnStep == 0) {
        if (c >= 2 && c <= 5)
            d.outcome.detectedLines =
                std::vector<std::string>{"Jogwheel dir detected, now change", "and turn in the other direction",
                                         "until you get 'Jogwheel detected'"};
        else
            d.outcome.detectedLines = valueLearnTexts(ZvControlTypeJogwheel).prompts;
        // The maximum and the direction index are gathered in the header over many reports, so
        // they must be cleared here, or the values of an earlier learn would decide this one.
        wheel.JogwheelMaxValue = 0;
        wheel.JogwheelDirIdx = -1;
        d.state.learnStep = kJogwheelStartStep;
        return;
    }
    int32_t v = x;
    int32_t p = o;
    if (c == 2 || c == 3 || c == 4 || c == 5) {
        // Both bytes change in one report when the wheel is turned the other way, and this shows
        // which of them is the direction. Until that happens nothing is learnt, which is why the
        // prompt asks for a change of direction.
        if (m.i1 != -1 && wheel.JogwheelDirIdx == -1) wheel.JogwheelDirIdx = c <= 3 ? m.i0 : m.i1;
        if (wheel.JogwheelDirIdx == -1) return;
        // With two changed bytes x belongs to the direction byte, so the counter has to be read
        // from the second one.
        if (c <= 3 && m.i1 != -1) {
            v = report.bytes[m.i1];
            p = report.before(m.i1);
        }
    }
    // A new maximum starts the countdown again, because the end of the range was not reached
    // before. A jump of more than 16 without a new maximum counts as a wrap and takes one step
    // off. A wheel running 0 to 255 thus sets the maximum to 255 on its first round, goes from
    // step 3 to 2 at the first wrap and to 1 at the second.
    if (v > wheel.JogwheelMaxValue) {
        wheel.JogwheelMaxValue = v;
        d.state.learnStep = kJogwheelStartStep;
    } else if (std::abs(p - v) > kJogwheelWrap) {
        --d.state.learnStep;
        // A wheel with a single counter byte has no direction byte; 0 marks the index as settled,
        // so the test below lets it pass.
        if (c < 2 || c > 5) wheel.JogwheelDirIdx = 0;
    }
    if (d.state.learnStep != 1 || wheel.JogwheelDirIdx == -1) return;

    const int32_t base = d.instance * kInstanceUnit;
    std::string code;
    if (c == 2 || c == 3)
        code = m.i1 != -1 ? hidCodeLine(m.cookie, m.i1, base + m.i1) : hidCodeLine(m.cookie, m.i0, base);
    else
        code = hidCodeLine(m.cookie, m.i0, base + m.i0);
    d.outcome.jogwheelLearn = ZvJogwheelLearn{wheel.JogwheelMaxValue, wheel.JogwheelDirIdx};
    detected(d, formatted("Jogwheel detected (%d)", wheel.JogwheelMaxValue), std::move(code));
}

// False when the report only becomes the previous message.
bool hidPath(Detection& d, const HidReport& report, ZvLearnMatch& m)
{
    // Without an earlier message from this sender there is nothing to compare with.
    // handleLearnData still remembers the report, so the next one can be compared.
    if (!report.previous) return false;
    // Finds the first two bytes that differ from the previous report. Their indexes go into the
    // match, where i1 stays -1 if only one byte changed, and the learn feedback reads the same
    // match afterwards.
    for (uint32_t at = 0; at < report.length; ++at) {
        if (report.bytes[at] == report.before(int32_t(at))) continue;
        if (m.i0 == -1) {
            m.i0 = int32_t(at);
        } else {
            m.i1 = int32_t(at);
            break;
        }
    }
    // A repeated report, also one of another cookie, shows and learns nothing.
    if (m.i0 == -1) return false;
    m.x = report.bytes[m.i0];
    m.o = report.before(m.i0);
    const int32_t x = m.x;
    const int32_t o = m.o;
    const int32_t base = d.instance * kInstanceUnit;
    const ZvMapHeader& config = d.instanceSettings;
    // For the controls with a center, 2f - 1 spreads the byte over -1 to 1: 0 gives -1.00 and 255
    // gives 1.00. They are inverted by the sign, the plain ones by 1 - v.
    const float f = float(x / kByteRange);
    const int32_t type = d.settings.dataType;
    switch (type) {
    case ZvControlTypeButton:
        // A rising byte counts as down, as a press sets a bit and the release clears it; the
        // inverted setting swaps the two.
        d.outcome.valueText = (config.ButtonInverted == 1 ? x < o : x > o) ? "Button Down" : "Button Up";
        break;
    case ZvControlTypeKnob:
        d.outcome.valueText = unitText("Knob", config.KnobConfig == 1 ? 1.0 - x / kByteRange : x / kByteRange);
        break;
    case ZvControlTypePanKnob:
        d.outcome.valueText = unitText("Knob", (2.0f * f - 1.0f) * (config.PanKnobConfig == 1 ? -1.0f : 1.0f));
        break;
    case ZvControlTypeSwitch:
        d.outcome.valueText = (config.SwitchConfig == 1 ? x < o : x > o) ? "Switch: On" : "Switch: Off";
        break;
    case ZvControlTypeSlider:
        d.outcome.valueText = unitText("Slider", config.SliderConfig == 1 ? 1.0 - x / kByteRange : x / kByteRange);
        break;
    case ZvControlTypeSliderWithCenter:
        d.outcome.valueText =
            unitText("Slider", (2.0f * f - 1.0f) * (config.SliderWithCenterConfig == 1 ? -1.0f : 1.0f));
        break;
    case ZvControlTypeJogwheel:
        // The jog wheel has run its own learn step by now, so it must not reach learnControl as
        // well.
        hidJogwheel(d, report, m);
        return true;
    case ZvControlTypeRotary:
        d.outcome.valueText = formatted("Rotary: %d", relativeStep(x, o) * (config.RotaryConfig == 1 ? -1 : 1));
        break;
    default:
        return true;
    }
    // The press code holds the bits that changed: a byte going from 0x01 to 0x05 gives the mask
    // 0x04. Press and release give the same mask, so it does not matter that the second message is
    // the one that detects.
    learnControl(d, type, true, hidCodeLine(m.cookie, m.i0, base + m.i0), hidCodeLine(m.cookie, m.i0, base + (x ^ o)));
    return true;
}

// ---- MIDI

void midiPath(Detection& d, const ZvLearnMatch& m, const ZvPreviousLearnMessage* previous)
{
    const int32_t s = m.status;
    const int32_t d1 = m.data1;
    const int32_t d2 = m.data2;
    const double u7 = midiValueToUnit(d2);
    const double u14 = midi14BitToUnit(d1, d2);
    const bool noteOn = (s & 0xF0) == 0x90;
    const bool noteOff = (s & 0xF0) == 0x80;
    const ZvMapHeader& config = d.instanceSettings;
    const int32_t base = d.instance * kInstanceUnit;
    // Status and first data byte form the low 16 bits of the code: status B0 with data1 7 on
    // instance 1 gives "B0 1B007 00". The last field stays 00 because data2 is the moving value.
    const std::string valueCode = formatted("%02X %05X 00", s, base + s * 0x100 + d1);

    // The press of a two-message learn: the previous three-byte message of this instance.
    std::optional<std::string> pressCode;
    // The second message is normally the release, so the code of a button or switch is taken from
    // the message before it, with its third byte kept.
    if (previous && previous->cookie == kLearnShortMidiCookie && previous->data && previous->data->length() == 3) {
        const unsigned char* p = previous->data->bytes();
        pressCode = midiCodeLine(p[0], base + p[0] * 0x100 + p[1], p[2]);
    }
    // Normal: a note-on with velocity is "down"; a note-off or silent note-on "up".
    auto pressState = [&](bool inverted) -> std::optional<bool> {
        // The order of the tests matters: a note-on with data2 0 falls through to the second test
        // and counts as a release. Other messages give no state and leave the shown text alone.
        if (noteOn && d2 != 0) return !inverted;
        if (noteOff || noteOn) return inverted;
        return std::nullopt;
    };
    auto sliderValue = [&](int32_t configuration) {
        switch (configuration) {
        case 1:
            return 1.0 - u14;
        case 2:
            return u7;
        case 3:
            return 1.0 - u7;
        default:
            return u14;
        }
    };
    // In the 14-bit settings data1 is part of the moving value, so it must stay out of the code;
    // otherwise the code would change with the slider's position.
    auto sliderCode = [&](int32_t configuration) {
        return configuration == 2 || configuration == 3 ? valueCode : formatted("%02X %05X 00", s, base + s * 0x100);
    };

    // MIDI goes by the current selection of the list, while hidPath goes by the recorded data
    // type.
    const int32_t type = d.settings.selectedDataType;
    std::string code = valueCode;
    switch (type) {
    case ZvControlTypeButton:
        if (auto down = pressState(config.ButtonInverted == 1))
            d.outcome.valueText = *down ? "Button Down" : "Button Up";
        break;
    case ZvControlTypeKnob:
        d.outcome.valueText = unitText("Knob", config.KnobConfig == 1 ? 1.0 - u7 : u7);
        break;
    case ZvControlTypePanKnob:
        d.outcome.valueText = unitText("Knob", (2.0 * u7 - 1.0) * (config.PanKnobConfig == 1 ? -1.0 : 1.0));
        break;
    case ZvControlTypeSwitch:
        if (auto on = pressState(config.SwitchConfig == 1)) d.outcome.valueText = *on ? "Switch On" : "Switch Off";
        break;
    case ZvControlTypeSlider:
        d.outcome.valueText = unitText("Slider", sliderValue(config.SliderConfig));
        code = sliderCode(config.SliderConfig);
        break;
    case ZvControlTypeSliderWithCenter: {
        const int32_t c = config.SliderWithCenterConfig;
        const double v = 2.0 * sliderValue(c) - 1.0;
        d.outcome.valueText = unitText("Slider", c == 1 || c == 3 ? -v : v);
        code = sliderCode(c);
        break;
    }
    case ZvControlTypeJogwheel:
        // 64 means no movement: 65 gives 1 and 63 gives -1, or the reverse with setting 1.
        d.outcome.valueText =
            formatted("Jogwheel: %d", config.JogwheelConfig == 1 ? kMidiCenter - d2 : d2 - kMidiCenter);
        break;
    case ZvControlTypeRotary: {
        // Values above 64 are steps back: 127 gives -1 and 0 gives 1, so a 7-bit value never shows
        // as 0. Setting 1 gives the same steps with the other sign.
        int32_t value = d2 > kMidiCenter ? d2 - 128 : d2 + 1;
        if (config.RotaryConfig == 1) value = d2 > kMidiCenter ? 128 - d2 : -1 - d2;
        d.outcome.valueText = formatted("Rotary: %d", value);
        break;
    }
    default:
        return;
    }
    learnControl(d, type, false, code, pressCode);
}

// Checks the class before the cast, so an entry of another kind is treated like a missing one.
template <class T> T* entryOf(const ZvDictionary* record, const char16_t* key)
{
    ZvObject* value = record->objectForKey(ZvString::stringWithWideChars(key).get());
    return value && value->isKindOfClass(&T::classRecord) ? static_cast<T*>(value) : nullptr;
}

} // namespace

bool readLearnRecord(const ZvDictionary* record, ZvLearnRecord& out)
{
    if (!record) return false;
    ZvObject* sender = record->objectForKey(ZvString::stringWithWideChars(UserInput::kLearnSenderKey).get());
    auto* instance = entryOf<ZvNumber>(record, UserInput::kLearnInstanceIdxKey);
    auto* inputType = entryOf<ZvNumber>(record, UserInput::kLearnInputTypeKey);
    auto* cookie = entryOf<ZvNumber>(record, UserInput::kLearnCookieKey);
    auto* data = entryOf<ZvData>(record, UserInput::kLearnDataKey);
    // `out` is written only when all five entries are there; a failed call leaves it as it was.
    // The sender may be an object of any class.
    if (!sender || !instance || !inputType || !cookie || !data) return false;
    out = {sender, instance->intValue(), inputType->intValue(), cookie->intValue(), ZvObjectPtr<ZvData>(data)};
    return true;
}

// Step 0 makes the next message show the prompts of the chosen type, whatever an earlier learn had
// reached.
std::vector<std::string> beginLearn(ZvLearnState& state, int32_t selectedDataType)
{
    state.learnStep = 0;
    switch (selectedDataType) {
    case ZvControlTypeButton:
        return {"Button detect:", "Press a button... "};
    case ZvControlTypeKnob:
    case ZvControlTypePanKnob:
        return {"Knob detect:", "Turn a knob... "};
    case ZvControlTypeSwitch:
        return {"Switch detect:", "Change a switch on/off... "};
    case ZvControlTypeSlider:
    case ZvControlTypeSliderWithCenter:
        return {"Slider detect:", "Move a slider... "};
    case ZvControlTypeJogwheel:
        return {"Jogwheel detect:", "Turn a jogwheel slowly... "};
    case ZvControlTypeRotary:
        return {"Rotary detect:", "Turn a rotary... "};
    default:
        return {};
    }
}

ZvLearnOutcome handleLearnData(ZvLearnState& state, const ZvLearnSettings& settings, ZvMapHeader& instanceSettings,
                               const ZvLearnLists& lists, const ZvLearnRecord& record)
{
    ZvLearnOutcome outcome;
    // With the map disabled the message is not even remembered, so the next enabled one is
    // compared with the last message seen before.
    if (!settings.mapEnabled) return outcome;
    outcome.counted = true;
    state.dataInCount = (state.dataInCount + 1) % ZvLearnState::kDataInModulo;
    outcome.dataInCount = state.dataInCount;

    ZvObjectPtr<ZvMutableData> data = ZvMutableData::dataWithData(record.data.get());
    if (!data) return outcome;
    const uint32_t length = data->length();
    unsigned char* bytes = data->mutableBytes();
    // Taken before the channel is masked off, so the monitor line gets the status byte as it was
    // sent.
    const uint8_t firstByte = length > 0 ? bytes[0] : 0;
    // Omni mode clears the channel: 93 becomes 90. The masked bytes are also the ones remembered
    // below, so a press code taken from the previous message has no channel either.
    if (record.inputType == kLearnInputMidi && length == 3 && settings.midiOmni) bytes[0] &= 0xF0;

    ZvLearnMatch match;
    match.inputType = record.inputType;
    match.instance = settings.instanceOmni ? 0 : record.instanceIdx;
    match.cookie = record.cookie;
    Detection detection{state, settings, instanceSettings, outcome, match.instance};
    // Has to be fetched before remember() stores the current message, or the message would be
    // compared with itself.
    const ZvPreviousLearnMessage* previous = state.previous(record.sender, record.inputType);

    bool feedback = true;
    if (record.inputType == kLearnInputHid) {
        const HidReport report{bytes, length, previous && previous->data ? previous->data->bytes() : nullptr,
                               previous && previous->data ? previous->data->length() : 0};
        feedback = hidPath(detection, report, match);
    } else if (record.inputType == kLearnInputMidi) {
        match.shortMessage = record.cookie == kLearnShortMidiCookie && length == 3;
        // Longer messages and other cookies also fill in these fields for the feedback; only a
        // true short message goes on to midiPath.
        if (length >= 3) {
            match.status = bytes[0];
            match.data1 = bytes[1];
            match.data2 = bytes[2];
        }
        if (match.shortMessage) midiPath(detection, match, previous);
    }
    if (feedback) {
        outcome.selections = learnFeedback(match, settings.dataType, lists, state.highlightedAssignment);
        outcome.monitorLine = learnMonitorLine(record.inputType, record.cookie, data.get(), firstByte);
    }
    // Runs also when hidPath returned false. That is how a sender's first report becomes the one
    // the next is compared with.
    state.remember(record.sender, record.inputType, record.cookie, ZvObjectPtr<ZvData>(data.get()));
    return outcome;
}

bool storeJogwheelLearn(ZvLuaCodeGenerator& generator, bool isVistaOrLater, const ZvJogwheelLearn& learn)
{
    // The header is read fresh from the file and only two fields are changed, so the other
    // settings are written back as the map has them.
    ZvObjectPtr<ZvString> path = generator.filePath();
    ZvMapHeader header;
    if (!path || path->length() == 0 || !readMapHeader(path.get(), header)) return false;
    header.JogwheelMaxValue = learn.maxValue;
    header.JogwheelDirIdx = learn.dirIdx;
    return generator.writeMapHeader(isVistaOrLater, header);
}

} // namespace Zelvora
