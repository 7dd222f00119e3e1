// The map sections the wizard owns besides the control tables: manual entries, the event
// tables and the DirectConnect lines, written into real map files, read back into the wizard's
// lists, and run in real Lua 5.1 with the system scripts.
#include "MapFolderFixture.h"
#include "ScriptStateFixture.h"

#include "foundation/ZvMutableString.h"
#include "plugins/userinput/authoring/ZvDirectConnectLines.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace AuthoringTest;
namespace fs = std::filesystem;

namespace {

// Turns small lists of manual entries, events with handler bodies and DirectConnect lines into
// marked sections of a map file, and checks that the same lists come back from it. The helpers
// build the lists and flatten results into plain values; the shared generator works on the map
// that openMap last opened, and refuses to write once its path is cleared. The first tests of each
// kind pin the exact generated text, so later ones can use the generator's own output as the
// expectation and check where it lands. Readers replace whatever the passed lists held, which is
// why several tests hand them stale values. The last two tests load the system scripts, the
// written map and a callback into Lua, in that order, and compare the calls recorded there.
ZvMapHeader headerOf(int32_t type)
{
    ZvMapHeader header;
    header.Type = type;
    return header;
}

// The numbers mean different things per map type. For MIDI, code packs instance, status, data1 and
// data2, code0 is the status and value2 is data2: 0x0B0107F is instance 0, status 0xB0, data1
// 0x10, data2 0x7F. For HID, code holds the instance above the byte value, code0 is the byte index
// and value2 the cookie: 0x1002A is instance 1, value 0x2A.
ZvAssignedControl manualEntry(const char* name, int32_t code, int32_t code0, int32_t value2)
{
    ZvAssignedControl entry;
    entry.name = text(name);
    entry.code = code;
    entry.code0 = code0;
    entry.value2 = value2;
    // The name readers give back 0 here, so a round-trip comparison has to clear this type in the
    // expected entries first.
    entry.controlType = 8;
    return entry;
}

// The argument order is section, shift, control, function, all of one type, so a swap still
// compiles. sectionIdx is not set here; the lookup text tests get their index from a section such
// as "player(2)", and a test that needs the field sets it itself.
ZvMapEntry assignment(const char* section, const char* shift, const char* control, const char* function)
{
    ZvMapEntry entry;
    entry.section = text(section);
    entry.shiftCode = text(shift);
    entry.controlName = text(control);
    entry.functionName = text(function);
    return entry;
}

// The body has to be a mutable string of its own, because the generator writes default text into
// an empty stored body instead of replacing the list element.
ZvLuaFunctionText handler(const std::string& key, const std::string& body)
{
    return ZvLuaFunctionText{text(key), ZvMutableString::stringWithString(text(body).get())};
}

// Keeps the list order. Tests that care about the order in which bodies were added compare the
// result directly; round-trip tests sort both sides first.
std::vector<std::pair<std::string, std::string>> handlerPairs(const std::vector<ZvLuaFunctionText>& handlers)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const ZvLuaFunctionText& one : handlers) pairs.emplace_back(utf8(one.key.get()), utf8(one.body.get()));
    return pairs;
}

// A plain copy of the compared parts of a manual entry, so that whole lists can be checked with
// one EXPECT_EQ and value equality instead of comparing string objects. A missing name shows up as
// the text "<null>".
struct EntryFields
{
    std::string name;
    int32_t code;
    int32_t code0;
    int32_t value2;
    int32_t type;
    bool operator==(const EntryFields&) const = default;
};

// Lets a failed comparison print readable values. The hex flag sticks to the stream, so it is
// switched back to decimal before the other numbers; otherwise a value2 of 127 would print as 7f.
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

// The order differs from assignment(): the function comes second and the shift code last. Expected
// rows are written in this order, again with four strings that a compiler cannot tell apart.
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
    // The tab and the two-byte UTF-8 letter outside the sections show whether a rewrite keeps
    // foreign bytes as they are. The header text says MIDI even when a test passes a HID header,
    // because the generator methods go by the header they are given. The view is copied into a
    // string since the pieces are joined with string's operator+.
    return "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- [Header end]\r\nlocal mine = \"\t\xC3\xA9\"\r\n" +
           std::string(sections) + "-- after\tthe sections\r\n";
}

// The folder, the generator and the open map come from the base fixture; this one adds a look at
// the bytes on disk and at leftovers of a rewrite.
class MapSections : public MapFolder
{
protected:
    std::string mapBytes() const { return readFile(mapPath("pad.lua")); }
    // Checks both work file names, since the manual and the event rewrite are tested through the
    // same helper. It has to hold after a refused rewrite as well as after a finished one.
    bool noWorkFileLeft() const
    {
        return !fs::exists(folder / kMapRewriteFileName) && !fs::exists(folder / "tmpEventMapfile.$$$");
    }
};

// The first section holds text that a rewrite must drop and the second starts empty. The blank
// line between them belongs to neither section and has to survive.
const char kManualSections[] = "-- [Assigned Manual entries names start]\r\n"
                               "stale names\r\n"
                               "-- [Assigned Manual entries names end]\r\n"
                               "\r\n"
                               "-- [Lookup table for Manual entries start]\r\n"
                               "-- [Lookup table for Manual entries end]\r\n";

} // namespace

