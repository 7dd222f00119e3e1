// The thread watch's fixture program (see CMakeLists.txt beside it): each test starts threads
// only through what it tests, or starts none but the watchdog's, and checks that the job ran.
#include "tests/support/TestWatchdog.h"
#include "tests/support/thread-watch/ThreadWatchFixtureWorker.h"

#include <QImage>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <iterator>
#include <memory>

namespace {

std::atomic<int> jobsRun{0};

void countJob()
{
    jobsRun.fetch_add(1);
}

long threadsInProcess()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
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

TEST(StartsThreads, ThroughQtsPool)
{
    QThreadPool::globalInstance()->start(countJob);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    EXPECT_EQ(jobsRun.load(), 1);
}

// Qt converts and scales a large image in pieces on its pool's threads, which stay a while.
TEST(StartsNoThread, BesidesQtsPoolAtItsOwnWork)
{
    const long threadsBefore = threadsInProcess();
    QImage image(2048, 2048, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QImage converted = image.convertToFormat(QImage::Format_RGB888).scaled(1500, 1500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(converted.pixelColor(700, 700), QColor(Qt::red));
    EXPECT_GT(threadsInProcess(), threadsBefore) << "Qt's pool started no thread: the case shows nothing";
    countJob();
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
