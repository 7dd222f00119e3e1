// The generated control sections as exact text: control names, call lines and shift blocks, the
// MIDI and HID lookup tables, the input callbacks; their readers and rewrites on real map files;
// and the wizard's orderings.
#include "GeneratedMapFixture.h"
#include "ScriptStateFixture.h"

#include "plugins/userinput/authoring/ZvControlSections.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"
#include "plugins/userinput/authoring/ZvWizardState.h"

#include "foundation/ZvFoundation.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace AuthoringTest;
namespace fs = std::filesystem;

namespace {


// Returns what stands between two marker lines: the text after the line that holds start, up to
// the first end behind it. For "-- [X start]\r\nabc\r\n-- [X end]" that is "abc\r\n". The rest of
// the start line is skipped, and end has to be on a later line than start.
std::string between(const std::string& text, std::string_view start, std::string_view end)
{
    const size_t from = text.find(start);
    const size_t to = text.find(end, from);
    // A lost marker gives "<missing>" and not an empty string, so a test that expects an empty
    // section still fails when the section itself is gone. If start is not found, the search for
    // end begins at npos and fails too.
    if (from == std::string::npos || to == std::string::npos) return "<missing>";
    const size_t body = text.find('\n', from) + 1;
    return text.substr(body, to - body);
}

// Counts the places where key begins. The search moves on by one character after a hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t keyCount(const std::string& text, std::string_view key)
{
    size_t count = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        ++count;
    return count;
}

// Brings the foundation up before the first test of a suite and down after its last, because the
// tests make and compare ZvString objects. ControlSectionFiles inherits the pair, so googletest
// runs it for that suite as well.
class ControlSections : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZvFoundationInitialize()); }
    static void TearDownTestSuite() { ZvFoundationTerminate(); }
};

} // namespace

// Pins ctrlTableText byte for byte. A MIDI list is one table, present even when empty, and drops a
// repeat of type and name together. A HID list has one table for each cookie, drops a repeated
// name whatever its type, and registers its buttons behind the tables. Names are compared without
// case in both: "PLAY" repeats "Play", and the HID knob "gain" repeats the button "Gain".
TEST_F(ControlSections, NameTablesAsWritten)
{
    // Two settings of this header show up in the registration lines: xpNameIndex is the first
    // argument, and ButtonInverted makes the last one negative. Byte 2, cookie 1, code 0x00004
    // becomes RegisterHidButton(2,1,2,-4). Code 0x10001 gives -1, as the digit above the low 16
    // bits is not part of the registered value.
    ZvMapHeader hidInverted = headerOf(ZvMapTypeHid);
    hidInverted.ButtonInverted = 1;
    hidInverted.xpNameIndex = 2;
    struct Case
    {
        const char* what;
        ZvMapHeader header;
        // The numbers after the type mean different things by map type: status, code and data2 for
        // MIDI, but byte index, code and cookie for HID. So control(kButton, 2, 0x00004, 1,
        // "Gain") is written as "byte idx:002 cookie:001".
        std::vector<ZvAssignedControl> controls;
        std::string text;
    } cases[] = {
        {"empty MIDI list", headerOf(ZvMapTypeMidi), {}, "zvx.CTRLTABLE =\r\n\t{\r\n\t}\r\n"},
        {"empty HID list", headerOf(ZvMapTypeHid), {}, ""},
        {"no map type", headerOf(ZvMapTypeNone), {control(kButton, 0x90, 0x09040, 127, "Play")}, ""},
        {"MIDI: a repeated type and name is written once, the same name of another type again",
         headerOf(ZvMapTypeMidi),
         {control(kButton, 0x90, 0x09040, 127, "Play"), control(kButton, 0x90, 0x09041, 5, "PLAY"),
          control(kKnob, 0xB0, 0x0B007, 0, "Gain"), control(kButton, 0x90, 0x09042, 1, "Gain")},
         "zvx.CTRLTABLE =\r\n\t{\r\n"
         "\tBUTTON_Play\t= 0x09040,  -- data2 127 \r\n"
         "\tKNOB_Gain\t= 0x0B007,  -- data2 000 \r\n"
         "\tBUTTON_Gain\t= 0x09042,  -- data2 001 \r\n"
         "\t}\r\n"},
        {"MIDI: a control of an unknown type is left out, the others stay", headerOf(ZvMapTypeMidi),
         {control(kButton, 0x90, 0x09040, 127, "Play"), control(9, 0x90, 0x09041, 0, "Odd"),
          control(kKnob, 0xB0, 0x0B007, 0, "Gain")},
         "zvx.CTRLTABLE =\r\n\t{\r\n"
         "\tBUTTON_Play\t= 0x09040,  -- data2 127 \r\n"
         "\tKNOB_Gain\t= 0x0B007,  -- data2 000 \r\n"
         "\t}\r\n"},
        {"HID: one table per run of a cookie, a name once, every button registered", hidInverted,
         {control(kButton, 2, 0x00004, 1, "Gain"), control(kButton, 0, 0x10001, 2, "Play"),
          control(9, 0, 0x00001, 3, "Odd"), control(kKnob, 1, 0x00001, 2, "gain")},
         "zvx.CTRLTABLE_1 = -- for cookie 1\r\n\t{\r\n"
         "\tBUTTON_Gain\t= 0x00004,  -- byte idx:002 cookie:001 \r\n"
         "\t}\r\n"
         "zvx.CTRLTABLE_2 = -- for cookie 2\r\n\t{\r\n"
         "\tBUTTON_Play\t= 0x10001,  -- byte idx:000 cookie:002 \r\n"
         "\t}\r\n"
         "InputLib.RegisterHidButton(0,0,0,0)\r\n"
         "InputLib.RegisterHidButton(2,1,2,-4)\r\n"
         "InputLib.RegisterHidButton(2,2,0,-1)\r\n"},
        {"HID: a cookie that comes back after another keeps all its names in one table", headerOf(ZvMapTypeHid),
         {control(kButton, 0, 0x00001, 1, "A"), control(kButton, 0, 0x00001, 2, "B"),
          control(kKnob, 3, 0x00003, 1, "C")},
         "zvx.CTRLTABLE_1 = -- for cookie 1\r\n\t{\r\n"
         "\tBUTTON_A\t= 0x00001,  -- byte idx:000 cookie:001 \r\n"
         "\tKNOB_C\t= 0x00003,  -- byte idx:003 cookie:001 \r\n"
         "\t}\r\n"
         "zvx.CTRLTABLE_2 = -- for cookie 2\r\n\t{\r\n"
         "\tBUTTON_B\t= 0x00001,  -- byte idx:000 cookie:002 \r\n"
         "\t}\r\n"
         "InputLib.RegisterHidButton(0,0,0,0)\r\n"
         "InputLib.RegisterHidButton(0,1,0,1)\r\n"
         "InputLib.RegisterHidButton(0,2,0,1)\r\n"},
        {"HID: the first of a name in list order wins, whatever table it is in", headerOf(ZvMapTypeHid),
         {control(kButton, 0, 0x00001, 1, "A"), control(kButton, 0, 0x00001, 2, "B"),
          control(kKnob, 3, 0x00003, 1, "b")},
         "zvx.CTRLTABLE_1 = -- for cookie 1\r\n\t{\r\n"
         "\tBUTTON_A\t= 0x00001,  -- byte idx:000 cookie:001 \r\n"
         "\t}\r\n"
         "zvx.CTRLTABLE_2 = -- for cookie 2\r\n\t{\r\n"
         "\tBUTTON_B\t= 0x00001,  -- byte idx:000 cookie:002 \r\n"
         "\t}\r\n"
         "InputLib.RegisterHidButton(0,0,0,0)\r\n"
         "InputLib.RegisterHidButton(0,1,0,1)\r\n"
         "InputLib.RegisterHidButton(0,2,0,1)\r\n"},
    };
    for (const Case& c : cases) {
        const std::string text = ctrlTableText(c.header, c.controls);
        EXPECT_EQ(text, c.text) << c.what;
        // The generated text uses zvx and InputLib as globals of the running script. The prefix
        // declares both as locals, with a RegisterHidButton that does nothing, so the tables can
        // be given to Lua by themselves.
        EXPECT_EQ(luaCompileError("local zvx, InputLib = {}, {RegisterHidButton = function() end}\n" + text), "")
            << c.what;
    }
}

