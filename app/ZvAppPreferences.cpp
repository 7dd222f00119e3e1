/*
 * Reads and writes the program's settings in one preference domain. Readers take a domain the
 * caller has opened through preferences(), while the two store functions open it themselves,
 * storeFloat by way of store.
 */
#include "app/ZvAppPreferences.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

using namespace Zelvora;

namespace ZvAppSettings {

ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(u"com.zelvora.torvex").get());
}

ZvObjectPtr<ZvString> indexedKey(const char16_t* word, int32_t index)
{
    // indexedKey(u"OutputVolume", 2) gives "OutputVolume 2".
    return ZvString::stringWithFormat(u"%S %d", word, index);
}

ZvObjectPtr<ZvString> key(const char16_t* word) { return ZvString::stringWithWideChars(word); }

ZvObjectPtr<ZvObject> read(const ZvPreferences* preferences, const ZvString* key)
{
    if (!preferences)
        return nullptr;
    return preferences->objectForKey(key);
}

bool readFloat(const ZvPreferences* preferences, const ZvString* key, float* value)
{
    auto stored = read(preferences, key);
    // Casting null gives null, so a missing entry and an entry of another type both end in the
    // false below.
    auto* number = dynamic_cast<ZvNumber*>(stored.get());
    if (!number)
        return false;
    *value = number->floatValue();
    return true;
}

bool storeFloat(const ZvString* key, float value)
{
    return store(key, ZvNumber::numberWithFloat(value, 2).get());
}

bool store(const ZvString* key, const ZvObject* value)
{
    auto domain = preferences();
    // A domain that cannot be opened ends the expression before the call through it.
    return domain && domain->setObjectForKey(value, key);
}

} // namespace ZvAppSettings
