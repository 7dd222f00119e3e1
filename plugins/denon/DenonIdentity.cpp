/*
 * Builds the SysEx identity query for one channel and decodes the answer into a model code and, if
 * present, jog timing. Parsing looks at the first packet only and checks its length before it
 * reads a byte.
 */
#include "plugins/denon/DenonIdentity.h"

namespace Zelvora::Denon {

std::array<uint8_t, kIdentityQueryBytes> identityQuery(uint8_t channel)
{
    return {0xF0, 0x00, 0x40, 0x03, 0x12, 0x7F, 0x00, channel, 0x50, 0x21, 0xF7};
}

std::optional<DenonIdentityReply> parseIdentityReply(const MidiPort::ZvMidiPacketList* packets)
{
    if (!packets || packets->count == 0)
        return std::nullopt;
    const MidiPort::ZvMidiPacket& packet = packets->packet[0];
    // This bound is what allows the fixed offsets below, the highest being byte 17.
    if (packet.length < kIdentityReplyMinimumBytes)
        return std::nullopt;
    const uint8_t* bytes = packet.data;
    if ((bytes[0] & 0xF0) != 0xF0 || bytes[1] != 0x00 || bytes[2] != 0x40 || bytes[3] != 0x03)
        return std::nullopt;
    DenonIdentityReply reply;
    reply.model = bytes[5];
    // Below 10 the interval and resolution stay 0, so hasJogFields has to be tested before either
    // is used.
    if (bytes[10] >= 10) {
        reply.hasJogFields = true;
        reply.jogInterval = uint32_t(bytes[16]) + 1;
        reply.jogResolution = jogResolutionForCode(bytes[17]);
    }
    return reply;
}

uint32_t jogResolutionForCode(uint8_t code)
{
    switch (code) {
    case 1: return 740;
    case 2: return 555;
    case 3: return 370;
    case 4: return 2960;
    default: return kDefaultJogResolution;
    }
}

bool isKnownModel(int32_t model)
{
    // Casting an arbitrary number is defined, as the enum has a fixed underlying type; codes
    // without a case fall through to false.
    switch (DenonModel(model)) {
    case DenonModel::hd2500:
    case DenonModel::hs5500:
    case DenonModel::s1200:
    case DenonModel::s3700:
    case DenonModel::hc4500: return true;
    }
    return false;
}

bool isTwoDeckModel(int32_t model)
{
    return model == int32_t(DenonModel::hd2500) || model == int32_t(DenonModel::hs5500)
        || model == int32_t(DenonModel::hc4500);
}

} // namespace Zelvora::Denon
