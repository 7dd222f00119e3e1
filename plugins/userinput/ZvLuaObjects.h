// Values between a map's Lua state and foundation objects: object handles (full userdata that
// hold a reference), tables into dictionaries, objects into Lua values, and script numbers into
// integers without undefined conversions.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"

#include <cstdint>

struct lua_State;

namespace Zelvora::UserInput {

// The integer of a script number: truncated toward zero, NaN as 0, clamped to 32 bits.
int32_t clampedInteger(double value) noexcept;

// An argument is present unless it is nil or missing.
bool isArgumentPresent(lua_State* state, int index);
// An integer argument: `fallback` when missing or nil, else the number (numeric strings too)
// clamped; anything else raises the script's argument error.
int32_t optionalInteger(lua_State* state, int index, int32_t fallback);

// The controller address most engine functions start with: element id, property or parameter
// id, scope and element, all present and not negative, the element id below 6.
struct ZvEngineAddress
{
    int32_t id;
    int32_t eventId;
    int32_t scope;
    int32_t element;
};
// Reads arguments first .. first + 3; false when any is missing, negative or out of range.
// `mapPlayers` replaces a deck or library id by min(id + offset, 3) before the range test.
bool readEngineAddress(lua_State* state, int first, ZvEngineAddress& address, int32_t playerOffset = -1);

// Pushes a handle that keeps `object` alive until the script drops it; nil for null.
void pushObjectHandle(lua_State* state, ZvObject* object);
// The object of a handle made by pushObjectHandle; null for anything else (light userdata
// included).
ZvObject* objectFromHandle(lua_State* state, int index);
// Registers the handles' metatable; once per state.
void registerObjectHandles(lua_State* state);

// Fills `dictionary` from the table at `index`: keys boolean ("true"/"false"), number ("%d")
// or string; values tables (nested dictionaries), booleans, handles, numbers (integers) or
// strings. A table met again while it is being converted, or deeper than 32 levels, is left out.
void dictionaryFromLuaTable(ZvMutableDictionary* dictionary, lua_State* state, int index);

// Pushes the Lua value of an object the program handed out (strings, numbers, arrays, stream
// formats, dictionaries; other objects as handles). False, and nothing pushed, for null.
bool pushObjectValue(lua_State* state, ZvObject* object);

} // namespace Zelvora::UserInput
