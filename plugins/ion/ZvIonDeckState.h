// ZvIonDeckState: what an Ion unit keeps per deck: the held buttons, the jog bend, the scratch
// and the mirror of the deck's LEDs. Written by the MIDI input thread and the unit thread
// without a lock, so every word is an atomic.
#pragma once

#include "plugins/framework/midicontroller/ZvControllerDeckState.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Ion {

struct ZvIonDeckState : ZvControllerDeckState
{
    static constexpr float scratchGain = 1.0f;
    static constexpr float bendStrength = 2.0f;

    std::atomic<bool> jogTouched{false};
    std::atomic<bool> bendUpHeld{false};
    std::atomic<bool> bendDownHeld{false};
    std::atomic<bool> scratchMode{false};
};

} // namespace Zelvora::Ion
