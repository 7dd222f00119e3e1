// A map folder of its own per test with its "ZvSystem" folder, a generator, and the system
// scripts installed from the built-in templates as the driver installs them.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace AuthoringTest {

void writeFile(const std::filesystem::path& path, std::string_view bytes);
Zelvora::ZvObjectPtr<Zelvora::ZvString> text(const std::string& utf8);
std::string utf8(const Zelvora::ZvString* string);
std::vector<std::string> utf8s(const std::vector<Zelvora::ZvObjectPtr<Zelvora::ZvString>>& strings);
std::vector<Zelvora::ZvObjectPtr<Zelvora::ZvString>> texts(const std::vector<std::string>& utf8s);
// The new-controller template's lines strictly between its start and end markers, CR LF ended.
std::string newMapText();

class MapFolder : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    MapFolder();
    ~MapFolder() override;

    std::filesystem::path systemFolder() const { return folder / "ZvSystem"; }
    // Every system script, as installed.
    void installSystemScripts();
    // Writes the map and opens it in the generator.
    void openMap(const std::string& name, std::string_view content);
    std::filesystem::path mapPath(const std::string& name) const { return folder / name; }

    std::filesystem::path folder;
    Zelvora::ZvObjectPtr<Zelvora::ZvLuaCodeGenerator> generator;
};

} // namespace AuthoringTest
