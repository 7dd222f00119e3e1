// The operating system's view of threads, as the foundation needs it: a small numeric id for
// the calling thread (never 0), used by the recursive mutexes to know their owner.
#pragma once

#include <cstdint>

namespace Platform {

// The kernel's id of the calling thread; cheap after the first call on each thread.
uint32_t currentThreadId() noexcept;

} // namespace Platform