// Pins the one call that an assignment turns into. "players" and "player(2)" both lead to
// section_players, with the player passed as second argument. The system section is matched
// without case and knows TriggerUserEvent, which gets the control's name as a quoted string, or ""
// when the reference has no name. Another system function gives an empty line.
TEST_F(ControlSections, CallLinesBySection)
{
    const std::string ref = "Button:90 09040 7F name:Play";
    struct Case
    {
        // An index of -1 leaves the index argument out of the call. From 0 on it follows the
        // value, as in Cue(v,2), except in the system section: index 3 shows up there just in the
        // trailing comment.
        int32_t index;
        ZvMapEntry entry;
        std::string line;
    } cases[] = {
        {-1, entry("mixer", "<None>", ref, "CrossFade"),
         "section_mixer.CrossFade(v) -- ctrl in:Button:90 09040 7F name:Play"},
        {2, entry("players", "<None>", ref, "Cue", 2),
         "section_players.Cue(v,2) -- ctrl in:Button:90 09040 7F name:Play sectionIdx:2"},
        {2, entry("player(2)", "<None>", ref, "Cue", 2),
         "section_players.Cue(v,2) -- ctrl in:Button:90 09040 7F name:Play sectionIdx:2"},
        {-1, entry("System", "<None>", ref, "TriggerUserEvent"),
         "InputLib.TriggerUserEvent(\"Play\",v) -- ctrl in:Button:90 09040 7F name:Play"},
        {3, entry("system", "<None>", ref, "TriggerUserEvent", 3),
         "InputLib.TriggerUserEvent(\"Play\",v) -- ctrl in:Button:90 09040 7F name:Play sectionIdx:3"},
        {-1, entry("system", "<None>", "Button:90 09040 7F", "TriggerUserEvent"),
         "InputLib.TriggerUserEvent(\"\",v) -- ctrl in:Button:90 09040 7F"},
        {-1, entry("system", "<None>", ref, "Other"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sectionCallLine(c.index, c.entry, "v"), c.line) << c.line;
}

// Pins how assignments become Lua: neighbours in the list with the same shift code share one if
// block, and a change of shift code closes it. Blocks with equal codes are not merged across the
// list, so the code <None> opens a second block when it comes back after "90 09041 7F name:Shift".
TEST_F(ControlSections, MidiTableGroupsAssignmentsIntoShiftBlocksInListOrder)
{
    const std::vector<ZvAssignedControl> controls = {control(kButton, 0x90, 0x09040, 127, "Play"),
                                                     control(kButton, 0x90, 0x09045, 127, "Play2")};
    const std::string play = "Button:90 09040 7F name:Play";
    // The list is deliberately not in the wizard's order. An unshifted block is written as "if
    // (true)" and ends in return, so at run time the blocks behind it are not reached; that is why
    // insertAssignment places shifted entries first. The last entries check the matching: another
    // type with the same name, a reference without a colon and one with nothing before the colon
    // are left out, and "Play2" does not fall under "Play".
    const std::vector<ZvMapEntry> entries = {
        entry("probe", "<None>", play, "Hit"),
        entry("probe", "90 09041 7F name:Shift", play, "Shifted"),
        entry("probe", "90 09041 7F name:Shift", play, "AlsoShifted"),
        entry("player(2)", "<None>", play, "Cue", 2),
        entry("probe", "<None>", "Knob:B0 0B040 00 name:Play", "NotMine"),
        entry("probe", "<None>", "Button:90 09045 7F name:Play2 sectionIdx:1", "Other", 1),
        entry("probe", "<None>", "Button90 09040 name:Play", "NoColon"),
        entry("probe", "<None>", ":90 09040 name:Play", "ColonFirst"),
    };
    const std::string text = ZvLuaCodeGenerator::midiLookupTableText(headerOf(ZvMapTypeMidi), controls, entries);
    const std::string expected =
        "zvx.lookup_MidiCtrls =\r\n\t{\r\n"
        "\t[zvx.CTRLTABLE.BUTTON_Play] = function(data1,data2)\r\n"
        "\t\tlocal shiftKey1,shiftKey2=InputLib.GetShiftKey()\r\n"
        "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n"
        "\t\t\tsection_probe.Hit(zvxUtil.ConvertMidiToButton(data2)) -- ctrl in:Button:90 09040 7F name:Play\r\n"
        "\t\t\treturn\r\n"
        "\t\tend -- Shiftcode\r\n"
        "\t\tif ((shiftKey1==0x90) and (shiftKey2==0x09041)) then -- Shiftcode:90 09041 7F name:Shift\r\n"
        "\t\t\tsection_probe.Shifted(zvxUtil.ConvertMidiToButton(data2)) -- ctrl in:Button:90 09040 7F name:Play\r\n"
        "\t\t\tsection_probe.AlsoShifted(zvxUtil.ConvertMidiToButton(data2)) -- ctrl in:Button:90 09040 7F "
        "name:Play\r\n"
        "\t\t\treturn\r\n"
        "\t\tend -- Shiftcode\r\n"
        "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n"
        "\t\t\tsection_players.Cue(zvxUtil.ConvertMidiToButton(data2),2) -- ctrl in:Button:90 09040 7F name:Play "
        "sectionIdx:2\r\n"
        "\t\t\treturn\r\n"
        "\t\tend -- Shiftcode\r\n"
        "\tend,\r\n"
        "\t[zvx.CTRLTABLE.BUTTON_Play2] = function(data1,data2)\r\n"
        "\t\tlocal shiftKey1,shiftKey2=InputLib.GetShiftKey()\r\n"
        "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n"
        "\t\t\tsection_probe.Other(zvxUtil.ConvertMidiToButton(data2),1) -- ctrl in:Button:90 09045 7F name:Play2 "
        "sectionIdx:1 sectionIdx:1\r\n"
        "\t\t\treturn\r\n"
        "\t\tend -- Shiftcode\r\n"
        "\tend,\r\n"
        "\t}\r\n";
    EXPECT_EQ(text, expected);
    // The exact text above was typed by hand, so Lua has to accept it too; otherwise a slip shared
    // by the expectation and the generator would pass.
    EXPECT_EQ(luaCompileError(text), "");
}

// Checks the expression that turns raw MIDI data into the value passed to the section function.
// Ranges decide how a value is turned round: 1-x for buttons and switches, 1.0-x for values
// without a centre, and a factor of -1 or -1.0 for steps and centred values.
TEST_F(ControlSections, MidiConversionFollowsTheTypesOwnSetting)
{
    struct Case
    {
        int32_t type;
        // A pointer to member lets a row set a single header field. Some rows set the field of a
        // different type, such as ButtonInverted for a switch or KnobConfig for a pan knob, and
        // expect the plain expression, which shows that a setting does not leak from one type to
        // the next.
        int32_t ZvMapHeader::*setting;
        // For both slider types 0 is 14 bit, 1 is 14 bit inverted, 2 is 7 bit and 3 is 7 bit
        // inverted. Values outside the known ones fall back to the plain form: 7 gives a slider
        // the 14 bit expression, and 2 for a knob or 3 for a jog wheel does not invert.
        int32_t value;
        std::string expression;
    } cases[] = {
        {kButton, &ZvMapHeader::ButtonInverted, 0, "zvxUtil.ConvertMidiToButton(data2)"},
        {kButton, &ZvMapHeader::ButtonInverted, 1, "1-zvxUtil.ConvertMidiToButton(data2)"},
        {kSwitch, &ZvMapHeader::ButtonInverted, 1, "zvxUtil.ConvertMidiToButton(data2)"},
        {kSwitch, &ZvMapHeader::SwitchConfig, 1, "1-zvxUtil.ConvertMidiToButton(data2)"},
        {kJog, &ZvMapHeader::JogwheelConfig, 1, "-1*zvxUtil.ConvertMidiToJogStep(data2)"},
        {kJog, &ZvMapHeader::JogwheelConfig, 3, "zvxUtil.ConvertMidiToJogStep(data2)"},
        {kRotary, &ZvMapHeader::RotaryConfig, 1, "-1*zvxUtil.ConvertMidiToRotaryStep(data2)"},
        {kKnob, &ZvMapHeader::KnobConfig, 0, "zvxUtil.ConvertMidi7BitToFloat(data2)"},
        {kKnob, &ZvMapHeader::KnobConfig, 2, "zvxUtil.ConvertMidi7BitToFloat(data2)"},
        {kKnob, &ZvMapHeader::KnobConfig, 1, "1.0-zvxUtil.ConvertMidi7BitToFloat(data2)"},
        {kPanKnob, &ZvMapHeader::KnobConfig, 1, "zvxUtil.ConvertMidi7BitToCenterFloat(data2)"},
        {kPanKnob, &ZvMapHeader::PanKnobConfig, 1, "-1.0*zvxUtil.ConvertMidi7BitToCenterFloat(data2)"},
        {kSlider, &ZvMapHeader::SliderConfig, 0, "zvxUtil.ConvertMidi14BitToFloat(data1,data2)"},
        {kSlider, &ZvMapHeader::SliderConfig, 1, "1.0-zvxUtil.ConvertMidi14BitToFloat(data1,data2)"},
        {kSlider, &ZvMapHeader::SliderConfig, 2, "zvxUtil.ConvertMidi7BitToFloat(data2)"},
        {kSlider, &ZvMapHeader::SliderConfig, 3, "1.0-zvxUtil.ConvertMidi7BitToFloat(data2)"},
        {kSlider, &ZvMapHeader::SliderConfig, 7, "zvxUtil.ConvertMidi14BitToFloat(data1,data2)"},
        {kCentred, &ZvMapHeader::SliderWithCenterConfig, 0, "zvxUtil.ConvertMidi14BitToCenterFloat(data1,data2)"},
        {kCentred, &ZvMapHeader::SliderWithCenterConfig, 1, "-1.0*zvxUtil.ConvertMidi14BitToCenterFloat(data1,data2)"},
        {kCentred, &ZvMapHeader::SliderWithCenterConfig, 2, "zvxUtil.ConvertMidi7BitToCenterFloat(data2)"},
        {kCentred, &ZvMapHeader::SliderWithCenterConfig, 3, "-1.0*zvxUtil.ConvertMidi7BitToCenterFloat(data2)"},
    };
    for (const Case& c : cases) {
        ZvMapHeader header = headerOf(ZvMapTypeMidi);
        header.*c.setting = c.value;
        // The reference has to begin with the same type word as the control, or the table would
        // not take the entry and no call would be written.
        const std::string type(UserInput::controlTypeText(c.type));
        const std::string ref = type + ":B0 0B001 00 name:X";
        const std::string text = ZvLuaCodeGenerator::midiLookupTableText(
            header, std::vector{control(c.type, 0xB0, 0x0B001, 0, "X")}, std::vector{entry("probe", "<None>", ref, "F")});
        // The search text includes the opening bracket right before the expression. Without it, a
        // plain "zvxUtil.Convert..." would also be found inside "1-zvxUtil.Convert..." and an
        // unwanted inversion would go unnoticed.
        EXPECT_NE(text.find("section_probe.F(" + c.expression + ") -- ctrl in:" + ref), std::string::npos)
            << type << " " << c.value << "\n" << text;
    }
}

// A control without assignments still gets its function, holding just the line that fetches the
// shift keys. The control of type 9 gets none, in step with the names table, which has no
// CTRLTABLE entry that a lookup function for it could refer to.
TEST_F(ControlSections, MidiTableLeavesOutOnlyAControlOfUnknownType)
{
    const std::vector<ZvAssignedControl> controls = {control(kButton, 0x90, 0x09040, 127, "Play"),
                                                     control(9, 0x90, 0x09041, 127, "Odd")};
    const std::string text = ZvLuaCodeGenerator::midiLookupTableText(headerOf(ZvMapTypeMidi), controls, {});
    EXPECT_EQ(text, "zvx.lookup_MidiCtrls =\r\n\t{\r\n"
                    "\t[zvx.CTRLTABLE.BUTTON_Play] = function(data1,data2)\r\n"
                    "\t\tlocal shiftKey1,shiftKey2=InputLib.GetShiftKey()\r\n"
                    "\tend,\r\n"
                    "\t}\r\n");
}

// A HID lookup is nested: one table per control type, in it one function per byte index, and in
// that a table from the byte's value to the control's function. A and B are both on byte 2 and
// share a byte function, C on byte 5 has its own, and the knob on byte 2 goes to lookup_Knob_1.
// Controls of other cookies are left out.
TEST_F(ControlSections, HidTableOfOneCookieGroupsByteFunctions)
{
    const std::vector<ZvAssignedControl> controls = {
        control(kButton, 2, 0x00001, 1, "A"), control(kButton, 2, 0x00002, 1, "B"),
        control(kButton, 5, 0x00001, 1, "C"), control(kButton, 2, 0x00001, 2, "Other"),
        control(kKnob, 2, 0x00002, 1, "Level"),
    };
    // HID references are written as cookie, byte index and code. The shift code "01 05 00001"
    // therefore means C (cookie 1, byte 5, code 1), and the entry's control "01 02 00001" is A.
    // The three pieces are compared with shiftKey1 to shiftKey3, one more than for MIDI.
    const std::vector<ZvMapEntry> entries = {
        entry("probe", "01 05 00001 name:C", "Button:01 02 00001 name:A", "Hit"),
        entry("probe", "<None>", "Button:02 02 00001 name:Other", "OtherCookie"),
    };
    const std::string text = ZvLuaCodeGenerator::hidLookupTableText(1, controls, entries);
    // Builds the expected wrapper of one byte around its control functions. The key is written as
    // byte+1 because the callback walks newData from i=1, the first index of a Lua list: byte 2 is
    // found under 3.
    auto byteFunction = [](int byte, const std::string& functions) {
        const std::string b = std::to_string(byte);
        return "\t[" + b + "+1] = function(data,param)\r\n"
               "\t\tlocal shiftKey1,shiftKey2,shiftKey3=InputLib.GetShiftKey()\r\n"
               "\t\tlocal lookup_byte" + b + " =\r\n\t\t\t{\r\n" + functions + "\t\t\t}\r\n"
               "\t\tif (lookup_byte" + b + "[data]~=nil) then\r\n"
               "\t\t\tlookup_byte" + b + "[data](param)\r\n"
               "\t\tend\r\n\tend,\r\n";
    };
    // The function of a control without assignments is empty but present, so looking up its value
    // finds a function and not nil.
    auto empty = [](const std::string& key) { return "\t\t\t[zvx.CTRLTABLE_1." + key + "] = function(param)\r\n\t\t\tend,\r\n"; };
    const std::string expected =
        "zvx.lookup_Button_1 = -- for cookie 1\r\n\t{\r\n"
        + byteFunction(2,
                       "\t\t\t[zvx.CTRLTABLE_1.BUTTON_A] = function(param)\r\n"
                       "\t\t\t\tif ((shiftKey1==0x01) and (shiftKey2==0x05) and (shiftKey3==0x00001)) then -- "
                       "Shiftcode:01 05 00001 name:C\r\n"
                       "\t\t\t\t\tsection_probe.Hit(param) -- ctrl in:Button:01 02 00001 name:A\r\n"
                       "\t\t\t\t\treturn\r\n"
                       "\t\t\t\tend -- Shiftcode\r\n"
                       "\t\t\tend,\r\n"
                       + empty("BUTTON_B"))
        + byteFunction(5, empty("BUTTON_C")) + "\t}\r\n"
        + "zvx.lookup_Knob_1 = -- for cookie 1\r\n\t{\r\n" + byteFunction(2, empty("KNOB_Level")) + "\t}\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(luaCompileError(text), "");
    // A cookie that no control uses gives no text at all, not even empty tables.
    EXPECT_EQ(ZvLuaCodeGenerator::hidLookupTableText(3, controls, entries), "");
    const std::string cookie2 = ZvLuaCodeGenerator::hidLookupTableText(2, controls, entries);
    // Other and A have the same byte and the same code and differ just in the cookie, so these two
    // checks show that the cookie alone keeps their tables apart.
    EXPECT_NE(cookie2.find("section_probe.OtherCookie(param)"), std::string::npos);
    EXPECT_EQ(cookie2.find("BUTTON_A"), std::string::npos);
}

TEST_F(ControlSections, ShortShiftCodesGiveEmptyPieces)
{
    const std::string text = ZvLuaCodeGenerator::midiLookupTableText(
        headerOf(ZvMapTypeMidi), std::vector{control(kButton, 0x90, 0x09040, 0, "P")},
        std::vector{entry("probe", "90 0", "Button:90 09040 00 name:P", "F")});
    EXPECT_NE(text.find("\t\tif ((shiftKey1==0x90) and (shiftKey2==0x)) then -- Shiftcode:90 0\r\n"), std::string::npos);
}

// directConnectText takes the list by reference and may change it. An empty list gets the line
// that clears the connections added to it, so the map's section is not left without a call; a list
// that already has lines is written as it is. A line is given a leading tab and ends in "\r\n".
TEST_F(ControlSections, DirectConnectTextClearsWhenEmpty)
{
    std::vector<ZvObjectPtr<ZvString>> lines;
    EXPECT_EQ(ZvLuaCodeGenerator::directConnectText(lines),
              "\tInputLib.DirectConnect() -- Name:<None> This clears the list\r\n");
    // The added line stays in the caller's list. A caller that reuses the list for a second call
    // passes one line, not an empty list, and gets the same text again.
    ASSERT_EQ(lines.size(), 1u);
    lines = {str("InputLib.DirectConnect(1) -- Name:A"), str("InputLib.DirectConnect(2) -- Name:B")};
    EXPECT_EQ(ZvLuaCodeGenerator::directConnectText(lines),
              "\tInputLib.DirectConnect(1) -- Name:A\r\n\tInputLib.DirectConnect(2) -- Name:B\r\n");
    EXPECT_EQ(lines.size(), 2u);
}

// ---- Reading the names back and rewriting the sections of real maps

class ControlSectionFiles : public ControlSections
{
protected:
    // googletest makes a new fixture object for each test, so a folder and the maps in it are not
    // shared between tests.
    TemplateMapFolder folder;
};

// Sends controls through a real map: rewriteControlSections writes them, readAssignedControls
// parses them back. The order in which they were written is not kept; the reader returns them
// sorted by the comparison that belongs to the map type.
TEST_F(ControlSectionFiles, WrittenControlsReadBackInTheWizardsOrder)
{
    for (int32_t type : {int32_t(ZvMapTypeMidi), int32_t(ZvMapTypeHid)}) {
        ZvMapHeader header = headerOf(type);
        header.Name = str("Pad");
        ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.newMap("RoundTrip.lua", header);
        ASSERT_TRUE(generator);
        const bool hid = type == ZvMapTypeHid;
        // Written in an order of its own; a control of type 9 among them.
        const std::vector<ZvAssignedControl> written =
            hid ? std::vector{control(kKnob, 3, 0x00003, 1, "Level"), control(kButton, 4, 0x00010, 2, "Cue"),
                              control(9, 1, 0x00001, 1, "Odd"), control(kButton, 2, 0x10001, 1, "Play"),
                              control(kCentred, 7, 0x00007, 1, "Pitch")}
                : std::vector{control(kKnob, 0xB0, 0x0B007, 0, "Level"), control(kButton, 0x90, 0x19040, 127, "Play"),
                              control(9, 0x90, 0x09041, 0, "Odd"), control(kButton, 0x80, 0x08040, 3, "Cue"),
                              control(kRotary, 0xB1, 0x0B110, 65, "Browse")};
        std::vector<ZvObjectPtr<ZvString>> directConnect;
        ASSERT_TRUE(generator->rewriteControlSections(header, written, {}, directConnect));
        std::vector<ZvAssignedControl> read;
        generator->readAssignedControls(header, read);

        // The expectation is the written list without the type 9 control, which has no line in the
        // map, sorted as the reader sorts. The stable sort leaves controls that compare equal in
        // the order in which they were written.
        std::vector<ZvAssignedControl> expected;
        for (const ZvAssignedControl& c : written)
            if (c.controlType != 9) expected.push_back(c);
        std::stable_sort(expected.begin(), expected.end(), hid ? isHidControlBefore : isMidiControlBefore);
        // Has to stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(read.size(), expected.size()) << type;
        for (size_t at = 0; at < read.size(); ++at) {
            EXPECT_EQ(utf8(read[at].name.get()), utf8(expected[at].name.get())) << type << " " << at;
            EXPECT_EQ(read[at].controlType, expected[at].controlType);
            EXPECT_EQ(read[at].code, expected[at].code);
            // In a MIDI map the status is not written on its own and has to come out of the code.
            // 0x19040 is instance 1, status 0x90 and data1 0x40, so code0 reads back as 0x90
            // without the instance digit. In a HID map it is the byte index from the line's
            // comment.
            EXPECT_EQ(read[at].code0, expected[at].code0);
            EXPECT_EQ(read[at].value2, expected[at].value2);
        }
        EXPECT_EQ(luaCompileError(readFile(folder.path / "RoundTrip.lua")), "");
    }
}

// Feeds single lines to the reader. Trailing fields may be absent and then count as 0, but one
// that was begun has to be complete: no data2 comment gives 0, while "data2 1" in place of three
// digits, "cookie:" without digits or the short code "0x090" drops the whole line. The byte index
// is decimal, so 012 is 12.
TEST_F(ControlSectionFiles, ReaderTakesFieldsOnlyWhereTheLineHoldsThem)
{
    struct Case
    {
        // The type word is looked for inside the line, not just at its beginning: "KNOB_xBUTTON_y"
        // is read as a button named "y". Words that contain a shorter one keep their own type, so
        // PANKNOB is not taken for KNOB, nor SLIDERWITHCENTER for SLIDER.
        const char* line;
        int32_t mapType;
        bool added;
        int32_t type, byteOrStatus, code, value2;
        const char* name;
    } cases[] = {
        {"\tBUTTON_Play\t= 0x09040,  -- data2 127 ", ZvMapTypeMidi, true, kButton, 0x90, 0x09040, 127, "Play"},
        {"\tKNOB_xBUTTON_y\t= 0x0b001,  -- data2 004 ", ZvMapTypeMidi, true, kButton, 0xB0, 0x0B001, 4, "y"},
        {"\tPANKNOB_Pan\t= 0x0B002,", ZvMapTypeMidi, true, kPanKnob, 0xB0, 0x0B002, 0, "Pan"},
        {"\tSLIDERWITHCENTER_Pitch\t= 0x0E000,  -- data2 064 ", ZvMapTypeMidi, true, kCentred, 0xE0, 0x0E000, 64, "Pitch"},
        {"\tBUTTON_Cut\t= 0x090", ZvMapTypeMidi, false, 0, 0, 0, 0, ""},
        {"\tBUTTON_Cut\t= 0x09041,  -- data2 1", ZvMapTypeMidi, false, 0, 0, 0, 0, ""},
        {"\tBUTTON_Cut", ZvMapTypeMidi, false, 0, 0, 0, 0, ""},
        {"\tplain text = 0x09041", ZvMapTypeMidi, false, 0, 0, 0, 0, ""},
        {"\tJOGWHEEL_Jog\t= 0x00003,  -- byte idx:003 cookie:002 ", ZvMapTypeHid, true, kJog, 3, 0x00003, 2, "Jog"},
        {"\tSWITCH_Mode\t= 0x10004,  -- byte idx:012", ZvMapTypeHid, true, kSwitch, 12, 0x10004, 0, "Mode"},
        {"\tSWITCH_Mode\t= 0x10004,  -- byte idx:012 cookie:", ZvMapTypeHid, false, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string map = std::string("-- [Assigned Ctrl names start]\r\n") + c.line + "\r\n-- [Assigned Ctrl names end]\r\n";
        ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile("Read.lua", map);
        // The list starts with a stale control. The reader has to empty it, also when it then adds
        // nothing, or the size check below sees the old one.
        std::vector<ZvAssignedControl> read{control(kButton, 1, 1, 1, "Stale")};
        generator->readAssignedControls(headerOf(c.mapType), read);
        ASSERT_EQ(read.size(), c.added ? 1u : 0u) << c.line;
        if (!c.added) continue;
        EXPECT_EQ(read[0].controlType, c.type) << c.line;
        EXPECT_EQ(read[0].code0, c.byteOrStatus) << c.line;
        EXPECT_EQ(read[0].code, c.code) << c.line;
        EXPECT_EQ(read[0].value2, c.value2) << c.line;
        EXPECT_EQ(utf8(read[0].name.get()), c.name) << c.line;
    }
}

// Reading stops at the first end marker, even one that comes before the start marker, so the first
// map gives no controls although a valid names section follows.
TEST_F(ControlSectionFiles, ReaderStopsAtTheEndMarkerAndDropsRepeats)
{
    const std::string names = "\tBUTTON_Play\t= 0x09040,  -- data2 127 \r\n";
    ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile(
        "Order.lua", "-- [Assigned Ctrl names end]\r\n-- [Assigned Ctrl names start]\r\n" + names
                         + "-- [Assigned Ctrl names end]\r\n");
    std::vector<ZvAssignedControl> read;
    generator->readAssignedControls(headerOf(ZvMapTypeMidi), read);
    EXPECT_TRUE(read.empty());

    // Lines before the start marker and behind the end marker are ignored. "Again" has the type
    // and code of "Play" under another name, so it counts as a repeat and the first line wins.
    generator = folder.openFile("Repeat.lua", "BUTTON_Early\t= 0x09001,\r\n-- [Assigned Ctrl names start]\r\n" + names
                                                  + "\tBUTTON_Again\t= 0x09040,  -- data2 001 \r\n"
                                                  + "-- [Assigned Ctrl names end]\r\n\tBUTTON_Late\t= 0x09002,\r\n");
    generator->readAssignedControls(headerOf(ZvMapTypeMidi), read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(utf8(read[0].name.get()), "Play");
}

// Runs a map full of odd lines through the rewrite and compares the whole file. Text outside the
// sections is kept apart from its line ends: they all become "\r\n", a lone "\r" inside a line
// disappears, and a last line without an end gets one. Trailing blanks and UTF-8 bytes stay.
TEST_F(ControlSectionFiles, RewriteReplacesOnlyTheSectionsItOwns)
{
    const std::string user1 = "-- my own text  \t with trailing blanks   \r\n";
    // Markers are not matched alike. A start marker has to be at the beginning of its line, so the
    // indented midi marker opens nothing. The end of the names section also counts in the middle
    // of a line, and that line is replaced by the bare marker, while the end of the DirectConnect
    // section does not count behind a tab. The HID lookup section stays, as a MIDI map does not
    // own it.
    const std::string map =
        user1 + "-- a stray\rreturn\r\n" + "-- [Assigned Ctrl names start]\r\nold names\r\nstill old -- [Assigned Ctrl names end] note\r\n"
        + "  -- [Lookup table for midi ctrls start]\r\nkept, not at the start\r\n"
        + "-- [Lookup table for hid ctrls start]\r\nhid kept in a MIDI map\r\n-- [Lookup table for hid ctrls end]\r\n"
        + "-- [Lookup table for midi ctrls start]\r\nold table\r\n-- [Lookup table for midi ctrls end]\r\n"
        + "function zvx.RegisterDirectConnections()\n-- [Register DirectConnect start]\n"
        + "\t-- [Register DirectConnect end] behind a tab does not end it\n"
        + "-- [Register DirectConnect end]\nend\n-- \xc3\xa4 user text after";
    ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile("Rewrite.lua", map);
    ZvMapHeader header = headerOf(ZvMapTypeMidi);
    const std::vector<ZvAssignedControl> controls = {control(kButton, 0x90, 0x09040, 127, "Pl\xc3\xa4y")};
    std::vector<ZvObjectPtr<ZvString>> directConnect;
    ASSERT_TRUE(generator->rewriteControlSections(header, controls, {}, directConnect));
    const std::string expected =
        user1 + "-- a strayreturn\r\n" + "-- [Assigned Ctrl names start]\r\n" + ctrlTableText(header, controls) + "-- [Assigned Ctrl names end]\r\n"
        + "  -- [Lookup table for midi ctrls start]\r\nkept, not at the start\r\n"
        + "-- [Lookup table for hid ctrls start]\r\nhid kept in a MIDI map\r\n-- [Lookup table for hid ctrls end]\r\n"
        + "-- [Lookup table for midi ctrls start]\r\n"
        + ZvLuaCodeGenerator::midiLookupTableText(header, controls, {}) + "-- [Lookup table for midi ctrls end]\r\n"
        + "function zvx.RegisterDirectConnections()\r\n-- [Register DirectConnect start]\r\n"
        + "\tInputLib.DirectConnect() -- Name:<None> This clears the list\r\n"
        + "-- [Register DirectConnect end]\r\nend\r\n-- \xc3\xa4 user text after\r\n";
    EXPECT_EQ(readFile(folder.path / "Rewrite.lua"), expected);
    EXPECT_NE(expected.find("\tBUTTON_Pl\xc3\xa4y\t= 0x09040"), std::string::npos);
    // The empty list came back with the clearing line in it, so the rewrite hands the caller's own
    // list to directConnectText.
    EXPECT_EQ(directConnect.size(), 1u);
    // The new text goes through a working file beside the map, which must be gone once the map has
    // been replaced.
    EXPECT_FALSE(fs::exists(folder.path / UserInput::kMapRewriteFileName));
}

// A section that is opened and not closed gives no place to stop replacing, and going on would
// swallow the user's text up to the end of the file. The rewrite returns false, the map keeps its
// bytes and the working file is removed.
TEST_F(ControlSectionFiles, SectionWithoutItsEndLeavesTheMapUnchanged)
{
    // Three ways to have no end: none at all, a second start marker in its place, and a
    // DirectConnect end behind a tab, which does not count.
    const std::string cases[] = {
        "-- [Assigned Ctrl names start]\r\nuser line\r\n",
        "-- [Lookup table for midi ctrls start]\r\n-- [Lookup table for midi ctrls start]\r\n",
        "-- [Register DirectConnect start]\r\n\t-- [Register DirectConnect end]\r\nend\r\n",
    };
    for (const std::string& map : cases) {
        ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile("Open.lua", map);
        std::vector<ZvObjectPtr<ZvString>> directConnect;
        EXPECT_FALSE(generator->rewriteControlSections(headerOf(ZvMapTypeMidi),
                                                       std::vector{control(kButton, 0x90, 0x09040, 1, "A")}, {},
                                                       directConnect));
        EXPECT_EQ(readFile(folder.path / "Open.lua"), map);
        EXPECT_FALSE(fs::exists(folder.path / UserInput::kMapRewriteFileName));
    }
    // With no map file set, the rewrite fails and the reader still empties its list, so a caller
    // does not go on with the controls of an earlier map.
    ZvObjectPtr<ZvLuaCodeGenerator> closed = ZvLuaCodeGenerator::create();
    closed->clearFilePath();
    std::vector<ZvObjectPtr<ZvString>> directConnect;
    EXPECT_FALSE(closed->rewriteControlSections(headerOf(ZvMapTypeMidi), {}, {}, directConnect));
    std::vector<ZvAssignedControl> read{control(kButton, 1, 1, 1, "Stale")};
    closed->readAssignedControls(headerOf(ZvMapTypeMidi), read);
    EXPECT_TRUE(read.empty());
}

// The cookies come in the order 1, 2, 1. The table set of cookie 1 has to hold both A and C and be
// written once, since a second set for it would assign the same Lua tables again.
TEST_F(ControlSectionFiles, HidRewriteWritesEachCookiesTableSetOnce)
{
    ZvMapHeader header = headerOf(ZvMapTypeHid);
    header.Name = str("Pad");
    ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.newMap("Hid.lua", header);
    ASSERT_TRUE(generator);
    const std::vector<ZvAssignedControl> controls = {control(kButton, 1, 0x00001, 1, "A"),
                                                     control(kButton, 1, 0x00001, 2, "B"),
                                                     control(kKnob, 2, 0x00002, 1, "C")};
    std::vector<ZvObjectPtr<ZvString>> directConnect;
    ASSERT_TRUE(generator->rewriteControlSections(header, controls, {}, directConnect));
    const std::string text = readFile(folder.path / "Hid.lua");
    const std::string set1 = ZvLuaCodeGenerator::hidLookupTableText(1, controls, {});
    const std::string set2 = ZvLuaCodeGenerator::hidLookupTableText(2, controls, {});
    EXPECT_EQ(between(text, "-- [Lookup table for hid ctrls start]", "-- [Lookup table for hid ctrls end]"),
              set1 + set2);
    // An empty result, not "<missing>", means that both midi markers are still in the file with
    // nothing between them.
    EXPECT_EQ(between(text, "-- [Lookup table for midi ctrls start]", "-- [Lookup table for midi ctrls end]"), "");
    EXPECT_EQ(luaCompileError(text), "");
}

// ---- Input callbacks

TEST_F(ControlSections, HidCallbackAndOldDataAsWritten)
{
    // Inverted buttons show up in the callback as the last argument zvx.BitOff. The omni setting
    // adds the line InstanceId=0, which comes after the manual entries were parsed, so those still
    // get the real instance.
    ZvMapHeader header = headerOf(ZvMapTypeHid);
    header.ButtonInverted = 1;
    header.InstanceOmni = true;
    // Button on cookie 1, button on cookie 2, knob on cookie 1; a manual entry on byte 4.
    const std::vector<ZvAssignedControl> controls = {control(kButton, 0, 0x00001, 1, "A"),
                                                     control(kButton, 1, 0x00001, 2, "B"),
                                                     control(9, 6, 0x00001, 2, "Odd"),
                                                     control(kKnob, 2, 0x00002, 1, "C")};
    // The manual entry is the one on the highest byte, 4, so it sets the width: five parameters
    // d00 to d04 and five 0xFF values in a row. The type 9 control on byte 6 does not widen it.
    // Its cookie 3 has no other control and gets just the ParseManualEntries call.
    const std::vector<ZvAssignedControl> manual = {control(0, 4, 0x00010, 3, "M")};
    // The old data is written for each run of a cookie, so the order 1, 2, 1 gives oldData_1 two
    // times with the same contents; in Lua the later local hides the earlier one. The callback
    // below handles a cookie once.
    EXPECT_EQ(ZvLuaCodeGenerator::hidOldDataText(header, controls, manual),
              "-- detect what changed by comparing to olddata, one for each player\r\n"
              "local oldData_1 = -- for cookie 1\r\n\t{\r\n"
              "\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n"
              "\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF}\r\n\t}\r\n"
              "local oldData_2 = -- for cookie 2\r\n\t{\r\n"
              "\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n"
              "\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF}\r\n\t}\r\n"
              "local oldData_1 = -- for cookie 1\r\n\t{\r\n"
              "\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n"
              "\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF},\r\n\t{0xFF,0xFF,0xFF,0xFF,0xFF}\r\n\t}\r\n");
    // For a cookie, the bytes are compared one by one with those of the last report for the
    // selected player, and then newData takes the place of the old row. The order matters: storing
    // first would make new and old equal, and no change would be seen.
    const std::string callback = ZvLuaCodeGenerator::hidDataCallbackText(header, controls, manual);
    EXPECT_EQ(callback,
              "zvx.OnHidDataFromController = function(InstanceId,cookie,numdta,d00,d01,d02,d03,d04)\r\n"
              "\tlocal newData={d00,d01,d02,d03,d04}\r\n"
              "\tif (cookie==3) then\r\n"
              "\t\tzvxUtil.ParseManualEntries(1,5,InstanceId,zvx.lookup_ManualEntries_3,newData)\r\n"
              "\tend\r\n"
              "\tlocal i=1\r\n"
              "\tlocal selectedPlayer=InputLib.GetActivePlayer()\r\n"
              "\t-- Running in instance omni mode, so ignore instance idx\r\n"
              "\tInstanceId=0\r\n"
              "\tif (cookie==1) then\r\n"
              "\t\twhile (newData[i]~=nil) do\r\n"
              "\t\t\t-- Check Buttons\r\n"
              "\t\t\tzvxUtil.ParseButtonByte(InstanceId,zvx.lookup_Button_1,i,newData[i],oldData_1[selectedPlayer][i],"
              "zvx.BitOff)\r\n"
              "\t\t\t-- Check Knobs\r\n"
              "\t\t\tzvxUtil.ParseValueByte(InstanceId,zvx.lookup_Knob_1,i,newData[i],oldData_1[selectedPlayer][i])\r\n"
              "\t\t\ti=i+1\r\n"
              "\t\tend\r\n"
              "\t\toldData_1[selectedPlayer]=newData\r\n"
              "\tend\r\n"
              "\ti=1\r\n"
              "\tif (cookie==2) then\r\n"
              "\t\twhile (newData[i]~=nil) do\r\n"
              "\t\t\t-- Check Buttons\r\n"
              "\t\t\tzvxUtil.ParseButtonByte(InstanceId,zvx.lookup_Button_2,i,newData[i],oldData_2[selectedPlayer][i],"
              "zvx.BitOff)\r\n"
              "\t\t\ti=i+1\r\n"
              "\t\tend\r\n"
              "\t\toldData_2[selectedPlayer]=newData\r\n"
              "\tend\r\n"
              "end\r\n");
    EXPECT_EQ(luaCompileError(callback), "");
    // With neither controls nor manual entries there is nothing to dispatch and both texts are
    // empty. updateInputCallbacks fails for such a HID map.
    EXPECT_EQ(ZvLuaCodeGenerator::hidOldDataText(header, {}, {}), "");
    EXPECT_EQ(ZvLuaCodeGenerator::hidDataCallbackText(header, {}, {}), "");
    // Manual entries alone still give the callback its bytes.
    const std::string manualOnly = ZvLuaCodeGenerator::hidDataCallbackText(header, {}, manual);
    EXPECT_NE(manualOnly.find("zvxUtil.ParseManualEntries(1,5,InstanceId,zvx.lookup_ManualEntries_3,newData)"),
              std::string::npos);
    EXPECT_EQ(luaCompileError(manualOnly), "");
}

// The HID counterpart of the MIDI conversion test. A button or switch carries its inversion as
// zvx.BitOn or zvx.BitOff. A value byte is inverted as 255 minus the byte, for the new and the old
// value alike, since the change could not be told if one of them were left as it was.
TEST_F(ControlSections, HidCheckLinesFollowTheTypesOwnSetting)
{
    struct Case
    {
        int32_t type;
        int32_t ZvMapHeader::*setting;
        // Not every number means what it does for MIDI: JogwheelConfig 3 inverts here and does not
        // there. For sliders 1 and 3 invert and 2 does not, and a value outside the known ones,
        // such as 4, gives the plain line.
        int32_t value;
        std::string line;
    } cases[] = {
        {kSwitch, &ZvMapHeader::ButtonInverted, 1,
         "zvxUtil.ParseButtonByte(InstanceId,zvx.lookup_Switch_1,i,newData[i],oldData_1[selectedPlayer][i],zvx.BitOn)"},
        {kSwitch, &ZvMapHeader::SwitchConfig, 1,
         "zvxUtil.ParseButtonByte(InstanceId,zvx.lookup_Switch_1,i,newData[i],oldData_1[selectedPlayer][i],zvx.BitOff)"},
        {kKnob, &ZvMapHeader::KnobConfig, 1,
         "zvxUtil.ParseValueByte(InstanceId,zvx.lookup_Knob_1,i,255-newData[i],255-oldData_1[selectedPlayer][i])"},
        {kPanKnob, &ZvMapHeader::PanKnobConfig, 1,
         "zvxUtil.ParseValueByte(InstanceId,zvx.lookup_PanKnob_1,i,255-newData[i],255-oldData_1[selectedPlayer][i])"},
        {kSlider, &ZvMapHeader::SliderConfig, 4,
         "zvxUtil.ParseValueByte(InstanceId,zvx.lookup_Slider_1,i,newData[i],oldData_1[selectedPlayer][i])"},
        {kSlider, &ZvMapHeader::SliderConfig, 3,
         "zvxUtil.ParseValueByte(InstanceId,zvx.lookup_Slider_1,i,255-newData[i],255-oldData_1[selectedPlayer][i])"},
        {kCentred, &ZvMapHeader::SliderWithCenterConfig, 2,
         "zvxUtil.ParseCenterValueByte(InstanceId,zvx.lookup_SliderWithCenter_1,i,newData[i],oldData_1[selectedPlayer][i])"},
        {kCentred, &ZvMapHeader::SliderWithCenterConfig, 1,
         "zvxUtil.ParseCenterValueByte(InstanceId,zvx.lookup_SliderWithCenter_1,i,255-newData[i],255-oldData_1["
         "selectedPlayer][i])"},
        {kRotary, &ZvMapHeader::RotaryConfig, 1,
         "zvxUtil.ParseValueByte(InstanceId,zvx.lookup_Rotary_1,i,255-newData[i],255-oldData_1[selectedPlayer][i])"},
        {kJog, &ZvMapHeader::JogwheelConfig, 0,
         "zvxUtil.ParseJogByte(selectedPlayer,InstanceId,zvx.lookup_Jogwheel_1,i,newData[i],oldData_1[selectedPlayer][i],0)"},
        {kJog, &ZvMapHeader::JogwheelConfig, 3,
         "zvxUtil.ParseJogByte(selectedPlayer,InstanceId,zvx.lookup_Jogwheel_1,i,255-newData[i],255-oldData_1["
         "selectedPlayer][i],255)"},
    };
    for (const Case& c : cases) {
        ZvMapHeader header = headerOf(ZvMapTypeHid);
        header.*c.setting = c.value;
        const std::string text =
            ZvLuaCodeGenerator::hidDataCallbackText(header, std::vector{control(c.type, 0, 0x00001, 1, "X")}, {});
        // The tabs and the line end are part of the search, so the whole line has to match and not
        // just a piece of a longer one.
        EXPECT_NE(text.find("\t\t\t" + c.line + "\r\n"), std::string::npos) << c.line << "\n" << text;
    }
    // With this setting the jog wheel's range comes from the header: JogwheelMaxValue 127 takes
    // the place of 255 in both subtractions and in the last argument.
    ZvMapHeader header = headerOf(ZvMapTypeHid);
    header.JogwheelConfig = 5;
    header.JogwheelMaxValue = 127;
    EXPECT_NE(ZvLuaCodeGenerator::hidDataCallbackText(header, std::vector{control(kJog, 0, 0x00001, 1, "J")}, {})
                  .find("i,127-newData[i],127-oldData_1[selectedPlayer][i],127)"),
              std::string::npos);
}

// Pins how a message finds its function. The lookup id is built like the codes in the names table:
// instance 0, status 0x90 and data1 0x40 give 0x09040. Pitch bend messages, status 0xE0 to 0xEF,
// leave data1 out, because there it is part of the value and not the number of a control.
TEST_F(ControlSections, MidiCallbackAsWritten)
{
    const std::vector<ZvAssignedControl> controls = {control(kButton, 0x90, 0x09040, 127, "Play")};
    // A manual entry matches one exact message, data2 included: 0x90*0x10000 + 0x40*0x100 + 0x11
    // is 0x904011. Manual entries are tried first and do not return, so a message can run its
    // manual entry and its control's function.
    const std::vector<ZvAssignedControl> manual = {control(8, 0x90, 0x0904011, 0x11, "Exact")};
    ZvMapHeader header = headerOf(ZvMapTypeMidi);
    const std::string full = ZvLuaCodeGenerator::shortMidiCallbackText(header, controls, manual);
    EXPECT_EQ(full, "zvx.OnShortMidiFromController = function(InstanceId,timestamp,status,data1,data2)\r\n"
                    "\tlocal lookupIdManual = InstanceId*0x1000000 + status*0x10000 + data1*0x100 + data2\r\n"
                    "\tlocal lookupId\r\n"
                    "\tif (InputLib.BitAnd(status,0xF0)==0xE0) then\r\n"
                    "\t\tlookupId=InstanceId*0x10000 + status*0x100\r\n"
                    "\telse\r\n"
                    "\t\tlookupId=InstanceId*0x10000 + status*0x100 + data1\r\n"
                    "\tend\r\n"
                    "\r\n"
                    "\tif ((zvx.lookup_ManualEntries~=nil) and (zvx.lookup_ManualEntries[lookupIdManual]~=nil)) then\r\n"
                    "\t\tzvx.lookup_ManualEntries[lookupIdManual](data2)\r\n"
                    "\tend\r\n"
                    "\tif ((zvx.lookup_MidiCtrls~=nil) and (zvx.lookup_MidiCtrls[lookupId]~=nil)) then\r\n"
                    "\t\tzvx.lookup_MidiCtrls[lookupId](data1,data2)\r\n"
                    "\tend\r\n"
                    "end\r\n");
    // In omni mode the instance term drops out of the id, so every instance finds the entries of
    // instance 0. Without manual entries, the id and the lookup for them are not written.
    header.InstanceOmni = true;
    EXPECT_EQ(ZvLuaCodeGenerator::shortMidiCallbackText(header, controls, {}),
              "zvx.OnShortMidiFromController = function(InstanceId,timestamp,status,data1,data2)\r\n"
              "\tlocal lookupId\r\n"
              "\t-- Running in instance omni mode, so ignore instance idx\r\n"
              "\tif (InputLib.BitAnd(status,0xF0)==0xE0) then\r\n"
              "\t\tlookupId=status*0x100\r\n"
              "\telse\r\n"
              "\t\tlookupId=status*0x100 + data1\r\n"
              "\tend\r\n"
              "\r\n"
              "\tif ((zvx.lookup_MidiCtrls~=nil) and (zvx.lookup_MidiCtrls[lookupId]~=nil)) then\r\n"
              "\t\tzvx.lookup_MidiCtrls[lookupId](data1,data2)\r\n"
              "\tend\r\n"
              "end\r\n");
    // The other way round, a map with manual entries alone gets no lookup in lookup_MidiCtrls.
    const std::string manualOnly = ZvLuaCodeGenerator::shortMidiCallbackText(header, {}, manual);
    EXPECT_NE(manualOnly.find("zvx.lookup_ManualEntries[lookupIdManual](data2)"), std::string::npos);
    EXPECT_EQ(manualOnly.find("lookup_MidiCtrls"), std::string::npos);
    EXPECT_EQ(luaCompileError(full), "");
}

// The callback is replaced inside the functions section; the one of the same name before that
// section stays. Its old form "function zvx.OnHid...(" becomes "zvx.OnHid... = function(", while
// the wrapper without "zvx." is left alone.
TEST_F(ControlSectionFiles, CallbackRewriteReplacesTheCallbackAndOldData)
{
    ZvMapHeader header = headerOf(ZvMapTypeHid);
    const std::vector<ZvAssignedControl> controls = {control(kButton, 1, 0x00001, 1, "A")};
    // The callback ends at the first "end" at the beginning of a line, with or without text behind
    // it. The indented "end" of the if does not close it, so a hand-written callback has to keep
    // its inner ends indented.
    const std::string map = "-- [Assigned HidOldData start]\r\nlocal oldData_9 = {}\r\n-- [Assigned HidOldData end] x\r\n"
                            "zvx.OnHidDataFromController = function(outside) end\r\n"
                            "-- [Functions called from Torvex start]\r\n"
                            "function zvx.OnHidDataFromController(InstanceId, cookie, numdta, d00)\r\n"
                            "\tif x then\r\n\tend\r\n"
                            "end -- of the callback\r\n"
                            "function OnHidDataFromController(InstanceId, cookie, numdta, d00)\r\n"
                            "\tzvx.OnHidDataFromController(InstanceId, cookie, numdta, d00)\r\n"
                            "end\r\n"
                            "-- [Functions called from Torvex end]\n";
    ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile("Callbacks.lua", map);
    ASSERT_TRUE(generator->updateInputCallbacks(header, controls, {}));
    EXPECT_EQ(readFile(folder.path / "Callbacks.lua"),
              "-- [Assigned HidOldData start]\r\n" + ZvLuaCodeGenerator::hidOldDataText(header, controls, {})
                  + "-- [Assigned HidOldData end]\r\n"
                    "zvx.OnHidDataFromController = function(outside) end\r\n"
                    "-- [Functions called from Torvex start]\r\n"
                  + ZvLuaCodeGenerator::hidDataCallbackText(header, controls, {})
                  + "function OnHidDataFromController(InstanceId, cookie, numdta, d00)\r\n"
                    "\tzvx.OnHidDataFromController(InstanceId, cookie, numdta, d00)\r\n"
                    "end\r\n"
                    "-- [Functions called from Torvex end]\r\n");
    EXPECT_FALSE(fs::exists(folder.path / "tmpTestCallback.$$$"));
}

// Each failing case returns false, leaves the map's bytes as they were and removes the working
// file. In the third case the callback's own "end" is indented, so it is not found before the
// section closes.
TEST_F(ControlSectionFiles, CallbackRewriteLeavesTheMapAloneWhenItCannotFinish)
{
    const std::vector<ZvAssignedControl> hidControls = {control(kButton, 1, 0x00001, 1, "A")};
    const std::vector<ZvAssignedControl> midiControls = {control(kButton, 0x90, 0x09040, 1, "A")};
    struct Case
    {
        const char* what;
        int32_t type;
        std::vector<ZvAssignedControl> controls;
        std::string map;
    } cases[] = {
        {"HID map without controls", ZvMapTypeHid, {},
         "-- [Assigned HidOldData start]\r\n-- [Assigned HidOldData end]\r\n"},
        {"old data without its end", ZvMapTypeHid, hidControls, "-- [Assigned HidOldData start]\r\nline\r\n"},
        {"callback without its end", ZvMapTypeMidi, midiControls,
         "-- [Functions called from Torvex start]\r\nzvx.OnShortMidiFromController = function(a)\r\n\tend\r\n"
         "-- [Functions called from Torvex end]\r\n"},
        {"functions section without its end", ZvMapTypeMidi, midiControls,
         "-- [Functions called from Torvex start]\r\nfunction f()\r\nend\r\n"},
    };
    for (const Case& c : cases) {
        ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile("Unfinished.lua", c.map);
        EXPECT_FALSE(generator->updateInputCallbacks(headerOf(c.type), c.controls, {})) << c.what;
        EXPECT_EQ(readFile(folder.path / "Unfinished.lua"), c.map) << c.what;
        EXPECT_FALSE(fs::exists(folder.path / "tmpTestCallback.$$$")) << c.what;
    }
    // A MIDI map keeps its old-data section; a file without the functions section gets no callback.
    const std::string midiMap = "-- [Assigned HidOldData start]\r\nkept\r\n-- [Assigned HidOldData end]\r\n"
                                "zvx.OnShortMidiFromController = function(a)\r\nend\r\n";
    ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.openFile("Midi.lua", midiMap);
    EXPECT_TRUE(generator->updateInputCallbacks(headerOf(ZvMapTypeMidi), midiControls, {}));
    EXPECT_EQ(readFile(folder.path / "Midi.lua"), midiMap);
}

// valueForKey compares keys with case, returns the first of several equal keys, and gives null for
// an unknown key or an empty list, so callers have to check the result.
TEST_F(ControlSections, ValueForKeyGivesTheFirstMatchOrNull)
{
    auto function = [](const char* key, const char* body) {
        ZvLuaFunctionText text;
        text.key = str(key);
        text.body = ZvMutableString::stringWithString(str(body).get());
        return text;
    };
    const std::vector<ZvLuaFunctionText> functions = {function("A", "first"), function("B", "b"),
                                                      function("A", "second")};
    EXPECT_EQ(utf8(ZvLuaCodeGenerator::valueForKey(str("A").get(), functions).get()), "first");
    EXPECT_EQ(ZvLuaCodeGenerator::valueForKey(str("a").get(), functions), nullptr);
    EXPECT_EQ(ZvLuaCodeGenerator::valueForKey(str("C").get(), {}), nullptr);
}

// ---- The wizard's model

TEST_F(ControlSections, AssignmentsSortShiftedBeforeUnshifted)
{
    // Inserting keeps the list sorted with the greater key first: shift code 90 before 10, then,
    // among the unshifted, knob before button. Shifted entries have to come first because the
    // generated unshifted block returns and would cut off those behind it.
    ZvWizardState wizard;
    const char* shiftA = "90 09041 7F name:ShiftA";
    wizard.insertAssignment(entry("probe", "<None>", "Button:90 09040 7F name:Play", "Unshifted"));
    wizard.insertAssignment(entry("probe", shiftA, "Button:90 09040 7F name:Play", "ShiftedPlay"));
    wizard.insertAssignment(entry("probe", "<None>", "Knob:B0 0B001 00 name:Gain", "UnshiftedKnob"));
    wizard.insertAssignment(entry("probe", "10 01000 00 name:Low", "button:90 09040 7F name:Play", "LowShift"));
    std::vector<std::string> order;
    for (const ZvMapEntry& e : wizard.assignments)
        order.push_back(utf8(e.functionName.get()));
    EXPECT_EQ(order, (std::vector<std::string>{"ShiftedPlay", "LowShift", "UnshiftedKnob", "Unshifted"}));
    // The name does not count: the key stops at the blank before "name:".
    EXPECT_FALSE(mapEntryGoesBefore(entry("p", "<None>", "Button:90 09040 7F name:Z", "f"),
                                    entry("p", "<None>", "BUTTON:90 09040 7F name:A", "g")));
    EXPECT_FALSE(mapEntryGoesBefore(entry("p", "<None>", "Button:90 09040 7F name:A", "f"),
                                    entry("p", "<None>", "BUTTON:90 09040 7F name:Z", "g")));
    // Case folds to lower case: "_" sorts below every letter ("A_" before "AB").
    const ZvMapEntry underscore = entry("p", "90 09041 7F name:A_", "Button:90 09040 7F name:P", "f");
    const ZvMapEntry letter = entry("p", "90 09041 7F name:AB", "Button:90 09040 7F name:P", "g");
    EXPECT_FALSE(mapEntryGoesBefore(underscore, letter));
    EXPECT_TRUE(mapEntryGoesBefore(letter, underscore));
}

TEST_F(ControlSections, ControlsKeepTheMapsOrderAndTellTheirInstance)
{
    // insertAssignedControl sorts by the rules of selectedInputType, so that is set first. Buttons
    // go before the knob although it was inserted first, and "Mid" goes before "Late", whose byte,
    // code and cookie are all greater.
    ZvWizardState wizard;
    wizard.selectedInputType = ZvMapTypeHid;
    wizard.insertAssignedControl(control(kKnob, 0, 0x00001, 0, "Knob"));
    wizard.insertAssignedControl(control(kButton, 9, 0x30001, 9, "Late"));
    wizard.insertAssignedControl(control(kButton, 1, 0x00001, 2, "Mid"));
    std::vector<std::string> names;
    for (const ZvAssignedControl& c : wizard.assignedControls)
        names.push_back(utf8(c.name.get()));
    EXPECT_EQ(names, (std::vector<std::string>{"Mid", "Late", "Knob"}));
    // The instance sits above the lookup code: 0x30001 >> 16 is 3. The code of a manual entry is
    // one byte longer, as it holds data2 too, so 0x2904011 gives 2 only with a shift by 24. The
    // flag tells which of the two is meant.
    EXPECT_EQ(ZvWizardState::instanceOf(wizard.assignedControls[1], false), 3);
    EXPECT_EQ(ZvWizardState::instanceOf(control(8, 0x90, 0x2904011, 0x11, "M"), true), 2);

    wizard.selectedInputType = ZvMapTypeMidi;
    wizard.insertManualEntry(control(8, 0x90, 0x0904011, 0x11, "B"));
    wizard.insertManualEntry(control(0, 0x90, 0x0904012, 0x12, "A"));
    // "A" goes first although it was inserted second and its code is the greater one.
    EXPECT_EQ(utf8(wizard.manualEntries[0].name.get()), "A");
}

// Prepares a map with one control, one assignment and one manual entry, then selects it in a
// wizard that still holds entries of its own. What the wizard shows afterwards has to come from
// the file alone.
TEST_F(ControlSectionFiles, SelectingAMapReloadsItsControlsManualEntriesAndAssignments)
{
    ZvMapHeader header = headerOf(ZvMapTypeMidi);
    header.Name = str("Pad");
    ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.newMap("Select.lua", header);
    ASSERT_TRUE(generator);
    std::vector<ZvObjectPtr<ZvString>> directConnect;
    const std::vector<ZvMapEntry> written = {entry("mixer", "<None>", "Button:90 09040 01 name:Play", "CrossFade")};
    ASSERT_TRUE(generator->rewriteControlSections(header, std::vector{control(kButton, 0x90, 0x09040, 1, "Play")},
                                                  written, directConnect));
    // The code spells out the exact message: status 0xB0, data1 0x01 and data2 0x7F make
    // 0x0B0107F, with 127 as data2 again.
    ZvAssignedControl go = control(8, 0xB0, 0x0B0107F, 127, "Go");
    ASSERT_TRUE(generator->updateManualEntries(header, {go}, {}));
    ZvWizardState wizard;
    wizard.open();
    // Leftovers of an earlier selection. If selectMap added to the lists without clearing them,
    // the size checks below would find two assignments and one event.
    wizard.assignments.push_back(entry("p", "<None>", "Button:90 09041 7F name:Old", "f"));
    wizard.assignedEvents.push_back(str("old event"));
    ZvMapHeader read;
    ASSERT_TRUE(wizard.selectMap(str((folder.path / "Select.lua").string()).get(), read));
    EXPECT_EQ(wizard.selectedInputType, ZvMapTypeMidi);
    ASSERT_EQ(wizard.assignedControls.size(), 1u);
    EXPECT_EQ(utf8(wizard.assignedControls[0].name.get()), "Play");
    // The map's own assignment and manual entry replace the cached ones; events wait for step 3.
    ASSERT_EQ(wizard.assignments.size(), 1u);
    EXPECT_EQ(utf8(wizard.assignments[0].section.get()), "mixer");
    EXPECT_EQ(utf8(wizard.assignments[0].functionName.get()), "CrossFade");
    ASSERT_EQ(wizard.manualEntries.size(), 1u);
    EXPECT_EQ(utf8(wizard.manualEntries[0].name.get()), "Go");
    EXPECT_EQ(wizard.manualEntries[0].code, go.code);
    EXPECT_TRUE(wizard.assignedEvents.empty());

    // A failed selection does not fall back to the map before it. Type, controls and the
    // generator's path are all cleared, so a later write has no file to go to and cannot land in
    // the map selected earlier.
    EXPECT_FALSE(wizard.selectMap(str((folder.path / "Missing.lua").string()).get(), read));
    EXPECT_EQ(wizard.selectedInputType, ZvMapTypeNone);
    EXPECT_TRUE(wizard.assignedControls.empty());
    EXPECT_EQ(utf8(wizard.generator->filePath().get()), "");
}

// Saving must be repeatable. The second save reads what the first one wrote, so the rewrite has to
// recognise its own markers and its own form of the callback, or sections would pile up with each
// save.
TEST_F(ControlSectionFiles, SavingAgainGivesTheSameMap)
{
    for (int32_t type : {int32_t(ZvMapTypeMidi), int32_t(ZvMapTypeHid)}) {
        ZvMapHeader header = headerOf(type);
        header.Name = str("Pad");
        ZvObjectPtr<ZvLuaCodeGenerator> generator = folder.newMap("Again.lua", header);
        ASSERT_TRUE(generator);
        // The same numbers serve both map types. In the HID round they stand for the bytes 0x90
        // (144) and 0xB0 (176) on cookie 1.
        const std::vector<ZvAssignedControl> controls = {control(kButton, 0x90, 0x09040, 1, "A"),
                                                         control(kKnob, 0xB0, 0x0B001, 1, "B")};
        const std::vector<ZvMapEntry> entries = {entry("mixer", "<None>", "Knob:B0 0B001 01 name:B", "CrossFade")};
        // Shared by both saves: the first finds it empty and leaves the clearing line in it, the
        // second writes that line again.
        std::vector<ZvObjectPtr<ZvString>> directConnect;
        // A save is two rewrites of the same file, sections first and callbacks second. When the
        // first fails, the callbacks are not touched.
        auto save = [&] {
            return generator->rewriteControlSections(header, controls, entries, directConnect)
                   && generator->updateInputCallbacks(header, controls, {});
        };
        ASSERT_TRUE(save());
        const std::string first = readFile(folder.path / "Again.lua");
        ASSERT_TRUE(save());
        EXPECT_EQ(readFile(folder.path / "Again.lua"), first) << type;
        const std::string head = type == ZvMapTypeHid ? "zvx.OnHidDataFromController = function(" :
                                                        "zvx.OnShortMidiFromController = function(";
        // One callback in the generated form and none in the "function zvx...(" form: a second
        // definition further down would replace the generated one when the script runs.
        EXPECT_EQ(keyCount(first, head), 1u) << type;
        EXPECT_EQ(keyCount(first, type == ZvMapTypeHid ? "function zvx.OnHidDataFromController("
                                                       : "function zvx.OnShortMidiFromController("),
                  0u)
            << type;
        EXPECT_EQ(luaCompileError(first), "") << type;
    }
}
