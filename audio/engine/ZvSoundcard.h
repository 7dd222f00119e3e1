// ZvSoundcard: the abstract audio device the engine plays through, and the factory and listing
// that pick a back end from a device dictionary. A back end is owned by the soundcard unit
// through ZvObjectPtr; it is controlled from the GUI thread and calls its delegate's
// `soundcardRender` on its own audio thread. The factory and the listing run on the GUI thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvSoundcardDelegate.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Soundcard {

// "DriverType" values. They are bits, so that a mask selects several back ends in
// `availableDevices`.
inline constexpr uint32_t kZvDriverTypeSilent = 1;
inline constexpr uint32_t kZvDriverTypeMme = 2;
// DirectSound output without capture: the factory drops "DriverDxCaptureID" before opening.
inline constexpr uint32_t kZvDriverTypeDirectSound = 8;
inline constexpr uint32_t kZvDriverTypeWdm = 16;
// DirectSound output with the capture device named by "DriverDxCaptureID". Never listed; a
// stored dictionary may carry it.
inline constexpr uint32_t kZvDriverTypeDirectSoundCapture = 64;
inline constexpr uint32_t kZvDriverTypeAsio = 128;
inline constexpr uint32_t kZvDriverTypeSL1 = 1024;

// The listing mode under which the DirectSound, WDM and MME back ends list their devices
// (the preferences use it); any other mode gives them an empty list.
inline constexpr uint32_t kZvDriverModeList = 2;

// Keys of a device dictionary, as UTF-16 text.
inline constexpr char16_t kZvDriverTypeKey[] = u"DriverType";
inline constexpr char16_t kZvDriverNameKey[] = u"DriverName";
inline constexpr char16_t kZvDriverIdKey[] = u"DriverID";
inline constexpr char16_t kZvDriverDxCaptureIdKey[] = u"DriverDxCaptureID";

// The GUID text of DirectSound's primary device (and of the default capture device).
inline constexpr char16_t kZvPrimaryDeviceGuid[] = u"{00000000-0000-0000-0000-000000000000}";

class ZvSoundcard : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSoundcard", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // --- Factory and listing (GUI thread) ---

    // Opens the device a dictionary names. A null dictionary gives the silent back end;
    // otherwise "DriverType" picks the back end (1 silent, 2 MME, 8 DirectSound without
    // capture, 16 WDM, 64 DirectSound with capture, 128 ASIO, 1024 SL1). Null for a missing or
    // unknown type, or a device that does not open. `windowHandle` is the main window's opaque
    // handle: ASIO passes it to the driver as its system reference.
    static ZvObjectPtr<ZvSoundcard> soundcardWithDescription(const ZvDictionary* description,
                                                            int64_t windowHandle);
    // The same factory under its other name.
    static ZvObjectPtr<ZvSoundcard> soundcardWithDevice(const ZvDictionary* description, int64_t windowHandle)
    {
        return soundcardWithDescription(description, windowHandle);
    }

    // A new dictionary naming DirectSound's primary device: {"DriverType": 8, "DriverName":
    // "Primary Sound Driver", "DriverID" and "DriverDxCaptureID": the all-zero GUID text}. The
    // soundcard unit opens it when it is given no dictionary.
    static ZvObjectPtr<ZvDictionary> defaultDeviceDescription();
    static ZvObjectPtr<ZvDictionary> primaryDevice() { return defaultDeviceDescription(); }

    // The merged device list ("DriverName" to device dictionary) of the back ends whose type
    // bits are set in `mask`, merged in the order silent, ASIO, SL1, WDM, DirectSound, MME (a
    // later entry with the same name replaces an earlier one). The WDM, DirectSound and MME
    // listings are empty unless `driverMode` is kZvDriverModeList. Never null.
    static ZvObjectPtr<ZvDictionary> availableDevices(int64_t windowHandle, uint32_t mask,
                                                      uint32_t driverMode = kZvDriverModeList);

    // --- The delegate ---

    // Not retained. Set by the owner before it starts the device; back ends test it for null
    // before the four change callbacks but not before `soundcardRender`.
    void setDelegate(ZvSoundcardDelegate* delegate) noexcept { delegate_.store(delegate, std::memory_order_release); }
    // Audio thread safe.
    ZvSoundcardDelegate* delegate() const noexcept { return delegate_.load(std::memory_order_acquire); }

    // --- The device (GUI thread unless said otherwise) ---

    // A new dictionary naming the open device, in the listing's form; null when the back end
    // cannot name it.
    virtual ZvObjectPtr<ZvDictionary> deviceDictionary() = 0;
    // Starts the stream. True on a device already running (nothing else happens). A successful
    // start calls `soundcardDidStart` once the audio clock runs; the first `soundcardRender`
    // may come before it. False when the device cannot start; it stays stopped.
    virtual bool start() = 0;
    // Stops the stream: ends the audio thread or callback, then calls `soundcardDidStop`.
    // Nothing on a stopped device (the silent and SL1 back ends call `soundcardDidStop` even
    // then).
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    // A new array of ZvNumber rates in Hz that `setSampleRate` accepts.
    virtual ZvObjectPtr<ZvArray> availableSampleRates() = 0;
    virtual uint32_t sampleRate() = 0;
    // False for a rate the device refuses. An accepted rate equal to the current one: true, no
    // call. Another accepted rate: stop if running, store it, `soundcardSampleRateChanged`,
    // start again if it was running and answer the start's result.
    virtual bool setSampleRate(uint32_t rate) = 0;
    virtual uint32_t maximumBufferFrames() = 0;
    virtual uint32_t minimumBufferFrames() = 0;
    // Frames per `soundcardRender` call.
    virtual uint32_t bufferFrames() = 0;
    // Clamps `frames` to at most the maximum, then to at least the minimum. Equal to the
    // current size: true, no call. Otherwise applies it and calls `soundcardBufferSizeChanged`.
    // Back ends that cannot change it answer false.
    virtual bool setBufferFrames(uint32_t frames) = 0;
    // The buffers the device plays, retained; they live as long as the back end. Null when the
    // device has no outputs.
    virtual ZvObjectPtr<Audio::ZvAudioBuffers> outputBuffers() = 0;
    // Fills `description` with the format of output buffer `index` (one record of the list).
    virtual void outputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) = 0;
    // The buffers the device records into, retained; null when it has no inputs.
    virtual ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers() = 0;
    virtual void inputChannelFormat(uint32_t index, Audio::ZvStreamDescription* description) = 0;
    // Opens the driver's own settings (ASIO); the base does nothing.
    virtual void showControlPanel();
    // Starts on true and stops on false (ASIO); the base does nothing.
    virtual void setRunning(bool running);

    // The interface's other names for the same operations.
    ZvObjectPtr<ZvDictionary> deviceDescription() { return deviceDictionary(); }
    ZvObjectPtr<ZvArray> sampleRates() { return availableSampleRates(); }
    void outputFormat(uint32_t index, Audio::ZvStreamDescription* description)
    {
        outputChannelFormat(index, description);
    }
    void inputFormat(uint32_t index, Audio::ZvStreamDescription* description)
    {
        inputChannelFormat(index, description);
    }

protected:
    ZvSoundcard() = default;

    // For back ends: the delegate's four change callbacks, each skipped while no delegate is set.
    void notifyBufferSizeChanged();
    void notifySampleRateChanged();
    void notifyDidStart();
    void notifyDidStop();

private:
    // Atomic because the owner may clear it while an audio thread reads it.
    std::atomic<ZvSoundcardDelegate*> delegate_{nullptr};
};

} // namespace Zelvora::Soundcard
