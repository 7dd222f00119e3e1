/*
 * Fills the parameters of a prepared SQLite statement from an ordered value list or from a record.
 * bindSqlValues goes by position alone. bindRecordValues first tries the record's own order and
 * falls back to looking up each parameter by name; both passes use bindObject, which picks the
 * SQLite type from the object's class. ZvMissingValue decides whether an absent, non-finite or
 * unsupported value fails the call or is let through.
 */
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
    // SQLite reports the largest parameter index, not the number of places: "a=?1 or b=?1" needs
    // one value. A list that is too short or too long is refused before anything is bound.
    if (!statement || size_t(sqlite3_bind_parameter_count(statement)) != values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        const ZvSqlValue& value = values[i];
        // SQLite numbers parameters from 1, so values[0] fills ?1.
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

namespace {

int bindObject(sqlite3_stmt* statement, int index, ZvObject* value, ZvMissingValue missing)
{
    const bool lenient = missing == ZvMissingValue::StaysNull;
    if (!value)
        return lenient ? SQLITE_OK : SQLITE_MISUSE;
    if (value->isKindOfClass(&ZvString::classRecord)) {
        auto data = static_cast<ZvString*>(value)->dataUsingEncoding(ZvEncodingUTF8, true);
        // Passes a real pointer for an empty string, because sqlite3_bind_text with a null pointer
        // would bind NULL instead of empty text.
        if (!data || data->length() == 0)
            return sqlite3_bind_text(statement, index, "", 0, SQLITE_STATIC);
        // SQLite must copy the bytes here, since data is a local that is released on return.
        return sqlite3_bind_text(statement, index, reinterpret_cast<const char*>(data->bytes()), int(data->length()),
                                 SQLITE_TRANSIENT);
    }
    if (value->isKindOfClass(&ZvNumber::classRecord)) {
        auto* number = static_cast<ZvNumber*>(value);
        if (number->numberKind() != ZvNumber::KindFloatingPoint)
            return sqlite3_bind_int64(statement, index, number->longLongValue());
        // SQLite by itself would turn NaN into NULL without an error; testing first lets strict
        // binding fail instead.
        if (!std::isfinite(number->doubleValue()))
            return lenient ? sqlite3_bind_null(statement, index) : SQLITE_MISUSE;
        return sqlite3_bind_double(statement, index, number->doubleValue());
    }
    if (value->isKindOfClass(&ZvData::classRecord)) {
        auto* data = static_cast<ZvData*>(value);
        // Strictly bound, the record keeps the bytes alive until the statement is finalised.
        return sqlite3_bind_blob(statement, index, data->bytes(), int(data->length()),
                                 lenient ? SQLITE_TRANSIENT : SQLITE_STATIC);
    }
    return lenient ? SQLITE_OK : SQLITE_MISUSE;
}

// Whether the parameter name (after its ":") spells the key; our column names are ASCII.
bool spellsKey(const char* name, const ZvString* key)
{
    const uint32_t length = key->length();
    // The terminator test comes first so that a name shorter than the key is never read past its
    // end: "Bp" against "Bpm" stops at the third character.
    for (uint32_t i = 0; i < length; ++i)
        if (name[i] == '\0' || char16_t(static_cast<unsigned char>(name[i])) != key->characterAtIndex(i))
            return false;
    // Rejects a name that merely starts with the key, such as "BpmX" for "Bpm".
    return name[length] == '\0';
}

} // namespace

bool bindRecordValues(sqlite3_stmt* statement, const ZvDatabaseRecord* record, ZvMissingValue missing)
{
    if (!statement || !record)
        return false;
    // The statement of insertRecord names the values in the record's own order: bound one
    // after the other without a lookup.
    int index = 0;
    const int parameters = sqlite3_bind_parameter_count(statement);
    // Any mismatch in name, position or binding answers false, which sends the statement to the
    // lookup by name.
    const bool inOrder = record->forEachValue([&](const ZvString* key, ZvObject* value) {
        const char* name = sqlite3_bind_parameter_name(statement, ++index);
        return index <= parameters && name && name[0] == ':' && spellsKey(name + 1, key) &&
               bindObject(statement, index, value, missing) == SQLITE_OK;
    });
    // The count must match too: two values against three parameters can all fit in order and still
    // leave the third unfilled.
    if (inOrder && index == parameters)
        return true;
    // Any other statement: each named parameter takes the record's value of that name.
    sqlite3_clear_bindings(statement);
    // Starts from cleared bindings, so a parameter passed over in the lenient mode reads as NULL
    // rather than keeping an earlier value.
    for (int i = 1; i <= parameters; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, i);
        if (!name || !name[0] || !name[1]) {
            if (missing == ZvMissingValue::StaysNull)
                continue; // "?" carries no name to look up
            return false;
        }
        // Skips the prefix whichever it is, so :Key, @Key and $Key all look up "Key", while the
        // ordered pass accepts only the colon.
        auto key = stringFromUtf8(name + 1);
        if (bindObject(statement, i, record->valueForKey(key.get()).get(), missing) != SQLITE_OK)
            return false;
    }
    return true;
}

} // namespace Zelvora::Database
