// ZvSoundcardMme: 16-bit stereo output through an ALSA PCM device with four rotating period
// buffers. A one-shot timer re-armed on every tick refills each buffer the device has finished
// playing: the delegate renders straight into it and it is queued again. No inputs. Owned by
// the soundcard unit; controlled from the GUI thread; the timer thread is its audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSoundcard.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Platform {
class AlsaPcm;
}

namespace Zelvora::Soundcard {

class ZvSoundcardMme : public ZvSoundcard
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcardMme", &ZvSoundcard::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMinimumFrames = 256;
    static constexpr uint32_t kMaximumFrames = 4096;
    static constexpr uint32_t kInitialFrames = 2048;
    static constexpr uint32_t kInitialRate = 44100;
    static constexpr uint32_t kHeaderCount = 4;
    // How long `stop` waits for the timer to see its request before ending the timer itself.
    static constexpr double kStopAcknowledgeSeconds = 1.0;

    static ZvSoundcardMme* alloc();
    // Keeps the device number "DriverID" holds (its `intValue`): the position of the device in
    // the output listing. Null without a dictionary or "DriverID", or for a negative number.
    // The device itself is opened by `start`.
    ZvSoundcardMme* initWithDevice(const ZvDictionary* device);

    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* device, int64_t ownerWindow);
    // {"MME %S": {"DriverName", "DriverID" "%02u" with the device number, "DriverType" 2}} for
    // every output device, numbered from 0 in ALSA's order; empty unless `driverMode` is
    // kZvDriverModeList.
    static ZvObjectPtr<ZvDictionary> availableDevices(int64_t ownerWindow, uint32_t driverMode);

    // The listing's entry of the device number; an empty dictionary when no device has it.
    ZvObjectPtr<ZvDictionary> deviceDictionary() override;
    // Opens the device (a number no device has any longer opens ALSA's default device),
    // allocates the four buffers and arms the timer; the first tick queues all four. False
    // when the device refuses 16-bit stereo at the rate; the back end is then stopped.
    bool start() override;
    // Has the timer stop re-arming (waiting at most kStopAcknowledgeSeconds for it), ends it,
    // lets the queued buffers play out (at most their length and a second more), closes the
    // device and frees the buffers, then `soundcardDidStop`. Nothing on a stopped device. Not
    // from the delegate's render: it waits for the tick rendering.
    void stop() override;
    bool isRunning() override;
    // 44100, 48000, 88200 and 96000.
    ZvObjectPtr<ZvArray> availableSampleRates() override;
    uint32_t sampleRate() override;
    bool setSampleRate(uint32_t rate) override;
    uint32_t maximumBufferFrames() override;
    uint32_t minimumBufferFrames() override;
    uint32_t bufferFrames() override;
    // Clamps to [256, 4096]; a new size stops a running device, is stored,
    // `soundcardBufferSizeChanged` is called, and a device that was running is started again
    // (the result is the start's).
    bool setBufferFrames(uint32_t frames) override;
    // A view list: while rendering, its record points at the buffer being refilled.
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() override;
    void outputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;
    // Never any inputs.
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override;
    void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;

    int32_t deviceNumber() const noexcept { return deviceNumber_; }
    // What a running back end is paced by (GUI thread; for tests).
    uint32_t timerPeriod() const noexcept { return timerPeriod_; }
    uint32_t timerResolution() const noexcept { return timerResolution_; }
    // Bytes of each of the four buffers while running (0 while stopped).
    uint32_t headerBytes() const noexcept { return headers_[0].bytes; }

    ~ZvSoundcardMme() override;

protected:
    ZvSoundcardMme();

private:
    // One of the four rotating buffers and where the device is with it.
    struct Header
    {
        uint8_t* data = nullptr;
        uint32_t bytes = 0;
        bool queued = false;    // given to the device and not yet known to be played
        uint32_t unwritten = 0; // frames the device has not taken yet
        uint64_t end = 0;       // the device's frame count after its last frame
    };

    static void timerProc(uint32_t timerId, void* user);
    void tick() noexcept;
    void pump() noexcept;
    // Hands the device what it has not taken yet of the queued buffers, oldest first.
    void flushQueued() noexcept;
    bool isPlaying(const Header& header, uint64_t playPosition) const noexcept;
    void killTimer() noexcept;
    // Ends the timer (if armed) and the resolution request.
    void endTimer() noexcept;
    void closeDevice() noexcept;
    void freeBlocks() noexcept;

    int32_t deviceNumber_ = -1;
    Header headers_[kHeaderCount];
    // Queue order of the headers not fully taken by the device (timer thread).
    uint32_t pending_[kHeaderCount] = {};
    uint32_t pendingCount_ = 0;
    std::unique_ptr<Platform::AlsaPcm> pcm_;
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> stopped_{true};
    Audio::ZvStreamDescription description_;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputs_;
    uint32_t currentFrames_ = kInitialFrames;
    std::atomic<uint32_t> timerId_{0};
    std::atomic<int32_t> spin_{0};
    uint32_t timerPeriod_ = 1;
    uint32_t timerResolution_ = 1;
    bool resolutionBegun_ = false;  // GUI thread
};

} // namespace Zelvora::Soundcard
