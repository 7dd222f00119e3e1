/*
 * Builds immutable UTF-16 text objects and gives the basic reading, joining, hashing and comparing
 * of them. The factories chain alloc and one init, and the copying inits all fill the buffer
 * through storeUnits, while initWithCharactersNoCopy takes over a caller's block. Whichever way it
 * is filled, the buffer must end in a NUL before any other method runs, because length() is the
 * buffer's count less one. The exact comparisons work on length and raw units; the caseless ones
 * fold A-Z first.
 */
#include "foundation/ZvString.h"

#include "foundation/ZvData.h"
#include "foundation/ZvMutableString.h"

#include <cstring>
#include <string>

namespace Zelvora {

namespace {

// One allocation of exactly the units plus the NUL. Strings always copy; they never share a
// buffer with their source.
void storeUnits(ZvBuffer<char16_t>& buffer, const char16_t* units, uint32_t count)
{
    static constexpr char16_t nul = 0;
    buffer.clear();
    buffer.reserve(count + 1);
    // With no units the pointer may be null, as init() passes it, so only the NUL is stored and
    // length() becomes 0.
    if (count)
        buffer.assign(units, count);
    buffer.append(&nul, 1);
}

} // namespace

// ---- Construction

ZvString::ZvString() = default;

ZvString::~ZvString() = default; // the conversion cache goes first, then the units

ZvString* ZvString::alloc() { return ZvNew("ZvString::alloc", [] { return new ZvString; }); }

ZvString* ZvString::init()
{
    storeUnits(characters_, nullptr, 0);
    return this;
}

// Null fails the init, so stringWithString(null) answers null, whereas null given to
// initWithCharacters or initWithWideChars makes an empty string.
ZvString* ZvString::initWithString(const ZvString* other)
{
    if (!other)
        return ZvFailInit(this);
    // Without this, storeUnits would clear the very buffer it is about to copy from.
    if (other == this)
        return this;
    storeUnits(characters_, other->wideChars(), other->length());
    return this;
}

ZvString* ZvString::initWithCharacters(const char16_t* units, uint32_t count)
{
    storeUnits(characters_, units, units ? count : 0);
    return this;
}

// The text ends at its first NUL; units with a NUL among them must go through initWithCharacters,
// which takes a count.
ZvString* ZvString::initWithWideChars(const char16_t* text)
{
    const auto count = text ? static_cast<uint32_t>(std::char_traits<char16_t>::length(text)) : 0u;
    storeUnits(characters_, text, count);
    return this;
}

ZvString* ZvString::initWithCharactersNoCopy(char16_t* units, uint32_t count, bool owns)
{
    static constexpr char16_t nul = 0;
    if (!units)
        return init();
    // The block has no room for the NUL, so appending it reallocates once (into memory of our
    // own when the caller keeps ownership of the block).
    characters_.adopt(units, count, owns);
    characters_.append(&nul, 1);
    return this;
}

ZvObjectPtr<ZvString> ZvString::string() { return ZvObjectPtr<ZvString>::adopt(alloc()->init()); }

ZvObjectPtr<ZvString> ZvString::stringWithWideChars(const char16_t* text)
{
    return ZvObjectPtr<ZvString>::adopt(alloc()->initWithWideChars(text));
}

ZvObjectPtr<ZvString> ZvString::stringWithCharacters(const char16_t* units, uint32_t count)
{
    return ZvObjectPtr<ZvString>::adopt(alloc()->initWithCharacters(units, count));
}

ZvObjectPtr<ZvString> ZvString::stringWithString(const ZvString* other)
{
    return ZvObjectPtr<ZvString>::adopt(alloc()->initWithString(other));
}

// ---- Access

char16_t ZvString::characterAtIndex(uint32_t index) const noexcept
{
    // A 0 answer is ambiguous: the index may be past the end, or the text may hold a NUL there.
    return index < length() ? characters_[index] : char16_t(0);
}

// The caller must provide room for length() units; no NUL is written after them.
void ZvString::getCharacters(char16_t* destination) const
{
    if (destination && length())
        std::memcpy(destination, wideChars(), sizeof(char16_t) * length());
}

void ZvString::getCharactersInRange(char16_t* destination, uint32_t location, uint32_t count) const
{
    if (!destination || location > length())
        return;
    // The check above keeps the subtraction from wrapping. With length 5, location 3 and count 10,
    // two units are copied; location 5 copies none.
    const uint32_t available = std::min(count, length() - location);
    if (available)
        std::memcpy(destination, wideChars() + location, sizeof(char16_t) * available);
}

ZvObjectPtr<ZvString> ZvString::stringByAppendingString(const ZvString* other) const
{
    if (!other)
        return ZvObjectPtr<ZvString>(const_cast<ZvString*>(this));
    static constexpr char16_t nul = 0;
    ZvString* joined = alloc();
    const uint32_t ownLength = length();
    const uint32_t otherLength = other->length();
    // Reserves both texts and one shared NUL up front: lengths 3 and 4 need 8 units. The appended
    // lengths leave out each source's own NUL, so none ends up in the middle.
    joined->characters_.reserve(ownLength + otherLength + 1);
    joined->characters_.assign(wideChars(), ownLength);
    joined->characters_.append(other->wideChars(), otherLength);
    joined->characters_.append(&nul, 1);
    return ZvObjectPtr<ZvString>::adopt(joined);
}

// ---- Hash, equality, comparison

uint32_t ZvString::hash() const
{
    const uint32_t count = length();
    if (count == 0)
        return 0x0FFFFFFEu;
    uint32_t h = 0;
    const char16_t* units = wideChars();
    for (uint32_t i = 0; i < count; ++i)
        h = h * 33u + units[i];
    // Keeps the low 28 bits, and a result of 0 is replaced, so no string hashes to 0. "AB" gives
    // 65 * 33 + 66 = 2211. Equal texts must hash alike, so a change here has to stay in step with
    // isEqualToString.
    h &= 0x0FFFFFFFu;
    return h ? h : 0x0FFFFFFFu;
}

bool ZvString::isEqual(const ZvObject* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(&ZvString::classRecord))
        return false;
    return isEqualToString(static_cast<const ZvString*>(other));
}

