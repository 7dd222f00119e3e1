// ZvPositionTables: the sorted code-to-position tables the absolute decoders search, reached
// through a provider so that tests hand the decoders small tables of their own. The tables are
// read-only and shared by every decoder; any thread may read them.
#pragma once

#include <cstdint>
#include <span>

namespace Zelvora::Vinyl {

// One table entry: a bit-stream window and its record position in milliseconds.
struct ZvPositionEntry
{
    uint32_t code;
    int32_t position;
};
static_assert(sizeof(ZvPositionEntry) == 8, "the tables are compiled in as packed pairs");

enum class ZvPositionTable : int32_t {
    SeratoVinylForward,
    SeratoVinylReverse,
    SeratoCdFamily1,
    SeratoCdFamily2Forward,
    SeratoCdFamily2Reverse,
    VirtualDjForward,
    VirtualDjReverse,
};
inline constexpr int32_t kPositionTableCount = 7;

class ZvPositionTableProvider
{
public:
    virtual ~ZvPositionTableProvider() = default;
    // The table, sorted by ascending code (Serato tables by code & 0x3FFFFF0); empty when the
    // program has no data for it.
    virtual std::span<const ZvPositionEntry> table(ZvPositionTable which) const noexcept = 0;
};

// The tables built into the plug-in. The VirtualDJ tables are empty: without them that format
// runs on speed alone.
const ZvPositionTableProvider& ZvShippedPositionTables() noexcept;

// Binary search over entries sorted by (code & mask); equal keys return whichever entry the
// search meets first. -1 when the key is absent.
int32_t ZvSearchPositionTable(std::span<const ZvPositionEntry> entries, uint32_t key, uint32_t mask) noexcept;

// A decoder's rate in hertz from the kilohertz it keeps, as decks compare it with theirs.
inline uint32_t ZvDecoderRateHz(float rateKHz) noexcept
{
    return static_cast<uint32_t>(static_cast<double>(rateKHz) * 1000.00048828125);
}

} // namespace Zelvora::Vinyl
