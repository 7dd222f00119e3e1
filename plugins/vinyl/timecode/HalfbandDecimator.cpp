/*
 * Halves the sample rate once per active stage, for stereo or mono floats. The bits of a sample
 * counter steer the cascade: a stage parks its even samples, and on each odd one it runs both
 * allpass branches and passes their mean on. Filter states, parked samples and the counter last
 * between calls, so a stream may be cut into blocks of any length.
 */
#include "plugins/vinyl/timecode/HalfbandDecimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::Timecode {

namespace {

// One allpass branch. `floor` is added to the inner states so that they never turn denormal
// in the stereo decimator; the mono one runs without it.
inline double runBranch(const double* coefficients, double* state, double x, double floor) noexcept
{
    double a = x + coefficients[0] * state[0];
    const double y = state[0] - coefficients[0] * a;
    for (int32_t i = 1; i < kHalfbandOrder; ++i) {
        a += coefficients[i] * state[i];
        // The old state[i - 1] has already been used, so it can be overwritten here; state[i] must
        // still hold its old value.
        state[i - 1] = state[i] - coefficients[i] * a + floor;
    }
    state[kHalfbandOrder - 1] = a;
    return y;
}

// Runs one input sample through the stages. Answers true with the output in `y` when the last
// stage emits. Both classes share it.
inline bool pushThroughStages(double (*stateA)[kHalfbandOrder], double (*stateB)[kHalfbandOrder],
                              double* held, int32_t stages, int32_t counter, double x, double floor,
                              double* y) noexcept
{
    for (int32_t k = 0; k < stages; ++k) {
        // Bit k tells whether stage k has its pair. With two stages, counts 0 and 2 park at stage
        // 0, count 1 runs stage 0 and parks at stage 1, and count 3 runs both and emits: one
        // output per four inputs.
        if (((counter >> k) & 1) == 0) {
            held[k] = x;
            return false;
        }
        const double a = runBranch(kHalfbandCoefficientsA, stateA[k], x, floor);
        const double b = runBranch(kHalfbandCoefficientsB, stateB[k], held[k], floor);
        x = (a + b) * 0.5;
    }
    *y = x;
    return true;
}

inline float flushDenormal(double value) noexcept
{
    // Narrowing comes first, because a value such as 1e-40 is normal as a double but subnormal as
    // a float.
    const float narrow = float(value);
    return std::fpclassify(narrow) == FP_SUBNORMAL ? 0.0f : narrow;
}

constexpr double kStateFloor = 1e-16;

} // namespace

HalfbandStages::HalfbandStages(int32_t maxStages) : maxStages_(std::clamp(maxStages, 0, kHalfbandMaxStages))
{
    setStages(maxStages_);
}

void HalfbandStages::setStages(int32_t n) noexcept
{
    if (n < 0 || n > maxStages_)
        return;
    stages_ = n;
    mask_ = (1 << n) - 1;
    // Keeps the counter below 2^n. Filter states and parked samples are left as they are.
    counter_ &= mask_;
}

void HalfbandDecimator::reset() noexcept
{
    left_ = Channel{};
    right_ = Channel{};
    counter_ = 0;
}

void HalfbandDecimator::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                int32_t count, int32_t* produced) noexcept
{
    // No stages means a plain copy; memmove allows the buffers to overlap.
    if (stages_ == 0) {
        if (outLeft != inLeft)
            std::memmove(outLeft, inLeft, std::size_t(count) * sizeof(float));
        if (outRight != inRight)
            std::memmove(outRight, inRight, std::size_t(count) * sizeof(float));
        *produced = count;
        return;
    }
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Read both inputs first: the output may overwrite them (in place, written <= i).
        const double xl = inLeft[i];
        const double xr = inRight[i];
        double yl = 0.0;
        double yr = 0.0;
        const bool emitted = pushThroughStages(left_.stateA, left_.stateB, left_.held, stages_, counter_, xl,
                                               kStateFloor, &yl);
        // The result can be ignored: the counter is the same as for the left channel, so both emit
        // together.
        pushThroughStages(right_.stateA, right_.stateB, right_.held, stages_, counter_, xr, kStateFloor, &yr);
        if (emitted) {
            outLeft[written] = flushDenormal(yl);
            outRight[written] = flushDenormal(yr);
            ++written;
        }
        // Only after both channels have run, or they would fall out of step.
        advance();
    }
    *produced = written;
}

void HalfbandDecimatorMono::reset() noexcept
{
    std::memset(stateA_, 0, sizeof stateA_);
    std::memset(stateB_, 0, sizeof stateB_);
    std::memset(held_, 0, sizeof held_);
    counter_ = 0;
}

void HalfbandDecimatorMono::process(const float* in, float* out, int32_t count, int32_t* produced) noexcept
{
    if (stages_ == 0) {
        if (out != in)
            std::memmove(out, in, std::size_t(count) * sizeof(float));
        *produced = count;
        return;
    }
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        double y = 0.0;
        if (pushThroughStages(stateA_, stateB_, held_, stages_, counter_, in[i], 0.0, &y))
            out[written++] = float(y);
        advance();
    }
    *produced = written;
}

} // namespace Zelvora::Timecode
