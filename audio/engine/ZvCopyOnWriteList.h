// ZvCopyOnWriteList: a small list read by any thread (the audio thread included) while other
// threads change it. Readers walk an immutable snapshot without locking or freeing; a writer
// publishes a changed copy by an atomic swap. Each entry counts the calls under way on it, so a
// writer waits only for the calls of the entries it removes: a reader held inside one entry's
// call holds up no writer that leaves that entry in place. Old snapshots are kept until a writer
// sees no reader at all, and freed then. Owned by the registry that uses it; writers on
// controlling threads only.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Zelvora::AudioUnit {

namespace CopyOnWriteDetail {
// How many lists the calling thread is reading right now. A writer inside a reader must not
// wait for calls to finish (it could wait for itself, or for a reader waiting for it).
inline thread_local uint32_t readDepth = 0;
} // namespace CopyOnWriteDetail

template <std::equality_comparable Entry>
class ZvCopyOnWriteList
{
public:
    ZvCopyOnWriteList() : current_(new Snapshot) {}
    ~ZvCopyOnWriteList()
    {
        // No reader is left when the owner goes.
        const Snapshot* current = current_.load();
        for (Slot* slot : *current)
            delete slot;
        delete current;
        freeRetired();
    }
    ZvCopyOnWriteList(const ZvCopyOnWriteList&) = delete;
    ZvCopyOnWriteList& operator=(const ZvCopyOnWriteList&) = delete;

    // Any thread, audio thread included: calls visit(entry) for each entry of the snapshot in
    // force when it starts, except those removed meanwhile. Takes no lock and allocates nothing.
    template <class Visit>
    void forEach(Visit&& visit) const noexcept
    {
        const Reading reading(readers_);
        const Snapshot* snapshot = current_.load(std::memory_order_seq_cst);
        for (Slot* slot : *snapshot) {
            // The call is counted before the removal is looked at: a writer that marks the entry
            // removed either sees this call and waits for it, or this reader sees the mark.
            const Calling calling(*slot);
            if (!slot->removed.load(std::memory_order_seq_cst))
                visit(std::as_const(slot->entry));
        }
    }

    // Not on the audio thread. Copies the entries, lets edit(vector&) change the copy and
    // publishes it. Returns once no call on another thread is still under way on an entry the
    // edit removed, and none can start; calls of the entries kept are not waited for. A writer
    // inside a reader on its own thread does not wait at all.
    template <class Edit>
    void update(Edit&& edit)
    {
        std::vector<Slot*> removed;
        const bool mayWait = CopyOnWriteDetail::readDepth == 0;
        {
            std::lock_guard guard(writers_);
            Snapshot* old = current_.load(std::memory_order_acquire);
            std::vector<Entry> entries;
            entries.reserve(old->size());
            for (const Slot* slot : *old)
                entries.push_back(slot->entry);
            edit(entries);

            // An entry left in place keeps its slot, and with it the count of its calls.
            auto* next = new Snapshot;
            next->reserve(entries.size());
            std::vector<bool> kept(old->size(), false);
            for (Entry& entry : entries) {
                Slot* reused = nullptr;
                for (size_t at = 0; at < old->size() && !reused; ++at) {
                    if (!kept[at] && (*old)[at]->entry == entry) {
                        kept[at] = true;
                        reused = (*old)[at];
                    }
                }
                next->push_back(reused ? reused : new Slot{std::move(entry)});
            }
            for (size_t at = 0; at < old->size(); ++at) {
                if (!kept[at]) {
                    (*old)[at]->removed.store(true, std::memory_order_seq_cst);
                    removed.push_back((*old)[at]);
                }
            }
            current_.store(next, std::memory_order_seq_cst);
            retired_.push_back(old);
            retiredSlots_.insert(retiredSlots_.end(), removed.begin(), removed.end());
            if (!mayWait || removed.empty()) {
                freeIfUnread();
                return;
            }
            ++waiting_; // the removed slots stay while this writer looks at them
        }
        // Outside the writers' lock: a call under way may itself add or remove.
        for (const Slot* slot : removed) {
            while (slot->calls.load(std::memory_order_seq_cst) != 0)
                std::this_thread::yield();
        }
        std::lock_guard guard(writers_);
        --waiting_;
        freeIfUnread();
    }

private:
    struct Slot
    {
        Entry entry;
        std::atomic<int32_t> calls{0};
        std::atomic<bool> removed{false};
    };
    using Snapshot = std::vector<Slot*>;

    // The count of readers, released however the walk ends.
    class Reading
    {
    public:
        explicit Reading(std::atomic<int32_t>& readers) noexcept : count_(readers)
        {
            // Up before the snapshot is read: a writer that sees no reader after its swap knows
            // nobody can still be walking an old snapshot.
            count_.fetch_add(1, std::memory_order_seq_cst);
            ++CopyOnWriteDetail::readDepth;
        }
        ~Reading()
        {
            --CopyOnWriteDetail::readDepth;
            count_.fetch_sub(1, std::memory_order_seq_cst);
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        std::atomic<int32_t>& count_;
    };

    // One call on an entry, counted while it lasts.
    class Calling
    {
    public:
        explicit Calling(Slot& slot) noexcept : slot_(slot) { slot_.calls.fetch_add(1, std::memory_order_seq_cst); }
        ~Calling() { slot_.calls.fetch_sub(1, std::memory_order_seq_cst); }
        Calling(const Calling&) = delete;
        Calling& operator=(const Calling&) = delete;

    private:
        Slot& slot_;
    };

    // Under writers_: frees the old snapshots and removed slots once no reader can hold them.
    void freeIfUnread()
    {
        if (waiting_ == 0 && readers_.load(std::memory_order_seq_cst) == 0)
            freeRetired();
    }

    void freeRetired()
    {
        for (const Snapshot* snapshot : retired_)
            delete snapshot;
        retired_.clear();
        for (const Slot* slot : retiredSlots_)
            delete slot;
        retiredSlots_.clear();
    }

    std::atomic<Snapshot*> current_;
    mutable std::atomic<int32_t> readers_{0};
    std::mutex writers_;
    // Under writers_: snapshots replaced and slots removed, not yet freed, and the writers
    // still waiting for calls on slots they removed.
    std::vector<Snapshot*> retired_;
    std::vector<Slot*> retiredSlots_;
    int32_t waiting_ = 0;
};

} // namespace Zelvora::AudioUnit
