// The user-mapping driver end to end: map headers, the system scripts and their versions, which
// maps run on which devices, simulated MIDI and HID controllers through the map's callbacks,
// load failures, and stopping instances that wait or loop.
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvThread.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"
#include "tests/plugins/kit/ZvWaitUntil.h"
#include "tests/plugins/userinput/UserInputFixture.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace UserInputTest;

namespace {

// The digits matter: EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place, and
// writing 5.0 / 9 here would move the expected jog factor by more than that.
constexpr double kJogK = 0.55555555555555;

// Writes the lines to a file in the temp folder and returns its path. The name is the same on each
// call, so a new file replaces the last one with that extension and a path must be used before the
// next call.
std::string headerFile(const std::string& lines, const std::string& extension = "lua")
{
    const std::string path = (fs::temp_directory_path() / ("header-test." + extension)).string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the path is returned. Binary mode keeps the line ends as the test wrote them.
    std::ofstream(path, std::ios::binary) << lines;
    return path;
}

// The lines of a map file and what the reader must make of them. The values are listed for each
// case, so a row also shows what a key has when its line is absent: not enabled, repeats ignored,
// resolution 200 and type 0.
struct HeaderCase
{
    const char* lines;
    bool found;
    bool enabled;
    bool ignoreRepeats;
    // An absent line gives 200, text that is no number gives 0, and 9000 is taken as it is.
    int32_t jogwheelResolution;
    // 0 without a type line, 1 for MIDI and 2 for HID.
    int32_t type;
    // The test compares null as an empty text, so it does not tell an absent name from an empty
    // one.
    const char* name; // null: no name read
};

TEST(MapHeaderTest, ReadsEachKeyByItsRule)
{
    const HeaderCase cases[] = {
        // No IgnoreRepeats line ignores repeats; "0" does not.
        {"[Header start]\n-- Type:ControllerInputMidi\n-- Name: Pad \n[Header end]\n", true, false, true, 200, 1,
         "Pad"},
        {"[Header start]\n-- IgnoreRepeats:0\n-- Enabled:10\n[Header end]\n", true, true, false, 200, 0, nullptr},
        {"[Header start]\n-- Enabled:0\n-- JogwheelResolution: 200\n[Header end]\n", true, false, true, 200, 0,
         nullptr},
        {"[Header start]\n-- JogwheelResolution:abc\n[Header end]\n", true, false, true, 0, 0, nullptr},
        {"[Header start]\n-- JogwheelResolution:9000\n[Header end]\n", true, false, true, 9000, 0, nullptr},
        // A name before the type is not read.
        {"[Header start]\n-- Name:Early\n-- Type:ControllerInputHid\n[Header end]\n", true, false, true, 200, 2,
         nullptr},
        // Both type words: HID.
        {"[Header start]\n-- Type:ControllerInputMidi ControllerInputHid\n[Header end]\n", true, false, true, 200, 2,
         nullptr},
        // Lines after the end are not read.
        {"[Header start]\n[Header end]\n-- Enabled:1\n", true, false, true, 200, 0, nullptr},
        {"-- no header\n", false, false, true, 200, 0, nullptr},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.lines);
        // Made anew for each case, so that a value read from one file cannot pass for one read
        // from the next.
        ZvMapHeader header;
        // The fields are checked even when no header is found: the last case expects the defaults.
        EXPECT_EQ(readMapHeader(stringFromUtf8(headerFile(c.lines)).get(), header), c.found);
        EXPECT_EQ(header.Enabled, c.enabled);
        EXPECT_EQ(header.IgnoreRepeats, c.ignoreRepeats);
        EXPECT_EQ(header.JogwheelResolution, c.jogwheelResolution);
        EXPECT_EQ(header.Type, c.type);
        EXPECT_EQ(utf8Of(header.Name.get()), c.name ? c.name : "");
    }
}

TEST(MapHeaderTest, OnlyLuaAndTxtFilesAndOnlyTheFirstHundredLines)
{
    ZvMapHeader header;
    // The extension is compared with its case: "LUA" is refused although "lua" is accepted.
    EXPECT_FALSE(readMapHeader(stringFromUtf8(headerFile("[Header start]\n", "LUA")).get(), header));
    EXPECT_TRUE(readMapHeader(stringFromUtf8(headerFile("[Header start]\n", "txt")).get(), header));
    std::string late(99, '\n');
    EXPECT_TRUE(readMapHeader(stringFromUtf8(headerFile(late + "[Header start]\n")).get(), header));
    late += "\n";
    EXPECT_FALSE(readMapHeader(stringFromUtf8(headerFile(late + "[Header start]\n")).get(), header));
}

// A controller that describes three parameters, one with a two-line description.
class DescribedUnit final : public AudioUnit::ZvAudioUnit
{
public:
    // The pointers refer to string literals, which live as long as the program, so the rows need
    // no copies of the text.
    struct Row
    {
        uint32_t id;
        const char16_t* name;
        // Null for a parameter without a description.
        const char16_t* description;
    };
    explicit DescribedUnit(std::vector<Row> rows) : rows_(std::move(rows)) {}
    // Fills in the id, the name and, if there is one, the description. The unnamed outputs are not
    // written, so the caller keeps its own values there.
    bool getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name, uint32_t*, float*, float*, float*,
                          uint32_t*, uint32_t*, ZvObjectPtr<ZvString>* description) override
    {
        // An index past the last row is refused before an output is touched.
        if (index >= rows_.size()) return false;
        *id = rows_[index].id;
        *name = ZvString::stringWithWideChars(rows_[index].name);
        // Without a description the caller's pointer stays as it was.
        if (rows_[index].description) *description = ZvString::stringWithWideChars(rows_[index].description);
        return true;
    }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}

private:
    std::vector<Row> rows_;
};

