// ZvDeckDeferredWork: what a deck's audio-thread code leaves for its main thread (posting a
// moved cue, selecting a cue in the list, ending autoplay, tapping a beat). A bounded queue of
// small records that any number of threads push without locking or allocating and the main
// thread drains. A full queue drops the record and counts it.
#pragma once

#include <atomic>
#include <cstdint>

class ZvDeckDeferredWork
{
public:
    enum class Kind : int32_t {
        CuePositionMoved,  // value: the new start of the selected cue
        CueLengthChanged,  // value: the new length of the selected cue
        SelectCue,         // index: the cue to make current
        StopAutoPlay,      // the library's autoplay to 0
        TapBeat,           // value: the frame to tap a beat at; index: 1 when the deck played
    };

    struct Record
    {
        Kind kind;
        int32_t index;
        float value;
        // The deck's track serial when the record was made: work for a track that has gone since
        // is dropped.
        uint32_t trackSerial;
    };

    static constexpr uint32_t kCapacity = 256;  // a power of two

    ZvDeckDeferredWork() noexcept;
    ZvDeckDeferredWork(const ZvDeckDeferredWork&) = delete;
    ZvDeckDeferredWork& operator=(const ZvDeckDeferredWork&) = delete;

    // Any thread, the audio thread included. False when the queue is full.
    bool push(const Record& record) noexcept;
    // One consumer at a time (the main thread). False when nothing is queued.
    bool pop(Record* out) noexcept;
    uint32_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::atomic<uint32_t> sequence;
        Record record;
    };
    Slot slots_[kCapacity];
    alignas(64) std::atomic<uint32_t> enqueue_{0};
    alignas(64) std::atomic<uint32_t> dequeue_{0};
    std::atomic<uint32_t> dropped_{0};
};
