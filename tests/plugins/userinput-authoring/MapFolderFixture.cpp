/*
 * Sets up a scratch folder and a generator with no selected map for each test, and supplies
 * helpers that convert between UTF-8 and the library's strings. The foundation starts before the
 * suite's first fixture is constructed, because the constructor already creates a generator.
 * System scripts and maps are real files under that one folder, which the destructor deletes.
 */
#include "MapFolderFixture.h"

#include "ScriptStateFixture.h"

#include "foundation/ZvFoundation.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/templates/ZvScriptTemplates.h"

#include <atomic>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Zelvora;

namespace AuthoringTest {

void writeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

ZvObjectPtr<ZvString> text(const std::string& utf8)
{
    return UserInput::stringFromUtf8(utf8);
}

std::string utf8(const ZvString* string)
{
    return string ? UserInput::utf8Of(string) : std::string("<null>");
}

std::vector<std::string> utf8s(const std::vector<ZvObjectPtr<ZvString>>& strings)
{
    std::vector<std::string> result;
    for (const auto& string : strings) result.push_back(utf8(string.get()));
    return result;
}

std::vector<ZvObjectPtr<ZvString>> texts(const std::vector<std::string>& utf8s)
{
    std::vector<ZvObjectPtr<ZvString>> result;
    for (const std::string& one : utf8s) result.push_back(text(one));
    return result;
}

std::string newMapText()
{
    const std::string templateText = templateUpToEndMarker(128);
    // The first CR LF after the start marker ends the marker's own line, so + 2 lands on the first
    // body line.
    const size_t start = templateText.find("\r\n", templateText.find("{|Torvex template start|}")) + 2;
    // Searching backwards from the end marker finds the CR LF before its line, and + 2 keeps that
    // ending in the result.
    const size_t end = templateText.rfind("\r\n", templateText.find("{|Torvex template end|}")) + 2;
    return templateText.substr(start, end - start);
}

void MapFolder::SetUpTestSuite()
{
    ASSERT_TRUE(ZvFoundationInitialize());
}

void MapFolder::TearDownTestSuite()
{
    ZvFoundationTerminate();
}

MapFolder::MapFolder()
{
    static std::atomic<int> serial{0};
    // The process id separates test programs that run at once, the counter separates fixtures
    // within one process.
    folder = fs::temp_directory_path() /
             ("map-sections-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)));
    fs::remove_all(folder);
    fs::create_directories(systemFolder());
    generator = ZvLuaCodeGenerator::create();
    generator->clearFilePath();
}

MapFolder::~MapFolder()
{
    fs::remove_all(folder);
}

void MapFolder::installSystemScripts()
{
    for (const UserInput::ZvSystemScript& script : UserInput::kSystemScripts)
        writeFile(systemFolder() / script.fileName, templateUpToEndMarker(script.resourceId) + "\r\n");
}

void MapFolder::openMap(const std::string& name, std::string_view content)
{
    writeFile(folder / name, content);
    generator->openMap(text((folder / name).string()).get(), nullptr);
}

} // namespace AuthoringTest
