/*
 * Sets up the Lua environment for controller maps and implements functions of the global InputLib
 * table that those scripts call. openSandboxedLibraries has to run first, because registerInputLib
 * fetches the standard xpcall and replaces it with a wrapper. The bindings defined here find their
 * instance through the Lua state and, apart from the abort test, return no values when there is
 * none. Arguments are checked and converted first, then settings are stored in the instance or
 * output is handed to its MIDI port, HID device or display code. Lists of buttons and connections
 * are replaced whole, while ports, devices and key records are reached through locks or held
 * references.
 */
#include "plugins/userinput/ZvInputLib.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvLuaObjects.h"
#include "plugins/userinput/ZvUserText.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <mutex>
#include <optional>
#include <cstdio>
#include <string>

namespace Zelvora::UserInput {

namespace {

// Stands for "no argument" where 0 is a valid value. A script that passes -10000 itself cannot be
// told apart from one that passes nothing.
constexpr int32_t kMissing = -10000;
constexpr int32_t kHighestModel = 0x2001;
constexpr uint32_t kHidWriteTimeoutMs = 500;
// Players count from 1 to 4 inside the instance. Scripts see these numbers shifted by the player
// id start offset.
constexpr int32_t kPlayers = 4;
constexpr int32_t kHighestOffset = 3;
constexpr int32_t kHighestLayer = 15;

// The base functions that reach files or load text or bytecode are not offered to maps, nor
// newproxy: the only maker of a userdata whose __gc a map could set, and Lua runs __gc with its
// hooks off, so a collector that loops could not be aborted.
constexpr const char* kRemovedBaseFunctions[] = {"dofile", "loadfile", "load", "loadstring", "newproxy"};

// xpcall whose message handler is left out while the script is being aborted: Lua runs the
// handler of an error raised by the count hook with hooks off, so a handler that loops would
// never end. Called with the real xpcall and the abort test.
constexpr char kXpcallWrapper[] = R"(local xpcall, aborting = ...
return function(f, handler)
  return xpcall(f, function(message)
    if aborting() then return message end
    return handler(message)
  end)
end)";

// Follows Lua truth rules: a missing argument and nil are false, but the number 0 is true, so a
// map has to pass false to switch something off.
bool flag(lua_State* state, int index)
{
    return lua_toboolean(state, index) != 0;
}

// The text ShowMessageBox and DebugTrace build from their arguments.
std::string argumentText(lua_State* state)
{
    std::string text;
    text.reserve(100);
    // Stops at the first absent argument, so anything after a gap is left out. Arguments of other
    // types, such as tables, add nothing but do not end the loop.
    for (int index = 1; isArgumentPresent(state, index); ++index) {
        switch (lua_type(state, index)) {
        case LUA_TBOOLEAN:
            text += lua_toboolean(state, index) ? "true " : "false ";
            break;
        case LUA_TNUMBER: {
            char buffer[64];
            // Numbers and booleans bring their own trailing space and strings do not: ("Deck", 2,
            // true) gives "Deck2.00 true ". Narrowing to float also bounds the length: the largest
            // finite float needs 39 digits, so with sign, decimals and space it takes 44
            // characters and fits the buffer.
            std::snprintf(buffer, sizeof buffer, "%.2f ", double(float(lua_tonumber(state, index))));
            text += buffer;
            break;
        }
        case LUA_TSTRING: {
            size_t length = 0;
            // The type was tested first, so lua_tolstring only sees real strings here. The
            // explicit length keeps strings with embedded zero bytes whole.
            const char* value = lua_tolstring(state, index, &length);
            text.append(value, length);
            break;
        }
        default:
            break;
        }
    }
    return text;
}

// Arguments from `first` on as bytes, up to the first missing one. A bad argument raises before
// the bytes exist: the error jumps over this frame.
std::vector<uint8_t> byteArguments(lua_State* state, int first)
{
    // The first pass checks and counts, the second converts. For the arguments 0xF0, 0x7E, 0xF7
    // starting at 1, end stops at 4 and three bytes are reserved.
    int end = first;
    while (optionalInteger(state, end, kMissing) != kMissing)
        ++end;
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(end - first));
    // The first pass has already accepted these arguments, so they are read here without another
    // check. The cast keeps the low eight bits: 300 would be stored as 44.
    for (int index = first; index < end; ++index)
        bytes.push_back(uint8_t(clampedInteger(lua_tonumber(state, index))));
    return bytes;
}

