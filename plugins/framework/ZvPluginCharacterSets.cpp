/*
 * Each set is a small class whose membership test passes one UTF-16 unit to a C library function,
 * together with one shared locale. A macro writes the allocator and the test for each class, and
 * the factories hand the new objects out as the base type.
 */
#include "plugins/framework/ZvPluginCharacterSets.h"

#include <locale.h>
#include <wctype.h>

namespace Zelvora {

namespace {

// Made once, kept for the process: classification must not follow the user's locale.
locale_t classificationLocale()
{
    // A function-local static is initialised once even when several threads ask first.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        // newlocale answers null when the system lacks the locale; the "C" locale then stands in,
        // and letters outside ASCII are no longer recognised.
        return made ? made : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    }();
    return locale;
}


} // namespace

// The C tests answer any nonzero value for yes, hence the comparison with 0. A character outside
// the 16-bit range arrives as two surrogates, each tested alone.
#define ZV_CHARACTER_SET(Class, test)                                                                  \
    Class* Class::alloc() { return ZvNew(#Class, [] { return new Class; }); }                          \
    bool Class::characterIsMember(char16_t unit) const { return test(wint_t(unit), classificationLocale()) != 0; }

// iswdigit_l accepts just 0 to 9, even in a UTF-8 locale.
ZV_CHARACTER_SET(ZvCharacterSetAlphanumberic, iswalnum_l)
ZV_CHARACTER_SET(ZvCharacterSetControl, iswcntrl_l)
ZV_CHARACTER_SET(ZvCharacterSetDigit, iswdigit_l)
ZV_CHARACTER_SET(ZvCharacterSetLetter, iswalpha_l)
ZV_CHARACTER_SET(ZvCharacterSetPunctuation, iswpunct_l)

#undef ZV_CHARACTER_SET

ZvObjectPtr<ZvCharacterSet> ZvPluginCharacterSets::alphanumericCharacterSet()
{
    return ZvObjectPtr<ZvCharacterSet>::adopt(ZvCharacterSetAlphanumberic::alloc());
}

ZvObjectPtr<ZvCharacterSet> ZvPluginCharacterSets::controlCharacterSet()
{
    return ZvObjectPtr<ZvCharacterSet>::adopt(ZvCharacterSetControl::alloc());
}

ZvObjectPtr<ZvCharacterSet> ZvPluginCharacterSets::decimalDigitCharacterSet()
{
    return ZvObjectPtr<ZvCharacterSet>::adopt(ZvCharacterSetDigit::alloc());
}

ZvObjectPtr<ZvCharacterSet> ZvPluginCharacterSets::letterCharacterSet()
{
    return ZvObjectPtr<ZvCharacterSet>::adopt(ZvCharacterSetLetter::alloc());
}

ZvObjectPtr<ZvCharacterSet> ZvPluginCharacterSets::punctuationCharacterSet()
{
    return ZvObjectPtr<ZvCharacterSet>::adopt(ZvCharacterSetPunctuation::alloc());
}

ZvObjectPtr<ZvCharacterSet> ZvPluginCharacterSets::uppercaseLetterCharacterSet()
{
    return ZvCharacterSet::capitalizedLetterCharacterSet();
}

} // namespace Zelvora
