// The one place that names unit classes: every unit of the program is made here from its
// four-character type code.
#include "audio/engine/ZvAudioUnit.h"

#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitDeferredRender.h"
#include "audio/engine/ZvAudioUnitDjFilter.h"
#include "audio/engine/ZvAudioUnitMatrixMixer.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvAudioUnitSoundcard.h"
#include "audio/engine/ZvAudioUnitStreamPlayer.h"
#include "audio/engine/ZvAudioUnitVolume.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "foundation/ZvDictionary.h"

namespace Zelvora::AudioUnit {

namespace {

// Four characters, the first in the most significant byte.
constexpr uint32_t unitCode(const char (&text)[5]) noexcept
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kCodeSoundcard = unitCode("card");
constexpr uint32_t kCodeDjFilter = unitCode("djfl");
constexpr uint32_t kCodeDeferredRender = unitCode("drnd");
constexpr uint32_t kCodeClock = unitCode("mast");
constexpr uint32_t kCodeMatrixMixer = unitCode("matx");
constexpr uint32_t kCodePlayer = unitCode("play");
constexpr uint32_t kCodeStreamPlayer = unitCode("stpl");
constexpr uint32_t kCodeVstHost = unitCode("vhst");
constexpr uint32_t kCodeVolume = unitCode("volu");
static_assert(kCodePlayer == 0x706C6179);

// Allocation, then the initialisation without arguments; a failing init has released the unit.
template <class Unit>
ZvObjectPtr<ZvAudioUnit> made(Unit* unit)
{
    return ZvObjectPtr<ZvAudioUnit>::adopt(unit);
}

} // namespace

ZvObjectPtr<ZvAudioUnit> ZvAudioUnit::audioUnitWithType(uint32_t type, int32_t argument, ZvObject* description)
{
    switch (type) {
    case kCodeSoundcard:
        // The argument is the host window handed on to the back ends; the description a device
        // dictionary, or null for the default device.
        if (description && !description->isKindOfClass(&ZvDictionary::classRecord))
            return nullptr;
        return made(ZvAudioUnitSoundcard::alloc()->initWithWindow(argument, static_cast<ZvDictionary*>(description)));
    case kCodeDjFilter:
        return made(ZvAudioUnitDjFilter::alloc()->init());
    case kCodeDeferredRender:
        return made(ZvAudioUnitDeferredRender::alloc()->init());
    case kCodeClock:
        return made(ZvAudioUnitClock::alloc()->init());
    case kCodeMatrixMixer:
        return made(ZvAudioUnitMatrixMixer::alloc()->init());
    case kCodePlayer:
        return made(ZvAudioUnitPlayer::alloc()->init());
    case kCodeStreamPlayer:
        return made(ZvAudioUnitStreamPlayer::alloc()->initStreamPlayer());
    case kCodeVstHost:
        return made(ZvAudioUnitVstHost::alloc()->init());
    case kCodeVolume:
        return made(ZvAudioUnitVolume::alloc()->init());
    default:
        return nullptr;
    }
}

} // namespace Zelvora::AudioUnit
