/*
 * Holds the format table as compile-time data and answers lookups by either of its two keys. A
 * list index addresses its row directly, while a stored code is searched for row by row. The
 * reverse lookup and the relative-only test both go through that search, so an unknown code
 * reaches them as a null row.
 */
#include "plugins/vinyl/decoders/ZvVinylFormats.h"

#include <array>

namespace Zelvora::Vinyl {

namespace {

using Source = ZvAbsoluteSource;

constexpr double kSeratoFactor = 1.0339097188977042;

constexpr std::array<ZvVinylFormat, kVinylFormatCount> kFormats{{
    {0, "MsPinky Gen1", 0, 0, false, 1.0, Source::Engine, 590000, 660000, 760000, 20, 3.0f, 3.0f},
    {1, "PCDJ Scratch", 1, 1, false, 1.0, Source::Engine, 590000, 660000, 760000, 20, 3.0f, 3.0f},
    {2, "MsPinky Gen3", 2, 2, false, 1.0, Source::Engine, 590000, 660000, 760000, 20, 3.0f, 3.0f},
    {3, "MsPinky Gen4", 3, 3, false, 1.0, Source::Engine, 590000, 660000, 760000, 20, 3.0f, 3.0f},
    {4, "MAudio Torq", 4, 4, false, 1.0, Source::Engine, 590000, 660000, 760000, 20, 3.0f, 3.0f},
    {5, "Ombrel CD", 5, 5, false, 1.0, Source::Engine, 760871, 1521743, 2281614, 20, 2.0f, 2.0f},
    {6, "Ombrel Vinyl", 6, 6, false, 1.0, Source::Engine, 590000, 660000, 760000, 20, 3.0f, 3.0f},
    {7, "Generic (relative only)", 20, 3, true, 1.0065341376172818, Source::None, 0, 0, 0, 20, 3.1f, 3.1f},
    {8, "SeratoLive Vinyl", 30, 2, true, kSeratoFactor, Source::SeratoVinyl, 600000, 618000, 699000, 10, 1.9f, 1.9f},
    {9, "SeratoLive CD", 31, 2, true, kSeratoFactor, Source::SeratoCd, 600000, 618000, 699000, 10, 1.9f, 1.9f},
    {10, "VirtualDj", 40, 2, true, 0.9847926834642444, Source::VirtualDj, 0, 0, 699000, 20, 1.6f, 2.2f},
    {11, "MixVibes (relative only)", 41, 3, true, 0.4, Source::None, 0, 0, 0, 20, 2.3f, 3.3f},
    {12, "Traktor (relative only)", 42, 3, true, 0.6, Source::None, 0, 0, 0, 20, 2.3f, 3.3f},
}};

// Stops the build if a row is out of place. ZvVinylFormatCodeForDialogIndex() uses the index as
// the array subscript, so a row inserted without renumbering would otherwise hand out another
// format's code.
static_assert([] {
    for (int32_t i = 0; i < kVinylFormatCount; ++i)
        if (kFormats[static_cast<size_t>(i)].dialogIndex != i)
            return false;
    return true;
}(), "rows sit at their list index");

} // namespace

std::span<const ZvVinylFormat> ZvVinylFormatList() noexcept { return kFormats; }

// The pointer leads into the constant table, so it stays valid and the caller frees nothing.
const ZvVinylFormat* ZvFindVinylFormat(int32_t code) noexcept
{
    for (const ZvVinylFormat& format : kFormats)
        if (format.code == code)
            return &format;
    return nullptr;
}

int32_t ZvVinylFormatCodeForDialogIndex(int32_t index) noexcept
{
    if (index < 0 || index >= kVinylFormatCount)
        return kVinylFormatNone;
    return kFormats[static_cast<size_t>(index)].code;
}

int32_t ZvVinylDialogIndexForCode(int32_t code) noexcept
{
    const ZvVinylFormat* format = ZvFindVinylFormat(code);
    return format ? format->dialogIndex : -1;
}

// An unknown code gives false as well, so false alone does not mean absolute positions are
// available. Code 41 gives true; 40 and 65535 give false.
bool ZvVinylFormatIsRelativeOnly(int32_t code) noexcept
{
    const ZvVinylFormat* format = ZvFindVinylFormat(code);
    return format && format->absolute == ZvAbsoluteSource::None;
}

} // namespace Zelvora::Vinyl
