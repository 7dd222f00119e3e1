// ZvControllerMixer: the engine's mixer (element 4). Owns the soundcard unit that drives the
// audio graph, the matrix mixer that sums five channels into the soundcard's channels and the
// eight VST host units of the first four outputs' effect chains; turns volumes, cue switches,
// crossfader assignments, crossfader and cue blend into crosspoint gains; chooses, restarts and
// routes the soundcard; feeds the mixer panel and the VU meters.
// Properties on the GUI thread; parameters from any controlling thread (queued ones are applied
// on the audio thread inside render, direct ones wait for a render in progress); render on the
// soundcard's audio thread, which never waits.
#pragma once

#include "app/ZvController.h"
#include "app/ZvParameterList.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "contract/ZvMixerIds.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Zelvora {
class ZvDictionary;
class ZvMutableArray;
class ZvMutableDictionary;
namespace AudioUnit {
class ZvAudioUnitEventListener;
}
} // namespace Zelvora

class ZvControllerMixerView;
class ZvControllerVuMeterView;

class ZvControllerMixer : public ZvController
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvControllerMixer", &ZvController::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    static constexpr uint32_t kChannelCount = 5;
    static constexpr uint32_t kOutputCount = 5;
    static constexpr uint32_t kHeadphones = 4;
    static constexpr uint32_t kEffectSlotCount = 8;
    static constexpr uint32_t kMatrixBusCount = 6;

    // Audio-unit properties the mixer answers besides its own (contract/ZvMixerIds.h).
    static constexpr uint32_t kPropertyParameterList = 3;
    static constexpr uint32_t kPropertyParameterInfo = 4;
    static constexpr uint32_t kPropertyDevice = 2000;

    // Error codes of "ZvOmbrelError".
    static constexpr int32_t kErrorStop = 1001;
    static constexpr int32_t kErrorStart = 1002;
    static constexpr int32_t kErrorCreate = 1003;

    // Panel actions.
    static constexpr int32_t kActionInputVolume = 100;
    static constexpr int32_t kActionOutputVolume = 200;
    static constexpr int32_t kActionCue = 300;
    static constexpr int32_t kActionCrossfader = 400;
    static constexpr int32_t kActionAssignA = 500;
    static constexpr int32_t kActionAssignB = 600;

    // Makes the soundcard unit from the option and a device description (null: the default
    // device). Tests put a harness in place of the "card" unit here.
    using SoundcardFactory = Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> (*)(
        int32_t option, Zelvora::ZvDictionary* description);
    // Null restores the "card" unit. Main thread, before create.
    static void setSoundcardFactory(SoundcardFactory factory) noexcept;

    // A mixer on the stored (else the default, else the silent) device; null when no soundcard
    // unit can be made (error 1003 posted) or another unit cannot be made. Main thread.
    static Zelvora::ZvObjectPtr<ZvControllerMixer> create(int32_t soundcardOption);

    // --- ZvAudioUnit ---
    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& getProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                         uint32_t scope, uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    bool setInput(uint32_t scope, uint32_t element, Zelvora::AudioUnit::ZvAudioUnitRenderer* input) override;
    bool addRenderer(uint32_t scope, uint32_t element, Zelvora::AudioUnit::ZvAudioUnitRenderer* renderer) override;
    bool removeRenderer(uint32_t scope, uint32_t element, Zelvora::AudioUnit::ZvAudioUnitRenderer* renderer) override;
    bool start() override;
    bool stop() override;
    void setRunning(bool running) override;
    bool getParameterInfo(uint32_t index, uint32_t* id, Zelvora::ZvObjectPtr<Zelvora::ZvString>* name,
                          uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue, uint32_t* flags,
                          uint32_t* scope, Zelvora::ZvObjectPtr<Zelvora::ZvString>* description) override;
    void render(double sampleTime, uint32_t flags, uint32_t frames,
                Zelvora::Audio::ZvBufferList* buffers) noexcept override;

    // --- ZvController ---
    void setView(ZvControllerView* view) override;
    bool performAction(int32_t action, Zelvora::ZvObject* sender) override;
    void handleNotification(Zelvora::ZvNotification* notification) override;
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;

    // The VU-meter panel of a channel 0-4 (others are ignored); not retained.
    void setVuMeterView(ZvControllerVuMeterView* view, uint32_t channel);
    bool useReplayGain() const noexcept { return useReplayGain_.load(std::memory_order_relaxed); }
    void setUseReplayGain(bool flag);
    bool isSoundcardRunning();
    // Soundcard pulls the master, the master pulls the mixer; false while the soundcard runs.
    bool connectMaster(ZvController* master);

    // Connection lists and defaults of the current soundcard.
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableDictionary> availableOutputConnections();
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableDictionary> availableInputConnections();
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> defaultOutputBus(uint32_t index);
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> defaultInputBus(uint32_t index);

    // The crossfader curve: gains of sides A and B for a position -100..100, a point 0..100
    // and the plateau both sides hold in the middle.
    static void crossfadeGains(float position, float point, float plateau, float* gainA, float* gainB) noexcept;

    // What a gain of 0 reads as in decibels, and the decibels of other gains as shown.
    static constexpr float kSilentDecibels = -30.0f;
    static float displayDecibels(float gain) noexcept;

    // Meter update of one tick (what "ZvUpdateTimer" runs).
    void updateMeters() noexcept;

    ~ZvControllerMixer() override;

