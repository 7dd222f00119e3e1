// The authoring with the user driver: the driver's start installs the real system scripts, a
// new map made from the installed template loads only after its header was written once, and
// then runs with the system scripts in the controller's Lua state; a DirectConnect line made for
// one of two identical controllers is driven by that one.
#include "GeneratedMapFixture.h"
#include "ScriptStateFixture.h"

#include "app/ZvPlayerParameters.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvDirectConnectLines.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/templates/ZvScriptTemplates.h"
#include "tests/plugins/userinput/UserInputFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace Zelvora;
using namespace Zelvora::UserInput;
namespace fs = std::filesystem;

namespace {

using AuthoringTest::readFile;

std::map<std::string, std::string> folderBytes(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

class AuthoringEndToEnd : public UserInputTest::UserInputFixture
{
protected:
    fs::path mapFolder() const { return ZvInputDriverUser::mapFolderPath(); }
    fs::path systemFolder() const { return ZvInputDriverUser::systemFolderPath(); }

    // A new map of the pad from the installed template, its header written once when asked.
    void createPadMap(const std::string& fileName, bool writeHeader)
    {
        ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
        generator->clearFilePath();
        const ZvObjectPtr<ZvString> path = ZvString::stringWithUTF8String((mapFolder() / fileName).c_str());
        ASSERT_TRUE(generator->createMapFromTemplate(path.get()));
        if (!writeHeader) return;
        ZvMapHeader header;
        ASSERT_TRUE(generator->openMap(path.get(), &header));
        header.Type = ZvMapTypeMidi;
        header.Name = ZvString::stringWithUTF8String("Test Pad");
        ASSERT_TRUE(generator->writeMapHeader(true, header));
    }
};

} // namespace

TEST_F(AuthoringEndToEnd, StartInstallsTheTemplatesOnceAndASecondStartChangesNoByte)
{
    writeMap("placeholder.txt", "-- not a map\n");
    driver->start(&host);
    driver->stop(&host);
    size_t count = 0;
    const ZvScriptTemplate* templates = scriptTemplates(count);
    ASSERT_EQ(count, std::size(kSystemScripts));
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(templates[index].fileName);
        EXPECT_STREQ(kSystemScripts[index].fileName, templates[index].fileName);
        const std::string installed = readFile(systemFolder() / templates[index].fileName);
        const std::string expected = AuthoringTest::templateUpToEndMarker(templates[index].resourceId);
        if (templates[index].resourceId == kEngineParamsResource) {
            // The engine's ids follow the template.
            EXPECT_EQ(installed.substr(0, expected.size() + 2), expected + "\r\n");
            EXPECT_NE(installed.find("zvx.PlayerProperty_Track = 66000\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(installed, expected + "\r\n");
        }
    }
    const auto before = folderBytes(systemFolder());
    driver->start(&host);
    driver->stop(&host);
    EXPECT_EQ(folderBytes(systemFolder()), before);
}

TEST_F(AuthoringEndToEnd, NewMapRunsAfterItsHeaderWasWrittenOnce)
{
    midi->addSource("Test Pad");
    midi->addDestination("Test Pad");
    writeMap("placeholder.txt", "-- not a map\n");
    driver->start(&host); // installs the system scripts
    driver->stop(&host);

    createPadMap("Pad.lua", false);
    EXPECT_FALSE(start()); // interface version 0: not loaded
    EXPECT_EQ(driver->instanceCount(), 0u);
    driver->stop(&host);

    createPadMap("Pad.lua", true);
    ASSERT_TRUE(start());
    ASSERT_EQ(driver->instanceCount(), 1u);
    EXPECT_EQ(boxes().size(), 0u);
    // The system scripts are loaded, the map's start ran and the pad's notes reach the map.
    EXPECT_EQ(evaluate(0, "type(section_mixer.SetCrossFade)"), "function");
    EXPECT_EQ(evaluate(0, "type(zvxLibUtils.DisplayTrackTime)"), "function");
    EXPECT_EQ(evaluate(0, "type(zvxUtil.jogSectionInitDone)"), "table");
    EXPECT_EQ(run(0, "zvx.OnShortMidiFromController = function(i, t, s, d1, d2) seen = s * 0x100 + d1 end"), "");
    ASSERT_TRUE(midi->deliverShort(0, 0x7F3C90, 0));
    EXPECT_TRUE(drainUntil([&] { return evaluate(0, "seen") == std::to_string(0x903C); }));
}

TEST_F(AuthoringEndToEnd, OnlyTxtAndLuaFilesDirectlyInTheMapFolderAreMaps)
{
    midi->addSource("Test Pad");
    midi->addDestination("Test Pad");
    writeMap("placeholder.txt", "-- not a map\n");
    driver->start(&host);
    driver->stop(&host);
    struct Case
    {
        const char* file;
        bool runs;
    };
    const Case cases[] = {{"pad.txt", true}, {"pad.LUA", false}, {"sub/pad.lua", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::create_directories((mapFolder() / c.file).parent_path());
        createPadMap("made.lua", true);
        fs::rename(mapFolder() / "made.lua", mapFolder() / c.file);
        EXPECT_EQ(start(), c.runs);
        EXPECT_EQ(driver->instanceCount(), c.runs ? 1u : 0u);
        driver->stop(&host);
        fs::remove(mapFolder() / c.file);
    }
}

namespace {

// Two identical HID controllers run one map as its instances 0 and 1. The wizard's DirectConnect
// line for the slider of the second (its first value byte on cookie 3) is driven by that
// controller alone; the same slider of the first reaches the map's callback.
TEST_F(AuthoringEndToEnd, ADirectConnectionDrivesOnlyTheInstanceItsControlBelongsTo)
{
    const std::string first = addHidDevice(0x1234, 0x0001, "Hid Pad");
    const std::string second = addHidDevice(0x1234, 0x0001, "Hid Pad");
    const ZvMapEntry slider = AuthoringTest::entry("player(1)", "<None>", "Slider:03 00 10000 name:Fader_1", "Pitch", 1);
    const std::optional<std::string> line = directConnectLineFor(
        AuthoringTest::headerOf(ZvMapTypeHid), slider,
        {" section_players.Pitch," + std::to_string(PlayerParameter_HL_Pitch) + ",0,0"});
    ASSERT_TRUE(line);
    UserInputTest::MapHeader header;
    header.type = "ControllerInputHid";
    header.name = "Hid Pad";
    header.vendorId = "1234";
    header.productId = "0001";
    writeMap("pads.lua", mapText(header, UserInputTest::recordingBody("\n" + *line + "\n")));
    ASSERT_TRUE(start());
    ASSERT_EQ(driver->instanceCount(), 2u);
    ASSERT_NE(utf8Of(instance(0).hidDevicePath()).find(first + "#"), std::string::npos);
    ASSERT_TRUE(drainUntil([&] { return hid.readAttempts(first) > 0 && hid.readAttempts(second) > 0; }));

    auto pitchWrites = [&] {
        std::vector<float> values;
        for (const auto& write : host.controller(0).writes())
            if (write.id == PlayerParameter_HL_Pitch) values.push_back(write.value);
        return values;
    };
    // The first controller's slider is no connection of its instance: the callback gets it.
    hid.queueReport(first, {0, 0, 0, 0, 0, 0});
    hid.queueReport(first, {0, 64, 0, 0, 0, 0});
    ASSERT_TRUE(drainUntil([&] { return calls(0).find("hid 0 3 2 64 0") != std::string::npos; })) << calls(0);
    EXPECT_TRUE(pitchWrites().empty());
    // The second's drives the deck and does not reach the callback.
    hid.queueReport(second, {0, 0, 0, 0, 0, 0});
    hid.queueReport(second, {0, 128, 0, 0, 0, 0});
    ASSERT_TRUE(drainUntil([&] { return !pitchWrites().empty(); }));
    EXPECT_EQ(calls(1).find("hid 1 3 2 128 0"), std::string::npos) << calls(1);
}

} // namespace
