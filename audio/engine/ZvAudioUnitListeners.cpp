/*
 * Adds, removes and calls the listeners a unit keeps under property and parameter ids. Both
 * registries share the same two templates, which edit the copy-on-write list through update, while
 * notify walks it with forEach. An entry is the pair of id and listener, so one listener may stand
 * under several ids.
 */
#include "audio/engine/ZvAudioUnitListeners.h"

#include <algorithm>

namespace Zelvora::AudioUnit {

namespace {

template <class Entries, class Listener>
void addPair(Entries& entries, uint32_t id, Listener* listener)
{
    entries.update([&](auto& list) {
        // The search runs inside update, so the check and the append see the same list.
        const bool present = std::any_of(list.begin(), list.end(), [&](const auto& entry) {
            return entry.id == id && entry.listener == listener;
        });
        // A second equal entry would make one notify call the listener twice.
        if (!present)
            list.push_back({id, listener});
    });
}

template <class Entries, class Listener>
void removePairs(Entries& entries, uint32_t id, Listener* listener)
{
    entries.update([&](auto& list) {
        // Without a match nothing is erased; the listener's entries under other ids stay.
        std::erase_if(list, [&](const auto& entry) { return entry.id == id && entry.listener == listener; });
    });
}

} // namespace

void ZvAudioUnitPropertyListeners::notify(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) noexcept
{
    entries_.forEach([&](const Entry& entry) {
        if (entry.id == id)
            entry.listener->propertyChanged(unit, id, scope, element);
    });
}

bool ZvAudioUnitPropertyListeners::addListener(uint32_t id, ZvAudioUnitPropertyListener* listener)
{
    addPair(entries_, id, listener);
    return true;
}

bool ZvAudioUnitPropertyListeners::removeListener(uint32_t id, ZvAudioUnitPropertyListener* listener)
{
    removePairs(entries_, id, listener);
    return true;
}

void ZvAudioUnitParameterListeners::notify(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element,
                                           float value) noexcept
{
    entries_.forEach([&](const Entry& entry) {
        if (entry.id == id)
            entry.listener->parameterChanged(unit, id, scope, element, value);
    });
}

bool ZvAudioUnitParameterListeners::addListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    addPair(entries_, id, listener);
    return true;
}

bool ZvAudioUnitParameterListeners::removeListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    removePairs(entries_, id, listener);
    return true;
}

} // namespace Zelvora::AudioUnit
