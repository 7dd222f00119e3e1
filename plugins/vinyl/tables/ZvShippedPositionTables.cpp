/*
 * Hands out position tables that are linked into the program as raw bytes, each bounded by a start
 * and an end symbol. A lookup picks the symbol pair for the requested table and views the bytes
 * between them as entries, without copying or parsing. The provider has no data members, so one
 * shared instance is enough.
 */
#include "plugins/vinyl/decoders/ZvPositionTables.h"

#include <array>

// C linkage keeps the namespace and type out of the symbol names, so an object not written in C++
// can define them.
#define ZV_TABLE_SYMBOLS(name) extern "C" const char zvTable##name##Start[], zvTable##name##End[];
ZV_TABLE_SYMBOLS(SeratoVinylForward)
ZV_TABLE_SYMBOLS(SeratoVinylReverse)
ZV_TABLE_SYMBOLS(SeratoCdFamily1)
ZV_TABLE_SYMBOLS(SeratoCdFamily2Forward)
ZV_TABLE_SYMBOLS(SeratoCdFamily2Reverse)

namespace Zelvora::Vinyl {

namespace {

std::span<const ZvPositionEntry> entriesBetween(const char* start, const char* end) noexcept
{
    // The byte distance is divided by the entry size: equal symbols give an empty span.
    return {reinterpret_cast<const ZvPositionEntry*>(start),
            static_cast<size_t>(end - start) / sizeof(ZvPositionEntry)};
}

// The Serato tables are generated at build time from the media's bit streams. No description
// of the VirtualDJ medium exists to generate its tables from, so they stay empty.
class ShippedTables final : public ZvPositionTableProvider
{
public:
    std::span<const ZvPositionEntry> table(ZvPositionTable which) const noexcept override
    {
        switch (which) {
        case ZvPositionTable::SeratoVinylForward:
            return entriesBetween(zvTableSeratoVinylForwardStart, zvTableSeratoVinylForwardEnd);
        case ZvPositionTable::SeratoVinylReverse:
            return entriesBetween(zvTableSeratoVinylReverseStart, zvTableSeratoVinylReverseEnd);
        case ZvPositionTable::SeratoCdFamily1:
            return entriesBetween(zvTableSeratoCdFamily1Start, zvTableSeratoCdFamily1End);
        case ZvPositionTable::SeratoCdFamily2Forward:
            return entriesBetween(zvTableSeratoCdFamily2ForwardStart, zvTableSeratoCdFamily2ForwardEnd);
        case ZvPositionTable::SeratoCdFamily2Reverse:
            return entriesBetween(zvTableSeratoCdFamily2ReverseStart, zvTableSeratoCdFamily2ReverseEnd);
        case ZvPositionTable::VirtualDjForward:
        case ZvPositionTable::VirtualDjReverse:
            break;
        }
        return {};
    }
};

} // namespace

const ZvPositionTableProvider& ZvShippedPositionTables() noexcept
{
    // Built on the first call, which the language makes thread-safe.
    static const ShippedTables tables;
    return tables;
}

} // namespace Zelvora::Vinyl
