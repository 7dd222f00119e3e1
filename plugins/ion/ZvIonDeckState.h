// ZvIonDeckState: what an Ion unit keeps per deck: the held buttons, the jog bend, the scratch
// and the mirror of the deck's LEDs. Written by the MIDI input thread and the unit thread
// without a lock, so every word is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvora::Ion {

struct ZvIonDeckState
{
    static constexpr float scratchGain = 1.0f;
    static constexpr float bendStrength = 2.0f;

    std::atomic<float> bendAccumulator{0.0f};
    std::atomic<double> lastBendTime{0.0}; // 0: no jog bend pending
    std::atomic<bool> jogTouched{false};
    std::atomic<bool> cuePlayActive{false};
    std::atomic<bool> cueHeld{false};
    std::atomic<bool> syncHeld{false};
    std::atomic<bool> bendUpHeld{false};
    std::atomic<bool> bendDownHeld{false};
    std::atomic<bool> scratchMode{false};
    std::atomic<double> syncPressTime{0.0};
    std::atomic<int32_t> pitchFadeDirection{0};
    std::atomic<bool> playLedPhase{false};
    std::atomic<bool> cueLedOn{false};
    std::atomic<bool> trackLoaded{false};
    std::atomic<bool> blinkPlayLed{false};
    std::atomic<bool> bpmMatchLedOn{false};
    std::atomic<double> jogFactor{0.0};
    std::atomic<int32_t> jogDirection{0};
};

} // namespace Zelvora::Ion
