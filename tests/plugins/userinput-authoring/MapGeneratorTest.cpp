// The code generator on real files: new maps from the installed template, the header writer,
// the one safe rewrite every writer uses, and the start-up function bodies.
#include "ScriptStateFixture.h"

#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"
#include "plugins/userinput/templates/ZvScriptTemplates.h"

#include "foundation/ZvFoundation.h"
#include "platform/PlatformHid.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace Zelvora;
using AuthoringTest::readFile;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEndMarker = "{|Torvex template end|}";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// generator opens it. An existing file is truncated, and a failed write goes unreported.
void writeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Tests also pass fs::path values here, which convert to std::string implicitly on POSIX. The text
// ends at the first NUL byte.
ZvObjectPtr<ZvString> text(const std::string& utf8)
{
    return ZvString::stringWithUTF8String(utf8.c_str());
}

// A null string becomes "<null>", so a failed comparison tells a missing string from an empty one.
std::string utf8(const ZvString* string)
{
    return string ? std::string(const_cast<ZvString*>(string)->UTF8String()) : std::string("<null>");
}

// Line endings are dropped by the split, so tests that care about CR LF compare the raw bytes of
// the file instead.
std::vector<std::string> linesOf(const std::string& bytes)
{
    return UserInput::splitScriptLines(bytes);
}

// The lines that hold `key`.
std::vector<std::string> keyLines(const std::string& bytes, const std::string& key)
{
    // The match is a plain substring search over the whole file, inside and outside the header.
    // "Id:" therefore picks up both the VendorId and the ProductId line.
    std::vector<std::string> found;
    for (const std::string& line : linesOf(bytes))
        if (line.find(key) != std::string::npos) found.push_back(line);
    return found;
}

const char kSmallHeaderMap[] = "-- [Header start]\n"
                               "-- Type:(null)\n"
                               "-- Name:(null)\n"
                               "-- InterfaceVersion:0\n"
                               "-- Enabled:1\n"
                               "-- [Header end]\n"
                               "function OnAppStart(InstanceId)\n"
                               "end\n";

// The folder name depends on the process id alone, so the tests of one process take turns with the
// same path. Each fixture deletes it before and after use, which keeps files of one test out of
// the next.
class MapGenerator : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZvFoundationInitialize()); }
    static void TearDownTestSuite() { ZvFoundationTerminate(); }

    MapGenerator()
    {
        folder = fs::temp_directory_path() / ("maps-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "ZvSystem");
        generator = ZvLuaCodeGenerator::create();
        // Tests expect an empty file path until they select a map, so the path is cleared before
        // any of them runs.
        generator->clearFilePath();
    }
    ~MapGenerator() override { fs::remove_all(folder); }

    // The new-controller script as the driver installs it.
    void installTemplate()
    {
        writeFile(folder / "ZvSystem/newcontroller.lua", AuthoringTest::templateUpToEndMarker(128) + "\r\n");
    }

    // Returns the generator's own answer. False does not mean that nothing happened: the file has
    // been written, and it can still be the selected map.
    bool openMap(const std::string& name, std::string_view content)
    {
        writeFile(folder / name, content);
        return generator->openMap(text(folder / name).get(), nullptr);
    }

    // The rewrite uses one fixed work file name in the map's folder, so a single existence check
    // is enough to detect a leftover.
    bool noWorkFileLeft() const { return !fs::exists(folder / UserInput::kMapRewriteFileName); }

    fs::path folder;
    ZvObjectPtr<ZvLuaCodeGenerator> generator;
};

} // namespace

