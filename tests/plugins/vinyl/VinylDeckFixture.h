// Fakes for the vinyl plug-in's tests: controllers that record what they are scheduled and
// answer the deck parameters the plug-in reads, and a host whose graph holds six of them.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"

#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace VinylTest {

struct ScheduledValue
{
    uint32_t id;
    float value;
    uint32_t offset;
    std::thread::id thread;
    // Whether the soundcard had marked the scheduling thread as its render thread.
    bool renderThread;
};

class FakeController : public Zelvora::AudioUnit::ZvAudioUnit
{
public:
    static Zelvora::ZvObjectPtr<FakeController> make();

    void render(double, uint32_t, uint32_t, Zelvora::Audio::ZvBufferList*) noexcept override {}
    void setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t offset) override;
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& getProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                         uint32_t scope, uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value) override;
    bool addRenderer(uint32_t scope, uint32_t element, Zelvora::AudioUnit::ZvAudioUnitRenderer* renderer) override;
    bool removeRenderer(uint32_t scope, uint32_t element, Zelvora::AudioUnit::ZvAudioUnitRenderer* renderer) override;
    std::vector<Zelvora::AudioUnit::ZvAudioUnitRenderer*> renderers;
    bool refuseRenderers = false;
    // Scheduled values become the answers at once, as a deck applying them would.
    bool applyScheduled = false;

    // What was scheduled, optionally only one id.
    std::vector<ScheduledValue> scheduled(uint32_t id = 0) const;
    void clearScheduled();
    // Answers for getScheduledParameter: value and frame offset.
    void answer(uint32_t id, float value, uint32_t offset = 0);
    std::map<uint32_t, Zelvora::ZvObjectPtr<Zelvora::ZvObject>> properties;

private:
    mutable std::mutex mutex_;
    std::vector<ScheduledValue> scheduled_;
    std::map<uint32_t, std::pair<float, uint32_t>> answers_;
};

// A soundcard with `inputs` input channels whose render fills every entry with a byte size
// with a sine of its own frequency (channel k: 300 Hz × (k + 1)).
class FakeSoundcard : public FakeController
{
public:
    static Zelvora::ZvObjectPtr<FakeSoundcard> make(uint32_t inputs, uint32_t rate, uint32_t frames);
    void render(double, uint32_t, uint32_t frames, Zelvora::Audio::ZvBufferList* buffers) noexcept override;
    void setBufferSize(uint32_t frames);
    int64_t rendered = 0;
    uint32_t rate = 0;
    float amplitude = 0.5f;
};

// A soundcard whose input pairs all play the same stereo signal, over and over.
class SignalSoundcard : public FakeSoundcard
{
public:
    static Zelvora::ZvObjectPtr<SignalSoundcard> make(uint32_t inputs, uint32_t rate, uint32_t frames,
                                                      std::vector<float> left, std::vector<float> right);
    void render(double, uint32_t, uint32_t frames, Zelvora::Audio::ZvBufferList* buffers) noexcept override;

private:
    std::vector<float> left_;
    std::vector<float> right_;
};

// The built plug-in module, loaded by path, with its driver; unloaded in the order the
// program uses (stop, release the driver, then the module).
struct LoadedModule
{
    explicit LoadedModule(const char* path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    void unload();

    void* handle = nullptr;
    Platform::AsioUnknown* object = nullptr;
    ZvInputDriver* driver = nullptr;
};

class FakeHost final : public ZvInputHost, public Zelvora::AudioUnit::ZvAudioUnitGraph
{
public:
    FakeHost();
    ~FakeHost() override = default;
    std::array<Zelvora::ZvObjectPtr<FakeController>, 6> controllers;

    Zelvora::AudioUnit::ZvAudioUnitGraph* graph() override { return this; }
    void setDisabled(const Zelvora::ZvString*, bool) override {}
    void hostRestartPlugins(const Zelvora::ZvString*) override {}
    void hostStopPlugins(const Zelvora::ZvString*) override {}
    void claimDevice(const Zelvora::ZvString*) override {}
    bool isDeviceClaimed(const Zelvora::ZvString*) override { return false; }

    uint32_t controllerCount() const noexcept override { return 6; }
    Zelvora::AudioUnit::ZvAudioUnit* controller(uint32_t index) const noexcept override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> controllerName(uint32_t) const override { return {}; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isRunning() const override { return true; }
};

} // namespace VinylTest
