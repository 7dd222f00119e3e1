// What the wizard learns from the system scripts: the mapper scripts' sections, functions,
// DirectConnect definitions, events and help blocks, the event utilities' help, and the
// DirectConnect lines built from those definitions and removed again.
#include "MapFolderFixture.h"

#include "plugins/userinput/authoring/ZvDirectConnectLines.h"
#include "plugins/userinput/authoring/ZvMapperReaders.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace AuthoringTest;
namespace fs = std::filesystem;

namespace {

// The smallest header that makes the file a MIDI map; the tests here read the system scripts and
// not the map's content.
const char kSmallMap[] = "-- [Header start]\n-- Type:ControllerInputMidi\n-- [Header end]\n";

// Wraps the generator's readers, which work on string objects, so that the tests can compare plain
// std::string lists. The base class supplies the generator and the map folder.
class SystemScriptReaders : public MapFolder
{
protected:
    // The readers answer only while a map is open. It is opened before the scripts are installed,
    // so the tests also show that the scripts are read on request and not when the map opens.
    SystemScriptReaders() { openMap("pad.lua", kSmallMap); }

    // The generator gives two results at once: the function names as return value and the
    // DirectConnect definitions in an output list. The two lists are not parallel, since many
    // functions have no definition.
    std::vector<std::string> functions(const std::string& section, std::vector<std::string>* definitions = nullptr)
    {
        std::vector<ZvObjectPtr<ZvString>> found;
        const auto names = utf8s(generator->mapperFunctions(text(section).get(), found));
        if (definitions) *definitions = utf8s(found);
        return names;
    }

    // Here the two lists belong together: each name is taken from the line at the same index.
    std::vector<std::string> events(const std::string& section, std::vector<std::string>* lines = nullptr)
    {
        std::vector<ZvObjectPtr<ZvString>> found;
        const auto names = utf8s(generator->mapperEvents(text(section).get(), found));
        if (lines) *lines = utf8s(found);
        return names;
    }

    // A null reference is passed on as a null pointer, so that case can be tested as well. The
    // temporary string lives until the end of the whole expression, which covers the call that
    // uses its pointer.
    std::string info(const char* reference) { return utf8(generator->mapperInfo(reference ? text(reference).get() : nullptr).get()); }
};

} // namespace

