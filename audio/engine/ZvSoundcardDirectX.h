// ZvSoundcardDirectX: 16-bit stereo output through an ALSA PCM device kept as a ring, with
// an optional capture device started with it. A one-shot timer re-armed every half buffer tops
// the ring up behind its play cursor, rendering whole buffers through the delegate. Owned by
// the soundcard unit; controlled from the GUI thread; the timer thread is its audio thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSoundcard.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
class AlsaPcm;
struct AlsaPcmDevice;
}

namespace Zelvora::Soundcard {

// Half a buffer of `frames` at `rate` in whole milliseconds, at least 1: the pace of the
// timer-driven back ends (23 at 44100 Hz and 2048 frames).
uint32_t halfBufferPeriodMs(uint32_t rate, uint32_t frames) noexcept;
// The timer resolution that suits the smallest buffer: half of `minimumFrames` in whole
// milliseconds, at least 1, then raised to `capsMin` and lowered to `capsMax`.
uint32_t timerResolutionMs(uint32_t rate, uint32_t minimumFrames, uint32_t capsMin, uint32_t capsMax) noexcept;

// The ALSA PCM name a "DriverID" stands for: the all-zero GUID (the primary device) is ALSA's
// "default"; any other text is taken as a PCM name.
std::string alsaPcmNameForDriverId(const ZvString* driverId);

class ZvSoundcardDirectX : public ZvSoundcard
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcardDirectX", &ZvSoundcard::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kMinimumFrames = 64;
    static constexpr uint32_t kMaximumFrames = 4096;
    static constexpr uint32_t kInitialFrames = 2048;
    static constexpr uint32_t kInitialRate = 44100;
    // Below this buffer size the ring is still allowed this much lead, so small buffers don't
    // starve on a timer that is late by a millisecond or two.
    static constexpr uint32_t kMinimumLeadFrames = 384;

    static ZvSoundcardDirectX* alloc();
    // Opens the device "DriverID" names (the all-zero GUID: ALSA's "default"; a device that no
    // longer exists: "default" too), trying a busy device five times half a second apart, and
    // the capture device "DriverDxCaptureID" names when the key is there (one that cannot be
    // opened leaves the back end without inputs). Null without a dictionary, an owner window
    // or "DriverID", or when no device opens.
    ZvSoundcardDirectX* initWithDevice(const ZvDictionary* device, int64_t ownerWindow);

    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* device, int64_t ownerWindow);
    // "Primary Sound Driver" and one "DIRECTX %S" entry per other output device, each with the
    // "DriverDxCaptureID" of the first capture device of the same description (ignoring case);
    // empty unless `driverMode` is kZvDriverModeList.
    static ZvObjectPtr<ZvDictionary> availableDevices(int64_t ownerWindow, uint32_t driverMode);

    // The listing's entry of the open device; null when the listing has none.
    ZvObjectPtr<ZvDictionary> deviceDictionary() override;
    // Configures the device's buffer as the ring, fills it with silence, starts it (and the
    // capture device with it), arms the timer, then `soundcardDidStart`. True on a running
    // device; false (and stopped) when the device refuses the format or the timer cannot run.
    bool start() override;
    // Sets the stop request, ends the timer (waiting for a tick under way) and its resolution,
    // `soundcardDidStop`, then stops the ring and the capture device, which stay open. Nothing
    // on a stopped device. Not from the delegate's render: it waits for the tick rendering.
    void stop() override;
    // The ring exists and plays.
    bool isRunning() override;
    // 44100, 48000, 88200 and 96000.
    ZvObjectPtr<ZvArray> availableSampleRates() override;
    uint32_t sampleRate() override;
    bool setSampleRate(uint32_t rate) override;
    uint32_t maximumBufferFrames() override;
    uint32_t minimumBufferFrames() override;
    // The requested frames: the timer applies a new size at its next tick.
    uint32_t bufferFrames() override;
    // Clamps to [64, 4096]; a size other than the one requested last is stored for the next
    // tick and `soundcardBufferSizeChanged` called. Always true.
    bool setBufferFrames(uint32_t frames) override;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() override;
    void outputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;
    // Null without a capture device.
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override;
    // Leaves `description` untouched without a capture device.
    void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;

    // What a running back end is paced by (GUI thread; for tests).
    uint32_t timerPeriod() const noexcept { return timerPeriod_.load(); }
    uint32_t timerResolution() const noexcept { return timerResolution_; }
    // Ring size in bytes: two maximum buffers.
    uint32_t ringBytes() const noexcept { return kMaximumFrames * description_.bytesPerFrame * 2; }

    ~ZvSoundcardDirectX() override;

protected:
    // `channels` 16-bit channels interleaved in one buffer.
    explicit ZvSoundcardDirectX(uint32_t channels);
    // The shared opening; `withCapture` false ignores "DriverDxCaptureID".
    ZvSoundcardDirectX* initWithDevice(const ZvDictionary* device, int64_t ownerWindow, bool withCapture);
    // The ALSA name of the open output device.
    const std::string& deviceName() const noexcept { return deviceName_; }
    // Releases the device's buffer (configure runs again at the next start).
    void releaseRing() noexcept;

private:
    // The listing's entry of one output device other than the primary one: "DIRECTX %S" with
    // its description, its name as "DriverID", and the capture device matching it.
    static ZvObjectPtr<ZvDictionary> enumerateDevice(const Platform::AlsaPcmDevice& device,
                                                     const std::vector<Platform::AlsaPcmDevice>& captureDevices);
    // The name of the first capture device whose description equals `description` ignoring
    // case; null when none does.
    static ZvObjectPtr<ZvString> matchCaptureDevice(const ZvString* description,
                                                    const std::vector<Platform::AlsaPcmDevice>& captureDevices);
    static void timerProc(uint32_t timerId, void* user);
    // One timer tick (timer thread): tops the ring up unless `stop` holds the spin flag, then
    // re-arms unless a stop was requested.
    void tick() noexcept;
    void pump() noexcept;
    uint32_t writableBytes() noexcept;
    void writeBlock(uint32_t bytes) noexcept;
    // Ends the timer for good: kills the armed one until no callback re-armed it meanwhile.
    void killTimer() noexcept;
    // Ends the timer and its resolution request; true when one was running.
    bool endTimer() noexcept;
    bool prefillRing() noexcept;

    Audio::ZvStreamDescription description_;
    ZvObjectPtr<Audio::ZvAudioBuffers> outputs_;
    ZvObjectPtr<Audio::ZvAudioBuffers> inputs_;
    std::unique_ptr<Platform::AlsaPcm> ring_;
    std::unique_ptr<Platform::AlsaPcm> capture_;  // null without a capture device
    std::string deviceName_;

    uint32_t currentFrames_ = kInitialFrames;               // timer thread while running
    std::atomic<uint32_t> requestedFrames_{kInitialFrames};  // written by the GUI thread
    uint32_t consumedFrames_ = 0;                            // of the last rendered buffer
    uint32_t writeCursor_ = 0;                               // byte offset into the ring
    std::atomic<uint32_t> timerId_{0};
    std::atomic<uint32_t> timerPeriod_{1};
    uint32_t timerResolution_ = 1;
    bool resolutionBegun_ = false;   // GUI thread
    bool timerStarted_ = false;      // GUI thread
    std::atomic<bool> stopRequest_{false};
    std::atomic<int32_t> spin_{0};
};

} // namespace Zelvora::Soundcard
