/*
 * Builds the inputs for map-authoring tests and checks generated Lua for syntax errors. The record
 * builders convert their text through one string helper, which the folder fixture also uses for
 * paths. Constructing the fixture installs the template script that newMap relies on, while
 * openFile supplies its own content. Both hand back a fresh generator bound to a file inside that
 * folder.
 */
#include "GeneratedMapFixture.h"

#include "ScriptStateFixture.h"

#include <lua5.1/lua.hpp>

#include <fstream>
#include <unistd.h>

using namespace Zelvora;
namespace fs = std::filesystem;

namespace AuthoringTest {

ZvMapHeader headerOf(int32_t type)
{
    ZvMapHeader header;
    header.Type = type;
    return header;
}

ZvObjectPtr<ZvString> str(std::string_view utf8)
{
    // A string_view need not end in a null, so the std::string copy supplies the terminator.
    return ZvString::stringWithUTF8String(std::string(utf8).c_str());
}

ZvAssignedControl control(int32_t type, int32_t byteOrStatus, int32_t code, int32_t value2, std::string_view name)
{
    ZvAssignedControl result;
    result.controlType = type;
    result.code0 = byteOrStatus;
    result.code = code;
    result.value2 = value2;
    result.name = str(name);
    return result;
}

ZvMapEntry entry(std::string_view section, std::string_view shiftCode, std::string_view controlRef,
                 std::string_view function, int32_t sectionIdx)
{
    ZvMapEntry result;
    result.sectionIdx = sectionIdx;
    result.section = str(section);
    result.shiftCode = str(shiftCode);
    result.controlName = str(controlRef);
    result.functionName = str(function);
    return result;
}

std::string luaCompileError(std::string_view chunk)
{
    lua_State* state = luaL_newstate();
    std::string error;
    // Loading compiles the chunk without running it, so runtime errors go unnoticed.
    if (luaL_loadbuffer(state, chunk.data(), chunk.size(), "generated") != 0)
        error = lua_tostring(state, -1) ? lua_tostring(state, -1) : "(no message)";
    // Closing the state frees Lua's message, so it must already be copied into error.
    lua_close(state);
    return error;
}

namespace {

fs::path uniqueFolder()
{
    static int count = 0;
    // The process id separates concurrent runs and the counter separates folders within one:
    // process 42 gets generated-maps-42-1, then generated-maps-42-2.
    return fs::temp_directory_path() / ("generated-maps-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
}

} // namespace

TemplateMapFolder::TemplateMapFolder() : path(uniqueFolder())
{
    // Process ids get reused, so a folder left by an earlier run may already have this name.
    fs::remove_all(path);
    fs::create_directories(path / "ZvSystem");
    writeFile(path / "ZvSystem/newcontroller.lua", templateUpToEndMarker(128) + "\r\n");
}

TemplateMapFolder::~TemplateMapFolder()
{
    fs::remove_all(path);
}

// Returns null if either creating the map or writing its header fails.
ZvObjectPtr<ZvLuaCodeGenerator> TemplateMapFolder::newMap(const std::string& name, ZvMapHeader& header)
{
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    generator->clearFilePath();
    if (!generator->createMapFromTemplate(str((path / name).string()).get())) return nullptr;
    if (!generator->writeMapHeader(true, header)) return nullptr;
    return generator;
}

ZvObjectPtr<ZvLuaCodeGenerator> TemplateMapFolder::openFile(const std::string& name, std::string_view content)
{
    writeFile(path / name, content);
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    generator->clearFilePath();
    generator->openMap(str((path / name).string()).get(), nullptr);
    return generator;
}

} // namespace AuthoringTest
