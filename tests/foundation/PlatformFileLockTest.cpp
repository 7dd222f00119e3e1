// The side-file lock that keeps a second process away from the library file.
#include "platform/PlatformFileLock.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string lockPath(const char* name) { return TestHome::path() + "/" + name; }

// Answers the child's exit code: 0 when it took the lock, else the errno value it got.
int tryLockInChild(const std::string& path)
{
    const pid_t child = fork();
    if (child == 0) {
        int error = 0;
        auto lock = Platform::FileLock::acquire(path, &error);
        _exit(lock ? 0 : error);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(PlatformFileLock, SecondHolderIsRefusedWithWouldBlock)
{
    const auto path = lockPath("Torvex Library.zvl.lock");
    int error = 0;
    auto lock = Platform::FileLock::acquire(path, &error);
    ASSERT_TRUE(lock) << Platform::errorText(error);
    EXPECT_EQ(tryLockInChild(path), EWOULDBLOCK);
    // A second open in the same process is a holder of its own as well.
    EXPECT_FALSE(Platform::FileLock::acquire(path, &error));
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_FALSE(Platform::errorText(error).empty());
    lock.reset();
    EXPECT_EQ(tryLockInChild(path), 0);
}

TEST(PlatformFileLock, LockOfAKilledProcessIsFreed)
{
    const auto path = lockPath("killed.lock");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        int error = 0;
        auto lock = Platform::FileLock::acquire(path, &error);
        const char ready = lock ? 'y' : 'n';
        (void)!write(pipeEnds[1], &ready, 1);
        pause();
        _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(read(pipeEnds[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    int error = 0;
    EXPECT_FALSE(Platform::FileLock::acquire(path, &error));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(Platform::FileLock::acquire(path, &error)) << Platform::errorText(error);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(PlatformFileLock, UnwritableFolderGivesTheErrno)
{
    int error = 0;
    EXPECT_FALSE(Platform::FileLock::acquire("/proc/no-such-folder/x.lock", &error));
    EXPECT_EQ(error, ENOENT);
}
