// The generated control sections: what every Save and Assign of the wizard costs (the control
// sections and input callbacks of a map with 200 controls and 400 assignments generated and
// rewritten), and one MIDI message dispatched by the generated callback in a Lua state with the
// system scripts. Runs in a private temporary folder.
#include "foundation/ZvFoundation.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvWizardState.h"
#include "plugins/userinput/templates/ZvScriptTemplates.h"

#include <benchmark/benchmark.h>
#include <lua5.1/lua.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Zelvora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Builds a map file from a template in a temporary folder, fills a wizard model with synthetic
// controls and assignments, and has the model's generator write the Lua for them. Fixture owns the
// folder, the map header and the model, and its save() is the step under test. One benchmark times
// repeated saves for MIDI and HID maps. The other saves once, loads the resulting script into a
// Lua state with stubbed sections and times calls of its MIDI entry point. Both must check ready
// first, since a failed set-up leaves no usable map.
constexpr int kControls = 200;
constexpr std::string_view kEndMarker = "{|Torvex template end|}";

// Keeps the template up to and including its first end marker, drops what follows and ends it with
// one CRLF. The template must contain the marker, as the cut is computed from its position.
std::string installedTemplate(int resourceId)
{
    const std::string_view text = UserInput::scriptTemplate(resourceId);
    return std::string(text.substr(0, text.find(kEndMarker) + kEndMarker.size())) + "\r\n";
}

ZvObjectPtr<ZvString> str(const std::string& text)
{
    return ZvString::stringWithUTF8String(text.c_str());
}

// The format must consume exactly one int; output beyond 31 characters is cut. "%02X " with 0x99
// gives "99 " with its trailing space, which the callers use as the separator.
std::string hex(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// A map folder with the template installed, and a wizard model of 200 controls of every type,
// each assigned twice (once unshifted, once under a shift button).
struct Fixture
{
    // The process id in the folder name keeps benchmark programs that run at the same time out of
    // each other's files.
    explicit Fixture(int32_t mapType) : folder(fs::temp_directory_path() / ("control-sections-" + std::to_string(::getpid())))
    {
        ZvFoundationInitialize();
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(folder);
        fs::create_directories(folder / "ZvSystem");
        // Binary mode keeps the CRLF line ends as they are. The temporary stream closes at the end
        // of this statement, so the template is complete on disk before the generator is asked to
        // use it.
        std::ofstream(folder / "ZvSystem/newcontroller.lua", std::ios::binary) << installedTemplate(128);
        header.Type = mapType;
        header.Name = str("Pad");
        wizard.open();
        wizard.selectedInputType = mapType;
        const bool hid = mapType == ZvMapTypeHid;
        const std::string shift = hid ? "01 00 00001 name:Shift" : "90 09000 7F name:Shift";
        for (int at = 0; at < kControls; ++at) {
            ZvAssignedControl control;
            // Runs through the eight types in turn and also indexes typeNames, so the two must
            // stay in step: control 9 has type 1, "Knob".
            control.controlType = at % 8;
            control.name = str("Control" + std::to_string(at));
            std::string codes;
            if (hid) {
                control.value2 = 1 + at % 3;          // cookie
                control.code0 = at / 3 % 40;          // byte index
                // A button's code is a mask with one bit set; the other types repeat the byte
                // index. Knob 9 gets cookie 1, byte 3 and code 3, written "01 03 00003".
                control.code = control.controlType == ZvControlTypeButton ? 1 << (at % 8) : control.code0;
                codes = hex("%02X ", control.value2) + hex("%02X ", control.code0) + hex("%05X", control.code);
            } else {
                control.code0 = 0x90 + at % 16;
                // The status byte sits above the data byte: control 9 has status 0x99 and data 9,
                // so its code is 0x9909 and its text "99 09909 7F".
                control.code = control.code0 * 0x100 + at % 128;
                control.value2 = 0x7F;
                codes = hex("%02X ", control.code0) + hex("%05X ", control.code) + "7F";
            }
            // Gives, for MIDI control 9, "Knob:99 09909 7F name:Control9". The type, codes and
            // name must agree with the control inserted below, because the assignments refer to it
            // by this text alone.
            const std::string ref = std::string(typeNames[control.controlType]) + ":" + codes + " name:"
                                    + "Control" + std::to_string(at);
            wizard.insertAssignedControl(control);
            // Two entries for each of the 200 controls make the 400 assignments; they differ only
            // in the shift code.
            for (const std::string& shiftCode : {std::string("<None>"), shift}) {
                ZvMapEntry entry;
                entry.section = str(at % 2 ? "player(1)" : "mixer");
                entry.sectionIdx = at % 2;
                entry.shiftCode = str(shiftCode);
                entry.controlName = str(ref);
                entry.functionName = str("Function" + std::to_string(at));
                wizard.assignments.push_back(entry);
            }
        }
        // Being stable, the sort leaves entries that compare equal in the order they were added.
        std::stable_sort(wizard.assignments.begin(), wizard.assignments.end(), mapEntryGoesBefore);
        map = folder / "Pad.lua";
        ZvObjectPtr<ZvLuaCodeGenerator> generator = wizard.generator;
        // The header is written only once the map exists; if either step fails, ready stays false
        // and the benchmarks skip.
        ready = generator->createMapFromTemplate(str(map.string()).get()) && generator->writeMapHeader(true, header);
    }
    ~Fixture()
    {
        fs::remove_all(folder);
        ZvFoundationTerminate();
    }

    // Rewrites the control sections first and the input callbacks only if that succeeded, so false
    // means that at least one of the two was not completed.
    bool save()
    {
        return wizard.generator->rewriteControlSections(header, wizard.assignedControls, wizard.assignments,
                                                        wizard.directConnectLines)
               && wizard.generator->updateInputCallbacks(header, wizard.assignedControls, wizard.manualEntries);
    }

    // Indexed by control type; the order of the names is the order of the type values.
    static constexpr const char* typeNames[] = {"Button", "Knob",   "PanKnob",  "Switch",
                                                "Slider", "SliderWithCenter", "Jogwheel", "Rotary"};
    const fs::path folder;
    fs::path map;
    ZvMapHeader header;
    ZvWizardState wizard;
    bool ready = false;
};

void BM_SaveMapOf200ControlsAnd400Assignments(benchmark::State& state)
{
    Fixture fixture(int32_t(state.range(0)));
    if (!fixture.ready) {
        state.SkipWithError("the map was not made");
        return;
    }
    for (auto _ : state) {
        // Only the save lies between the two clock readings. Each pass rewrites the map that the
        // previous pass left, as repeated saves in the wizard do.
        const auto begin = Clock::now();
        const bool saved = fixture.save();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!saved) {
            state.SkipWithError("the rewrite failed");
            break;
        }
    }
    // Read while the fixture is still alive, because its destructor deletes the folder.
    state.counters["map_bytes"] = double(fs::file_size(fixture.map));
    state.SetLabel(state.range(0) == ZvMapTypeHid ? "HID" : "MIDI");
}
BENCHMARK(BM_SaveMapOf200ControlsAnd400Assignments)
    ->Arg(ZvMapTypeMidi)
    ->Arg(ZvMapTypeHid)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// One C function serves all four operations: the closure's upvalue, 0 to 3, picks which. Results
