// InputLib: the functions a mapping script calls, registered as the global table "InputLib" in
// each instance's Lua state, and the libraries a map may use besides it: base (without file and
// text loading), string (without dump), table and math. Every function finds its instance
// through the state and runs on the instance thread.
#pragma once

#include <cstdint>

struct lua_State;

namespace Zelvora {
class ZvDictionary;
}

namespace Zelvora::UserInput {

class ZvInputHardwareUser;

void openSandboxedLibraries(lua_State* state);
void registerInputLib(lua_State* state);

// The functions; members so that they reach the instance's fields.
struct ZvInputLib
{
    static int init(lua_State* state);
    static int disableDriver(lua_State* state);
    static int showDataWindow(lua_State* state);
    static int sendMidi(lua_State* state);
    static int writeHid(lua_State* state);
    static int setRecieveOnlyOnDataChanged(lua_State* state);
    static int setRecieveFilter(lua_State* state);
    static int setProperty(lua_State* state);
    static int getProperty(lua_State* state);
    static int getScheduledParameter(lua_State* state);
    static int scheduleParameter(lua_State* state);
    static int addListenEvent(lua_State* state);
    static int removeListenEvent(lua_State* state);
    static int bitAnd(lua_State* state);
    static int bitOr(lua_State* state);
    static int bitXor(lua_State* state);
    static int bitNot(lua_State* state);
    static int bitLShift(lua_State* state);
    static int bitRShift(lua_State* state);
    static int getLuaPath(lua_State* state);
    static int getHiresTime(lua_State* state);
    static int showMessageBox(lua_State* state);
    static int debugTrace(lua_State* state);
    static int getJogWheelResolution(lua_State* state);
    static int setActivePlayer(lua_State* state);
    static int getActivePlayer(lua_State* state);
    static int setMidiSafeMode(lua_State* state);
    static int getMidiSafeMode(lua_State* state);
    static int getShiftKey(lua_State* state);
    static int triggerUserEvent(lua_State* state);
    static int registerControl(lua_State* state);
    static int displayOut(lua_State* state);
    static int midiOmniMode(lua_State* state);
    static int instanceOmniMode(lua_State* state);
    static int setPlayerIdStartOfs(lua_State* state);
    static int getPlayerIdStartOfs(lua_State* state);
    static int getInstanceIdx(lua_State* state);
    static int getLedCode(lua_State* state);
    static int getDisplaySymbolCode(lua_State* state);
    static int registerHidButton(lua_State* state);
    static int directConnect(lua_State* state);
    static int selectMidiControlLayer(lua_State* state);

    // True while the instance aborts its script (the xpcall wrapper's test).
    static int aborting(lua_State* state);
    // GUI thread: the track load of SetProperty, the selected playlist's track of the table's
    // "Id" set as the property of controller `id`. True when the controller took it.
    static bool loadTrackById(ZvInputHardwareUser& instance, int32_t id, uint32_t propertyId, uint32_t scope,
                              uint32_t element, const Zelvora::ZvDictionary* table);
};

} // namespace Zelvora::UserInput
