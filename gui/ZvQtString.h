// Conversions between the foundation's UTF-16 strings and Qt's. Inside gui/ only.
#pragma once

#include "foundation/ZvString.h"

#include <QString>

namespace Zelvora::Gui {

// An empty QString for null.
inline QString toQString(const ZvString* string)
{
    if (!string)
        return {};
    return QString(reinterpret_cast<const QChar*>(string->wideChars()), qsizetype(string->length()));
}

inline ZvObjectPtr<ZvString> fromQString(const QString& string)
{
    return ZvString::stringWithCharacters(reinterpret_cast<const char16_t*>(string.utf16()),
                                          uint32_t(string.size()));
}

} // namespace Zelvora::Gui
