// What one side of a serial controller knows about the deck it drives: the held and used flags
// of its buttons, the fader and jog state, and the shadow of its LEDs and displays. Shared by the
// port's reader thread and the unit thread without a lock, so every field is atomic and written
// whole.
#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvora::Dac2 {

// The time-field cache value that forces a rewrite.
inline constexpr uint8_t kTimeUncached = 200;
// 0.4 s ticks after the initial report before the stored fader value applies.
inline constexpr int32_t kStartCountdownTicks = 3;
inline constexpr float kDefaultBendStrength = 5.0f;
inline constexpr float kDefaultFadeSpeed = 0.5f;
inline constexpr double kDefaultJogInterval = 0.05;
// Index 2 of the pitch range table: 10 %.
inline constexpr int32_t kDefaultRangeIndex = 2;

enum class Takeover : int32_t { inControl = 0, mustComeDown = 1, mustComeUp = -1, undetermined = -2 };

struct ZvDac2DeckState
{
    std::atomic<bool> searchHeld{false};
    std::atomic<bool> memoryUsed{false};
    std::atomic<bool> memoryHeld{false};
    std::atomic<bool> blinkPhase{false};
    std::atomic<bool> shiftUsed{false};
    std::atomic<int32_t> startCountdown{kStartCountdownTicks};
    std::atomic<bool> inputSeen{false};
    std::atomic<float> bendStrength{kDefaultBendStrength};
    std::atomic<float> fadeDownSpeed{kDefaultFadeSpeed};
    std::atomic<float> fadeUpSpeed{kDefaultFadeSpeed};
    std::atomic<double> jogIntervalAverage{kDefaultJogInterval};
    std::atomic<int32_t> lastJogDirection{0};
    std::atomic<bool> cueHeld{false};
    std::atomic<bool> syncHeld{false};
    std::atomic<bool> altHeld{false};
    std::atomic<bool> shiftHeld{false};
    std::atomic<int32_t> pitchWriteCounter{0};
    std::atomic<bool> bendButtonHeld{false};
    std::atomic<bool> bendStripActive{false};
    std::atomic<bool> filterUsed{false};
    std::atomic<bool> filterHeld{false};
    std::atomic<float> wetAccumulator{0.0f};
    std::atomic<float> frequencyAccumulator{0.0f};
    std::atomic<float> keyAccumulator{0.0f};
    std::atomic<int32_t> lastFilterType{0};
    std::atomic<bool> quantizeFlag{false};
    std::atomic<bool> loopFlag{false};
    std::atomic<bool> loopHeld{false};
    std::atomic<bool> loopUsed{false};
    std::atomic<bool> littleTime{false};
    std::atomic<bool> timeBlinkPhase{false};
    std::atomic<bool> filterFlag{false};
    std::atomic<bool> redirect{false};
    std::atomic<double> lastJogBendTime{0.0};
    std::atomic<int32_t> fadeDirection{0};
    std::atomic<bool> playFlag{false};
    std::atomic<bool> cueFlag{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> pausedFlag{false};
    // Hundredths, seconds and minutes last written to the time field.
    std::atomic<uint8_t> cachedHundredths{0};
    std::atomic<uint8_t> cachedSeconds{0};
    std::atomic<uint8_t> cachedMinutes{0};
    std::atomic<int32_t> pitchRangeIndex{kDefaultRangeIndex};
    std::atomic<int32_t> tempoRangeIndex{kDefaultRangeIndex};
    std::atomic<Takeover> takeoverState{Takeover::inControl};
    std::atomic<float> faderTarget{0.0f};
    std::atomic<bool> numberDirty{false};
    std::atomic<bool> faderIsVolume{false};
    std::atomic<float> lastNumberShown{0.0f};
    std::atomic<float> faderMasterBpm{0.0f};
    std::atomic<double> pressTime{0.0};
    std::atomic<bool> remainFlag{false};
    std::atomic<float> totalFrames{0.0f};
    std::atomic<bool> bpmFlag{false};
    // The controller side (0 or 1) showing this deck; -1 (or 2 after a switch back): none.
    std::atomic<int32_t> side{-1};
    std::atomic<bool> syncLedFlag{false};

    void setTimeCache(uint8_t value) noexcept
    {
        cachedHundredths = value;
        cachedSeconds = value;
        cachedMinutes = value;
    }
    bool hasSide() const noexcept { return side.load() == 0 || side.load() == 1; }
};

} // namespace Zelvora::Dac2
