// ZvUserMapText: a user map file as the mapping wizard writes it, a header block of its values
// and then the script, and the HID device such maps are written for: for the tests that run maps
// in the plug-in and in its built module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvora::PluginTestKit {

// A map file's header values.
struct MapHeader
{
    std::string type = "ControllerInputMidi";
    std::string name;
    std::string enabled = "1";
    std::string interfaceVersion = "10000";
    std::string vendorId = "(null)";
    std::string productId = "(null)";
    std::string jogwheelResolution = "200";
    std::string dataFilter = "0";
    std::string midiOmni = "0";
    std::string instanceOmni = "0";
    std::string ignoreRepeats = "0";
};

// The header block as the wizard writes it, then `body`.
std::string mapText(const MapHeader& header, const std::string& body);

// The small HID device of the tests: eight buttons, a two-byte and a three-byte value array,
// no report ids; one output report of `outputBytes` bytes.
std::vector<uint8_t> hidDescriptor(uint8_t outputBytes = 2);

} // namespace Zelvora::PluginTestKit
