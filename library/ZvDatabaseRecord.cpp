#include "library/ZvDatabaseRecord.h"

#include "foundation/ZvData.h"
#include "foundation/ZvEnumerator.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <cmath>

namespace Zelvora::Database {

ZvDatabaseRecord* ZvDatabaseRecord::alloc() { return ZvNew("ZvDatabaseRecord::alloc", [] { return new ZvDatabaseRecord; }); }

ZvDatabaseRecord* ZvDatabaseRecord::init()
{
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

namespace {

// A number as SQL text. The formatter never follows the process locale, so a decimal point is
// always "."; integers keep every digit and reals get 17 significant digits, which read back
// as the same double. Answers false for a value SQL cannot write (infinite or NaN).
bool appendNumber(ZvMutableString* sql, const ZvNumber* number)
{
    if (number->numberKind() == ZvNumber::KindFloatingPoint) {
        const double value = number->doubleValue();
        if (!std::isfinite(value))
            return false;
        sql->appendFormat(u"%.17g", value);
    } else {
        sql->appendFormat(u"%lld", number->longLongValue());
    }
    return true;
}

} // namespace

ZvObjectPtr<ZvMutableString> ZvDatabaseRecord::valuesSql() const
{
    auto sql = ZvMutableString::stringWithCapacity(200);
    auto names = values_->keyEnumerator();
    bool first = true;
    while (ZvObject* key = names->nextObject()) {
        sql->appendFormat(first ? u"(%S" : u", %S", static_cast<ZvString*>(key));
        first = false;
    }
    sql->appendString(ZvString::stringWithWideChars(u" ) VALUES ( ").get());

    // The values walk in the keys' order: a second key enumeration runs alongside.
    auto objects = values_->objectEnumerator();
    auto keys = values_->keyEnumerator();
    first = true;
    while (ZvObject* value = objects->nextObject()) {
        auto* key = static_cast<ZvString*>(keys->nextObject());
        if (!first)
            sql->appendString(ZvString::stringWithWideChars(u",").get());
        first = false;
        if (value->isKindOfClass(&ZvString::classRecord)) {
            auto escaped = static_cast<ZvString*>(value)->stringByEscapingQuotes();
            sql->appendFormat(u"'%S'", escaped.get());
        } else if (value->isKindOfClass(&ZvNumber::classRecord)) {
            appendNumber(sql.get(), static_cast<ZvNumber*>(value));
        } else if (value->isKindOfClass(&ZvData::classRecord)) {
            sql->appendFormat(u":%S", key);
        }
    }
    sql->appendString(ZvString::stringWithWideChars(u" );").get());
    return sql;
}

const CLASSINFO* ZvDatabaseRecord::classInfo() const { return &classRecord; }

} // namespace Zelvora::Database
