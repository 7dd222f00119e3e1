// The mixer's output effect chains: loading plug-ins into the eight slots, editor requests and
// keeping the chains between runs.
#include "app/ZvControllerMixer.h"

#include "app/ZvAppPreferences.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

constexpr uint32_t kPropertyPlugIn = VstHostProperty_PlugIn;
constexpr uint32_t kPropertyEffect = VstHostProperty_Effect;
constexpr uint32_t kPropertyParameters = VstHostProperty_Parameters;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// A slot counts as filled only when the host answers its effect property with a non-zero number;
// no object, another type and zero all read as empty. Both openEditor and saveEffects rely on this
// to skip empty slots.
bool hasPlugin(ZvAudioUnit* unit)
{
    ZvObjectPtr<ZvObject> effect;
    unit->getProperty(effect, kPropertyEffect, 0, 0);
    auto* number = dynamic_cast<ZvNumber*>(effect.get());
    return number && number->unsignedLongLongValue() != 0;
}

// The registry's record for a record's "PluginID": what decides which library loads is the
// registry, never a path carried by the record itself. Null for an unknown id.
ZvObjectPtr<ZvDictionary> registeredRecord(ZvObject* record)
{
    // The cast also turns a null record into null, so callers may pass whatever they were handed
    // or read from the preferences without checking its type first.
    auto* dictionary = dynamic_cast<ZvDictionary*>(record);
    if (!dictionary)
        return nullptr;
    auto* id = dynamic_cast<ZvString*>(dictionary->objectForKey(text(u"PluginID").get()));
    return id ? ZvVstHost::pluginInfoForKey(id) : nullptr;
}

} // namespace

// Replaces the plug-in of one slot and remembers the choice for restoreEffects. The slot indexes
// the unit array unchecked, so it must be below kEffectSlotCount. False means the choice could not
// be stored; the unit has been given the new record by then, and the listeners are not told.
bool ZvControllerMixer::loadPlugin(uint32_t slot, ZvObject* record)
{
    ZvAudioUnit* unit = effectUnits_[slot].get();
    // The close request goes out before the plug-in is replaced, while the unit still holds the
    // effect that an open editor belongs to.
    auto close = ZvMutableDictionary::dictionaryWithCapacity(1);
    close->setObjectForKey(unit, text(u"ZvVstPlugin").get());
    ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvVstCloseEditor").get(), unit, close.get());
    unit->setProperty(kPropertyPlugIn, kZvAudioUnitScopeInput, slot, registeredRecord(record).get());
    // The property is read back so that what gets stored is what the unit reports after the
    // change, not what the caller asked for.
    ZvObjectPtr<ZvObject> loaded;
    unit->getProperty(loaded, kPropertyPlugIn, kZvAudioUnitScopeInput, slot);
    if (!ZvAppSettings::store(ZvAppSettings::indexedKey(u"OutputPlugin", slot).get(), loaded.get()))
        return false;
    propertyListeners().notify(this, MixerProperty_VstPlugIn, kZvAudioUnitScopeInput, slot);
    return true;
}

// False means the slot is empty. A filled slot whose plug-in record is not a dictionary still
// returns true, but no editor request is posted.
bool ZvControllerMixer::openEditor(uint32_t slot)
{
    ZvAudioUnit* unit = effectUnits_[slot].get();
    if (!hasPlugin(unit))
        return false;
    ZvObjectPtr<ZvObject> loaded;
    unit->getProperty(loaded, kPropertyPlugIn, 0, slot);
    auto* record = dynamic_cast<ZvDictionary*>(loaded.get());
    if (!record)
        return true;
    auto* name = dynamic_cast<ZvString*>(record->objectForKey(text(u"PluginID").get()));
    auto info = ZvMutableDictionary::dictionaryWithCapacity(3);
    info->setObjectForKey(unit, text(u"ZvVstPlugin").get());
    if (name)
        info->setObjectForKey(name, text(u"ZvVstPluginName").get());
    // Slots run in pairs per output and both numbers are shown from 1: slot 5 gives 5 / 2 + 1 = 3
    // and 5 % 2 + 1 = 2, so "Output 3: Effect 2".
    info->setObjectForKey(
        ZvString::stringWithFormat(u"Output %d: Effect %d: %S", int32_t(slot / 2 + 1), int32_t(slot % 2 + 1), name)
            .get(),
        text(u"ZvVstDescription").get());
    ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvVstOpenEditor").get(), unit, info.get());
    return true;
}

