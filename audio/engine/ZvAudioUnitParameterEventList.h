// ZvAudioUnitParameterEventList: the hand-off of scheduled parameter changes from the threads
// that schedule them to the audio thread that applies them at their frame during render.
// Owned by its unit; scheduleEvent and findEvent on controlling threads or on a marked render
// thread, the render operations on the audio thread, which never blocks on it and never
// allocates or frees.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zelvora::AudioUnit {

class ZvAudioUnitParameterListeners;

class ZvAudioUnitParameterEventList
{
public:
    // Events are applied in 64-frame steps; offsets are rounded down to this grid.
    static constexpr uint32_t kGranularity = 64;
    // Nodes made up front; more are made by scheduleEvent (never on the audio thread).
    static constexpr uint32_t kInitialNodes = 256;

    // Events a render thread queues while the list is busy, until the next beginRender.
    static constexpr uint32_t kRenderRingSlots = 256;

    // `owner` is told of every scheduled event; not owned, may be null.
    explicit ZvAudioUnitParameterEventList(ZvAudioUnitParameterListeners* owner);
    virtual ~ZvAudioUnitParameterEventList();
    ZvAudioUnitParameterEventList(const ZvAudioUnitParameterEventList&) = delete;
    ZvAudioUnitParameterEventList& operator=(const ZvAudioUnitParameterEventList&) = delete;

    // The soundcard unit marks the thread its device renders on for the length of a cycle;
    // on a marked thread the list never waits and never allocates.
    static void markRenderThread(bool marked) noexcept;
    static bool onRenderThread() noexcept;
    // Marks the calling thread until the scope ends (restoring the mark it found).
    class RenderThreadScope
    {
    public:
        RenderThreadScope() noexcept : previous_(onRenderThread()) { markRenderThread(true); }
        ~RenderThreadScope() { markRenderThread(previous_); }
        RenderThreadScope(const RenderThreadScope&) = delete;
        RenderThreadScope& operator=(const RenderThreadScope&) = delete;

    private:
        bool previous_;
    };

    // Queues an immediate event at its offset rounded down to 64, or a ramp as immediate steps
    // every 64 frames ending with the end value; then tells the owner of (unit, parameter,
    // scope, element, target value). Off the render thread it waits for at most one render and
    // may grow the pool. On a marked render thread it only tries the lock and takes free nodes;
    // when the list is busy (or the pool empty) the event goes to a fixed ring that the next
    // beginRender (or any holder of the list) moves into the list, in arrival order. An event
    // that finds the ring full is dropped and counted.
    void scheduleEvent(const ZvAudioUnitParameterEvent* event, ZvAudioUnit* unit);
    // Copies the first pending event of that parameter, scope and element into `out`; false
    // when none is pending. On a marked render thread that finds the list busy: false, so the
    // caller falls back to the current value.
    bool findEvent(uint32_t parameter, uint32_t scope, uint32_t element, ZvAudioUnitParameterEvent* out);
    // As findEvent, for the last pending event of the keys (for a ramp, its final step with
    // the end value).
    bool lastEventFor(uint32_t parameter, uint32_t scope, uint32_t element, ZvAudioUnitParameterEvent* out);
    // Takes out every pending event of the keys that would set `value` (a ramp's steps each by
    // its own value), before it applies; answers how many it took. Waits for at most one render;
    // on a marked render thread that finds the list busy it takes nothing.
    uint32_t withdrawEvents(uint32_t parameter, uint32_t scope, uint32_t element, float value);
    // Events a render thread dropped because the ring was full.
    uint64_t droppedEvents() const noexcept { return dropped_.load(std::memory_order_relaxed); }

    // Audio thread, bracketing one render of `frames` frames. Never waits: when a scheduling
    // thread holds the list at that moment, the render is one slice, no event is applied and
    // pending events keep their offsets for the next buffer. Holding the list, it first moves
    // in what render threads left in the ring.
    void beginRender(uint32_t frames) noexcept;
    // Audio thread. Applies the due events through unit->setParameter and describes the next
    // slice; false when the render has no frames left. A tail under 64 frames joins the slice
    // before it.
    bool nextRenderSlice(uint32_t* sliceStart, uint32_t* sliceFrames, ZvAudioUnit* unit) noexcept;
    // Audio thread. Re-bases the events left for later buffers and releases the list.
    void endRender() noexcept;
    // True while nextRenderSlice applies due events on the calling thread, with the frame of the
    // render they take effect at in `frame`.
    bool applyingAt(uint32_t* frame) const noexcept
    {
        if (!renderingHere() || !applying_)
            return false;
        *frame = applyingAt_;
        return true;
    }

private:
    struct Node
    {
        ZvAudioUnitParameterEvent event;
        Node* previous;
        Node* next;
    };

    struct RingSlot
    {
        std::atomic<uint32_t> sequence;
        ZvAudioUnitParameterEvent event;
    };

    // Under the lock: a free node (insertEvent has made sure there is one).
    Node* takeNode() noexcept;
    // Under the lock: queues the event's nodes, growing the pool first when `mayGrow` is set;
    // false (nothing queued) when the pool lacks nodes and may not grow.
    bool insertEvent(const ZvAudioUnitParameterEvent& event, bool mayGrow);
    // Under the lock: moves the ring's events into the list in order; false when some stay
    // (the pool ran out and may not grow).
    bool drainRing(bool mayGrow) noexcept;
    // Any thread, lock-free: false when the ring is full.
    bool pushRing(const ZvAudioUnitParameterEvent& event) noexcept;
    // Takes the lock as the calling thread may: a thread rendering this list already holds
    // it; any other render thread only tries. False when it was not taken.
    bool acquire() noexcept;
    bool renderingHere() const noexcept;
    // Under the lock: inserts after the last node whose offset is not greater (keeps the list
    // sorted by offset, ties in arrival order).
    void insertSorted(Node* node) noexcept;
    // Under the lock, any side: unlinks the node and returns it to the pool.
    void recycle(Node* node) noexcept;
    void recycleFirst() noexcept { recycle(first_); }
    void growPool(uint32_t count);
    static uint32_t nodesFor(const ZvAudioUnitParameterEvent& event) noexcept;
    // Takes the lock and copies the first (or last) pending event of the keys; false when none.
    bool copyPendingEvent(uint32_t parameter, uint32_t scope, uint32_t element, ZvAudioUnitParameterEvent* out,
                          bool last);

    Node* first_ = nullptr;
    Node* last_ = nullptr;
    ZvAudioUnitParameterListeners* owner_;
    ZvObjectPtr<Threads::ZvLock> lock_;
    uint32_t renderFrames_ = 0;
    uint32_t remainingFrames_ = 0;
    uint32_t cursor_ = 0;
    uint32_t applyingAt_ = 0;
    bool applying_ = false;
    // Whether the current render holds the lock (false: it found the list busy).
    bool renderHoldsLock_ = false;
    Node* freeNodes_ = nullptr;
    uint32_t freeCount_ = 0;
    std::vector<std::unique_ptr<Node[]>> pool_;
    // The thread that holds the list for a render (a per-thread tag), or null.
    std::atomic<const void*> renderingThread_{nullptr};
    // The ring: many render threads push; only a holder of the lock pops.
    std::array<RingSlot, kRenderRingSlots> ring_;
    std::atomic<uint32_t> ringPushed_{0};
    uint32_t ringPopped_ = 0;
    std::atomic<uint64_t> dropped_{0};
};

} // namespace Zelvora::AudioUnit
