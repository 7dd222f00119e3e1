/*
 * Feeds a stereo signal to one engine in consecutive blocks, so its state carries over, and
 * flattens the per-block result arrays into one list; a separate helper takes medians.
 */
#include "tests/plugins/TimecodeRunFixture.h"

#include "plugins/vinyl/timecode/TimecodeEngine.h"

#include <algorithm>

using namespace Zelvora::Timecode;

std::vector<TimecodeResult> runTimecodeEngine(const TimecodeSignal& signal, int32_t type, double sampleRate,
                                              int32_t callFrames, bool absolute)
{
    TimecodeEngine* engine = TimecodeEngine_create(callFrames, sampleRate);
    TimecodeEngine_setType(engine, type);
    TimecodeEngine_enableAbsolute(engine, absolute);
    std::vector<TimecodeResult> results;
    double speeds[64], qualities[64], positions[64];
    const int64_t total = int64_t(signal.left.size());
    // Only full blocks run: 1000 samples in calls of 512 give one call, and the last 488 are left
    // out.
    for (int64_t start = 0; start + callFrames <= total; start += callFrames) {
        // Set anew for each call, since it passes the array capacity in and brings the number of
        // results back.
        int32_t count = 64;
        TimecodeEngine_process(engine, signal.left.data() + start, signal.right.data() + start, callFrames, speeds,
                               qualities, positions, &count);
        // One result per 32 input samples; result i closes the i-th 32-sample step of the call.
        for (int32_t i = 0; i < count; ++i)
            results.push_back({start + int64_t(i + 1) * 32, speeds[i], qualities[i], positions[i]});
    }
    TimecodeEngine_free(engine);
    return results;
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    // Only the middle element needs its sorted place. An even size takes the upper middle:
    // {1,2,3,4} gives 3.
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}
