// Small text helpers of the playlist model's statement builders: literals, searches and
// replacements on ZvStrings. Stateless; any thread.
#pragma once

#include "foundation/ZvMutableString.h"
#include "foundation/ZvString.h"

namespace Zelvora::Recordcase::PlaylistText {

inline ZvObjectPtr<ZvString> text(const char16_t* units) { return ZvString::stringWithWideChars(units); }

inline uint32_t lengthOf(const ZvString* s) { return s ? s->length() : 0; }

// Index of the first occurrence of the text, or ZvNotFound (also for a null string).
inline uint32_t find(const ZvString* s, const char16_t* what)
{
    if (!s)
        return ZvNotFound;
    auto target = text(what);
    return s->rangeOfString(target.get()).location;
}
inline uint32_t find(const ZvString* s, const ZvString* what)
{
    if (!s || !what)
        return ZvNotFound;
    return s->rangeOfString(what).location;
}
inline bool contains(const ZvString* s, const char16_t* what) { return find(s, what) != ZvNotFound; }

// The text as an SQL string literal: every "'" doubled, wrapped in "'".
inline ZvObjectPtr<ZvString> literal(const ZvString* s)
{
    if (!s)
        return text(u"''");
    return s->quotedSQLString();
}

// Replaces every occurrence of `target` in the mutable string.
inline void replaceAll(ZvMutableString* s, const char16_t* target, const char16_t* replacement)
{
    if (!s)
        return;
    auto from = text(target);
    auto to = text(replacement);
    s->replaceOccurrencesOfString(from.get(), to.get(), 0, 0, s->length());
}

// Whole-text equality with A-Z folded.
inline bool equalIgnoringCase(const ZvString* a, const ZvString* b)
{
    return a && a->isEqualToStringIgnoringCase(b);
}

inline bool equal(const ZvString* a, const ZvString* b)
{
    if (!a || !b)
        return a == b;
    return a->isEqualToString(b);
}

} // namespace Zelvora::Recordcase::PlaylistText
