// The single-instance guard: the lock and the socket in the runtime folder, a second start that
// asks the first to restore its window and ends, and a crashed copy's leftovers. The two-process
// cases run the helper program (SingleInstanceHelper.cpp) as separate processes.
#include "gui/ZvSingleInstance.h"
#include "platform/PlatformSingleInstance.h"
#include "tests/support/TestHome.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Platform::SingleInstanceGuard;

namespace {

// Gives each test a runtime folder of its own, named after the test, so that the lock and socket
// of one test are never met by another. The guards made in the test itself find the folder through
// XDG_RUNTIME_DIR; helper processes get it in their own environment.
class SingleInstanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        runtime = fs::path(TestHome::path())
            / ("runtime-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        previous = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override { setenv("XDG_RUNTIME_DIR", previous.c_str(), 1); }

    // Starts the helper in the given mode with the test's runtime folder and no real display. The
    // function has to return void for ASSERT_TRUE to compile, and a failed start returns from
    // here, not from the calling test.
    void startHelper(QProcess& process, const char* mode, const fs::path& readyFile)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(SINGLE_INSTANCE_HELPER),
                      {QString::fromUtf8(mode), QString::fromStdString(readyFile.string())});
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    static bool waitForFile(const fs::path& path)
    {
        return QTest::qWaitFor([&] { return fs::exists(path); }, 10000);
    }

    fs::path lockFile() const { return runtime / "torvex.lock"; }
    fs::path socketFile() const { return runtime / "torvex.socket"; }

    fs::path runtime;
    std::string previous;
};

TEST_F(SingleInstanceTest, TheSecondGuardAsksTheFirst)
{
    SingleInstanceGuard first("torvex");
    ASSERT_EQ(first.role(), SingleInstanceGuard::Role::First);
    EXPECT_EQ(first.lockPath(), lockFile().string());
    EXPECT_TRUE(fs::exists(socketFile()));
    EXPECT_EQ(first.takeRaiseRequests(), 0) << "nothing waits";

    {
        SingleInstanceGuard second("torvex");
        ASSERT_EQ(second.role(), SingleInstanceGuard::Role::Second);
        // Both requests succeed before the first guard has looked for any. They wait until
        // takeRaiseRequests below collects them together, hence the 2.
        EXPECT_TRUE(second.askFirstToRaise(1000));
        EXPECT_TRUE(second.askFirstToRaise(1000));
    }
    EXPECT_EQ(first.takeRaiseRequests(), 2);
    EXPECT_FALSE(first.askFirstToRaise(10)) << "the first asks nobody";

    // A connection that says something else raises nothing.
    const int stranger = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketFile().c_str());
    ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Five bytes, the word and its newline, without the terminating zero. The connection itself
    // succeeds, so it is the content that decides whether a request is counted; the 0 also shows
    // that the two earlier requests were used up.
    ASSERT_EQ(::write(stranger, "quit\n", 5), 5);
    ::close(stranger);
    EXPECT_EQ(first.takeRaiseRequests(), 0);
}

TEST_F(SingleInstanceTest, TheFirstRemovesItsFilesAndASecondWithNoFirstIsNotHeard)
{
    {
        // The scope ends the guard, and its end has to remove both files and let go of the lock
        // before the next guard is made.
        SingleInstanceGuard first("torvex");
        ASSERT_EQ(first.role(), SingleInstanceGuard::Role::First);
    }
    EXPECT_FALSE(fs::exists(lockFile()));
    EXPECT_FALSE(fs::exists(socketFile()));
    SingleInstanceGuard again("torvex");
    EXPECT_EQ(again.role(), SingleInstanceGuard::Role::First) << "the lock was let go";
}

TEST_F(SingleInstanceTest, ASecondStartRestoresTheFirstsWindowAndEnds)
{
    const fs::path ready = runtime / "first.ready";
    QProcess first;
    startHelper(first, "run", ready);
    // The second process may start only when the first holds the lock, or the two could swap
    // roles. The ready file tells the test that the first has come that far.
    ASSERT_TRUE(waitForFile(ready)) << first.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::exists(lockFile()));
    EXPECT_TRUE(fs::exists(socketFile()));

    QProcess second;
    QElapsedTimer clock;
    clock.start();
    startHelper(second, "run", runtime / "second.ready");
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 3) << "a second start asks and ends";
    // The ready file is written by a copy that runs on, so its absence shows that the second
    // stopped before that point.
    EXPECT_FALSE(fs::exists(runtime / "second.ready")) << "it made no window";

    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    // The helper reports its window before and after the request: minimized, then no longer
    // minimized and visible. It then ends by itself with code 0, and both files go with it.
    EXPECT_EQ(first.readAllStandardOutput().toStdString(), "raised was-minimized=1 now-minimized=0 visible=1\n");
    EXPECT_FALSE(fs::exists(lockFile()));
    EXPECT_FALSE(fs::exists(socketFile()));
}

TEST_F(SingleInstanceTest, ACrashedCopysLeftoversBlockNothing)
{
    QProcess crashed;
    startHelper(crashed, "crash", runtime / "crashed.ready");
    ASSERT_TRUE(crashed.waitForFinished(10000));
    // Depending on how the helper dies, the system reports a crash or a plain non-zero exit code;
    // either will do.
    EXPECT_TRUE(crashed.exitStatus() == QProcess::CrashExit || crashed.exitCode() != 0);
    // Asserted and not just expected, since the rest of the test means nothing without real
    // leftovers to start on.
    ASSERT_TRUE(fs::exists(lockFile())) << "the crash left its lock file";
    ASSERT_TRUE(fs::exists(socketFile())) << "and its socket";

    const fs::path ready = runtime / "first.ready";
    QProcess first;
    startHelper(first, "run", ready);
    ASSERT_TRUE(waitForFile(ready)) << "the leftovers do not make it a second copy";
    // Starting is not enough: the new first copy must also be reachable through its socket, in
    // spite of the old socket file. Code 3 from the second, and the first ending with 0 after its
    // request, show that.
    QProcess second;
    startHelper(second, "run", runtime / "second.ready");
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 3);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
