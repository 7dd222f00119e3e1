// ZvPreferences: the program's configuration store, one object per preference domain, kept
// under the domain's key in HKEY_CURRENT_USER. Values are foundation objects stored under
// value names; the registry value type records their kind and structured values travel as
// property-list bytes. Nothing is cached: every write goes straight to the store, whole or
// not at all, so several objects (threads, plug-ins, processes) on one domain see each
// other's writes at once. The object holds no lock; any thread may use it.
#pragma once

#include "foundation/ZvObject.h"
#include "platform/PlatformRegistry.h"

namespace Zelvora {

class ZvString;

class ZvPreferences : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPreferences", &ZvObject::classRecord};

    static ZvPreferences* alloc();
    // Opens (creating when missing) HKEY_CURRENT_USER "Software\<second>\<third>" of a domain
    // such as "com.zelvora.torvex" (further parts are ignored). Fails for a null domain, one
    // of fewer than three parts, or a key the store refuses.
    ZvPreferences* initWithDomain(const ZvString* domain);
    static ZvObjectPtr<ZvPreferences> preferencesForDomain(const ZvString* domain);

    // Writes the value under the name, by its class:
    //   null                 deletes the value;
    //   ZvData               REG_BINARY, its bytes (bytes that would read as a property list
    //                        go as a property list holding the data, so they read back as data);
    //   ZvString             REG_SZ, the UTF-16 units and a zero unit;
    //   ZvNumber, real       REG_BINARY, its property list;
    //   ZvNumber, other      REG_DWORD (longValue) within the signed 32-bit range, else
    //                        REG_QWORD (longLongValue);
    //   ZvArray, ZvDictionary REG_BINARY, its property list.
    // False for a null name, an object of another class, a tree without a property-list form,
    // or a refusal by the store; true when the store took the write.
    bool setObjectForKey(const ZvObject* value, const ZvString* name);

    // The value under the name: REG_SZ as a ZvString (up to its first zero unit); REG_BINARY
    // as the property list it holds, or else as ZvData of its bytes; REG_DWORD as an unsigned
    // 32-bit number, REG_QWORD as an unsigned 64-bit number (so -1 reads as 4294967295, and
    // a boolean as 0 or 1). Null for a null name, a missing value or another value type.
    ZvObjectPtr<ZvObject> objectForKey(const ZvString* name) const;

    const CLASSINFO* classInfo() const override;
    ~ZvPreferences() override;

protected:
    ZvPreferences() = default;

private:
    ZvObjectPtr<ZvObject> readObject(const ZvString* name) const;

    Platform::RegistryKey key_;
};

} // namespace Zelvora
