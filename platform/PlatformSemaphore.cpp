#include "platform/PlatformSemaphore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <semaphore.h>

namespace Platform {

struct Semaphore::State
{
    sem_t semaphore;
};

Semaphore::Semaphore() : state_(std::make_unique<State>())
{
    // Fails only for a count above SEM_VALUE_MAX or a system without process-local
    // semaphores; neither can be worked around here.
    if (::sem_init(&state_->semaphore, 0, 0) != 0) {
        std::fputs("Platform::Semaphore: sem_init failed\n", stderr);
        std::abort();
    }
}

Semaphore::~Semaphore() { ::sem_destroy(&state_->semaphore); }

// sem_post is async-signal-safe: an atomic increment and, with a waiter, one futex wake.
void Semaphore::post() noexcept { ::sem_post(&state_->semaphore); }

void Semaphore::wait() noexcept
{
    // A signal handler run on this thread interrupts the wait; it has not taken anything.
    while (::sem_wait(&state_->semaphore) != 0 && errno == EINTR) {
    }
}

} // namespace Platform
