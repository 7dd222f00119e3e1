// Conversions between foundation strings and std strings, for writing expectations plainly.
#pragma once

#include "foundation/ZvString.h"

#include <string>
#include <string_view>

inline Zelvora::ZvObjectPtr<Zelvora::ZvString> str(std::u16string_view text)
{
    return Zelvora::ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
}

inline std::u16string units(const Zelvora::ZvString* string)
{
    return std::u16string(string->wideChars(), string->length());
}
