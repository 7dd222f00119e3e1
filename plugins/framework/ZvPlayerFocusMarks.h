// The library's player focus marks: per element 0-3 a number whose bits say which controller
// units drive that element. Every unit of a plug-in moves its own bits from its own thread (the
// unit thread at start, the input thread on a deck switch), so one unit's read, change and write
// of the marks is a single step against the plug-in's other units.
#pragma once

#include "audio/engine/ZvAudioUnit.h"

#include <cstdint>

namespace Zelvora {

inline constexpr uint32_t kPlayerFocusElements = 4;

// Clears `unitBits` in the marks of elements 0-3, then sets `bit` in the marks of `element`.
// Nothing happens without a library. Marks read as something other than a number count as 0.
void ZvMovePlayerFocus(AudioUnit::ZvAudioUnit* library, uint32_t unitBits, uint32_t element, uint32_t bit);

} // namespace Zelvora
