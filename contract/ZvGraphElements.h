// The element ids under which the engine's graph hands out its controllers to the program and
// its input plug-ins: decks 0-2, then these. The numbers are fixed: maps and plug-ins built
// elsewhere rely on them.
#pragma once

#include <cstdint>

inline constexpr uint32_t kLibraryElement = 3;
inline constexpr uint32_t kMixerElement = 4;
inline constexpr uint32_t kMasterElement = 5;