TEST_F(MapSections, HidManualNameTablesPerCookieWithEachNameOnce)
{
    // "Stop" and "STOP" differ in case, code and cookie, yet count as the same name.
    const std::vector<ZvAssignedControl> entries = {manualEntry("Stop", 0x1002A, 5, 3), manualEntry("Go", 0x00001, 2, 3),
                                                    manualEntry("STOP", 0x00002, 1, 4)};
    // The first spelling wins across cookies, so STOP is left out although it is alone in cookie
    // 4. The table for cookie 4 is still written, only without rows. The instance in each row's
    // comment comes from the top digit of the code: 0x1002A gives instance:1 and 0x00001 gives
    // instance:0.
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
    // Unlike the HID table, a repeated name is kept here, because the two rows stand for different
    // messages. The codes differ in instance (0 and 1), status (0xB0 and 0x90) and data2, which
    // the comment repeats as three decimal digits.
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
    // The spelling of the "Manual:" prefix varies on purpose, since it is matched without regard
    // to case. The last two rows must not appear in the output: one belongs to a learnt button,
    // the other names an entry "Gone" that is more than a prefix match for "Go".
    const std::vector<ZvMapEntry> assignments = {
        assignment("player(2)", "A", "Manual:B0 0B0107F 7F name:Go", "Play"),
        assignment("mixer", "A", "MANUAL:B0 0B0107F 7F name:Go", "SetCrossFade"),
        assignment("mixer", "B", "manual:B0 0B0107F 7F name:Go", "StepCrossFade"),
        assignment("mixer", "A", "Manual:B0 0B0107F 7F name:Go", "SetMainVolume"),
        assignment("mixer", "A", "BUTTON:B0 0B010 00 name:Go", "Learnt"),
        assignment("mixer", "A", "Manual:B0 0B0107F 7F name:Gone", "Other"),
    };
    // A block ends when the shift code changes from one matching assignment to the next. The order
    // A, A, B, A therefore gives three blocks; the last A is not merged into the first, which
    // keeps the calls in list order. The shift text only decides the grouping: each block is
    // written with the condition true and the code for no shift. Idle has no assignment and still
    // gets an empty function. "player(2)" turns into section_players with a second argument 2,
    // while the mixer call gets none.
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
    // A and B share byte 5, C sits alone in byte 7, and D repeats byte 5 under another cookie, so
    // grouping by byte and filtering by cookie are both exercised.
    const std::vector<ZvAssignedControl> entries = {
        manualEntry("A", 0x00012, 5, 3), manualEntry("B", 0x00013, 5, 3), manualEntry("C", 0x00001, 7, 3),
        manualEntry("D", 0x00001, 5, 4)};
    const std::vector<ZvMapEntry> assignments = {
        assignment("player(1)", "<None>", "Manual:03 05 00012 name:A", "Play"),
        assignment("mixer", "<None>", "Manual:04 05 00001 name:D", "Cue"),
    };
    // Byte 5 is stored under the key 5+1 because Lua arrays such as the callback's data table
    // start at 1, so byte 5 is element 6. Inside each byte function a second table maps the value
    // to its entry, and the nil check makes an unlisted value do nothing. The text for no shift
    // has the HID digit grouping, 00 00 00000, where MIDI uses 00 00000 00.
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
    // A uses byte 5 just as D does, so it would show up here if the table were filtered by byte
    // alone.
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
    // The HID entries are out of key order, to show that the file keeps the list order while the
    // reader sorts. The case without entries checks that old section text is removed even when
    // there is nothing to put in its place.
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
        // Each type gets an assignment that matches one of its entries, so the lookup section
        // holds a real call. In the case without entries it matches nothing.
        const std::vector<ZvMapEntry> assignments = {
            assignment("mixer", "<None>", c.mapType == ZvMapTypeHid ? "Manual:03 05 1002A name:Stop"
                                                                    : "Manual:B0 0B0107F 7F name:Go",
                       "SetCrossFade")};
        ASSERT_TRUE(generator->updateManualEntries(headerOf(c.mapType), c.entries, assignments));
        EXPECT_TRUE(noWorkFileLeft());
        const std::string written = mapBytes();
        // The exact format is pinned by the tests above, so the generator's own text serves as the
        // expectation and this test checks only that it lands between the right markers.
        const std::string names = utf8(generator->manualTableText(headerOf(c.mapType), c.entries).get());
        std::string lookups;
        // With no entries the lookup section is expected to be empty, not to hold a table without
        // rows, so the text function is not asked.
        if (c.mapType == ZvMapTypeMidi && !c.entries.empty())
            lookups = utf8(generator->midiManualLookupText(c.entries, assignments).get());
        // The cookie tables follow the order in which cookies first appear in the entries. Stop
        // and Go use cookie 3 and Up uses 2, so 3 comes before 2.
        if (c.mapType == ZvMapTypeHid)
            lookups = utf8(generator->hidManualLookupText(3, c.entries, assignments).get()) +
                      utf8(generator->hidManualLookupText(2, c.entries, assignments).get());
        // The comparison covers the whole file: stale names are gone, the markers stay, and the
        // text before, between and after the sections is unchanged.
        EXPECT_EQ(written, mapWith("-- [Assigned Manual entries names start]\r\n" + names +
                                   "-- [Assigned Manual entries names end]\r\n\r\n"
                                   "-- [Lookup table for Manual entries start]\r\n" +
                                   lookups + "-- [Lookup table for Manual entries end]\r\n"));

        // Read back in key order: by cookie and byte index (HID) or by code (MIDI); type 0.
        std::vector<ZvAssignedControl> read = {manualEntry("old", 1, 1, 1)};
        generator->readManualEntryNames(headerOf(c.mapType), read);
        std::vector<EntryFields> expected = fieldsOf(c.entries);
        for (EntryFields& e : expected) e.type = 0;
        // The factor 256 keeps the cookie ahead of a byte index below 256. Stop gives 3*256+5 =
        // 773, Go 3*256+2 = 770 and Up 2*256+1 = 513, so the HID list comes back as Up, Go, Stop.
        // In the MIDI case Go (0x0B0107F) comes before Late (0x1901000).
        std::sort(expected.begin(), expected.end(), [&](const EntryFields& a, const EntryFields& b) {
            return c.mapType == ZvMapTypeHid ? a.value2 * 256 + a.code0 < b.value2 * 256 + b.code0 : a.code < b.code;
        });
        EXPECT_EQ(fieldsOf(read), expected);
    }
}

TEST_F(MapSections, ManualEntriesRewriteRefusesAnUnendedSection)
{
    // The start marker has no end marker, so there is no telling where the section's text stops
    // and the user's own text begins.
    const std::string original = mapWith("-- [Assigned Manual entries names start]\r\nkeep me\r\n");
    openMap("pad.lua", original);
    // Refusing is the only outcome that loses nothing: replacing up to the end of the file would
    // delete "keep me" and the text after it.
    EXPECT_FALSE(generator->updateManualEntries(headerOf(ZvMapTypeMidi), {manualEntry("Go", 0x0B0107F, 0xB0, 127)}, {}));
    EXPECT_EQ(mapBytes(), original);
    EXPECT_TRUE(noWorkFileLeft());
    // A map without the sections keeps every byte and gains none.
    const std::string plain = mapWith("");
    openMap("pad.lua", plain);
    // A map without the markers counts as success, not failure, although the entry is not stored
    // anywhere. A caller cannot conclude from true that the entries are in the file.
    EXPECT_TRUE(generator->updateManualEntries(headerOf(ZvMapTypeMidi), {manualEntry("Go", 0x0B0107F, 0xB0, 127)}, {}));
    EXPECT_EQ(mapBytes(), plain);
    // No map open: nothing is written, and the lookup reader gives empty lists.
    generator->clearFilePath();
    // Clearing the path leaves the file on disk, so its bytes can still be compared after the
    // refused call.
    EXPECT_FALSE(generator->updateManualEntries(headerOf(ZvMapTypeMidi), {manualEntry("Go", 0x0B0107F, 0xB0, 127)}, {}));
    EXPECT_EQ(mapBytes(), plain);
    // The lists start with stale content to prove that the reader empties them even when there is
    // no file to read.
    std::vector<ZvMapEntry> assignments = {assignment("old", "old", "old", "old")};
    std::vector<ZvObjectPtr<ZvString>> lines = texts({"old"});
    generator->readLookupTables(headerOf(ZvMapTypeMidi), assignments, lines);
    EXPECT_TRUE(assignments.empty());
    EXPECT_TRUE(lines.empty());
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
    // A MIDI entry is identified by its code, so a second line with the same code is dropped and
    // the first name stays. A HID entry also depends on the cookie: A and B both survive, sorted
    // by cookie, while C repeats B. The status comes out of the code, 0x0B0107F giving 0xB0. A
    // line may lack the data2 comment, as Ok does, but a cut-off one ("data2 1") makes it skipped.
    // An empty name is accepted. For a map of no type, each ENTRY_ line gives a blank record and
    // repeats are kept.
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
        // Well-formed entry lines stand before the start marker and after the end marker; neither
        // may show up in the result, since position inside the section decides, not the look of a
        // line. Each case's text ends in a line break so that the end marker starts its own line.
        openMap("pad.lua", std::string("ENTRY_Outside\t= 0x0B0107F,  -- data2 127 \n"
                                       "-- [Assigned Manual entries names start]\n") +
                               c.lines + "-- [Assigned Manual entries names end]\nENTRY_After\t= 0x0C0107F\n");
        std::vector<ZvAssignedControl> read;
        generator->readManualEntryNames(headerOf(c.mapType), read);
        EXPECT_EQ(fieldsOf(read), c.expected);
    }
    generator->clearFilePath();
    std::vector<ZvAssignedControl> read = {manualEntry("old", 1, 1, 1)};
    // Without an open map the old entry must go too, so that a caller does not take entries of an
    // earlier map for those of the current one.
    generator->readManualEntryNames(headerOf(ZvMapTypeMidi), read);
    EXPECT_TRUE(read.empty());
}

