// ZvControllerDeckState: what the Ion and Hercules units both keep per deck. The MIDI input
// thread and the unit thread share it without a lock, so every word is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvora {

struct ZvControllerDeckState
{
    std::atomic<float> bendAccumulator{0.0f};
    std::atomic<double> lastBendTime{0.0}; // 0: no jog bend pending
    std::atomic<bool> cuePlayActive{false};
    std::atomic<bool> cueHeld{false};
    std::atomic<bool> syncHeld{false};
    std::atomic<int32_t> pitchFadeDirection{0};
    std::atomic<bool> playLedOn{false}; // the play LED's state, also while it blinks
    std::atomic<bool> cueLedOn{false};
    std::atomic<bool> trackLoaded{false};
    std::atomic<bool> blinkPlayLed{false};
    std::atomic<bool> bpmMatchLedOn{false};
    std::atomic<double> jogFactor{0.0};
    std::atomic<int32_t> jogDirection{0};
    std::atomic<double> pressTime{0.0}; // the last press of the sync button (or a search button)
};

} // namespace Zelvora
