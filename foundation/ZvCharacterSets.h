// The character sets the foundation itself offers (whitespace, line ends, letter case, path
// separators). Stateless, so one instance may be shared by any number of threads; each answers
// the ZvCharacterSet class record. Made through the ZvCharacterSet factories.
#pragma once

#include "foundation/ZvCharacterSet.h"

namespace Zelvora {

// Tab (9) and space (32).
class ZvCharacterSetWhitespace final : public ZvCharacterSet
{
public:
    static ZvCharacterSetWhitespace* alloc();
    static bool isMember(char16_t unit) noexcept { return unit == 9 || unit == 32; }
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetWhitespace() = default;
};

// 9 to 13, space and next line (133).
class ZvCharacterSetWhitespaceAndNewLine final : public ZvCharacterSet
{
public:
    static ZvCharacterSetWhitespaceAndNewLine* alloc();
    static bool isMember(char16_t unit) noexcept { return (unit >= 9 && unit <= 13) || unit == 32 || unit == 133; }
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetWhitespaceAndNewLine() = default;
};

// Upper-case letters by the Unicode Uppercase property, whatever the process locale says
// (below 256: A-Z, U+00C0-U+00DE without the multiplication sign).
class ZvCharacterSetCapitalized final : public ZvCharacterSet
{
public:
    static ZvCharacterSetCapitalized* alloc();
    static bool isMember(char16_t unit) noexcept;
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetCapitalized() = default;
};

// Lower-case letters by the Unicode Lowercase property, whatever the process locale says
// (below 256: a-z, U+00DF-U+00FF without the division sign, and U+00AA, U+00B5, U+00BA).
class ZvCharacterSetLowercase final : public ZvCharacterSet
{
public:
    static ZvCharacterSetLowercase* alloc();
    static bool isMember(char16_t unit) noexcept;
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetLowercase() = default;
};

// "\" and "/": paths split on both so that stored Windows paths still read.
class ZvCharacterSetPathSeparators final : public ZvCharacterSet
{
public:
    static ZvCharacterSetPathSeparators* alloc();
    static bool isMember(char16_t unit) noexcept { return unit == u'\\' || unit == u'/'; }
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetPathSeparators() = default;
};

} // namespace Zelvora
