/*
 * Lets a string object, or null, serve as a UTF-16 format argument.
 */
#include "foundation/ZvFormatArgument.h"

#include "foundation/ZvString.h"

namespace Zelvora {

ZvFormatArgument::ZvFormatArgument(const ZvString* text) noexcept : kind_(Kind::Text16), width_(sizeof(const char16_t*))
{
    // Only the pointer is kept, so the string must outlive formatting.
    value_.text16 = text ? text->wideChars() : u"(null)";
}

} // namespace Zelvora
