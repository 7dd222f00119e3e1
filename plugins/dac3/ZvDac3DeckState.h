// ZvDac3DeckState: what a DAC3 unit keeps per element id (0-3): the held and used flags of the
// buttons, the jog and fader state, and the shadow of what the side's LEDs and displays show.
// Shared by the HID read thread and the unit thread without a lock: every field is an atomic
// word, written whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora::Dac3 {

// No raw fader position stored while the deck settles.
inline constexpr int32_t kNoSettlePosition = -1;

struct ZvDac3DeckState
{
    template <class T>
    using Word = std::atomic<T>;

    Word<int32_t> settleCount{3};
    Word<bool> touched{false};
    Word<float> scratchFactor{1.5f};
    Word<float> bendStrength{5.0f};
    Word<float> fadeDownStep{0.5f};
    Word<float> fadeUpStep{0.5f};
    Word<double> tickInterval{0.05};
    Word<int32_t> bendDirection{0};
    Word<bool> scratchHeld{false};
    Word<int32_t> jogDirection{0};
    Word<bool> cuePlay{false};
    Word<bool> cueHeld{false};
    Word<bool> led6Phase{false};
    Word<bool> keylockHeld{false};
    Word<bool> transposeChanged{false};
    Word<bool> syncHeld{false};
    Word<bool> timeHeld{false};
    Word<bool> modifierHeld{false};
    Word<bool> listHeld{false};
    Word<int32_t> faderMoveCount{0};
    Word<bool> stepHeld{false};
    Word<bool> searchHeld{false};
    Word<bool> browseHeld{false};
    Word<bool> browseUsed{false};
    Word<bool> filterTypeChanged{false};
    Word<bool> filterHeld{false};
    Word<bool> fadeDownLed{false};
    Word<bool> pickupLedPhase{false};
    Word<int32_t> searchSeconds{10};
    Word<bool> jogFilter{true};
    Word<float> jogAccumulator{0.0f};
    Word<float> freqAccumulator{0.0f};
    Word<int32_t> lastActivedFilter{0};
    Word<bool> shiftUsed{false};
    Word<bool> shiftHeld{false};
    Word<bool> listUsed{false};
    Word<bool> editHeld{false};
    Word<bool> editUsed{false};
    Word<bool> beatLed{false};
    Word<bool> loopLed{false};
    Word<bool> reloopHeld{false};
    Word<bool> endWarning{false};
    Word<bool> endBlinkPhase{false};
    Word<bool> filterOn{false};
    // Cue number n (1-10) at index n - 1.
    std::array<Word<bool>, 10> cueSlots{};
    Word<bool> thirdDeck{false};
    Word<double> lastBendTime{0.0};
    Word<int32_t> fadeDirection{0};
    Word<bool> timePressed{false};
    Word<bool> playing{false};
    Word<bool> paused{false};
    Word<bool> trackLoaded{false};
    Word<bool> playBlink{false};
    Word<uint8_t> shownHundredths{0};
    Word<uint8_t> shownSeconds{0};
    Word<uint8_t> shownMinutes{0};
    Word<int32_t> pitchRangeIndex{2};
    Word<int32_t> tempoRangeIndex{2};
    Word<int32_t> faderPickup{0};
    Word<float> faderTarget{1.0f};
    // The raw fader position (0-16383) a report gave while the deck settled.
    Word<int32_t> settlePosition{kNoSettlePosition};
    Word<bool> displayRefresh{false};
    Word<bool> volumeMode{false};
    Word<float> lastShownValue{0.0f};
    Word<float> masterBpm{0.0f};
    Word<double> pressTime{0.0};
    Word<bool> displayRemain{false};
    Word<float> totalFrames{0.0f};
    Word<bool> displayBpm{false};
    Word<int32_t> displaySide{0};
    Word<bool> bpmMatchLed{false};
    Word<bool> keylockLed{false};
    Word<bool> playModeLed{false};
};

} // namespace Zelvora::Dac3
