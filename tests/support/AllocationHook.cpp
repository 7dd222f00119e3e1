// Counts the allocations and frees of threads inside a RenderAllocationScope: through replaced
// global new and delete, or under ThreadSanitizer through its allocator's hooks.
#include "tests/support/AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool tRendering = false;
thread_local int tAllocations = 0;
thread_local int tFrees = 0;

void counted(bool allocation) noexcept
{
    if (tRendering)
        ++(allocation ? tAllocations : tFrees);
}
} // namespace

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's allocator calls these for every allocation and free. Replacing new and
// delete instead would make each new and delete that Qt's own threads make a call of this
// program, and the sanitizer would then check the hand-overs between Qt's threads, whose locks
// it cannot see, as the program's.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, std::size_t) { counted(true); },
    [](const volatile void* p) {
        if (p)
            counted(false);
    });
} // namespace
#else
// g++ cannot see that the replaced new and delete below pair up and warns where they inline.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
void* allocate(std::size_t size) noexcept
{
    counted(true);
    return std::malloc(size ? size : 1);
}

void release(void* p) noexcept
{
    if (p)
        counted(false);
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
#endif

namespace TestSupport {

RenderAllocationScope::RenderAllocationScope()
{
    tAllocations = 0;
    tFrees = 0;
    tRendering = true;
}

RenderAllocationScope::~RenderAllocationScope() { tRendering = false; }

int RenderAllocationScope::allocations() const { return tAllocations; }
int RenderAllocationScope::frees() const { return tFrees; }

} // namespace TestSupport
