// ZvUserMapText: a user map file as the mapping wizard writes it, a header block of its values
// and then the script, for the tests that run maps in the plug-in and in its built module.
#pragma once

#include <string>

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

} // namespace Zelvora::PluginTestKit