// The expected text is cut from the built-in template rather than from the installed file, so both
// the installed copy and the generator's extraction have to be right for the bytes to match.
TEST_F(MapGenerator, NewMapHoldsTheTemplateLinesBetweenItsMarkers)
{
    installTemplate();
    const fs::path map = folder / "MyPad.lua";
    ASSERT_TRUE(generator->createMapFromTemplate(text(map).get()));
    EXPECT_EQ(utf8(generator->filePath().get()), map.string());

    const std::string_view templateText = UserInput::scriptTemplate(128);
    // Both positions sit just behind a CR LF: the start skips the rest of the marker line, the end
    // keeps the line ending of the last body line.
    const size_t bodyStart = templateText.find("\r\n", templateText.find("{|Torvex template start|}")) + 2;
    const size_t bodyEnd = templateText.rfind("\r\n", templateText.find(kEndMarker)) + 2;
    const std::string created = readFile(map);
    EXPECT_EQ(created, templateText.substr(bodyStart, bodyEnd - bodyStart));
    EXPECT_EQ(created.find("{|Torvex template"), std::string::npos);
    EXPECT_EQ(linesOf(created).back(), "-- [Functions called from Torvex end]");

    ZvMapHeader header;
    ASSERT_TRUE(readMapHeader(text(map).get(), header));
    EXPECT_TRUE(header.Enabled);
    // Creating a map leaves the version at the template's 0. The value 10000 appears only once
    // writeMapHeader has run.
    EXPECT_EQ(keyLines(created, "-- InterfaceVersion:"), std::vector<std::string>{"-- InterfaceVersion:0"});
}

// The template is deliberately not installed. The call has to fail before it opens the target for
// writing, or the user's file would be emptied.
TEST_F(MapGenerator, MissingTemplateLeavesAnExistingFileAlone)
{
    const fs::path map = folder / "Existing.lua";
    writeFile(map, "-- mine\n");
    EXPECT_FALSE(generator->createMapFromTemplate(text(map).get()));
    EXPECT_EQ(readFile(map), "-- mine\n");
    EXPECT_TRUE(noWorkFileLeft());
}

// Here the template exists, so the target is created, but without a start marker no line is
// copied. The result is an empty file, a false return and a path that stays selected, unlike the
// missing template case.
TEST_F(MapGenerator, TemplateWithoutStartMarkerGivesAnEmptyMapThatIsNoMap)
{
    writeFile(folder / "ZvSystem/newcontroller.lua", "-- {|Torvex template version:1.00|}\r\n-- [Header start]\r\n");
    const fs::path map = folder / "Empty.lua";
    EXPECT_FALSE(generator->createMapFromTemplate(text(map).get()));
    EXPECT_EQ(readFile(map), "");
    EXPECT_EQ(utf8(generator->filePath().get()), map.string());
}

TEST_F(MapGenerator, OpenMapSelectsOnlyExistingFiles)
{
    // The refused path is not remembered, so the selection is still the empty one from the
    // fixture's constructor.
    EXPECT_FALSE(generator->openMap(text(folder / "absent.lua").get(), nullptr));
    EXPECT_EQ(utf8(generator->filePath().get()), "");
    // A file whose header cannot be read stays selected.
    EXPECT_FALSE(openMap("pad.LUA", kSmallHeaderMap));
    EXPECT_EQ(utf8(generator->filePath().get()), (folder / "pad.LUA").string());
    // The same bytes open under this name, so it was the file name pad.LUA and not the content
    // that caused the refusal above.
    EXPECT_TRUE(openMap("pad.txt", kSmallHeaderMap));
}

TEST_F(MapGenerator, ClearedGeneratorAnswersEmptyAndTouchesNothing)
{
    ZvMapHeader header;
    header.Type = ZvMapTypeMidi;
    EXPECT_FALSE(generator->writeMapHeader(true, header));
    EXPECT_EQ(utf8(generator->appStartOrShutDownBody(true).get()), "");
    EXPECT_EQ(utf8(generator->filePath().get()), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1); // ZvSystem only
}

