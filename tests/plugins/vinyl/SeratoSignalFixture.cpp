/*
 * Synthesizes the test carrier sample by sample: each call reads the level of the bit under the
 * current phase, then advances that phase for the next call.
 */
#include "SeratoSignalFixture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VinylTest {

float KeyedCarrier::next()
{
    const double cell = std::floor(phase + (halfCycleCells ? 0.5 : 0.0));
    const auto index = static_cast<size_t>(std::clamp<double>(cell, 0.0, static_cast<double>(bits.size() - 1)));
    const float value = -seratoLevelOf(bits[index]) * static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
    phase += cyclesPerFrame;
    return value;
}

} // namespace VinylTest
