/*
 * Joining before run() returns keeps the by-reference captures valid; the nested call passes
 * false, ending the recursion.
 */
#include "tests/support/thread-watch/ThreadWatchFixtureWorker.h"

#include <thread>

void ThreadWatchFixtureWorker::run(const std::function<void()>& job, bool nested)
{
    std::thread worker([&] {
        if (nested)
            run(job, false);
        else
            job();
    });
    worker.join();
}
