// ZvBuffer<T>: the foundation's growable array of plain elements, embedded by value in its
// owner (strings keep their UTF-16 units in one, data objects their bytes). No constructors
// or destructors run for elements. Not locked: the owner guards it where it is shared.
#pragma once

#include "foundation/ZvFatal.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Zelvora {

template <class T>
class ZvBuffer
{
    static_assert(std::is_trivially_copyable_v<T>, "ZvBuffer holds plain elements only");

public:
    // Capacity steps never grow beyond this many elements once the buffer reallocates.
    static constexpr uint32_t kMaxGrowthStep = 1000000;

    ZvBuffer() : data_(allocateEmpty()) {}

    ZvBuffer(const T* elements, uint32_t n)
        : count_(n), capacity_(n), step_(n < 2 ? 1 : n / 2)
    {
        data_ = static_cast<T*>(ZvCheckedMalloc(sizeof(T) * std::max<uint32_t>(n, 1), "ZvBuffer"));
        if (n && elements)
            std::memmove(data_, elements, sizeof(T) * n);
        else if (n)
            std::memset(data_, 0, sizeof(T) * n);
    }

    virtual ~ZvBuffer() { freeData(); }

    ZvBuffer(const ZvBuffer&) = delete;
    ZvBuffer& operator=(const ZvBuffer&) = delete;

