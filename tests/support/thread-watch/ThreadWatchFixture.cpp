// The thread watch's fixture program (see CMakeLists.txt beside it): each test starts threads
// only through what it tests, or starts none but the watchdog's, and checks that the job ran.
#include "tests/support/TestWatchdog.h"
#include "tests/support/thread-watch/ThreadWatchFixtureWorker.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <memory>

namespace {

std::atomic<int> jobsRun{0};

void countJob()
{
    jobsRun.fetch_add(1);
}

} // namespace

TEST(StartsThreads, ThroughTheCodeUnderTest)
{
    ThreadWatchFixtureWorker::run(countJob, false);
    EXPECT_EQ(jobsRun.load(), 1);
}

TEST(StartsThreads, ThroughTheCodeUnderTestTwoDeep)
{
    ThreadWatchFixtureWorker::run(countJob, true);
    EXPECT_EQ(jobsRun.load(), 1);
}

TEST(StartsThreads, ThroughALoadedModule)
{
    void* module = dlopen(THREAD_WATCH_FIXTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto run = reinterpret_cast<void (*)(void (*)())>(dlsym(module, "threadWatchFixtureModuleRun"));
    ASSERT_NE(run, nullptr);
    run(countJob);
    EXPECT_EQ(jobsRun.load(), 1);
    dlclose(module);
}

TEST(StartsThreads, ThroughQt)
{
    std::unique_ptr<QThread> thread(QThread::create(countJob));
    thread->start();
    ASSERT_TRUE(thread->wait());
    EXPECT_EQ(jobsRun.load(), 1);
}

TEST(StartsNoThread, BesidesTheWatchdog)
{
    {
        TestWatchdog watchdog("a job on the test's own thread", 60.0);
        countJob();
    }
    EXPECT_EQ(jobsRun.load(), 1);
}

TEST(StartsNoThread, AtAll)
{
    countJob();
    EXPECT_EQ(jobsRun.load(), 1);
}
