#include "foundation/ZvAlignedAlloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace Zelvora {
namespace {

// Sits right before every aligned block: the guard pair, then the distance back to the start
// of the heap block. Reading it is all ZvAlignedFree needs, so it never scans memory that
// may not be ours.
struct AlignedHeader
{
    uint32_t guard1;
    uint32_t guard2;
    uint64_t offset;
};
static_assert(sizeof(AlignedHeader) == 16);
static_assert(alignof(std::max_align_t) >= 16, "the header needs 16 bytes before the block");

constexpr std::size_t kAlignment = 32;

// The blocks handed out and not yet freed. ZvAlignedFree asks it before it reads the header,
// so a block that never came from here is handed to free() without reading memory in front
// of it that may belong to somebody else. Never used on the audio thread.
class LiveBlocks
{
public:
    void add(void* block)
    {
        std::lock_guard guard(mutex_);
        blocks_.insert(block);
    }
    // True when the block was live (and is now forgotten).
    bool remove(void* block)
    {
        std::lock_guard guard(mutex_);
        return blocks_.erase(block) != 0;
    }

private:
    std::mutex mutex_;
    std::unordered_set<void*> blocks_;
};

LiveBlocks& liveBlocks()
{
    // Never destroyed: blocks may be freed by static destructors after this one would run.
    static LiveBlocks* blocks = new LiveBlocks;
    return *blocks;
}

} // namespace

void* ZvAlignedAlloc(std::size_t size) noexcept
{
    if (size > std::numeric_limits<std::size_t>::max() - kAlignment)
        return nullptr;
    auto* raw = static_cast<unsigned char*>(std::calloc(1, size + kAlignment));
    if (!raw)
        return nullptr;
    // The heap gives 16-byte alignment, so the block starts 16 or 32 bytes in and the header
    // always fits in front of it.
    const auto rawAddress = reinterpret_cast<uintptr_t>(raw);
    auto* block = reinterpret_cast<unsigned char*>((rawAddress & ~uintptr_t(kAlignment - 1)) + kAlignment);
    const uint32_t guards[2] = {kZvAlignedGuard1, kZvAlignedGuard2};
    std::memcpy(raw, guards, sizeof guards);
    const AlignedHeader header{kZvAlignedGuard1, kZvAlignedGuard2, uint64_t(block - raw)};
    std::memcpy(block - sizeof header, &header, sizeof header);
    try {
        liveBlocks().add(block);
    } catch (...) {
        std::free(raw);
        return nullptr;
    }
    return block;
}

void* ZvAlignedCalloc(std::size_t count, std::size_t size) noexcept
{
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
        return nullptr;
    return ZvAlignedAlloc(count * size);
}

void* ZvAlignedRealloc(void* block, std::size_t newSize, std::size_t oldSize) noexcept
{
    if (newSize == 0) {
        ZvAlignedFree(block);
        return nullptr;
    }
    if (!block)
        return ZvAlignedAlloc(newSize);
    void* moved = ZvAlignedAlloc(newSize);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    ZvAlignedFree(block);
    return moved;
}

void ZvAlignedFree(void* block) noexcept
{
    if (!block)
        return;
    if (!liveBlocks().remove(block)) {
        std::free(block);
        return;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    AlignedHeader header;
    std::memcpy(&header, bytes - sizeof header, sizeof header);
    const bool ours = header.guard1 == kZvAlignedGuard1 && header.guard2 == kZvAlignedGuard2 &&
                      header.offset >= sizeof header && header.offset <= kAlignment;
    std::free(ours ? bytes - header.offset : block);
}

} // namespace Zelvora
