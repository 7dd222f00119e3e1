// Keyed carriers for the Serato decoder's tests: one carrier cycle per bit of a medium's
// stream, a louder cycle for a 1. The cell boundaries sit at whole cycles, or half a cycle
// later for the CD's forward play, whose cycles straddle the amplitude cells.
#pragma once

#include <cstdint>
#include <vector>

namespace VinylTest {

inline constexpr float kSeratoLowLevel = 0.5f;
inline constexpr float kSeratoKeyRatio = 1.3f;

inline float seratoLevelOf(uint8_t bit) { return bit ? kSeratoLowLevel * kSeratoKeyRatio : kSeratoLowLevel; }

// The sign makes the decoder's starting polarity read the carrier upright.
struct KeyedCarrier
{
    const std::vector<uint8_t>& bits;
    double phase;          // cycles
    double cyclesPerFrame; // signed: negative plays backwards
    bool halfCycleCells = false;

    float next();
};

} // namespace VinylTest
