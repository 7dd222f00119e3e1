/*
 * Converts text between ZvString and UTF-8 and cuts error messages to fit a caller's buffer.
 */
#include "library/ZvSqliteText.h"

#include "foundation/ZvData.h"
#include "foundation/ZvString.h"

#include <cstring>

namespace Zelvora::Database {

std::string utf8Of(const ZvString* text)
{
    if (!text)
        return {};
    auto data = text->dataUsingEncoding(ZvEncodingUTF8, true);
    if (!data || data->length() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

ZvObjectPtr<ZvString> stringFromUtf8(const char* text) { return ZvString::stringWithUTF8String(text); }

void copyErrorMessage(char* buffer, int32_t size, const char* message) noexcept
{
    if (!buffer || size < 1)
        return;
    // strncpy leaves out the terminator when the message is size - 1 bytes or longer, so the next
    // line writes one.
    std::strncpy(buffer, message ? message : "", size_t(size) - 1);
    buffer[size - 1] = '\0';
}

} // namespace Zelvora::Database