// The fake host with a described deck table (element 2) and library (element 3).
class DescribedHost final : public ZvInputHost
{
public:
    // Puts its own units at elements 2 and 3 and takes the others from the fake host's graph, so
    // that only these two have parameters described by this test.
    class Graph final : public AudioUnit::ZvAudioUnitGraph
    {
    public:
        explicit Graph(PluginTestKit::ZvFakeInputHost& fake) : fake_(fake) {}
        uint32_t controllerCount() const noexcept override { return 6; }
        // The caller gets a plain pointer that it does not own. Those to elements 2 and 3 are
        // valid as long as this graph.
        AudioUnit::ZvAudioUnit* controller(uint32_t index) const noexcept override
        {
            if (index == 2) return deck.get();
            if (index == 3) return library.get();
            return fake_.graph()->controller(index);
        }
        ZvObjectPtr<ZvString> controllerName(uint32_t) const override { return ZvString::string(); }
        bool start() override { return true; }
        bool stop() override { return true; }
        bool isRunning() const override { return true; }

        // The three rows cover the forms a parameter can take here: a description of two lines,
        // the id 0, and no description. The order matters, since the test compares the generated
        // text as a whole. adopt() takes over the reference that new made.
        ZvObjectPtr<DescribedUnit> deck =
            ZvObjectPtr<DescribedUnit>::adopt(new DescribedUnit({{64000, u"PlayerParameter_Run", u"Starts\nand stops"},
                                                                 {0, u"Unused", nullptr},
                                                                 {64531, u"PlayerParameter_LastFilter", nullptr}}));
        ZvObjectPtr<DescribedUnit> library =
            ZvObjectPtr<DescribedUnit>::adopt(new DescribedUnit({{66013, u"LibraryParameter_Run", nullptr}}));

    private:
        PluginTestKit::ZvFakeInputHost& fake_;
    };

    explicit DescribedHost(PluginTestKit::ZvFakeInputHost& fake) : fake_(fake), graph_(fake) {}
    AudioUnit::ZvAudioUnitGraph* graph() override { return &graph_; }
    // This and the calls below go on to the wrapped fake, so the claims made through this host are
    // seen there as well.
    void setDisabled(const ZvString* name, bool flag) override { fake_.setDisabled(name, flag); }
    void hostRestartPlugins(const ZvString* name) override { fake_.hostRestartPlugins(name); }
    void hostStopPlugins(const ZvString* name) override { fake_.hostStopPlugins(name); }
    void claimDevice(const ZvString* id) override { fake_.claimDevice(id); }
    bool isDeviceClaimed(const ZvString* id) override { return fake_.isDeviceClaimed(id); }

private:
    PluginTestKit::ZvFakeInputHost& fake_;
    Graph graph_;
};

// The expected lines are built from propertyNameTable(), so a new property needs no change here. A
// wrong id in the table would not show in this text; the test checks one id, 67059, as a plain
// number.
std::string propertyLines()
{
    std::string lines;
    for (const ZvPropertyName& row : propertyNameTable())
        lines += "zvx." + std::string(row.name) + " = " + std::to_string(row.id) + "\r\n";
    return lines;
}

// Adds pads and a map that records its calls to the common fixture. The usual course of a test is
// to add the devices, write the maps, start the driver, and then compare what calls(), boxes() or
// the fake devices recorded.
class UserInputDriverTest : public UserInputFixture
{
protected:
    // The source is what the map hears and the destination is where it sends. A pad with both
    // gives its instance a target port; one added as a source alone does not.
    void addPad(const std::string& name = "Test Pad")
    {
        midi->addSource(name);
        midi->addDestination(name);
    }
    // A MIDI map of the pad that records its calls.
    void writePadMap(const std::string& file = "pad.lua", const std::string& extra = "")
    {
        // Only the name is set here; the other keys keep the defaults of MapHeader. The name has
        // to match the pad's, since that is how a map finds its input.
        MapHeader header;
        header.name = "Test Pad";
        writeMap(file, mapText(header, recordingBody(extra)));
    }
    // Puts the count check and the text into one comparison: with none or several boxes the result
    // is, for example, "<2 boxes>", which no expected text equals and which tells the count in the
    // failure.
    std::string onlyBoxText()
    {
        const auto shown = boxes();
        return shown.size() == 1 ? shown[0].caption + "|" + shown[0].text
                                 : "<" + std::to_string(shown.size()) + " boxes>";
    }
};

TEST_F(UserInputDriverTest, StartInstallsTheSystemScriptsAndEngineConstants)
{
    // Wraps the fixture's fake host, so evaluate() and the devices work as in the other tests
    // while the parameters come from the described units.
    DescribedHost described(host);
    addPad();
    writePadMap();
    ASSERT_TRUE(driver->start(&described));

    // Each script was written whole and renamed into place: no work file is left beside them.
    std::set<std::string> expectedNames;
    for (const ZvSystemScript& script : kSystemScripts)
        expectedNames.insert(script.fileName);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(ZvInputDriverUser::systemFolderPath()))
        names.insert(entry.path().filename().string());
    // Comparing the sets finds both a script that is missing and a file that does not belong
    // there, such as a work file.
    EXPECT_EQ(names, expectedNames);

    for (const ZvSystemScript& script : kSystemScripts) {
        SCOPED_TRACE(script.fileName);
        const std::string content = readSystemFile(script.fileName);
        const std::string_view templateText = templateResource(script.resourceId);
        // Fatal, so that a missing script stops here and is not compared piece by piece.
        ASSERT_FALSE(content.empty());
        // The template up to its end marker, then CR LF.
        const size_t end = templateText.find(kTemplateEndMarker) + std::string_view(kTemplateEndMarker).size();
        // The 2 stands for the CR LF after the marker, which the comparison includes.
        EXPECT_EQ(content.substr(0, end + 2), std::string(templateText.substr(0, end)) + "\r\n");
        // With -p, luac parses the script and writes nothing. Its exit code is 0 when the script
        // has no syntax error.
        const std::string command =
            std::string(LUAC_PROGRAM) + " -p '" + ZvInputDriverUser::systemFolderPath() + "/" + script.fileName + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    const std::string engineParams = readSystemFile("engineparams.lua");
    const std::string_view templateText = templateResource(kEngineParamsResource);
    // What follows the template and its CR LF is the part written for this host.
    const std::string generated = engineParams.substr(templateText.size() + 2);
    // A description of two lines becomes two comment lines above its constant, and the parameter
    // with id 0 gets no line. The order is properties, deck parameters, library parameters, with
    // an empty line between the blocks.
    EXPECT_EQ(generated, propertyLines() + "\r\n-- Starts\r\n-- and stops\r\nzvx.PlayerParameter_Run = 64000\r\n"
                                           "zvx.PlayerParameter_LastFilter = 64531\r\n\r\n"
                                           "zvx.LibraryParameter_Run = 66013\r\n");
    // The file's text being right does not show that a map sees it, so the same constants are read
    // back in a running instance.
    EXPECT_EQ(evaluate(0, "zvx.PlayerParameter_Run == 64000"), "true");
    EXPECT_EQ(evaluate(0, "zvx.LibraryProperty_ExcludeFromAutoplay"), "67059");
    // The host is a local of this test while the driver belongs to the fixture, so the driver is
    // stopped before the host goes away.
    driver->stop(&described);
}

