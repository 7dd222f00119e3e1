#include "library/ZvSqliteBind.h"

#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvSqliteText.h"

#include <sqlite3.h>

#include <cmath>

namespace Zelvora::Database {

bool bindSqlValues(sqlite3_stmt* statement, const ZvSqlValues& values)
{
    if (!statement || size_t(sqlite3_bind_parameter_count(statement)) != values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        const ZvSqlValue& value = values[i];
        const int index = int(i + 1);
        int result = SQLITE_OK;
        switch (value.kind()) {
        case ZvSqlValue::Kind::Null:
            result = sqlite3_bind_null(statement, index);
            break;
        case ZvSqlValue::Kind::Integer:
            result = sqlite3_bind_int64(statement, index, value.integer());
            break;
        case ZvSqlValue::Kind::Real:
            result = sqlite3_bind_double(statement, index, value.real());
            break;
        case ZvSqlValue::Kind::Text:
            // The value list outlives the statement's run in every caller.
            result = sqlite3_bind_text(statement, index, value.text().data(), int(value.text().size()), SQLITE_STATIC);
            break;
        }
        if (result != SQLITE_OK) return false;
    }
    return true;
}

bool bindRecordValues(sqlite3_stmt* statement, const ZvDatabaseRecord* record)
{
    const int parameters = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= parameters; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, i);
        if (!name || !*name) return false;
        auto key = stringFromUtf8(name + 1);
        auto value = record->valueForKey(key.get());
        int result = SQLITE_MISUSE;
        if (!value) {
            result = SQLITE_MISUSE;
        } else if (value->isKindOfClass(&ZvData::classRecord)) {
            auto* data = static_cast<ZvData*>(value.get());
            // The record keeps the bytes alive until the statement is finalised.
            result = sqlite3_bind_blob(statement, i, data->bytes(), int(data->length()), SQLITE_STATIC);
        } else if (value->isKindOfClass(&ZvString::classRecord)) {
            const std::string text = utf8Of(static_cast<ZvString*>(value.get()));
            result = sqlite3_bind_text(statement, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
        } else if (value->isKindOfClass(&ZvNumber::classRecord)) {
            auto* number = static_cast<ZvNumber*>(value.get());
            if (number->numberKind() != ZvNumber::KindFloatingPoint)
                result = sqlite3_bind_int64(statement, i, number->longLongValue());
            else if (std::isfinite(number->doubleValue()))
                result = sqlite3_bind_double(statement, i, number->doubleValue());
        }
        if (result != SQLITE_OK) return false;
    }
    return true;
}

} // namespace Zelvora::Database
