// Text helpers of the script writers: strings to and from UTF-8 bytes, and the cleaning of
// outside text (device and port names) that goes into a script line. Stateless.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <string>
#include <string_view>

namespace Zelvora::UserInput {

// The string's UTF-8 bytes; empty for null.
std::string scriptUtf8(const ZvString* text);
// A string of UTF-8 bytes (ill-formed sequences replaced).
ZvObjectPtr<ZvString> scriptString(std::string_view utf8);
// The text with every control character (CR, LF, tab and the rest below 0x20, and DEL) made a
// blank, so that it stays on its one comment line.
std::string oneLineText(std::string_view utf8);

} // namespace Zelvora::UserInput