// A script found in the system folder before the start, and whether the start replaces it. The
// limit differs by script: 1.00 is outdated for mapper_mixer.lua but current for engineutils.lua.
struct VersionCase
{
    const char* file;
    const char* versionLine; // null: no version line at all
    int32_t precedingLines;
    bool rewritten;
};

TEST_F(UserInputDriverTest, OutdatedSystemScriptsAreRewrittenAndNewerOnesKept)
{
    const VersionCase cases[] = {
        {"mapper_mixer.lua", "-- {|Torvex template version:1.00|}", 0, true},
        {"mapper_mixer.lua", "-- {|Torvex template version:1.01|}", 0, false},
        {"mapper_mixer.lua", "-- {|Torvex template version:2.00|}", 0, false},
        {"engineutils.lua", "-- {|Torvex template version:0.99|}", 0, true},
        {"engineutils.lua", "-- {|Torvex template version:1.00|}", 100, false},
        {"engineutils.lua", "-- {|Torvex template version:1.00|}", 101, true},
        {"engineutils.lua", nullptr, 0, true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.versionLine ? c.versionLine : "none") + " after " +
                     std::to_string(c.precedingLines));
        std::string content(size_t(c.precedingLines), '\n');
        content += std::string(c.versionLine ? c.versionLine : "-- no version") + "\r\n-- kept\r\n";
        // Written before the start, because the versions are compared while the driver starts.
        writeSystemFile(c.file, content);
        // The result is not checked: there is no map, so start() fails, but the system scripts are
        // installed all the same.
        driver->start(&host);
        driver->stop(&host);
        // A rewrite loses the "-- kept" line, so comparing the whole content tells the two
        // outcomes apart.
        EXPECT_EQ(readSystemFile(c.file) != content, c.rewritten);
    }
}

TEST_F(UserInputDriverTest, NoMapsNoStart)
{
    EXPECT_FALSE(start());
    EXPECT_FALSE(driver->isRunning());
    // The system folder was made and filled even so.
    EXPECT_FALSE(readSystemFile("newcontroller.lua").empty());
}

TEST_F(UserInputDriverTest, DisabledInThePreferencesStartsNothing)
{
    auto preferences = ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get());
    ASSERT_TRUE(preferences->setObjectForKey(ZvNumber::numberWithBool(false).get(),
                                             ZvString::stringWithWideChars(u"enabled").get()));
    // The pad and its map are complete, so the preference is the one thing left that can stop the
    // driver.
    addPad();
    writePadMap();
    EXPECT_FALSE(start());
    // The preference is looked at before the scripts are installed, unlike the missing maps, which
    // leave a filled folder behind.
    EXPECT_FALSE(fs::exists(ZvInputDriverUser::systemFolderPath()));
    // Takes back the false stored above, so that a later test in the same process does not find
    // the driver switched off.
    preferences->setObjectForKey(nullptr, ZvString::stringWithWideChars(u"enabled").get());
}