private:
    // Feeds the first effect of each output's chain: the samples the matrix already wrote.
    class ZvVstOutRender : public Zelvora::AudioUnit::ZvAudioUnitRenderer
    {
    public:
        void render(double, uint32_t, uint32_t, Zelvora::Audio::ZvBufferList*) noexcept override {}
        Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> stereo;
    };

    ZvControllerMixer();
    bool init(int32_t soundcardOption);
    static SoundcardFactory soundcardFactory() noexcept;

    // Signal path.
    bool makeSoundcard(int32_t option);
    bool setUpMatrix();
    void setUnitFormat(Zelvora::AudioUnit::ZvAudioUnit* unit, const Zelvora::Audio::ZvStreamDescription& format);
    void configureFormats(bool rateOnly);
    void applyRouting();
    void applyRoutingLocked();
    bool updateChannelGains(uint32_t channel);
    bool setOutputGain(uint32_t output, float gain);
    void updateAllChannelGains();
    uint32_t matrixOutputChannels();
    uint32_t matrixBusChannels(uint32_t bus);
    bool setParameterLocked(uint32_t id, uint32_t scope, uint32_t element, float value);

    // Soundcard and routing.
    bool selectDevice(Zelvora::ZvDictionary* description);
    bool setSampleRate(Zelvora::ZvObject* value);
    bool setBufferSize(Zelvora::ZvObject* value);
    bool setExternalMixer(Zelvora::ZvObject* value);
    bool routeOutput(uint32_t output, Zelvora::ZvObject* entry);
    void postError(int32_t code);
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableDictionary> connectionList(uint32_t scope);
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> defaultBus(uint32_t scope, uint32_t index);
    void fillBuses();

    // Effects.
    bool loadPlugin(uint32_t slot, Zelvora::ZvObject* record);
    bool openEditor(uint32_t slot);
    void restoreEffects();
    void saveEffects();
    void postPendingEditors();

    // Panel.
    void refreshView();
    void registerEvents();
    float scheduled(uint32_t id, uint32_t scope, uint32_t element);

    ZvVstOutRender vstOutRender_;
    ZvControllerMixerView* view_ = nullptr;
    std::array<ZvControllerVuMeterView*, kChannelCount> vuMeterViews_{};
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> eventListener_;
    ZvParameterList parameterList_;
    Zelvora::Audio::ZvStreamDescription streamFormat_{};
    float samplePeriod_ = 0.0f;
    std::atomic<bool> useReplayGain_{true};
    std::array<Zelvora::AudioUnit::ZvAudioUnitRenderer*, kChannelCount> inputRenderers_{};
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> workBuffers_;
    std::array<Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit>, kEffectSlotCount> effectUnits_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> matrix_;

    // The gain state. Written by direct parameter calls under stateLock_ and by queued events
    // inside the render, which holds stateLock_ for the whole render (it only tries it).
    std::array<int32_t, 2 * kOutputCount> outputChannelMap_{};
    std::array<float, kChannelCount> inputGain_{};
    std::array<float, kChannelCount> inputVolumeDb_{};
    std::array<float, kChannelCount> preFaderGain_{};
    std::array<float, kChannelCount> postFaderGain_{};
    std::array<bool, kChannelCount> cue_{};
    std::array<float, kOutputCount> outputGain_{};
    std::array<float, kOutputCount> outputVolumeDb_{};
    std::array<std::array<bool, 2>, kChannelCount> assign_{};
    std::atomic<bool> externalMixer_{false};
    float cuePgmCrossfade_ = 0.0f;
    float crossfade_ = 0.0f;
    float crossFadePoint_ = 50.0f;
    std::mutex stateLock_;
    // Guards the formats, work buffers and channel map, which change on the GUI thread;
    // taken before stateLock_. The render only tries it and plays silence when it is busy.
    std::mutex formatLock_;

    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> soundcard_;
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> outputBuses_;
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> inputBuses_;
    // Editor requests made off the GUI thread (inside the render or by a plug-in thread),
    // posted on the GUI thread's next tick.
    std::atomic<uint32_t> pendingEditors_{0};
    std::thread::id guiThread_ = std::this_thread::get_id();  // the thread that made the mixer
};