// Shared body of the two-operand bit functions. If either operand is absent the script gets no
// value at all, not 0, so a missing argument is not mistaken for a result.
template <class Operation> int binary(lua_State* state, Operation operation)
{
    if (!ZvInputHardwareUser::instanceForLuaState(state) || !isArgumentPresent(state, 1) ||
        !isArgumentPresent(state, 2))
        return 0;
    const int32_t a = optionalInteger(state, 1, 0);
    const int32_t b = optionalInteger(state, 2, 0);
    lua_pushinteger(state, operation(a, b));
    return 1;
}

} // namespace

void openSandboxedLibraries(lua_State* state)
{
    // Only these four libraries are opened, so maps get no io, os, package or debug table.
    const lua_CFunction openers[] = {&luaopen_base, &luaopen_string, &luaopen_table, &luaopen_math};
    for (lua_CFunction opener : openers) {
        lua_pushcfunction(state, opener);
        lua_call(state, 0, 0);
    }
    // Has to follow the openers, since luaopen_base is what creates these globals. Setting a
    // global to nil removes it.
    for (const char* name : kRemovedBaseFunctions) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    lua_getglobal(state, "string");
    // string.dump turns a function into bytecode, so it goes the same way as the loaders. Only
    // this one field is cleared, and the rest of the string table stays usable.
    lua_pushnil(state);
    lua_setfield(state, -2, "dump");
    lua_pop(state, 1);
    registerObjectHandles(state);
}

