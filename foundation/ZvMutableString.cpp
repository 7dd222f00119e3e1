#include "foundation/ZvMutableString.h"

#include <algorithm>

namespace Zelvora {

ZvMutableString::ZvMutableString() = default;

ZvMutableString::~ZvMutableString() = default;

ZvMutableString* ZvMutableString::alloc() { return ZvNew("ZvMutableString::alloc", [] { return new ZvMutableString; }); }

ZvObjectPtr<ZvMutableString> ZvMutableString::stringWithCapacity(uint32_t n)
{
    ZvMutableString* string = alloc();
    string->init();
    // Room for n units plus the NUL, so the next n appended units never reallocate.
    if (string->characters_.capacity() < uint64_t(n) + 1)
        string->characters_.reserve(n + 1);
    return ZvObjectPtr<ZvMutableString>::adopt(string);
}

ZvObjectPtr<ZvMutableString> ZvMutableString::stringWithString(const ZvString* other)
{
    return ZvObjectPtr<ZvMutableString>::adopt(static_cast<ZvMutableString*>(alloc()->initWithString(other)));
}

void ZvMutableString::replaceCharactersInRange(uint32_t location, uint32_t count, const ZvString* replacement)
{
    if (!replacement || location > length() || count > length() - location)
        return;
    // The buffer copies a source that lies in its own storage aside before it moves anything,
    // so a string may replace part of itself with itself.
    characters_.replaceRange(location, count, replacement->wideChars(), replacement->length());
}

uint32_t ZvMutableString::replaceOccurrencesOfString(const ZvString* target, const ZvString* replacement,
                                                     uint32_t options, uint32_t location, uint32_t count)
{
    if (!target || !replacement)
        return 0;
    // Searching and inserting this very string while it changes would move the goal posts.
    ZvObjectPtr<ZvString> targetCopy, replacementCopy;
    if (target == this)
        target = (targetCopy = ZvString::stringWithString(target)).get();
    if (replacement == this)
        replacement = (replacementCopy = ZvString::stringWithString(replacement)).get();

    const uint32_t targetLength = target->length();
    const uint32_t replacementLength = replacement->length();
    const bool backwards = (options & ZvBackwardsSearch) != 0;
    // The end of the searched range, kept in the current text's coordinates.
    uint64_t rangeEnd = uint64_t(location) + count;
    uint32_t replaced = 0;

    ZvRange match = rangeOfString(target, options, {location, count});
    while (match.found()) {
        characters_.replaceRange(match.location, targetLength, replacement->wideChars(), replacementLength);
        ++replaced;
        ZvRange next;
        // An anchored match may reach outside the range; the next range then starts or ends
        // at the match, so every search looks only at text no replacement produced.
        if (backwards) {
            const uint32_t start = std::min(location, match.location);
            next = {start, match.location - start};
        } else {
            rangeEnd = std::max(rangeEnd, match.end()) - targetLength + replacementLength;
            const uint32_t start = match.location + replacementLength;
            next = {start, uint32_t(rangeEnd - start)};
        }
        match = rangeOfString(target, options, next);
    }
    return replaced;
}

void ZvMutableString::setString(const ZvString* other)
{
    if (other && other != this)
        characters_.replaceRange(0, length(), other->wideChars(), other->length());
}

void ZvMutableString::appendString(const ZvString* other)
{
    if (other)
        appendCharacters(other->wideChars(), other->length());
}

void ZvMutableString::appendCharacters(const char16_t* units, uint32_t count)
{
    if (units && count)
        characters_.replaceRange(length(), 0, units, count);
}

void ZvMutableString::insertStringAtIndex(const ZvString* other, uint32_t index)
{
    if (other && index <= length())
        characters_.replaceRange(index, 0, other->wideChars(), other->length());
}

void ZvMutableString::deleteCharactersInRange(uint32_t location, uint32_t count)
{
    if (location <= length() && count <= length() - location)
        characters_.replaceRange(location, count, nullptr, 0);
}

void ZvMutableString::appendFormatWithArguments(const ZvString* format, ZvFormatArguments arguments)
{
    const auto formatted = ZvString::stringWithFormatAndArguments(format, arguments);
    appendString(formatted.get());
}

void ZvMutableString::appendFormatWithArguments(const char16_t* format, ZvFormatArguments arguments)
{
    const auto formatted = ZvString::stringWithFormatAndArguments(format, arguments);
    appendString(formatted.get());
}

const CLASSINFO* ZvMutableString::classInfo() const { return &classRecord; }

} // namespace Zelvora
