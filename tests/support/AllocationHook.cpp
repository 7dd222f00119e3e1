// Global new/delete replacements counting calls made on threads inside a RenderAllocationScope.
#include "tests/support/AllocationHook.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#endif

// g++ cannot see that the replaced new and delete below pair up and warns where they inline.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tRendering = false;
thread_local int tAllocations = 0;
thread_local int tFrees = 0;

#if defined(__SANITIZE_THREAD__)
} // namespace

// The test main's suppressions (tests/support/tsan-qt.supp), and the sanitizer's switch for the
// calling thread's memory accesses.
extern "C" const char* __tsan_default_suppressions();
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace {
// The sanitizer ignores what the libraries named by called_from_lib do with the C library's
// allocator, since it cannot see the locks with which their threads hand memory to each other.
// Replacing new and delete puts this file between such a library and the allocator: without
// this, every new and delete of theirs (Qt's image work on its pool threads, for one) would be
// checked as the program's own. So a call made from one of those libraries is ignored as the
// sanitizer would have ignored it; every other call stays checked.
struct IgnoredLibraries
{
    static constexpr int kMost = 32;
    const char* names[kMost]{};
    std::size_t lengths[kMost]{};
    int count = 0;

    IgnoredLibraries()
    {
        static constexpr char kKey[] = "called_from_lib:";
        const char* text = __tsan_default_suppressions();
        for (const char* line = text; line && *line && count < kMost;) {
            const char* end = std::strchr(line, '\n');
            const std::size_t length = end ? std::size_t(end - line) : std::strlen(line);
            if (length > sizeof kKey - 1 && std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
                names[count] = line + sizeof kKey - 1;
                lengths[count] = length - (sizeof kKey - 1);
                ++count;
            }
            line = end ? end + 1 : line + length;
        }
    }

    // Whether the code at `address` belongs to one of them (matched, as the sanitizer matches,
    // by the name appearing in the library's file name).
    bool contain(const void* address) const
    {
        Dl_info info;
        if (!dladdr(address, &info) || !info.dli_fname)
            return false;
        const char* file = info.dli_fname;
        const std::size_t fileLength = std::strlen(file);
        for (int i = 0; i < count; ++i)
            for (std::size_t at = 0; at + lengths[i] <= fileLength; ++at)
                if (std::strncmp(file + at, names[i], lengths[i]) == 0)
                    return true;
        return false;
    }
};

bool fromIgnoredLibrary(const void* caller)
{
    static const IgnoredLibraries libraries;
    return libraries.contain(caller);
}

void* allocate(std::size_t size, const void* caller) noexcept
{
    if (tRendering)
        ++tAllocations;
    if (!fromIgnoredLibrary(caller))
        return std::malloc(size ? size : 1);
    __tsan_ignore_thread_begin();
    void* p = std::malloc(size ? size : 1);
    __tsan_ignore_thread_end();
    return p;
}

void release(void* p, const void* caller) noexcept
{
    if (!p)
        return;
    if (tRendering)
        ++tFrees;
    if (!fromIgnoredLibrary(caller)) {
        std::free(p);
        return;
    }
    __tsan_ignore_thread_begin();
    std::free(p);
    __tsan_ignore_thread_end();
}
#else
void* allocate(std::size_t size, const void*) noexcept
{
    if (tRendering)
        ++tAllocations;
    return std::malloc(size ? size : 1);
}

void release(void* p, const void*) noexcept
{
    if (tRendering && p)
        ++tFrees;
    std::free(p);
}
#endif

void* allocateOrThrow(std::size_t size, const void* caller)
{
    if (void* p = allocate(size, caller))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Each passes on its own caller, the code that asked for the memory.
void* operator new(std::size_t size) { return allocateOrThrow(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, __builtin_return_address(0)); }
void operator delete(void* p) noexcept { release(p, __builtin_return_address(0)); }
void operator delete(void* p, std::size_t) noexcept { release(p, __builtin_return_address(0)); }
void operator delete[](void* p) noexcept { release(p, __builtin_return_address(0)); }
void operator delete[](void* p, std::size_t) noexcept { release(p, __builtin_return_address(0)); }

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
