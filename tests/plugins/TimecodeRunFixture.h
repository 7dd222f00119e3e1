// Runs a timecode engine over a whole test signal in fixed-size calls and keeps every result
// with the input sample it belongs to.
#pragma once

#include "tests/plugins/TimecodeSignalFixture.h"

#include <cstdint>
#include <vector>

struct TimecodeResult
{
    int64_t sample;   // input samples consumed when this result's tracker frame completed
    double speed;
    double quality;
    double position;
};

std::vector<TimecodeResult> runTimecodeEngine(const TimecodeSignal& signal, int32_t type, double sampleRate,
                                              int32_t callFrames = 512, bool absolute = true);

// The median of values[first, last).
double medianOf(std::vector<double> values);
