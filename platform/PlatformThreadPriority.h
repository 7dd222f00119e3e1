// Scheduling priority of the calling thread, in the few levels the program's threads ask for,
// mapped onto what Linux grants a process without privileges. Process-wide, no state; each
// call changes only the calling thread. Never called on the audio thread once it renders.
#pragma once

#include <cstdint>

namespace Platform {

enum class ThreadPriority
{
    idle,
    lowest,
    normal,
    aboveNormal,
    timeCritical,
};

// Best effort, silent on refusal. Levels are nice values of the calling thread (idle 19,
// lowest 10, normal 0, above normal -5); time critical asks for SCHED_FIFO and falls back to
// nice -10. An unprivileged thread may raise its nice value but not lower it again, so a
// thread that went down stays down; every level but time critical leaves SCHED_FIFO.
void setCurrentThreadPriority(ThreadPriority priority) noexcept;

// What the calling thread runs with now, so that tests and diagnostics can see the effect.
struct ThreadScheduling
{
    bool realTime = false; // SCHED_FIFO or SCHED_RR
    int32_t nice = 0;      // meaningful when not real time
};
ThreadScheduling currentThreadScheduling() noexcept;

} // namespace Platform
