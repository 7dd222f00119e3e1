/*
 * Tests bringing the foundation and the service chain above it up and down, by checking the
 * process-wide globals at each stage. The small helpers reduce those globals to yes/no answers or
 * read back the installed reporters, and the note functions record which globals were live when a
 * layer step ran. All of this state is shared by the whole process, so each test stops what it
 * started and puts back the reporters or the console log flag it changed. Later tests rely on that
 * clean state.
 */
#include "foundation/ZvFoundation.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvDeviceNotifier.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFormatter.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"

#include "tests/support/TestHome.h"

#include "tests/support/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Zelvora;
using Zelvora::Threads::ZvThread;

namespace {

// Does nothing; only its address matters, being neither null nor the reporter that initialization
// installs.
void ignoreOverflow(const char16_t*, uint64_t) {}

bool foundationGlobalsExist()
{
    return ZvFileType && ZvFileSize && ZvFileTypeUnknown && ZvNotificationCenter::defaultCenter() &&
           ZvFileManager::defaultManager() && ZvFileManager::attributeKeys();
}

// Not the negation of foundationGlobalsExist(): with only some globals set, both return false, so
// a partial start or a partial teardown fails either check.
bool foundationGlobalsCleared()
{
    return !ZvFileType && !ZvFileSize && !ZvFileTypeUnknown && !ZvNotificationCenter::defaultCenter() &&
           !ZvFileManager::defaultManager() && !ZvFileManager::attributeKeys();
}

// The reporter in force, read by swapping it out and back.
ZvFormatOverflowReporter installedReporter()
{
    // Between the two calls the reporter is null, so an overflow formatted on another thread in
    // that gap would go unreported.
    ZvFormatOverflowReporter reporter = ZvSetFormatOverflowReporter(nullptr);
    ZvSetFormatOverflowReporter(reporter);
    return reporter;
}

// The full-queue reporter in force, read the same way.
Platform::FullQueueReporter installedQueueReporter()
{
    Platform::FullQueueReporter reporter = Platform::setFullQueueReporter(nullptr);
    Platform::setFullQueueReporter(reporter);
    return reporter;
}

TEST(ZvFoundationTest, InitializeThenTerminateTwice)
{
    // The second round shows that termination leaves a state from which initialization works
    // again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(foundationGlobalsCleared());
        EXPECT_TRUE(ZvFoundationInitialize());
        EXPECT_TRUE(foundationGlobalsExist());
        EXPECT_EQ(installedReporter(), &ZvConsoleLogFormatOverflow);
        EXPECT_EQ(installedQueueReporter(), &ZvConsoleLogFullQueue);
        EXPECT_GT(ZvTimeNow(), 0.0);

        ZvFoundationTerminate();
        EXPECT_TRUE(foundationGlobalsCleared());
        EXPECT_EQ(installedReporter(), nullptr);
        EXPECT_EQ(installedQueueReporter(), nullptr);
        // With everything already cleared, another terminate must change nothing.
        ZvFoundationTerminate();
        EXPECT_TRUE(foundationGlobalsCleared());
    }
}

TEST(ZvFoundationTest, SecondInitializeKeepsTheGlobals)
{
    ASSERT_TRUE(ZvFoundationInitialize());
    // The raw addresses are kept so that a second initialize that rebuilt the objects, rather than
    // keeping them, would show up as a different pointer.
    ZvString* key = ZvFileType;
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    ZvFileManager* manager = ZvFileManager::defaultManager();
    EXPECT_TRUE(ZvFoundationInitialize());
    EXPECT_EQ(ZvFileType, key);
    EXPECT_EQ(ZvNotificationCenter::defaultCenter(), center);
    EXPECT_EQ(ZvFileManager::defaultManager(), manager);
    // One terminate undoes both initializes; the calls are not counted.
    ZvFoundationTerminate();
    EXPECT_TRUE(foundationGlobalsCleared());
}

