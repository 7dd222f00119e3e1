// Semaphore: a counting semaphore over the system's own, for waking a worker thread from a
// real-time one. post never blocks, locks or allocates, so the audio thread may call it;
// wait blocks the calling thread. Owned by the object whose threads meet through it; any
// thread may post or wait. Not copyable; must outlive every thread that uses it.
#pragma once

#include <memory>

namespace Platform {

class Semaphore
{
public:
    // Count 0.
    Semaphore();
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds one to the count and wakes one waiter. Safe on the audio thread.
    void post() noexcept;
    // Waits until the count is above 0, then takes one. Not on the audio thread.
    void wait() noexcept;

private:
    struct State;
    // Behind a pointer so that no system header reaches the layers above.
    std::unique_ptr<State> state_;
};

} // namespace Platform
