// The MIDI inputs or outputs of a port list (ZvSourceMidiPort::sources, ZvTargetMidiPort::
// destinations) in the order of their keys, with their names. Any thread. The descriptions are
// the list's own: keep the list while they are used.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvora::MidiPort {

struct ZvListedMidiPort
{
    std::u16string key;
    int32_t number;            // the key read as a number: the port's place in the system's list
    std::u16string name;       // "MidiDriverName"; empty when missing
    ZvDictionary* description; // borrowed from the list
};

std::vector<ZvListedMidiPort> zvMidiPortsInKeyOrder(const ZvDictionary* list);

// A new string of the text.
ZvObjectPtr<ZvString> zvStringOf(const std::u16string& text);

} // namespace Zelvora::MidiPort
