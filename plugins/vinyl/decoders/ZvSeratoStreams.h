// ZvSeratoStreams: the bit streams of the Serato control media and the position tables made
// from them. Each medium's stream comes from a 20-bit linear feedback shift register; a table
// entry is a 26-bit window of the stream and the record position of its newest bit. Used by
// the build-time table generator and by tests that key signals from the same streams.
#pragma once

#include "plugins/vinyl/decoders/ZvPositionTables.h"

#include <cstdint>
#include <vector>

namespace Zelvora::Vinyl {

struct ZvSeratoMedium
{
    uint32_t seed;
    uint32_t taps;
};

inline constexpr ZvSeratoMedium kSeratoVinylSideA{0x59017, 0x361E4};
inline constexpr ZvSeratoMedium kSeratoVinylSideB{0x8F3C6, 0x4F0D8};
inline constexpr ZvSeratoMedium kSeratoCd{0xD8B40, 0x34D54};

// The first `count` bits the medium's register produces after its seed (1 = louder cycle).
std::vector<uint8_t> ZvSeratoBitStream(ZvSeratoMedium medium, int64_t count);
// The CD's half-cycle bits: 1 where the next bit exceeds the previous one, 0 where it is
// smaller, else the bit before.
std::vector<uint8_t> ZvSeratoHalfCycleBits(const std::vector<uint8_t>& bits);
// The 26-bit window at `step`, newest bit in bit 0: forward reads bits step, step-1, ...;
// reverse reads step, step+1, .... Bits before `firstBit` or outside the stream read 0.
uint32_t ZvSeratoForwardWindow(const std::vector<uint8_t>& bits, int64_t step, int64_t firstBit = 0);
uint32_t ZvSeratoReverseWindow(const std::vector<uint8_t>& bits, int64_t step);

// The table `which` (a Serato one) for positions in [minPosition, maxPosition] within its own
// range, sorted by masked code. Empty for the VirtualDJ tables, whose streams are unknown.
std::vector<ZvPositionEntry> ZvGenerateSeratoTable(ZvPositionTable which, int32_t minPosition = 0,
                                                   int32_t maxPosition = INT32_MAX);

} // namespace Zelvora::Vinyl
