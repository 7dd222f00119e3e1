/*
 * Keeps parameter changes as immediate events in a linked list sorted by frame offset, and cuts a
 * render into slices at those offsets so that changes fall between slices. A ramp is expanded into
 * steps when it is linked, not while it is rendered. A thread that may neither wait nor allocate
 * can leave its event in a ring, which the next holder of the lock empties before its own work. A
 * render calls beginRender, then nextRenderSlice until it returns false, then endRender; the lock
 * can stay held across all three. The list, the free nodes and the ring's read position are
 * touched only under that lock.
 */
#include "audio/engine/ZvAudioUnitParameterEventList.h"

#include "audio/engine/ZvAudioUnitListeners.h"
#include "foundation/ZvFatal.h"

#include <algorithm>
#include <cassert>

namespace Zelvora::AudioUnit {

namespace {

// Clears the low six bits, so 130 becomes 128. The mask works on the two's complement bits, so
// negative offsets also round downwards: -1 becomes -64.
int32_t roundedDown(int64_t offset) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(offset) & ~uint32_t(ZvAudioUnitParameterEventList::kGranularity - 1));
}

ZvAudioUnitParameterEvent immediate(const ZvAudioUnitParameterEvent& from, int64_t offset, float value) noexcept
{
    ZvAudioUnitParameterEvent event{};
    event.scope = from.scope;
    event.element = from.element;
    event.parameter = from.parameter;
    event.eventType = kZvParameterEventImmediate;
    event.offset = roundedDown(offset);
    event.value = value;
    return event;
}

// Starts false on every thread, so a thread nobody has marked may wait for the lock and grow the
// pool.
thread_local bool tRenderThread = false;
// Its address tells threads apart without asking the system.
thread_local char tThreadTag = 0;

const void* threadTag() noexcept { return &tThreadTag; }

} // namespace

void ZvAudioUnitParameterEventList::markRenderThread(bool marked) noexcept { tRenderThread = marked; }

bool ZvAudioUnitParameterEventList::onRenderThread() noexcept { return tRenderThread; }

ZvAudioUnitParameterEventList::ZvAudioUnitParameterEventList(ZvAudioUnitParameterListeners* owner)
    : owner_(owner), lock_(Threads::ZvLock::newLock())
{
    if (!lock_)
        ZvFatalOutOfMemory("parameter event list lock");
    // A slot whose sequence equals a push position is free for that position, so the first lap
    // needs slot i to start at i.
    for (uint32_t i = 0; i < kRenderRingSlots; ++i)
        ring_[i].sequence.store(i, std::memory_order_relaxed);
    growPool(kInitialNodes);
}

ZvAudioUnitParameterEventList::~ZvAudioUnitParameterEventList() = default;

// Nodes are handed out by address and return to the free list, never to the heap, until the list
// is destroyed. The vector may reallocate, but it moves only the owning pointers, so node
// addresses stay valid.
void ZvAudioUnitParameterEventList::growPool(uint32_t count)
{
    auto block = std::make_unique<Node[]>(count);
    for (uint32_t i = 0; i < count; ++i) {
        block[i].next = freeNodes_;
        freeNodes_ = &block[i];
    }
    freeCount_ += count;
    pool_.push_back(std::move(block));
}

ZvAudioUnitParameterEventList::Node* ZvAudioUnitParameterEventList::takeNode() noexcept
{
    assert(freeNodes_ && freeCount_ > 0);
    Node* node = freeNodes_;
    freeNodes_ = node->next;
    --freeCount_;
    node->previous = node->next = nullptr;
    return node;
}

// Must agree with the number of nodes insertEvent takes, because takeNode only asserts that one is
// left. A ramp of 256 frames needs (254 >> 6) + 2 = 5: four steps and the end value. A ramp of at
// most one frame, read as signed, is just its end value.
uint32_t ZvAudioUnitParameterEventList::nodesFor(const ZvAudioUnitParameterEvent& event) noexcept
{
    if (event.eventType != kZvParameterEventRamp || static_cast<int32_t>(event.duration) <= 1)
        return 1;
    return ((event.duration - 2) >> 6) + 2;
}

