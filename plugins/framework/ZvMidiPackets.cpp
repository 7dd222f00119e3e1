/*
 * Builds packet lists inside one zero-filled vector of 8-byte words, which is read and written
 * through a ZvMidiPacketList pointer. Each factory calls resize first, which sizes the block and
 * sets its count, and then fills in the packets.
 */
#include "plugins/framework/ZvMidiPackets.h"

#include "foundation/ZvClock.h"

#include <algorithm>
#include <cstring>

namespace Zelvora::MidiPort {

ZvMidiPackets* ZvMidiPackets::alloc()
{
    return ZvNew("ZvMidiPackets", [] { return new ZvMidiPackets; });
}

const CLASSINFO* ZvMidiPackets::classInfo() const { return &classRecord; }

void ZvMidiPackets::resize(uint32_t count)
{
    // Rounds the byte size up to whole words: one packet takes 8 + 272 = 280 bytes, or 35 words.
    // Earlier contents are lost, so the count is written afterwards.
    bytes_.assign((zvMidiPacketListSize(count) + 7) / 8, 0);
    mutableList()->count = count;
}

ZvObjectPtr<ZvMidiPackets> ZvMidiPackets::packets()
{
    auto made = ZvObjectPtr<ZvMidiPackets>::adopt(alloc());
    made->resize(1);
    return made;
}

ZvObjectPtr<ZvMidiPackets> ZvMidiPackets::packetsWithPacketList(const ZvMidiPacketList* list)
{
    if (!list)
        return nullptr;
    auto made = ZvObjectPtr<ZvMidiPackets>::adopt(alloc());
    made->resize(list->count);
    // Copies room for one packet even when the count is 0, so the source must be at least that
    // large.
    std::memcpy(made->bytes_.data(), list, zvMidiPacketListSize(list->count));
    return made;
}

ZvObjectPtr<ZvMidiPackets> ZvMidiPackets::packetsWithBytes(const uint8_t* bytes, size_t count)
{
    if (!bytes)
        count = 0;
    // 600 bytes make 600 / 256 + 1 = 3 packets, holding 256, 256 and 88 bytes.
    const uint32_t packets = count <= kZvMidiPacketBytes ? 1 : uint32_t(count / kZvMidiPacketBytes) + 1;
    auto made = ZvObjectPtr<ZvMidiPackets>::adopt(alloc());
    made->resize(packets);
    const double now = ZvTimeNow();
    ZvMidiPacketList* list = made->mutableList();
    size_t at = 0;
    for (uint32_t index = 0; index < packets; ++index) {
        ZvMidiPacket& packet = list->packet[index];
        const size_t take = std::min(kZvMidiPacketBytes, count - at);
        packet.timeStamp = now;
        packet.length = uint16_t(take);
        if (take)
            std::memcpy(packet.data, bytes + at, take);
        at += take;
    }
    return made;
}

} // namespace Zelvora::MidiPort