TEST(ZvFoundationTest, TerminateLeavesAnotherReporterInPlace)
{
    // Held in a variable because the same pointer must be both installed and compared; writing the
    // lambda out again would make a different function.
    constexpr Platform::FullQueueReporter ignoreFullQueue = [](uint32_t, uint32_t) noexcept {};
    ASSERT_TRUE(ZvFoundationInitialize());
    ZvSetFormatOverflowReporter(&ignoreOverflow);
    Platform::setFullQueueReporter(ignoreFullQueue);
    ZvFoundationTerminate();
    EXPECT_EQ(installedReporter(), &ignoreOverflow);
    EXPECT_EQ(installedQueueReporter(), ignoreFullQueue);
    // Termination left these two in place, so the test removes them itself; other tests expect
    // null once the foundation has ended.
    ZvSetFormatOverflowReporter(nullptr);
    Platform::setFullQueueReporter(nullptr);
}

TEST(ZvFoundationTest, OverflowIsLoggedWhileTheFoundationRuns)
{
    ZvConsoleLogEnabled = true;
    ASSERT_TRUE(ZvFoundationInitialize());
    StdoutCapture running;
    // The width asks for the single digit 7 to be padded to 20000000 units, which the formatter
    // refuses: it answers '' and reports the requested length along with the format.
    ZvObjectPtr<ZvString> answer = ZvString::stringWithFormat(u"%20000000d", 7);
    const std::string logged = running.text();
    ZvFoundationTerminate();

    StdoutCapture ended;
    // Formatting still works after termination and gives the same ''. Console logging is still
    // enabled here, so the silence comes from the reporter being gone.
    ZvObjectPtr<ZvString> later = ZvString::stringWithFormat(u"%20000000d", 7);
    const std::string loggedLater = ended.text();
    ZvConsoleLogEnabled = false;

    // The checks wait until the foundation is down and the flag is reset, so a failing ASSERT,
    // which leaves the test at once, cannot leak either into the next test.
    ASSERT_TRUE(answer);
    EXPECT_STREQ(answer->UTF8String(), "''");
    EXPECT_EQ(logged, "Error:Formatted text too long, answered '' (20000000 units): %20000000d \r\n");
    ASSERT_TRUE(later);
    EXPECT_STREQ(later->UTF8String(), "''");
    EXPECT_EQ(loggedLater, "");
}

// What the layer steps saw of the chain's globals when they ran.
std::vector<std::string> chainSteps;

void noteStartBeforeThreads()
{
    // An entry is the step's name plus one word for each global found live, so "startBeforeThreads
    // foundation" means the foundation was up and the thread notification did not exist yet.
    chainSteps.push_back(std::string("startBeforeThreads") + (foundationGlobalsExist() ? " foundation" : "") +
                         (Threads::ZvThreadWillExitNotification() ? " threads" : ""));
}
void noteStartAfterMainThread()
{
    chainSteps.push_back(std::string("startAfterMainThread") + (ZvThread::currentThread() ? " main" : "") +
                         (Hid::ZvMidiPortNotifier() ? " notifier" : ""));
}
void noteReleaseBeforeMainThread()
{
    // The notifier should already be gone here while the main thread object remains, the reverse
    // of the start order.
    chainSteps.push_back(std::string("releaseBeforeMainThread") + (ZvThread::currentThread() ? " main" : "") +
                         (Hid::ZvMidiPortNotifier() ? " notifier" : ""));
}
void noteReleaseAfterThreads()
{
    chainSteps.push_back(std::string("releaseAfterThreads") + (foundationGlobalsExist() ? " foundation" : "") +
                         (Threads::ZvThreadWillExitNotification() ? " threads" : "") +
                         (ZvThread::currentThread() ? " main" : ""));
}

// The order follows the fields of ZvServiceLayerSteps, not the order of running. The four
// functions share one signature, so swapping two still compiles and only shows in the recorded
// steps.
constexpr ZvServiceLayerSteps recordingSteps{
    &noteStartBeforeThreads,
    &noteReleaseAfterThreads,
    &noteStartAfterMainThread,
    &noteReleaseBeforeMainThread,
};

