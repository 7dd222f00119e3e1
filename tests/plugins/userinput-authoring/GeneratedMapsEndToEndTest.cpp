// Maps made from the template, their control sections and input callbacks generated from the
// wizard's model, run in real Lua 5.1 with the system scripts: controller input goes in, the
// section calls and engine writes that come out are compared.
#include "GeneratedMapFixture.h"
#include "ScriptStateFixture.h"

#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvWizardState.h"

#include "foundation/ZvFoundation.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace AuthoringTest;

namespace {

// Section functions that report what they get; the shift key the test holds; the InputLib
// functions the generated text calls beyond the recording stand-in's.
constexpr char kProbe[] = R"(
section_probe = {}
for _, name in ipairs({"Hit", "ShiftHit", "CueHit", "CueShift", "Value", "HitB", "Centre", "Jog", "Load"}) do
	section_probe[name] = function(value, index) record(name, value, index) end
end
heldShift = {0, 0, 0}
InputLib.GetShiftKey = function() return heldShift[1], heldShift[2], heldShift[3] end
InputLib.TriggerUserEvent = function(name, value) record("TriggerUserEvent", name, value) end
InputLib.RegisterHidButton = function(...) record("RegisterHidButton", ...) end
)";


// One step of a session. The steps of a test share one Lua state, so a shift key, an active player
// or report data left by one step still holds in the steps after it.
struct Input
{
    const char* call;                    // Lua statements that deliver the input
    // Compared as a whole and in order, so an empty list means that the input must cause no
    // recorded call. A section function called without an index shows nil in its place.
    std::vector<std::string> recorded;   // what comes out
};

// Each test fills the wizard's model with control() and assign(), calls load() once and then plays
// its inputs through expectAll(). The model must be complete before load(), because the map text
// is generated there and later changes to the model would not reach it.
class GeneratedMaps : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZvFoundationInitialize()); }
    static void TearDownTestSuite() { ZvFoundationTerminate(); }

    // Makes the map from the template with the wizard's model, rewrites its sections and
    // callbacks, and loads it after the system scripts.
    void load(ZvMapHeader header, const std::string& name)
    {
        header.Name = str("Pad");
        ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.newMap(name, header);
        ASSERT_TRUE(generator);
        // Both generator steps work on the map file, so the file is read back only after the
        // second one, and the text that runs is what a user would find on disk.
        ASSERT_TRUE(generator->rewriteControlSections(header, wizard.assignedControls, wizard.assignments,
                                                      wizard.directConnectLines));
        ASSERT_TRUE(generator->updateInputCallbacks(header, wizard.assignedControls, wizard.manualEntries));
        const std::string map = readFile(folder.path / name);
        ASSERT_EQ(luaCompileError(map), "");
        // The order matters. The system scripts come first, the probe then sets functions in
        // InputLib, which must exist by then, and the map runs last so that its calls find both.
        // Whatever the loading and OnAppStart record is thrown away, so that the first input is
        // compared with its own calls only.
        ASSERT_EQ(lua.loadSystemScripts(), "");
        ASSERT_EQ(lua.run(kProbe, "probe"), "");
        ASSERT_EQ(lua.run(map, name.c_str()), "");
        ASSERT_EQ(lua.run("OnAppStart(0)"), "");
        lua.takeCalls();
    }

    void expectAll(std::span<const Input> inputs)
    {
        // A script error ends the test, because later steps build on the state of earlier ones,
        // while a wrong recording lets the rest go on. Taking the calls also empties the recording
        // for the next step.
        for (const Input& input : inputs) {
            ASSERT_EQ(lua.run(input.call), "") << input.call;
            EXPECT_EQ(lua.takeCalls(), input.recorded) << input.call;
        }
    }

    // The numbers mean different things per input type. For MIDI, 0x90, 0x19040, 127 is the
    // status, then instance 1 with status 90 and data1 40, then data2, written "90 19040 7F" in an
    // assignment. For HID, 0, 0x00002, 1 is byte 0, bit mask 2 and cookie 1, written "01 00 00002"
    // with the cookie in front.
    void control(int32_t type, int32_t byteOrStatus, int32_t code, int32_t value2, const char* name)
    {
        // The namespace is needed here, since the bare name would find this member function and
        // not the helper.
        wizard.insertAssignedControl(AuthoringTest::control(type, byteOrStatus, code, value2, name));
    }
    // The reference must repeat the type, codes and name given to control(). The place in the list
    // is left to insertAssignment: the MIDI test adds Hit before ShiftHit on the same button, and
    // still a held shift reaches ShiftHit alone.
    void assign(const std::string& controlRef, const char* function, const char* shift = "<None>",
                const char* section = "probe", int32_t index = 0)
    {
        wizard.insertAssignment(entry(section, shift, controlRef, function, index));
    }

    TemplateMapFolder folder;
    ZvWizardState wizard;
    ScriptState lua;
};

} // namespace

