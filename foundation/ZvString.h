// ZvString: the program's immutable text object, UTF-16 code units in a growable buffer that
// is always NUL-terminated. Strings may be read from several threads at once; only the
// conversion cache of cStringUsingEncoding changes after init (one converting thread at a
// time per string). ZvMutableString (ZvMutableString.h) edits in place.
#pragma once

#include "foundation/ZvBuffer.h"
#include "foundation/ZvFormatArgument.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvRange.h"
#include "foundation/ZvStringEncoding.h"

#include <cstdint>

namespace Zelvora {

class ZvArray;
class ZvCharacterSet;
class ZvData;
class ZvMutableString;

// Search options: backwards, and anchored at the range start (or end when backwards).
inline constexpr uint32_t ZvBackwardsSearch = 4;
inline constexpr uint32_t ZvAnchoredSearch = 8;

class ZvString : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvString", &ZvObject::classRecord};

    // ---- Construction (alloc, then one init; an init that fails releases and answers null)
    static ZvString* alloc();
    ZvString* init();
    ZvString* initWithString(const ZvString* other);
    ZvString* initWithCharacters(const char16_t* units, uint32_t count);
    ZvString* initWithWideChars(const char16_t* text);
    // Takes over a malloc'd block of `count` units; frees it later only when `owns`.
    ZvString* initWithCharactersNoCopy(char16_t* units, uint32_t count, bool owns);
    ZvString* initWithData(const ZvData* data, StringEncoding encoding);
    ZvString* initWithFormat(const ZvString* format, ZvFormatArguments arguments);

    static ZvObjectPtr<ZvString> string();
    static ZvObjectPtr<ZvString> stringWithWideChars(const char16_t* text);
    static ZvObjectPtr<ZvString> stringWithCharacters(const char16_t* units, uint32_t count);
    static ZvObjectPtr<ZvString> stringWithString(const ZvString* other);

    // ---- Encodings (bytes in, bytes out)
    static ZvObjectPtr<ZvString> stringWithCString(const char* text, StringEncoding codePage);
    static ZvObjectPtr<ZvString> stringWithUTF8String(const char* text);
    static ZvObjectPtr<ZvString> stringWithBytes(const void* bytes, uint32_t byteCount, StringEncoding encoding);
    static ZvObjectPtr<ZvString> stringWithData(const ZvData* data, StringEncoding encoding);
    ZvObjectPtr<ZvData> dataUsingEncoding(StringEncoding encoding, bool lossy = false) const;
    // Valid until the next conversion of this string or its destruction; ends with four zero
    // bytes. Null only when the conversion gave no data.
    const char* cStringUsingEncoding(StringEncoding encoding, bool lossy = false);
    const char* UTF8String(bool lossy = false);
    const char* ANSIString();

    // ---- Formatting: "%s" takes 8-bit text, "%S" UTF-16 text; see ZvFormatArgument.
    template <class... Args>
    static ZvObjectPtr<ZvString> stringWithFormat(const ZvString* format, const Args&... args)
    {
        const ZvFormatArgument list[] = {ZvFormatArgument(args)..., ZvFormatArgument(0)};
        return stringWithFormatAndArguments(format, ZvFormatArguments(list, sizeof...(Args)));
    }
    template <class... Args>
    static ZvObjectPtr<ZvString> stringWithFormat(const char16_t* format, const Args&... args)
    {
        const ZvFormatArgument list[] = {ZvFormatArgument(args)..., ZvFormatArgument(0)};
        return stringWithFormatAndArguments(format, ZvFormatArguments(list, sizeof...(Args)));
    }
    static ZvObjectPtr<ZvString> stringWithFormatAndArguments(const ZvString* format, ZvFormatArguments arguments);
    static ZvObjectPtr<ZvString> stringWithFormatAndArguments(const char16_t* format, ZvFormatArguments arguments);

    // ---- Numeric values of the text
    int32_t intValue() const;
    double doubleValue() const;
    float floatValue() const;

