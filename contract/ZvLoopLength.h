// The loop lengths, in frames, that a loop edit may set: no shorter than 1024 frames and no
// longer than 60 s at 44.1 kHz. Shared by the program's controllers, its keyboard shortcuts and
// every plug-in that halves, doubles or nudges a loop; an edit outside them leaves the loop alone.
#pragma once

namespace Zelvora {

inline constexpr float kShortestLoopFrames = 1024.0f;
inline constexpr float kLongestLoopFrames = 2646000.0f;

// Whether a loop edit may set this length.
constexpr bool zvLoopLengthFits(float frames)
{
    return frames >= kShortestLoopFrames && frames <= kLongestLoopFrames;
}

} // namespace Zelvora