void ZvAudioUnitParameterEventList::insertSorted(Node* node) noexcept
{
    Node* after = last_;
    // The search starts at the tail, which is short for events arriving in time order. The strict
    // comparison stops behind an equal offset, so of two changes at one frame the later arrival
    // applies last and wins.
    while (after && after->event.offset > node->event.offset)
        after = after->previous;
    node->previous = after;
    node->next = after ? after->next : first_;
    if (node->next)
        node->next->previous = node;
    else
        last_ = node;
    if (after)
        after->next = node;
    else
        first_ = node;
}

// Overwrites node->next with the free list link, so a caller walking the list has to read the next
// node before calling this.
void ZvAudioUnitParameterEventList::recycle(Node* node) noexcept
{
    if (node->previous)
        node->previous->next = node->next;
    else
        first_ = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        last_ = node->previous;
    node->previous = nullptr;
    node->next = freeNodes_;
    freeNodes_ = node;
    ++freeCount_;
}

bool ZvAudioUnitParameterEventList::insertEvent(const ZvAudioUnitParameterEvent& event, bool mayGrow)
{
    // Nodes are made before any is linked, so a failure leaves the list as it was.
    const uint32_t needed = nodesFor(event);
    if (freeCount_ < needed) {
        if (!mayGrow)
            return false;
        // Makes at least the shortfall, and otherwise 256 nodes for each block already held: the
        // second block has 256, the third 512.
        growPool(std::max(needed - freeCount_, static_cast<uint32_t>(pool_.size()) * kInitialNodes));
    }
    if (event.eventType == kZvParameterEventRamp) {
        const uint32_t duration = event.duration;
        const float start = event.startValue;
        const float target = event.endValue;
        // The change per 64 frames. From 0 to 1 over 256 frames it is 0.25, giving 0, 0.25, 0.5
        // and 0.75 at frames 0, 64, 128 and 192, then 1 at 256. With a duration of 0 the result is
        // meaningless, but no step uses it.
        const float step = (target - start) / static_cast<float>(duration) * 64.0f;
        uint32_t steps = 0;
        if (static_cast<int32_t>(duration) > 1) {
            steps = ((duration - 2) >> 6) + 1;
            float value = start;
            for (uint32_t k = 0; k < steps; ++k) {
                Node* node = takeNode();
                node->event = immediate(event, int64_t(event.offset) + int64_t(k) * kGranularity, value);
                insertSorted(node);
                value += step;
            }
        }
        Node* last = takeNode();
        // Stores the target itself rather than the running sum, so rounding in the additions
        // cannot leave the parameter beside its end value.
        last->event = immediate(event, int64_t(event.offset) + int64_t(steps) * kGranularity, target);
        insertSorted(last);
    } else {
        Node* node = takeNode();
        node->event = immediate(event, event.offset, event.value);
        insertSorted(node);
    }
    return true;
}

