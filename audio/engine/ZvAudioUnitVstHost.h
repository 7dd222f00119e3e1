// ZvAudioUnitVstHost: the "vhst" unit, one VST 2 effect slot in a pull chain. Each render
// pulls its input straight into the caller's buffers slice by slice and lets its ZvVstHost
// process every slice in place; the plug-in is chosen with a record (property 6002) and its
// bypass is parameter 0. Owned by the controller that made it; properties on controlling
// threads, render on the audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"
#include "audio/engine/ZvVstHost.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Zelvora::AudioUnit {

// Parameter (scope 0): 1.0 bypassed, anything else active.
inline constexpr uint32_t VstHostParameter_Bypass = 0;
// Properties (any scope and element).
inline constexpr uint32_t VstHostProperty_PlugIn = 6002;      // plug-in record
inline constexpr uint32_t VstHostProperty_Effect = 6003;      // the effect record's address (get only)
inline constexpr uint32_t VstHostProperty_Parameters = 6004;  // the first ten parameters

class ZvAudioUnitVstHost : public ZvSchedulingAudioUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitVstHost", &ZvSchedulingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // A bare unit, count 1: no host, no input, zero description.
    static ZvAudioUnitVstHost* alloc();
    // The default description (44100 Hz, non-interleaved float stereo), its view list and an
    // empty host. Answers this.
    ZvAudioUnitVstHost* init();
    static ZvObjectPtr<ZvAudioUnitVstHost> vstHostUnit();

    // 2, 8 (scope 2, element 0), 11 (scope 2), 13 (scope 0, element 0), 6002-6004; the rest
    // as the base.
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // 8 (scope 2, element 0) waits for a render in progress; 2 does not. 6002 loads the plug-in and
    // swaps hosts, keeping the bypass; true when the unit has a host afterwards. 6004 sets the
    // plug-in's parameters.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // Also called on the audio thread by the render, for due events: it then uses the host the
    // render holds; elsewhere it uses a retained host.
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Any scope and element. Waits for a render in progress, so the old input is no longer
    // called when this returns. True.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;

    // Audio thread. Pulls the input into `buffers` and runs the plug-in over each slice between
    // due events. While a plug-in change holds the unit the input passes unprocessed (events
    // then wait for the next buffer); while the input or format is being changed, or with no
    // input, it writes silence. Buffers beyond the unit's channels are silenced.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    ~ZvAudioUnitVstHost() override;

protected:
    ZvAudioUnitVstHost();

private:
    // The current host, retained (null when the unit has none). Controlling threads.
    ZvObjectPtr<ZvVstHost> retainedHost();

    ZvAudioUnitRenderer* input_ = nullptr;                 // under renderLock_
    ZvObjectPtr<Audio::ZvAudioBuffers> viewList_;          // under renderLock_
    // The render never reads the description, so reading it never costs the render a buffer.
    Audio::ZvStreamDescription description_{};             // under formatLock_
    std::mutex formatLock_;
    std::atomic<float> samplePeriod_{0.0f};                // seconds per frame
    // Held by a controlling thread while it changes the input or the format; the audio thread
    // only tries it and writes silence when it is busy.
    std::mutex renderLock_;
    // Held by a controlling thread while it swaps plug-ins, so no slice meets a half-opened or
    // closing plug-in; the audio thread only tries it (for its whole render) and passes the
    // audio unprocessed when it is busy.
    std::mutex pluginLock_;
    // Replaced under both pluginLock_ and hostLock_; the audio thread reads it under
    // pluginLock_, other threads take a retained copy under hostLock_, which the audio thread
    // never touches. A host is therefore never released on the audio thread.
    ZvObjectPtr<ZvVstHost> host_;
    std::mutex hostLock_;
    // The thread that holds pluginLock_ for a render, so setParameter knows it may use host_.
    std::atomic<std::thread::id> renderingThread_{};
};

} // namespace Zelvora::AudioUnit
