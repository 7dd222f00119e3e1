// ZvRange: a run of indexes {location, length}; the result of every search. Not found is
// the location ZvNotFound with length 0.
#pragma once

#include <cstdint>

namespace Zelvora {

inline constexpr uint32_t ZvNotFound = 0x7FFFFFFF;

struct ZvRange
{
    uint32_t location = 0;
    uint32_t length = 0;

    constexpr bool operator==(const ZvRange&) const = default;
    constexpr bool found() const noexcept { return location != ZvNotFound; }
    constexpr uint64_t end() const noexcept { return uint64_t(location) + length; }
};
static_assert(sizeof(ZvRange) == 8);

inline constexpr ZvRange ZvNotFoundRange{ZvNotFound, 0};

constexpr ZvRange ZvMakeRange(uint32_t location, uint32_t length) noexcept { return {location, length}; }

} // namespace Zelvora