TEST_F(GeneratedMaps, MidiMessagesReachTheirAssignedFunctions)
{
    wizard.selectedInputType = ZvMapTypeMidi;
    control(kButton, 0x90, 0x09040, 127, "Play");
    control(kButton, 0x90, 0x09041, 127, "Shift");
    control(kButton, 0x90, 0x19040, 127, "PlayB");
    control(kButton, 0x90, 0x09043, 127, "Cue");
    control(kButton, 0x90, 0x09042, 127, "Event");
    control(kKnob, 0xB0, 0x0B007, 0, "Gain");
    control(kSlider, 0xE0, 0x0E000, 0, "Pitch");
    control(kRotary, 0xB0, 0x0B010, 1, "Browse");
    // Type 9 stands for a kind the generator does not know. Its message must call nothing, and its
    // name must be missing when the map is read back.
    control(9, 0xB0, 0x0B011, 1, "Odd");
    const char* shift = "90 09041 7F name:Shift";
    assign("Button:90 09040 7F name:Play", "Hit");
    assign("Button:90 09040 7F name:Play", "ShiftHit", shift);
    assign("Button:90 19040 7F name:PlayB", "HitB");
    assign("Button:90 09042 7F name:Event", "TriggerUserEvent", "<None>", "system");
    assign("Knob:B0 0B007 00 name:Gain", "Value");
    // A second function on the same knob: one message must run both, in this order. The index 2
    // given here comes out as 1 in the engine write.
    assign("Knob:B0 0B007 00 name:Gain", "AudioEffectBrake", "<None>", "player(2)", 2);
    assign("Slider:E0 0E000 00 name:Pitch", "Value");
    assign("Rotary:B0 0B010 01 name:Browse", "Value");
    // Put in by hand in this order: the unshifted block comes first and takes every press.
    wizard.assignments.push_back(entry("probe", "<None>", "Button:90 09043 7F name:Cue", "CueHit"));
    wizard.assignments.push_back(entry("probe", shift, "Button:90 09043 7F name:Cue", "CueShift"));
    load(headerOf(ZvMapTypeMidi), "Midi.lua");
    const std::string brake = "ScheduleParameter 1 " + std::to_string(lua.id("PlayerParameter_HL_AudioBrakeEffect"));

    // A knob value is data2 times 0.007875, so 0x40 gives 0.504. Pitch bend joins both data bytes:
    // 0x40 * 128 + 0x7F = 8319, and 8319 / 16384 = 0.50775146484375. The rotary reads 0x41 as 65 -
    // 128 = -63 and 0x01 as 1 + 1 = 2. A note-on with data2 0 is the release, while status 0x80
    // calls nothing. The held shift matches although its third number is 0 and the shift code ends
    // in 7F.
    const Input inputs[] = {
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x7F)", {"record Hit 1 nil"}},
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x00)", {"record Hit 0 nil"}},
        {"OnShortMidiFromController(0, 0, 0x80, 0x40, 0x00)", {}},
        {"heldShift = {0x90, 0x09041, 0} OnShortMidiFromController(0, 0, 0x90, 0x40, 0x7F)", {"record ShiftHit 1 nil"}},
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x00)", {"record ShiftHit 0 nil"}},
        {"OnShortMidiFromController(0, 0, 0x90, 0x43, 0x7F)", {"record CueHit 1 nil"}},
        {"heldShift = {0, 0, 0} OnShortMidiFromController(0, 0, 0x90, 0x43, 0x7F)", {"record CueHit 1 nil"}},
        {"OnShortMidiFromController(1, 0, 0x90, 0x40, 0x7F)", {"record HitB 1 nil"}},
        {"OnShortMidiFromController(2, 0, 0x90, 0x40, 0x7F)", {}},
        {"OnShortMidiFromController(0, 0, 0x90, 0x42, 0x7F)", {"record TriggerUserEvent Event 1"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x07, 0x40)", {"record Value 0.504 nil", brake + " 0 0 0.504 0"}},
        {"OnShortMidiFromController(0, 0, 0xE0, 0x00, 0x40)", {"record Value 0.5 nil"}},
        {"OnShortMidiFromController(0, 0, 0xE0, 0x7F, 0x40)", {"record Value 0.50775146484375 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x10, 0x41)", {"record Value -63 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x10, 0x01)", {"record Value 2 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x11, 0x01)", {}},
    };
    expectAll(inputs);

    // The names read back from the map are the model's, the unknown type left out.
    std::vector<ZvAssignedControl> read;
    // A new generator knows nothing of the model, so the names can come only from the map text.
    // The order is compared too.
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    ASSERT_TRUE(generator->openMap(str((folder.path / "Midi.lua").string()).get(), nullptr));
    generator->readAssignedControls(headerOf(ZvMapTypeMidi), read);
    std::vector<std::string> names;
    for (const ZvAssignedControl& c : read)
        names.push_back(utf8(c.name.get()));
    std::vector<std::string> expected;
    for (const ZvAssignedControl& c : wizard.assignedControls)
        if (c.controlType != 9) expected.push_back(utf8(c.name.get()));
    EXPECT_EQ(names, expected);
}

TEST_F(GeneratedMaps, InvertedAndSevenBitMidiControls)
{
    wizard.selectedInputType = ZvMapTypeMidi;
    control(kButton, 0x90, 0x09040, 127, "Play");
    control(kKnob, 0xB0, 0x0B007, 0, "Gain");
    control(kSlider, 0xB0, 0x0B008, 0, "Fader");
    assign("Button:90 09040 7F name:Play", "Hit");
    assign("Knob:B0 0B007 00 name:Gain", "Value");
    assign("Slider:B0 0B008 00 name:Fader", "Value");
    ZvMapHeader header = headerOf(ZvMapTypeMidi);
    // The button swaps press and release. The reversed knob gives 1 - 0.504 = 0.496 for 0x40, and
    // slider setting 3, which is 7-bit and reversed, gives 1 for 0x00.
    header.ButtonInverted = 1;
    header.KnobConfig = 1;
    header.SliderConfig = 3;
    load(header, "Inverted.lua");
    const Input inputs[] = {
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x7F)", {"record Hit 0 nil"}},
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x00)", {"record Hit 1 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x07, 0x00)", {"record Value 1 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x07, 0x40)", {"record Value 0.496 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x08, 0x00)", {"record Value 1 nil"}},
    };
    expectAll(inputs);
}