// are pushed as doubles so that values with bit 31 set stay positive, and the shift count is
// masked to 0 to 31 to keep the C++ shift defined: 0x99 shifted by 8 gives 0x9900.
int bitOperation(lua_State* lua)
{
    const auto a = uint32_t(lua_tointeger(lua, 1));
    const auto b = uint32_t(lua_tointeger(lua, 2));
    switch (lua_tointeger(lua, lua_upvalueindex(1))) {
    case 0: lua_pushnumber(lua, double(a & b)); break;
    case 1: lua_pushnumber(lua, double(a | b)); break;
    case 2: lua_pushnumber(lua, double(a ^ b)); break;
    default: lua_pushnumber(lua, double(a << (b & 31))); break;
    }
    return 1;
}

// A knob message that reaches an assigned control: the generated callback looks it up, runs its
// shift blocks, converts the value and calls its section function.
void BM_GeneratedMidiCallbackDispatch(benchmark::State& state)
{
    Fixture fixture(ZvMapTypeMidi);
    // The save is needed here too, since it writes the callback that the loop calls.
    if (!fixture.ready || !fixture.save()) {
        state.SkipWithError("the map was not made");
        return;
    }
    std::ifstream in(fixture.map, std::ios::binary);
    const std::string mapText((std::istreambuf_iterator<char>(in)), {});
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    lua_newtable(lua);
    const char* bitNames[] = {"BitAnd", "BitOr", "BitXor", "BitLShift"};
    for (int at = 0; at < 4; ++at) {
        lua_pushinteger(lua, at);
        // Takes the number just pushed as its upvalue and leaves the closure on top, which puts
        // the table at -2 for the next call.
        lua_pushcclosure(lua, &bitOperation, 1);
        lua_setfield(lua, -2, bitNames[at]);
    }
    lua_setglobal(lua, "InputLib");
    // The stubs come after the system scripts so that they replace functions of the same name. The
    // metatable answers every function name with count, so no FunctionN has to be defined, and
    // GetShiftKey reports zeros so that no shift button appears held. calls stays global because
    // the C++ side reads it at the end.
    const std::string setUp = installedTemplate(130) + installedTemplate(131)
                              + "InputLib.Init = function() end\n"
                                "InputLib.GetShiftKey = function() return 0, 0, 0 end\n"
                                "calls = 0\n"
                                "local count = function(value, index) calls = calls + 1 end\n"
                                "section_mixer = setmetatable({}, {__index = function() return count end})\n"
                                "section_players = section_mixer\n";
    // The order matters: the map's chunk runs against the library table and stubs set up by the
    // first chunk.
    for (const std::string* chunk : {&setUp, &mapText}) {
        if (luaL_loadbuffer(lua, chunk->data(), chunk->size(), "chunk") != 0 || lua_pcall(lua, 0, 0, 0) != 0) {
            // The message belongs to the Lua state, so it must be handed over before the state is
            // closed.
            state.SkipWithError(lua_tostring(lua, -1));
            lua_close(lua);
            return;
        }
    }
    // Control 9 is a knob: status 0x99, data1 9.
    for (auto _ : state) {
        lua_getglobal(lua, "OnShortMidiFromController");
        lua_pushinteger(lua, 0);
        lua_pushinteger(lua, 0);
        lua_pushinteger(lua, 0x99);
        lua_pushinteger(lua, 9);
        lua_pushinteger(lua, 0x40);
        // The call consumes the function and its five arguments and keeps no results, so the stack
        // does not grow from pass to pass.
        if (lua_pcall(lua, 5, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(lua, -1));
            break;
        }
    }
    lua_getglobal(lua, "calls");
    // Each message must reach exactly one section function; 1000 passes must leave calls at 1000.
    // Without this check a callback that ignored the message would look fast.
    if (lua_tointeger(lua, -1) != lua_Integer(state.iterations())) state.SkipWithError("a message went nowhere");
    lua_close(lua);
}
BENCHMARK(BM_GeneratedMidiCallbackDispatch)->Unit(benchmark::kMicrosecond);

} // namespace
