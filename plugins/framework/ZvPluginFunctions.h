// The plain helpers every input plug-in shares: interface ids, hexadecimal text, MIDI values,
// controller display bytes, telling numbers among objects made by the program, and the owned C
// strings of script callbacks.
#pragma once

#include "platform/PlatformAsioUnknown.h"

#include <cstdint>

namespace Zelvora {

class ZvObject;

// The two 16-byte ids compared as four 32-bit words.
bool isEqualIID(const Platform::ClassId& a, const Platform::ClassId& b) noexcept;

// The first `count` characters of `text` read as hexadecimal digits, the first the most
// significant; a character that is no digit adds nothing but keeps its place. Never reads past
// the text's end: a shorter text counts its own length. "1a2B", 4 gives 6699.
uint32_t hexToInt(const char* text, int32_t count) noexcept;

// A 7-bit controller value (the low 8 bits) to 0..1 in steps of 0.01: 127 gives 1, 64 gives 0.5.
float midiValueToUnit(int32_t value) noexcept;
// ((msb << 7) | lsb) / 16384, each taken as 8 bits.
float midi14BitToUnit(int32_t lsb, int32_t msb) noexcept;

// The byte a controller's two-digit display shows for `value` (packed BCD below 100, the
// display's own codes above, 0xA0 | units for a negative value).
void numberToDisplayByte(uint8_t* out, float value) noexcept;

// True when the object's class record is named exactly "ZvNumber": numbers made by the
// program's own foundation copy are recognised too. False for null.
bool isNumberObject(const ZvObject* object) noexcept;
// True when the object's class, or one of its superclasses, is named `className`.
bool isObjectOfClassNamed(const ZvObject* object, const char* className) noexcept;

// Frees the string `*target` holds, then stores a new copy of `source` (null for null).
void assignCString(char** target, const char* source);

} // namespace Zelvora
