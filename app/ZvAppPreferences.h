// The program's preference domain and its indexed keys, as the controllers store their settings.
#pragma once

#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvObject;
class ZvPreferences;
class ZvString;
} // namespace Zelvora

namespace ZvAppSettings {

// The domain "com.zelvora.torvex"; null when it cannot be opened.
Zelvora::ZvObjectPtr<Zelvora::ZvPreferences> preferences();
// "<word> <index>".
Zelvora::ZvObjectPtr<Zelvora::ZvString> indexedKey(const char16_t* word, int32_t index);
Zelvora::ZvObjectPtr<Zelvora::ZvString> key(const char16_t* word);
// The value under the key, or null.
Zelvora::ZvObjectPtr<Zelvora::ZvObject> read(const Zelvora::ZvPreferences* preferences, const Zelvora::ZvString* key);
// The number under the key as a float; false (and `value` untouched) when none is stored.
bool readFloat(const Zelvora::ZvPreferences* preferences, const Zelvora::ZvString* key, float* value);
// Stores a float number with two decimals; false when the domain cannot be opened.
bool storeFloat(const Zelvora::ZvString* key, float value);
// Stores any value; false when the domain cannot be opened or refuses it.
bool store(const Zelvora::ZvString* key, const Zelvora::ZvObject* value);

} // namespace ZvAppSettings
