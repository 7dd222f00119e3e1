// ZvXp10DeckState: what an XP10 unit keeps per element (0-3): the modifier and held flags of
// the buttons, the jog and fader state. Shared by the HID read thread and the unit thread without
// a lock: every field is an atomic word, written whole.
#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvora::Xp10 {

struct ZvXp10DeckState
{
    template <class T>
    using Word = std::atomic<T>;

    Word<bool> shiftHeld{false};
    Word<bool> shiftUsed{false};
    Word<bool> jumpModifierHeld{false};
    Word<bool> libraryModifierHeld{false};
    Word<bool> libraryModifierUsed{false};
    Word<bool> secondModifierHeld{false};
    Word<bool> secondModifierUsed{false};
    Word<bool> keylockHeld{false};
    Word<bool> transposeUsed{false};
    Word<bool> syncHeld{false};
    Word<bool> jogTouched{false};
    Word<bool> cuePlayActive{false};
    Word<bool> cueHeld{false};
    Word<bool> searchHeld{false};
    Word<bool> fastSearchHeld{false};
    Word<bool> trackLoaded{false};
    Word<float> scratchGain{0.75f};
    Word<float> bendStrength{5.0f};
    Word<float> fadeDownRate{0.5f};
    Word<float> fadeUpRate{0.5f};
    Word<double> jogSmoothing{0.05};
    Word<int32_t> lastJogSign{0};
    Word<int32_t> jogDirection{0};
    Word<double> lastJogTime{0.0};
    Word<int32_t> faderEchoCount{0};
    // 0 engaged; +1 or -1 the direction the deck's value must be crossed in; -2 decide at the
    // next fader move.
    Word<int32_t> pickup{0};
    Word<float> faderTarget{1.0f};
    Word<float> lastMasterBpm{0.0f};
    Word<int32_t> jumpSeconds{10};
    Word<float> transpose{0.0f};
    Word<int32_t> pitchFadeDirection{0};
    Word<int32_t> pitchRangeIndex{2};
    Word<int32_t> tempoRangeIndex{2};
    Word<double> pressTime{0.0};
};

} // namespace Zelvora::Xp10
