// The MIDI inputs or outputs of a port list (ZvSourceMidiPort::sources, ZvTargetMidiPort::
// destinations) in the order of their keys, with their names. Any thread.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvString.h"

#include <string>
#include <vector>

namespace Zelvora::MidiPort {

struct ZvListedMidiPort
{
    std::u16string key;
    std::u16string name;       // "MidiDriverName"; empty when missing
    ZvDictionary* description; // borrowed from the list
};

std::vector<ZvListedMidiPort> zvMidiPortsInKeyOrder(const ZvDictionary* list);

// A new string of the text.
ZvObjectPtr<ZvString> zvStringOf(const std::u16string& text);

} // namespace Zelvora::MidiPort
