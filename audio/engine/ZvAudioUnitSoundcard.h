// ZvAudioUnitSoundcard: the "card" unit, root of the audio pull chain. It owns one soundcard back
// end and is its delegate: once per device buffer, on the back end's audio thread, it renders the
// unit graph and converts it into every device output buffer, and serves the recorded input to
// units that pull it. Owned by the mixer controller; controlled from the GUI thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioConverter.h"
#include "audio/dsp/ZvAudioConverterDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvCopyOnWriteList.h"
#include "audio/engine/ZvNotifyingAudioUnit.h"
#include "audio/engine/ZvSoundcard.h"
#include "audio/engine/ZvSoundcardDelegate.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvDictionary.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelvora::AudioUnit {

class ZvAudioUnitSoundcard : public ZvNotifyingAudioUnit,
                             public Soundcard::ZvSoundcardDelegate,
                             public Audio::ZvAudioConverterDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitSoundcard", &ZvNotifyingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Properties of this unit besides the common ones.
    static constexpr uint32_t kPropertyDevice = 2000;
    static constexpr uint32_t kPropertyChannelRouting = 2001;
    static constexpr uint32_t kPropertyMaximumDeviceFrames = 2002;
    static constexpr uint32_t kPropertyMinimumDeviceFrames = 2003;
    // Parameters (any scope and element).
    static constexpr uint32_t kParameterLoad = 0;
    static constexpr uint32_t kParameterLoadPercent = 1;
    static constexpr uint32_t kParameterOverload = 2;
    static constexpr uint32_t kParameterSpike = 4;
    // The run lock's conditions.
    static constexpr int32_t kConditionRunning = 10;
    static constexpr int32_t kConditionStopped = 11;
    // Frames of the mix the graph renders into; longer device cycles are rendered in pieces.
    static constexpr uint32_t kMixFrames = 8192;

    static ZvAudioUnitSoundcard* alloc();
    // Opens the device `description` names, or the default device when it is null, with
    // `windowHandle` for the back-end factory. Releases itself and answers null when the device
    // cannot be opened.
    ZvAudioUnitSoundcard* initWithWindow(int64_t windowHandle, const ZvDictionary* description);
    static ZvObjectPtr<ZvAudioUnitSoundcard> soundcardUnit(int64_t windowHandle, const ZvDictionary* description);

    // Not while running (false). Replaces the device with the one `description` names (null:
    // the silent device) and configures the formats, converters and routing for it. When the
    // new device cannot be made, the previous one is opened again (once) and the answer is
    // still false.
    bool selectDevice(const ZvDictionary* description);

    // --- ZvAudioUnit (controlling threads) ---
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // Device, routing and scope rates change only while stopped (false while running).
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Scope 1, element 0 only. Returns once a cycle in progress has finished, so the old input
    // is not called afterwards. Not from the audio thread.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;
    // Scope 0, element 0 only; a renderer is listed once. Renderers are called in the order
    // added, each cycle, before the input.
    bool addRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer) override;
    // False when it was not listed. Returns only once a cycle in progress has finished, so the
    // renderer's code may be unloaded afterwards. Not from the audio thread.
    bool removeRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer) override;
    // Starts the device and waits up to 10 s for it to report running. False when already
    // running, without a device, when the device refuses, or on time-out.
    bool start() override;
    // Stops the device and waits up to 10 s for it to report stopped.
    bool stop() override;
    void showControlPanel() override;
    void setRunning(bool running) override;

    // Audio thread, during a cycle: converts the device input into `buffers` for a unit that
    // pulls it. Nothing outside a cycle.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    // --- ZvSoundcardDelegate ---
    void soundcardBufferSizeChanged(Soundcard::ZvSoundcard* soundcard) override;
    void soundcardSampleRateChanged(Soundcard::ZvSoundcard* soundcard) override;
    void soundcardDidStart(Soundcard::ZvSoundcard* soundcard) override;
    void soundcardDidStop(Soundcard::ZvSoundcard* soundcard) override;
    // Audio thread: one device cycle. Writes silence when a configuration change holds the unit.
    void soundcardRender(Audio::ZvBufferList* inputs, double inputTime, Audio::ZvBufferList* outputs,
                         double outputTime, Soundcard::ZvSoundcard* soundcard) noexcept override;

    // --- ZvAudioConverterDelegate, audio thread ---
    uint32_t supplySourceFrames(Audio::ZvAudioConverter* converter, Audio::ZvBufferList* bufferList,
                                uint32_t frames, uint32_t reserved) noexcept override;

    // Stops a running device and waits for it before anything is released.
    ~ZvAudioUnitSoundcard() override;