TEST_F(MapSections, LookupTableReaderTakesCallLinesApart)
{
    // Apart from valid calls, the map holds lines the reader must pass over: a call without a
    // "ctrl in" comment, a return, a call after its entry function has ended, and a DirectConnect
    // call after its end marker. Others test the parsing itself, such as a control text with
    // spaces around it and a section index that is not a number.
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
    // The current shift code is state carried from line to line. It is set by a line with a
    // Shiftcode comment, applies to the calls below it, and goes back to "<None>" at "end --
    // Shiftcode", which is why Outside and AfterShift have none. The section comes from the call
    // itself, but an InputLib call gives "system" in a control table and an empty section in the
    // manual table. The index is taken from the comment; a missing one and "x" both give 0.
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
    // Lines are kept as text without their indentation. The line that holds only tabs becomes an
    // empty string instead of being dropped, so the count and positions match the file.
    EXPECT_EQ(utf8s(lines),
              (std::vector<std::string>{"InputLib.DirectConnect() -- Name:<None> This clears the list", "",
                                        "InputLib.DirectConnect(0,0xB0,0x07) -- Name:section_players.Pitch,"}));

    // A HID map reads the HID controls and not the MIDI ones; a map of no type neither.
    generator->readLookupTables(headerOf(ZvMapTypeHid), assignments, lines);
    // The two rows are the HID control and the manual entry. The manual section is read whatever
    // the map type is; only the control section depends on it.
    ASSERT_EQ(assignments.size(), 2u);
    EXPECT_EQ(fieldsOf(assignments)[0], (AssignmentFields{"mixer", "Hid", "BUTTON:03 05 00001 name:Hid", none, 0}));
    generator->readLookupTables(headerOf(ZvMapTypeNone), assignments, lines);
    // What is left is the manual entry alone, as neither control section is read for a map of no
    // type.
    EXPECT_EQ(assignments.size(), 1u);

    // The call line looks valid but stands in no section, and both lists are full from the call
    // before, so this checks the section test and the clearing together.
    openMap("pad.lua", "section_mixer.X(param) -- ctrl in:A\n");
    generator->readLookupTables(headerOf(ZvMapTypeMidi), assignments, lines);
    EXPECT_TRUE(assignments.empty());
    EXPECT_TRUE(lines.empty());
}

namespace {

// Both sections start with text of their own, so a test can see that each one is replaced, and the
// blank line between them must stay.
const char kEventSections[] = "-- [Lookup table for RegisterTorvexOnEvents start]\r\n"
                              "old register text\r\n"
                              "-- [Lookup table for RegisterTorvexOnEvents end]\r\n"
                              "\r\n"
                              "-- [Lookup table for TorvexOnEvents start]\r\n"
                              "old handler text\r\n"
                              "-- [Lookup table for TorvexOnEvents end]\r\n";

} // namespace

TEST_F(MapSections, EmptyEventListGivesEmptyTables)
{
    std::vector<ZvLuaFunctionText> handlers;
    // The three tables are written even without events, unlike the manual tables, which turn into
    // an empty string. The Lua names therefore exist and can be indexed. The run function below is
    // likewise defined with an empty body, so it can still be called.
    EXPECT_EQ(utf8(generator->eventLookupTablesText({}, handlers).get()),
              "zvx.lookup_OnTorvexSystemEvents =\r\n\t{\r\n\t}\r\n\r\n"
              "zvx.lookup_OnTorvexPropertyEvents =\r\n\t{\r\n\t}\r\n\r\n"
              "zvx.lookup_OnTorvexParameterEvents =\r\n\t{\r\n\t}\r\n");
    EXPECT_EQ(utf8(generator->registerEventsText({}).get()),
              "zvx.lookup_RegisterTorvexOnEvents =\r\n\t{\r\n\t}\r\nfunction zvx.Run_RegisterTorvexOnEvents(remove)\r\nend\r\n");
    EXPECT_TRUE(handlers.empty());
}