// The map surrounds the header with a banner and with a line that looks like a key, to show that
// replacement happens only between the start and end lines. Comment lines inside the header that
// hold no known key are kept too.
TEST_F(MapGenerator, HeaderWriterWritesEveryKeyItFindsAndNoOther)
{
    const std::string map = "-- banner\n"
                            "-- [Header start]\n"
                            "-- what follows is the header\n"
                            "-- Type:(null)\n"
                            "-- Name:(null)\n"
                            "-- InputName:(null)\n"
                            "-- Name1XP:(null)\n"
                            "-- Name2XP:(null)\n"
                            "-- Name3XP:(null)\n"
                            "-- Name4XP:(null)\n"
                            "-- InterfaceVersion:0\n"
                            "-- VendorId:FFFF\n"
                            "-- ProductId:FFFF\n"
                            "-- Enabled:1\n"
                            "-- IgnoreRepeats:1\n"
                            "-- DataFilter:0\n"
                            "-- ButtonInverted:0\n"
                            "-- JogwheelMaxValue:0\n"
                            "-- JogwheelDirIdx:0\n"
                            "-- MidiOmni:0\n"
                            "-- InstanceOmni:0\n"
                            "-- JogwheelResolution: 200\n"
                            "-- KnobConfig:0\n"
                            "-- [Header end]\n"
                            "-- Enabled:1 outside the header stays\n";
    ASSERT_TRUE(openMap("Pad.lua", map));
    ZvMapHeader header;
    header.Type = ZvMapTypeMidi;
    header.Name = text("Pad MIDI 1");
    header.InputName = text("Pad In");
    header.Enabled = false;
    header.IgnoreRepeats = false;
    header.DataFilter = text("3,2,5,1");
    header.ButtonInverted = 1;
    header.JogwheelMaxValue = 127;
    header.JogwheelDirIdx = 4;
    header.MidiOmni = true;
    header.InstanceOmni = true;
    header.JogwheelResolution = 9000;
    header.KnobConfig = 2;
    // VendorId, ProductId and InterfaceVersion were not set in the record. The first two replace
    // FFFF with (null), while the version line gets the writer's own 10000.
    ASSERT_TRUE(generator->writeMapHeader(true, header));

    // Each key keeps its place in the file. The blank in "JogwheelResolution: 200" disappears
    // because everything after the colon is replaced.
    const std::vector<std::string> expected = {
        "-- banner", "-- [Header start]", "-- what follows is the header", "-- Type:ControllerInputMidi",
        "-- Name:Pad MIDI 1", "-- InputName:Pad In", "-- Name1XP:USB Audio Device", "-- Name2XP:USB Audio Device (2)",
        "-- Name3XP:(null)", "-- Name4XP:(null)", "-- InterfaceVersion:10000", "-- VendorId:(null)",
        "-- ProductId:(null)", "-- Enabled:0", "-- IgnoreRepeats:0", "-- DataFilter:3,2,5,1", "-- ButtonInverted:1",
        "-- JogwheelMaxValue:127", "-- JogwheelDirIdx:4", "-- MidiOmni:1", "-- InstanceOmni:1",
        "-- JogwheelResolution:9000", "-- KnobConfig:2", "-- [Header end]", "-- Enabled:1 outside the header stays"};
    const std::string written = readFile(folder / "Pad.lua");
    EXPECT_EQ(linesOf(written), expected);
    EXPECT_EQ(keyLines(written, "PanKnobConfig").size(), 0u); // never added
    EXPECT_TRUE(noWorkFileLeft());

    // A fresh record is filled from the file, so these values can only come from what was written,
    // which shows that the reader accepts the writer's format.
    ZvMapHeader back;
    ASSERT_TRUE(readMapHeader(text(folder / "Pad.lua").get(), back));
    EXPECT_EQ(back.Type, ZvMapTypeMidi);
    EXPECT_EQ(utf8(back.Name.get()), "Pad MIDI 1");
    EXPECT_EQ(utf8(back.InterfaceVersion.get()), "10000");
    EXPECT_FALSE(back.Enabled);
    EXPECT_FALSE(back.IgnoreRepeats);
    EXPECT_TRUE(back.MidiOmni);
    EXPECT_TRUE(back.InstanceOmni);
    EXPECT_EQ(back.JogwheelResolution, 9000);
    EXPECT_EQ(back.JogwheelMaxValue, 127);
    EXPECT_EQ(back.KnobConfig, 2);
}