TEST_F(GeneratedMaps, SevenBitSliderAndInstanceOmni)
{
    wizard.selectedInputType = ZvMapTypeMidi;
    control(kButton, 0x90, 0x09040, 127, "Play");
    control(kSlider, 0xB0, 0x0B008, 0, "Fader");
    assign("Button:90 09040 7F name:Play", "Hit");
    assign("Slider:B0 0B008 00 name:Fader", "Value");
    ZvMapHeader header = headerOf(ZvMapTypeMidi);
    // Setting 2 reads the slider from data2 alone. Its top value is 127 * 0.007875 = 1.000125,
    // slightly above 1. With InstanceOmni the controls entered for instance 0 also answer to
    // instances 3 and 1.
    header.SliderConfig = 2;
    header.InstanceOmni = true;
    load(header, "Omni.lua");
    const Input inputs[] = {
        {"OnShortMidiFromController(3, 0, 0x90, 0x40, 0x7F)", {"record Hit 1 nil"}},
        {"OnShortMidiFromController(0, 0, 0xB0, 0x08, 0x7F)", {"record Value 1.000125 nil"}},
        {"OnShortMidiFromController(1, 0, 0xB0, 0x08, 0x40)", {"record Value 0.504 nil"}},
    };
    expectAll(inputs);
}

TEST_F(GeneratedMaps, MidiManualEntriesGetTheirValue)
{
    wizard.selectedInputType = ZvMapTypeMidi;
    // The code carries data2 as its last two digits: 0x0904011 is instance 0, status 90, data1 40,
    // data2 11. So 0x12 in data2 finds no entry, and the function gets 0x11 as 17.
    wizard.insertManualEntry(AuthoringTest::control(8, 0x90, 0x0904011, 0x11, "Exact"));
    load(headerOf(ZvMapTypeMidi), "Manual.lua");
    // The manual-entry table is written by its own generator; a stand-in with its call form.
    ASSERT_EQ(lua.run("zvx.lookup_ManualEntries = {[0x0904011] = function(param) record('Manual', param) end}"), "");
    const Input inputs[] = {
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x11)", {"record Manual 17"}},
        {"OnShortMidiFromController(0, 0, 0x90, 0x40, 0x12)", {}},
    };
    expectAll(inputs);
}

