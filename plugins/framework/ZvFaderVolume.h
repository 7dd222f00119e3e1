// A controller's pitch fader working as the deck's mixer volume: +6 dB at the bottom, -45 dB
// near the top and silence at the very top, and the soft takeover that lets the fader drive the
// volume only once it has reached the mixer's own value.
#pragma once

namespace Zelvora {

inline constexpr float kFaderVolumeSilenceDb = -90.0f;

// The volume in dB for a fader at `position` (-1 bottom, 0 centre, +1 top).
float zvFaderVolumeDb(double position) noexcept;

// Whether a fader at `decibels`, waiting to take over, has reached the mixer's `volume`.
bool zvFaderVolumeReaches(float decibels, float volume) noexcept;

} // namespace Zelvora
