#include "tests/plugins/kit/ZvUserMapText.h"

namespace Zelvora::PluginTestKit {

std::string mapText(const MapHeader& header, const std::string& body)
{
    std::string text = "-- A test map\r\n-- [Header start]\r\n";
    text += "-- Type:" + header.type + "\r\n";
    text += "-- Enabled:" + header.enabled + "\r\n";
    text += "-- Name:" + header.name + "\r\n";
    text += "-- InputName:(null)\r\n";
    text += "-- VendorId:" + header.vendorId + "\r\n";
    text += "-- ProductId:" + header.productId + "\r\n";
    text += "-- InterfaceVersion:" + header.interfaceVersion + "\r\n";
    text += "-- IgnoreRepeats:" + header.ignoreRepeats + "\r\n";
    text += "-- DataFilter:" + header.dataFilter + "\r\n";
    text += "-- JogwheelResolution:" + header.jogwheelResolution + "\r\n";
    text += "-- MidiOmni:" + header.midiOmni + "\r\n";
    text += "-- InstanceOmni:" + header.instanceOmni + "\r\n";
    text += "-- [Header end]\r\n";
    return text + body + "\r\n";
}

} // namespace Zelvora::PluginTestKit
