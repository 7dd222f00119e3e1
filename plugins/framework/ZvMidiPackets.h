// ZvMidiPackets: time-stamped packets of raw MIDI bytes, as an input hands them to its delegate
// and the parser reads them. The list is one block: a 32-bit count, then the packets.
#pragma once

#include "foundation/ZvObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelvora::MidiPort {

inline constexpr size_t kZvMidiPacketBytes = 256;

struct ZvMidiPacket
{
    double timeStamp;  // short messages: ms since the input opened; long data: program-clock seconds
    uint16_t length;   // bytes used of data
    uint8_t data[kZvMidiPacketBytes];
};
static_assert(sizeof(ZvMidiPacket) == 272);

struct ZvMidiPacketList
{
    uint32_t count;
    ZvMidiPacket packet[1]; // `count` of them
};
static_assert(offsetof(ZvMidiPacketList, packet) == 8);

// The bytes a list of `count` packets takes.
constexpr size_t zvMidiPacketListSize(uint32_t count)
{
    return offsetof(ZvMidiPacketList, packet) + sizeof(ZvMidiPacket) * (count ? count : 1);
}

// A list of one packet, for a single short message: lives where it is declared (no allocation).
struct ZvMidiSinglePacketList
{
    uint32_t count = 1;
    ZvMidiPacket packet{};

    const ZvMidiPacketList* list() const noexcept { return reinterpret_cast<const ZvMidiPacketList*>(this); }
};
static_assert(offsetof(ZvMidiSinglePacketList, packet) == offsetof(ZvMidiPacketList, packet));

class ZvMidiPackets : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMidiPackets", &ZvObject::classRecord};

    // One packet of no bytes.
    static ZvObjectPtr<ZvMidiPackets> packets();
    // A copy of a raw list; null for null.
    static ZvObjectPtr<ZvMidiPackets> packetsWithPacketList(const ZvMidiPacketList* list);
    // The bytes cut into packets of 256: (count / 256) + 1 packets when longer than 256 (a
    // length that is a multiple of 256 ends with an empty packet), one otherwise; every packet
    // stamped with the program clock's seconds now.
    static ZvObjectPtr<ZvMidiPackets> packetsWithBytes(const uint8_t* bytes, size_t count);

    const ZvMidiPacketList* packetList() const noexcept
    {
        return reinterpret_cast<const ZvMidiPacketList*>(bytes_.data());
    }
    uint32_t count() const noexcept { return packetList()->count; }

    const CLASSINFO* classInfo() const override;

protected:
    ZvMidiPackets() = default;

private:
    static ZvMidiPackets* alloc();
    ZvMidiPacketList* mutableList() noexcept { return reinterpret_cast<ZvMidiPacketList*>(bytes_.data()); }
    void resize(uint32_t count);

    // Backing storage, as 8-byte words so the time stamps are aligned.
    std::vector<uint64_t> bytes_;
};

} // namespace Zelvora::MidiPort
