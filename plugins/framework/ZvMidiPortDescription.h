// MIDI port descriptions: {"MidiDriverName": the port's name, "MidiDriverID": its place in the
// system's list as "%02d"}; the lists of inputs and outputs are dictionaries keyed by that id.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvora::MidiPort {

inline constexpr const char16_t* kZvMidiDriverNameKey = u"MidiDriverName";
inline constexpr const char16_t* kZvMidiDriverIdKey = u"MidiDriverID";

// The list of ports: every name for which `keep` answers true, keyed by its id.
ZvObjectPtr<ZvDictionary> zvMidiPortList(const std::vector<std::string>& names, bool (*keep)(const std::string& name));
// The port number of a description; -1 without an id.
int32_t zvMidiPortNumber(const ZvDictionary* description);

} // namespace Zelvora::MidiPort