TEST_F(MapSections, HandlerTablesWithStoredAndDefaultBodies)
{
    // The first six lines are usable, with differing tabs and spaces. OnBoth has an id that
    // contains both "Property" and "Parameter". The last four each break one rule and must leave
    // neither a function nor a stored body: one item missing, a scope without its "zvx." prefix,
    // no "= {", and a line too short to hold a name.
    const std::vector<std::string> events = {
        "-- OnSystem_Idle = {zvx.System_Idle,0,0}",
        "-- OnSystem_UserEvent = {zvx.System_UserEvent,0,0}",
        "-- OnPlayer_Run\t\t= {zvx.PlayerParameter_Run,zvx.Scope_Global,0}",
        "-- OnMixer_Cue = {zvx.MixerParameter_Cue, zvx.Scope_Input, 2}",
        "-- OnRecCase_AddToLibrary = {zvx.LibraryProperty_AddToLibrary,zvx.Scope_Output,1}",
        "-- OnBoth = {zvx.PropertyParameter_X,zvx.Scope_Global,0}",
        "-- OnTwoItems = {zvx.PlayerParameter_Run,zvx.Scope_Global}",
        "-- OnNoDot = {zvx.PlayerParameter_Run,Scope_Global,0}",
        "-- OnNoBrace zvx.PlayerParameter_Run,zvx.Scope_Global,0",
        "On= {zvx.PlayerParameter_Run,zvx.Scope_Global,0}",
    };
    // One stored body has text and has to be used as it is; the other is empty and counts as
    // missing. They are found by key, not by position, since their order differs from the events.
    std::vector<ZvLuaFunctionText> handlers = {handler("OnPlayer_Run", "\t\tInputLib.SendMidi(0x90,1,value)\r\n"),
                                               handler("OnSystem_UserEvent", "")};
    const std::string tables = utf8(generator->eventLookupTablesText(texts(events), handlers).get());
    // The default bodies consist of comment lines, so an event without user code does nothing when
    // it fires. They differ by kind of event because the listed input parameters and the examples
    // have to fit the function's arguments.
    const std::string idleDefault = "\t\t-- input params: InstanceId,timeStamp\r\n\t\t-- send to a hid ctrl example:\r\n"
                                    "\t\t-- InputLib.WriteHid(0x00,0x01,0x02,0x03)\r\n\t\t-- send to a midi ctrl example:\r\n"
                                    "\t\t-- InputLib.SendMidi(0xB0,0x1B,0x27)\r\n";
    const std::string userEventDefault =
        "\t\t-- input params: InstanceId,ControlId,Param\r\n\t\t-- send to a hid ctrl example:\r\n"
        "\t\t-- InputLib.WriteHid(0x00,0x01,0x02,0x03)\r\n\t\t-- send to a midi ctrl example:\r\n"
        "\t\t-- InputLib.SendMidi(0xB0,0x1B,0x27)\r\n";
    const std::string propertyDefault =
        "\t\t-- input params: sectionId\r\n\t\t-- send to a hid ctrl example:\r\n"
        "\t\t-- InputLib.WriteHid(0,0x70+sectionId,0x02,0x03)\r\n\t\t-- send to a midi ctrl example:\r\n"
        "\t\t-- InputLib.SendMidi(0xB0+sectionId,0x1B,0x27)\r\n";
    const std::string parameterDefault =
        "\t\t-- input params: sectionId, value\r\n\t\t-- send to a hid ctrl example:\r\n"
        "\t\t-- InputLib.WriteHid(0,0x70+sectionId,v,0x0B)\r\n\t\t-- send to a midi ctrl example:\r\n"
        "\t\t-- InputLib.SendMidi(0xB0+sectionId,0x1B,0x27)\r\n";
    // System events use their bare id as key. The others pack id, scope and element into one
    // number, with the scope name turned into 0, 1 or 2: output scope and element 1 give id *
    // 0x1000 + 0x201. OnBoth lands in two tables. Its body is created while the property table is
    // built and then found again for the parameter table, so the property default appears there as
    // well. New bodies are appended in the order the tables are written, behind the two stored
    // ones.
    EXPECT_EQ(tables,
              "zvx.lookup_OnTorvexSystemEvents =\r\n\t{\r\n"
              "\t[zvx.System_Idle] = function(InstanceId,timeStamp) -- Assigned:OnSystem_Idle\r\n" +
                  idleDefault +
                  "\tend, -- End:Events\r\n"
                  "\t[zvx.System_UserEvent] = function(InstanceId,ControlId,Param) -- Assigned:OnSystem_UserEvent\r\n" +
                  userEventDefault +
                  "\tend, -- End:Events\r\n\t}\r\n\r\n"
                  "zvx.lookup_OnTorvexPropertyEvents =\r\n\t{\r\n"
                  "\t[zvx.LibraryProperty_AddToLibrary * 0x1000 + 0x100 * 2 + 1] = function(sectionId) -- "
                  "Assigned:OnRecCase_AddToLibrary\r\n" +
                  propertyDefault +
                  "\tend, -- End:Events\r\n"
                  "\t[zvx.PropertyParameter_X * 0x1000 + 0x100 * 0 + 0] = function(sectionId) -- Assigned:OnBoth\r\n" +
                  propertyDefault +
                  "\tend, -- End:Events\r\n\t}\r\n\r\n"
                  "zvx.lookup_OnTorvexParameterEvents =\r\n\t{\r\n"
                  "\t[zvx.PlayerParameter_Run * 0x1000 + 0x100 * 0 + 0] = function(sectionId,value) -- "
                  "Assigned:OnPlayer_Run\r\n"
                  "\t\tInputLib.SendMidi(0x90,1,value)\r\n"
                  "\tend, -- End:Events\r\n"
                  "\t[zvx.MixerParameter_Cue * 0x1000 + 0x100 * 1 + 2] = function(sectionId,value) -- "
                  "Assigned:OnMixer_Cue\r\n" +
                  parameterDefault +
                  "\tend, -- End:Events\r\n"
                  "\t[zvx.PropertyParameter_X * 0x1000 + 0x100 * 0 + 0] = function(sectionId,value) -- "
                  "Assigned:OnBoth\r\n" +
                  propertyDefault + "\tend, -- End:Events\r\n\t}\r\n");
    // Every event got a body; the empty stored one was filled in place.
    EXPECT_EQ(handlerPairs(handlers),
              (std::vector<std::pair<std::string, std::string>>{
                  {"OnPlayer_Run", "\t\tInputLib.SendMidi(0x90,1,value)\r\n"},
                  {"OnSystem_UserEvent", userEventDefault},
                  {"OnSystem_Idle", idleDefault},
                  {"OnRecCase_AddToLibrary", propertyDefault},
                  {"OnBoth", propertyDefault},
                  {"OnMixer_Cue", parameterDefault},
              }));
}