// Seven map files lie side by side and three may run. The bodies of the others call error(), which
// would put up a box if one were loaded, so the later check for no boxes covers them too.
TEST_F(UserInputDriverTest, EnabledMapsRunOnTheirDevicesWithIndexesClaimsAndJogSettings)
{
    addPad("Test Pad");
    addPad("Other Pad");
    const std::string node = addHidDevice(0x04D8, 0xF00D, "Hid Pad");
    MapHeader pad;
    pad.name = "Test Pad";
    pad.jogwheelResolution = "500";
    writeMap("a_pad.lua", mapText(pad, recordingBody()));
    MapHeader other;
    other.name = "01 Other Pad"; // a port prefix before the input's name
    writeMap("b_other.txt", mapText(other, recordingBody()));
    MapHeader disabled = pad;
    disabled.enabled = "0";
    writeMap("c_disabled.lua", mapText(disabled, "error('a disabled map ran')"));
    MapHeader oldInterface = pad;
    oldInterface.interfaceVersion = "9999";
    writeMap("d_old.lua", mapText(oldInterface, "error('an old map ran')"));
    MapHeader hidMap;
    hidMap.type = "ControllerInputHid";
    hidMap.name = "Hid Pad";
    hidMap.vendorId = "04D8";
    hidMap.productId = "F00D";
    // The numbers are read in pairs of byte index and range: 3,2 is kept, 5,300 is limited to
    // 5,255, and the 7 without a partner is dropped.
    hidMap.dataFilter = "3,2,5,300,7";
    writeMap("e_hid.lua", mapText(hidMap, recordingBody()));
    MapHeader absent = pad;
    absent.name = "Missing Pad";
    writeMap("f_absent.lua", mapText(absent, "error('a map of an absent device ran')"));
    writeMap("g_notes.doc", mapText(pad, "error('not a map')"));
    // A system script is picked by its lower-case extension. This one would fail the load of each
    // map.
    writeSystemFile("MAPPER_X.LUA", "error('upper-case extension loaded')");

    ASSERT_TRUE(start());
    // Fatal, because the lines below access the instances by index.
    ASSERT_EQ(driver->instanceCount(), 3u);
    EXPECT_TRUE(boxes().empty());

    EXPECT_EQ(utf8Of(instance(0).name()), "Test Pad");
    EXPECT_EQ(instance(0).instanceIndex(), 0);
    EXPECT_TRUE(instance(0).hasTargetPort());
    // 44100 / (500 * kJogK) is about 158.76. The 500 comes from the map's header.
    EXPECT_DOUBLE_EQ(instance(0).jogFactor(), 44100.0 / (500 * kJogK));
    EXPECT_FALSE(instance(0).onlyChangedData());
    EXPECT_EQ(instance(0).controlSettings().JogwheelResolution, 500);
    EXPECT_EQ(instance(2).controlSettings().Type, ZvMapTypeHid);
    EXPECT_EQ(utf8Of(instance(1).name()), "Other Pad");
    EXPECT_EQ(instance(1).instanceIndex(), 0);
    EXPECT_EQ(instance(2).instanceIndex(), 0);
    EXPECT_DOUBLE_EQ(instance(2).jogFactor(), kDefaultJogFactor);
    const auto filters = instance(2).dataFilters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].byteIndex, 3);
    EXPECT_EQ(filters[0].range, 2);
    EXPECT_EQ(filters[1].byteIndex, 5);
    // The 300 of the header, limited to 255.
    EXPECT_EQ(filters[1].range, 255);

    // Claims: the map's name without its prefix and the input's key; the HID device path.
    EXPECT_TRUE(host.isDeviceClaimed(ZvString::stringWithWideChars(u"Test Pad00").get()));
    // The map's name "01 Other Pad" has lost its prefix, and the 01 at the end belongs to the
    // second input; the first one gives 00.
    EXPECT_TRUE(host.isDeviceClaimed(ZvString::stringWithWideChars(u"Other Pad01").get()));
    EXPECT_TRUE(host.isDeviceClaimed(instance(2).hidDevicePath()));
    // Every deck hears each map's jog-wheel resolution.
    for (uint32_t deck = 0; deck < 3; ++deck) {
        // A deck gets writes from more than one map, so the test looks for one of 500 among them
        // and does not ask for an exact list.
        bool heard500 = false;
        for (const auto& write : host.controller(deck).writes())
            heard500 = heard500 || (write.id == PlayerParameter_HL_JogWheelResolution && write.value == 500.0f);
        EXPECT_TRUE(heard500) << deck;
    }
    for (uint32_t at = 0; at < 3; ++at)
        EXPECT_EQ(calls(at, 1), "start 0");
    // With three instances running tick() returns 3, and after the stop it returns 0.
    EXPECT_EQ(driver->tick(), 3);
    EXPECT_TRUE(driver->stop(&host));
    EXPECT_EQ(driver->instanceCount(), 0u);
    EXPECT_EQ(driver->tick(), 0);
    EXPECT_FALSE(driver->isRunning());
}

// One map name fits both inputs. The first input is already claimed, so the map runs on the second
// one alone, but the index still counts the first.
TEST_F(UserInputDriverTest, AClaimedInputIsSkippedButTakesItsIndex)
{
    addPad("Test Pad");
    midi->addSource("Test Pad"); // the client's second port: "MIDIIN2 (Test Pad)"
    MapHeader pad;
    pad.name = "MIDIIN2 (Test Pad)"; // holds both input names
    writeMap("pad.lua", mapText(pad, recordingBody()));
    // The claim must be in place before the start and have the form the driver uses: the map's
    // name followed by 00 for the first input.
    host.markClaimed(u"MIDIIN2 (Test Pad)00");
    ASSERT_TRUE(start());
    ASSERT_EQ(driver->instanceCount(), 1u);
    EXPECT_EQ(utf8Of(instance(0).name()), "MIDIIN2 (Test Pad)");
    EXPECT_EQ(instance(0).instanceIndex(), 1);
    // addPad() made one destination, and the second source was added without one, so this instance
    // has nowhere to send to.
    EXPECT_FALSE(instance(0).hasTargetPort());
    EXPECT_EQ(evaluate(0, "InputLib.GetInstanceIdx()"), "1");
    EXPECT_TRUE(host.isDeviceClaimed(ZvString::stringWithWideChars(u"MIDIIN2 (Test Pad)01").get()));
}

TEST_F(UserInputDriverTest, MidiControllerReachesTheMapAndTheMapReachesTheController)
{
    addPad();
    writePadMap();
    ASSERT_TRUE(start());
    ASSERT_EQ(calls(0, 1), "start 0");
    // Drops the recorded start call, so that the comparison below holds the input alone.
    run(0, "calls = {}");

    const struct
    {
        // The status is in the lowest byte, then the two data bytes: 0x7F3C90 is 0x90 = 144, 0x3C
        // = 60 and 0x7F = 127.
        uint32_t message;
        const char* call;
    } input[] = {
        {0x7F3C90, "short 0 144 60 127"}, // note on
        {0x403C80, "short 0 144 60 0"},   // note off: a note on without velocity
        {0x6407B1, "short 0 177 7 100"},  // controller on channel 2
    };
    // Joined with "|" as calls() returns them, which also checks the order.
    std::string expected;
    for (const auto& message : input) {
        ASSERT_TRUE(midi->deliverShort(0, message.message, 0));
        expected += (expected.empty() ? "" : "|") + std::string(message.call);
    }
    EXPECT_EQ(calls(0, std::size(input)), expected);

    run(0, "calls = {}");
    ASSERT_TRUE(midi->deliverLong(0, {0xF0, 0x47, 0x01, 0x02, 0xF7}));
    // F0 and F7 are taken off. 0x47 = 71 comes first, then the number of bytes left, 2, and those
    // bytes.
    EXPECT_EQ(calls(0, 1), "sysex 0 71 2 1 2");

    const struct
    {
        // Values above a byte are cut to their low eight bits, so 0x190 is sent as 0x90. A nil
        // ends the message, which is why the F7 after it is not sent.
        const char* script;
        std::vector<uint8_t> bytes;
    } output[] = {
        {"InputLib.SendMidi(0xB0, 1, 2)", {0xB0, 0x01, 0x02}},
        {"InputLib.SendMidi(0x190, 0x101, 2)", {0x90, 0x01, 0x02}},
        {"InputLib.SendMidi(0xF0, 0x00, 0x40, nil, 0xF7)", {0xF0, 0x00, 0x40}},
    };
    for (const auto& c : output) {
        SCOPED_TRACE(c.script);
        const size_t before = midi->written(0).size();
        EXPECT_EQ(run(0, c.script), "");
        const auto written = midi->written(0);
        // Fatal and exact: back() needs an entry, and one call must make one message.
        ASSERT_EQ(written.size(), before + 1);
        EXPECT_EQ(written.back(), c.bytes);
    }
}

