// A Lua 5.1 state opened as the user driver opens its instances' states (base without the load
// functions, string, table, math) with a recording InputLib: every engine write, display output,
// MIDI or HID write is kept as one text line ("ScheduleParameter 0 64040 0 0 1 0"), reads are
// answered from a value table that the writes update, and `record(...)` lets a test's Lua
// function log its arguments the same way.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

struct lua_State;

namespace AuthoringTest {

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// A template's text up to and including its end marker: what the driver installs before its CR LF.
std::string templateUpToEndMarker(int resourceId);

class ScriptState
{
public:
    ScriptState();
    ~ScriptState();
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    // Runs a chunk; empty when it succeeded, else Lua's error text.
    std::string run(std::string_view chunk, const char* name = "chunk");
    // Loads the template of the resource id up to and including its end marker, as installed.
    std::string runTemplate(int resourceId);
    // Defines zvx.<name> for every parameter of the engine's controllers and every property the
    // driver appends, as an installed "engineparams.lua" does.
    void defineEngineIds();
    // Loads every system script in the driver's order.
    std::string loadSystemScripts();

    // The value of a Lua expression as tostring gives it; "<error: ...>" when it fails.
    std::string evaluate(std::string_view expression);

    // Engine values the reads answer, keyed by (element, id, scope, element).
    using Address = std::tuple<int, int, int, int>;
    void setValue(int element, std::string_view idName, int scope, int subElement, double value);
    void setProperty(int element, std::string_view idName, std::string_view luaValue);
    int id(std::string_view idName);
    void setActivePlayer(int player) { activePlayer_ = player; }

    // The lines recorded since the last call.
    std::vector<std::string> takeCalls();

private:
    static ScriptState& of(lua_State* state);
    static std::string argumentsText(lua_State* state, int first);
    static int recordCall(lua_State* state);
    static int getScheduledParameter(lua_State* state);
    static int scheduleParameter(lua_State* state);
    static int getProperty(lua_State* state);
    static int setProperty(lua_State* state);
    static int getActivePlayer(lua_State* state);
    static int setActivePlayer(lua_State* state);
    static int bitOperation(lua_State* state);

    lua_State* state_ = nullptr;
    std::map<Address, double> values_;
    std::map<std::pair<int, int>, int> propertyRefs_; // (element, id) -> registry reference
    std::vector<std::string> calls_;
    int activePlayer_ = 1;
};

} // namespace AuthoringTest
