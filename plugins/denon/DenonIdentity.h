// The Denon identity exchange: the SysEx query that asks one MIDI channel which unit answers on
// it, and the reply that names the model and, from newer firmware, the platter timing.
#pragma once

#include "plugins/framework/ZvMidiPackets.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Zelvora::Denon {

// Model codes (byte 5 of the reply).
enum class DenonModel : int32_t
{
    hd2500 = 1,
    hs5500 = 2,
    s1200 = 3,
    s3700 = 4,
    hc4500 = 65,
};

inline constexpr size_t kIdentityQueryBytes = 11;
// The reply reads up to byte 17; anything shorter is no reply.
inline constexpr size_t kIdentityReplyMinimumBytes = 18;
// The jog constant when a reply carries none.
inline constexpr uint32_t kDefaultJogResolution = 1480;

// F0 00 40 03 12 7F 00 <channel> 50 21 F7.
std::array<uint8_t, kIdentityQueryBytes> identityQuery(uint8_t channel);

struct DenonIdentityReply
{
    int32_t model = -1;
    bool hasJogFields = false;   // byte 10 at least 10
    uint32_t jogInterval = 0;    // ms: byte 16 + 1
    uint32_t jogResolution = 0;  // from byte 17
};

// The reply in the first packet of the list, or nothing.
std::optional<DenonIdentityReply> parseIdentityReply(const MidiPort::ZvMidiPacketList* packets);

// Byte 17 of a reply: 1 -> 740, 2 -> 555, 3 -> 370, 4 -> 2960, else 1480.
uint32_t jogResolutionForCode(uint8_t code);

// 1, 2, 3, 4 or 65.
bool isKnownModel(int32_t model);
// Models on two MIDI channels (c, c+1) and two decks.
bool isTwoDeckModel(int32_t model);

} // namespace Zelvora::Denon
