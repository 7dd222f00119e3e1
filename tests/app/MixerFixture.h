// The mixer over a soundcard unit whose device the test drives buffer by buffer: a device of
// N mono float outputs named P, Q, R, S ... that can refuse a device change, a start or a stop on
// demand; sources that play a constant level per channel; recording panels.
#pragma once

#include "app/ZvControllerMixer.h"
#include "app/ZvControllerMixerView.h"
#include "audio/engine/ZvAudioUnitSoundcard.h"
#include "audio/engine/ZvSoundcard.h"
#include "foundation/ZvObjectPtr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace MixerTesting {

constexpr uint32_t kFrames = 512;

// A device the test cycles by hand.
class FakeCard : public Zelvora::Soundcard::ZvSoundcard
{
public:
    // `frames` per buffer, as the device's period.
    static Zelvora::ZvObjectPtr<FakeCard> make(uint32_t outputs, uint32_t frames = kFrames);
    // One device cycle on the calling thread.
    void cycle();
    // The last value the device was given on an output channel.
    float last(uint32_t channel) const;
    const float* samples(uint32_t channel) const;

    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> deviceDictionary() override;
    bool start() override;
    void stop() override;
    bool isRunning() override { return running_; }
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> availableSampleRates() override;
    uint32_t sampleRate() override { return 44100; }
    bool setSampleRate(uint32_t rate) override { return rate == 44100; }
    uint32_t maximumBufferFrames() override { return 4096; }
    uint32_t minimumBufferFrames() override { return 64; }
    uint32_t bufferFrames() override { return frames_; }
    bool setBufferFrames(uint32_t frames) override { return frames == frames_; }
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> outputBuffers() override { return outputs_; }
    void outputChannelFormat(uint32_t index, Zelvora::Audio::ZvStreamDescription* description) override;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> inputBuffers() override { return nullptr; }
    void inputChannelFormat(uint32_t, Zelvora::Audio::ZvStreamDescription*) override {}

    std::string name;

private:
    uint32_t channels_ = 0;
    uint32_t frames_ = kFrames;
    bool running_ = false;
    std::vector<std::vector<float>> memory_;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> outputs_;
};

// The "card" unit on the fake device, with refusals on demand.
class HarnessCard : public Zelvora::AudioUnit::ZvAudioUnitSoundcard
{
public:
    static Zelvora::ZvObjectPtr<HarnessCard> make(Zelvora::ZvObjectPtr<FakeCard> card);
    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& getProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                         uint32_t scope, uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value) override;
    bool start() override;
    bool stop() override;

    int refuseDevice = 0;  // device changes still to refuse
    bool failStart = false;
    bool failStop = false;
    // A device change settles on another device than the one asked for.
    bool settleElsewhere = false;
    int starts = 0;
    int stops = 0;
    Zelvora::ZvObjectPtr<FakeCard> card;
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> device;
};

// Plays `level` on both sides, or nothing while `level` is 0.
class LevelSource : public Zelvora::AudioUnit::ZvAudioUnitRenderer
{
public:
    explicit LevelSource(float level = 0.0f) : level(level) {}
    void render(double, uint32_t, uint32_t frames, Zelvora::Audio::ZvBufferList* buffers) noexcept override;
    float level;
};

// A mixer input that renders its source and keeps channel 0 of what it rendered, so the test
// sees each source as the mixer pulled it, frame for frame with the device's buffers.
class SourceTap : public Zelvora::AudioUnit::ZvAudioUnitRenderer
{
public:
    explicit SourceTap(Zelvora::AudioUnit::ZvAudioUnitRenderer* source);
    void render(double time, uint32_t flags, uint32_t frames, Zelvora::Audio::ZvBufferList* buffers) noexcept override;
    // The loudest sample in [from, to) (frames of the device's timeline).
    float peak(int64_t from, int64_t to) const;
    // The first frame at or after `from` louder than `level`; -1 for none.
    int64_t firstAbove(float level, int64_t from = 0) const;

    std::vector<float> samples;

private:
    Zelvora::AudioUnit::ZvAudioUnitRenderer* source_;
};

class RecordingMixerView : public ZvControllerMixerView
{
public:
    void setController(ZvController* c) override { controller = c; }
    void setCue(uint32_t channel, bool on) override { log("cue", channel, on); }
    void setAssignA(uint32_t channel, bool on) override { log("A", channel, on); }
    void setAssignB(uint32_t channel, bool on) override { log("B", channel, on); }
    void setMeterRange(float minimum, float, float, float) override { log("range", 0, minimum); }
    void setLevels(uint32_t channel, float left, float right) override { levels[channel] = {left, right}; }
    void setPeaks(uint32_t channel, float left, float right) override { peaks[channel] = {left, right}; }
    void setInputVolume(uint32_t channel, float db) override { log("input", channel, db); }
    void setOutputVolume(uint32_t output, float db) override { log("output", output, db); }
    void setCrossfade(float value) override { log("crossfade", 0, value); }
    void setCrossFadePoint(float value) override { log("point", 0, value); }
    void setCuePgmCrossfade(float value) override { log("blend", 0, value); }
    void applyTheme() override { log("theme", 0, 0); }

    void log(const std::string& what, uint32_t index, float value)
    {
        calls.push_back(what + " " + std::to_string(index) + " " + std::to_string(value));
    }
    bool saw(const std::string& what, uint32_t index, float value) const;
    ZvController* controller = nullptr;
    std::vector<std::string> calls;
    std::map<uint32_t, std::pair<float, float>> levels;
    std::map<uint32_t, std::pair<float, float>> peaks;
};

class RecordingVuView : public ZvControllerVuMeterView
{
public:
    void setController(ZvController* c) override { controller = c; }
    void setMeterRange(float minimum, float, float, float) override { range = minimum; }
    void setLevels(float left, float right) override
    {
        ++levelCalls;
        level = {left, right};
    }
    void setPeaks(float left, float right) override { peak = {left, right}; }
    void applyTheme() override { ++themes; }
    ZvController* controller = nullptr;
    float range = 0.0f;
    int levelCalls = 0;
    int themes = 0;
    std::pair<float, float> level{0, 0};
    std::pair<float, float> peak{0, 0};
};

// Each test gets a mixer on a fresh fake device of `outputs` channels.
class MixerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the mixer (after any preferences the test stored); false on failure.
    bool makeMixer(uint32_t outputs = 2);
    // Runs device cycles so queued events apply and the crosspoint gains settle.
    void cycles(int count = 8);
    float out(uint32_t channel) const { return card->last(channel); }
    float parameter(uint32_t id, uint32_t scope, uint32_t element);
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> outputEntry(const char16_t* name, uint32_t location, uint32_t length);
    // What the test device's factory hands out next.
    static inline Zelvora::ZvObjectPtr<HarnessCard> nextCard;
    static inline int factoryCalls = 0;
    static inline int refuseFactoryCalls = 0;  // the first N factory calls give null
    static Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> factory(int32_t option, Zelvora::ZvDictionary*);

    Zelvora::ZvObjectPtr<ZvControllerMixer> mixer;
    Zelvora::ZvObjectPtr<HarnessCard> harness;
    FakeCard* card = nullptr;
    LevelSource sources[ZvControllerMixer::kChannelCount];
};

// Removes every setting the mixer keeps, so each test starts as a first run.
void clearMixerPreferences();

// "ZvOmbrelError" codes posted while it lives.
class ErrorRecorder;
std::vector<int32_t> postedErrors();
void clearPostedErrors();

} // namespace MixerTesting