TEST_F(GeneratedMaps, HidReportsReachTheirAssignedFunctions)
{
    wizard.selectedInputType = ZvMapTypeHid;
    control(kButton, 0, 0x00001, 1, "Play");
    control(kButton, 0, 0x00002, 1, "Shift");
    control(kKnob, 1, 0x00001, 1, "Level");
    control(kCentred, 2, 0x00002, 1, "Pitch");
    control(kJog, 3, 0x00003, 1, "Jog");
    control(kButton, 0, 0x00001, 2, "Load");
    control(9, 4, 0x00004, 1, "Odd");
    assign("Button:01 00 00001 name:Play", "Hit");
    assign("Button:01 00 00001 name:Play", "ShiftHit", "01 00 00002 name:Shift");
    assign("Knob:01 01 00001 name:Level", "Value");
    assign("SliderWithCenter:01 02 00002 name:Pitch", "Centre");
    assign("Jogwheel:01 03 00003 name:Jog", "Jog");
    assign("Button:02 00 00001 name:Load", "Load");
    load(headerOf(ZvMapTypeHid), "Hid.lua");
    // Only changed bytes call their functions. The first jog byte, 250, has nothing to be compared
    // with and stays silent; then 3 gives 3 - 250 + 256 = 9. Both 127 and 128 count as the centre,
    // so each gives 0. The second Load report is a repeat for player 1, but new for player 2, and
    // player 1 still remembers its pressed state when the release arrives.
    const Input inputs[] = {
        {"OnHidDataFromController(0, 1, 4, 0x01, 0x00, 127, 250)", {"record Hit 1 nil", "record Centre 0 nil"}},
        {"OnHidDataFromController(0, 1, 4, 0x00, 0xFF, 127, 3)", {"record Hit 0 nil", "record Value 1 nil",
                                                                 "record Jog 9 nil"}},
        {"heldShift = {0x01, 0x00, 0x00002} OnHidDataFromController(0, 1, 4, 0x01, 0xFF, 128, 3)",
         {"record ShiftHit 1 nil", "record Centre 0 nil"}},
        {"heldShift = {0, 0, 0} OnHidDataFromController(0, 1, 4, 0x01, 0xFF, 0, 3)", {"record Centre -1 nil"}},
        {"OnHidDataFromController(0, 2, 1, 0x01)", {"record Load 1 nil"}},
        {"OnHidDataFromController(0, 2, 1, 0x01)", {}},
        // Each active player has old data of its own.
        {"InputLib.SetActivePlayer(2) OnHidDataFromController(0, 2, 1, 0x01)", {"record Load 1 nil"}},
        {"InputLib.SetActivePlayer(1) OnHidDataFromController(0, 2, 1, 0x00)", {"record Load 0 nil"}},
    };
    expectAll(inputs);
}

TEST_F(GeneratedMaps, InvertedHidButtonsAndJogWheel)
{
    wizard.selectedInputType = ZvMapTypeHid;
    control(kButton, 0, 0x00001, 1, "Play");
    control(kJog, 1, 0x00001, 1, "Jog");
    assign("Button:01 00 00001 name:Play", "Hit");
    assign("Jogwheel:01 01 00001 name:Jog", "Jog");
    ZvMapHeader header = headerOf(ZvMapTypeHid);
    // With inverted buttons a cleared bit is the press, so 0xFE gives 1 and 0xFF gives 0. The
    // reversed jog wheel turns the step of 9 from 250 to 3 into -9.
    header.ButtonInverted = 1;
    header.JogwheelConfig = 1;
    load(header, "HidInverted.lua");
    const Input inputs[] = {
        {"OnHidDataFromController(0, 1, 2, 0xFE, 250)", {"record Hit 1 nil"}},
        {"OnHidDataFromController(0, 1, 2, 0xFF, 3)", {"record Hit 0 nil", "record Jog -9 nil"}},
    };
    expectAll(inputs);
}
