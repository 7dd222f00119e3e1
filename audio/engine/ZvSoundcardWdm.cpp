/*
 * Adds a multichannel output card on top of ZvSoundcardDirectX: it lists the ALSA playback
 * devices, opens one without capture and describes the sample layout of its ring. A listing entry
 * carries the device's name as its driver ID; soundcardWithDescription() takes such an entry and
 * lets the base class open the device. deviceDictionary() goes the other way for the open device,
 * and both build their entries with enumerateDevice(). ALSA's default device is left out on both
 * paths.
 */
#include "audio/engine/ZvSoundcardWdm.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformAlsaDevices.h"

namespace Zelvora::Soundcard {

namespace {

// The speaker bits of each channel pair, in the order the pairs are laid out.
constexpr uint32_t kPairMasks[] = {0x3, 0x30, 0xC, 0xC0, 0x600, 0x5000, 0x28000};

ZvObjectPtr<ZvString> text(const char16_t* units)
{
    return ZvString::stringWithWideChars(units);
}

} // namespace

ZvObjectPtr<ZvDictionary> ZvSoundcardWdm::enumerateDevice(const Platform::AlsaPcmDevice& device)
{
    ZvObjectPtr<ZvString> description = ZvString::stringWithUTF8String(device.description.c_str());
    ZvObjectPtr<ZvMutableDictionary> entry = ZvMutableDictionary::dictionaryWithCapacity(3);
    entry->setObjectForKey(ZvString::stringWithFormat(u"WDM %S", description).get(), text(kZvDriverNameKey).get());
    entry->setObjectForKey(ZvString::stringWithUTF8String(device.name.c_str()).get(), text(kZvDriverIdKey).get());
    entry->setObjectForKey(ZvNumber::numberWithInt(kZvDriverTypeWdm).get(), text(kZvDriverTypeKey).get());
    return entry;
}

const CLASSINFO* ZvSoundcardWdm::classInfo() const
{
    return &classRecord;
}

ZvSoundcardWdm::RingFormat ZvSoundcardWdm::ringFormat(uint32_t channels, uint32_t rate) noexcept
{
    RingFormat format{};
    // Rounded up to an even count because the mask is built from pairs: 5 channels become 6, 8
    // stay 8.
    format.channels = (channels + 1) & ~1u;
    format.sampleRate = rate;
    // Two bytes per 16-bit sample: 8 channels give 16 bytes a frame, and 768000 bytes a second at
    // 48000 Hz.
    format.blockAlign = format.channels * 2;
    format.bytesPerSecond = format.channels * 2 * rate;
    format.bitsPerSample = 16;
    format.validBits = 16;
    // Eight channels take the first four masks, 0x3 | 0x30 | 0xC | 0xC0 = 0xFF. Pairs beyond the
    // table add no bits.
    for (uint32_t pair = 0; pair < format.channels / 2 && pair < std::size(kPairMasks); ++pair)
        format.channelMask |= kPairMasks[pair];
    return format;
}

ZvSoundcardWdm::ZvSoundcardWdm() : ZvSoundcardDirectX(kChannels) {}

ZvSoundcardWdm* ZvSoundcardWdm::alloc()
{
    return ZvNew("ZvSoundcardWdm::alloc", [] { return new ZvSoundcardWdm; });
}

ZvSoundcardWdm* ZvSoundcardWdm::initWithDevice(const ZvDictionary* device, int64_t ownerWindow)
{
    return ZvSoundcardDirectX::initWithDevice(device, ownerWindow, false) ? this : nullptr;
}

ZvObjectPtr<ZvSoundcard> ZvSoundcardWdm::soundcardWithDescription(const ZvDictionary* device, int64_t ownerWindow)
{
    return ZvObjectPtr<ZvSoundcard>::adopt(alloc()->initWithDevice(device, ownerWindow));
}

ZvObjectPtr<ZvDictionary> ZvSoundcardWdm::availableDevices(int64_t, uint32_t driverMode)
{
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(10);
    if (driverMode != kZvDriverModeList)
        return devices;
    for (const Platform::AlsaPcmDevice& device : Platform::alsaPcmDevices(Platform::AlsaDirection::Playback)) {
        if (device.name == Platform::kAlsaDefaultPcmName)
            continue;
        ZvObjectPtr<ZvDictionary> entry = enumerateDevice(device);
        devices->setObjectForKey(entry.get(), entry->objectForKey(text(kZvDriverNameKey).get()));
    }
    return devices;
}

ZvObjectPtr<ZvDictionary> ZvSoundcardWdm::deviceDictionary()
{
    if (deviceName() == Platform::kAlsaDefaultPcmName)
        return nullptr;
    // Lists the devices afresh, so a device that has gone since it was opened gives null.
    for (const Platform::AlsaPcmDevice& device : Platform::alsaPcmDevices(Platform::AlsaDirection::Playback)) {
        if (device.name == deviceName())
            return enumerateDevice(device);
    }
    return nullptr;
}

void ZvSoundcardWdm::stop()
{
    // The base stops first, so the ring is released only once that call has returned.
    ZvSoundcardDirectX::stop();
    releaseRing();
}

ZvObjectPtr<Audio::ZvAudioBuffers> ZvSoundcardWdm::inputBuffers()
{
    return nullptr;
}

void ZvSoundcardWdm::inputChannelFormat(uint32_t, Audio::ZvStreamDescription*) {}

ZvSoundcardWdm::~ZvSoundcardWdm()
{
    // Inside a destructor this resolves to this class's stop(), so the ring is released before the
    // base is destroyed.
    stop();
}

// The factory's and the listing's entry points.
ZvObjectPtr<ZvSoundcard> wdmSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle)
{
    return ZvSoundcardWdm::soundcardWithDescription(description, windowHandle);
}

ZvObjectPtr<ZvDictionary> wdmAvailableDevices(int64_t windowHandle, uint32_t driverMode)
{
    return ZvSoundcardWdm::availableDevices(windowHandle, driverMode);
}

} // namespace Zelvora::Soundcard
