/*
 * Flattens a port dictionary into a vector that callers can walk in a stable order. The entries
 * are copied out in whatever order the dictionary gives its keys, then sorted; the key and name
 * texts are copies, while each description pointer still belongs to the list.
 */
#include "plugins/framework/ZvMidiPortList.h"

#include "foundation/ZvArray.h"

#include <algorithm>

namespace Zelvora::MidiPort {

namespace {
std::u16string textOf(const ZvString* string)
{
    return string ? std::u16string(string->wideChars(), string->length()) : std::u16string();
}
} // namespace

ZvObjectPtr<ZvString> zvStringOf(const std::u16string& text)
{
    return ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
}

std::vector<ZvListedMidiPort> zvMidiPortsInKeyOrder(const ZvDictionary* list)
{
    std::vector<ZvListedMidiPort> ports;
    if (!list)
        return ports;
    ZvObjectPtr<ZvArray> keys = list->allKeys();
    const auto nameKey = ZvString::stringWithWideChars(u"MidiDriverName");
    for (uint32_t at = 0; keys && at < keys->count(); ++at) {
        ZvObject* key = keys->objectAtIndex(at);
        ZvObject* value = list->objectForKey(key);
        // An entry with a key that is no string or a value that is no dictionary is left out,
        // which also makes the casts below valid.
        if (!value || !value->isKindOfClass(&ZvDictionary::classRecord) || !key->isKindOfClass(&ZvString::classRecord))
            continue;
        auto* description = static_cast<ZvDictionary*>(value);
        ZvObject* name = description->objectForKey(nameKey.get());
        const bool isText = name && name->isKindOfClass(&ZvString::classRecord);
        ports.push_back({textOf(static_cast<ZvString*>(key)), static_cast<ZvString*>(key)->intValue(),
                         isText ? textOf(static_cast<ZvString*>(name)) : u"", description});
    }
    // Keys are compared as text: "02" comes before "10", but "100" would come before "99".
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return ports;
}

} // namespace Zelvora::MidiPort
