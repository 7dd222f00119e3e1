// The 32-byte aligned, zero-filled allocator of signal memory, so that vector code can use
// aligned loads. Blocks carry a small header in front of them; pass them only to
// ZvAlignedFree / ZvAlignedRealloc. Thread-safe; never call from the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelvora {

// Guard words written in front of every aligned block.
inline constexpr uint32_t kZvAlignedGuard1 = 0x12345678;
inline constexpr uint32_t kZvAlignedGuard2 = 0x11223344;

// Null when the heap refuses; else a zeroed block aligned to 32 bytes (also for size 0).
void* ZvAlignedAlloc(std::size_t size) noexcept;
void* ZvAlignedCalloc(std::size_t count, std::size_t size) noexcept;
// New size 0 frees and answers null; a null block allocates. On failure answers null and the
// old block stays valid.
void* ZvAlignedRealloc(void* block, std::size_t newSize, std::size_t oldSize) noexcept;
// Null is ignored. A block that did not come from ZvAlignedAlloc is handed to free() as it
// is, without reading the memory in front of it.
void ZvAlignedFree(void* block) noexcept;

} // namespace Zelvora
