/*
 * Runs the user input script templates in a bare Lua 5.1 state and lets a test see what they ask
 * of the engine. The constructor builds an InputLib table of C++ functions that find their
 * ScriptState through the Lua registry, answer reads from maps and log many of the calls as text
 * lines. A test calls loadSystemScripts first, since the id lookups behind setValue and
 * setProperty need the zvx table filled. It then seeds values, runs chunks and compares what
 * takeCalls returns.
 */
#include "ScriptStateFixture.h"

#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/templates/ZvScriptTemplates.h"

#include <lua5.1/lua.hpp>

#include <fstream>
#include <stdexcept>

namespace AuthoringTest {

namespace {

// The order matters only for numbering: defineEngineIds hands out numbers by position in this
// list.
constexpr const char* kEngineParameterNames[] = {
#include "EngineParameterNames.inc"
};

constexpr std::string_view kEndMarker = "{|Torvex template end|}";
// The driver's order: constants and utilities first, then the mappers, then the event utilities.
constexpr int kSystemScriptOrder[] = {130, 131, 133, 134, 135, 136, 137};

// Anything Lua can't read as a number, a missing argument included, becomes -1, so it still forms
// a usable map key. Numeric strings are converted.
int toInteger(lua_State* state, int index)
{
    return lua_isnumber(state, index) ? int(lua_tointeger(state, index)) : -1;
}

} // namespace

// Binary mode keeps line endings as stored. A file that can't be opened gives an empty string, not
// an error.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The marker itself is kept and all text after it is dropped. An empty result means the marker
// wasn't found, which runTemplate turns into an error message.
std::string templateUpToEndMarker(int resourceId)
{
    const std::string_view text = Zelvora::UserInput::scriptTemplate(resourceId);
    const size_t end = text.find(kEndMarker);
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + kEndMarker.size()));
}

ScriptState::ScriptState()
{
    state_ = luaL_newstate();
    // Only these four libraries are opened, so scripts have no io, os or require.
    const lua_CFunction openers[] = {&luaopen_base, &luaopen_string, &luaopen_table, &luaopen_math};
    for (lua_CFunction opener : openers) {
        lua_pushcfunction(state_, opener);
        lua_call(state_, 0, 0);
    }
    for (const char* removed : {"dofile", "loadfile", "load", "loadstring"}) {
        lua_pushnil(state_);
        lua_setglobal(state_, removed);
    }
    // The registry holds this object's raw address, so the object has to stay where it is while
    // scripts can run.
    lua_pushlightuserdata(state_, this);
    lua_setfield(state_, LUA_REGISTRYINDEX, "ScriptState");

    // The new table stays on top of the stack through the next three loops. Each pushed function
    // moves it to index -2, and the final lua_setglobal pops it.
    lua_newtable(state_);
    const std::pair<const char*, lua_CFunction> functions[] = {
        {"GetScheduledParameter", &getScheduledParameter},
        {"ScheduleParameter", &scheduleParameter},
        {"GetProperty", &getProperty},
        {"SetProperty", &setProperty},
        {"GetActivePlayer", &getActivePlayer},
        {"SetActivePlayer", &setActivePlayer},
    };
    for (const auto& [name, function] : functions) {
        lua_pushcfunction(state_, function);
        lua_setfield(state_, -2, name);
    }
    // The name travels as an upvalue, which lets one C function serve four operations.
    for (const char* name : {"BitAnd", "BitOr", "BitXor", "BitLShift"}) {
        lua_pushstring(state_, name);
        lua_pushcclosure(state_, &bitOperation, 1);
        lua_setfield(state_, -2, name);
    }
    for (const char* name : {"Init", "DirectConnect", "DisplayOut", "RegisterControl", "SendMidi", "WriteHid",
                             "ShowMessageBox", "AddListenEvent", "RemoveListenEvent"}) {
        lua_pushstring(state_, name);
        lua_pushcclosure(state_, &recordCall, 1);
        lua_setfield(state_, -2, name);
    }
    lua_setglobal(state_, "InputLib");
    // The same recorder as a plain global lets a test's own Lua code add lines to the call log.
    lua_pushstring(state_, "record");
    lua_pushcclosure(state_, &recordCall, 1);
    lua_setglobal(state_, "record");
}

ScriptState::~ScriptState()
{
    lua_close(state_);
}

