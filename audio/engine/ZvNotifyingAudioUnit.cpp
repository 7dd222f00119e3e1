/*
 * Passes both property listener calls to the unit's registry and returns its answer unchanged, so
 * how duplicate or unknown listeners are treated is decided there.
 */
#include "audio/engine/ZvNotifyingAudioUnit.h"

namespace Zelvora::AudioUnit {

const CLASSINFO* ZvNotifyingAudioUnit::classInfo() const { return &classRecord; }

bool ZvNotifyingAudioUnit::addPropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener)
{
    return propertyListeners_.addListener(id, listener);
}

bool ZvNotifyingAudioUnit::removePropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener)
{
    return propertyListeners_.removeListener(id, listener);
}

} // namespace Zelvora::AudioUnit
