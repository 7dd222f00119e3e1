// ThreadWatchFixtureWorker: the "code under test" of the thread watch's fixture. It runs a job on a
// thread of its own, which the test never starts itself; with `nested`, that thread runs the job
// on a second thread it starts.
#pragma once

#include <functional>

class ThreadWatchFixtureWorker
{
public:
    static void run(const std::function<void()>& job, bool nested);
};