TEST_F(UserInputDriverTest, SafeModeKeepsTheNewestFiveThousandAndSendsThemInOrder)
{
    addPad();
    writePadMap();
    ASSERT_TRUE(start());
    size_t queued = 0;
    // A text that is no Lua result, so the check below fails if the callback did not run.
    std::string error = "<not run>";
    // The burst and the count in one call: no loop pass sends in between.
    ASSERT_TRUE(instance(0).runOnInstanceThread([&](lua_State* state) {
        // The counter is split over two data bytes, as MIDI data goes up to 127: i = 1000 is sent
        // as 7 and 104. This makes each message recognisable by its number.
        error = luaL_dostring(state, "InputLib.SetMidiSafeMode(true) for i = 0, 5999 do "
                                     "InputLib.SendMidi(0xB0, math.floor(i / 128) % 128, i % 128) end")
                    ? lua_tostring(state, -1)
                    : "";
        // Read on the instance's own thread, before that thread can go on to send.
        queued = instance(0).queuedMidiMessages();
    }));
    EXPECT_EQ(error, "");
    EXPECT_EQ(queued, kMidiQueueLimit);
    // Three messages are enough to see where the queue begins and that it keeps its order.
    ASSERT_TRUE(drainUntil([&] { return midi->written(0).size() >= 3; }));
    const auto written = midi->written(0);
    // 6000 - 5000 = the first 1000 were dropped.
    EXPECT_EQ(written[0], (std::vector<uint8_t>{0xB0, 1000 / 128, 1000 % 128}));
    EXPECT_EQ(written[1], (std::vector<uint8_t>{0xB0, 1001 / 128, 1001 % 128}));
}

// A full queue still goes out, to its last message, once the map stops.
TEST_F(UserInputDriverTest, AtTheStopTheSafeModeQueueIsSentToItsEnd)
{
    addPad();
    writePadMap();
    ASSERT_TRUE(start());
    // One less than the limit, so no message is dropped and the first one expected is number 0.
    constexpr int kQueued = int(kMidiQueueLimit) - 1;
    ASSERT_EQ(run(0, "InputLib.SetMidiSafeMode(true) for i = 0, " + std::to_string(kQueued - 1) +
                         " do InputLib.SendMidi(0xB0, math.floor(i / 128) % 128, i % 128) end"),
              "");
    {
        // Guards against a stop that does not return. The braces end the guard right after the
        // stop, so the checks below do not count towards its time.
        TestWatchdog watchdog("the driver's stop", 120.0);
        driver->stop(&host);
    }
    const auto written = midi->written(0);
    ASSERT_EQ(written.size(), size_t(kQueued));
    // Each message is compared with its number, so a lost, doubled or swapped one is found at its
    // place.
    for (int i = 0; i < kQueued; ++i)
        ASSERT_EQ(written[size_t(i)], (std::vector<uint8_t>{0xB0, uint8_t(i / 128 % 128), uint8_t(i % 128)})) << i;
}

TEST_F(UserInputDriverTest, HidControllerReachesTheMapAndTheMapWritesReports)
{
    const std::string node = startHidPad();
    run(0, "calls = {}");
    hid.queueReport(node, {0x01, 7, 8, 1, 2, 3});
    // The six bytes arrive as three calls, each with a key, a count and the bytes: one byte under
    // 65536, the last three under 2, and the bytes 7 and 8 under 3. The calls do not follow the
    // order of the bytes in the report.
    EXPECT_EQ(calls(0, 3), "hid 0 65536 1 1|hid 0 2 3 1 2 3|hid 0 3 2 7 8");

    EXPECT_EQ(run(0, "InputLib.WriteHid()"), "");
    // A call without bytes is no error and writes no report.
    EXPECT_TRUE(hid.writes(node).empty());
    EXPECT_EQ(run(0, "InputLib.WriteHid(0, 5, 6)"), "");
    ASSERT_EQ(hid.writes(node).size(), 1u);
    EXPECT_EQ(hid.writes(node)[0], (std::vector<uint8_t>{0, 5, 6}));
}

