// What the foundation does when the heap refuses memory: the program cannot go on with null
// storage, so it says why on standard error and ends.
#pragma once

#include <cstddef>

namespace Zelvora {

[[noreturn]] void ZvFatalOutOfMemory(const char* where) noexcept;

// malloc / calloc / realloc that never answer null.
void* ZvCheckedMalloc(std::size_t bytes, const char* where) noexcept;
void* ZvCheckedCalloc(std::size_t count, std::size_t size, const char* where) noexcept;
void* ZvCheckedRealloc(void* block, std::size_t bytes, const char* where) noexcept;

} // namespace Zelvora

#include <new>

namespace Zelvora {

// Runs `step`, anything that allocates (a container growing, a copy, a whole parse): a
// refused allocation ends the program with the place it happened instead of an exception
// crossing an interface. Answers what `step` answers.
template <class Step>
auto ZvOrDie(const char* where, Step&& step) noexcept -> decltype(step())
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        ZvFatalOutOfMemory(where);
    }
}

// ZvOrDie for a `new` expression, written where the constructor is accessible.
template <class Make>
auto ZvNew(const char* where, Make make) noexcept -> decltype(make())
{
    return ZvOrDie(where, make);
}

} // namespace Zelvora
