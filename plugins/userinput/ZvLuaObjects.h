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
