// The main of every toolkit test program: a private home, the QApplication on the main thread
// (Qt's offscreen platform unless one is chosen), the foundation's services with this thread
// adopted as the main thread, the toolkit, then GoogleTest.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvGuiInitialize.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestThreadWatch.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// The tests' ThreadSanitizer suppressions (tests/support/tsan-qt.supp).
#include "tests/support/TsanSuppressions.h"

// Some tests fork a child to stand in for a second copy of the program; the child starts
// threads of its own before it exits, which ThreadSanitizer refuses unless told.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestThreadWatch::install();
    TestHome::setUp();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int result = 1;
    {
        QApplication application(argc, argv);
        Zelvora::ZvFoundationInitialize();
        Zelvora::Threads::ZvThread::initializeThreadSupport();
        Zelvora::Threads::ZvThread::adoptMainThread();
        Zelvora::Gui::ZvGuiInitialize();
        result = RUN_ALL_TESTS();
        Zelvora::Gui::ZvGuiTerminate();
        Zelvora::Threads::ZvThread::releaseMainThread();
        Zelvora::Threads::ZvThread::terminateThreadSupport();
        Zelvora::ZvFoundationTerminate();
    }
    TestHome::tearDown();
    return TestThreadWatch::verdict(result);
}
