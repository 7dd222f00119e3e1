// ZvCopyOnWriteList: a small list read by any thread (the audio thread included) while other
// threads change it. Readers walk an immutable snapshot without locking or freeing; a writer
// publishes a changed copy by an atomic swap and frees the old one once no reader can hold it.
// Owned by the registry that uses it; writers on controlling threads only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Zelvora::AudioUnit {

namespace CopyOnWriteDetail {
// How many lists the calling thread is reading right now. A writer inside a reader must not
// wait for readers to finish (it would wait for itself).
inline thread_local uint32_t readDepth = 0;
} // namespace CopyOnWriteDetail

template <class Entry>
class ZvCopyOnWriteList
{
public:
    ZvCopyOnWriteList() : current_(new std::vector<Entry>) {}
    ~ZvCopyOnWriteList()
    {
        delete current_.load();
        for (auto* snapshot : retired_)
            delete snapshot;
    }
    ZvCopyOnWriteList(const ZvCopyOnWriteList&) = delete;
    ZvCopyOnWriteList& operator=(const ZvCopyOnWriteList&) = delete;

    // Any thread, audio thread included: calls visit(entry) for each entry of the snapshot in
    // force when it starts. Takes no lock and allocates nothing.
    template <class Visit>
    void forEach(Visit&& visit) const noexcept
    {
        // The count goes up before the pointer is read: a writer that sees no reader after its
        // swap knows nobody can still be walking the old snapshot.
        readers_.fetch_add(1, std::memory_order_seq_cst);
        ++CopyOnWriteDetail::readDepth;
        const std::vector<Entry>* snapshot = current_.load(std::memory_order_seq_cst);
        for (const Entry& entry : *snapshot)
            visit(entry);
        --CopyOnWriteDetail::readDepth;
        readers_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Not on the audio thread. Copies the entries, lets edit(vector&) change the copy and
    // publishes it. Returns after every reader on another thread that might still see the
    // old entries has finished, so a removed entry is not used after this returns (except by
    // a reader on the calling thread itself).
    template <class Edit>
    void update(Edit&& edit)
    {
        std::vector<std::vector<Entry>*> toFree;
        {
            std::lock_guard guard(writers_);
            auto* next = new std::vector<Entry>(*current_.load(std::memory_order_acquire));
            edit(*next);
            retired_.push_back(current_.exchange(next, std::memory_order_seq_cst));
            if (CopyOnWriteDetail::readDepth != 0)
                return;  // freed by a later writer that can wait
            toFree.swap(retired_);
        }
        // Waiting outside the writers' lock: a reader's listener may itself add or remove.
        while (readers_.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
        for (auto* snapshot : toFree)
            delete snapshot;
    }

private:
    std::atomic<std::vector<Entry>*> current_;
    mutable std::atomic<int32_t> readers_{0};
    std::mutex writers_;
    std::vector<std::vector<Entry>*> retired_;  // under writers_
};

} // namespace Zelvora::AudioUnit
