// The cleaning of outside text (device and port names) that goes into a script line. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace Zelvora::UserInput {

// The text with every control character (CR, LF, tab and the rest below 0x20, and DEL) made a
// blank, so that it stays on its one comment line.
std::string oneLineText(std::string_view utf8);

} // namespace Zelvora::UserInput
