// A plug-in module of the thread watch's fixture: its one export runs a job on a thread the
// module starts.
#include <thread>

extern "C" __attribute__((visibility("default"))) void threadWatchFixtureModuleRun(void (*job)())
{
    std::thread worker(job);
    worker.join();
}
