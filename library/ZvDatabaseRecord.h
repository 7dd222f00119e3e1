// ZvDatabaseRecord: one row to insert, column name -> value (ZvString, ZvNumber or ZvData).
// Made by the caller, passed to insertRecord and released; one thread at a time.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"

#include <functional>

namespace Zelvora {
class ZvMutableString;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

class ZvDatabaseRecord : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDatabaseRecord", &ZvObject::classRecord};

    static ZvDatabaseRecord* alloc();
    ZvDatabaseRecord* init();
    static ZvObjectPtr<ZvDatabaseRecord> databaseRecord();

    // Stores the value under the column name, replacing an older one; true.
    bool setValueForKey(ZvObject* value, const ZvString* key);
    bool setValueForKey(ZvObject* value, const char16_t* key);
    // The value under the name, or null.
    ZvObjectPtr<ZvObject> valueForKey(const ZvString* key) const;
    // "(A, B ) VALUES ( :A,:B );": every value is a named parameter that execute binds from
    // the record (texts as text, numbers as integers or exact reals, data as bytes). A value of
    // any other kind, or a number that is not finite, makes the statement fail.
    ZvObjectPtr<ZvMutableString> valuesSql() const;
    // Calls `visit` with each name and value in the order valuesSql writes them, until it
    // answers false; answers whether every call answered true.
    bool forEachValue(const std::function<bool(const ZvString* name, ZvObject* value)>& visit) const;

    const CLASSINFO* classInfo() const override;

protected:
    ZvDatabaseRecord() = default;
    ~ZvDatabaseRecord() override = default;

private:
    ZvObjectPtr<ZvMutableDictionary> values_;
};

} // namespace Zelvora::Database