bool ZvString::isEqualToString(const ZvString* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    const uint32_t count = length();
    return other->length() == count &&
           (count == 0 || std::memcmp(wideChars(), other->wideChars(), sizeof(char16_t) * count) == 0);
}

int32_t ZvString::caseInsensitiveCompare(const ZvString* other) const
{
    if (!other)
        return 1;
    // The receiver's length bounds the scan, so the result is not symmetric: "ab" against "ABC"
    // gives 0, but "abc" against "AB" gives 1, as c meets the NUL.
    return compareFoldingAsciiCase(wideChars(), other->wideChars(), length());
}

int32_t ZvString::caseInsensitiveCompareInRange(const ZvString* other, uint32_t /*options*/, uint32_t location,
                                                uint32_t count) const
{
    // Written as a subtraction after the location check so that a huge count cannot overflow a
    // sum. A range outside the text answers 1, the same as a greater text.
    if (!other || location > length() || count > length() - location)
        return 1;
    // The range applies to the receiver only; the other text is read from its start.
    return compareFoldingAsciiCase(wideChars() + location, other->wideChars(), count);
}

bool ZvString::isEqualToStringIgnoringCase(const ZvString* other) const
{
    if (!other || other->length() != length())
        return false;
    // Every unit counts, a NUL too.
    const char16_t* left = wideChars();
    const char16_t* right = other->wideChars();
    // The equal lengths checked above keep the index inside both texts.
    for (uint32_t i = 0; i < length(); ++i) {
        if (foldAsciiCase(left[i]) != foldAsciiCase(right[i]))
            return false;
    }
    return true;
}

int32_t ZvString::compareFoldingAsciiCase(const char16_t* left, const char16_t* right, uint32_t count) noexcept
{
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t a = foldAsciiCase(left[i]);
        const char16_t b = foldAsciiCase(right[i]);
        // Order follows the folded units: an underscore (95) sorts before "A", which folds to 97.
        if (a != b)
            return a < b ? -1 : 1;
        // A NUL ends both texts here; it also keeps the scan inside a shorter right text.
        if (a == 0)
            return 0;
    }
    return 0;
}

// ---- ZvObject

ZvObjectPtr<ZvObject> ZvString::copy() const { return ZvMutableString::stringWithString(this); }

ZvObjectPtr<ZvString> ZvString::description() const { return ZvObjectPtr<ZvString>(const_cast<ZvString*>(this)); }

const CLASSINFO* ZvString::classInfo() const { return &classRecord; }

} // namespace Zelvora