void registerInputLib(lua_State* state)
{
    // The keys are the names maps call, so changing a spelling here, including "Recieve", breaks
    // the scripts that use it. The pair of null pointers ends the list for luaL_register.
    static const luaL_Reg functions[] = {
        {"Init", &ZvInputLib::init},
        {"DisableDriver", &ZvInputLib::disableDriver},
        {"ShowDataWindow", &ZvInputLib::showDataWindow},
        {"SendMidi", &ZvInputLib::sendMidi},
        {"WriteHid", &ZvInputLib::writeHid},
        {"SetRecieveOnlyOnDataChanged", &ZvInputLib::setRecieveOnlyOnDataChanged},
        {"SetRecieveFilter", &ZvInputLib::setRecieveFilter},
        {"SetProperty", &ZvInputLib::setProperty},
        {"GetProperty", &ZvInputLib::getProperty},
        {"GetScheduledParameter", &ZvInputLib::getScheduledParameter},
        {"ScheduleParameter", &ZvInputLib::scheduleParameter},
        {"AddListenEvent", &ZvInputLib::addListenEvent},
        {"RemoveListenEvent", &ZvInputLib::removeListenEvent},
        {"BitAnd", &ZvInputLib::bitAnd},
        {"BitOr", &ZvInputLib::bitOr},
        {"BitXor", &ZvInputLib::bitXor},
        {"BitNot", &ZvInputLib::bitNot},
        {"BitLShift", &ZvInputLib::bitLShift},
        {"BitRShift", &ZvInputLib::bitRShift},
        {"GetLuaPath", &ZvInputLib::getLuaPath},
        {"GetHiresTime", &ZvInputLib::getHiresTime},
        {"ShowMessageBox", &ZvInputLib::showMessageBox},
        {"DebugTrace", &ZvInputLib::debugTrace},
        {"GetJogWheelResolution", &ZvInputLib::getJogWheelResolution},
        {"SetActivePlayer", &ZvInputLib::setActivePlayer},
        {"GetActivePlayer", &ZvInputLib::getActivePlayer},
        {"SetMidiSafeMode", &ZvInputLib::setMidiSafeMode},
        {"GetMidiSafeMode", &ZvInputLib::getMidiSafeMode},
        {"GetShiftKey", &ZvInputLib::getShiftKey},
        {"TriggerUserEvent", &ZvInputLib::triggerUserEvent},
        {"RegisterControl", &ZvInputLib::registerControl},
        {"DisplayOut", &ZvInputLib::displayOut},
        {"MidiOmniMode", &ZvInputLib::midiOmniMode},
        {"InstanceOmniMode", &ZvInputLib::instanceOmniMode},
        {"SetPlayerIdStartOfs", &ZvInputLib::setPlayerIdStartOfs},
        {"GetPlayerIdStartOfs", &ZvInputLib::getPlayerIdStartOfs},
        {"GetInstanceIdx", &ZvInputLib::getInstanceIdx},
        {"GetLedCode", &ZvInputLib::getLedCode},
        {"GetDisplaySymbolCode", &ZvInputLib::getDisplaySymbolCode},
        {"RegisterHidButton", &ZvInputLib::registerHidButton},
        {"DirectConnect", &ZvInputLib::directConnect},
        {"SelectMidiControlLayer", &ZvInputLib::selectMidiControlLayer},
        {nullptr, nullptr},
    };
    luaL_register(state, "InputLib", functions);
    // luaL_register leaves the library table on the stack; popping it restores the height the
    // caller had.
    lua_pop(state, 1);
    // The size leaves out the terminating zero, which is not part of the Lua source. The leading
    // "=" makes Lua show the chunk name as plain "xpcall" in error messages. If loading fails, the
    // error message is popped and the standard xpcall stays in place.
    if (luaL_loadbuffer(state, kXpcallWrapper, sizeof kXpcallWrapper - 1, "=xpcall") != 0) {
        lua_pop(state, 1);
        return;
    }
    // The loaded chunk is called with two arguments, the standard xpcall and the abort test, and
    // keeps both as upvalues. Its single result, the wrapping function, then takes over the global
    // name. The abort test is reachable only through that closure and is not listed in InputLib.
    lua_getglobal(state, "xpcall");
    lua_pushcfunction(state, &ZvInputLib::aborting);
    lua_call(state, 2, 1);
    lua_setglobal(state, "xpcall");
}

int ZvInputLib::aborting(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    // abortReason needs somewhere to write the seconds; only whether it returns a reason matters
    // here.
    int seconds = 0;
    lua_pushboolean(state, instance && instance->abortReason(seconds) != nullptr);
    return 1;
}

int ZvInputLib::init(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || !lua_istable(state, 1)) return 0;
    for (size_t entry = 0; entry < kEntryPoints; ++entry) {
        lua_getfield(state, 1, kEntryPointKeys[entry]);
        // Callback names may be strings or numbers. lua_tostring converts a number in place, but
        // only in the stack copy, so the script's table is unchanged. A key that is absent or of
        // another type leaves the earlier name and flag alone, so a second Init adds to the first.
        if (lua_type(state, -1) == LUA_TSTRING || lua_type(state, -1) == LUA_TNUMBER) {
            instance->callbackNames_[entry] = lua_tostring(state, -1);
            instance->callbackSet_[entry] = true;
        }
        lua_pop(state, 1);
    }
    return 0;
}

int ZvInputLib::disableDriver(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || !instance->host_) return 0;
    // luaL_checkstring may raise a Lua error, which jumps out of this function. It therefore runs
    // before the temporary string object for setDisabled is created.
    const char* name = lua_isnoneornil(state, 1) ? "" : luaL_checkstring(state, 1);
    const bool disable = flag(state, 2);
    instance->host_->setDisabled(stringFromUtf8(name).get(), disable);
    return 0;
}

int ZvInputLib::showDataWindow(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || !instance->creatorThread_) return 0;
    // Never waited for: the GUI thread opens or closes the window when it gets to it.
    instance->creatorThread_->performSelector(&ZvInputHardwareUser::showDataWindowOnGuiThread,
                                              ZvNumber::numberWithBool(flag(state, 1)).get(), instance);
    return 0;
}

