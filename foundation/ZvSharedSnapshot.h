// ZvSharedSnapshot: a shared_ptr that one thread replaces while others take copies of it, as
// std::atomic<std::shared_ptr> would hold it. That standard class cannot serve here: this
// standard library's load gives back its lock bit with a relaxed order, so a store right after
// may overwrite the pointer while a load still reads it. Here a mutex held only for the copy or
// the swap orders both; the previous value is released outside it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace Zelvora {

template <typename T>
class ZvSharedSnapshot
{
public:
    ZvSharedSnapshot() = default;
    ZvSharedSnapshot(const ZvSharedSnapshot&) = delete;
    ZvSharedSnapshot& operator=(const ZvSharedSnapshot&) = delete;

    std::shared_ptr<T> load() const
    {
        std::lock_guard guard(mutex_);
        return value_;
    }

    void store(std::shared_ptr<T> value)
    {
        {
            std::lock_guard guard(mutex_);
            value_.swap(value);
        }
        // The previous value, released here: its last holder may free it, never under the lock.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

} // namespace Zelvora
