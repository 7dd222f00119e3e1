/*
 * Publishes a cue list to readers that must not block, using a sequence counter around atomic
 * arrays. update() gathers the list into a local copy and stores it between two increments, so the
 * counter is odd while a write is under way. cueAt() accepts a reading at once only if the counter
 * was even and did not change across it. select() moves the selection alone, without the mutex or
 * the counter.
 */
#include "app/ZvDeckCueMirror.h"

#include "foundation/ZvNumber.h"
#include "library/ZvCues.h"

#include <algorithm>

namespace {

// Bounds the work of cueAt(), so that the audio thread never spins behind a writer that was
// suspended halfway.
constexpr int kReadTries = 8;

int32_t intOf(const Zelvora::ZvObjectPtr<Zelvora::ZvNumber>& number)
{
    return number ? number->intValue() : 0;
}

} // namespace

void ZvDeckCueMirror::beginWrite() noexcept
{
    sequence_.fetch_add(1, std::memory_order_acq_rel);
}

void ZvDeckCueMirror::endWrite() noexcept
{
    sequence_.fetch_add(1, std::memory_order_release);
}

void ZvDeckCueMirror::update(Zelvora::Recordcase::ZvCues* cues, int32_t selected)
{
    // Read the list before taking the mirror, so that the render waits for nothing but copying.
    Cue copy[kCapacity];
    int32_t count = 0;
    int32_t listSelected = -1;
    if (cues) {
        // The local array holds kCapacity cues, so a list of 300 is cut to its first 256.
        count = std::min(cues->count(), kCapacity);
        for (int32_t i = 0; i < count; ++i)
            copy[i] = {intOf(cues->startAt(i)), intOf(cues->lengthAt(i)), intOf(cues->typeAt(i))};
        listSelected = cues->selectedIndex();
    }
    // An explicit -1 is stored as "no selection", which is why the keep marker has to be a
    // different value, -2.
    if (selected != kKeepSelection)
        listSelected = selected;
    std::lock_guard guard(writer_);
    beginWrite();
    hasList_.store(cues != nullptr, std::memory_order_release);
    for (int32_t i = 0; i < count; ++i) {
        starts_[i].store(copy[i].start, std::memory_order_release);
        lengths_[i].store(copy[i].length, std::memory_order_release);
        types_[i].store(copy[i].type, std::memory_order_release);
    }
    count_.store(count, std::memory_order_release);
    selected_.store(listSelected, std::memory_order_release);
    endWrite();
}

void ZvDeckCueMirror::select(int32_t index) noexcept
{
    const int32_t count = count_.load(std::memory_order_relaxed);
    // With three cues, index 7 becomes 2 and -4 becomes 0. The empty list is handled apart because
    // clamp needs a lower bound no greater than the upper.
    selected_.store(count > 0 ? std::clamp(index, 0, count - 1) : -1, std::memory_order_relaxed);
}

bool ZvDeckCueMirror::hasList() const noexcept { return hasList_.load(std::memory_order_relaxed); }

int32_t ZvDeckCueMirror::count() const noexcept { return count_.load(std::memory_order_relaxed); }

int32_t ZvDeckCueMirror::selectedIndex() const noexcept { return selected_.load(std::memory_order_relaxed); }

bool ZvDeckCueMirror::cueAt(int32_t index, Cue* out) const noexcept
{
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        const int32_t count = count_.load(std::memory_order_acquire);
        // Resolved anew on each try, so that a retry follows a selection that has moved meanwhile.
        const int32_t at = index == -1 ? selected_.load(std::memory_order_acquire) : index;
        bool found = false;
        if (at >= 0 && at < count) {
            out->start = starts_[at].load(std::memory_order_acquire);
            out->length = lengths_[at].load(std::memory_order_acquire);
            out->type = types_[at].load(std::memory_order_acquire);
            found = true;
        }
        // Acquire loads above, release stores in update() (no fences, which ThreadSanitizer
        // cannot follow): a reader that sees any new value also sees the odd sequence.
        if ((before & 1u) == 0 && sequence_.load(std::memory_order_relaxed) == before)
            return found;
        if (attempt + 1 == kReadTries)
            return found;
    }
    return false;
}
