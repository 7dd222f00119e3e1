// RunningMedian: short running medians over the last 3 or 5 values, used by the timecode
// engine to smooth the spectral peak bin, the signal level and decoded code words. Owned by
// the speed tracker or the absolute decoder; used on the audio thread, no allocation.
//
//     RunningMedian5 median;
//     int32_t out, spread;
//     median.process(&bin, &out, &spread, 1);   // out: median of the last five bins
#pragma once

#include <cstdint>

namespace Zelvora::Timecode {

template <class T>
class RunningMedian
{
public:
    virtual ~RunningMedian() = default;
    // Pushes each of `count` inputs (the oldest value drops out) and writes the median of the
    // history to `out` and, when `spread` is not null, largest minus smallest. `out` may be `in`.
    virtual void process(const T* in, T* out, T* spread, int32_t count) noexcept = 0;
    virtual void reset() noexcept {}
    virtual int32_t length() const noexcept { return 0; }
};

// Three values, newest first, with a count of values seen since the reset (up to 3).
template <class T>
class RunningMedian3Of : public RunningMedian<T>
{
public:
    void process(const T* in, T* out, T* spread, int32_t count) noexcept override;
    void reset() noexcept override;
    int32_t length() const noexcept override { return 3; }
    T maximum() const noexcept;
    int32_t count() const noexcept { return count_; }

private:
    T history_[3] = {};
    int32_t count_ = 0;
};

// Five values, newest first.
template <class T>
class RunningMedian5Of : public RunningMedian<T>
{
public:
    void process(const T* in, T* out, T* spread, int32_t count) noexcept override;
    void reset() noexcept override;
    int32_t length() const noexcept override { return 5; }

private:
    T history_[5] = {};
};

using RunningMedian3 = RunningMedian3Of<int32_t>;
using RunningMedian5 = RunningMedian5Of<int32_t>;
using RunningMedian3Real = RunningMedian3Of<double>;
using RunningMedian5Real = RunningMedian5Of<double>;

extern template class RunningMedian3Of<int32_t>;
extern template class RunningMedian3Of<double>;
extern template class RunningMedian5Of<int32_t>;
extern template class RunningMedian5Of<double>;

} // namespace Zelvora::Timecode