ScriptState& ScriptState::of(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, "ScriptState");
    auto* self = static_cast<ScriptState*>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    return *self;
}

// Returns an empty string on success, otherwise the compile or runtime message. Globals set by one
// chunk remain for the next. An error value that is no string or number, as from error({}), gives
// "(no message)".
std::string ScriptState::run(std::string_view chunk, const char* name)
{
    int status = luaL_loadbuffer(state_, chunk.data(), chunk.size(), name);
    if (status == 0) status = lua_pcall(state_, 0, 0, 0);
    if (status == 0) return {};
    std::string error = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "(no message)";
    lua_pop(state_, 1);
    return error;
}

std::string ScriptState::runTemplate(int resourceId)
{
    const std::string text = templateUpToEndMarker(resourceId);
    if (text.empty()) return "template " + std::to_string(resourceId) + " has no end marker";
    return run(text, ("template " + std::to_string(resourceId)).c_str());
}

// Needs zvx to be a table already, otherwise the generated chunk fails and this throws.
void ScriptState::defineEngineIds()
{
    // The parameter tables name their ids partly through constants, so each name gets an id of
    // its own here; the scripts only pass them on.
    std::string chunk;
    int nextId = 90000;
    // A name that already has a value keeps it, but the counter still advances: if the second name
    // is taken, the first gets 90000 and the third 90002.
    for (const std::string name : kEngineParameterNames)
        chunk += "zvx." + name + " = zvx." + name + " or " + std::to_string(nextId++) + "\n";
    // These rows have no "or", so the table's ids replace whatever was assigned before.
    for (const Zelvora::UserInput::ZvPropertyName& row : Zelvora::UserInput::propertyNameTable())
        chunk += "zvx." + std::string(row.name) + " = " + std::to_string(row.id) + "\n";
    const std::string error = run(chunk, "engine ids");
    if (!error.empty()) throw std::runtime_error(error);
}

// Stops at the first failing template and returns its message.
std::string ScriptState::loadSystemScripts()
{
    for (int resourceId : kSystemScriptOrder) {
        const std::string error = runTemplate(resourceId);
        if (!error.empty()) return error;
        // Ids are filled in right after 130 so that the later templates can read them while
        // loading.
        if (resourceId == 130) defineEngineIds();
    }
    return {};
}

// Errors come back as text starting with "<" instead of being thrown; id relies on that. A nil
// result reads "nil".
std::string ScriptState::evaluate(std::string_view expression)
{
    const std::string chunk = "return tostring(" + std::string(expression) + ")";
    if (luaL_loadbuffer(state_, chunk.data(), chunk.size(), "expression") != 0 || lua_pcall(state_, 0, 1, 0) != 0) {
        std::string error = "<error: " + std::string(lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "") + ">";
        lua_pop(state_, 1);
        return error;
    }
    std::string value = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "<none>";
    lua_pop(state_, 1);
    return value;
}

int ScriptState::id(std::string_view idName)
{
    const std::string text = evaluate("zvx." + std::string(idName));
    if (text.empty() || text[0] == '<' || text == "nil") throw std::runtime_error("no id " + std::string(idName));
    return std::stoi(text);
}

// The key order has to match the first four arguments of GetScheduledParameter. Seeding a value
// this way adds nothing to the call log.
void ScriptState::setValue(int element, std::string_view idName, int scope, int subElement, double value)
{
    values_[{element, id(idName), scope, subElement}] = value;
}

// The value is a Lua expression, so a string needs its own quotes inside the text.
void ScriptState::setProperty(int element, std::string_view idName, std::string_view luaValue)
{
    const std::string chunk = "return " + std::string(luaValue);
    if (luaL_loadbuffer(state_, chunk.data(), chunk.size(), "property") != 0 || lua_pcall(state_, 0, 1, 0) != 0)
        throw std::runtime_error(lua_tostring(state_, -1));
    // The evaluated value is still on the stack here. The id lookup pops what it pushes, which
    // leaves the value on top for luaL_ref.
    const auto key = std::pair{element, id(idName)};
    // Without this release, the replaced value would stay referenced until the state closes.
    if (propertyRefs_.count(key)) luaL_unref(state_, LUA_REGISTRYINDEX, propertyRefs_[key]);
    propertyRefs_[key] = luaL_ref(state_, LUA_REGISTRYINDEX);
}

// Empties the log, so the next call returns only what was recorded since.
std::vector<std::string> ScriptState::takeCalls()
{
    return std::exchange(calls_, {});
}

