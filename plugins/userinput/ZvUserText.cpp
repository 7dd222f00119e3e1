/*
 * Converts foundation strings to std::string and back as UTF-8, copying by length instead of up to
 * a zero byte; stringFromUtf8 falls back to ZvString::string() when the bytes yield no string.
 */
#include "plugins/userinput/ZvUserText.h"

#include "foundation/ZvData.h"

namespace Zelvora::UserInput {

std::string utf8Of(const ZvString* string)
{
    if (!string) return {};
    ZvObjectPtr<ZvData> data = string->dataUsingEncoding(ZvEncodingUTF8, true);
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

ZvObjectPtr<ZvString> stringFromUtf8(const std::string& text)
{
    ZvObjectPtr<ZvString> string = ZvString::stringWithBytes(text.data(), uint32_t(text.size()), ZvEncodingUTF8);
    return string ? string : ZvString::string();
}

} // namespace Zelvora::UserInput
