/*
 * Builds test input for user maps: the text of a map file and the report descriptor of a small HID
 * device.
 */
#include "tests/plugins/kit/ZvUserMapText.h"

namespace Zelvora::PluginTestKit {

// Values are inserted unchecked, so one with a line break would split its line. Header lines start
// with "--", which Lua reads as comments, so the whole text can run as a script.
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

// Report size and logical range carry over from item to item, so the input report is 1 + 2 + 3 = 6
// bytes, and outputBytes is simply the count of 8-bit output fields.
std::vector<uint8_t> hidDescriptor(uint8_t outputBytes)
{
    return {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, // generic desktop, game pad, application
            0x05, 0x09, 0x19, 0x01, 0x29, 0x08, // buttons 1-8
            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81,
            0x02, 0x05, 0x01, 0x26, 0xFF, 0x00, 0x75, 0x08, // 8-bit values 0-255
            0x09, 0x30, 0x95, 0x02, 0x81, 0x02,             // X: two fields
            0x09, 0x31, 0x95, 0x03, 0x81, 0x02,             // Y: three fields
            0x09, 0x32, 0x95, outputBytes, 0x91, 0x02,      // output bytes
            0xC0};
}

} // namespace Zelvora::PluginTestKit