TEST_F(MapSections, RegisterTableListensOnTheEventsUnits)
{
    // The system event stands first and must leave no trace in the register text, because only
    // engine events need a listener. The spaces inside the second line's items are there to show
    // that the items are copied unchanged.
    const std::vector<std::string> events = {
        "-- OnSystem_AppStart = {zvx.System_AppStart,0,0}",
        "-- OnPlayer_Run\t\t= {zvx.PlayerParameter_Run, zvx.Scope_Global, 0}",
        "-- OnMixer_ExternalMixer = {zvx.MixerProperty_ExternalMixer,zvx.Scope_Global,0}",
        "-- OnMaster_Bpm = {zvx.MasterParameter_Bpm,zvx.Scope_Global,0}",
        "-- OnRecCase_TrackStep = {zvx.LibraryParameter_TrackStep,zvx.Scope_Global,0}",
    };
    // The word in the id decides the listener type: "Property" gives zvx.PropertyType, the rest
    // here zvx.ParamType. The unit in the id decides how often the run function registers the
    // event: a player event once for each of the three players, a mixer, master or library event
    // once. The same function adds or removes depending on its remove flag, which keeps the
    // arguments of both calls identical.
    EXPECT_EQ(utf8(generator->registerEventsText(texts(events)).get()),
              "zvx.lookup_RegisterTorvexOnEvents =\r\n\t{\r\n"
              "\t[\"OnPlayer_Run\"] = function(sectionId,remove)\r\n"
              "\t\tif (remove) then\r\n"
              "\t\t\tInputLib.RemoveListenEvent(zvx.ParamType,sectionId,zvx.PlayerParameter_Run, zvx.Scope_Global, 0)\r\n"
              "\t\telse\r\n"
              "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.PlayerParameter_Run, zvx.Scope_Global, 0)\r\n"
              "\t\tend\r\n"
              "\tend,\r\n"
              "\t[\"OnMixer_ExternalMixer\"] = function(sectionId,remove)\r\n"
              "\t\tif (remove) then\r\n"
              "\t\t\tInputLib.RemoveListenEvent(zvx.PropertyType,sectionId,zvx.MixerProperty_ExternalMixer,zvx.Scope_"
              "Global,0)\r\n"
              "\t\telse\r\n"
              "\t\t\tInputLib.AddListenEvent(zvx.PropertyType,sectionId,zvx.MixerProperty_ExternalMixer,zvx.Scope_Global,"
              "0)\r\n"
              "\t\tend\r\n"
              "\tend,\r\n"
              "\t[\"OnMaster_Bpm\"] = function(sectionId,remove)\r\n"
              "\t\tif (remove) then\r\n"
              "\t\t\tInputLib.RemoveListenEvent(zvx.ParamType,sectionId,zvx.MasterParameter_Bpm,zvx.Scope_Global,0)\r\n"
              "\t\telse\r\n"
              "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.MasterParameter_Bpm,zvx.Scope_Global,0)\r\n"
              "\t\tend\r\n"
              "\tend,\r\n"
              "\t[\"OnRecCase_TrackStep\"] = function(sectionId,remove)\r\n"
              "\t\tif (remove) then\r\n"
              "\t\t\tInputLib.RemoveListenEvent(zvx.ParamType,sectionId,zvx.LibraryParameter_TrackStep,zvx.Scope_Global,"
              "0)\r\n"
              "\t\telse\r\n"
              "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.LibraryParameter_TrackStep,zvx.Scope_Global,0)"
              "\r\n"
              "\t\tend\r\n"
              "\tend,\r\n"
              "\t}\r\n"
              "function zvx.Run_RegisterTorvexOnEvents(remove)\r\n"
              "\tzvx.lookup_RegisterTorvexOnEvents[\"OnPlayer_Run\"](zvx.ID_Player1,remove)\r\n"
              "\tzvx.lookup_RegisterTorvexOnEvents[\"OnPlayer_Run\"](zvx.ID_Player2,remove)\r\n"
              "\tzvx.lookup_RegisterTorvexOnEvents[\"OnPlayer_Run\"](zvx.ID_Player3,remove)\r\n"
              "\tzvx.lookup_RegisterTorvexOnEvents[\"OnMixer_ExternalMixer\"](zvx.ID_Mixer,remove)\r\n"
              "\tzvx.lookup_RegisterTorvexOnEvents[\"OnMaster_Bpm\"](zvx.ID_Master,remove)\r\n"
              "\tzvx.lookup_RegisterTorvexOnEvents[\"OnRecCase_TrackStep\"](zvx.ID_Library,remove)\r\n"
              "end\r\n");

    // One malformed line empties the whole register text; the handler tables skip only it.
    const struct
    {
        const char* what;
        const char* line;
    } malformed[] = {
        {"no \"= {\"", "-- OnPlayer_Run zvx.PlayerParameter_Run,zvx.Scope_Global,0"},
        {"too short for its name", "On= {zvx.PlayerParameter_Run,zvx.Scope_Global,0}"},
        {"no closing brace", "-- OnPlayer_Run = {zvx.PlayerParameter_Run,zvx.Scope_Global,0"},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> withBad = events;
        // The bad line goes in behind the first event, so good lines stand on both sides of it and
        // the empty result cannot come from stopping early.
        withBad.insert(withBad.begin() + 1, c.line);
        EXPECT_EQ(utf8(generator->registerEventsText(texts(withBad)).get()), "");
    }
    std::vector<ZvLuaFunctionText> handlers;
    // The same kind of bad line costs only its own event here. A caller that combines both texts
    // can thus have handlers while the register text is empty.
    const std::string tables = utf8(generator->eventLookupTablesText(
        texts({"-- OnPlayer_Run zvx.PlayerParameter_Run,zvx.Scope_Global,0", events[3]}), handlers).get());
    EXPECT_EQ(tables.find("OnPlayer_Run"), std::string::npos);
    EXPECT_NE(tables.find("-- Assigned:OnMaster_Bpm"), std::string::npos);
}

TEST_F(MapSections, EventSectionsRoundTripByteForByte)
{
    const std::vector<std::string> events = {
        "-- OnPlayer_Run = {zvx.PlayerParameter_Run, zvx.Scope_Global, 0}",
        "-- OnMixer_ExternalMixer = {zvx.MixerProperty_ExternalMixer,zvx.Scope_Global,0}",
        "-- OnSystem_AppStart = {zvx.System_AppStart,0,0}",
        "-- OnSystem_UserEvent = {zvx.System_UserEvent,0,0}",
    };
    // Tabs inside strings, nested blocks, trailing tabs, UTF-8 text, blank lines.
    const std::string nested = "\t\tif value > 0 then\r\n"
                               "\t\t\tInputLib.SendMidi(0x90, 0x01, 0x7F) -- \"\ttab\t\"\r\n"
                               "\t\t\tlocal s = \"caf\xC3\xA9 \xE2\x99\xAB\t\"\t\r\n"
                               "\t\tend\r\n"
                               "\t\t\r\n"
                               "\t\t-- \xE6\x97\xA5\xE6\x9C\xAC\r\n";
    // Two of the four events have a body. The write adds default bodies for the other two to this
    // same list, so it has to be compared after the call.
    std::vector<ZvLuaFunctionText> handlers = {handler("OnPlayer_Run", nested),
                                               handler("OnSystem_UserEvent", "\t\treturn Param * 2\r\n")};
    const std::string original = mapWith(kEventSections);
    openMap("pad.lua", original);
    ASSERT_TRUE(generator->writeEventSections(texts(events), handlers));
    EXPECT_TRUE(noWorkFileLeft());
    const std::string written = mapBytes();
    // Text outside the sections is untouched.
    const std::string before = original.substr(0, original.find("old register text"));
    // The compared prefix reaches up to the old register text, so it includes the first start
    // marker as well as the user's text.
    EXPECT_EQ(written.substr(0, before.size()), before);
    const std::string after = "\r\n-- [Lookup table for TorvexOnEvents end]\r\n-- after\tthe sections\r\n";
    // The suffix starts with the line break before the last end marker, which also shows that the
    // new text ended its final line.
    EXPECT_EQ(written.substr(written.size() - after.size()), after);
    // Two given bodies plus two defaults.
    ASSERT_EQ(handlers.size(), 4u);

    std::vector<ZvObjectPtr<ZvString>> readEvents = texts({"old"});
    std::vector<ZvLuaFunctionText> readHandlers = {handler("old", "old")};
    generator->readEventSections(readEvents, readHandlers);
    // Engine events come first (from the register table), then the system events.
    EXPECT_EQ(utf8s(readEvents), (std::vector<std::string>{events[0], events[1], events[2], events[3]}));
    // The written list has its defaults appended at the end, whereas the reader follows the order
    // of the tables in the file. Both sides are sorted so that only content counts.
    std::vector<std::pair<std::string, std::string>> expected = handlerPairs(handlers);
    std::vector<std::pair<std::string, std::string>> got = handlerPairs(readHandlers);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // Written again from what was read, the map does not change by a byte.
    ASSERT_TRUE(generator->writeEventSections(readEvents, readHandlers));
    EXPECT_EQ(mapBytes(), written);
}

