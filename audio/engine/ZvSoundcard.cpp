/*
 * Chooses the back end for a device description and gathers the back ends' device lists.
 * soundcardWithDescription switches on the driver type stored in the dictionary, and
 * defaultDeviceDescription makes a dictionary that fits the same switch. availableDevices asks the
 * listings picked by a mask and merges what they return. The notify methods pass the card itself
 * to its delegate, if it has one.
 */
#include "audio/engine/ZvSoundcard.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

namespace Zelvora::Soundcard {

namespace {

// The returned pointer owns the string, so the borrowed pointer in key(text).get() should be used
// only within the same statement.
ZvObjectPtr<ZvString> key(const char16_t* text)
{
    return ZvString::stringWithWideChars(text);
}

// The integer "DriverType" of a dictionary; false when the key is missing or not a number.
bool driverTypeOf(const ZvDictionary* description, int64_t* type)
{
    ZvObject* value = description->objectForKey(key(kZvDriverTypeKey).get());
    // The class is checked first because the static_cast below does no check of its own. On false,
    // type is left as it was.
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return false;
    *type = static_cast<const ZvNumber*>(value)->longLongValue();
    return true;
}

} // namespace

const CLASSINFO* ZvSoundcard::classInfo() const
{
    return &classRecord;
}

void ZvSoundcard::showControlPanel() {}

void ZvSoundcard::setRunning(bool) {}

void ZvSoundcard::notifyBufferSizeChanged()
{
    // The delegate is read once into a local, so the pointer tested is the pointer called. The
    // other notify methods do the same.
    if (ZvSoundcardDelegate* target = delegate())
        target->soundcardBufferSizeChanged(this);
}

void ZvSoundcard::notifySampleRateChanged()
{
    if (ZvSoundcardDelegate* target = delegate())
        target->soundcardSampleRateChanged(this);
}

void ZvSoundcard::notifyDidStart()
{
    if (ZvSoundcardDelegate* target = delegate())
        target->soundcardDidStart(this);
}

void ZvSoundcard::notifyDidStop()
{
    if (ZvSoundcardDelegate* target = delegate())
        target->soundcardDidStop(this);
}

ZvObjectPtr<ZvSoundcard> ZvSoundcard::soundcardWithDescription(const ZvDictionary* description,
                                                              int64_t windowHandle)
{
    // No description at all means the silent card, while a description without a usable driver
    // type gives null.
    if (!description)
        return nullSoundcardWithDescription(nullptr, windowHandle);
    int64_t type = 0;
    if (!driverTypeOf(description, &type))
        return nullptr;
    switch (type) {
    case kZvDriverTypeSilent:
        return nullSoundcardWithDescription(description, windowHandle);
    case kZvDriverTypeMme:
        return mmeSoundcardWithDescription(description, windowHandle);
    case kZvDriverTypeDirectSound: {
        // A listed DirectSound entry opens its output only: the capture device it names is
        // dropped from a copy, so the caller's dictionary stays as it was.
        ZvObjectPtr<ZvMutableDictionary> copy = ZvMutableDictionary::dictionaryWithCapacity(10);
        copy->addEntriesFromDictionary(description);
        copy->removeObjectForKey(key(kZvDriverDxCaptureIdKey).get());
        return directXSoundcardWithDescription(copy.get(), windowHandle);
    }
    case kZvDriverTypeWdm:
        return wdmSoundcardWithDescription(description, windowHandle);
    // Shares the DirectSound back end with the case above, but passes the dictionary on whole, so
    // a capture device named in it is kept.
    case kZvDriverTypeDirectSoundCapture:
        return directXSoundcardWithDescription(description, windowHandle);
    case kZvDriverTypeAsio:
        return asioSoundcardWithDescription(description, windowHandle);
    case kZvDriverTypeSL1:
        return seratoSoundcardWithDescription(description, windowHandle);
    default:
        return nullptr;
    }
}

ZvObjectPtr<ZvDictionary> ZvSoundcard::defaultDeviceDescription()
{
    ZvObjectPtr<ZvMutableDictionary> device = ZvMutableDictionary::dictionaryWithCapacity(4);
    device->setObjectForKey(ZvNumber::numberWithInt(kZvDriverTypeDirectSound).get(), key(kZvDriverTypeKey).get());
    device->setObjectForKey(key(u"Primary Sound Driver").get(), key(kZvDriverNameKey).get());
    device->setObjectForKey(key(kZvPrimaryDeviceGuid).get(), key(kZvDriverIdKey).get());
    // The entry names a capture device too, but soundcardWithDescription drops that key again for
    // this driver type, so a card made from this description opens for output only.
    device->setObjectForKey(key(kZvPrimaryDeviceGuid).get(), key(kZvDriverDxCaptureIdKey).get());
    return device;
}

ZvObjectPtr<ZvDictionary> ZvSoundcard::availableDevices(int64_t windowHandle, uint32_t mask, uint32_t driverMode)
{
    using Listing = ZvObjectPtr<ZvDictionary> (*)(int64_t, uint32_t);
    struct Source
    {
        // A driver type constant doubles as its mask bit, so the types in this table must not
        // share bits, or one bit in the mask would pick several listings.
        uint32_t bit;
        Listing list;
    };
    // Merge order matters: a later listing's entry replaces an earlier one of the same name.
    static constexpr Source sources[] = {
        {kZvDriverTypeSilent, nullAvailableDevices},
        {kZvDriverTypeAsio, asioAvailableDevices},
        {kZvDriverTypeSL1, seratoAvailableDevices},
        {kZvDriverTypeWdm, wdmAvailableDevices},
        {kZvDriverTypeDirectSound, directXAvailableDevices},
        {kZvDriverTypeMme, mmeAvailableDevices},
    };
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(10);
    // If the ASIO and MME listings both hold an entry of one name, the MME entry is the one that
    // stays, since it is merged last.
    for (const Source& source : sources) {
        if (!(mask & source.bit))
            continue;
        // A back end may answer null and is then passed over. With no listing at all the caller
        // still gets a dictionary, an empty one.
        if (ZvObjectPtr<ZvDictionary> listed = source.list(windowHandle, driverMode))
            devices->addEntriesFromDictionary(listed.get());
    }
    return devices;
}

} // namespace Zelvora::Soundcard
