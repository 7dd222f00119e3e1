// The main of every toolkit test program: a private home, the QApplication on the main thread
// (Qt's offscreen platform unless one is chosen), the foundation's services with this thread
// adopted as the main thread, the toolkit, then GoogleTest.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvGuiInitialize.h"
#include "tests/support/TestHome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Qt is not built with ThreadSanitizer: its image drawing hands large copies to Qt's own thread
// pool and waits on them with futex-based locks the sanitizer cannot see, so each hand-over
// reads as a race. Only reports with a frame inside Qt are suppressed; races in the program's
// own code (message queues, the wake handler, posted calls) still report. Qt's bus connection
// thread (the screen-saver inhibit) and the system's bus library under it are not ours either,
// nor are Qt's X11 platform plug-in, its event-queue thread over libxcb and the GLib loop under it.
// Read only by TSan.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Gui.so\n"
           "race:libQt6Core.so\n"
           "race:libQt6DBus.so\n"
           "race:libglib-2.0.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libxcb.so\n"
           "deadlock:libdbus-1.so\n"
           "race:QImageData::~QImageData\n"
           "race:QWaitCondition::~QWaitCondition\n"
           "mutex:libQt6Core.so\n";
}

// Some tests fork a child to stand in for a second copy of the program; the child starts
// threads of its own before it exits, which ThreadSanitizer refuses unless told.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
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
    return result;
}
