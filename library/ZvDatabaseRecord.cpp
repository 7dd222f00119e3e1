/*
 * Holds the values of one table row by column name and serves both halves of an insert. valuesSql
 * writes the column list and a named parameter for each column, and forEachValue hands out the
 * same names with their values. Both read one dictionary, which init creates, so init has to run
 * before any other method.
 */
#include "library/ZvDatabaseRecord.h"

#include "foundation/ZvEnumerator.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"

namespace Zelvora::Database {

ZvDatabaseRecord* ZvDatabaseRecord::alloc() { return ZvNew("ZvDatabaseRecord::alloc", [] { return new ZvDatabaseRecord; }); }

ZvDatabaseRecord* ZvDatabaseRecord::init()
{
    // values_ is used without a null check everywhere else; 10 is only the starting capacity.
    values_ = ZvMutableDictionary::dictionaryWithCapacity(10);
    return this;
}

ZvObjectPtr<ZvDatabaseRecord> ZvDatabaseRecord::databaseRecord()
{
    return ZvObjectPtr<ZvDatabaseRecord>::adopt(alloc()->init());
}

bool ZvDatabaseRecord::setValueForKey(ZvObject* value, const ZvString* key)
{
    // The dictionary keeps its own copy of the key so a caller's mutable string can change later.
    auto keyCopy = ZvString::stringWithString(key);
    values_->setObjectForKey(value, keyCopy.get());
    return true;
}

bool ZvDatabaseRecord::setValueForKey(ZvObject* value, const char16_t* key)
{
    auto name = ZvString::stringWithWideChars(key);
    return setValueForKey(value, name.get());
}

ZvObjectPtr<ZvObject> ZvDatabaseRecord::valueForKey(const ZvString* key) const
{
    return ZvObjectPtr<ZvObject>(values_->objectForKey(key));
}

ZvObjectPtr<ZvMutableString> ZvDatabaseRecord::valuesSql() const
{
    auto sql = ZvMutableString::stringWithCapacity(200);
    auto names = values_->keyEnumerator();
    bool first = true;
    while (ZvObject* key = names->nextObject()) {
        // The opening bracket comes with the first key, so the record needs at least one value: an
        // empty one gives text without that bracket, which is no valid SQL.
        sql->appendFormat(first ? u"(%S" : u", %S", static_cast<ZvString*>(key));
        first = false;
    }
    sql->appendString(ZvString::stringWithWideChars(u" ) VALUES ( ").get());
    // Every value is a named parameter that execute binds from this record.
    names = values_->keyEnumerator();
    // SQL pairs columns and values by position, so this second walk has to meet the keys in the
    // order of the first; the dictionary must not change in between.
    first = true;
    while (ZvObject* key = names->nextObject()) {
        sql->appendFormat(first ? u":%S" : u",:%S", static_cast<ZvString*>(key));
        first = false;
    }
    sql->appendString(ZvString::stringWithWideChars(u" );").get());
    return sql;
}

bool ZvDatabaseRecord::forEachValue(const std::function<bool(const ZvString* name, ZvObject* value)>& visit) const
{
    // The values walk in the keys' order: a second enumeration runs alongside.
    auto names = values_->keyEnumerator();
    auto objects = values_->objectEnumerator();
    // The first false from visit ends the walk and becomes the result; an empty record gives true
    // without a call.
    while (ZvObject* key = names->nextObject())
        if (!visit(static_cast<ZvString*>(key), objects->nextObject()))
            return false;
    return true;
}

const CLASSINFO* ZvDatabaseRecord::classInfo() const { return &classRecord; }

} // namespace Zelvora::Database
