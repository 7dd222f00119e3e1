// The map sections the wizard owns besides the control tables: manual entries, the event
// tables and the DirectConnect lines, written into real map files, read back into the wizard's
// lists, and run in real Lua 5.1 with the system scripts.
#include "MapFolderFixture.h"
#include "ScriptStateFixture.h"

#include "foundation/ZvMutableString.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace AuthoringTest;
namespace fs = std::filesystem;

namespace {

ZvMapHeader headerOf(int32_t type)
{
    ZvMapHeader header;
    header.Type = type;
    return header;
}

ZvAssignedControl manualEntry(const char* name, int32_t code, int32_t code0, int32_t value2)
{
    ZvAssignedControl entry;
    entry.name = text(name);
    entry.code = code;
    entry.code0 = code0;
    entry.value2 = value2;
    entry.controlType = 8;
    return entry;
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

ZvLuaFunctionText handler(const std::string& key, const std::string& body)
{
    return ZvLuaFunctionText{text(key), ZvMutableString::stringWithString(text(body).get())};
}

std::vector<std::pair<std::string, std::string>> handlerPairs(const std::vector<ZvLuaFunctionText>& handlers)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const ZvLuaFunctionText& one : handlers) pairs.emplace_back(utf8(one.key.get()), utf8(one.body.get()));
    return pairs;
}