TEST_F(UserInputDriverTest, ScriptsLoadInOrderAndTheFirstFailureStopsTheLoad)
{
    addPad();
    writePadMap("pad.lua", "order[#order + 1] = 'map'");
    // Scripts that the driver installs itself need a current version line, or the start would
    // replace the content written here. mapper_zz.lua is not one of them and goes without.
    const std::string version = "-- {|Torvex template version:1.01|}\r\n";
    // The real script stays whole, because the others build on it. The table made at its end also
    // proves that it loads first: the others append to it, which would fail if it did not exist.
    const std::string utils = std::string(templateResource(131)) + "\r\norder = {'engineutils'}\r\n";
    writeSystemFile("engineutils.lua", utils);
    writeSystemFile("mapper_players.lua", version + "order[#order + 1] = 'mapper_players'\r\n");
    writeSystemFile("mapper_zz.lua", "order[#order + 1] = 'mapper_zz'\r\n");
    writeSystemFile("events_libutils.lua", version + "order[#order + 1] = 'events_libutils'\r\n");
    writeSystemFile("MAPPER_X.LUA", "order[#order + 1] = 'MAPPER_X'\r\n");
    ASSERT_TRUE(start());
    // MAPPER_X is missing from the expected list because its upper-case extension is not picked
    // up.
    EXPECT_EQ(evaluate(0, "table.concat(order, ' ')"), "engineutils mapper_players mapper_zz events_libutils map");
    driver->stop(&host);

    const struct
    {
        const char* file;
        const char* content; // null: the map is broken
        const char* text;    // the box's text up to the Lua message
        const char* where;
    } failures[] = {
        {"engineutils.lua", "-- {|Torvex template version:1.00|}\r\nx = = 1",
         "Load: engineutils failed.\nError:", "engineutils.lua:2:"},
        {"mapper_zz.lua", "error('mapper broke')", "Load mapper: mapper_zz failed.\nError:", "mapper broke"},
        {"events_libutils.lua", "-- {|Torvex template version:1.00|}\r\nerror('events broke')",
         "Load event utils: events_libutils failed.\nError:", "events broke"},
        {"pad.lua", nullptr, "Load plugin: pad failed.\nError:", "pad.lua:"},
    };
    // Input 0 is the pad of the first part. The first case counts up to 1, which is both the
    // number in the name of its pad and the index of its input.
    uint32_t input = 0;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.file);
        // The last start claimed its input for good: each case gets a pad of its own.
        const std::string name = "Pad " + std::to_string(++input);
        midi->addSource(name);
        MapHeader header;
        header.name = name;
        // In the last case the map itself is cut off in the middle of a table, which is a syntax
        // error.
        writeMap("pad.lua", mapText(header, failure.content ? "order[#order + 1] = 'map'" : "local x = {"));
        if (failure.content) writeSystemFile(failure.file, failure.content);
        // The boxes pile up over the cases, so new ones are recognised by the count.
        const size_t boxesBefore = boxes().size();
        EXPECT_FALSE(start());
        EXPECT_EQ(driver->instanceCount(), 0u);
        // A failed load must leave the input closed, so that others can open it.
        EXPECT_FALSE(midi->isInputOpen(input));
        // Every scan over the inputs tries the failing map again, and each try reports.
        const auto shown = boxes();
        ASSERT_GT(shown.size(), boxesBefore);
        EXPECT_EQ(shown.back().caption, "Error!");
        EXPECT_TRUE(shown.back().isError);
        // rfind() with position 0 matches at the beginning or not at all, so this asks whether the
        // text starts with the expected words.
        EXPECT_EQ(shown.back().text.rfind(failure.text, 0), 0u) << shown.back().text;
        EXPECT_NE(shown.back().text.find(failure.where), std::string::npos) << shown.back().text;
        driver->stop(&host);
        // Puts working scripts back, so that the next case fails in its own script and not in this
        // one.
        writeSystemFile("engineutils.lua", utils);
        writeSystemFile("mapper_zz.lua", "");
        writeSystemFile("events_libutils.lua", version);
    }
}

TEST_F(UserInputDriverTest, PrecompiledScriptsAreRefused)
{
    addPad();
    writePadMap();
    // No start has run yet, so the folder that luac writes to must be made here.
    fs::create_directories(ZvInputDriverUser::systemFolderPath());
    const std::string source = (fs::temp_directory_path() / "compiled.lua").string();
    std::ofstream(source) << "x = 1\n";
    // The output is bytecode under a name that the driver takes for a mapper script. The refusal
    // has to come from the content.
    const std::string command = std::string(LUAC_PROGRAM) + " -o '" + ZvInputDriverUser::systemFolderPath() +
                                "/mapper_compiled.lua' '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_FALSE(start());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text.rfind("Load mapper: mapper_compiled failed.", 0), 0u) << boxes()[0].text;
    EXPECT_NE(boxes()[0].text.find("precompiled"), std::string::npos);
}

TEST_F(UserInputDriverTest, IdleUserEventsAndListenEventsReachTheMap)
{
    addPad();
    writePadMap();
    ASSERT_TRUE(start());
    // The map counts its idle calls, and waiting for three shows that they keep coming.
    ASSERT_TRUE(drainUntil([&] { return evaluate(0, "(idles or 0) >= 3") == "true"; }));
    run(0, "calls = {}");

    // The value that the map's callback returns comes back to the caller.
    EXPECT_EQ(evaluate(0, "InputLib.TriggerUserEvent('go', 2)"), "answer");
    // As the calls recorded below show, the first argument 0 listens to a parameter and the 3 in
    // the next line to a property.
    EXPECT_EQ(evaluate(0, "InputLib.AddListenEvent(0, 4, 65006, 1, 2)"), "true");
    EXPECT_EQ(evaluate(0, "InputLib.AddListenEvent(3, 0, 66000, 0, 0)"), "true");
    host.controller(4).raiseParameter(65006, 1, 2, 0.5f);
    host.controller(4).raiseParameter(65006, 1, 3, 0.5f); // another element: not listened to
    host.controller(0).raiseProperty(66000, 0, 0);
    EXPECT_EQ(calls(0, 3), "user 0 go 2|parameter 0 4 65006 1 2 0.5|property 0 0 66000 0 0");

    EXPECT_EQ(evaluate(0, "InputLib.RemoveListenEvent(0, 4, 65006, 1, 2)"), "true");
    // The listener is gone by then, so a second removal finds nothing and says so.
    EXPECT_EQ(evaluate(0, "InputLib.RemoveListenEvent(0, 4, 65006, 1, 2)"), "false");
    host.controller(4).raiseParameter(65006, 1, 2, 0.25f);
    // Raised after the parameter and still listened to: once this property has arrived, the
    // parameter's event would have been in the list before it.
    host.controller(0).raiseProperty(66000, 0, 0);
    EXPECT_EQ(calls(0, 4), "user 0 go 2|parameter 0 4 65006 1 2 0.5|property 0 0 66000 0 0|property 0 0 66000 0 0");
}

