// ZvAudioUnitDjFilter: the "djfl" unit, a deck's DJ filter. One of seven filter modes, each
// with its own settings, mixed wet against dry and switched with a ten-slice crossfade.
// Owned by its deck controller; parameters and properties from controlling threads, render
// (and the scheduled parameter changes it applies) on the audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvDjFilterBank.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Zelvora::AudioUnit {

class ZvAudioUnitDjFilter : public ZvSchedulingAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitDjFilter", &ZvSchedulingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Parameters, all in scope 0. Ids 1 to 5 address the mode record named by the element.
    static constexpr uint32_t kParameterMode = 0;
    static constexpr uint32_t kParameterFrequency = 1;
    static constexpr uint32_t kParameterStep = 2;
    static constexpr uint32_t kParameterGain = 3;
    static constexpr uint32_t kParameterWidth = 4;
    static constexpr uint32_t kParameterAmount = 5;
    static constexpr uint32_t kParameterMidGain = 6;
    static constexpr uint32_t kParameterHighGain = 7;
    static constexpr uint32_t kParameterMidFrequency = 8;
    static constexpr uint32_t kParameterHighFrequency = 9;
    static constexpr uint32_t kParameterMidStep = 10;
    static constexpr uint32_t kParameterHighStep = 11;
    static constexpr uint32_t kParameterLowKill = 12;
    static constexpr uint32_t kParameterMidKill = 13;
    static constexpr uint32_t kParameterHighKill = 14;

    // Mode 0 filters nothing; 1-6 use the single-band filter, 7 the three-band one.
    static constexpr int32_t kModeCount = 8;
    // Slices a mode change takes to fade the new filter in; also "no crossfade running".
    static constexpr int32_t kCrossfadeSlices = 10;
    // Kill bits of the three-band mode.
    static constexpr int32_t kKillLow = 1;
    static constexpr int32_t kKillMid = 2;
    static constexpr int32_t kKillHigh = 4;

    // The position on the frequency scale (floored, limited to 1-120) and its frequency:
    // 20 Hz to 22000 Hz in 120 logarithmic steps, cut to a multiple of 0.1 Hz.
    static int32_t stepForValue(float value) noexcept;
    static float frequencyForStep(int32_t step) noexcept;
    // The wet share an amount asks for: 1 - 10^(-3.5 * amount), exactly 1 for amount 1.
    static float mixForAmount(float amount) noexcept;

    // A bare unit, count 1, without filters or buffers.
    static ZvAudioUnitDjFilter* alloc();
    // The default description, its filters, view and scratch buffers; mode 0. Answers this,
    // or null (released) when the buffers or filters cannot be made.
    ZvAudioUnitDjFilter* init();
    static ZvObjectPtr<ZvAudioUnitDjFilter> djFilterUnit();

    // 2 (scope 2, element 0) the rate; 8 (scope 2, element 0) the format; 11 gives 1 outside
    // scope 2; 13 (scope 0, element 0) the channel configuration; the rest the base's.
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // Only the rate (2, scope 2, element 0, a non-zero number). New filters for that rate are
    // made here and published to the audio thread, which configures the mode in force on them
    // at its next render; returns once no render can still use the old ones. Listeners are
    // told (2, 2, 0). Controlling threads.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // Any thread, the audio thread included: stores atomics only. A change to the settings of
    // the mode in force (or of the mode a running crossfade leads to) is designed into its
    // filter by the audio thread at its next slice.
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Any scope and element; null clears. Returns once no render can still call the old input.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;

    // Audio thread. Pulls the input into `buffers` slice by slice and filters it in place.
    // Silence without an input; buffers beyond the unit's channels are silenced whenever it
    // filters. More than 8192 frames (beyond every buffer it holds) pass through unfiltered.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    ~ZvAudioUnitDjFilter() override;

protected:
    ZvAudioUnitDjFilter();