TEST_F(MapSections, EventReaderEdgeCases)
{
    // In the register section an event needs its opening line and a complete AddListenEvent call
    // before the closing "end,". The call after that line, the name without its closing quote, the
    // call with too few arguments and the call past the end marker each fail one of these. The
    // handler section has a function cut off by the next one, differing indentation, and a key too
    // short to be a system event.
    const std::string map = "-- [Lookup table for RegisterTorvexOnEvents start]\n"
                            "\t[\"OnPlayer_Run\"] = function(sectionId,remove)\n"
                            "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.PlayerParameter_Run,zvx.Scope_Global,0)\n"
                            "\tend,\n"
                            "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.Outside,zvx.Scope_Global,0)\n"
                            "\t[\"OnBroken = function(sectionId,remove)\n"
                            "\t[\"OnShort\"] = function(sectionId,remove)\n"
                            "\t\t\tInputLib.AddListenEvent(zvx.ParamType)\n"
                            "-- [Lookup table for RegisterTorvexOnEvents end]\n"
                            "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.After,zvx.Scope_Global,0)\n"
                            "-- [Lookup table for TorvexOnEvents start]\n"
                            "\t[zvx.System_Idle] = function(InstanceId,timeStamp) -- Assigned:OnSystem_Idle\n"
                            "\t\tdropped()\n"
                            "\t[zvx.PlayerParameter_Run * 0x1000] = function(sectionId,value) -- Assigned:OnPlayer_Run\n"
                            "\tone_tab()\n"
                            "plain()\n"
                            "\t\t\tthree_tabs()\n"
                            "\tend, -- End:Events\n"
                            "\t[zvx.System_X] = function(InstanceId) -- Assigned:S\n"
                            "\tend, -- End:Events\n"
                            "-- [Lookup table for TorvexOnEvents end]\n"
                            "\tend, -- End:Events\n";
    openMap("pad.lua", map);
    std::vector<ZvObjectPtr<ZvString>> events;
    std::vector<ZvLuaFunctionText> handlers;
    generator->readEventSections(events, handlers);
    // OnSystem_Idle is listed because its opening line in the handler section is enough for a
    // system event, even though its body is lost. OnPlayer_Run is not listed a second time from
    // there, as engine events are taken from the register section.
    EXPECT_EQ(utf8s(events), (std::vector<std::string>{
                                 "-- OnPlayer_Run = {zvx.PlayerParameter_Run,zvx.Scope_Global,0}",
                                 "-- OnSystem_Idle = {zvx.System_Idle,0,0}",
                             })); // the key "S" is too short for a system event's name
    // A handler that never reached its end line is dropped; only two leading tabs come off.
    EXPECT_EQ(handlerPairs(handlers), (std::vector<std::pair<std::string, std::string>>{
                                          {"OnPlayer_Run", "\t\tone_tab()\r\n\t\tplain()\r\n\t\t\tthree_tabs()\r\n"},
                                          {"S", ""},
                                      }));
}

TEST_F(MapSections, EventRewriteLeavesTheMapAloneWhenASectionDoesNotEnd)
{
    const std::vector<std::string> events = {"-- OnSystem_Idle = {zvx.System_Idle,0,0}"};
    std::vector<ZvLuaFunctionText> handlers;
    // Each section is left open in a map of its own, since the other section is absent and cannot
    // be the cause of the refusal.
    for (const char* sections : {"-- [Lookup table for RegisterTorvexOnEvents start]\r\nkeep\r\n",
                                 "-- [Lookup table for TorvexOnEvents start]\r\nkeep\r\n"}) {
        const std::string original = mapWith(sections);
        openMap("pad.lua", original);
        // A false result has to mean that the file is byte for byte the old one and that the work
        // file is gone, so a later attempt starts afresh.
        EXPECT_FALSE(generator->writeEventSections(texts(events), handlers));
        EXPECT_EQ(mapBytes(), original);
        EXPECT_TRUE(noWorkFileLeft());
    }
    // Without the sections nothing is added.
    const std::string plain = mapWith("");
    openMap("pad.lua", plain);
    // As with the manual entries, missing sections count as success and the event is not stored.
    EXPECT_TRUE(generator->writeEventSections(texts(events), handlers));
    EXPECT_EQ(mapBytes(), plain);
    // No map open: nothing is read or written.
    generator->clearFilePath();
    EXPECT_FALSE(generator->writeEventSections(texts(events), handlers));
    std::vector<ZvObjectPtr<ZvString>> read = texts({"old"});
    // The reader clears both lists, although the first holds stale text and there is no map to
    // read.
    generator->readEventSections(read, handlers);
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(handlers.empty());
}

namespace {

// The control-file rewrite's part for these tests: DirectConnect lines after the clearing one.
void putDirectConnectLines(const fs::path& map, const std::vector<std::string>& lines)
{
    const ZvMarkerPair sections[] = {{"-- [Register DirectConnect start]", "-- [Register DirectConnect end]"}};
    // The callback decides what is kept: a line it does not append is lost, so the last statement
    // passes each received line on. ASSERT_TRUE needs a function returning void, and when it fails
    // it leaves just this helper, not the calling test.
    ASSERT_TRUE(rewriteMap(map.string(), sections, [&](std::string_view line, std::string& out) {
        // The connections go out just before the end marker and so land behind the clearing call,
        // which would otherwise remove them again at start. The marker is searched for within the
        // line, so text around it does not matter.
        if (line.find("-- [Register DirectConnect end]") != std::string_view::npos)
            for (const std::string& connection : lines) appendScriptLine(out, "\t" + connection);
        appendScriptLine(out, line);
    }));
}

// Stand-ins for the generated input callbacks: they look manual entries up as the generated
// ones do and hand the message's value on.
const char kMidiCallback[] = R"(
section_test = { Record = function(value) record("manual", value) end }
zvx.OnShortMidiFromController = function(InstanceId, timestamp, status, data1, data2)
    local lookupIdManual = InstanceId*0x1000000 + status*0x10000 + data1*0x100 + data2
    if ((zvx.lookup_ManualEntries~=nil) and (zvx.lookup_ManualEntries[lookupIdManual]~=nil)) then
        zvx.lookup_ManualEntries[lookupIdManual](data2)
    end
end
)";
// The arguments 1 and 7 cover the seven elements of newData, byte 0 being element 1. Only cookie 3
// is passed on, so a report with another cookie reaches no manual entry.
const char kHidCallback[] = R"(
section_test = { Record = function(value) record("manual", value) end }
zvx.OnHidDataFromController = function(InstanceId,cookie,numdta,d00,d01,d02,d03,d04,d05,d06)
    local newData={d00,d01,d02,d03,d04,d05,d06}
    if (cookie==3) then
        zvxUtil.ParseManualEntries(1,7,InstanceId,zvx.lookup_ManualEntries_3,newData)
    end