TEST(ZvFoundationTest, ChainRunsTheLayersInPlaceTwice)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        chainSteps.clear();
        ZvStartServices(recordingSteps);
        EXPECT_TRUE(foundationGlobalsExist());
        EXPECT_NE(Threads::ZvThreadWillExitNotification(), nullptr);
        EXPECT_NE(ZvThread::currentThread(), nullptr);
        EXPECT_NE(Hid::ZvMidiPortNotifier(), nullptr);

        ZvStopServices(recordingSteps);
        EXPECT_TRUE(foundationGlobalsCleared());
        EXPECT_EQ(Threads::ZvThreadWillExitNotification(), nullptr);
        EXPECT_EQ(ZvThread::currentThread(), nullptr);
        EXPECT_EQ(Hid::ZvMidiPortNotifier(), nullptr);
        EXPECT_EQ(installedReporter(), nullptr);

        const std::vector<std::string> expected = {
            "startBeforeThreads foundation",
            "startAfterMainThread main",
            "releaseBeforeMainThread main",
            "releaseAfterThreads foundation",
        };
        EXPECT_EQ(chainSteps, expected);
    }
    // A stop after the stop finds everything cleared; the layers' steps still run.
    chainSteps.clear();
    ZvStopServices(recordingSteps);
    EXPECT_TRUE(foundationGlobalsCleared());
    EXPECT_EQ(chainSteps.size(), 2u);
}

TEST(ZvFoundationTest, ChainWithoutLayerSteps)
{
    ZvStartServices();
    EXPECT_TRUE(foundationGlobalsExist());
    EXPECT_NE(Hid::ZvMidiPortNotifier(), nullptr);
    ZvStopServices();
    EXPECT_TRUE(foundationGlobalsCleared());
    EXPECT_EQ(Hid::ZvMidiPortNotifier(), nullptr);
}

class Recorder : public ZvNotificationObserver
{
public:
    void handleNotification(ZvNotification* notification) override
    {
        // Stored as a std::string copy, so the entry does not depend on the notification staying
        // alive.
        names.push_back(notification->name()->UTF8String());
    }
    std::vector<std::string> names;
};

// After start-up the main thread's own loop delivers the process-wide notifier's posts.
TEST(ZvFoundationTest, MidiPortNotifierPostsThroughTheMainThreadLoop)
{
    ZvStartServices();
    Recorder recorder;
    ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String("ZvMidiPortChangesNotification");
    ZvNotificationCenter::defaultCenter()->addObserver(&recorder, name.get(), nullptr);
    ASSERT_NE(Hid::ZvMidiPortNotifier(), nullptr);
    EXPECT_TRUE(Hid::ZvMidiPortNotifier()->postMessage(Hid::ZvDeviceNotifierChangeMessage, nullptr));
    // Posting only queues the message; the observer hears of it when this thread processes its
    // pending messages below.
    EXPECT_TRUE(recorder.names.empty());
    ZvThread::processPendingMessages();
    EXPECT_EQ(recorder.names, std::vector<std::string>{"ZvMidiPortChangesNotification"});
    // Must come before the stop, after which defaultCenter() is null, and before the recorder on
    // the stack goes away.
    ZvNotificationCenter::defaultCenter()->removeObserver(&recorder, nullptr, nullptr);
    ZvStopServices();
}

TEST(ZvFoundationTest, StopClosesAConsoleLogLeftOpen)
{
    const std::filesystem::path folder = std::filesystem::path(TestHome::path()) / "chainlog";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "Torvex.log").string();

    ZvStartServices();
    ZvConsoleLogEnabled = true;
    // Starts before the log is opened so that the "Creating" line is captured too.
    StdoutCapture capture;
    ZvConsoleLogOpen(ZvString::stringWithUTF8String(path.c_str()).get());
    ZvConsoleLog(ZvString::stringWithUTF8String("engine stopped").get());
    // Stopping is what writes the closing line, so both the captured text and the file are read
    // only afterwards.
    ZvStopServices();
    const std::string out = capture.text();
    ZvConsoleLogEnabled = false;

    // Binary mode keeps the \r\n endings as written on platforms that would translate them.
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, "engine stopped \r\nClosing console log file \r\n");
    // The "Creating" line reaches stdout but not the file. Its message ends in a newline of its
    // own, and the log then appends a space and \r\n, which gives "\n \r\n".
    EXPECT_EQ(out, "Creating console logfile: " + path + "\n \r\nengine stopped \r\nClosing console log file \r\n");
}

} // namespace
