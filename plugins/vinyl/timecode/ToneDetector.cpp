/*
 * Correlates a ring of the latest samples with two tables, and picks the strongest of each run of
 * pushed values. Both classes keep their progress between calls, so a signal may be cut into
 * blocks anywhere. After feed answers true, the caller passes the samples left over in another
 * call.
 */
#include "plugins/vinyl/timecode/ToneDetector.h"

#include <algorithm>

namespace Zelvora::Timecode {

ToneDetector::ToneDetector(const float* cosTable, const float* sinTable)
{
    setCoefficients(cosTable, sinTable);
}

// A null pointer leaves that table as it is. The ring is kept, and the next result applies the new
// tables to the whole window.
void ToneDetector::setCoefficients(const float* cosTable, const float* sinTable) noexcept
{
    if (cosTable)
        std::copy(cosTable, cosTable + kTaps, cosTable_);
    if (sinTable)
        std::copy(sinTable, sinTable + kTaps, sinTable_);
}

void ToneDetector::coefficients(float* cosTable, float* sinTable) const noexcept
{
    std::copy(cosTable_, cosTable_ + kTaps, cosTable);
    std::copy(sinTable_, sinTable_ + kTaps, sinTable);
}

void ToneDetector::reset() noexcept
{
    writeIndex_ = 0;
    counter_ = 0;
    std::fill(ring_, ring_ + kTaps, 0.0f);
    re_ = 0.0f;
    im_ = 0.0f;
}

bool ToneDetector::feed(const float* in, int32_t* count, int32_t hop) noexcept
{
    const int32_t available = *count;
    for (int32_t i = 0; i < available; ++i) {
        ring_[writeIndex_] = in[i];
        writeIndex_ = (writeIndex_ + 1) & (kTaps - 1);
        // With hop 32 and 20 samples already counted, a block of 50 answers true after 12, and the
        // next call starts with the other 38.
        if (++counter_ < hop)
            continue;
        counter_ = 0;
        float re = 0.0f;
        float im = 0.0f;
        for (int32_t j = 0; j < kTaps; ++j) {
            // writeIndex_ now points at the oldest sample, so j runs from oldest to newest. The
            // mask wraps correctly only because kTaps is a power of two.
            const float sample = ring_[(writeIndex_ + j) & (kTaps - 1)];
            re += sample * cosTable_[j];
            im += sample * sinTable_[j];
        }
        re_ = re;
        im_ = im;
        *count = i + 1;
        return true;
    }
    return false;
}

SymbolTimingPicker::SymbolTimingPicker(int32_t length)
    : values_(std::size_t(std::max(length, 1)), 0.0), length_(std::max(length, 1)),
      inverseLength_(1.0 / std::max(length, 1))
{
}

void SymbolTimingPicker::reset() noexcept
{
    std::fill(values_.begin(), values_.end(), 0.0);
    index_ = 0;
}

bool SymbolTimingPicker::push(double value, int32_t* index, double* peak, double* fraction) noexcept
{
    values_[std::size_t(index_)] = value;
    if (++index_ < length_)
        return false;
    index_ = 0;
    // The history lives in the caller's two-entry arrays, so the same arrays must come with every
    // call; reset does not clear them.
    index[1] = index[0];
    peak[1] = peak[0];
    fraction[1] = fraction[0];
    int32_t best = 0;
    for (int32_t i = 1; i < length_; ++i)
        if (values_[std::size_t(i)] > values_[std::size_t(best)])
            best = i;
    index[0] = best;
    peak[0] = values_[std::size_t(best)];
    // The peak's distance from the end of the group, as a share of its length: of 8 values, a peak
    // at 5 gives (7 - 5) / 8 = 0.25.
    fraction[0] = (length_ - 1 - best) * inverseLength_;
    return true;
}

} // namespace Zelvora::Timecode