// The slot's sequence tells its state for a position p: p means free, p + 1 filled, and p + 256
// emptied for the next lap. Slot 0 thus goes 0, 1, 256. The index mask works only while the slot
// count is a power of two.
bool ZvAudioUnitParameterEventList::pushRing(const ZvAudioUnitParameterEvent& event) noexcept
{
    uint32_t position = ringPushed_.load(std::memory_order_relaxed);
    for (;;) {
        RingSlot& slot = ring_[position & (kRenderRingSlots - 1)];
        const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<int32_t>(sequence - position);
        if (lead == 0) {
            // Winning the exchange reserves the slot for this thread alone. On failure the
            // exchange has reloaded the position, and the loop tries again with that slot.
            if (ringPushed_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.event = event;
                // Publishes the event: the release pairs with the acquire in drainRing, so a
                // reader that sees position + 1 also sees the whole event.
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lead < 0) {
            // The slot still holds the event pushed one lap earlier, so the ring is full.
            return false;
        } else {
            // Another thread has already taken this position, so the push starts again from the
            // current one.
            position = ringPushed_.load(std::memory_order_relaxed);
        }
    }
}

bool ZvAudioUnitParameterEventList::drainRing(bool mayGrow) noexcept
{
    for (;;) {
        RingSlot& slot = ring_[ringPopped_ & (kRenderRingSlots - 1)];
        const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        // Empty, or the next event is still being written (it comes with the next drain).
        if (sequence != ringPopped_ + 1)
            return true;
        bool inserted = false;
        try {
            inserted = insertEvent(slot.event, mayGrow);
        } catch (...) {
            // Growing failed off the render thread: the event waits for a later drain.
        }
        // The read position has not moved, so this event stays at the front and nothing behind it
        // can overtake it.
        if (!inserted)
            return false;
        // Frees the slot for the push one lap ahead. It comes after insertEvent has copied the
        // event, since a pusher may overwrite the slot from here on.
        slot.sequence.store(ringPopped_ + kRenderRingSlots, std::memory_order_release);
        ++ringPopped_;
    }
}

bool ZvAudioUnitParameterEventList::renderingHere() const noexcept
{
    // Relaxed order is enough: a thread only asks whether the tag is its own, and no other thread
    // stores that tag.
    return renderingThread_.load(std::memory_order_relaxed) == threadTag();
}

// Each true result has to be matched by one unlock, also in the nested case.
bool ZvAudioUnitParameterEventList::acquire() noexcept
{
    // The thread rendering this list holds it already: lock() only adds a level.
    if (!onRenderThread() || renderingHere()) {
        lock_->lock();
        return true;
    }
    return lock_->tryLock();
}

void ZvAudioUnitParameterEventList::scheduleEvent(const ZvAudioUnitParameterEvent* source, ZvAudioUnit* unit)
{
    if (!source)
        return;
    const ZvAudioUnitParameterEvent event = *source;
    const float target = event.eventType == kZvParameterEventRamp ? event.endValue : event.value;
    const bool mayGrow = !onRenderThread();
    bool queued = false;
    if (acquire()) {
        // Events the ring holds are older: they go first, and a new one waits behind them.
        queued = drainRing(mayGrow) && insertEvent(event, mayGrow);
        if (!queued)
            queued = pushRing(event);
        lock_->unlock();
    } else {
        // A ramp takes a single slot here, whatever its length; it is split into steps when the
        // ring is drained.
        queued = pushRing(event);
    }
    // A dropped event never reaches the list, so listeners are not told of a value that will not
    // be set.
    if (!queued) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Outside the lock: listeners may schedule in turn.
    if (owner_)
        owner_->notify(unit, event.parameter, event.scope, event.element, target);
}

bool ZvAudioUnitParameterEventList::findEvent(uint32_t parameter, uint32_t scope, uint32_t element,
                                              ZvAudioUnitParameterEvent* out)
{
    return copyPendingEvent(parameter, scope, element, out, false);
}

bool ZvAudioUnitParameterEventList::lastEventFor(uint32_t parameter, uint32_t scope, uint32_t element,
                                                 ZvAudioUnitParameterEvent* out)
{
    return copyPendingEvent(parameter, scope, element, out, true);
}

uint32_t ZvAudioUnitParameterEventList::withdrawEvents(uint32_t parameter, uint32_t scope, uint32_t element,
                                                       float value)
{
    if (!acquire())
        return 0;
    // What the render threads left in the ring may hold such an event too.
    drainRing(!onRenderThread());
    uint32_t withdrawn = 0;
    for (Node* node = first_; node;) {
        Node* next = node->next;
        const auto& e = node->event;
        // Compares floats exactly, so a ramp step goes only if its accumulated value equals the
        // given one bit for bit or as a signed zero.
        if (e.parameter == parameter && e.scope == scope && e.element == element && e.value == value) {
            recycle(node);
            ++withdrawn;
        }
        node = next;
    }
    lock_->unlock();
    return withdrawn;
}

bool ZvAudioUnitParameterEventList::copyPendingEvent(uint32_t parameter, uint32_t scope, uint32_t element,
                                                     ZvAudioUnitParameterEvent* out, bool last)
{
    if (!acquire())
        return false;
    drainRing(!onRenderThread());
    bool found = false;
    // The list is sorted by offset, so the first match from either end is the earliest or the
    // latest change. Ramps are already split, so the copy is an immediate event, and `out` is left
    // alone when nothing matches.
    for (Node* node = last ? last_ : first_; node; node = last ? node->previous : node->next) {
        const auto& e = node->event;
        if (e.parameter == parameter && e.scope == scope && e.element == element) {
            if (out)
                *out = e;
            found = true;
            break;
        }
    }
    lock_->unlock();
    return found;
}

void ZvAudioUnitParameterEventList::beginRender(uint32_t frames) noexcept
{
    // tryLock only: a scheduler holds the list for a few list operations, and a render that
    // finds it busy simply applies its events one buffer later.
    renderHoldsLock_ = lock_->tryLock();
    if (renderHoldsLock_) {
        // Lets acquire() recognise this thread, so calls made from setParameter during the render
        // nest on the lock instead of being turned away.
        renderingThread_.store(threadTag(), std::memory_order_relaxed);
        drainRing(!onRenderThread());
    }
    renderFrames_ = frames;
    remainingFrames_ = frames;
    cursor_ = 0;
}

bool ZvAudioUnitParameterEventList::nextRenderSlice(uint32_t* sliceStart, uint32_t* sliceFrames,
                                                    ZvAudioUnit* unit) noexcept
{
    if (remainingFrames_ == 0)
        return false;
    *sliceStart = cursor_;
    // Without the lock the list may be changing under another thread, so it is not even read: the
    // whole render becomes one slice.
    if (!renderHoldsLock_) {
        *sliceFrames = remainingFrames_;
        cursor_ = renderFrames_;
        remainingFrames_ = 0;
        return true;
    }
    uint32_t total = 0;
    // Usually runs once. With 480 frames and events at 0 and 448, the first pass ends at 448 and
    // leaves 32 frames, so a second pass applies the event at 448 and the slice covers all 480.
    do {
        int64_t limit = renderFrames_;
        // Finds the nearest event beyond the cursor, which ends the slice if it lies inside this
        // render. Sorting makes the first such node the nearest.
        for (Node* node = first_; node; node = node->next) {
            if (node->event.offset > int64_t(cursor_)) {
                if (node->event.offset < limit)
                    limit = node->event.offset;
                break;
            }
        }
        const auto frames = static_cast<uint32_t>(limit - cursor_);
        applyingAt_ = cursor_;
        applying_ = true;
        // Also takes events at or before the cursor, so overdue changes apply at the start of the
        // slice.
        while (first_ && first_->event.offset < limit) {
            const auto& e = first_->event;
            unit->setParameter(e.parameter, e.scope, e.element, e.value);
            recycleFirst();
        }
        applying_ = false;
        remainingFrames_ -= frames;
        cursor_ = static_cast<uint32_t>(limit);
        total += frames;
        // A tail under 64 frames is rendered with this slice; its events apply at its start.
    } while (remainingFrames_ != 0 && remainingFrames_ < kGranularity);
    *sliceFrames = total;
    return true;
}

void ZvAudioUnitParameterEventList::endRender() noexcept
{
    if (!renderHoldsLock_)
        return;
    for (Node* node = first_; node; node = node->next) {
        auto& offset = node->event.offset;
        if (static_cast<uint32_t>(offset) < renderFrames_)
            continue;
        if (renderFrames_ < kGranularity) {
            offset = 0;
        } else {
            // After a render of 480 frames an event at 576 moves to 96, and one at 512 moves to 32
            // and then to 0. Offsets can therefore leave the 64-frame grid here.
            offset = static_cast<int32_t>(static_cast<uint32_t>(offset) - renderFrames_);
            if (offset < int32_t(kGranularity))
                offset = 0;
        }
    }
    renderHoldsLock_ = false;
    // Cleared before the unlock: afterwards another thread could already have begun a render, and
    // its tag would be wiped.
    renderingThread_.store(nullptr, std::memory_order_relaxed);
    lock_->unlock();
}

} // namespace Zelvora::AudioUnit