int ZvInputLib::sendMidi(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    const int32_t status = optionalInteger(state, 1, 0);
    if (!instance->targetPort_ || !instance->scriptMayOutput()) return 0;
    const bool monitored = instance->monitorWindow_.load() && instance->showOutData_.load();
    // Any status other than 0xF0 is sent as a fixed three-byte message, with missing data bytes as
    // 0. With 0xF0 the whole argument list is the message, status included, so its length is up to
    // the script.
    if (status != 0xF0) {
        const uint8_t message[3] = {uint8_t(status), uint8_t(optionalInteger(state, 2, 0)),
                                    uint8_t(optionalInteger(state, 3, 0))};
        if (monitored) instance->postMonitorLine(monitorLine("(Midi Out)", message, 3));
        instance->sendShortMidi(message[0], message[1], message[2]);
        return 0;
    }
    // Collected before the lock is taken: a bad argument raises a Lua error, and a jump from
    // inside the locked section would leave outputLock_ held.
    const std::vector<uint8_t> bytes = byteArguments(state, 1);
    if (monitored) instance->postMonitorLine(monitorLine("(Sysex Out)", bytes.data(), bytes.size()));
    ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size()));
    instance->outputLock_->lock();
    // The earlier test of targetPort_ ran without the lock, so the port may be gone by now and is
    // tested again.
    if (instance->targetPort_) instance->targetPort_->sendLongMessage(data.get());
    instance->outputLock_->unlock();
    return 0;
}

int ZvInputLib::writeHid(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    // A quick way out before any arguments are converted. The device actually written to is
    // fetched separately below.
    if (!instance || !instance->hidDevice_ || !instance->scriptMayOutput()) return 0;
    const std::vector<uint8_t> bytes = byteArguments(state, 1);
    if (bytes.empty()) return 0;
    if (instance->monitorWindow_.load() && instance->showOutData_.load())
        instance->postMonitorLine(monitorLine("(Hid Out)", bytes.data(), bytes.size()));
    // The local pointer keeps its reference until the write returns. The test covers a device that
    // disappeared after the first check, in which case the bytes are dropped.
    if (const ZvObjectPtr<Hid::ZvHid> device = instance->heldHidDevice())
        device->write(bytes.data(), uint32_t(bytes.size()), kHidWriteTimeoutMs);
    return 0;
}

int ZvInputLib::setRecieveOnlyOnDataChanged(lua_State* state)
{
    if (ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state))
        instance->onlyChangedData_ = flag(state, 1);
    return 0;
}

int ZvInputLib::setRecieveFilter(lua_State* state)
{
    // Both values are passed on even when absent, as the missing marker, so addDataFilter can tell
    // an omitted argument from 0.
    if (ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state))
        instance->addDataFilter(optionalInteger(state, 1, kMissing), optionalInteger(state, 2, kMissing));
    return 0;
}

int ZvInputLib::bitAnd(lua_State* state)
{
    return binary(state, [](int32_t a, int32_t b) { return a & b; });
}

int ZvInputLib::bitOr(lua_State* state)
{
    return binary(state, [](int32_t a, int32_t b) { return a | b; });
}

int ZvInputLib::bitXor(lua_State* state)
{
    return binary(state, [](int32_t a, int32_t b) { return a ^ b; });
}

int ZvInputLib::bitLShift(lua_State* state)
{
    // The shift is done unsigned so that a negative value or a bit moved into the sign position is
    // well defined: 1 shifted by 31 gives -2147483648. Masking keeps the count within 0 to 31, so
    // 33 shifts by 1.
    return binary(state, [](int32_t a, int32_t n) { return int32_t(uint32_t(a) << (n & 31)); });
}

int ZvInputLib::bitRShift(lua_State* state)
{
    // Shifts the signed value, so the sign is kept: -8 shifted by 1 gives -4, not a large positive
    // number. The count is masked as in the left shift.
    return binary(state, [](int32_t a, int32_t n) { return a >> (n & 31); });
}

