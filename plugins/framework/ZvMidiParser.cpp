/*
 * Runs a byte-wise state machine over the packets and reports whole messages through the two
 * virtual handlers. SysEx state lives in members and so survives from one parse call to the next,
 * while a partly gathered short message and the running status are locals that end with the call.
 * While a SysEx is open, parse passes each byte to continueSysex and does nothing else with it.
 */
#include "plugins/framework/ZvMidiParser.h"

#include "platform/PlatformMidi.h"

#include <algorithm>

namespace Zelvora::MidiPort {

namespace {

constexpr uint8_t kSysexStart = 0xF0;
constexpr uint8_t kSysexEnd = 0xF7;
constexpr uint8_t kReset = 0xFF; // ends a SysEx too
constexpr uint8_t kFirstRealTime = 0xF8;

} // namespace

ZvMidiParser::~ZvMidiParser() = default;

void ZvMidiParser::endSysex()
{
    inSysex_ = false;
    awaitingManufacturer_ = false;
    overflowed_ = false;
    sysex_.clear();
}

void ZvMidiParser::continueSysex(uint8_t byte, double timeStamp)
{
    const bool ends = byte == kSysexEnd || byte == kReset;
    // The end test comes first because 0xFF lies in the real-time range but must still close the
    // SysEx.
    if (!ends && byte >= kFirstRealTime)
        return;
    if (awaitingManufacturer_) {
        if (ends) {
            endSysex(); // F0 F7: nothing to deliver
            return;
        }
        manufacturerId_ = byte;
        awaitingManufacturer_ = false;
        return;
    }
    if (ends) {
        if (!overflowed_)
            handleSysex(timeStamp, manufacturerId_, sysex_.data(), sysex_.size());
        endSysex();
        return;
    }
    if (overflowed_)
        return;
    // Checked before appending, so exactly 65536 data bytes are still delivered and the next one
    // drops the message. The swap frees the buffer at once, and inSysex_ stays set so that the
    // remaining bytes are swallowed up to the end byte.
    if (sysex_.size() >= kZvMaxSysexBytes) {
        overflowed_ = true;
        std::vector<uint8_t>().swap(sysex_);
        return;
    }
    sysex_.push_back(byte);
}

void ZvMidiParser::parse(const ZvMidiPacketList* list)
{
    if (!list)
        return;
    uint8_t gathered[3] = {};
    int have = 0;
    uint8_t runningStatus = 0;
    int skip = 0; // data bytes of a system common message still to skip
    for (uint32_t index = 0; index < list->count; ++index) {
        const ZvMidiPacket& packet = list->packet[index];
        // Bounds a length field larger than the packet's data array, which would otherwise be read
        // past its end.
        const size_t length = std::min<size_t>(packet.length, kZvMidiPacketBytes);
        for (size_t at = 0; at < length; ++at) {
            const uint8_t byte = packet.data[at];
            if (inSysex_) {
                continueSysex(byte, packet.timeStamp);
                continue;
            }
            if (byte >= kFirstRealTime)
                continue;
            if (skip > 0 && byte < 0x80) {
                --skip;
                continue;
            }
            // A status byte cancels any skip still pending, so a truncated system common message
            // can't swallow data of the next one.
            skip = 0;
            if (byte > kSysexStart && byte <= kSysexEnd) {
                skip = Platform::midiDataBytes(byte);
                continue;
            }
            if (have == 0 && byte == kSysexStart) {
                sysex_.clear();
                inSysex_ = true;
                awaitingManufacturer_ = true;
                overflowed_ = false;
                continue;
            }
            // Running status: 90 3C 64 3E 64 gives two messages, 90 3C 64 and 90 3E 64, since the
            // stored 90 is put in front of 3E.
            if (have == 0 && byte < 0x80) {
                if (!runningStatus)
                    continue; // no status yet: the byte belongs to nothing
                gathered[have++] = runningStatus;
            }
            if (have == 0)
                runningStatus = byte;
            gathered[have++] = byte;
            if (have == 3) {
                handleShortMessage(packet.timeStamp, gathered[0], gathered[1] & 0x7F, gathered[2] & 0x7F);
                have = 0;
            }
        }
    }
}

} // namespace Zelvora::MidiPort
