// ZvAudioUnitParameterEventList: the hand-off of scheduled parameter changes from the threads
// that schedule them to the audio thread that applies them at their frame during render.
// Owned by its unit; scheduleEvent and findEvent on controlling threads, the render
// operations on the audio thread, which never blocks on it and never allocates or frees.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvLock.h"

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

    // `owner` is told of every scheduled event; not owned, may be null.
    explicit ZvAudioUnitParameterEventList(ZvAudioUnitParameterListeners* owner);
    virtual ~ZvAudioUnitParameterEventList();
    ZvAudioUnitParameterEventList(const ZvAudioUnitParameterEventList&) = delete;
    ZvAudioUnitParameterEventList& operator=(const ZvAudioUnitParameterEventList&) = delete;

    // Not on the audio thread. Queues an immediate event at its offset rounded down to 64, or
    // a ramp as immediate steps every 64 frames ending with the end value; then tells the owner
    // of (unit, parameter, scope, element, target value). Waits for at most one render.
    void scheduleEvent(const ZvAudioUnitParameterEvent* event, ZvAudioUnit* unit);
    // Not on the audio thread. Copies the first pending event of that parameter, scope and
    // element into `out`; false when none is pending.
    bool findEvent(uint32_t parameter, uint32_t scope, uint32_t element, ZvAudioUnitParameterEvent* out);
    // Not on the audio thread. Copies the last pending event of that parameter, scope and
    // element (for a ramp, its final step with the end value) into `out`; false when none.
    bool lastEventFor(uint32_t parameter, uint32_t scope, uint32_t element, ZvAudioUnitParameterEvent* out);

    // Audio thread, bracketing one render of `frames` frames. Never waits: when a scheduling
    // thread holds the list at that moment, the render is one slice, no event is applied and
    // pending events keep their offsets for the next buffer.
    void beginRender(uint32_t frames) noexcept;
    // Audio thread. Applies the due events through unit->setParameter and describes the next
    // slice; false when the render has no frames left. A tail under 64 frames joins the slice
    // before it.
    bool nextRenderSlice(uint32_t* sliceStart, uint32_t* sliceFrames, ZvAudioUnit* unit) noexcept;
    // Audio thread. Re-bases the events left for later buffers and releases the list.
    void endRender() noexcept;

private:
    struct Node
    {
        ZvAudioUnitParameterEvent event;
        Node* previous;
        Node* next;
    };

    // Under the lock, scheduling side: a free node, making more when the pool is empty.
    Node* takeNode();
    // Under the lock: inserts after the last node whose offset is not greater (keeps the list
    // sorted by offset, ties in arrival order).
    void insertSorted(Node* node) noexcept;
    // Under the lock, any side: unlinks the first node and returns it to the pool.
    void recycleFirst() noexcept;
    void growPool(uint32_t count);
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
    // Whether the current render holds the lock (false: it found the list busy).
    bool renderHoldsLock_ = false;
    Node* freeNodes_ = nullptr;
    std::vector<std::unique_ptr<Node[]>> pool_;
};

} // namespace Zelvora::AudioUnit