end
)";

// Keeps calls that start with the prefix, in their original order. rfind with position 0 tests the
// start of the string only, so a name in the middle of a call does not count. The list is taken by
// value, which leaves the caller's copy whole for further checks.
std::vector<std::string> callsNamed(std::vector<std::string> calls, std::string_view prefix)
{
    std::erase_if(calls, [&](const std::string& call) { return call.rfind(prefix, 0) != 0; });
    return calls;
}

} // namespace

TEST_F(MapSections, WrittenSectionsRunWithTheSystemScripts)
{
    // The new map text has to contain the markers of the sections written below, because a rewrite
    // does not add missing ones.
    openMap("pad.lua", newMapText());
    const ZvMapHeader header = headerOf(ZvMapTypeMidi);
    const std::vector<std::string> events = {
        "-- OnPlayer_Run = {zvx.PlayerParameter_Run,zvx.Scope_Global,0}",
        "-- OnMixer_CrossFade = {zvx.MixerParameter_Crossfade,zvx.Scope_Global,0}",
        "-- OnMixer_ExternalMixer = {zvx.MixerProperty_ExternalMixer,zvx.Scope_Global,0}",
        "-- OnSystem_AppStart = {zvx.System_AppStart,0,0}",
        "-- OnSystem_AppShutDown = {zvx.System_AppShutDown,0,0}",
        "-- OnSystem_Idle = {zvx.System_Idle,0,0}",
        "-- OnSystem_UserEvent = {zvx.System_UserEvent,0,0}",
    };
    // OnMixer_CrossFade has no body here; it gets the default one during the write and is expected
    // again at the end of the test. The other bodies either send MIDI, record a call or return a
    // value, so their effect can be seen from outside.
    std::vector<ZvLuaFunctionText> handlers = {
        handler("OnPlayer_Run", "\t\tInputLib.SendMidi(0x90+sectionId,0x01,value*127)\r\n"),
        handler("OnMixer_ExternalMixer", "\t\tif sectionId == 4 then\r\n\t\t\tInputLib.SendMidi(0xB0,0x02,sectionId)\r\n"
                                         "\t\tend\r\n"),
        handler("OnSystem_AppStart", "\t\trecord(\"start\", InstanceId)\r\n"),
        handler("OnSystem_AppShutDown", "\t\trecord(\"stop\", InstanceId)\r\n"),
        handler("OnSystem_Idle", "\t\trecord(\"idle\", InstanceId, timeStamp)\r\n"),
        handler("OnSystem_UserEvent", "\t\treturn Param * 2\r\n"),
    };
    ASSERT_TRUE(generator->writeEventSections(texts(events), handlers));
    const std::vector<ZvAssignedControl> entries = {manualEntry("Go", 0x0B0107F, 0xB0, 0x7F)};
    // The assignment names a shift control, but manual lookups are written without a shift
    // condition. The entry is therefore expected to fire although no shift is held, and to come
    // back with the code for no shift.
    const std::vector<ZvMapEntry> assignments = {
        assignment("test", "90 0B00C 00 name:Shift", "Manual:B0 0B0107F 7F name:Go", "Record")};
    ASSERT_TRUE(generator->updateManualEntries(header, entries, assignments));
    ZvMapEntry pitch = assignment("player(1)", "<None>", "SLIDER:B0 0B007 00 name:Fader_0", "Pitch");
    // Set by hand because assignment() leaves the index alone.
    pitch.sectionIdx = 1;
    std::vector<ZvObjectPtr<ZvString>> connections;
    addDirectConnectLine(header, pitch,
                         texts({" section_players.Pitch,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0"}), connections);
    // Stops here on a wrong count, since the first element is used further down.
    ASSERT_EQ(connections.size(), 1u);
    putDirectConnectLines(mapPath("pad.lua"), utf8s(connections));

    ScriptState lua;
    ASSERT_EQ(lua.loadSystemScripts(), "");
    ASSERT_EQ(lua.run(readFile(mapPath("pad.lua")), "pad.lua"), "");
    ASSERT_EQ(lua.run(kMidiCallback), "");
    // Drops the calls recorded while loading, so the next list starts with OnAppStart.
    lua.takeCalls();
    // The ids are asked from the running scripts, so the expected calls do not depend on fixed
    // numbers.
    const std::string run = std::to_string(lua.id("PlayerParameter_Run"));
    const std::string crossfade = std::to_string(lua.id("MixerParameter_Crossfade"));
    const std::string external = std::to_string(lua.id("MixerProperty_ExternalMixer"));

    ASSERT_EQ(lua.run("OnAppStart(0)"), "");
    std::vector<std::string> calls = lua.takeCalls();
    // The call without arguments comes first and clears the list, then the connection is made. 176
    // is 0xB0 and 7 is data1, both from the control text "B0 0B007 00".
    EXPECT_EQ(callsNamed(calls, "DirectConnect"),
              (std::vector<std::string>{"DirectConnect",
                                        "DirectConnect 0 176 7 0 0 0 0 4 0 0 " +
                                            std::to_string(lua.id("PlayerParameter_HL_Pitch")) + " 0 0 nil"}));
    // The player event is registered for units 0, 1 and 2, the mixer events for unit 4. The first
    // number is the listener type, 0 for a parameter and 3 for a property. System events do not
    // appear, as they need no listener.
    EXPECT_EQ(callsNamed(calls, "AddListenEvent"),
              (std::vector<std::string>{"AddListenEvent 0 0 " + run + " 0 0", "AddListenEvent 0 1 " + run + " 0 0",
                                        "AddListenEvent 0 2 " + run + " 0 0", "AddListenEvent 0 4 " + crossfade + " 0 0",
                                        "AddListenEvent 3 4 " + external + " 0 0"}));
    // The user's start handler runs after the listeners and connections are in place, so it can
    // rely on them.
    EXPECT_EQ(calls.back(), "record start 0");

    ASSERT_EQ(lua.run("OnParameterChange(0, 1, " + run + ", 0, 0, 0.5)"), "");
    ASSERT_EQ(lua.run("OnParameterChange(0, 1, " + run + ", 0, 1, 0.5)"), ""); // no handler for element 1
    ASSERT_EQ(lua.run("OnPropertyChange(0, 4, " + external + ", 0, 0)"), "");
    ASSERT_EQ(lua.run("OnIdle(0, 12.5)"), "");
    // The handler gets section 1 and value 0.5, so it sends 0x90+1 = 145 and 0.5*127 = 63.5. The
    // second parameter change differs only in its element, which changes the lookup key and finds
    // nothing. The property change passes the handler's own test for section 4.
    EXPECT_EQ(lua.takeCalls(), (std::vector<std::string>{"SendMidi 145 1 63.5", "SendMidi 176 2 4", "record idle 0 12.5"}));
    // The value returned by the handler travels back through the system script: 21*2 = 42.
    EXPECT_EQ(lua.evaluate("OnUserEvent(0, 7, 21)"), "42");

    // The manual entry fires on its exact message alone, with its value.
    for (const char* message : {"0, 0, 0xB0, 0x10, 0x7E", "0, 0, 0xB0, 0x11, 0x7F", "0, 0, 0xB1, 0x10, 0x7F",
                                "1, 0, 0xB0, 0x10, 0x7F", "0, 0, 0xB0, 0x10, 0x7F"})
        ASSERT_EQ(lua.run(std::string("OnShortMidiFromController(") + message + ")"), "");
    // The last message gives 0xB0*0x10000 + 0x10*0x100 + 0x7F = 0xB0107F, the entry's code. The
    // other four each change one part: 0xB0107E, 0xB0117F, 0xB1107F, and 0x1B0107F for instance 1.
    // They are not in the table. The recorded 127 is data2.
    EXPECT_EQ(lua.takeCalls(), std::vector<std::string>{"record manual 127"});

    ASSERT_EQ(lua.run("OnAppShutDown(0)"), "");
    calls = lua.takeCalls();
    // Shutdown mirrors the start: the user's handler runs first, while the listeners are still
    // registered, and they are removed afterwards.
    EXPECT_EQ(calls.front(), "record stop 0");
    // The removals have the same arguments and order as the registrations, so no listener is left
    // behind.
    EXPECT_EQ(callsNamed(calls, "RemoveListenEvent"),
              (std::vector<std::string>{"RemoveListenEvent 0 0 " + run + " 0 0", "RemoveListenEvent 0 1 " + run + " 0 0",
                                        "RemoveListenEvent 0 2 " + run + " 0 0",
                                        "RemoveListenEvent 0 4 " + crossfade + " 0 0",
                                        "RemoveListenEvent 3 4 " + external + " 0 0"}));

    // Every list the wizard keeps comes back from the map.
    std::vector<ZvMapEntry> readAssignments;
    std::vector<ZvObjectPtr<ZvString>> readConnections;
    generator->readLookupTables(header, readAssignments, readConnections);
    EXPECT_EQ(fieldsOf(readAssignments),
              (std::vector<AssignmentFields>{{"test", "Record", "Manual:B0 0B0107F 7F name:Go",
                                              "00 00000 00 name:<None>", 0}}));
    // The clearing call from the new map is still in front of the added line, and the added line
    // comes back as the text it was made from.
    EXPECT_EQ(utf8s(readConnections),
              (std::vector<std::string>{"InputLib.DirectConnect() -- Name:<None> This clears the list",
                                        utf8(connections[0].get())}));
    std::vector<ZvAssignedControl> readEntries;
    generator->readManualEntryNames(header, readEntries);
    EXPECT_EQ(fieldsOf(readEntries), (std::vector<EntryFields>{{"Go", 0x0B0107F, 0xB0, 0x7F, 0}}));
    std::vector<ZvObjectPtr<ZvString>> readEvents;
    std::vector<ZvLuaFunctionText> readHandlers;
    generator->readEventSections(readEvents, readHandlers);
    std::vector<std::string> expectedEvents = events;
    // The order of the lists is not part of this check, so both sides are sorted.
    std::sort(expectedEvents.begin(), expectedEvents.end());
    std::vector<std::string> gotEvents = utf8s(readEvents);
    std::sort(gotEvents.begin(), gotEvents.end());
    EXPECT_EQ(gotEvents, expectedEvents);
    std::vector<std::pair<std::string, std::string>> expectedHandlers = handlerPairs(handlers);
    std::vector<std::pair<std::string, std::string>> gotHandlers = handlerPairs(readHandlers);
    std::sort(expectedHandlers.begin(), expectedHandlers.end());
    std::sort(gotHandlers.begin(), gotHandlers.end());
    EXPECT_EQ(gotHandlers, expectedHandlers);
}

