/*
 * Converts string arguments to UTF-8 at construction, so the value owns its text.
 */
#include "library/ZvSqlValue.h"

#include "foundation/ZvString.h"
#include "library/ZvSqliteText.h"

namespace Zelvora::Database {

ZvSqlValue::ZvSqlValue(const ZvString* value) : kind_(Kind::Text), text_(utf8Of(value)) {}

ZvSqlValue::ZvSqlValue(const char16_t* value) : kind_(Kind::Text)
{
    // A null pointer gives empty text, not NULL.
    auto text = ZvString::stringWithWideChars(value ? value : u"");
    text_ = utf8Of(text.get());
}

} // namespace Zelvora::Database
