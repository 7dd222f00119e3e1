#include "plugins/vinyl/decoders/ZvSeratoStreams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace Zelvora::Vinyl {

namespace {

constexpr int32_t kWindowBits = 26;
constexpr uint32_t kKeyMask = 0x3FFFFF0;
// Windows are kept about every fourth millisecond, on the phase the media's tables use.
constexpr int32_t kKeepEvery = 4;
// The CD's stream as far as its second family reaches.
constexpr int64_t kCdCycles = 1040000;
constexpr int32_t kKeyBits = 22;
// The newest key bit lies this many cycles before a window's own step.
constexpr int32_t kKeyAge = 4;

enum class KeepBy { Position, Step };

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
    int32_t keepPhase; // kept where position (or step) % 4 equals it
    int64_t firstBit;  // the register is empty before this bit
    KeepBy keepBy = KeepBy::Position;
    // Entries carry the history that makes their place unique (the CD, whose half-cycle
    // windows repeat all over the disc).
    bool uniqueHistory = false;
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
    // The CD's steps do not fall on whole milliseconds: every fourth step is kept, on the phase
    // that holds the table's first entry.
    case ZvPositionTable::SeratoCdFamily1:
        return {{kSeratoCd, false, true, 893.1, 1.002317, 100, 937476, 2, 0, KeepBy::Step, true}};
    case ZvPositionTable::SeratoCdFamily2Forward:
        return {{kSeratoCd, false, true, 997745.0, 1.002291, 95, 39744, 1, 0, KeepBy::Step, true}};
    case ZvPositionTable::SeratoCdFamily2Reverse:
        return {{kSeratoCd, true, false, 1037364.9, 1.002330, 95, 39687, 1, 0, KeepBy::Step, true}};
    case ZvPositionTable::VirtualDjForward:
    case ZvPositionTable::VirtualDjReverse:
        break;
    }
    return {};
}

// For every step of the stream, the bits of history in play order (the step's own bit, then the
// bits play met before it) that tell its place apart from every other step: one more than the
// longest history it shares with another. 0 where the stream is too short for a whole history;
// kHistoryBits + 1 where even kHistoryBits do not tell it apart.
std::vector<uint8_t> uniqueHistoryLengths(const std::vector<uint8_t>& bits, bool reverse)
{
    constexpr int32_t kHistoryBits = 64;
    const auto count = static_cast<int64_t>(bits.size());
    std::vector<std::pair<uint64_t, int64_t>> histories;
    histories.reserve(bits.size());
    // Newest bit highest, so that sorted neighbours share the longest histories.
    uint64_t history = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t step = reverse ? count - 1 - i : i;
        history = (history >> 1) | (static_cast<uint64_t>(bits[static_cast<size_t>(step)]) << 63);
        if (i >= kHistoryBits - 1)
            histories.emplace_back(history, step);
    }
    std::sort(histories.begin(), histories.end());
    std::vector<uint8_t> lengths(bits.size(), 0);
    auto shared = [](uint64_t a, uint64_t b) { return a == b ? kHistoryBits : std::countl_zero(a ^ b); };
    for (size_t i = 0; i < histories.size(); ++i) {
        int32_t longest = 0;
        if (i > 0)
            longest = shared(histories[i].first, histories[i - 1].first);
        if (i + 1 < histories.size())
            longest = std::max(longest, shared(histories[i].first, histories[i + 1].first));
        lengths[static_cast<size_t>(histories[i].second)] = static_cast<uint8_t>(longest + 1);
    }
    return lengths;
}

// The unique-history lengths of the CD's forward (half-cycle) or reverse stream, made once.
const std::vector<uint8_t>& cdHistoryLengths(bool reverse, bool halfCycle)
{
    static std::mutex mutex;
    static std::map<std::pair<bool, bool>, std::vector<uint8_t>> made;
    std::lock_guard lock(mutex);
    std::vector<uint8_t>& lengths = made[{reverse, halfCycle}];
    if (lengths.empty()) {
        std::vector<uint8_t> bits = ZvSeratoBitStream(kSeratoCd, kCdCycles);
        if (halfCycle)
            bits = ZvSeratoHalfCycleBits(bits);
        lengths = uniqueHistoryLengths(bits, reverse);
    }
    return lengths;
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
        const std::vector<uint8_t>* history =
            source.uniqueHistory ? &cdHistoryLengths(source.reverse, source.halfCycle) : nullptr;
        for (int64_t step = begin; step <= end; ++step) {
            const double exact = source.reverse ? (source.origin - static_cast<double>(step)) / source.scale
                                                : (static_cast<double>(step) - source.origin) / source.scale;
            const auto position = static_cast<int32_t>(std::lround(exact));
            if (position < low || position > high)
                continue;
            const int64_t phaseOf = source.keepBy == KeepBy::Step ? step : position;
            if (phaseOf % kKeepEvery != source.keepPhase)
                continue;
            uint32_t code = source.reverse ? ZvSeratoReverseWindow(bits, step)
                                           : ZvSeratoForwardWindow(bits, step, source.firstBit);
            if (history) {
                // The key's newest bit: play meets the key bits last at this step.
                const int64_t newest = source.reverse ? step + kKeyAge : step - kKeyAge;
                const int32_t needed = newest >= 0 && newest < static_cast<int64_t>(history->size())
                                           ? (*history)[static_cast<size_t>(newest)]
                                           : 0;
                // 0 (an unknown history) is treated as never unique.
                const int32_t extra = needed == 0 ? kSeratoNeverUnique
                                                  : std::clamp(needed - kKeyBits, 0, kSeratoNeverUnique);
                code |= static_cast<uint32_t>(extra) << kSeratoHistoryShift;
            }
            entries.push_back({code, position});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ZvPositionEntry& a, const ZvPositionEntry& b) {
        return (a.code & kKeyMask) < (b.code & kKeyMask);
    });
    return entries;
}

} // namespace Zelvora::Vinyl