    uint32_t count() const noexcept { return count_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    uint32_t capacity() const noexcept { return capacity_; }
    uint32_t growthStep() const noexcept { return step_; }
    bool ownsData() const noexcept { return owns_; }

    // Within the block the buffer holds (an empty buffer still has room for one element).
    T& operator[](uint32_t i) noexcept
    {
        assert(i < std::max<uint32_t>(capacity_, 1));
        return data_[i];
    }
    const T& operator[](uint32_t i) const noexcept
    {
        assert(i < std::max<uint32_t>(capacity_, 1));
        return data_[i];
    }

    // Takes over a heap block (from malloc) of n elements; frees it later only when `owns`.
    // Count and capacity become n, the step n / 2 (at least 1).
    void adopt(T* elements, uint32_t n, bool owns)
    {
        freeData();
        if (!elements) {
            data_ = allocateEmpty();
            count_ = capacity_ = 0;
            owns_ = true;
            step_ = 1;
            return;
        }
        data_ = elements;
        count_ = capacity_ = n;
        owns_ = owns;
        step_ = n < 2 ? 1 : n / 2;
    }

    // n < 0 changes nothing. Grows the capacity by the growth step when needed; new elements
    // are zero. Shrinking keeps the capacity.
    void setLength(int64_t n)
    {
        if (n < 0)
            return;
        // Callers check their sizes: a longer length would be cut to its low 32 bits.
        assert(n <= int64_t(UINT32_MAX));
        const auto wanted = static_cast<uint32_t>(n);
        if (wanted > capacity_) {
            const uint64_t grown = std::max<uint64_t>(wanted, uint64_t(capacity_) + step_);
            const auto newCapacity = static_cast<uint32_t>(grown > UINT32_MAX ? wanted : grown);
            reallocate(newCapacity);
            step_ = std::clamp<uint32_t>(newCapacity / 2, 1, kMaxGrowthStep);
        }
        if (wanted > count_)
            std::memset(data_ + count_, 0, sizeof(T) * (wanted - count_));
        count_ = wanted;
    }

    // Writes n elements at index, growing when they reach past the end. Nothing when index is
    // beyond the count or n is 0. The source may lie inside the buffer.
    void replace(uint32_t index, uint32_t n, const T* source)
    {
        if (index > count_ || n == 0 || !source)
            return;
        SourceCopy aside(*this, source, n);
        if (uint64_t(index) + n > count_)
            setLength(int64_t(index) + n);
        assert(uint64_t(index) + n <= count_);
        std::memmove(data_ + index, aside.get(), sizeof(T) * n);
    }

    void append(const T* source, int64_t n)
    {
        if (!source || n < 0)
            return;
        const uint32_t at = count_;
        SourceCopy aside(*this, source, uint32_t(n));
        setLength(int64_t(count_) + n);
        if (n)
            std::memmove(data_ + at, aside.get(), sizeof(T) * uint32_t(n));
    }

    void assign(const T* source, uint32_t n)
    {
        if (!source)
            return;
        SourceCopy aside(*this, source, n);
        setLength(n);
        if (n)
            std::memmove(data_, aside.get(), sizeof(T) * n);
    }

    // Replaces `oldCount` elements at `location` by `newCount` elements from `source`,
    // moving the tail. Nothing when location lies beyond the count or the range runs past it.
    void replaceRange(uint32_t location, uint32_t oldCount, const T* source, uint32_t newCount)
    {
        if (location > count_ || uint64_t(location) + oldCount > count_)
            return;
        const uint32_t tail = count_ - location - oldCount;
        if (newCount > oldCount) {
            SourceCopy aside(*this, source, newCount);
            setLength(int64_t(count_) + (newCount - oldCount));
            assert(uint64_t(location) + newCount + tail == count_);
            std::memmove(data_ + location + newCount, data_ + location + oldCount, sizeof(T) * tail);
            if (newCount)
                std::memmove(data_ + location, aside.get(), sizeof(T) * newCount);
        } else {
            SourceCopy aside(*this, source, newCount);
            if (newCount)
                std::memmove(data_ + location, aside.get(), sizeof(T) * newCount);
            std::memmove(data_ + location + newCount, data_ + location + oldCount, sizeof(T) * tail);
            count_ -= oldCount - newCount;
        }
    }

    bool isEqual(const ZvBuffer& other) const noexcept
    {
        if (data_ == other.data_)
            return true;
        return count_ == other.count_ &&
               (count_ == 0 || std::memcmp(data_, other.data_, sizeof(T) * count_) == 0);
    }

    // Frees owned data and returns to the empty state.
    void clear()
    {
        freeData();
        data_ = allocateEmpty();
        count_ = capacity_ = 0;
        owns_ = true;
        step_ = 1;
    }

    // Makes room for at least n elements without changing the count; the step becomes
    // n / 2 (at least 1) when it grows.
    void reserve(uint32_t n)
    {
        if (n <= capacity_)
            return;
        reallocate(n);
        step_ = std::max<uint32_t>(n / 2, 1);
    }

private:
    // A copy of a source that lies inside this buffer's own storage, taken before the
    // storage moves; any other source is used as it is.
    class SourceCopy
    {
    public:
        SourceCopy(const ZvBuffer& owner, const T* source, uint32_t n) : source_(source)
        {
            if (n && source >= owner.data_ && source < owner.data_ + owner.count_) {
                copy_ = static_cast<T*>(ZvCheckedMalloc(sizeof(T) * n, "ZvBuffer"));
                std::memcpy(copy_, source, sizeof(T) * n);
                source_ = copy_;
            }
        }
        ~SourceCopy() { std::free(copy_); }
        SourceCopy(const SourceCopy&) = delete;
        SourceCopy& operator=(const SourceCopy&) = delete;
        const T* get() const noexcept { return source_; }

    private:
        const T* source_;
        T* copy_ = nullptr;
    };

    static T* allocateEmpty() { return static_cast<T*>(ZvCheckedCalloc(1, sizeof(T), "ZvBuffer")); }

    void reallocate(uint32_t newCapacity)
    {
        // The elements in use always fit the new block.
        assert(newCapacity >= count_);
        if (owns_) {
            data_ = static_cast<T*>(ZvCheckedRealloc(data_, sizeof(T) * size_t(newCapacity), "ZvBuffer"));
        } else {
            // Wrapped memory is not ours to resize: move into a block of our own.
            T* fresh = static_cast<T*>(ZvCheckedMalloc(sizeof(T) * size_t(newCapacity), "ZvBuffer"));
            std::memcpy(fresh, data_, sizeof(T) * count_);
            data_ = fresh;
            owns_ = true;
        }
        capacity_ = newCapacity;
    }

    void freeData() noexcept
    {
        if (owns_)
            std::free(data_);
        data_ = nullptr;
    }

    // count_ <= capacity_ always; data_ holds max(capacity_, 1) elements.
    uint32_t count_ = 0;
    T* data_ = nullptr;
    bool owns_ = true;
    uint32_t capacity_ = 0;
    uint32_t step_ = 1;
};

} // namespace Zelvora
