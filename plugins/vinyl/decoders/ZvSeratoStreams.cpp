#include "plugins/vinyl/decoders/ZvSeratoStreams.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Zelvora::Vinyl {

namespace {

constexpr int32_t kWindowBits = 26;
constexpr uint32_t kKeyMask = 0x3FFFFF0;
// Windows are kept about every fourth millisecond, on the phase the media's tables use.
constexpr int32_t kKeepEvery = 4;

// How one source's steps map to table positions.
struct Source
{
    ZvSeratoMedium medium;
    bool reverse;
    bool halfCycle;
    // position = (step - origin) / scale, or (origin - step) / scale in reverse.
    double origin;
    double scale;
    int32_t minPosition;
    int32_t maxPosition;
    int32_t keepPhase; // position % 4 kept; -1 keeps every window
    int64_t firstBit;  // the register is empty before this bit
};

std::vector<Source> sourcesOf(ZvPositionTable which)
{
    switch (which) {
    case ZvPositionTable::SeratoVinylForward:
        return {{kSeratoVinylSideA, false, false, 18313.0, 1.0, 49, 699999, 3, 0},
                {kSeratoVinylSideB, false, false, 3.0 - 700000.0, 1.0, 700006, 1619463, 2, 3}};
    case ZvPositionTable::SeratoVinylReverse:
        return {{kSeratoVinylSideA, true, false, 707547.0, 1.0, 49, 689234, 3, 0},
                {kSeratoVinylSideB, true, false, 1620073.0, 1.0, 700000, 1619465, 0, 0}};
    // The CD's steps do not fall on whole milliseconds, so no single phase holds; every window
    // is kept.
    case ZvPositionTable::SeratoCdFamily1:
        return {{kSeratoCd, false, true, 893.1, 1.002317, 100, 937476, -1, 0}};
    case ZvPositionTable::SeratoCdFamily2Forward:
        return {{kSeratoCd, false, true, 997745.0, 1.002291, 95, 39744, -1, 0}};
    case ZvPositionTable::SeratoCdFamily2Reverse:
        return {{kSeratoCd, true, false, 1037364.9, 1.002330, 95, 39687, -1, 0}};
    case ZvPositionTable::VirtualDjForward:
    case ZvPositionTable::VirtualDjReverse:
        break;
    }
    return {};
}

} // namespace

std::vector<uint8_t> ZvSeratoBitStream(ZvSeratoMedium medium, int64_t count)
{
    std::vector<uint8_t> bits(static_cast<size_t>(std::max<int64_t>(count, 0)));
    uint32_t state = medium.seed;
    const uint32_t mask = medium.taps | 1u;
    for (uint8_t& bit : bits) {
        const auto next = static_cast<uint32_t>(std::popcount(state & mask) & 1);
        state = (state >> 1) | (next << 19);
        bit = static_cast<uint8_t>(next);
    }
    return bits;
}

std::vector<uint8_t> ZvSeratoHalfCycleBits(const std::vector<uint8_t>& bits)
{
    std::vector<uint8_t> half(bits.size(), 0);
    uint8_t previous = 0;
    for (size_t n = 0; n < bits.size(); ++n) {
        const int before = n > 0 ? bits[n - 1] : 0;
        const int after = n + 1 < bits.size() ? bits[n + 1] : 0;
        if (after > before)
            previous = 1;
        else if (after < before)
            previous = 0;
        half[n] = previous;
    }
    return half;
}

uint32_t ZvSeratoForwardWindow(const std::vector<uint8_t>& bits, int64_t step, int64_t firstBit)
{
    uint32_t window = 0;
    for (int32_t age = 0; age < kWindowBits; ++age) {
        const int64_t index = step - age;
        if (index >= firstBit && index >= 0 && index < static_cast<int64_t>(bits.size()) && bits[static_cast<size_t>(index)])
            window |= 1u << age;
    }
    return window;
}

uint32_t ZvSeratoReverseWindow(const std::vector<uint8_t>& bits, int64_t step)
{
    uint32_t window = 0;
    for (int32_t age = 0; age < kWindowBits; ++age) {
        const int64_t index = step + age;
        if (index >= 0 && index < static_cast<int64_t>(bits.size()) && bits[static_cast<size_t>(index)])
            window |= 1u << age;
    }
    return window;
}

std::vector<ZvPositionEntry> ZvGenerateSeratoTable(ZvPositionTable which, int32_t minPosition, int32_t maxPosition)
{
    std::vector<ZvPositionEntry> entries;
    for (const Source& source : sourcesOf(which)) {
        const int32_t low = std::max(minPosition, source.minPosition);
        const int32_t high = std::min(maxPosition, source.maxPosition);
        if (low > high)
            continue;
        // The steps that can map into [low, high], with a margin for rounding.
        double firstStep;
        double lastStep;
        if (source.reverse) {
            firstStep = source.origin - high * source.scale;
            lastStep = source.origin - low * source.scale;
        } else {
            firstStep = source.origin + low * source.scale;
            lastStep = source.origin + high * source.scale;
        }
        const auto begin = std::max<int64_t>(0, static_cast<int64_t>(std::floor(firstStep)) - 2);
        const auto end = static_cast<int64_t>(std::ceil(lastStep)) + 2;
        std::vector<uint8_t> bits = ZvSeratoBitStream(source.medium, end + kWindowBits + 2);
        if (source.halfCycle)
            bits = ZvSeratoHalfCycleBits(bits);
        for (int64_t step = begin; step <= end; ++step) {
            const double exact = source.reverse ? (source.origin - static_cast<double>(step)) / source.scale
                                                : (static_cast<double>(step) - source.origin) / source.scale;
            const auto position = static_cast<int32_t>(std::lround(exact));
            if (position < low || position > high)
                continue;
            if (source.keepPhase >= 0 && position % kKeepEvery != source.keepPhase)
                continue;
            const uint32_t window = source.reverse ? ZvSeratoReverseWindow(bits, step)
                                                   : ZvSeratoForwardWindow(bits, step, source.firstBit);
            entries.push_back({window, position});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ZvPositionEntry& a, const ZvPositionEntry& b) {
        return (a.code & kKeyMask) < (b.code & kKeyMask);
    });
    return entries;
}

} // namespace Zelvora::Vinyl
