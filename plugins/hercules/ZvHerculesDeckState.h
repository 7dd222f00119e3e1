// ZvHerculesDeckState: what a Hercules unit keeps per deck: the held buttons and modifiers, the
// jog bend and scratch, the pitch fader's takeover and the mirror of the deck's LEDs. Written by
// the MIDI input thread and the unit thread without a lock, so every word is an atomic.
#pragma once

#include "plugins/framework/midicontroller/ZvControllerDeckState.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora::Hercules {

struct ZvHerculesDeckState : ZvControllerDeckState
{
    static constexpr float scratchGain = 1.0f;
    static constexpr float bendStrength = 10.0f;
    static constexpr int32_t searchJumpSeconds = 10;
    static constexpr int32_t pitchRangeIndex = 2;
    static constexpr int32_t tempoRangeIndex = 2;

    std::atomic<bool> stoppedByStop{false};
    std::atomic<bool> scratchRequested{false};
    std::atomic<bool> modeHeld{false};
    std::atomic<bool> modifierHeld{false};
    std::atomic<bool> modifierUsed{false};
    std::atomic<bool> keyHeld{false};
    std::atomic<bool> lowBandHeld{false};
    std::atomic<bool> midBandHeld{false};
    std::atomic<bool> highBandHeld{false};
    std::atomic<bool> jogBendMode{true};
    std::atomic<bool> bendButtonHeld{false};
    std::atomic<bool> searchHeld{false};
    std::array<std::atomic<bool>, 3> hotCueSet{}; // cues 1-3
    std::atomic<int32_t> emptyCuePosition{0};
    std::atomic<int32_t> pickupDirection{0};
    std::atomic<float> faderRatio{1.0f};

    // True while the modifier acts: held without the mode button.
    bool modifierActive() const noexcept { return !modeHeld.load() && modifierHeld.load(); }
};

} // namespace Zelvora::Hercules