TEST_F(MapGenerator, HeaderWriterNameAndPortRules)
{
    // The four port lines start with different letters, so the expected lines show which ones were
    // replaced and which were left alone.
    const std::string map = "-- [Header start]\n-- Type:(null)\n-- Name:(null)\n-- Name1XP:a\n-- Name2XP:b\n"
                            "-- Name3XP:c\n-- Name4XP:d\n-- [Header end]\n";
    struct Case
    {
        const char* what;
        bool isVistaOrLater;
        int32_t type;
        // Counts from 1: 3 puts the name on the Name3XP line and 1 on the Name1XP line. The cases
        // without a MIDI port pass 0.
        int32_t xpIndex;
        const char* name; // null: no name
        std::vector<std::string> lines;
    };
    // Non-MIDI maps get (null) on all four port lines. For MIDI on a newer system, slot 3 takes
    // "Port", slots 1 and 2 take fixed device names and slot 4 keeps "d". On an older system only
    // the chosen slot changes, and Name becomes "Rules", the stem of the file name Rules.lua. In
    // the last case CR, LF and tab each turn into one space, hence two spaces after "Pad", so a
    // name cannot split its header line.
    const Case cases[] = {
        {"HID map", true, ZvMapTypeHid, 0, "Pad",
         {"-- Type:ControllerInputHid", "-- Name:Pad", "-- Name1XP:(null)", "-- Name2XP:(null)", "-- Name3XP:(null)",
          "-- Name4XP:(null)"}},
        {"no type, no name", true, ZvMapTypeNone, 0, nullptr,
         {"-- Type:(null)", "-- Name:(null)", "-- Name1XP:(null)", "-- Name2XP:(null)", "-- Name3XP:(null)",
          "-- Name4XP:(null)"}},
        {"MIDI port slot 3", true, ZvMapTypeMidi, 3, "Port",
         {"-- Type:ControllerInputMidi", "-- Name:Port", "-- Name1XP:USB Audio Device",
          "-- Name2XP:USB Audio Device (2)", "-- Name3XP:Port", "-- Name4XP:d"}},
        {"MIDI map on an older system", false, ZvMapTypeMidi, 1, "Port",
         {"-- Type:ControllerInputMidi", "-- Name:Rules", "-- Name1XP:Port", "-- Name2XP:b", "-- Name3XP:c",
          "-- Name4XP:d"}},
        {"name with line breaks", true, ZvMapTypeHid, 0, "Pad\r\nMk2\tX",
         {"-- Type:ControllerInputHid", "-- Name:Pad  Mk2 X", "-- Name1XP:(null)", "-- Name2XP:(null)",
          "-- Name3XP:(null)", "-- Name4XP:(null)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening writes the original text again, so no case sees the lines left by the one before
        // it.
        ASSERT_TRUE(openMap("Rules.lua", map));
        ZvMapHeader header;
        header.Type = c.type;
        header.xpNameIndex = c.xpIndex;
        if (c.name) header.Name = text(c.name);
        ASSERT_TRUE(generator->writeMapHeader(c.isVistaOrLater, header));
        std::vector<std::string> expected = {"-- [Header start]"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("-- [Header end]");
        EXPECT_EQ(linesOf(readFile(folder / "Rules.lua")), expected);
    }
}

TEST_F(MapGenerator, HidMapTakesTheIdsOfTheDeviceWithItsName)
{
    // One application collection of eight buttons.
    const std::vector<uint8_t> descriptor = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
                                             0x95, 0x08, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x81, 0x02, 0xC0};
    const auto pad = [&](uint16_t vendor, uint16_t product, const char* name) {
        Platform::HidNodeInfo info;
        info.vendorId = vendor;
        info.productId = product;
        info.productName = name;
        info.reportDescriptor = descriptor;
        return info;
    };
    // Nothing hands this backend to the generator, yet the writer looks up devices through it, so
    // it has to stay alive until the last writeMapHeader call.
    Platform::HidFakeBackend hid;
    // The order matters: a device with another name comes first to rule out a match by position,
    // and of the two named "Game Pad" the one added first supplies the ids.
    hid.addDevice(pad(0x1234, 0x0001, "Other Pad"));
    hid.addDevice(pad(0x054C, 0x0268, "Game Pad"));
    hid.addDevice(pad(0x0999, 0x0999, "Game Pad"));
    ASSERT_TRUE(openMap("Hid.lua", "-- [Header start]\n-- Type:ControllerInputHid\n-- VendorId:FFFF\n"
                                   "-- ProductId:FFFF\n-- [Header end]\n"));
    ZvMapHeader header;
    header.Type = ZvMapTypeHid;
    header.Name = text("Game Pad");
    ASSERT_TRUE(generator->writeMapHeader(true, header));
    // The writer also stores the ids it found in the caller's record, as four upper-case hex
    // digits with leading zeros: 0x054C becomes "054C".
    EXPECT_EQ(utf8(header.VendorId.get()), "054C");
    EXPECT_EQ(utf8(header.ProductId.get()), "0268");
    const std::vector<std::string> expected = {"-- [Header start]", "-- Type:ControllerInputHid", "-- VendorId:054C",
                                               "-- ProductId:0268", "-- [Header end]"};
    EXPECT_EQ(linesOf(readFile(folder / "Hid.lua")), expected);

    // No present device of that name: the record's own ids are written.
    header.Name = text("Absent Pad");
    header.VendorId = text("ABCD");
    // The first write left "0268" in the record. Without this reset it would be written again
    // instead of (null).
    header.ProductId.reset();
    ASSERT_TRUE(generator->writeMapHeader(true, header));
    // The outer parentheses keep the macro from treating the comma inside the braces as an
    // argument separator.
    EXPECT_EQ(keyLines(readFile(folder / "Hid.lua"), "Id:"),
              (std::vector<std::string>{"-- VendorId:ABCD", "-- ProductId:(null)"}));
}

TEST_F(MapGenerator, RewriteGivesEveryLineCrLfAndKeepsLongAndUnterminatedLines)
{
    const std::string longLine = "-- " + std::string(5000, 'x');
    // Mixes LF, CR LF and a last line with no ending. The lone byte E9 is not valid UTF-8, so it
    // survives only if lines are copied as bytes and never decoded.
    const std::string map = std::string("-- [Header start]\n-- Enabled:0\r\n-- [Header end]\n") + longLine +
                            "\n\xC3\xA9t\xE9 bytes kept\nlast line";
    ASSERT_TRUE(openMap("Long.txt", map));
    ZvMapHeader header;
    header.Enabled = true;
    ASSERT_TRUE(generator->writeMapHeader(true, header));
    EXPECT_EQ(readFile(folder / "Long.txt"), "-- [Header start]\r\n-- Enabled:1\r\n-- [Header end]\r\n" + longLine +
                                                 "\r\n\xC3\xA9t\xE9 bytes kept\r\nlast line\r\n");
}

TEST_F(MapGenerator, RewriteRefusalsLeaveTheMapByteForByte)
{
    const std::string unended = "-- [Header start]\n-- Enabled:0\n-- no end line\n";
    // Opening succeeds without an end line, but the writer needs both header lines and refuses the
    // map.
    ASSERT_TRUE(openMap("Unended.lua", unended));
    ZvMapHeader header;
    header.Enabled = true;
    EXPECT_FALSE(generator->writeMapHeader(true, header));
    EXPECT_EQ(readFile(folder / "Unended.lua"), unended);
    EXPECT_TRUE(noWorkFileLeft());

    // The work file's name is taken by a folder: nothing can be written.
    ASSERT_TRUE(openMap("Blocked.lua", kSmallHeaderMap));
    fs::create_directory(folder / UserInput::kMapRewriteFileName);
    EXPECT_FALSE(generator->writeMapHeader(true, header));
    EXPECT_EQ(readFile(folder / "Blocked.lua"), kSmallHeaderMap);
    // The folder has to go, since the last check of this test would otherwise take it for a
    // leftover work file.
    fs::remove(folder / UserInput::kMapRewriteFileName);

    // A map that went away is not made again.
    ASSERT_TRUE(openMap("Gone.lua", kSmallHeaderMap));
    // The path is still selected after the file is deleted, so the writer itself has to notice
    // that the map is missing.
    fs::remove(folder / "Gone.lua");
    EXPECT_FALSE(generator->writeMapHeader(true, header));
    EXPECT_FALSE(fs::exists(folder / "Gone.lua"));
    EXPECT_TRUE(noWorkFileLeft());
}

TEST_F(MapGenerator, FailingWriteLeavesTheMapAndNoWorkFile)
{
    // A map larger than the file-size limit: writing its new text fails part way.
    std::string map = kSmallHeaderMap;
    // Every filler line has at least 17 bytes, so the map exceeds 34000 bytes, far above the limit
    // of 4096 set below.
    for (int line = 0; line < 2000; ++line)
        map += "-- filler line " + std::to_string(line) + "\n";
    ASSERT_TRUE(openMap("Big.lua", map));
    // Runs in the child process of EXPECT_EXIT. A lowered hard limit cannot be raised again by an
    // ordinary process, so setting it in the test process itself would affect every later test.
    const auto writeUnderTheLimit = [&] {
        // By default this signal kills the process when a write passes the limit. Once it is
        // ignored, the write returns an error that the generator can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 4096;
        limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ZvMapHeader header;
        header.Enabled = false;
        // Exit code 0 stands for the expected refusal. _Exit skips destructors, so the child does
        // not delete the folder that the parent examines next.
        std::_Exit(generator->writeMapHeader(true, header) ? 1 : 0);
    };
    EXPECT_EXIT(writeUnderTheLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(folder / "Big.lua"), map);
    EXPECT_TRUE(noWorkFileLeft());
}

TEST_F(MapGenerator, RewriteKeepsTheMapsPermissions)
{
    ASSERT_TRUE(openMap("Shared.lua", kSmallHeaderMap));
    // This is mode 644, set explicitly so that the starting point does not depend on the umask of
    // the test run.
    fs::permissions(folder / "Shared.lua", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
    ZvMapHeader header;
    ASSERT_TRUE(generator->writeMapHeader(true, header));
    // The mask drops the set-id and sticky bits and compares only the nine read, write and execute
    // bits.
    EXPECT_EQ(fs::status(folder / "Shared.lua").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(MapGenerator, StartAndShutDownBodiesEndAtAnUnindentedEnd)
{
    // The two indented "end" lines belong to the body, and the first "end" in column one closes
    // it. Of the two OnAppStart functions the first is used, so second() must not appear.
    const std::string map = "-- [Header start]\n-- [Header end]\n"
                            "function OnAppStart(InstanceId)\n"
                            "\tif InstanceId == 0 then\n"
                            "\t\tfor i = 1, 3 do\n"
                            "\t\t\trecord(i)\n"
                            "\t\tend\n"
                            "\tend\n"
                            "end\n"
                            "function OnAppStart(InstanceId)\n"
                            "\tsecond()\n"
                            "end\n"
                            "function OnAppShutDown(InstanceId)\r\n"
                            "\tbye()\r\n"
                            "endless()\r\n";
    ASSERT_TRUE(openMap("Body.lua", map));
    EXPECT_EQ(utf8(generator->appStartOrShutDownBody(true).get()),
              "\tif InstanceId == 0 then\r\n\t\tfor i = 1, 3 do\r\n\t\t\trecord(i)\r\n\t\tend\r\n\tend\r\n");
    // "endless()" closes this body although it is not the keyword: an unindented line that begins
    // with "end" is enough.
    EXPECT_EQ(utf8(generator->appStartOrShutDownBody(false).get()), "\tbye()\r\n");

    // A function line that is itself indented is not recognised, so the body comes back empty even
    // though the function is complete.
    ASSERT_TRUE(openMap("Indented.lua", "-- [Header start]\n-- [Header end]\n  function OnAppStart(InstanceId)\n"
                                        "\tx()\nend\n"));
    EXPECT_EQ(utf8(generator->appStartOrShutDownBody(true).get()), "");
    // Without a closing line the body runs to the end of the file, and its unterminated last line
    // still gets a CR LF. The parameter name plays no part in finding the function.
    ASSERT_TRUE(openMap("Unclosed.lua", "-- [Header start]\n-- [Header end]\nfunction OnAppShutDown(i)\n\tx()"));
    EXPECT_EQ(utf8(generator->appStartOrShutDownBody(false).get()), "\tx()\r\n");
}

TEST_F(MapGenerator, HeaderFoundOnlyWithinTheFirstHundredLines)
{
    std::string late;
    for (int line = 0; line < 100; ++line)
        late += "--\n";
    late += "-- [Header start]\n-- Enabled:0\n-- [Header end]\n";
    // The map stays selected despite the false return, which is why the writer below has a file to
    // work on.
    EXPECT_FALSE(openMap("Late.lua", late));
    // The writer still rewrites a well-formed map wherever its header is.
    ZvMapHeader header;
    header.Enabled = true;
    ASSERT_TRUE(generator->writeMapHeader(true, header));
    EXPECT_EQ(keyLines(readFile(folder / "Late.lua"), "Enabled"), std::vector<std::string>{"-- Enabled:1"});
}