TEST_F(UserInputDriverTest, MessageBoxesGoToTheGuiThreadOneAtATime)
{
    addPad();
    writePadMap();
    ASSERT_TRUE(start());
    // Both calls are in one chunk, so the second comes while the first box is still open or
    // waiting, and it is dropped.
    EXPECT_EQ(run(0, "InputLib.ShowMessageBox('a', 1, true) InputLib.ShowMessageBox('dropped')"), "");
    ASSERT_TRUE(drainUntil([&] { return !boxes().empty(); }));
    // Runs what is left in the queue, so that a second box that was wrongly queued would show up
    // in the count below.
    gui.drain();
    EXPECT_EQ(onlyBoxText(), "Information|a1.00 true ");
    EXPECT_FALSE(boxes()[0].isError);
    // Once the box closed, the next one shows.
    EXPECT_EQ(run(0, "InputLib.ShowMessageBox('a', nil, 'b')"), "");
    ASSERT_TRUE(drainUntil([&] { return boxes().size() == 2; }));
    EXPECT_EQ(boxes()[1].text, "a");
}

TEST_F(UserInputDriverTest, StopEndsAnInstanceWaitingForTheGuiThread)
{
    addPad();
    writePadMap("pad.lua",
                "function OnShortMidiFromController() loaded = InputLib.SetProperty(0, 66000, 0, 0, {Id = 5}) end");
    ASSERT_TRUE(start());
    ASSERT_EQ(calls(0, 1), "start 0");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // The GUI thread (this one) does not run the track load, so the script waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If stop() waited for the callback to finish by itself, the two threads would wait for each
    // other for good, since this one is the GUI thread the script needs.
    const auto before = std::chrono::steady_clock::now();
    driver->stop(&host);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // Runs what the script left in this thread's queue while the fixture still exists.
    gui.drain();
}

TEST_F(UserInputDriverTest, StopEndsALoopingCallback)
{
    addPad();
    // The loop makes no library call at which it could be stopped, so the stop has to reach into
    // running Lua code.
    writePadMap("pad.lua", "function OnShortMidiFromController() spinning = true while true do end end");
    ASSERT_TRUE(start());
    ASSERT_EQ(calls(0, 1), "start 0");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // Gives the instance time to take the note and enter the loop before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = std::chrono::steady_clock::now();
    driver->stop(&host);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(UserInputDriverTest, AMapThatLoopsWhileLoadingFails)
{
    addPad();
    // The loop is in the body of the map itself, so start() does not return until the load is
    // given up. The message speaks of 10 s, and the test takes about that long.
    writePadMap("pad.lua", "while true do end");
    EXPECT_FALSE(start());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text.rfind("Load plugin: pad failed.\nError:", 0), 0u);
    EXPECT_NE(boxes()[0].text.find("longer than 10 s"), std::string::npos);
}

// Holds an input open, as another program would.
class HeldInput final : public Platform::MidiInputHandler
{
public:
    void midiShortMessage(uint32_t, uint32_t) override {}
    void midiLongData(const uint8_t*, size_t) override {}
};

TEST_F(UserInputDriverTest, AMidiInputThatDoesNotOpenFailsTheMap)
{
    addPad();
    writePadMap();
    // Declared before the open input that refers to it, so it is destroyed after it.
    HeldInput holder;
    // While this is held, the driver's own attempt to open input 0 fails.
    const std::unique_ptr<Platform::MidiInput> held = midi->openInput(0, holder);
    ASSERT_TRUE(held);
    EXPECT_FALSE(start());
    EXPECT_EQ(driver->instanceCount(), 0u);
    EXPECT_EQ(onlyBoxText(), "Error!|Could not open midi input port");
}