void ZvControllerMixer::postPendingEditors()
{
    // Taking and clearing the bits in one atomic step keeps a request that another thread adds
    // meanwhile for the next call; a separate load and store could lose it. Each bit is a slot, so
    // 5 (binary 101) opens slots 0 and 2, and repeated requests for one slot merge into one.
    const uint32_t pending = pendingEditors_.exchange(0);
    for (uint32_t slot = 0; slot < kEffectSlotCount; ++slot) {
        if (pending & (1u << slot))
            openEditor(slot);
    }
}

// Rebuilds each slot from two stored entries: the plug-in record written by loadPlugin and the
// parameters written by saveEffects. Without a stored plug-in the slot's parameters are not read
// either.
void ZvControllerMixer::restoreEffects()
{
    auto preferences = ZvAppSettings::preferences();
    for (uint32_t slot = 0; slot < kEffectSlotCount; ++slot) {
        auto stored = ZvAppSettings::read(preferences.get(), ZvAppSettings::indexedKey(u"OutputPlugin", slot).get());
        if (!stored)
            continue;
        // An id the registry does not know leaves the slot empty.
        if (auto record = registeredRecord(stored.get()))
            effectUnits_[slot]->setProperty(kPropertyPlugIn, kZvAudioUnitScopeInput, slot, record.get());
        auto parameters =
            ZvAppSettings::read(preferences.get(), ZvAppSettings::indexedKey(u"OutputPluginParam", slot).get());
        auto* dictionary = dynamic_cast<ZvDictionary*>(parameters.get());
        if (!dictionary)
            continue;
        // Parameters follow the plug-in because they are the values of the effect set just above.
        effectUnits_[slot]->setProperty(kPropertyParameters, 0, 0, dictionary);
        // Bypass is kept in the same dictionary under its own key but is a mixer parameter, so it
        // goes back through setParameter.
        if (auto* bypass = dynamic_cast<ZvNumber*>(dictionary->objectForKey(text(u"PluginBypassId").get())))
            setParameter(MixerParameter_VstByPass, kZvAudioUnitScopeInput, slot, bypass->floatValue());
    }
}

// Stores only parameters and bypass, since loadPlugin already stored the plug-in itself. An empty
// slot is skipped, which leaves its earlier parameter entry in the preferences untouched.
void ZvControllerMixer::saveEffects()
{
    auto preferences = ZvAppSettings::preferences();
    if (!preferences)
        return;
    for (uint32_t slot = 0; slot < kEffectSlotCount; ++slot) {
        ZvAudioUnit* unit = effectUnits_[slot].get();
        if (!unit || !hasPlugin(unit))
            continue;
        // Collecting the values in a new dictionary lets the bypass entry be added without
        // changing the one the host handed out.
        auto saved = ZvMutableDictionary::dictionaryWithCapacity(10);
        ZvObjectPtr<ZvObject> values;
        unit->getProperty(values, kPropertyParameters, 0, 0);
        if (auto* dictionary = dynamic_cast<ZvDictionary*>(values.get()))
            saved->addEntriesFromDictionary(dictionary);
        // Bypass is saved as 0 if getParameter leaves the value alone. It is set after the host's
        // entries are copied, so it wins over an entry with the same key.
        float bypass = 0.0f;
        getParameter(MixerParameter_VstByPass, kZvAudioUnitScopeInput, slot, &bypass);
        saved->setObjectForKey(ZvNumber::numberWithFloat(bypass, 2).get(), text(u"PluginBypassId").get());
        preferences->setObjectForKey(saved.get(), ZvAppSettings::indexedKey(u"OutputPluginParam", slot).get());
    }
}
