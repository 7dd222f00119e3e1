#include "plugins/vinyl/timecode/RunningMedian.h"

#include <algorithm>

namespace Zelvora::Timecode {

namespace {

// Pushes `value` in front of the history, dropping the oldest, and answers the median and
// the spread of the new history. Sorting a copy of at most five values is exact and cheap.
template <class T, int N>
T pushAndSelect(T (&history)[N], T value, T* spread) noexcept
{
    for (int i = N - 1; i > 0; --i)
        history[i] = history[i - 1];
    history[0] = value;
    T sorted[N];
    std::copy(history, history + N, sorted);
    std::sort(sorted, sorted + N);
    if (spread)
        *spread = sorted[N - 1] - sorted[0];
    return sorted[N / 2];
}

} // namespace

template <class T>
void RunningMedian3Of<T>::process(const T* in, T* out, T* spread, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        T* spreadOut = spread ? spread + i : nullptr;
        out[i] = pushAndSelect(history_, in[i], spreadOut);
        if (count_ < 3)
            ++count_;
    }
}

template <class T>
void RunningMedian3Of<T>::reset() noexcept
{
    std::fill(history_, history_ + 3, T{});
    count_ = 0;
}

template <class T>
T RunningMedian3Of<T>::maximum() const noexcept
{
    return std::max({history_[0], history_[1], history_[2]});
}

template <class T>
void RunningMedian5Of<T>::process(const T* in, T* out, T* spread, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = pushAndSelect(history_, in[i], spread ? spread + i : nullptr);
}

template <class T>
void RunningMedian5Of<T>::reset() noexcept
{
    std::fill(history_, history_ + 5, T{});
}

template class RunningMedian3Of<int32_t>;
template class RunningMedian3Of<double>;
template class RunningMedian5Of<int32_t>;
template class RunningMedian5Of<double>;

} // namespace Zelvora::Timecode
