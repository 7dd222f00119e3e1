// The character sets the plug-ins add to the foundation's: alphanumeric, control, decimal
// digit, letter and punctuation. Membership is the C library's wide-character classification
// in the "C.UTF-8" locale (never the user's), so a set answers alike on every machine. Like the
// foundation's sets they are stateless and answer the ZvCharacterSet class record.
#pragma once

#include "foundation/ZvCharacterSet.h"

namespace Zelvora {

class ZvCharacterSetAlphanumberic final : public ZvCharacterSet
{
public:
    static ZvCharacterSetAlphanumberic* alloc();
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetAlphanumberic() = default;
};

class ZvCharacterSetControl final : public ZvCharacterSet
{
public:
    static ZvCharacterSetControl* alloc();
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetControl() = default;
};

class ZvCharacterSetDigit final : public ZvCharacterSet
{
public:
    static ZvCharacterSetDigit* alloc();
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetDigit() = default;
};

class ZvCharacterSetLetter final : public ZvCharacterSet
{
public:
    static ZvCharacterSetLetter* alloc();
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetLetter() = default;
};

class ZvCharacterSetPunctuation final : public ZvCharacterSet
{
public:
    static ZvCharacterSetPunctuation* alloc();
    bool characterIsMember(char16_t unit) const override;

private:
    ZvCharacterSetPunctuation() = default;
};

// The factories: a new set each.
struct ZvPluginCharacterSets
{
    static ZvObjectPtr<ZvCharacterSet> alphanumericCharacterSet();
    static ZvObjectPtr<ZvCharacterSet> controlCharacterSet();
    static ZvObjectPtr<ZvCharacterSet> decimalDigitCharacterSet();
    static ZvObjectPtr<ZvCharacterSet> letterCharacterSet();
    static ZvObjectPtr<ZvCharacterSet> punctuationCharacterSet();
    // The foundation's capitalized-letter set.
    static ZvObjectPtr<ZvCharacterSet> uppercaseLetterCharacterSet();
};

} // namespace Zelvora
