// ZvMidiParser: cuts packet lists into SysEx and short messages for the MIDI controller object
// derived from it. A SysEx may span packets and parse calls; short messages are gathered within
// one call (three bytes each, running status taken from the last status of the call).
// Real-time bytes are skipped anywhere and system common messages with their data bytes, so the
// messages around them still arrive whole. A SysEx of more than 64 KiB is dropped; parsing goes
// on after its end byte. One thread at a time (the input's).
#pragma once

#include "plugins/framework/ZvMidiPackets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelvora::MidiPort {

// The most data bytes a SysEx may carry.
inline constexpr size_t kZvMaxSysexBytes = 64 * 1024;

class ZvMidiParser
{
public:
    virtual ~ZvMidiParser();
    // A whole SysEx: the time stamp of the packet with its end byte, the byte after F0, and the
    // bytes up to the end byte (real-time bytes left out).
    virtual void handleSysex(double timeStamp, uint8_t manufacturerId, const uint8_t* data, size_t count) = 0;
    // A short message; data1 and data2 masked to 7 bits.
    virtual void handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2) = 0;

    void parse(const ZvMidiPacketList* list);

    bool inSysex() const noexcept { return inSysex_; }

private:
    // One byte of a SysEx under way.
    void continueSysex(uint8_t byte, double timeStamp);
    void endSysex();

    std::vector<uint8_t> sysex_;
    bool inSysex_ = false;
    bool awaitingManufacturer_ = false;
    bool overflowed_ = false;
    uint8_t manufacturerId_ = 0;
};

} // namespace Zelvora::MidiPort
