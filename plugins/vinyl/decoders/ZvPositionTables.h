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

// A Serato code's window is its low 26 bits. CD entries keep in the top six bits how many
// cycles of history beyond the 22 key bits tell the window's place apart from every other place
// on the disc; kSeratoNeverUnique marks a place no history in reach tells apart.
inline constexpr uint32_t kSeratoWindowMask = 0x3FFFFFF;
inline constexpr int32_t kSeratoHistoryShift = 26;
inline constexpr int32_t kSeratoNeverUnique = 63;
inline int32_t ZvSeratoExtraHistory(const ZvPositionEntry& entry) noexcept
{
    return static_cast<int32_t>(entry.code >> kSeratoHistoryShift);
}

// Binary search over entries sorted by (code & mask); equal keys return whichever entry the
// search meets first. -1 when the key is absent.
int32_t ZvSearchPositionTable(std::span<const ZvPositionEntry> entries, uint32_t key, uint32_t mask) noexcept;
// Every entry whose (code & mask) equals the key, in table order; empty when there is none.
std::span<const ZvPositionEntry> ZvEqualPositionRange(std::span<const ZvPositionEntry> entries, uint32_t key,
                                                      uint32_t mask) noexcept;

// A decoder's rate in hertz from the kilohertz it keeps, as decks compare it with theirs.
inline uint32_t ZvDecoderRateHz(float rateKHz) noexcept
{
    return static_cast<uint32_t>(static_cast<double>(rateKHz) * 1000.00048828125);
}

} // namespace Zelvora::Vinyl