protected:
    ZvAudioUnitSoundcard() = default;

    // Adopts a device made by the caller rather than by the factory (a harness drives one of its
    // own), as selectDevice does for the one it makes. Not while running (false); false also
    // when the device's formats cannot be served, and the unit is then without a device.
    bool useDevice(ZvObjectPtr<Soundcard::ZvSoundcard> device);
    // The clock the load meter reads, in seconds: the program clock unless a harness gives
    // its own. Only while stopped.
    using Clock = double (*)() noexcept;
    void useClock(Clock clock) noexcept;

private:
    using Converters = std::vector<ZvObjectPtr<Audio::ZvAudioConverter>>;

    bool isRunningNow() const noexcept;
    // Configures the unit for a device just made; false when its formats cannot be served.
    bool adoptDevice(ZvObjectPtr<Soundcard::ZvSoundcard> device);
    void releaseDevice();
    void readDeviceFrames();
    bool setStreamFormat(uint32_t scope, uint32_t element, const Audio::ZvStreamDescription& description);
    void deviceChannelTotals(uint32_t* outputChannels, uint32_t* inputChannels);
    // Under both locks.
    void rebuildOutputConvertersLocked();
    void rebuildInputConvertersLocked();
    void applyChannelMapsLocked();
    // Returns once a cycle in progress on the audio thread has finished (at once when called from
    // inside a cycle).
    void waitForCycleEnd() const noexcept;
    // Audio thread.
    void renderGraph(uint32_t frames, double time) noexcept;
    void fillOutputs(Audio::ZvBufferList* outputs, uint32_t frames, double time) noexcept;
    void measureLoad(double started) noexcept;

    int64_t windowHandle_ = 0;
    ZvObjectPtr<Soundcard::ZvSoundcard> soundcard_;
    ZvObjectPtr<ZvDictionary> openedDescription_;   // what opened the current device
    ZvObjectPtr<Threads::ZvConditionLock> runLock_;
    std::atomic<bool> tearingDown_{false};

    // The configuration the cycle uses. Changed under both locks (configLock_ first); read by
    // controlling threads under configLock_ alone, so reading a property never makes the device
    // play a silent buffer. The cycle only tries renderLock_.
    std::mutex configLock_;
    std::mutex renderLock_;
    Audio::ZvStreamDescription inputFormat_ = Audio::kZvDefaultStreamDescription;
    Audio::ZvStreamDescription outputFormat_ = Audio::kZvDefaultStreamDescription;
    ZvObjectPtr<Audio::ZvAudioBuffers> mixBuffers_;
    Converters outputConverters_;
    Converters inputConverters_;
    // For each input converter (one per device input channel, numbered across the buffers): the
    // device input buffer it reads.
    std::vector<uint32_t> inputConverterBuffer_;
    std::vector<int32_t> channelRouting_;
    // Per output converter: whether it has taken the current mix (so a second pull renders on).
    std::vector<uint8_t> mixTaken_;

    // Published to the cycle without a lock.
    std::atomic<ZvAudioUnitRenderer*> inputRenderer_{nullptr};
    ZvCopyOnWriteList<ZvAudioUnitRenderer*> renderers_;
    std::atomic<uint32_t> deviceFrames_{0};
    std::atomic<double> period_{0.0};
    // Odd while a cycle runs.
    std::atomic<uint64_t> cycleSequence_{0};

    // The cycle's own state (audio thread only).
    Audio::ZvBufferList* cycleInput_ = nullptr;
    double cycleTime_ = 0.0;
    bool servingInput_ = false;
    uint32_t inputBufferIndex_ = 0;
    bool renderedThisCycle_ = false;
    uint32_t mixFrames_ = 0;
    int32_t currentConverter_ = -1;
    int32_t callCount_ = 0;

    Clock clock_ = &ZvTimeNow;
    // The processing load, written by the audio thread, read and reset by parameters.
    std::atomic<double> load_{0.0};
    std::atomic<bool> overload_{false};
    std::atomic<bool> spike_{false};
};

} // namespace Zelvora::AudioUnit