private:
    // One mode's settings. Written by controlling threads and, when a crossfade starts or a
    // limit is applied, by the audio thread; each field a single atomic word.
    struct ModeRecord
    {
        std::atomic<float> frequency{1000.0f};
        std::atomic<int32_t> step{60};
        std::atomic<float> gain{0.0f};
        std::atomic<float> width{1.0f};
        std::atomic<float> amount{1.0f};
        std::atomic<float> targetMix{1.0f};
        std::atomic<float> currentMix{1.0f};  // written by the audio thread only
    };

    // The frequency limits a mode's design applies, stored back into the settings.
    void applyLimits(int32_t mode, int32_t killFlags, uint32_t sampleRate) noexcept;
    // Designs `set` for `mode` from its settings. Audio thread once the bank is published.
    void configure(ZvDjFilterBank::FilterSet& set, int32_t mode, int32_t killFlags,
                   uint32_t sampleRate) noexcept;
    // Asks the audio thread to design `mode` again if it is in use.
    void requestConfiguration(int32_t mode) noexcept;
    // Back to the creation values, as every mode change does.
    void resetSettings(bool modeChanges) noexcept;
    // Waits (off the audio thread) until no render that began before the call is running.
    void waitForRenderToPass() const noexcept;
    // Renders the input into `buffers` from frame `start`; silences what it cannot cover.
    Audio::ZvBufferList* renderInput(ZvAudioUnitRenderer* input, double time, uint32_t flags, uint32_t start,
                                     uint32_t frames, Audio::ZvBufferList* buffers) noexcept;
    void filterSlice(ZvDjFilterBank& bank, int32_t mode, uint32_t setIndex, Audio::ZvBufferList* slice,
                     uint32_t frames) noexcept;
    void crossfadeSlice(ZvDjFilterBank& bank, Audio::ZvBufferList* slice, uint32_t frames) noexcept;

    ModeRecord modes_[kModeCount];
    std::atomic<int32_t> activeMode_{0};
    std::atomic<int32_t> requestedMode_{0};
    std::atomic<float> midFrequency_{1000.0f};
    std::atomic<int32_t> midStep_{60};
    std::atomic<float> highFrequency_{6500.0f};
    std::atomic<int32_t> highStep_{99};
    std::atomic<float> midGain_{0.0f};
    std::atomic<float> highGain_{0.0f};
    std::atomic<int32_t> activeKillFlags_{0};
    std::atomic<int32_t> requestedKillFlags_{0};
    // Bit m: the settings of mode m changed since the audio thread last designed it.
    std::atomic<uint32_t> configurationRequests_{0};

    // Audio thread only.
    int32_t crossfadeStep_ = kCrossfadeSlices;
    int32_t crossfadeMode_ = 0;       // where the running crossfade leads
    int32_t crossfadeKillFlags_ = 0;
    uint32_t activeSet_ = 0;
    uint64_t bankGeneration_ = 0;     // of the bank the filters were last designed on

    // Published by setProperty, read once per render. The old bank is freed by setProperty
    // after waitForRenderToPass, never on the audio thread.
    std::atomic<ZvDjFilterBank*> bank_{nullptr};
    std::atomic<ZvAudioUnitRenderer*> input_{nullptr};
    // Odd while a render runs; moved on twice per render.
    std::atomic<uint64_t> renderCount_{0};

    ZvObjectPtr<Audio::ZvAudioBuffers> outputView_;      // records pointed into the caller's list
    uint32_t channels_ = 0;                              // records of outputView_
    ZvObjectPtr<Audio::ZvAudioBuffers> scratchBuffers_;  // 8192 frames per channel

    // Controlling threads: the format and the bank generations, under formatLock_.
    std::mutex formatLock_;
    Audio::ZvStreamDescription format_{};
    uint64_t nextGeneration_ = 1;
    std::atomic<uint32_t> sampleRate_{0};
};

} // namespace Zelvora::AudioUnit
