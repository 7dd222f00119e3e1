/*
 * Turns a fader position into decibels and tests whether that lies less than 1 dB from the mixer's
 * volume.
 */
#include "plugins/framework/ZvFaderVolume.h"

#include <cmath>

namespace Zelvora {

namespace {

constexpr double kVolumeSpanDb = 51.0;
constexpr float kVolumeTopDb = -45.0f;
constexpr float kTakeoverDb = 1.0f;

} // namespace

float zvFaderVolumeDb(double position) noexcept
{
    // Position 0 gives 25.5 - 45 = -19.5 dB; position 1 gives exactly -45, which becomes silence.
    const auto decibels = float((1.0 - position) * 0.5 * kVolumeSpanDb + kVolumeTopDb);
    return decibels == kVolumeTopDb ? kFaderVolumeSilenceDb : decibels;
}

bool zvFaderVolumeReaches(float decibels, float volume) noexcept
{
    return std::fabs(decibels - volume) < kTakeoverDb;
}

} // namespace Zelvora
