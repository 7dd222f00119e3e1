#include "plugins/vinyl/decoders/ZvPositionTables.h"

#include <algorithm>

namespace Zelvora::Vinyl {

int32_t ZvSearchPositionTable(std::span<const ZvPositionEntry> entries, uint32_t key, uint32_t mask) noexcept
{
    // Signed bounds: hi may step below 0 when the key is smaller than every entry.
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(entries.size()) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t code = entries[static_cast<size_t>(mid)].code & mask;
        if (code < key)
            lo = mid + 1;
        else if (code > key)
            hi = mid - 1;
        else
            return entries[static_cast<size_t>(mid)].position;
    }
    return -1;
}

namespace {

// Orders entries and keys by the masked code, both ways round, for the standard searches.
struct MaskedLess
{
    uint32_t mask;
    bool operator()(const ZvPositionEntry& entry, uint32_t key) const noexcept { return (entry.code & mask) < key; }
    bool operator()(uint32_t key, const ZvPositionEntry& entry) const noexcept { return key < (entry.code & mask); }
};

} // namespace

std::span<const ZvPositionEntry> ZvEqualPositionRange(std::span<const ZvPositionEntry> entries, uint32_t key,
                                                      uint32_t mask) noexcept
{
    const auto [first, last] = std::equal_range(entries.begin(), entries.end(), key, MaskedLess{mask});
    return entries.subspan(static_cast<size_t>(first - entries.begin()), static_cast<size_t>(last - first));
}

} // namespace Zelvora::Vinyl
