// Counts the allocations and frees made on threads inside a RenderAllocationScope: through the C
// allocator's entry points (replaced here, or hooked where a sanitizer owns them), which new and
// delete, replaced here too, reach.
#include "tests/support/AllocationHook.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#endif

// g++ cannot see that the replaced new and delete below pair up and warns where they inline.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tRendering = false;
thread_local int tAllocations = 0;
thread_local int tFrees = 0;
thread_local int tNewAllocations = 0;

// Counted where the C allocator is entered, which new and delete reach too: the render path may
// also allocate past them, through the libraries it calls (a transform library's scratch space).
void noteAllocation() noexcept
{
    if (tRendering)
        ++tAllocations;
}

void noteFree(const volatile void* p) noexcept
{
    if (tRendering && p)
        ++tFrees;
}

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

    // Whether the library file `file` is one of them (matched, as the sanitizer matches, by the
    // name appearing in the file's name).
    bool named(const char* file) const
    {
        const std::size_t fileLength = std::strlen(file);
        for (int i = 0; i < count; ++i)
            for (std::size_t at = 0; at + lengths[i] <= fileLength; ++at)
                if (std::strncmp(file + at, names[i], lengths[i]) == 0)
                    return true;
        return false;
    }
};

// The file of the object holding the code at `address` (the program's own under the name it was
// started by, as dladdr names it); null when no object holds it. The loader's lock-free lookup,
// where there is one: dladdr also searches the object's symbols for the nearest one, which costs
// more than the allocation in a library of Qt's size.
const char* objectFile(const void* address)
{
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
    dl_find_object found;
    if (_dl_find_object(const_cast<void*>(address), &found) != 0 || !found.dlfo_link_map)
        return nullptr;
    const char* name = found.dlfo_link_map->l_name;
    if (name && *name == '\0')
        return program_invocation_name;
    return name;
#else
    Dl_info info;
    if (!dladdr(address, &info))
        return nullptr;
    return info.dli_fname;
#endif
}

// The files this thread has asked about and their answers: each new and delete asks, and the
// same few files come back again and again. A file is known by its name, which is all the answer
// depends on.
struct KnownFile
{
    static constexpr std::size_t kLongest = 256;
    char name[kLongest];
    bool ignored;
};
constexpr int kKnownFiles = 8;
thread_local KnownFile tKnown[kKnownFiles];
thread_local int tKnownCount = 0;
thread_local int tKnownNext = 0;

bool fromIgnoredLibrary(const void* caller)
{
    static const IgnoredLibraries libraries;
    const char* file = objectFile(caller);
    if (!file)
        return false;
    for (int i = 0; i < tKnownCount; ++i)
        if (std::strcmp(tKnown[i].name, file) == 0)
            return tKnown[i].ignored;
    const bool ignored = libraries.named(file);
    const std::size_t length = std::strlen(file);
    if (length < KnownFile::kLongest) {
        KnownFile& known = tKnown[tKnownNext];
        std::memcpy(known.name, file, length + 1);
        known.ignored = ignored;
        tKnownNext = (tKnownNext + 1) % kKnownFiles;
        tKnownCount = std::max(tKnownCount, tKnownNext == 0 ? kKnownFiles : tKnownNext);
    }
    return ignored;
}

void* allocate(std::size_t size, const void* caller) noexcept
{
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
    if (!fromIgnoredLibrary(caller)) {
        std::free(p);
        return;
    }
    __tsan_ignore_thread_begin();
    std::free(p);
    __tsan_ignore_thread_end();
}
#else
void* allocate(std::size_t size, const void*) noexcept { return std::malloc(size ? size : 1); }

void release(void* p, const void*) noexcept { std::free(p); }
#endif

void* allocateOrThrow(std::size_t size, const void* caller)
{
    if (tRendering)
        ++tNewAllocations;
    if (void* p = allocate(size, caller))
        return p;
    throw std::bad_alloc();
}
} // namespace

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizer owns the C allocator; it calls these on every allocation and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void onAllocation(const volatile void*, std::size_t) { noteAllocation(); }
void onFree(const volatile void* p) { noteFree(p); }
[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
} // namespace

// The sanitizers' aligned allocations skip the hooks: these stand in front of them.
extern "C" {
int __interceptor_posix_memalign(void** out, std::size_t alignment, std::size_t size);
void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
void* __interceptor_memalign(std::size_t alignment, std::size_t size);

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __interceptor_posix_memalign(out, alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __interceptor_aligned_alloc(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __interceptor_memalign(alignment, size);
}
} // extern "C"
#else
// The C library's own allocator, which these pass every call on to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p)
{
    noteFree(p);
    __libc_free(p);
}
} // extern "C"
#endif

// Each passes on its own caller, the code that asked for the memory.
void* operator new(std::size_t size) { return allocateOrThrow(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (tRendering)
        ++tNewAllocations;
    return allocate(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (tRendering)
        ++tNewAllocations;
    return allocate(size, __builtin_return_address(0));
}
void operator delete(void* p) noexcept { release(p, __builtin_return_address(0)); }
void operator delete(void* p, std::size_t) noexcept { release(p, __builtin_return_address(0)); }
void operator delete[](void* p) noexcept { release(p, __builtin_return_address(0)); }
void operator delete[](void* p, std::size_t) noexcept { release(p, __builtin_return_address(0)); }

namespace TestSupport {

RenderAllocationScope::RenderAllocationScope()
{
    tAllocations = 0;
    tFrees = 0;
    tNewAllocations = 0;
    tRendering = true;
}

RenderAllocationScope::~RenderAllocationScope() { tRendering = false; }

int RenderAllocationScope::allocations() const { return tAllocations; }
int RenderAllocationScope::frees() const { return tFrees; }
int RenderAllocationScope::newAllocations() const { return tNewAllocations; }

} // namespace TestSupport
