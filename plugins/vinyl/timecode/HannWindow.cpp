/*
 * Computes each cosine window once and hands out pointers into static storage, which callers must
 * not free.
 */
#include "plugins/vinyl/timecode/HannWindow.h"

#include <array>
#include <cmath>

namespace Zelvora::Timecode {

namespace {

template <int N>
std::array<float, N> makeHann() noexcept
{
    std::array<float, N> table{};
    // Dividing by N puts the peak of 1 at i = N / 2.
    for (int i = 0; i < N; ++i)
        table[std::size_t(i)] = float(0.5 * (1.0 - std::cos(double(i) * 6.28318530717958 / N)));
    return table;
}

} // namespace

const float* HannWindow256::table() const noexcept
{
    static const std::array<float, 256> window = makeHann<256>();
    return window.data();
}

const float* HannWindow128::table() const noexcept
{
    static const std::array<float, 128> window = makeHann<128>();
    return window.data();
}

} // namespace Zelvora::Timecode
