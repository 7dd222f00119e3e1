#include "plugins/userinput/authoring/ZvScriptText.h"

#include "foundation/ZvData.h"
#include "foundation/ZvStringEncoding.h"

namespace Zelvora::UserInput {

std::string scriptUtf8(const ZvString* text)
{
    if (!text) return {};
    ZvObjectPtr<ZvData> data = text->dataUsingEncoding(ZvEncodingUTF8, true);
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

ZvObjectPtr<ZvString> scriptString(std::string_view utf8)
{
    return ZvString::stringWithBytes(utf8.data(), uint32_t(utf8.size()), ZvEncodingUTF8);
}

std::string oneLineText(std::string_view utf8)
{
    std::string line(utf8);
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return line;
}

} // namespace Zelvora::UserInput
