// ToneDetector and SymbolTimingPicker: how the absolute decoder finds where symbol frames end.
// The detector correlates the last 128 timing samples with a Hann-shaped tone every `hop`
// samples; its power peaks when the window lines up with one frame's steady tone. The picker
// keeps the strongest of each group of 8 detector results. Owned by the decoder; used on the
// audio thread without allocation.
#pragma once

#include <cstdint>
#include <vector>

namespace Zelvora::Timecode {

class ToneDetector
{
public:
    static constexpr int32_t kTaps = 128;

    ToneDetector(const float* cosTable, const float* sinTable);
    virtual ~ToneDetector() = default;

    // Takes samples until `hop` have arrived since the last result: then computes the
    // correlation, sets *count to the samples taken and answers true. Else takes them all and
    // answers false.
    virtual bool feed(const float* in, int32_t* count, int32_t hop) noexcept;
    virtual void reset() noexcept;
    virtual double power() const noexcept { return double(re_) * re_ + double(im_) * im_; }
    virtual void setCoefficients(const float* cosTable, const float* sinTable) noexcept;
    virtual void coefficients(float* cosTable, float* sinTable) const noexcept;

private:
    int32_t writeIndex_ = 0;
    int32_t counter_ = 0;
    float ring_[kTaps] = {};
    float re_ = 0.0f;
    float im_ = 0.0f;
    float cosTable_[kTaps] = {};
    float sinTable_[kTaps] = {};
};

class SymbolTimingPicker
{
public:
    explicit SymbolTimingPicker(int32_t length);
    virtual ~SymbolTimingPicker() = default;

    // Stores the value; every `length` values answers true with the position of the first
    // largest one in index[0], its value in peak[0] and (length - 1 - index) / length in
    // fraction[0]; the earlier results move to index[1], peak[1], fraction[1].
    virtual bool push(double value, int32_t* index, double* peak, double* fraction) noexcept;
    virtual void reset() noexcept;

private:
    std::vector<double> values_;
    int32_t index_ = 0;
    int32_t length_ = 8;
    double inverseLength_ = 0.125;
};

} // namespace Zelvora::Timecode