TEST_F(MapSections, HidManualEntryFiresOnItsByteValueAlone)
{
    openMap("pad.lua", newMapText());
    // Both entries have the value 0x12 under cookie 3 and differ only in the byte index, 5 and 2.
    // Only Lamp has an assignment, so a mix-up of the bytes would be recorded.
    const std::vector<ZvAssignedControl> entries = {manualEntry("Lamp", 0x00012, 5, 3), manualEntry("Other", 0x00012, 2, 3)};
    const std::vector<ZvMapEntry> assignments = {
        assignment("test", "03 02 00004 name:Shift", "Manual:03 05 00012 name:Lamp", "Record")};
    ASSERT_TRUE(generator->updateManualEntries(headerOf(ZvMapTypeHid), entries, assignments));

    ScriptState lua;
    ASSERT_EQ(lua.loadSystemScripts(), "");
    ASSERT_EQ(lua.run(readFile(mapPath("pad.lua")), "pad.lua"), "");
    ASSERT_EQ(lua.run(kHidCallback), "");
    lua.takeCalls();
    // The arguments are instance, cookie, length and then bytes 0 to 6. Four reports miss by one
    // detail: byte 5 is 0x13, the cookie is 4, the instance is 1, or 0x12 sits in byte 2. That
    // last one reaches Other, whose function is empty. The fifth has 0x12 in byte 5 with instance
    // 0 and cookie 3, so Record gets 18.
    for (const char* report : {"0, 3, 7, 0, 0, 0, 0, 0, 0x13, 0", "0, 4, 7, 0, 0, 0, 0, 0, 0x12, 0",
                               "1, 3, 7, 0, 0, 0, 0, 0, 0x12, 0", "0, 3, 7, 0, 0, 0x12, 0, 0, 0, 0",
                               "0, 3, 7, 0, 0, 0, 0, 0, 0x12, 0"})
        ASSERT_EQ(lua.run(std::string("OnHidDataFromController(") + report + ")"), "");
    EXPECT_EQ(lua.takeCalls(), std::vector<std::string>{"record manual 18"});
}
