// Searching a string and the strings derived from it (substrings, case, trimming, splitting,
// padding, SQL quoting). None of these changes the receiver.
#include "foundation/ZvString.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSets.h"
#include "foundation/ZvMutableString.h"

#include <cstring>
#include <vector>

namespace Zelvora {

namespace {

// True when [location, location + length) lies inside a text of `total` units.
bool rangeInside(uint32_t location, uint32_t length, uint32_t total) noexcept
{
    // Comparing against what is left after `location` avoids the sum location + length, which
    // could wrap: with location 5, length 0xFFFFFFFF and total 10 the sum would be 4 and pass,
    // while 0xFFFFFFFF <= 5 fails. The first test keeps the subtraction from wrapping. An empty
    // range at the very end is accepted.
    return location <= total && length <= total - location;
}

// Exact, case-sensitive equality. `count` is in UTF-16 units, and both pointers must have that
// many readable.
bool unitsMatch(const char16_t* at, const char16_t* target, uint32_t count) noexcept
{
    return std::memcmp(at, target, sizeof(char16_t) * count) == 0;
}

} // namespace

// ---- Search

ZvRange ZvString::rangeOfString(const ZvString* target, uint32_t options, ZvRange range) const
{
    const uint32_t total = length();
    // An empty target is never found, so hasPrefix and hasSuffix answer false for an empty or null
    // argument.
    if (!target || target->length() == 0 || total == 0 || !rangeInside(range.location, range.length, total))
        return ZvNotFoundRange;

    const uint32_t targetLength = target->length();
    const uint32_t rangeEnd = range.location + range.length;
    const bool backwards = (options & ZvBackwardsSearch) != 0;
    const char16_t* units = wideChars();
    const char16_t* wanted = target->wideChars();

    if (options & ZvAnchoredSearch) {
        // Anchored matches ignore the case of ASCII letters (so suffix tests on file names
        // accept ".DLL" for ".dll"); they may reach past the range but not past the text.
        uint32_t position = range.location;
        // A backwards anchored match must end exactly at the range's end: ".dll" in the 9 units of
        // "setup.dll" is compared at position 9 - 4 = 5 only. The check on rangeEnd keeps that
        // subtraction from wrapping.
        if (backwards) {
            if (rangeEnd < targetLength)
                return ZvNotFoundRange;
            position = rangeEnd - targetLength;
        }
        // `position` is at most `total` here, so the subtraction cannot wrap. Only a forward match
        // can fail this test, because a backwards one ends at rangeEnd.
        if (targetLength > total - position)
            return ZvNotFoundRange;
        if (compareFoldingAsciiCase(units + position, wanted, targetLength) != 0)
            return ZvNotFoundRange;
        return {position, targetLength};
    }

    // Unanchored matches must lie wholly inside the range. This also guarantees that lastStart
    // below is not before range.location.
    if (targetLength > range.length)
        return ZvNotFoundRange;
    const uint32_t lastStart = rangeEnd - targetLength;
    if (backwards) {
        // Starts one past lastStart because the test decrements after comparing. Position 0 is
        // therefore still tried, and the unsigned counter ends the loop without being used after
        // it wraps.
        for (uint32_t position = lastStart + 1; position-- > range.location;)
            if (unitsMatch(units + position, wanted, targetLength))
                return {position, targetLength};
    } else {
        for (uint32_t position = range.location; position <= lastStart; ++position)
            if (unitsMatch(units + position, wanted, targetLength))
                return {position, targetLength};
    }
    return ZvNotFoundRange;
}

ZvRange ZvString::rangeOfString(const ZvString* target) const { return rangeOfString(target, 0, {0, length()}); }

ZvRange ZvString::rangeOfCharacterFromSet(const ZvCharacterSet* set, uint32_t options, ZvRange range) const
{
    // An empty range passes this check, and neither loop below then reads a unit.
    if (!set || !rangeInside(range.location, range.length, length()))
        return ZvNotFoundRange;
    const char16_t* units = wideChars();
    const uint32_t rangeEnd = range.location + range.length;
    if (options & ZvBackwardsSearch) {
        for (uint32_t i = rangeEnd; i-- > range.location;)
            if (set->characterIsMember(units[i]))
                return {i, 1};
    } else {
        for (uint32_t i = range.location; i < rangeEnd; ++i)
            if (set->characterIsMember(units[i]))
                return {i, 1};
    }
    return ZvNotFoundRange;
}

bool ZvString::hasPrefix(const ZvString* prefix) const
{
    // The anchored option brings ASCII case folding with it, so "ABC" has the prefix "ab" although
    // a plain rangeOfString would not find it.
    return rangeOfString(prefix, ZvAnchoredSearch, {0, length()}).found();
}

bool ZvString::hasSuffix(const ZvString* suffix) const
{
    return rangeOfString(suffix, ZvAnchoredSearch | ZvBackwardsSearch, {0, length()}).found();
}

// ---- Substrings

ZvObjectPtr<ZvString> ZvString::substringWithRange(uint32_t location, uint32_t count) const
{
    // A range that runs past the end is not clamped: location 3 and count 10 in a 5-unit string
    // give the empty string, not the last two units.
    if (count == 0 || !rangeInside(location, count, length()))
        return string();
    return stringWithCharacters(wideChars() + location, count);
}

ZvObjectPtr<ZvString> ZvString::substringFromIndex(uint32_t index) const
{
    if (index > length())
        return string();
    return substringWithRange(index, length() - index);
}

ZvObjectPtr<ZvString> ZvString::substringToIndex(uint32_t index) const
{
    // Beyond the end gives the empty string, not the whole text: callers rely on it.
    if (index > length())
        return string();
    return substringWithRange(0, index);
}

// ---- Case

namespace {

// The receiver itself when no unit belongs to `trigger`; otherwise a new string in which
// the units from the first such unit on have the ASCII range [from, from + 25] moved by
// `shift`. Only ASCII letters change, however many other letters made the copy necessary.
template <class Trigger>
ZvObjectPtr<ZvString> mapAsciiCase(const ZvString* receiver, char16_t from, int shift)
{
    const uint32_t total = receiver->length();
    const char16_t* units = receiver->wideChars();
    uint32_t first = 0;
    // Units before `first` are never mapped, so `Trigger` has to contain every ASCII letter the
    // caller wants moved; one it lacks would stay unchanged ahead of the first member.
    while (first < total && !Trigger::isMember(units[first]))
        ++first;
    if (first == total)
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(receiver));