TEST_F(UserInputDriverTest, AHidDeviceThatDoesNotOpenFailsTheMap)
{
    // The test meets the moment between listing the device and opening it. The map's body runs in
    // that gap: it writes parameter 64000 as a signal and then loops until 64001 reads 1.
    const std::string node = addHidDevice(0x1234, 0x0001, "Hid Pad");
    MapHeader header;
    header.type = "ControllerInputHid";
    header.name = "Hid Pad";
    header.vendorId = "1234";
    header.productId = "0001";
    // The device was listed; while the map loads it stops opening (the map says when it loads,
    // and waits until the test has refused the device).
    writeMap("hid.lua", mapText(header, recordingBody(R"(
InputLib.ScheduleParameter(0, 64000, 0, 0, 1, 0)
while InputLib.GetScheduledParameter(0, 64001, 0, 0) ~= 1 do end)")));
    // A thread of its own, because start() keeps this one busy for the whole load.
    std::thread refuser([&] {
        // Less than the 10 s a load may take, so the map is let go before its loop would be
        // stopped for another reason and fail with another text.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (host.controller(0).writes().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The refusal comes before the value that lets the map go on. The other way round, the
        // driver could open the device first.
        hid.setOpenRefused(node, true);
        host.controller(0).setValue(64001, 0, 0, 1.0f);
    });
    const bool started = start();
    // Joined before the checks, since the thread refers to locals of this test.
    refuser.join();
    EXPECT_FALSE(started);
    EXPECT_EQ(driver->instanceCount(), 0u);
    EXPECT_EQ(onlyBoxText(), "Error!|Could not open hid port");
}

// The host of the fake graph that records which plug-ins a map switches off or on.
class DisablingHost final : public ZvInputHost
{
public:
    explicit DisablingHost(PluginTestKit::ZvFakeInputHost& fake) : fake_(fake) {}
    AudioUnit::ZvAudioUnitGraph* graph() override { return fake_.graph(); }
    // Records the call and does not pass it on to the fake.
    void setDisabled(const ZvString* name, bool flag) override
    {
        // The map calls from the instance's thread while the test reads the list from its own.
        std::lock_guard lock(mutex_);
        calls_.push_back(utf8Of(name) + (flag ? " off" : " on"));
    }
    void hostRestartPlugins(const ZvString* name) override { fake_.hostRestartPlugins(name); }
    void hostStopPlugins(const ZvString* name) override { fake_.hostStopPlugins(name); }
    void claimDevice(const ZvString* id) override { fake_.claimDevice(id); }
    bool isDeviceClaimed(const ZvString* id) override { return fake_.isDeviceClaimed(id); }
    std::vector<std::string> calls()
    {
        // Returns a copy made under the lock, so the caller can read it while more calls arrive.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    PluginTestKit::ZvFakeInputHost& fake_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(UserInputDriverTest, DisableDriverSwitchesTheNamedPlugInOffAndOn)
{
    addPad();
    writePadMap();
    DisablingHost disabling(host);
    ASSERT_TRUE(driver->start(&disabling));
    // Without the second argument the plug-in is switched on, and without any the name is empty,
    // which gives the entry " on".
    EXPECT_EQ(run(0, "InputLib.DisableDriver('Torvex Vinyl', true) InputLib.DisableDriver('Torvex Vinyl') "
                     "InputLib.DisableDriver()"),
              "");
    EXPECT_EQ(disabling.calls(), (std::vector<std::string>{"Torvex Vinyl off", "Torvex Vinyl on", " on"}));
    // A table is no name: the call raises a Lua error, and the next line shows that nothing
    // reached the host.
    EXPECT_NE(run(0, "InputLib.DisableDriver({})"), "");
    EXPECT_EQ(disabling.calls().size(), 3u);
    driver->stop(&disabling);
}

TEST_F(UserInputDriverTest, IdentityOfTheDriver)
{
    ZvObjectPtr<ZvString> name;
    driver->name(&name);
    EXPECT_EQ(utf8Of(name.get()), "Torvex User defined input");
    driver->menuTitle(&name);
    EXPECT_EQ(utf8Of(name.get()), "Controller mapping...");
    // The name is found inside the device's path and without regard to case.
    EXPECT_TRUE(driver->matchesDevice(ZvString::stringWithWideChars(u"usb#torvex user defined input#1").get()));
    EXPECT_FALSE(driver->matchesDevice(nullptr));
    ZvObjectPtr<ZvArray> settings;
    driver->settings(&settings);
    // The pointer stays null: this driver offers no settings.
    EXPECT_FALSE(settings);
}

} // namespace

namespace {

// A check of the test that the instance's thread does not take in time is withdrawn: it never
// runs later, when the caller's values it refers to are gone. The thread is held in the first
// note's callback, in a library call that this (GUI) thread answers only when it drains.
TEST_F(UserInputDriverTest, ACheckTheThreadDidNotTakeInTimeNeverRunsLater)
{
    // Controller 3 now answers on this thread, so the map's GetProperty(3, ...) waits until the
    // test drains its queue. The property set before that call tells the test that the callback
    // has begun, and the one after it that it has gone on.
    host.controller(3).answerOnThread(Threads::ZvThread::currentThread(), nullptr);
    startPad(R"(function OnShortMidiFromController(id, ts, status, d1)
  InputLib.SetProperty(0, 66999, 0, 0, d1)
  InputLib.GetProperty(3, 67023, 0, 0)
  InputLib.SetProperty(0, 66998, 0, 0, d1)
end)");
    // A fatal failure inside startPad() ends that function alone, so the test has to leave by
    // itself.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // Held now: nothing of this thread's queue runs until it drains.
    ASSERT_TRUE(PluginTestKit::waitUntil([&] { return !host.controller(0).propertySets().empty(); }));
    // Shared with the lambda, so that a check that ran too late would still write to living memory
    // and be seen below.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The thread is held, so after 0.1 s the call gives up and returns false.
    EXPECT_FALSE(instance(0).runOnInstanceThread([ran](lua_State*) { ran->store(true); }, 0.1));
    // Draining answers the library call. The second property set shows that the callback has got
    // past it.
    ASSERT_TRUE(drainUntil([&] { return host.controller(0).propertySets().size() >= 2; }));
    // Posted after the withdrawn one: once it ran, the thread has passed the other.
    ASSERT_TRUE(instance(0).runOnInstanceThread([](lua_State*) {}));
    EXPECT_FALSE(ran->load());
}

} // namespace

namespace {

// The wizard's learn mode as a receiver: the second byte (data1) of every message it got.
class LearnedNotes final : public ZvLearnDataReceiver
{
public:
    void handleLearnData(const ZvDictionary* record) override
    {
        // A record without data, or with fewer than two bytes, is passed over.
        auto* data = static_cast<ZvData*>(record->objectForKey(ZvString::stringWithWideChars(kLearnDataKey).get()));
        if (data && data->length() >= 2) notes.push_back(data->bytes()[1]);
    }
    std::vector<int> notes; // GUI thread
};

// With the wizard open, only a test run holds the instance against input: a message that comes
// while the map's callback runs reaches the learn mode and the map. The first note's callback is
// held in a library call that this (GUI) thread answers when it drains.
TEST_F(UserInputDriverTest, WithTheWizardOpenInputThatComesDuringACallbackIsNotLost)
{
    // The same hold as in the test above, but the map asks controller 3 only for note 60, so the
    // second note runs through.
    host.controller(3).answerOnThread(Threads::ZvThread::currentThread(), nullptr);
    startPad(R"(function OnShortMidiFromController(id, ts, status, d1)
  calls[#calls + 1] = "note " .. d1
  InputLib.SetProperty(0, 66999, 0, 0, d1)
  if d1 == 60 then InputLib.GetProperty(3, 67023, 0, 0) end
end)");
    if (HasFatalFailure()) return;
    LearnedNotes learned;
    driver->setWizardOpen(true);
    driver->setLearnDataReceiver(&learned);
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    // Held now: nothing of this thread's queue runs until it drains.
    ASSERT_TRUE(PluginTestKit::waitUntil([&] { return !host.controller(0).propertySets().empty(); }));
    // 0x3D is note 61. It arrives while the callback of note 60 is still held, which is the moment
    // this test is about.
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3D90, 0));
    // Waits for both ways the input goes: the map has handled two notes and the learn mode has got
    // two. The result is kept so that the receiver can be taken off before the checks.
    const bool both =
        drainUntil([&] { return host.controller(0).propertySets().size() >= 2 && learned.notes.size() >= 2; });
    // The receiver is a local of this test, so the driver must let go of it before the test ends.
    driver->setLearnDataReceiver(nullptr);
    EXPECT_TRUE(both);
    EXPECT_EQ(learned.notes, (std::vector<int>{60, 61}));
    // Both notes reach the map once each and in the order they were played.
    EXPECT_EQ(calls(0, 3), "start 0|note 60|note 61");
    driver->setWizardOpen(false);
}

} // namespace
