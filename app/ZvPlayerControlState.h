// ZvPlayerControlState: the state of a deck's controller-facing controls (soft takeover of
// the speed fader, held transport buttons, jog wheel scratch, bend, filter and browse). Part
// of its deck. Plug-in threads write it while the audio thread's render reads and releases
// the jog and bend fields, so every field is a single atomic word (relaxed: a race only delays
// a step by one event or one buffer).
#pragma once

#include <atomic>
#include <cstdint>

struct ZvPlayerControlState
{
    template <typename T>
    struct Field
    {
        std::atomic<T> word;
        Field(T value) noexcept : word(value) {}
        operator T() const noexcept { return word.load(std::memory_order_relaxed); }
        Field& operator=(T value) noexcept
        {
            word.store(value, std::memory_order_relaxed);
            return *this;
        }
    };

    Field<float> jogBrowseRemainder{0.0f};
    Field<float> pitchRange{0.1f};
    Field<float> tempoRange{0.1f};
    Field<int32_t> bendDirection{0};
    Field<int32_t> bendAutoSpeed{0};
    Field<int32_t> playToggleState{0};
    Field<bool> cuePlayActive{false};
    Field<bool> cueDown{false};
    Field<bool> playDown{false};
    Field<int32_t> jogWheelResolution{200};
    Field<bool> jogFilterOn{false};
    Field<double> framesPerJogTick{0.0};
    Field<int32_t> scratchStartTick{0};
    Field<double> bendAutoStartTime{0.0};
    Field<double> seekPressTime{0.0};
    Field<double> lastJogBendTime{0.0};
    Field<bool> jogControlActive{false};
    Field<int32_t> scratchReleaseCountdown{0};
    Field<bool> jogScratchEnabled{false};
    Field<bool> scratchStoppedByHotCue{false};
    Field<int32_t> jogBendCount{100};
    Field<int32_t> jogDirection{0};
    Field<float> filterJogRemainder{0.0f};
    Field<bool> jogBendMode{false};
    Field<float> jogBendAccumulator{0.0f};
    Field<float> jogBendStrength{0.5f};
    Field<bool> unsynced{false};
    Field<float> speedRequest{0.0f};

    // Every field back to its start value.
    void reset() noexcept;
};