struct EntryFields
{
    std::string name;
    int32_t code;
    int32_t code0;
    int32_t value2;
    int32_t type;
    bool operator==(const EntryFields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EntryFields& e)
{
    return out << e.name << " code " << std::hex << e.code << std::dec << " " << e.code0 << " " << e.value2 << " type "
               << e.type;
}

std::vector<EntryFields> fieldsOf(const std::vector<ZvAssignedControl>& entries)
{
    std::vector<EntryFields> fields;
    for (const ZvAssignedControl& e : entries)
        fields.push_back({utf8(e.name.get()), e.code, e.code0, e.value2, e.controlType});
    return fields;
}

struct AssignmentFields
{
    std::string section;
    std::string function;
    std::string control;
    std::string shift;
    int32_t sectionIdx;
    bool operator==(const AssignmentFields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AssignmentFields& a)
{
    return out << a.section << "." << a.function << " [" << a.control << "] shift [" << a.shift << "] " << a.sectionIdx;
}

std::vector<AssignmentFields> fieldsOf(const std::vector<ZvMapEntry>& entries)
{
    std::vector<AssignmentFields> fields;
    for (const ZvMapEntry& e : entries)
        fields.push_back({utf8(e.section.get()), utf8(e.functionName.get()), utf8(e.controlName.get()),
                          utf8(e.shiftCode.get()), e.sectionIdx});
    return fields;
}

// A map around the given sections: user text before, between and after them.
std::string mapWith(std::string_view sections)
{
    return "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- [Header end]\r\nlocal mine = \"\t\xC3\xA9\"\r\n" +
           std::string(sections) + "-- after\tthe sections\r\n";
}

class MapSections : public MapFolder
{
protected:
    std::string mapBytes() const { return readFile(mapPath("pad.lua")); }
    bool noWorkFileLeft() const
    {
        return !fs::exists(folder / kMapRewriteFileName) && !fs::exists(folder / "tmpEventMapfile.$$$");
    }
};

const char kManualSections[] = "-- [Assigned Manual entries names start]\r\n"
                               "stale names\r\n"
                               "-- [Assigned Manual entries names end]\r\n"
                               "\r\n"
                               "-- [Lookup table for Manual entries start]\r\n"
                               "-- [Lookup table for Manual entries end]\r\n";

} // namespace

TEST_F(MapSections, HidManualNameTablesPerCookieWithEachNameOnce)
{
    const std::vector<ZvAssignedControl> entries = {manualEntry("Stop", 0x1002A, 5, 3), manualEntry("Go", 0x00001, 2, 3),
                                                    manualEntry("STOP", 0x00002, 1, 4)};
    EXPECT_EQ(utf8(generator->manualTableText(headerOf(ZvMapTypeHid), entries).get()),
              "zvx.MANUALTABLE_3 = -- for cookie 3\r\n"
              "\t{\r\n"
              "\tENTRY_Stop\t= 0x1002A,  -- byte idx:005 cookie:003 instance:1\r\n"
              "\tENTRY_Go\t= 0x00001,  -- byte idx:002 cookie:003 instance:0\r\n"
              "\t}\r\n"
              "zvx.MANUALTABLE_4 = -- for cookie 4\r\n"
              "\t{\r\n"
              "\t}\r\n");
    EXPECT_EQ(utf8(generator->manualTableText(headerOf(ZvMapTypeHid), {}).get()), "");
}

TEST_F(MapSections, MidiManualNameTableListsEveryEntry)
{
    const std::vector<ZvAssignedControl> entries = {manualEntry("Go", 0x0B0107F, 0xB0, 127),
                                                    manualEntry("Go", 0x1901000, 0x90, 0)};
    EXPECT_EQ(utf8(generator->manualTableText(headerOf(ZvMapTypeMidi), entries).get()),
              "zvx.MANUALTABLE =\r\n"
              "\t{\r\n"
              "\tENTRY_Go\t= 0x0B0107F,  -- data2 127 \r\n"
              "\tENTRY_Go\t= 0x1901000,  -- data2 000 \r\n"
              "\t}\r\n");
    EXPECT_EQ(utf8(generator->manualTableText(headerOf(ZvMapTypeMidi), {}).get()), "");
}

TEST_F(MapSections, MidiManualLookupGroupsCallsByShiftCode)
{
    const std::vector<ZvAssignedControl> entries = {manualEntry("Go", 0x0B0107F, 0xB0, 127),
                                                    manualEntry("Idle", 0x0B01100, 0xB0, 0)};
    const std::vector<ZvMapEntry> assignments = {
        assignment("player(2)", "A", "Manual:B0 0B0107F 7F name:Go", "Play"),
        assignment("mixer", "A", "MANUAL:B0 0B0107F 7F name:Go", "SetCrossFade"),
        assignment("mixer", "B", "manual:B0 0B0107F 7F name:Go", "StepCrossFade"),
        assignment("mixer", "A", "Manual:B0 0B0107F 7F name:Go", "SetMainVolume"),
        assignment("mixer", "A", "BUTTON:B0 0B010 00 name:Go", "Learnt"),
        assignment("mixer", "A", "Manual:B0 0B0107F 7F name:Gone", "Other"),
    };
    EXPECT_EQ(utf8(generator->midiManualLookupText(entries, assignments).get()),
              "zvx.lookup_ManualEntries =\r\n"
              "\t{\r\n"
              "\t[zvx.MANUALTABLE.ENTRY_Go] = function(param)\r\n"
              "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n"
              "\t\t\tsection_players.Play(param,2) -- ctrl in:Manual:B0 0B0107F 7F name:Go sectionIdx:2\r\n"
              "\t\t\tsection_mixer.SetCrossFade(param) -- ctrl in:MANUAL:B0 0B0107F 7F name:Go\r\n"
              "\t\tend -- Shiftcode\r\n"
              "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n"
              "\t\t\tsection_mixer.StepCrossFade(param) -- ctrl in:manual:B0 0B0107F 7F name:Go\r\n"
              "\t\tend -- Shiftcode\r\n"
              "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n"
              "\t\t\tsection_mixer.SetMainVolume(param) -- ctrl in:Manual:B0 0B0107F 7F name:Go\r\n"
              "\t\tend -- Shiftcode\r\n"
              "\tend,\r\n"
              "\t[zvx.MANUALTABLE.ENTRY_Idle] = function(param)\r\n"
              "\tend,\r\n"
              "\t}\r\n");
}

TEST_F(MapSections, HidManualLookupOfOneCookieGroupsByByte)
{
    const std::vector<ZvAssignedControl> entries = {
        manualEntry("A", 0x00012, 5, 3), manualEntry("B", 0x00013, 5, 3), manualEntry("C", 0x00001, 7, 3),
        manualEntry("D", 0x00001, 5, 4)};
    const std::vector<ZvMapEntry> assignments = {
        assignment("player(1)", "<None>", "Manual:03 05 00012 name:A", "Play"),
        assignment("mixer", "<None>", "Manual:04 05 00001 name:D", "Cue"),
    };
    EXPECT_EQ(utf8(generator->hidManualLookupText(3, entries, assignments).get()),
              "zvx.lookup_ManualEntries_3 = -- for cookie 3\r\n"
              "\t{\r\n"
              "\t[5+1] = function(data,param)\r\n"
              "\t\tlocal lookup_byte5 =\r\n"
              "\t\t\t{\r\n"
              "\t\t\t[zvx.MANUALTABLE_3.ENTRY_A] = function(param)\r\n"
              "\t\t\t\tif (true) then -- Shiftcode:00 00 00000 name:<None>\r\n"
              "\t\t\t\t\tsection_players.Play(param,1) -- ctrl in:Manual:03 05 00012 name:A sectionIdx:1\r\n"
              "\t\t\t\tend -- Shiftcode\r\n"
              "\t\t\tend,\r\n"
              "\t\t\t[zvx.MANUALTABLE_3.ENTRY_B] = function(param)\r\n"
              "\t\t\tend,\r\n"
              "\t\t\t}\r\n"
              "\t\tif (lookup_byte5[data]~=nil) then\r\n"
              "\t\t\tlookup_byte5[data](param)\r\n"
              "\t\tend\r\n"
              "\tend,\r\n"
              "\t[7+1] = function(data,param)\r\n"
              "\t\tlocal lookup_byte7 =\r\n"
              "\t\t\t{\r\n"
              "\t\t\t[zvx.MANUALTABLE_3.ENTRY_C] = function(param)\r\n"
              "\t\t\tend,\r\n"
              "\t\t\t}\r\n"
              "\t\tif (lookup_byte7[data]~=nil) then\r\n"
              "\t\t\tlookup_byte7[data](param)\r\n"
              "\t\tend\r\n"
              "\tend,\r\n"
              "\t}\r\n");
    const std::string cookie4 = utf8(generator->hidManualLookupText(4, entries, assignments).get());
    EXPECT_NE(cookie4.find("[zvx.MANUALTABLE_4.ENTRY_D] = function(param)"), std::string::npos);
    EXPECT_NE(cookie4.find("section_mixer.Cue(param) -- ctrl in:Manual:04 05 00001 name:D"), std::string::npos);
    EXPECT_EQ(cookie4.find("ENTRY_A"), std::string::npos);
}

TEST_F(MapSections, ManualEntriesRewriteOnlyTheirSectionsAndReadBack)
{
    struct Case
    {
        const char* what;
        int32_t mapType;
        std::vector<ZvAssignedControl> entries;
    };
    const Case cases[] = {
        {"hid", ZvMapTypeHid,
         {manualEntry("Stop", 0x1002A, 5, 3), manualEntry("Go", 0x00001, 2, 3), manualEntry("Up", 0x000FF, 1, 2)}},
        {"midi", ZvMapTypeMidi, {manualEntry("Late", 0x1901000, 0x90, 0), manualEntry("Go", 0x0B0107F, 0xB0, 127)}},
        {"midi without entries", ZvMapTypeMidi, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // LF-only lines come out with CR LF.
        std::string original = mapWith(kManualSections);
        openMap("pad.lua", original);
        const std::vector<ZvMapEntry> assignments = {
            assignment("mixer", "<None>", c.mapType == ZvMapTypeHid ? "Manual:03 05 1002A name:Stop"
                                                                    : "Manual:B0 0B0107F 7F name:Go",
                       "SetCrossFade")};
        ASSERT_TRUE(generator->updateManualEntries(headerOf(c.mapType), c.entries, assignments));
        EXPECT_TRUE(noWorkFileLeft());
        const std::string written = mapBytes();
        const std::string names = utf8(generator->manualTableText(headerOf(c.mapType), c.entries).get());
        std::string lookups;
        if (c.mapType == ZvMapTypeMidi && !c.entries.empty())
            lookups = utf8(generator->midiManualLookupText(c.entries, assignments).get());
        if (c.mapType == ZvMapTypeHid)
            lookups = utf8(generator->hidManualLookupText(3, c.entries, assignments).get()) +
                      utf8(generator->hidManualLookupText(2, c.entries, assignments).get());
        EXPECT_EQ(written, mapWith("-- [Assigned Manual entries names start]\r\n" + names +
                                   "-- [Assigned Manual entries names end]\r\n\r\n"
                                   "-- [Lookup table for Manual entries start]\r\n" +
                                   lookups + "-- [Lookup table for Manual entries end]\r\n"));

        // Read back in key order: by cookie and byte index (HID) or by code (MIDI); type 0.
        std::vector<ZvAssignedControl> read = {manualEntry("old", 1, 1, 1)};
        generator->readManualEntryNames(headerOf(c.mapType), read);
        std::vector<EntryFields> expected = fieldsOf(c.entries);
        for (EntryFields& e : expected) e.type = 0;
        std::sort(expected.begin(), expected.end(), [&](const EntryFields& a, const EntryFields& b) {
            return c.mapType == ZvMapTypeHid ? a.value2 * 256 + a.code0 < b.value2 * 256 + b.code0 : a.code < b.code;
        });
        EXPECT_EQ(fieldsOf(read), expected);
    }
}

TEST_F(MapSections, ManualEntriesRewriteRefusesAnUnendedSection)
{
    const std::string original = mapWith("-- [Assigned Manual entries names start]\r\nkeep me\r\n");
    openMap("pad.lua", original);
    EXPECT_FALSE(generator->updateManualEntries(headerOf(ZvMapTypeMidi), {manualEntry("Go", 0x0B0107F, 0xB0, 127)}, {}));
    EXPECT_EQ(mapBytes(), original);
    EXPECT_TRUE(noWorkFileLeft());
    // A map without the sections keeps every byte and gains none.
    const std::string plain = mapWith("");
    openMap("pad.lua", plain);
    EXPECT_TRUE(generator->updateManualEntries(headerOf(ZvMapTypeMidi), {manualEntry("Go", 0x0B0107F, 0xB0, 127)}, {}));
    EXPECT_EQ(mapBytes(), plain);
}

TEST_F(MapSections, ManualNameReaderEdgeCases)
{
    struct Case
    {
        const char* what;
        int32_t mapType;
        const char* lines;
        std::vector<EntryFields> expected;
    };
    const Case cases[] = {
        {"a second identical line adds nothing", ZvMapTypeMidi,
         "\tENTRY_Go\t= 0x0B0107F,  -- data2 127 \n\tENTRY_Go\t= 0x0B0107F,  -- data2 127 \n",
         {{"Go", 0x0B0107F, 0xB0, 127, 0}}},
        {"same code, another name: still the same entry", ZvMapTypeMidi,
         "\tENTRY_Go\t= 0x0B0107F,  -- data2 127 \n\tENTRY_Again\t= 0x0B0107F,  -- data2 127 \n",
         {{"Go", 0x0B0107F, 0xB0, 127, 0}}},
        {"hid: another cookie is another entry", ZvMapTypeHid,
         "ENTRY_A\t= 0x00012,  -- byte idx:005 cookie:004 instance:0\n"
         "ENTRY_B\t= 0x00012,  -- byte idx:005 cookie:003 instance:0\n"
         "ENTRY_C\t= 0x00012,  -- byte idx:005 cookie:003 instance:0\n",
         {{"B", 0x12, 5, 3, 0}, {"A", 0x12, 5, 4, 0}}},
        {"lines too short for their fields are skipped", ZvMapTypeMidi,
         "ENTRY_Short\t= 0x0B01\nENTRY_NoData\t= 0x0B0107F,  -- data2 1\nENTRY_= 0x0000001, -- data2 001\n"
         "= 0x0B0107F ENTRY_Backwards\nENTRY_Ok= 0x0B01000\n",
         {{"", 0x0000001, 0x00, 1, 0}, {"Ok", 0x0B01000, 0xB0, 0, 0}}},
        {"hid line too short for its code", ZvMapTypeHid, "ENTRY_A\t= 0x0001\nENTRY_B\t= 0x00012,  -- byte idx:0\n", {}},
        {"other map types give empty records", ZvMapTypeNone, "ENTRY_A\t= 0x00012\nENTRY_B\t= 0x00013\n",
         {{"<null>", 0, 0, 0, 0}, {"<null>", 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openMap("pad.lua", std::string("ENTRY_Outside\t= 0x0B0107F,  -- data2 127 \n"
                                       "-- [Assigned Manual entries names start]\n") +
                               c.lines + "-- [Assigned Manual entries names end]\nENTRY_After\t= 0x0C0107F\n");
        std::vector<ZvAssignedControl> read;
        generator->readManualEntryNames(headerOf(c.mapType), read);
        EXPECT_EQ(fieldsOf(read), c.expected);
    }
    generator->clearFilePath();
    std::vector<ZvAssignedControl> read = {manualEntry("old", 1, 1, 1)};
    generator->readManualEntryNames(headerOf(ZvMapTypeMidi), read);
    EXPECT_TRUE(read.empty());
}

TEST_F(MapSections, LookupTableReaderTakesCallLinesApart)
{
    const std::string map =
        "-- [Lookup table for hid ctrls start]\n"
        "\t[zvx.CTRLTABLE_3.BUTTON_Hid] = function(param)\n"
        "\t\tsection_mixer.Hid(param) -- ctrl in:BUTTON:03 05 00001 name:Hid\n"
        "\tend,\n"
        "-- [Lookup table for hid ctrls end]\n"
        "-- [Lookup table for midi ctrls start]\n"
        "zvx.lookup_MidiCtrls =\n"
        "\t{\n"
        "\t[zvx.CTRLTABLE.BUTTON_Brake] = function(param)\n"
        "\t\tsection_players.Outside(param,1) -- ctrl in:BUTTON:90 0B001 00 name:Brake sectionIdx:1\n"
        "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\n"
        "\t\t\tsection_players.AudioEffectBrake(param,2) -- ctrl in:BUTTON:90 0B001 00 name:Brake sectionIdx:2\n"
        "\t\t\tsection_mixer.DecreaseCrossFade(param) -- ctrl in:KNOB:B0 0B002 00 name:Fade\n"
        "\t\t\tsection_mixer.NoComment(param)\n"
        "\t\t\treturn\n"
        "\t\tend -- Shiftcode\n"
        "\t\tsection_mixer.AfterShift(param) -- ctrl in:BUTTON:90 0B001 00 name:Brake\n"
        "\t\tif (shift) then -- Shiftcode:90 0B00C 00 name:Shift\n"
        "\t\t\tInputLib.TriggerUserEvent(\"x\",param) -- ctrl in:BUTTON:90 0B001 00 name:Brake\n"
        "\t\t\tsection_players.Odd(param,3) -- ctrl in: BUTTON:90 0B001 00 name:Brake \tsectionIdx:x\n"
        "\t\tend -- Shiftcode\n"
        "\tend,\n"
        "\tsection_mixer.OutsideEntry(param) -- ctrl in:BUTTON:90 0B001 00 name:Brake\n"
        "\t}\n"
        "-- [Lookup table for midi ctrls end]\n"
        "-- [Lookup table for Manual entries start]\n"
        "\t[zvx.MANUALTABLE.ENTRY_Go] = function(param)\n"
        "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\n"
        "\t\t\tInputLib.TriggerUserEvent(\"x\",param) -- ctrl in:Manual:B0 0B0107F 7F name:Go\n"
        "\t\tend -- Shiftcode\n"
        "\tend,\n"
        "-- [Lookup table for Manual entries end]\n"
        "function zvx.RegisterDirectConnections()\n"
        "-- [Register DirectConnect start]\n"
        "\tInputLib.DirectConnect() -- Name:<None> This clears the list\n"
        "\t\t\n"
        "\tInputLib.DirectConnect(0,0xB0,0x07) -- Name:section_players.Pitch,\n"
        "-- [Register DirectConnect end]\n"
        "\tInputLib.DirectConnect(9) -- outside\n";
    openMap("pad.lua", map);
    std::vector<ZvMapEntry> assignments = {assignment("old", "old", "old", "old")};
    std::vector<ZvObjectPtr<ZvString>> lines = texts({"old"});
    generator->readLookupTables(headerOf(ZvMapTypeMidi), assignments, lines);
    const std::string none = "<None>";
    const std::string brake = "BUTTON:90 0B001 00 name:Brake";
    EXPECT_EQ(fieldsOf(assignments),
              (std::vector<AssignmentFields>{
                  {"players", "Outside", brake, none, 1},
                  {"players", "AudioEffectBrake", brake, "00 00000 00 name:<None>", 2},
                  {"mixer", "DecreaseCrossFade", "KNOB:B0 0B002 00 name:Fade", "00 00000 00 name:<None>", 0},
                  {"mixer", "AfterShift", brake, none, 0},
                  {"system", "TriggerUserEvent", brake, "90 0B00C 00 name:Shift", 0},
                  {"players", "Odd", brake, "90 0B00C 00 name:Shift", 0},
                  {"", "TriggerUserEvent", "Manual:B0 0B0107F 7F name:Go", "00 00000 00 name:<None>", 0},
              }));
    EXPECT_EQ(utf8s(lines),
              (std::vector<std::string>{"InputLib.DirectConnect() -- Name:<None> This clears the list", "",
                                        "InputLib.DirectConnect(0,0xB0,0x07) -- Name:section_players.Pitch,"}));

    // A HID map reads the HID controls and not the MIDI ones; a map of no type neither.
    generator->readLookupTables(headerOf(ZvMapTypeHid), assignments, lines);
    ASSERT_EQ(assignments.size(), 2u);
    EXPECT_EQ(fieldsOf(assignments)[0], (AssignmentFields{"mixer", "Hid", "BUTTON:03 05 00001 name:Hid", none, 0}));
    generator->readLookupTables(headerOf(ZvMapTypeNone), assignments, lines);
    EXPECT_EQ(assignments.size(), 1u);

    openMap("pad.lua", "section_mixer.X(param) -- ctrl in:A\n");
    generator->readLookupTables(headerOf(ZvMapTypeMidi), assignments, lines);
    EXPECT_TRUE(assignments.empty());
    EXPECT_TRUE(lines.empty());
}
