// HalfbandDecimator / HalfbandDecimatorMono: polyphase half-band IIR decimators that halve the
// rate once per stage, each stage two allpass branches of order 2. Owned by the speed tracker
// or the absolute decoder; process runs on the audio thread without allocation and may work
// in place.
//
//     HalfbandDecimator decimator(1);
//     int produced = 0;
//     decimator.process(l, r, l, r, 64, &produced);   // produced == 32
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

// The two branch coefficient sets shared by both decimators.
inline constexpr int32_t kHalfbandOrder = 2;
inline constexpr double kHalfbandCoefficientsA[kHalfbandOrder] = {0.216940906255, 0.918076321803};
inline constexpr double kHalfbandCoefficientsB[kHalfbandOrder] = {0.620488245554, 0.992832812075};
inline constexpr int32_t kHalfbandMaxStages = 4;

// What both decimators share: how many stages run and where the sample counter stands.
class HalfbandStages
{
public:
    virtual ~HalfbandStages() = default;
    virtual int32_t stages() const noexcept { return stages_; }
    // Ignored unless 0 <= n <= maxStages.
    virtual void setStages(int32_t n) noexcept;
    virtual int32_t orderA() const noexcept { return kHalfbandOrder; }
    virtual int32_t orderB() const noexcept { return kHalfbandOrder; }
    virtual int32_t counter() const noexcept { return counter_; }
    virtual void setCounter(int32_t counter) noexcept { counter_ = counter & mask_; }

protected:
    // Starts with `maxStages` stages in use (at most kHalfbandMaxStages).
    explicit HalfbandStages(int32_t maxStages);
    void advance() noexcept { counter_ = (counter_ + 1) & mask_; }

    int32_t stages_ = 0;
    int32_t maxStages_ = 0;
    int32_t counter_ = 0;
    int32_t mask_ = 0;
};

class HalfbandDecimator : public HalfbandStages
{
public:
    explicit HalfbandDecimator(int32_t maxStages) : HalfbandStages(maxStages) {}

    // Produces count / 2^stages samples on average; the number written goes to `produced`.
    virtual void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int32_t count, int32_t* produced) noexcept;
    virtual void reset() noexcept;

private:
    struct Channel
    {
        double stateA[kHalfbandMaxStages][kHalfbandOrder] = {};
        double stateB[kHalfbandMaxStages][kHalfbandOrder] = {};
        double held[kHalfbandMaxStages] = {};
    };

    Channel left_;
    Channel right_;
};

class HalfbandDecimatorMono : public HalfbandStages
{
public:
    explicit HalfbandDecimatorMono(int32_t maxStages) : HalfbandStages(maxStages) {}

    virtual void process(const float* in, float* out, int32_t count, int32_t* produced) noexcept;
    virtual void reset() noexcept;

private:
    double stateA_[kHalfbandMaxStages][kHalfbandOrder] = {};
    double stateB_[kHalfbandMaxStages][kHalfbandOrder] = {};
    double held_[kHalfbandMaxStages] = {};
};

} // namespace Zelvora::Timecode
