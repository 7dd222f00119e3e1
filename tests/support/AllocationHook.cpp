// Global new/delete replacements counting calls made on threads inside a RenderAllocationScope.
#include "tests/support/AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

// g++ cannot see that the replaced new and delete below pair up and warns where they inline.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tRendering = false;
thread_local int tAllocations = 0;
thread_local int tFrees = 0;

void* allocate(std::size_t size) noexcept
{
    if (tRendering)
        ++tAllocations;
    return std::malloc(size ? size : 1);
}

void release(void* p) noexcept
{
    if (tRendering && p)
        ++tFrees;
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
