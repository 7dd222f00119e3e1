/*
 * Keeps the last size_ stereo samples in two rings that share one position_, the oldest sample and
 * the next to be overwritten. exchange and write move it on as they store, while readAt counts its
 * offset from it and leaves it alone. Every path that sets position_ keeps it within 0 to size_ -
 * 1, because the element accesses are unchecked.
 */
#include "plugins/vinyl/timecode/StereoDelayLine.h"

#include <algorithm>
#include <cassert>

namespace Zelvora::Timecode {

// A size below 1 becomes 1, so the modulo steps never divide by zero; initial contents must hold
// that many samples.
StereoDelayLine::StereoDelayLine(int32_t size, const float* initialLeft, const float* initialRight)
    : left_(std::size_t(std::max(size, 1)), 0.0f), right_(std::size_t(std::max(size, 1)), 0.0f),
      size_(std::max(size, 1))
{
    if (initialLeft)
        std::copy(initialLeft, initialLeft + size_, left_.begin());
    if (initialRight)
        std::copy(initialRight, initialRight + size_, right_.begin());
}

void StereoDelayLine::setPosition(int32_t position) noexcept
{
    // The remainder keeps the sign of position, so size_ is added before the second one: -1 in a
    // ring of 256 gives 255.
    position_ = ((position % size_) + size_) % size_;
}

void StereoDelayLine::readAt(float* left, float* right, int32_t count, int32_t offset) const noexcept
{
    const int32_t n = std::min(count, size_);
    // The 64-bit sum cannot overflow. The remainder is above -size_ and below size_, so adding
    // size_ once is enough.
    int32_t index = int32_t((int64_t(position_) + offset) % size_);
    if (index < 0)
        index += size_;
    for (int32_t i = 0; i < n; ++i) {
        left[i] = left_[std::size_t(index)];
        right[i] = right_[std::size_t(index)];
        if (++index == size_)
            index = 0;
    }
}

int32_t StereoDelayLine::load(const float* left, const float* right, int32_t count) noexcept
{
    if (count != size_)
        return -1;
    std::copy(left, left + count, left_.begin());
    std::copy(right, right + count, right_.begin());
    position_ = 0;
    return 0;
}

void StereoDelayLine::clear() noexcept
{
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
}

void StereoDelayLine::exchange(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                               int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t(position_);
        // Read before writing: in and out may be the same buffers.
        const float inL = inLeft[i];
        const float inR = inRight[i];
        outLeft[i] = left_[at];
        outRight[i] = right_[at];
        left_[at] = inL;
        right_[at] = inR;
        if (++position_ == size_)
            position_ = 0;
    }
}

void StereoDelayLine::write(const float* left, const float* right, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t(position_);
        left_[at] = left[i];
        right_[at] = right[i];
        if (++position_ == size_)
            position_ = 0;
    }
    assert(position_ >= 0 && position_ < size_);
}

} // namespace Zelvora::Timecode
