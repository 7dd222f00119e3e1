// ZvVinylFormats: the thirteen control-record and control-CD formats the plug-in reads, keyed
// by the numeric code the preferences store. Each row says what a deck applies for it: the
// engine's timecode type, channel order, speed factor, absolute source, meter gains and the
// needle zones. Read-only; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace Zelvora::Vinyl {

enum class ZvAbsoluteSource : int32_t {
    None,        // relative only: the deck's absolute mode is forced off
    Engine,      // the timecode engine decodes positions
    SeratoVinyl,
    SeratoCd,
    VirtualDj,
};

struct ZvVinylFormat
{
    int32_t dialogIndex; // the entry in the "Vinyl type" list
    const char* text;
    int32_t code;
    int32_t engineType;
    bool swapChannels;
    // Applied to 33.3 / turntable speed.
    double speedFactor;
    ZvAbsoluteSource absolute;
    // Record milliseconds; the zones apply only while the deck's absolute mode is on.
    int32_t forwardZone;
    int32_t backZone;
    int32_t loadLimit;
    int32_t zoneThreshold;
    float meterGainA;
    float meterGainB;
};

inline constexpr int32_t kVinylFormatNone = 65535;
inline constexpr int32_t kVinylFormatDefault = 31;
inline constexpr int32_t kVinylFormatCount = 13;

// Every format in list order.
std::span<const ZvVinylFormat> ZvVinylFormatList() noexcept;
// The row of a code; null for 65535 and codes outside the table.
const ZvVinylFormat* ZvFindVinylFormat(int32_t code) noexcept;
// The code of a list entry; 65535 for an index outside the list.
int32_t ZvVinylFormatCodeForDialogIndex(int32_t index) noexcept;
// The list entry of a code; -1 (nothing selected) for a code outside the table.
int32_t ZvVinylDialogIndexForCode(int32_t code) noexcept;
// Codes that can never give absolute positions.
bool ZvVinylFormatIsRelativeOnly(int32_t code) noexcept;

} // namespace Zelvora::Vinyl