// Each argument gets a leading space, so (1, nil, true) gives " 1 nil true". Strings aren't
// quoted, and a table shows only as "table".
std::string ScriptState::argumentsText(lua_State* state, int first)
{
    std::string text;
    for (int index = first; index <= lua_gettop(state); ++index) {
        text += ' ';
        switch (lua_type(state, index)) {
        case LUA_TNIL:
            text += "nil";
            break;
        case LUA_TBOOLEAN:
            text += lua_toboolean(state, index) ? "true" : "false";
            break;
        case LUA_TNUMBER:
        case LUA_TSTRING:
            lua_pushvalue(state, index); // tostring on a copy leaves the argument a number
            text += lua_tostring(state, -1);
            lua_pop(state, 1);
            break;
        default:
            text += lua_typename(state, lua_type(state, index));
        }
    }
    return text;
}

int ScriptState::recordCall(lua_State* state)
{
    ScriptState& self = of(state);
    self.calls_.push_back(std::string(lua_tostring(state, lua_upvalueindex(1))) + argumentsText(state, 1));
    return 0;
}

// An address that was never set reads as 0.0. The second result is a constant 0.
int ScriptState::getScheduledParameter(lua_State* state)
{
    ScriptState& self = of(state);
    const Address address{toInteger(state, 1), toInteger(state, 2), toInteger(state, 3), toInteger(state, 4)};
    const auto found = self.values_.find(address);
    lua_pushnumber(state, found == self.values_.end() ? 0.0 : found->second);
    lua_pushinteger(state, 0);
    return 2;
}

// Logs the call and stores the value, so ScheduleParameter(1, 90000, 0, 0, 0.5) makes a later read
// of that address return 0.5. A non-numeric fifth argument is logged but changes no value.
int ScriptState::scheduleParameter(lua_State* state)
{
    ScriptState& self = of(state);
    self.calls_.push_back("ScheduleParameter" + argumentsText(state, 1));
    if (lua_isnumber(state, 5))
        self.values_[{toInteger(state, 1), toInteger(state, 2), toInteger(state, 3), toInteger(state, 4)}] =
            lua_tonumber(state, 5);
    return 0;
}

// Only the first two arguments select the property; the others are ignored. An unknown property
// returns no values at all.
int ScriptState::getProperty(lua_State* state)
{
    ScriptState& self = of(state);
    const auto found = self.propertyRefs_.find({toInteger(state, 1), toInteger(state, 2)});
    if (found == self.propertyRefs_.end()) return 0;
    lua_rawgeti(state, LUA_REGISTRYINDEX, found->second);
    return 1;
}

// Only logs: the values GetProperty returns come from the test's own setProperty. A Path field is
// appended because the argument text would otherwise show just "table".
int ScriptState::setProperty(lua_State* state)
{
    ScriptState& self = of(state);
    std::string line = "SetProperty" + argumentsText(state, 1);
    if (lua_istable(state, 5)) {
        lua_getfield(state, 5, "Path");
        if (lua_isstring(state, -1)) line += std::string(" Path=") + lua_tostring(state, -1);
        lua_pop(state, 1);
    }
    self.calls_.push_back(line);
    return 0;
}

int ScriptState::getActivePlayer(lua_State* state)
{
    lua_pushinteger(state, of(state).activePlayer_);
    return 1;
}

int ScriptState::setActivePlayer(lua_State* state)
{
    ScriptState& self = of(state);
    self.activePlayer_ = toInteger(state, 1);
    return 0;
}

// Operands wrap to 32 unsigned bits, so BitAnd(-1, 255) is 255. The shift count is masked because
// shifting by 32 or more is undefined in C++; BitLShift(1, 33) therefore gives 2. A double holds
// every 32-bit result exactly.
int ScriptState::bitOperation(lua_State* state)
{
    const std::string_view name = lua_tostring(state, lua_upvalueindex(1));
    const auto a = uint32_t(lua_tointeger(state, 1));
    const auto b = uint32_t(lua_tointeger(state, 2));
    uint32_t result = 0;
    if (name == "BitAnd")
        result = a & b;
    else if (name == "BitOr")
        result = a | b;
    else if (name == "BitXor")
        result = a ^ b;
    else
        result = a << (b & 31);
    lua_pushnumber(state, double(result));
    return 1;
}

} // namespace AuthoringTest