int ZvInputLib::bitNot(lua_State* state)
{
    if (!ZvInputHardwareUser::instanceForLuaState(state) || !isArgumentPresent(state, 1)) return 0;
    // Works on all 32 bits of a signed value, so 0 becomes -1 and 5 becomes -6.
    lua_pushinteger(state, ~optionalInteger(state, 1, 0));
    return 1;
}

int ZvInputLib::getLuaPath(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    const std::string folder = utf8Of(instance->mapFolder_.get());
    // Lua makes its own copy of the bytes, so the local string may go away on return.
    lua_pushlstring(state, folder.data(), folder.size());
    return 1;
}

int ZvInputLib::getHiresTime(lua_State* state)
{
    if (!ZvInputHardwareUser::instanceForLuaState(state)) return 0;
    lua_pushnumber(state, ZvPluginClock::now());
    return 1;
}

int ZvInputLib::showMessageBox(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    instance->postMessageBox(ZvString::stringWithWideChars(u"Information").get(),
                             stringFromUtf8(argumentText(state)).get(), false);
    return 0;
}

int ZvInputLib::debugTrace(lua_State* state)
{
    if (ZvInputHardwareUser::instanceForLuaState(state)) (void)argumentText(state);
    return 0;
}

int ZvInputLib::getJogWheelResolution(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || !instance->host_ || !instance->host_->graph()) return 0;
    float value = 0.0f;
    uint32_t offset = 0;
    // The value is read from controller 0, whichever player is active. Without a host or graph the
    // script gets no value; with them but without a readable parameter it gets 0.
    AudioUnit::ZvAudioUnit* deck = instance->host_->graph()->controller(0);
    if (!deck || !deck->getScheduledParameter(PlayerParameter_HL_JogWheelResolution, 0, 0, &value, &offset))
        value = 0.0f;
    lua_pushinteger(state, clampedInteger(value));
    return 1;
}

int ZvInputLib::setActivePlayer(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    // Turns the script's player number into the internal one: with a start offset of 2, argument 5
    // selects player 3. The subtraction is done in 64 bits because a very low argument minus the
    // offset would overflow 32. Results outside 1 to 4 are ignored and the current player stays.
    const int64_t player = int64_t(optionalInteger(state, 1, 1)) - instance->playerIdStartOffset_.load();
    if (player >= 1 && player <= kPlayers) instance->activePlayer_ = int32_t(player);
    return 0;
}

int ZvInputLib::getActivePlayer(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    // The reverse of setActivePlayer: internal player 3 with offset 2 is reported as 5.
    lua_pushinteger(state, instance->playerIdStartOffset_.load() + instance->activePlayer_.load());
    return 1;
}

int ZvInputLib::setMidiSafeMode(lua_State* state)
{
    if (ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state))
        instance->midiSafeMode_ = flag(state, 1);
    return 0;
}

int ZvInputLib::getMidiSafeMode(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    lua_pushboolean(state, instance->midiSafeMode_.load());
    return 1;
}

int ZvInputLib::getShiftKey(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    // The clamp allows 0 as well as 1 to 4, so both key arrays need five entries.
    const size_t player = size_t(std::clamp(instance->activePlayer_.load(), 0, kPlayers));
    ZvKeyRecord keys{};
    {
        std::lock_guard lock(instance->keysMutex_);
        keys = instance->shiftKeys_[player];
        // If the stored shift key is the same as the player's last message, the script gets three
        // zeros instead. The record is copied under the mutex so that both arrays are compared in
        // one consistent state, and the Lua pushes happen after it is released.
        if (keys == instance->lastMessages_[player]) keys = {0, 0, 0};
    }
    for (int32_t key : keys)
        lua_pushinteger(state, key);
    return 3;
}

