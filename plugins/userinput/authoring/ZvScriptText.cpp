/*
 * Replaces byte for byte, so the length is unchanged and multi-byte UTF-8 characters survive.
 */
#include "plugins/userinput/authoring/ZvScriptText.h"

namespace Zelvora::UserInput {

std::string oneLineText(std::string_view utf8)
{
    std::string line(utf8);
    for (char& c : line) {
        // Where char is signed, bytes from 0x80 up would otherwise test as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return line;
}

} // namespace Zelvora::UserInput
