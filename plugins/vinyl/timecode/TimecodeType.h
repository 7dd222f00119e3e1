// TimecodeType: the numbers that set the seven timecode types apart: how the speed tracker
// splits, decimates and filters the signal, where it expects the carrier, and how the absolute
// decoder finds, decodes and numbers the symbol frames. Immutable data, read on the GUI thread
// when the engine is retyped.
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

enum class Constellation : int32_t
{
    Psk8 = 8,
    Qam16 = 16,
};

struct TimecodeType
{
    int32_t delaySamples;
    int32_t trackerStages;
    int32_t trackerHop;
    int32_t medianLength;
    bool delayedInterpolation;
    double carrierRatio;
    double highpassCutoffHz;
    int32_t timingBin;  // timing tone w = pi * timingBin / 64 rad/sample
    int32_t toneCount;
    int32_t toneBins[11];
    bool bitReverse;
    bool invert;
    int32_t tailSymbols;
    int32_t wordBits;
    Constellation constellation;
    int32_t stateBits;
    bool parity;
    int32_t decoderStages;
    int32_t frameSamples;
    double directLimit;
    double confirmLimit;
    double minSpeed;
    double maxSpeed;
};

inline constexpr int32_t kTimecodeTypeCount = 7;

// The row of `type` (0-6); null for any other value.
const TimecodeType* timecodeType(int32_t type) noexcept;

} // namespace Zelvora::Timecode
