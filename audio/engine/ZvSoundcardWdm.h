// ZvSoundcardWdm: multichannel output, eight 16-bit channels interleaved, through an ALSA PCM
// device, so that a device with several stereo outputs (one pair per deck for an outside
// mixer) is driven as one. The ring-and-timer scheme of ZvSoundcardDirectX without capture;
// stopping releases the device's buffer. Owned by the soundcard unit; controlled from the GUI
// thread; the timer thread is its audio thread.
#pragma once

#include "audio/engine/ZvSoundcardDirectX.h"

#include <cstdint>

namespace Zelvora::Soundcard {

class ZvSoundcardWdm : public ZvSoundcardDirectX
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcardWdm", &ZvSoundcardDirectX::classRecord};
    const CLASSINFO* classInfo() const override;

    static constexpr uint32_t kChannels = 8;

    // The multichannel layout the ring is played in: an even channel count, and one speaker
    // pair after the other in the channel mask.
    struct RingFormat
    {
        uint32_t channels;        // the smallest even count not below the stream's
        uint32_t sampleRate;
        uint32_t blockAlign;      // channels × 2
        uint32_t bytesPerSecond;  // channels × 2 × rate
        uint32_t bitsPerSample;   // 16
        uint32_t validBits;       // 16
        uint32_t channelMask;     // 0xFF for eight channels
    };
    static RingFormat ringFormat(uint32_t channels, uint32_t rate) noexcept;

    static ZvSoundcardWdm* alloc();
    // Opens the device "DriverID" names (as ZvSoundcardDirectX does; no capture). Null
    // without a dictionary, an owner window or "DriverID", or when no device opens.
    ZvSoundcardWdm* initWithDevice(const ZvDictionary* device, int64_t ownerWindow);

    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* device, int64_t ownerWindow);
    // One "WDM %S" entry per output device; ALSA's default device (the primary one) has none.
    // Empty unless `driverMode` is kZvDriverModeList.
    static ZvObjectPtr<ZvDictionary> availableDevices(int64_t ownerWindow, uint32_t driverMode);

    // The listing's entry of the open device; null for the default device, which is not listed.
    ZvObjectPtr<ZvDictionary> deviceDictionary() override;
    // Stops as ZvSoundcardDirectX does, then releases the device's buffer: each start
    // builds it again.
    void stop() override;
    // Never any inputs.
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() override;
    void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) override;

    // Stops a running device first.
    ~ZvSoundcardWdm() override;

protected:
    ZvSoundcardWdm();

private:
    // The listing's entry of one output device: "WDM %S" with its description, its name as
    // "DriverID".
    static ZvObjectPtr<ZvDictionary> enumerateDevice(const Platform::AlsaPcmDevice& device);
};

} // namespace Zelvora::Soundcard
