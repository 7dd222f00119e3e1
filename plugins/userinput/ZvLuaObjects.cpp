/*
 * Carries values between the Lua stack and the foundation objects. Tables become dictionaries
 * through a recursive walk that drops cycles and limits depth, while objects become plain Lua
 * values where a conversion exists and reference-holding userdata otherwise. Such a handle can
 * travel back inside a table and yields the same object again. registerObjectHandles must have run
 * on a state before handles are pushed there, since the shared metatable both identifies them and
 * releases their references.
 */
#include "plugins/userinput/ZvLuaObjects.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvUserText.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace Zelvora::UserInput {

namespace {

constexpr char kHandleMetatable[] = "ZvObjectHandle";

// Userdata payload that owns one reference to the object; the pointer is null until that reference
// is taken and again after collection.
struct Handle
{
    ZvObject* object;
};

int collectHandle(lua_State* state)
{
    auto* handle = static_cast<Handle*>(luaL_checkudata(state, 1, kHandleMetatable));
    if (handle->object) {
        handle->object->release();
        // Cleared so that a second call on the same userdata releases nothing.
        handle->object = nullptr;
    }
    return 0;
}

// Converts the table at `index`; `depth` counts the tables above it. The tables under
// conversion are marked in the table at `seen`.
void fillDictionary(ZvMutableDictionary* dictionary, lua_State* state, int index, int seen, int32_t depth)
{
    // Both index and seen must be absolute, because the pushes below would shift what a negative
    // index names.
    if (!lua_istable(state, index) || depth >= kMaxTableDepth) return;
    lua_pushvalue(state, index);
    lua_pushboolean(state, 1);
    lua_rawset(state, seen);
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        // key at -2, value at -1
        ZvObjectPtr<ZvString> key;
        // The type is tested first because lua_tolstring would turn a number key into a string in
        // place, which confuses lua_next.
        switch (lua_type(state, -2)) {
        case LUA_TBOOLEAN:
            key = ZvString::stringWithWideChars(lua_toboolean(state, -2) ? u"true" : u"false");
            break;
        case LUA_TNUMBER:
            // Number keys become decimal text with the fraction cut, so 1, 1.5 and "1" all name
            // the entry "1".
            key = ZvString::stringWithFormat(u"%d", clampedInteger(lua_tonumber(state, -2)));
            break;
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(state, -2, &length);
            key = stringFromUtf8(std::string(text, length));
            break;
        }
        default:
            break;
        }
        if (key) {
            ZvObjectPtr<ZvObject> value;
            const int valueIndex = lua_gettop(state);
            switch (lua_type(state, -1)) {
            case LUA_TTABLE: {
                lua_pushvalue(state, valueIndex);
                lua_rawget(state, seen);
                const bool inProgress = lua_toboolean(state, -1);
                lua_pop(state, 1);
                // A table already being converted further up is a cycle and is left out. The depth
                // test here omits a table that is too deep instead of storing an empty dictionary
                // for it.
                if (!inProgress && depth + 1 < kMaxTableDepth) {
                    ZvObjectPtr<ZvMutableDictionary> inner = ZvMutableDictionary::dictionaryWithCapacity(10);
                    fillDictionary(inner.get(), state, valueIndex, seen, depth + 1);
                    value = inner;
                }
                break;
            }
            case LUA_TBOOLEAN:
                value = ZvNumber::numberWithBool(lua_toboolean(state, -1) != 0);
                break;
            case LUA_TUSERDATA:
                // Userdata that is not an object handle gives null, so its entry is skipped.
                value = ZvObjectPtr<ZvObject>(objectFromHandle(state, -1));
                break;
            case LUA_TNUMBER:
                // Numbers are stored as integers: 2.9 arrives as 2, and 0.5 as 0.
                value = ZvNumber::numberWithInt(clampedInteger(lua_tonumber(state, -1)));
                break;
            case LUA_TSTRING: {
                size_t length = 0;
                const char* text = lua_tolstring(state, -1, &length);
                value = stringFromUtf8(std::string(text, length));
                break;
            }
            default:
                break;
            }
            if (value) dictionary->setObjectForKey(value.get(), key.get());
        }
        // Pops the value but keeps the key, which lua_next needs to find the following entry.
        lua_pop(state, 1);
    }
    // Removing the mark lets a table that is referenced twice side by side be converted both
    // times; only nesting inside itself is refused.
    lua_pushvalue(state, index);
    lua_pushnil(state);
    lua_rawset(state, seen);
}