    std::vector<char16_t> mapped(units, units + total);
    for (uint32_t i = first; i < total; ++i)
        if (mapped[i] >= from && mapped[i] <= from + 25)
            mapped[i] = char16_t(mapped[i] + shift);
    return ZvString::stringWithCharacters(mapped.data(), total);
}

} // namespace

ZvObjectPtr<ZvString> ZvString::uppercaseString() const
{
    // Moving down by 32 takes u'a' (97) to u'A' (65).
    return mapAsciiCase<ZvCharacterSetLowercase>(this, u'a', -32);
}

ZvObjectPtr<ZvString> ZvString::lowercaseString() const
{
    return mapAsciiCase<ZvCharacterSetCapitalized>(this, u'A', 32);
}

// ---- Trimming, splitting, padding

ZvObjectPtr<ZvString> ZvString::stringByTrimmingCharactersInSet(const ZvCharacterSet* set) const
{
    const uint32_t total = length();
    // With nothing to trim, the result is the receiver itself and not a copy; the same holds below
    // when neither end has a member of the set.
    if (!set || total == 0)
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(this));
    const char16_t* units = wideChars();
    uint32_t start = 0;
    while (start < total && set->characterIsMember(units[start]))
        ++start;
    if (start == total)
        return string();
    uint32_t end = total;
    // Needs no bounds test: the return above leaves units[start] outside the set, so the loop
    // stops there at the latest.
    while (set->characterIsMember(units[end - 1]))
        --end;
    if (start == 0 && end == total)
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(this));
    return stringWithCharacters(units + start, end - start);
}

ZvObjectPtr<ZvArray> ZvString::componentsSeparatedByString(const ZvString* separator) const
{
    const uint32_t total = length();
    std::vector<ZvObjectPtr<ZvString>> pieces;
    uint32_t start = 0;
    if (separator && separator->length()) {
        // Each search resumes just after the previous separator, so matches never overlap and
        // adjacent separators give an empty piece. When the text ends with a separator, the last
        // search gets an empty range and finds nothing: "a,b," splits into "a", "b" and "".
        for (ZvRange found = rangeOfString(separator, 0, {0, total}); found.found();
             found = rangeOfString(separator, 0, {start, total - start})) {
            pieces.push_back(stringWithCharacters(wideChars() + start, found.location - start));
            start = found.location + found.length;
        }
    }
    // The text after the last separator, or a copy of the whole receiver when none was found.
    pieces.push_back(stringWithCharacters(wideChars() + start, total - start));

    // The array is built from raw pointers, so `pieces` has to keep the strings alive until
    // arrayWithObjects has run.
    std::vector<ZvObject*> objects;
    objects.reserve(pieces.size());
    for (const auto& piece : pieces)
        objects.push_back(piece.get());
    return ZvArray::arrayWithObjects(objects.data(), uint32_t(objects.size()));
}

ZvObjectPtr<ZvString> ZvString::stringByPaddingToLength(uint32_t newLength, const ZvString* pad,
                                                        uint32_t padIndex) const
{
    const uint32_t total = length();
    if (newLength == total)
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(this));
    if (newLength < total)
        return substringToIndex(newLength);
    // Without a usable pad or with `padIndex` outside it, the receiver comes back unpadded,
    // shorter than `newLength`.
    if (!pad || pad->length() == 0 || padIndex >= pad->length())
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(this));

    const uint32_t padLength = pad->length();
    const char16_t* padUnits = pad->wideChars();
    std::vector<char16_t> padded(wideChars(), wideChars() + total);
    padded.reserve(newLength);
    // The pad is repeated cyclically from `padIndex`: "abc" padded to 7 with "xyz" from index 1
    // takes y, z, x, y and gives "abcyzxy".
    for (uint32_t i = padIndex; padded.size() < newLength; i = (i + 1) % padLength)
        padded.push_back(padUnits[i]);
    return stringWithCharacters(padded.data(), newLength);
}

// ---- SQL

ZvObjectPtr<ZvMutableString> ZvString::stringByEscapingQuotes() const
{
    // The replacement works on a mutable copy, so the receiver keeps its text.
    auto escaped = ZvMutableString::stringWithString(this);
    const auto quote = stringWithWideChars(u"'");
    const auto doubled = stringWithWideChars(u"''");
    escaped->replaceOccurrencesOfString(quote.get(), doubled.get(), 0, 0, escaped->length());
    return escaped;
}

ZvObjectPtr<ZvMutableString> ZvString::quotedSQLString() const
{
    // Doubling has to come before the enclosing quotes are added, or those would be doubled too.
    // The text it's becomes it''s and then 'it''s'.
    auto quoted = stringByEscapingQuotes();
    const auto quote = stringWithWideChars(u"'");
    quoted->insertStringAtIndex(quote.get(), 0);
    quoted->appendString(quote.get());
    return quoted;
}

} // namespace Zelvora
