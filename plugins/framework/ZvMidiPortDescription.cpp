/*
 * Describes MIDI ports as dictionaries and reads the port number back out of such a description. A
 * port's two-digit id is both a field of its description and its key in the list, so ports with
 * equal names stay apart.
 */
#include "plugins/framework/ZvMidiPortDescription.h"

#include "foundation/ZvStringEncoding.h"

namespace Zelvora::MidiPort {

ZvObjectPtr<ZvDictionary> zvMidiPortList(const std::vector<std::string>& names, bool (*keep)(const std::string& name))
{
    auto list = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(names.size()));
    auto nameKey = ZvString::stringWithWideChars(kZvMidiDriverNameKey);
    auto idKey = ZvString::stringWithWideChars(kZvMidiDriverIdKey);
    for (size_t number = 0; number < names.size(); ++number) {
        if (keep && !keep(names[number]))
            continue;
        // Numbered by position in names, not by ports kept: if the second of three is refused, the
        // ids are "00" and "02". The number read back therefore still indexes the full list.
        auto id = ZvString::stringWithFormat(u"%02d", int32_t(number));
        auto name = ZvString::stringWithBytes(names[number].data(), uint32_t(names[number].size()), ZvEncodingUTF8);
        auto description = ZvMutableDictionary::dictionaryWithCapacity(2);
        description->setObjectForKey(name.get(), nameKey.get());
        description->setObjectForKey(id.get(), idKey.get());
        list->setObjectForKey(description.get(), id.get());
    }
    return list;
}

int32_t zvMidiPortNumber(const ZvDictionary* description)
{
    if (!description)
        return -1;
    auto idKey = ZvString::stringWithWideChars(kZvMidiDriverIdKey);
    const ZvObject* id = description->objectForKey(idKey.get());
    // The class is checked before the cast below; an id that is absent or not a string answers -1,
    // like a null description.
    if (!id || !id->isKindOfClass(&ZvString::classRecord))
        return -1;
    return static_cast<const ZvString*>(id)->intValue();
}

} // namespace Zelvora::MidiPort
