// ZvSoundcardNull ("No Sound"): a device without hardware. A thread of its own calls the
// delegate once per buffer period and sleeps in between; what is rendered is discarded and the
// inputs stay silent. Owned by the soundcard unit; controlled from the GUI thread, its own
// thread is the audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSoundcard.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Soundcard {

class ZvSoundcardNull : public ZvSoundcard, public Threads::ZvThreadDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcardNull", &ZvSoundcard::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMinimumFrames = 64;
    static constexpr uint32_t kMaximumFrames = 4096;
    static constexpr uint32_t kInitialFrames = 1024;

    static ZvSoundcardNull* alloc();
    // 44100 Hz, 1024 frames, two mono float outputs and inputs made for 4096 frames. Answers
    // null only when the buffers cannot be had.
    ZvSoundcardNull* init();

    // A new silent back end; the dictionary is not read.
    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* description, int64_t windowHandle);
    // {"No Sound": its device dictionary}, whatever the mode.
    static ZvObjectPtr<ZvDictionary> availableDevices(int64_t windowHandle, uint32_t driverMode);
    // {"DriverName": "No Sound", "DriverID": "No Sound", "DriverType": 1}.
    static ZvObjectPtr<ZvDictionary> silentDeviceDictionary();

    ZvObjectPtr<ZvDictionary> deviceDictionary() override;
    // Starts the thread and returns once it runs, after `soundcardDidStart`; true unless the
    // system refuses a thread. Nothing but true on a running device.
    bool start() override;
    // Ends the thread after its current render and joins it, then `soundcardDidStop` (also on a
    // stopped device). Not from the delegate's render.
    void stop() override;
    bool isRunning() override;
    // 44100 and 48000.
    ZvObjectPtr<ZvArray> availableSampleRates() override;
    uint32_t sampleRate() override;
    // 44100 or 48000: the whole stop, change, `soundcardSampleRateChanged`, restart sequence,
    // even for the current rate; true. Other rates: false.
    bool setSampleRate(uint32_t rate) override;
    uint32_t maximumBufferFrames() override;
    uint32_t minimumBufferFrames() override;
    uint32_t bufferFrames() override;
    // Clamps to [64, 4096]; a new size stops a running device, calls `soundcardBufferSizeChanged`
    // and starts it again. True.
    bool setBufferFrames(uint32_t frames) override;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() override;
    // One mono float channel per buffer, 4 bytes per frame.
    void outputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override;
    void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;

    // ZvThreadDelegate, on the back end's thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override { return ZvSoundcard::retain(); }
    void release() override { ZvSoundcard::release(); }

protected:
    ZvSoundcardNull() = default;

private:
    // The audio loop: renders a buffer, then sleeps until the next period's deadline.
    void renderLoop() noexcept;
    Audio::ZvStreamDescription channelDescription() const noexcept;

    ZvObjectPtr<Threads::ZvThread> thread_;      // GUI thread only
    std::atomic<bool> running_{false};           // cleared by stop, read by the loop
    std::atomic<bool> threadStarted_{false};     // set by threadWillStart
    std::atomic<uint32_t> rate_{44100};
    std::atomic<uint32_t> frames_{kInitialFrames};
    ZvObjectPtr<Audio::ZvAudioBuffers> outputs_;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputs_;
};

} // namespace Zelvora::Soundcard
