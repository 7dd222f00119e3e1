// ZvControllerMaster: the engine's master (element 5). Sits between the soundcard and the mixer:
// the soundcard pulls it and it pulls the mixer through its master clock ("mast"), whose tempo,
// per-deck tempos, beat counter and half-beat pulse it exposes; copies a deck's tempo to the
// master on request and drives the master panel (tempo, DSP load, overload, sync indicators).
// Parameters from any controlling thread (queued ones applied on the audio thread); panel and
// notifications on the GUI thread.
#pragma once

#include "app/ZvController.h"
#include "app/ZvParameterList.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "contract/ZvMasterIds.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

class ZvControllerMasterView;

class ZvControllerMaster : public ZvController
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvControllerMaster", &ZvController::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // Panel actions.
    static constexpr int32_t kActionButton = 1000;
    static constexpr int32_t kActionToggle = 1001;
    static constexpr int32_t kActionTempo = 1003;

    // Ticks of "ZvUpdateTimer" between two load and sync checks.
    static constexpr uint32_t kCheckTicks = 59;

    // Null when the clock cannot be made. Main thread.
    static Zelvora::ZvObjectPtr<ZvControllerMaster> create();

    Zelvora::ZvObjectPtr<Zelvora::ZvObject>& getProperty(Zelvora::ZvObjectPtr<Zelvora::ZvObject>& value, uint32_t id,
                                                         uint32_t scope, uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, Zelvora::ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    void scheduleParameters(const Zelvora::AudioUnit::ZvAudioUnitParameterEvent* events, uint32_t count) override;
    bool setInput(uint32_t scope, uint32_t element, Zelvora::AudioUnit::ZvAudioUnitRenderer* input) override;
    bool start() override;
    bool stop() override;
    bool getParameterInfo(uint32_t index, uint32_t* id, Zelvora::ZvObjectPtr<Zelvora::ZvString>* name,
                          uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue, uint32_t* flags,
                          uint32_t* scope, Zelvora::ZvObjectPtr<Zelvora::ZvString>* description) override;
    void render(double sampleTime, uint32_t flags, uint32_t frames,
                Zelvora::Audio::ZvBufferList* buffers) noexcept override;

    void setView(ZvControllerView* view) override;
    bool performAction(int32_t action, Zelvora::ZvObject* sender) override;
    void handleNotification(Zelvora::ZvNotification* notification) override;
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;

    ~ZvControllerMaster() override;

private:
    ZvControllerMaster();
    bool init();
    // The load, overload warning and sync indicators of the periodic check.
    void periodicCheck();

    ZvControllerMasterView* view_ = nullptr;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitEventListener> eventListener_;
    ZvParameterList parameterList_;
    uint32_t ticks_ = 0;
    Zelvora::Audio::ZvStreamDescription streamFormat_{};  // set by init only; the rate lives below
    std::atomic<uint32_t> sampleRate_{0};                 // written by setProperty, read by the render
    std::atomic<double> samplePeriod_{0.0};
    uint32_t bufferCount_ = 0;  // audio thread
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> sliceBuffers_;
    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> clock_;
};
