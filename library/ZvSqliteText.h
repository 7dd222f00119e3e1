// Text helpers shared by the SQLite classes of this folder: SQL text to UTF-8 and back, and
// the copy of an error message into a caller's buffer. Stateless; any thread.
#pragma once

#include "foundation/ZvObjectPtr.h"

#include <cstdint>
#include <string>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

// The UTF-8 bytes of the text (an unpaired surrogate becomes a replacement character); empty
// for null. Reads the string without touching its conversion cache, so another thread may use
// the same string meanwhile.
std::string utf8Of(const ZvString* text);
// A new string from UTF-8 bytes; the empty string for null.
ZvObjectPtr<ZvString> stringFromUtf8(const char* text);
// Copies at most size - 1 bytes of the message and always terminates the buffer. Nothing for
// a null buffer or a size below 1.
void copyErrorMessage(char* buffer, int32_t size, const char* message) noexcept;

} // namespace Zelvora::Database