int ZvInputLib::triggerUserEvent(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || !instance->hasEntryPoint(ZvEntryPoint::userEvent)) return 0;
    // The callback is looked up by its global name on every call, so a script that redefines the
    // function gets the new one. A name that no longer refers to a function is quietly skipped.
    lua_getglobal(state, instance->callbackNames_[size_t(ZvEntryPoint::userEvent)].c_str());
    if (!lua_isfunction(state, -1)) {
        lua_pop(state, 1);
        return 0;
    }
    lua_pushinteger(state, instance->instanceIndex_);
    if (lua_isnoneornil(state, 1))
        lua_pushnil(state);
    else
        lua_pushstring(state, luaL_checkstring(state, 1));
    lua_pushnumber(state, lua_Number(float(lua_isnoneornil(state, 2) ? 0.0 : luaL_checknumber(state, 2))));
    // With one result requested, lua_pcall replaces the function and its three arguments with
    // exactly one value, whether the call succeeded or raised. The stack layout below is therefore
    // the same in both cases.
    lua_pcall(state, 3, 1, 0);
    const int type = lua_type(state, -1);
    // Only simple values go back to the caller; nil, tables and other types are popped and become
    // no result.
    if (type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING) return 1;
    lua_pop(state, 1);
    return 0;
}

int ZvInputLib::registerControl(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    // Without a first argument this is a pure query: nothing is changed and the current model is
    // returned.
    if (isArgumentPresent(state, 1)) {
        const uint32_t model = uint32_t(optionalInteger(state, 1, 0));
        const int32_t channel = optionalInteger(state, 2, 0);
        // Comparing as unsigned catches negative numbers too: -1 becomes 0xFFFFFFFF, is above the
        // limit and stores 0. Model 0 also makes displayOut return without doing anything.
        instance->controllerModel_ = model <= uint32_t(kHighestModel) ? int32_t(model) : 0;
        // Scripts count channels from 1 and the instance stores them from 0: 16 becomes 15, while
        // 1, 0 and a missing channel all give 0.
        instance->unitChannel_ = uint8_t(channel >= 2 ? channel - 1 : 0);
    }
    lua_pushinteger(state, instance->controllerModel_.load());
    return 1;
}

int ZvInputLib::displayOut(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || instance->controllerModel_.load() == 0) return 0;
    const int32_t displayId = optionalInteger(state, 1, 0);
    // A missing action becomes -1 and is rejected by the range test below, so it cannot pass for
    // action 0.
    const int32_t action = optionalInteger(state, 2, -1);
    if (action < 0 || action > kHighestDisplayAction) return 0;
    std::array<ZvDisplaySlot, kDisplaySlots> parameters;
    for (size_t at = 0; at < kDisplaySlots; ++at) {
        // Slots follow the display id and the action, so slot 0 is Lua argument 3. A nil or
        // unsupported argument leaves its slot at the default and the loop goes on, unlike
        // argumentText, so later slots keep their positions.
        const int index = int(at) + 3;
        switch (lua_type(state, index)) {
        case LUA_TNUMBER:
            parameters[at].number = lua_tonumber(state, index);
            break;
        case LUA_TBOOLEAN:
            parameters[at].number = lua_toboolean(state, index) ? 1.0 : 0.0;
            break;
        // lua_type tells strings from numbers, so a string of digits such as "12" stays text and
        // is not turned into a number. hasText lets an empty string be told from a slot without
        // text.
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(state, index, &length);
            parameters[at].text.assign(text, length);
            parameters[at].hasText = true;
            break;
        }
        default:
            break;
        }
    }
    instance->displayOut(displayId, action, parameters);
    return 0;
}

int ZvInputLib::getLedCode(lua_State* state)
{
    if (!ZvInputHardwareUser::instanceForLuaState(state)) return 0;
    const std::optional<int32_t> code =
        ledCode(optionalInteger(state, 1, 0), optionalInteger(state, 2, -1), optionalInteger(state, 3, 0));
    // No code means no return value, which a script can tell apart from a valid code of 0.
    if (!code) return 0;
    lua_pushinteger(state, *code);
    return 1;
}

int ZvInputLib::getDisplaySymbolCode(lua_State* state)
{
    if (!ZvInputHardwareUser::instanceForLuaState(state)) return 0;
    const std::optional<int32_t> code = displaySymbolCode(optionalInteger(state, 1, 0), optionalInteger(state, 2, -1));
    if (!code) return 0;
    lua_pushinteger(state, *code);
    return 1;
}