bool pushNumberObject(lua_State* state, const ZvNumber* number)
{
    switch (number->numberKind()) {
    case ZvNumber::KindInteger:
        lua_pushinteger(state, number->intValue());
        break;
    case ZvNumber::KindFloatingPoint:
        lua_pushnumber(state, number->doubleValue());
        break;
    case ZvNumber::KindBoolean:
        lua_pushboolean(state, number->boolValue());
        break;
    // An unknown kind still pushes a value, so callers can count on exactly one new stack slot.
    default:
        lua_pushinteger(state, 0);
        break;
    }
    return true;
}

// A string or number element of an array or dictionary; false for other objects.
bool pushScalar(lua_State* state, ZvObject* object)
{
    if (isObjectOfClassNamed(object, "ZvString")) {
        const std::string text = utf8Of(static_cast<ZvString*>(object));
        lua_pushlstring(state, text.data(), text.size());
        return true;
    }
    if (isNumberObject(object)) return pushNumberObject(state, static_cast<ZvNumber*>(object));
    return false;
}

void setIntegerField(lua_State* state, const char* key, uint32_t value)
{
    lua_pushinteger(state, lua_Integer(value));
    lua_setfield(state, -2, key);
}

} // namespace

// Cuts toward zero and saturates, since converting an out-of-range double to int32_t is undefined:
// -2.7 gives -2, and 3e9 gives 2147483647. NaN is tested first because it fails both comparisons.
int32_t clampedInteger(double value) noexcept
{
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

bool isArgumentPresent(lua_State* state, int index)
{
    return !lua_isnoneornil(state, index);
}

int32_t optionalInteger(lua_State* state, int index, int32_t fallback)
{
    if (lua_isnoneornil(state, index)) return fallback;
    // Raises a Lua error for a value that is not convertible to a number; numeric strings such as
    // "12" are accepted.
    return clampedInteger(luaL_checknumber(state, index));
}

// Reads four consecutive arguments: id, event, scope and element. If one is absent or nil, address
// stays untouched; if one is out of range, the result is false but address has already been
// overwritten.
bool readEngineAddress(lua_State* state, int first, ZvEngineAddress& address, int32_t playerOffset)
{
    for (int index = first; index < first + 4; ++index) {
        if (!isArgumentPresent(state, index)) return false;
    }
    address.id = optionalInteger(state, first, -1);
    // Only ids from 0 to kHighestPlayerElement are shifted, and the sum is capped there so that it
    // cannot run into the ids above. A negative offset turns the shift off.
    if (playerOffset >= 0 && address.id >= 0 && address.id <= kHighestPlayerElement)
        address.id = std::min(address.id + playerOffset, kHighestPlayerElement);
    address.eventId = optionalInteger(state, first + 1, -1);
    address.scope = optionalInteger(state, first + 2, -1);
    address.element = optionalInteger(state, first + 3, -1);
    return address.id >= 0 && address.eventId >= 0 && address.scope >= 0 && address.element >= 0 &&
           address.id < kEngineControllers;
}

void registerObjectHandles(lua_State* state)
{
    luaL_newmetatable(state, kHandleMetatable);
    lua_pushcfunction(state, &collectHandle);
    lua_setfield(state, -2, "__gc");
    // A script calling getmetatable on a handle receives this string instead of the metatable,
    // which keeps __gc out of reach by that route.
    lua_pushstring(state, "ZvObjectHandle");
    lua_setfield(state, -2, "__metatable");
    lua_pop(state, 1);
}

void pushObjectHandle(lua_State* state, ZvObject* object)
{
    if (!object) {
        lua_pushnil(state);
        return;
    }
    auto* handle = static_cast<Handle*>(lua_newuserdata(state, sizeof(Handle)));
    // Set to null before the metatable is attached, so __gc never sees an uninitialised pointer.
    // Retaining comes last, after the allocation that can raise a Lua error, so no reference is
    // lost.
    handle->object = nullptr;
    luaL_getmetatable(state, kHandleMetatable);
    lua_setmetatable(state, -2);
    object->retain();
    handle->object = object;
}

// Returns null for a foreign value where luaL_checkudata would raise an error. The pointer is
// borrowed: the handle keeps its own reference.
ZvObject* objectFromHandle(lua_State* state, int index)
{
    if (lua_type(state, index) != LUA_TUSERDATA || !lua_getmetatable(state, index)) return nullptr;
    luaL_getmetatable(state, kHandleMetatable);
    const bool ours = lua_rawequal(state, -1, -2) != 0;
    // Both metatables are popped before index is used again, so a negative index still names the
    // userdata.
    lua_pop(state, 2);
    return ours ? static_cast<Handle*>(lua_touserdata(state, index))->object : nullptr;
}

void dictionaryFromLuaTable(ZvMutableDictionary* dictionary, lua_State* state, int index)
{
    if (!dictionary || !lua_istable(state, index)) return;
    // With five values on the stack, -1 becomes 5, which stays correct once the table of marks is
    // pushed.
    if (index < 0) index = lua_gettop(state) + index + 1;
    // Each nesting level holds a key and a value plus up to two scratch slots, hence four per
    // level. If the stack cannot grow, the dictionary is left unchanged.
    if (!lua_checkstack(state, kMaxTableDepth * 4 + 8)) return;
    lua_newtable(state);
    const int seen = lua_gettop(state);
    fillDictionary(dictionary, state, index, seen, 0);
    lua_pop(state, 1);
}

// Pushes exactly one value and returns true, or pushes nothing and returns false for null.
bool pushObjectValue(lua_State* state, ZvObject* object)
{
    if (!object) return false;
    if (pushScalar(state, object)) return true;
    if (isObjectOfClassNamed(object, "ZvArray")) {
        auto* array = static_cast<ZvArray*>(object);
        lua_newtable(state);
        int position = 1;
        for (uint32_t at = 0; at < array->count(); ++at) {
            // The position advances only for elements that were pushed, so the Lua array has no
            // holes: a string, a nested array and a string give entries 1 and 2.
            if (pushScalar(state, array->objectAtIndex(at))) lua_rawseti(state, -2, position++);
        }
        return true;
    }
    if (isObjectOfClassNamed(object, "ZvAudioFormat")) {
        const Audio::ZvStreamDescription* description =
            static_cast<Audio::ZvAudioFormat*>(object)->streamDescription();
        lua_newtable(state);
        setIntegerField(state, "SampleRate", description->sampleRate);
        setIntegerField(state, "ChannelsPerFrame", description->channelsPerFrame);
        setIntegerField(state, "BitsPerChannel", description->bitsPerChannel);
        setIntegerField(state, "BytesPerFrame", description->bytesPerFrame);
        setIntegerField(state, "FormatID", description->formatId);
        setIntegerField(state, "FormatFlags", description->formatFlags);
        setIntegerField(state, "BytesPerPacket", description->bytesPerPacket);
        return true;
    }
    if (isObjectOfClassNamed(object, "ZvDictionary")) {
        auto* dictionary = static_cast<ZvDictionary*>(object);
        lua_newtable(state);
        ZvObjectPtr<ZvArray> keys = dictionary->allKeys();
        for (uint32_t at = 0; keys && at < keys->count(); ++at) {
            ZvObject* key = keys->objectAtIndex(at);
            ZvObject* value = dictionary->objectForKey(key);
            // The value is checked before the key is pushed, so skipping an entry leaves nothing
            // behind on the stack. Nested containers are dropped here.
            if (!key || !value || !(isObjectOfClassNamed(value, "ZvString") || isNumberObject(value))) continue;
            if (isObjectOfClassNamed(key, "ZvString")) {
                const std::string text = utf8Of(static_cast<ZvString*>(key));
                lua_pushlstring(state, text.data(), text.size());
            } else if (isNumberObject(key)) {
                // Number keys stay numbers in this direction, but keys that came from a Lua table
                // were stored as text, so 1 returns as "1".
                lua_pushinteger(state, static_cast<ZvNumber*>(key)->intValue());
            } else {
                continue;
            }
            pushScalar(state, value);
            lua_rawset(state, -3);
        }
        return true;
    }
    pushObjectHandle(state, object);
    return true;
}

} // namespace Zelvora::UserInput
