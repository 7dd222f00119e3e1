/*
 * Walks the stored text once, copying plain runs in bulk through flush and handling a "%" together
 * with the unit after it. copiedFrom marks the first unit not yet dealt with.
 */
#include "library/ZvStoredSql.h"

#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"

namespace Zelvora::Database {

ZvObjectPtr<ZvString> fillStoredSql(const ZvString* stored, std::initializer_list<const ZvString*> texts)
{
    auto result = ZvMutableString::stringWithCapacity(stored ? stored->length() + 64 : 0);
    if (!stored)
        return result;
    const char16_t* units = stored->wideChars();
    const uint32_t length = stored->length();
    auto next = texts.begin();
    uint32_t copiedFrom = 0;
    auto flush = [&](uint32_t upTo) {
        if (upTo > copiedFrom)
            result->appendCharacters(units + copiedFrom, upTo - copiedFrom);
    };
    for (uint32_t i = 0; i < length; ++i) {
        if (units[i] != u'%')
            continue;
        flush(i);
        if (i + 1 == length) { // a lone "%" at the end
            copiedFrom = length;
            break;
        }
        const char16_t kind = units[i + 1];
        if (kind == u'S' && next != texts.end()) {
            if (*next)
                result->appendString(*next);
            // A null text uses up its placeholder too, so later texts keep their places.
            ++next;
        } else if (kind == u'%' || kind == u',' || kind == u'/') {
            result->appendCharacters(&kind, 1);
        } else {
            result->appendCharacters(units + i, 2);
        }
        // Skips the second unit, so "%%S" gives "%S" and takes no text.
        ++i;
        copiedFrom = i + 1;
    }
    flush(length);
    return result;
}

} // namespace Zelvora::Database
