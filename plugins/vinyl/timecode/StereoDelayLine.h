// StereoDelayLine: a two-channel ring of `size` samples; the timecode engine's input delay
// and the absolute decoder's symbol history. Owned by the engine or the decoder; allocated at
// construction, used on the audio thread without allocation.
//
//     StereoDelayLine delay(256, nullptr, nullptr);
//     delay.exchange(inL, inR, outL, outR, n);   // out = in delayed by 256 samples
#pragma once

#include <cstdint>
#include <vector>

namespace Zelvora::Timecode {

class StereoDelayLine
{
public:
    // Null initial contents mean zeros; otherwise `size` samples per channel, oldest first.
    StereoDelayLine(int32_t size, const float* initialLeft, const float* initialRight);
    virtual ~StereoDelayLine() = default;

    virtual int32_t size() const noexcept { return size_; }
    // Index of the oldest sample, which is also the next to be overwritten.
    virtual int32_t position() const noexcept { return position_; }
    virtual void setPosition(int32_t position) noexcept;
    // Copies min(count, size) samples starting `offset` samples after the oldest, wrapping as
    // often as needed.
    virtual void readAt(float* left, float* right, int32_t count, int32_t offset) const noexcept;
    // Replaces both rings when `count` equals the size (position 0) and answers 0; else -1.
    virtual int32_t load(const float* left, const float* right, int32_t count) noexcept;
    // Zeroes both rings; the position stays.
    virtual void clear() noexcept;
    // Outputs the oldest sample and stores the input in its place, per sample.
    virtual void exchange(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                          int32_t count) noexcept;
    // Stores without output.
    virtual void write(const float* left, const float* right, int32_t count) noexcept;

private:
    std::vector<float> left_;
    std::vector<float> right_;
    int32_t size_ = 0;
    int32_t position_ = 0;
};

} // namespace Zelvora::Timecode
