// ZvDeckCueMirror: a copy of the loaded track's cue starts, lengths and types, and of the
// list's selection, that the deck's render reads without locking or allocating (the cue list
// itself locks and hands out new number objects). Written by the deck's controlling threads
// after each change of the list (one writer at a time, under a mutex), read by the audio
// thread through a sequence counter: a read that overlaps a write is retried, and after a few
// tries it takes what it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Zelvora::Recordcase {
class ZvCues;
}

class ZvDeckCueMirror
{
public:
    // Cues beyond this many are not mirrored (the render sees the list as this long).
    static constexpr int32_t kCapacity = 256;

    struct Cue
    {
        int32_t start = 0;
        int32_t length = 0;
        int32_t type = 0;
    };

    // Controlling threads. Copies the list (null: no list); `selected` replaces the list's own
    // selection when it is not kKeepSelection.
    static constexpr int32_t kKeepSelection = -2;
    void update(Zelvora::Recordcase::ZvCues* cues, int32_t selected = kKeepSelection);
    // Any thread. Moves the mirrored selection only (the list follows on the main thread).
    void select(int32_t index) noexcept;

    // Any thread, the audio thread included.
    bool hasList() const noexcept;
    int32_t count() const noexcept;
    int32_t selectedIndex() const noexcept;
    // The cue at `index` (-1: the selection); false when there is none.
    bool cueAt(int32_t index, Cue* out) const noexcept;

private:
    void beginWrite() noexcept;
    void endWrite() noexcept;

    std::mutex writer_;
    std::atomic<uint32_t> sequence_{0};
    std::atomic<bool> hasList_{false};
    std::atomic<int32_t> count_{0};
    std::atomic<int32_t> selected_{-1};
    std::atomic<int32_t> starts_[kCapacity]{};
    std::atomic<int32_t> lengths_[kCapacity]{};
    std::atomic<int32_t> types_[kCapacity]{};
};
