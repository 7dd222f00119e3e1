/*
 * A ring of numbered slots that works without locks: producers claim positions by compare-and-swap
 * on enqueue_, and the single consumer follows with dequeue_. The number of a slot goes from p
 * (free) to p + 1 (filled) to p + 256 (free for the next lap).
 */
#include "app/ZvDeckDeferredWork.h"

static_assert((ZvDeckDeferredWork::kCapacity & (ZvDeckDeferredWork::kCapacity - 1)) == 0);

ZvDeckDeferredWork::ZvDeckDeferredWork() noexcept
{
    for (uint32_t i = 0; i < kCapacity; ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

// Each slot's sequence says whose turn it is: equal to the position a producer wants, the slot
// is free; one more, it holds a record for the consumer at that position.
bool ZvDeckDeferredWork::push(const Record& record) noexcept
{
    uint32_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[position & (kCapacity - 1)];
        const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        // The signed difference stays right when the counters wrap. On a full ring, position 256
        // finds slot 0 still numbered 1, which gives -255.
        const auto difference = int32_t(sequence - position);
        if (difference == 0) {
            if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.record = record;
                // Published only after the record is written; the consumer's acquire load pairs
                // with this store.
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = enqueue_.load(std::memory_order_relaxed);
        }
    }
}

bool ZvDeckDeferredWork::pop(Record* out) noexcept
{
    const uint32_t position = dequeue_.load(std::memory_order_relaxed);
    Slot& slot = slots_[position & (kCapacity - 1)];
    // A slot claimed but not yet filled also stops here, so records leave in the order of their
    // positions.
    if (slot.sequence.load(std::memory_order_acquire) != position + 1)
        return false;
    *out = slot.record;
    slot.sequence.store(position + kCapacity, std::memory_order_release);
    dequeue_.store(position + 1, std::memory_order_relaxed);
    return true;
}