int ZvInputLib::midiOmniMode(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    lua_pushboolean(state, instance->midiOmni_.load());
    return 1;
}

int ZvInputLib::instanceOmniMode(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    lua_pushboolean(state, instance->instanceOmni_.load());
    return 1;
}

int ZvInputLib::setPlayerIdStartOfs(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    const int32_t offset = optionalInteger(state, 1, 0);
    // Out-of-range offsets are ignored and the old one stays. The stored active player does not
    // move, only its number in scripts: player 1 reads as 1 with offset 0 and as 3 with offset 2.
    if (offset >= 0 && offset <= kHighestOffset) instance->playerIdStartOffset_ = offset;
    return 0;
}

int ZvInputLib::getPlayerIdStartOfs(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    lua_pushinteger(state, instance->playerIdStartOffset_.load());
    return 1;
}

int ZvInputLib::getInstanceIdx(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    lua_pushinteger(state, instance->instanceIndex_);
    return 1;
}

int ZvInputLib::registerHidButton(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    // All four arguments are read before the list is allocated, because a Lua error raised later
    // would jump over its destructor.
    const ZvHidButton button{optionalInteger(state, 1, 0), optionalInteger(state, 2, 0), optionalInteger(state, 3, 0),
                             optionalInteger(state, 4, 0)};
    auto list = std::make_shared<std::vector<ZvHidButton>>();
    // Four zeros, which is also what a call without arguments gives, leave the new list empty and
    // so clear all registered buttons. Otherwise the current list is copied and extended; the
    // stored pointer must not be null at this point.
    if (button.instance || button.cookie || button.byteIndex || button.mask) {
        *list = *instance->hidButtons_.load();
        list->push_back(button);
    }
    // The finished list is swapped in as a whole. Code that still holds the previous pointer goes
    // on reading an unchanged list, so a published list must not be edited in place.
    instance->hidButtons_.store(std::move(list));
    return 0;
}

int ZvInputLib::directConnect(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance) return 0;
    // Element 0 is left unused so that each index equals its Lua argument number.
    int32_t a[14] = {};
    for (int index = 1; index <= 13; ++index)
        a[index] = optionalInteger(state, index, 0);
    // Records whether a value was given, since an explicit 0 would otherwise look the same as an
    // omitted one. The value is read before the list is allocated, for the same reason as in
    // registerHidButton.
    const bool hasValue = isArgumentPresent(state, 14);
    const float value = hasValue ? float(luaL_checknumber(state, 14)) : 0.0f;
    auto list = std::make_shared<std::vector<ZvDirectConnection>>();
    // If arguments 2, 3 and 4 are all zero the empty list is stored, which removes every
    // connection, whatever the other arguments hold.
    if (a[2] != 0 || a[3] != 0 || a[4] != 0) {
        *list = *instance->directConnections_.load();
        // The values follow the field order of ZvDirectConnection, not the argument order:
        // argument 9 comes before 1 and 8. A new field has to be matched here by position.
        list->push_back(
            {a[2], a[3], a[4], a[5], a[6], a[7], a[9], a[1], a[8], a[10], a[11], a[12], a[13], value, hasValue});
        // Puts the highest shift key first: code 2 with data 5 counts as 517 and comes before an
        // entry with no shift, which counts as 0. The stable sort keeps equal entries in the order
        // they were registered, and the 64-bit product cannot overflow.
        std::stable_sort(list->begin(), list->end(), [](const ZvDirectConnection& x, const ZvDirectConnection& y) {
            return int64_t(x.shiftCode) * 256 + x.shiftData > int64_t(y.shiftCode) * 256 + y.shiftData;
        });
    }
    instance->directConnections_.store(std::move(list));
    return 0;
}

int ZvInputLib::selectMidiControlLayer(lua_State* state)
{
    if (ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state))
        instance->midiLayer_ = uint8_t(std::min(optionalInteger(state, 1, 0), kHighestLayer));
    return 0;
}

} // namespace Zelvora::UserInput