    // ---- Access
    uint32_t length() const noexcept { return characters_.count() - 1; }
    const char16_t* wideChars() const noexcept { return characters_.data(); }
    char16_t characterAtIndex(uint32_t index) const noexcept;
    void getCharacters(char16_t* destination) const;
    void getCharactersInRange(char16_t* destination, uint32_t location, uint32_t length) const;
    ZvObjectPtr<ZvString> stringByAppendingString(const ZvString* other) const;

    // ---- Hash, equality, comparison
    bool isEqualToString(const ZvString* other) const;
    int32_t caseInsensitiveCompare(const ZvString* other) const;
    // Equal over the whole of both texts with A-Z folded (caseInsensitiveCompare reads only as
    // far as the receiver); false for null.
    bool isEqualToStringIgnoringCase(const ZvString* other) const;
    int32_t caseInsensitiveCompareInRange(const ZvString* other, uint32_t options, uint32_t location,
                                          uint32_t length) const;

    // ---- Search
    ZvRange rangeOfString(const ZvString* target, uint32_t options, ZvRange range) const;
    ZvRange rangeOfString(const ZvString* target) const;
    ZvRange rangeOfCharacterFromSet(const ZvCharacterSet* set, uint32_t options, ZvRange range) const;
    bool hasPrefix(const ZvString* prefix) const;
    bool hasSuffix(const ZvString* suffix) const;

    // ---- Derived strings (new objects, or this string retained where nothing changes)
    ZvObjectPtr<ZvString> substringWithRange(uint32_t location, uint32_t length) const;
    ZvObjectPtr<ZvString> substringFromIndex(uint32_t index) const;
    ZvObjectPtr<ZvString> substringToIndex(uint32_t index) const;
    ZvObjectPtr<ZvString> uppercaseString() const;
    ZvObjectPtr<ZvString> lowercaseString() const;
    ZvObjectPtr<ZvString> stringByTrimmingCharactersInSet(const ZvCharacterSet* set) const;
    ZvObjectPtr<ZvArray> componentsSeparatedByString(const ZvString* separator) const;
    ZvObjectPtr<ZvString> stringByPaddingToLength(uint32_t newLength, const ZvString* pad, uint32_t padIndex) const;
    ZvObjectPtr<ZvMutableString> stringByEscapingQuotes() const;
    ZvObjectPtr<ZvMutableString> quotedSQLString() const;

    // ---- Paths: split on "/" and "\", joined with "/"
    ZvObjectPtr<ZvString> pathExtension() const;
    ZvObjectPtr<ZvString> lastPathComponent() const;
    ZvObjectPtr<ZvString> lastPathComponentBySet() const;
    ZvObjectPtr<ZvString> stringByDeletingLastPathComponent() const;
    ZvObjectPtr<ZvString> stringByAppendingPathComponent(const ZvString* component) const;
    ZvObjectPtr<ZvArray> pathComponents() const;
    static ZvObjectPtr<ZvString> pathWithComponents(const ZvArray* components);

    // ---- ZvObject
    ZvObjectPtr<ZvObject> copy() const override;
    ZvObjectPtr<ZvString> description() const override;
    const CLASSINFO* classInfo() const override;
    uint32_t hash() const override;
    bool isEqual(const ZvObject* other) const override;
    ~ZvString() override;

protected:
    ZvString();

    // -1, 0 or 1 over at most `count` units with A-Z folded to a-z; stops at a NUL in either
    // text, so `right` may be shorter than `count` as long as it is NUL-terminated.
    static int32_t compareFoldingAsciiCase(const char16_t* left, const char16_t* right, uint32_t count) noexcept;
    // Only A-Z fold, so no result depends on the process locale.
    static constexpr char16_t foldAsciiCase(char16_t unit) noexcept
    {
        return (unit >= u'A' && unit <= u'Z') ? char16_t(unit + 32) : unit;
    }

    // UTF-16 units with the NUL; count() includes the NUL.
    ZvBuffer<char16_t> characters_;
    // The bytes of the last conversion to 8-bit text, kept alive for the returned pointer.
    ZvObjectPtr<ZvData> conversionCache_;
};

} // namespace Zelvora
