#include "plugins/vinyl/timecode/TimecodeType.h"

namespace Zelvora::Timecode {

namespace {

constexpr TimecodeType kTypes[kTimecodeTypeCount] = {
    // delay, stages, hop, median, delayed, ratio, highpass, timing bin, tones, bins,
    // bit reversal, inversion, tail, word bits, constellation, k, parity, decoder stages,
    // frame samples, direct limit, confirm limit, speed range
    {256, 1, 16, 5, true, 1.0 / 8, 80.0, 17, 10, {17, 20, 23, 26, 29, 32, 35, 38, 41, 44},
     false, false, 3, 17, Constellation::Psk8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5},
    {256, 1, 16, 5, true, 1.0 / 9, 80.0, 18, 10, {18, 21, 24, 27, 30, 33, 36, 39, 42, 45},
     true, false, 3, 17, Constellation::Psk8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5},
    {256, 1, 16, 3, true, 1.0 / 12, 200.0, 16, 10, {2, 5, 8, 16, 19, 22, 25, 28, 31, 34},
     false, false, 3, 17, Constellation::Psk8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5},
    {128, 0, 32, 3, false, 1.0 / 7, 400.0, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36},
     false, false, 2, 18, Constellation::Psk8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5},
    {128, 0, 32, 3, false, 1.0 / 7, 400.0, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36},
     true, false, 2, 18, Constellation::Psk8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5},
    {128, 0, 32, 5, false, 1.0 / 14, 200.0, 17, 8, {2, 5, 8, 11, 17, 20, 23, 26},
     false, true, 2, 20, Constellation::Qam16, 4, true, 0, 256, 0.2, 0.6, 0.4, 2.0},
    {128, 0, 32, 3, false, 1.0 / 7, 400.0, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36},
     false, true, 2, 18, Constellation::Psk8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5},
};

} // namespace

const TimecodeType* timecodeType(int32_t type) noexcept
{
    if (type < 0 || type >= kTimecodeTypeCount)
        return nullptr;
    return &kTypes[type];
}

} // namespace Zelvora::Timecode
