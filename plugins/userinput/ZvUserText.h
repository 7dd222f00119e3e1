// Text conversions of the user-mapping plug-in: foundation strings to and from UTF-8.
#pragma once

#include "foundation/ZvString.h"

#include <string>

namespace Zelvora::UserInput {

// UTF-8 text of a string; empty for null.
std::string utf8Of(const ZvString* string);
ZvObjectPtr<ZvString> stringFromUtf8(const std::string& text);

} // namespace Zelvora::UserInput
