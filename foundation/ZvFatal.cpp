/*
 * Turns a null answer from the C heap calls into one shared exit that prints the place and aborts.
 */
#include "foundation/ZvFatal.h"

#include <cstdio>
#include <cstdlib>

namespace Zelvora {

void ZvFatalOutOfMemory(const char* where) noexcept
{
    std::fprintf(stderr, "Torvex: out of memory in %s\n", where ? where : "?");
    std::abort();
}

void* ZvCheckedMalloc(std::size_t bytes, const char* where) noexcept
{
    // Zero bytes are asked for as one, because malloc(0) may answer null, which the next test
    // would take for exhausted memory.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block)
        ZvFatalOutOfMemory(where);
    return block;
}

void* ZvCheckedCalloc(std::size_t count, std::size_t size, const char* where) noexcept
{
    void* block = std::calloc(count ? count : 1, size ? size : 1);
    if (!block)
        ZvFatalOutOfMemory(where);
    return block;
}

void* ZvCheckedRealloc(void* block, std::size_t bytes, const char* where) noexcept
{
    void* moved = std::realloc(block, bytes ? bytes : 1);
    if (!moved)
        ZvFatalOutOfMemory(where);
    return moved;
}

} // namespace Zelvora
