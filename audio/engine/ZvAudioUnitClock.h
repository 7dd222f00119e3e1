// ZvAudioUnitClock: the "mast" unit, the master tempo clock. A pass-through renderer: while it
// runs it counts the frames it renders, as seconds at its sample rate and beats at its tempo, then
// renders its input unchanged. Owned by the master controller and handed to the decks, which read
// its beats and tempo; hosted effects ask it for musical time. Rendered on the audio thread;
// parameters and running are changed from the GUI thread and by the decks on the audio thread.
#pragma once

#include "audio/engine/ZvAudioUnit.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Zelvora::AudioUnit {

// The answer to a musical-time question: the selector asked and its value.
struct ZvAudioUnitTimeInfo
{
    uint32_t selector;
    double value;
};
static_assert(sizeof(ZvAudioUnitTimeInfo) == 16);

class ZvAudioUnitClock : public ZvAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitClock", &ZvAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Parameters, global scope.
    static constexpr uint32_t kParameterTempo = 0;      // beats per minute, [0, 240]
    static constexpr uint32_t kParameterUserValue = 1;  // elements 0-3: the decks' own values
    static constexpr uint32_t kParameterBeats = 2;      // beats counted since the start
    static constexpr uint32_t kParameterBeatHalf = 3;   // 1 in the second half of a beat; read only
    static constexpr uint32_t kUserValueCount = 4;
    static constexpr double kDefaultTempo = 120.0;
    static constexpr double kMaximumTempo = 240.0;

    // Time selectors of getTimeInfo: four characters, the first in the high byte.
    static constexpr uint32_t kTimeBeats = 0x62656174;      // "beat"
    static constexpr uint32_t kTimeHalfBeats = 0x68616274;  // "habt"
    static constexpr uint32_t kTimeHost = 0x686F7374;       // "host"
    static constexpr uint32_t kTimeSamples = 0x73616D70;    // "samp"
    static constexpr uint32_t kTimeSeconds = 0x73656373;    // "secs"

    // A bare unit, count 1: stopped, 120 BPM, no input, sample rate 0.
    static ZvAudioUnitClock* alloc();
    // Sets the tempo to 120 BPM; answers this.
    ZvAudioUnitClock* init();
    static ZvObjectPtr<ZvAudioUnitClock> clockUnit();

    // Property 2 (any scope and element): the sample rate as a number. Others: the base.
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // Property 2 from a number, any scope and element; true. Others false.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    // Global scope only; any thread (single atomic loads).
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // Global scope only; any thread, the audio thread included (single atomic stores).
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Any scope and element; null clears. Waits for a render in progress, so the old input is
    // no longer called when this returns. True.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;
    // The next render restarts the count from its own time. True.
    bool start() override;
    // Freezes the count. True.
    bool stop() override;

    // Copies `selector` into `info` and answers its value ("beat", "habt", "host", "samp",
    // "secs"); any other selector leaves the value as it was. Any thread.
    void getTimeInfo(uint32_t selector, ZvAudioUnitTimeInfo* info) const noexcept;

    // Audio thread. Counts the previous render's frames (the count stands at the start of this
    // render, whose time "host" answers), then renders the input into `buffers`; writes silence
    // without an input or while setInput holds the unit. Counts nothing without a sample rate.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    ~ZvAudioUnitClock() override;

protected:
    ZvAudioUnitClock();

private:
    ZvAudioUnitRenderer* inputRenderer_ = nullptr;   // not retained; under renderLock_
    // Read by other threads between renders; they may see a value one render old.
    std::atomic<double> lastTime_{0.0};
    std::atomic<double> beats_{0.0};
    std::atomic<double> seconds_{0.0};
    std::atomic<bool> secondHalfOfBeat_{false};
    std::atomic<double> tempo_{kDefaultTempo};
    std::array<std::atomic<float>, kUserValueCount> userValues_{};
    std::atomic<uint32_t> sampleRate_{0};
    std::atomic<bool> running_{false};
    bool wasRunning_ = false;                         // audio thread only
    // The last render's frames as seconds and as beats at its tempo, counted at the next render;
    // audio thread only.
    double uncountedSeconds_ = 0.0;
    double uncountedBeats_ = 0.0;
    // Held by setInput while it swaps the input; render only tries it.
    std::mutex renderLock_;
};

} // namespace Zelvora::AudioUnit