TEST_F(SystemScriptReaders, InstalledMappersListTheirSectionsFunctionsAndEvents)
{
    installSystemScripts();
    // The mapper sections come in the driver's fixed order, not sorted by name.
    EXPECT_EQ(utf8s(generator->mapperNames()),
              (std::vector<std::string>{"players", "recordcase", "mastersection", "mixer"}));

    struct Case
    {
        const char* section;
        size_t functionCount;
        const char* firstFunction;
        const char* lastFunction;
        size_t definitionCount;
        size_t eventCount;
        const char* firstEvent;
        const char* lastEvent;
    };
    // The library names no parameter for a pitch event, so its mapper declares 36 events.
    const Case cases[] = {
        {"players", 157, "ActivatePlayer1", "Vst2EffectOnOff", 47, 110, "OnPlayer_ActiveCue", "OnPlayer_HL_TriggerHotCue"},
        {"recordcase", 14, "AddSelectedTracksToWaitList", "ToggleWaitlist", 0, 36,
         "OnRecCase_AddCurrentTrackSelectionToWaitList", "OnRecCase_TrackStep"},
        {"mastersection", 7, "DecreaseMasterBpm", "StepMasterBpm", 0, 2, "OnMaster_Bpm", "OnMaster_MatchMasterToPlayer"},
        {"mixer", 82, "DecreaseAux1Volume", "ToggleExternalMixer", 0, 31, "OnMixer_AssignCrossFadeA",
         "OnMixer_OutputVolumeHeadphones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        std::vector<std::string> definitions;
        const std::vector<std::string> names = functions(c.section, &definitions);
        // Fatal, because the front and back of the list are read next.
        ASSERT_EQ(names.size(), c.functionCount);
        EXPECT_EQ(names.front(), c.firstFunction);
        EXPECT_EQ(names.back(), c.lastFunction);
        // Definitions are counted apart from functions: players has 47 for 157 functions, and the
        // other sections have none.
        EXPECT_EQ(definitions.size(), c.definitionCount);
        std::vector<std::string> lines;
        const std::vector<std::string> eventNames = events(c.section, &lines);
        ASSERT_EQ(eventNames.size(), c.eventCount);
        ASSERT_EQ(lines.size(), c.eventCount);
        EXPECT_EQ(eventNames.front(), c.firstEvent);
        EXPECT_EQ(eventNames.back(), c.lastEvent);
        // The scripts align event lines with tabs; the reader must remove them, as the lines are
        // compared and reused as plain text.
        for (const std::string& line : lines) EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    }
    EXPECT_EQ(functions("recordcase"),
              (std::vector<std::string>{"AddSelectedTracksToWaitList", "DeleteSelectedTracksFromWaitList", "FastFwd",
                                        "FastRev", "FocusTrackList", "FocusWaitSmartList", "PlayPause",
                                        "StepRecordcasePlayList", "StepRecordcaseTrack", "Stop",
                                        "ToggleExpandCollapseGroup", "ToggleFocusWaitlist", "ToggleSmartview",
                                        "ToggleWaitlist"}));
    EXPECT_EQ(functions("mastersection"),
              (std::vector<std::string>{"DecreaseMasterBpm", "IncreaseMasterBpm", "MatchMasterToPLayer1",
                                        "MatchMasterToPLayer2", "MatchMasterToPLayer3", "SetMasterBpm",
                                        "StepMasterBpm"}));
    const std::vector<std::string> players = functions("players");
    // The names keep the order of the script, where the players come before the MIDI layers; a
    // sorted list would put ActivateMidiLayer1 first.
    EXPECT_EQ(std::vector<std::string>(players.begin(), players.begin() + 8),
              (std::vector<std::string>{"ActivatePlayer1", "ActivatePlayer2", "ActivatePlayer3", "ActivateMidiLayer1",
                                        "ActivateMidiLayer2", "ActivateMidiLayer3", "AudioEffectBrake",
                                        "AudioEffectDump"}));

    std::vector<std::string> definitions;
    functions("players", &definitions);
    // The space after the marker stays part of the definition, so code that splits it must expect
    // a leading blank.
    for (const std::string& definition : definitions) EXPECT_EQ(definition.rfind(" section_players.", 0), 0u) << definition;
    // A definition has four items: function, parameter id, scope and sub-element. A fifth, as in
    // the next one, is a fixed value.
    const std::string pitch = " section_players.Pitch,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0";
    const std::string player2 = " section_players.ActivatePlayer2,zvx.PlayerParameter_HL_ActivePlayer,zvx.Scope_Global,0,1.0";
    // Counting exactly one also catches a definition that is read twice.
    EXPECT_EQ(std::count(definitions.begin(), definitions.end(), pitch), 1);
    EXPECT_EQ(std::count(definitions.begin(), definitions.end(), player2), 1);

    std::vector<std::string> lines;
    events("players", &lines);
    EXPECT_EQ(lines.front(), "-- OnPlayer_ActiveCue= {zvx.PlayerParameter_ActiveCue, zvx.Scope_Global, 0}");
}

TEST_F(SystemScriptReaders, HelpTextsOfFunctionsAndEventUtilities)
{
    installSystemScripts();
    // Each help line loses its comment sign and ends in CR LF, the last one included.
    EXPECT_EQ(info("players.AudioEffectBrake"), "Type: Button\r\nBrakes the deck like a turntable.\r\n");
    // "system" is not one of the mapper sections listed above, yet its help is found by the same
    // kind of reference.
    EXPECT_EQ(info("system.TriggerUserEvent"), "Works on all control types\r\nTriggers the system.OnUserEvent\r\n");
    // The text "(Empty)" is the answer whenever nothing is found: for a null reference, an unknown
    // function, an unknown section or a name without a section.
    EXPECT_EQ(info(nullptr), "(Empty)");
    EXPECT_EQ(info("players.NoSuchFunction"), "(Empty)");
    EXPECT_EQ(info("nosection.Play"), "(Empty)");
    EXPECT_EQ(info("AudioEffectBrake"), "(Empty)");

    const std::string utilities = utf8(eventUtilsText(systemFolder().string()).get());
    // rfind with position 0 tests only the start of the text. A block is its help lines, the
    // function line and one empty line, and the next block follows directly.
    EXPECT_EQ(utilities.rfind("-- zvxLibUtils.RegisterControl(modelId, startMidiCh)\r\n"
                              "-- Registers the hardware model for LED and display output and sets it up.\r\n"
                              "-- Example: zvxLibUtils.RegisterControl(DN_HC4500, 1)\r\n"
                              "function zvxLibUtils.RegisterControl(modelId, startMidiCh)\r\n\r\n"
                              "-- zvxLibUtils.DisplayTitleArtist(displayId)\r\n",
                              0),
              0u);
    // Only the blocks: neither the markers nor the code outside them.
    EXPECT_EQ(utilities.find("-- Mapper:Show"), std::string::npos);
    // These two lines are ordinary code of the script and stand outside the blocks, so they must
    // not show up in the help.
    EXPECT_EQ(utilities.find("zvxLibUtils = {}"), std::string::npos);
    EXPECT_EQ(utilities.find("zvxLibUtils.startMidiCh = startMidiCh - 1"), std::string::npos);
}

TEST_F(SystemScriptReaders, UserScriptsAndMarkerEdgeCases)
{
    installSystemScripts();
    // Each line tests one rule. Events count only between the two markers and need a name and a "=
    // {" part. A DirectConnect line counts even though its function is not shown. A shown function
    // of another section is ignored. A blank line below Glow separates it from the help block, and
    // Blank has a block without any lines.
    writeFile(systemFolder() / "MAPPER_Lights.lua",
              "-- OnLights_Early= {zvx.MixerParameter_Cue, zvx.Scope_Input, 0}\n"
              "-- [Torvex events start]\n"
              "-- OnLights_On\t\t= {zvx.MixerParameter_Cue, zvx.Scope_Input, 1}\n"
              "-- On\n"
              "-- On=\n"
              "-- [Torvex events end]\n"
              "-- OnLights_Late= {zvx.MixerParameter_Cue, zvx.Scope_Input, 2}\n"
              "-- Mapper:DirectConnect section_Lights.Hidden,zvx.MixerParameter_Cue,zvx.Scope_Input,0\n"
              "function section_Lights.Hidden(paramValue)\n"
              "function section_mixer.Borrowed(paramValue) -- Mapper:Show\n"
              "function section_Lights.Glow(paramValue) -- Mapper:Show\n"
              "\n"
              "-- Mapper:Info start\n"
              "-- not the help of Glow\n"
              "-- Mapper:Info end\n"
              "function section_Lights.Dim(paramValue) -- Mapper:Show\n"
              "-- Mapper:Info start\n"
              "--\n"
              "-- Dims.\n"
              "-- Mapper:Info end\n"
              "function section_Lights.Blank(paramValue) -- Mapper:Show\n"
              "-- Mapper:Info start\n"
              "-- Mapper:Info end\n");
    // The extension must be written in small letters, so this file is no mapper, while the prefix
    // may be in capitals as in the file above.
    writeFile(systemFolder() / "mapper_x.LUA", "function section_x.A(v) -- Mapper:Show\n");
    // The markers stand in the wrong order. The script still counts as a mapper, but the event
    // below its start marker is not read.
    writeFile(systemFolder() / "mapper_early.lua", "-- [Torvex events end]\n-- [Torvex events start]\n"
                                                   "-- OnEarly_A= {zvx.MixerParameter_Cue, zvx.Scope_Input, 0}\n");
    // User scripts follow the four system ones. MAPPER_Lights.lua stands before mapper_early.lua,
    // as in byte order, where capitals come before small letters.
    EXPECT_EQ(utf8s(generator->mapperNames()),
              (std::vector<std::string>{"players", "recordcase", "mastersection", "mixer", "Lights", "early"}));

    std::vector<std::string> definitions;
    // Hidden has no marker and Borrowed belongs to the mixer, so both are left out.
    EXPECT_EQ(functions("Lights", &definitions), (std::vector<std::string>{"Glow", "Dim", "Blank"}));
    EXPECT_EQ(definitions,
              std::vector<std::string>{" section_Lights.Hidden,zvx.MixerParameter_Cue,zvx.Scope_Input,0"});
    std::vector<std::string> lines;
    EXPECT_EQ(events("Lights", &lines), std::vector<std::string>{"OnLights_On"});
    // The tabs before the equals sign are gone, which gives the same form as a line written
    // without them.
    EXPECT_EQ(lines, std::vector<std::string>{"-- OnLights_On= {zvx.MixerParameter_Cue, zvx.Scope_Input, 1}"});
    EXPECT_TRUE(events("early").empty());
    EXPECT_TRUE(functions("x").empty());

    EXPECT_EQ(info("Lights.Glow"), "(Empty)");
    EXPECT_EQ(info("Lights.Dim"), "\r\nDims.\r\n"); // the bare "--" is an empty help line
    // A help block that exists but has no lines gives an empty text; "(Empty)" is kept for
    // functions without a block.
    EXPECT_EQ(info("Lights.Blank"), "");
}

TEST_F(SystemScriptReaders, EventUtilitiesOfEveryEventScriptAndNothingWhenOneIsUnreadable)
{
    // The system scripts are not installed here, so the result comes from these files alone. A
    // block runs from the marker to the first function line; the assignment before it and the
    // "end" after it are left out. Both kinds of line end are accepted, even mixed in one file.
    writeFile(systemFolder() / "events_a.lua", "x = 1\n-- Mapper:Show\n-- A help\nfunction A()\nend\n"
                                               "-- Mapper:Show\r\nfunction B()\r\n");
    writeFile(systemFolder() / "EVENTS_b.lua", "-- Mapper:Show\n-- B help\n-- more\nfunction C()\n");
    // As with the mappers, a capital extension keeps the file out, while the capital prefix of
    // EVENTS_b.lua does not.
    writeFile(systemFolder() / "events_c.LUA", "-- Mapper:Show\nfunction Hidden()\n");
    // EVENTS_b.lua comes before events_a.lua, again as in byte order. Line ends are unified to CR
    // LF, and a block without help is just its function line and an empty one.
    EXPECT_EQ(utf8(eventUtilsText(systemFolder().string()).get()),
              "-- B help\r\n-- more\r\nfunction C()\r\n\r\n-- A help\r\nfunction A()\r\n\r\nfunction B()\r\n\r\n");
    // A directory with a matching name is found but cannot be read as a file. The reader then
    // gives up the whole text and does not return the part it could read.
    fs::create_directory(systemFolder() / "events_z.lua");
    EXPECT_EQ(utf8(eventUtilsText(systemFolder().string()).get()), "");
}

TEST_F(SystemScriptReaders, NoMapOpenReadsNothing)
{
    installSystemScripts();
    // The scripts stay in their folder; only the open map is taken away, so the empty results
    // below come from that alone.
    generator->clearFilePath();
    std::vector<ZvObjectPtr<ZvString>> found;
    EXPECT_TRUE(generator->mapperNames().empty());
    EXPECT_TRUE(generator->mapperFunctions(text("players").get(), found).empty());
    EXPECT_TRUE(generator->mapperEvents(text("players").get(), found).empty());
    // The output list must also stay empty, not just the returned names.
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(info("players.AudioEffectBrake"), "(Empty)");
}

namespace {

// The config numbers all differ, so the number in a built line shows which field it was taken
// from: 14 means the slider setting, 12 the pan knob.
ZvMapHeader headerOf(int32_t type)
{
    ZvMapHeader header;
    header.Type = type;
    header.KnobConfig = 11;
    header.PanKnobConfig = 12;
    header.SliderConfig = 14;
    header.SliderWithCenterConfig = 15;
    header.JogwheelConfig = 16;
    return header;
}

// Fills only the fields that the line builder and the removal are tested with. The section index
// counts decks from 1; 0 stands for a deck section without a number.
ZvMapEntry assignmentOf(const char* section, int32_t sectionIdx, const char* shift, const char* control,
                        const char* function)
{
    ZvMapEntry entry;
    entry.section = text(section);
    entry.sectionIdx = sectionIdx;
    entry.shiftCode = text(shift);
    entry.controlName = text(control);
    entry.functionName = text(function);
    return entry;
}

// In the form the mapper reader returns them, leading space included. Boost carries a fixed value
// as fifth item, and Short has one item too few and must not lead to a line.
const std::vector<std::string> kDefinitions = {
    " section_players.HotCue,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,3",
    " section_players.Pitch,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0",
    " section_players.Cue,zvx.PlayerParameter_HL_Cue,zvx.Scope_Global,0",
    " section_players.Boost,zvx.PlayerParameter_HL_Speed,zvx.Scope_Global,2,2.0",
    " section_players.Short,zvx.PlayerParameter_HL_Speed,zvx.Scope_Global",
};

} // namespace

TEST(DirectConnectLines, LineForEachKindOfAssignment)
{
    struct Case
    {
        const char* what;
        int32_t mapType;
        const char* section;
        int32_t sectionIdx;
        const char* shift;
        const char* control;
        const char* function;
        const char* line; // null: no line
    };
    // The arguments are instance, three code bytes of the control, three of the shift control,
    // control class, config, deck element, then the definition. "KNOB:B1 1B102 40" gives instance
    // 1 and the bytes 0xB1, 0x02, 0x40. Without a shift its three bytes are 0. For HID the
    // instance is the first digit of the last field, so "1001F" is instance 1 and byte 0x1F. The
    // deck is its number less 1, and a section without number thus gives -1. Boost's fixed value
    // replaces the knob config 11 by 0.
    const Case cases[] = {
        {"midi slider", ZvMapTypeMidi, "player(1)", 1, "<None>", "SLIDER:B0 0B007 00 name:Fader_0", "Pitch",
         "InputLib.DirectConnect(0,0xB0,0x07,0x00,0x00,0x00,0x00,4,14,0,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0,"
         "nil) -- Name:section_players.Pitch,"},
        {"fixed value", ZvMapTypeMidi, "player(2)", 2, "<None>", "KNOB:B1 1B102 40 name:K", "Boost",
         "InputLib.DirectConnect(1,0xB1,0x02,0x40,0x00,0x00,0x00,1,0,1,zvx.PlayerParameter_HL_Speed,zvx.Scope_Global,2,"
         "2.0000) -- Name:section_players.Boost,"},
        {"pan knob", ZvMapTypeMidi, "player(1)", 1, "<None>", "PanKnob:B0 0B003 00 name:P", "Pitch",
         "InputLib.DirectConnect(0,0xB0,0x03,0x00,0x00,0x00,0x00,2,12,0,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0,"
         "nil) -- Name:section_players.Pitch,"},
        {"knob", ZvMapTypeMidi, "player(1)", 1, "<None>", "Knob:B0 0B003 00 name:P", "Pitch",
         "InputLib.DirectConnect(0,0xB0,0x03,0x00,0x00,0x00,0x00,1,11,0,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0,"
         "nil) -- Name:section_players.Pitch,"},
        {"slider with centre", ZvMapTypeMidi, "player(3)", 3, "<None>", "SliderWithCenter:B2 0B203 00 name:C", "Pitch",
         "InputLib.DirectConnect(0,0xB2,0x03,0x00,0x00,0x00,0x00,5,15,2,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0,"
         "nil) -- Name:section_players.Pitch,"},
        {"manual entry", ZvMapTypeMidi, "player(1)", 1, "<None>", "Manual:B0 0B0107F 7F name:Go", "Cue",
         "InputLib.DirectConnect(0,0xB0,0x10,0x7F,0x00,0x00,0x00,8,0,0,zvx.PlayerParameter_HL_Cue,zvx.Scope_Global,0,"
         "0.0000) -- Name:section_players.Cue,"},
        {"midi shift", ZvMapTypeMidi, "player(1)", 1, "90 0B00C 00 name:Shift", "BUTTON:90 0B024 00 name:Cue1", "Cue",
         "InputLib.DirectConnect(0,0x90,0x24,0x00,0x90,0x0C,0x00,0,0,0,zvx.PlayerParameter_HL_Cue,zvx.Scope_Global,0,"
         "nil) -- Name:section_players.Cue,"},
        {"hid jog with shift", ZvMapTypeHid, "player(2)", 2, "03 02 00004 name:Shift", "JOGWHEEL:03 05 1001F name:Jog",
         "Pitch",
         "InputLib.DirectConnect(1,0x03,0x05,0x1F,0x03,0x02,0x04,6,16,1,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0,"
         "nil) -- Name:section_players.Pitch,"},
        {"deck without number: active deck", ZvMapTypeHid, "players", 0, "<None>", "SLIDER:01 07 00000 name:S", "Pitch",
         "InputLib.DirectConnect(0,0x01,0x07,0x00,0x00,0x00,0x00,4,14,-1,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,"
         "0,nil) -- Name:section_players.Pitch,"},
        {"no definition for the mixer", ZvMapTypeMidi, "mixer", 0, "<None>", "SLIDER:B0 0B007 00 name:F", "Pitch", nullptr},
        {"definition of three items", ZvMapTypeMidi, "player(1)", 1, "<None>", "SLIDER:B0 0B007 00 name:F", "Short",
         nullptr},
        {"unknown control class", ZvMapTypeMidi, "player(1)", 1, "<None>", "FADER:B0 0B007 00 name:F", "Pitch", nullptr},
        {"control without name", ZvMapTypeMidi, "player(1)", 1, "<None>", "SLIDER:B0 0B007 00", "Pitch", nullptr},
        {"two code fields", ZvMapTypeMidi, "player(1)", 1, "<None>", "SLIDER:B0 0B007 name:F", "Pitch", nullptr},
        {"code field too short", ZvMapTypeMidi, "player(1)", 1, "<None>", "SLIDER:B0 0B 00 name:F", "Pitch", nullptr},
        {"shift field too short", ZvMapTypeMidi, "player(1)", 1, "90 0B 00 name:Shift", "SLIDER:B0 0B007 00 name:F",
         "Pitch", nullptr},
        {"map of no type", ZvMapTypeNone, "player(1)", 1, "<None>", "SLIDER:B0 0B007 00 name:F", "Pitch", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZvMapHeader header = headerOf(c.mapType);
        const ZvMapEntry assignment = assignmentOf(c.section, c.sectionIdx, c.shift, c.control, c.function);
        // The entry already in the list shows that a new line is appended, and that a refused
        // assignment leaves the list as it was.
        std::vector<ZvObjectPtr<ZvString>> lines = texts({"kept"});
        addDirectConnectLine(header, assignment, texts(kDefinitions), lines);
        if (c.line)
            EXPECT_EQ(utf8s(lines), (std::vector<std::string>{"kept", c.line}));
        else
            EXPECT_EQ(utf8s(lines), std::vector<std::string>{"kept"});
    }
}

TEST(DirectConnectLines, RemovalTakesOnlyTheGivenControlsLine)
{
    struct Case
    {
        int32_t mapType;
        const char* first;
        const char* second;
    };
    // Both controls of a pair get the same function on the same deck, so only the control codes
    // tell their lines apart. In the last two pairs just the instance digit differs.
    const Case cases[] = {
        {ZvMapTypeMidi, "SLIDER:B0 0B007 00 name:A", "SLIDER:B0 0B008 00 name:B"},
        {ZvMapTypeHid, "SLIDER:03 05 00000 name:A", "SLIDER:03 06 00000 name:B"},
        // The same control of two identical controllers: each line names its instance.
        {ZvMapTypeMidi, "SLIDER:B0 1B007 00 name:A", "SLIDER:B0 0B007 00 name:B"},
        {ZvMapTypeHid, "SLIDER:03 05 20000 name:A", "SLIDER:03 05 00000 name:B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapType);
        const ZvMapHeader header = headerOf(c.mapType);
        std::vector<ZvObjectPtr<ZvString>> lines;
        addDirectConnectLine(header, assignmentOf("player(1)", 1, "<None>", c.first, "Pitch"), texts(kDefinitions), lines);
        addDirectConnectLine(header, assignmentOf("player(1)", 1, "<None>", c.second, "Pitch"), texts(kDefinitions), lines);
        // Fatal, because both lines are read by index below.
        ASSERT_EQ(lines.size(), 2u);
        const std::vector<std::string> before = utf8s(lines);
        // If the two lines were equal, the removal could not show which of them it took.
        EXPECT_NE(before[0], before[1]);

        // As read back from the map, the deck section is "players".
        removeDirectConnectLine(header, assignmentOf("mixer", 0, "<None>", c.second, "Pitch"), lines);
        // A control that has no line in the list must remove nothing, even with the same section
        // and function.
        removeDirectConnectLine(header, assignmentOf("players", 1, "<None>", "SLIDER:B0 0B009 00 name:C", "Pitch"), lines);
        EXPECT_EQ(utf8s(lines), before);
        // The lines were added for "player(1)" and are removed for "players" with the same index,
        // so the match must not depend on how the section is spelt.
        removeDirectConnectLine(header, assignmentOf("players", 1, "<None>", c.second, "Pitch"), lines);
        EXPECT_EQ(utf8s(lines), std::vector<std::string>{before[0]});
        // With a map of no type nothing is removed, although the control given here does have a
        // line.
        removeDirectConnectLine(headerOf(ZvMapTypeNone), assignmentOf("players", 1, "<None>", c.first, "Pitch"), lines);
        EXPECT_EQ(lines.size(), 1u);
    }
}
