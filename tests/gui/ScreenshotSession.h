// The start and end every picture-taking program of the toolkit needs: Qt's application object
// on the main thread, the foundation with this thread adopted as the main one, and the toolkit;
// and a short pump that lets the window show and paint. Run under a display (xvfb-run -a,
// QT_QPA_PLATFORM=xcb).
#pragma once

#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvGuiInitialize.h"

#include <QApplication>
#include <QTest>

namespace TestGui {

class ScreenshotSession
{
public:
    ScreenshotSession(int& argc, char** argv) : application_(argc, argv)
    {
        Zelvora::ZvFoundationInitialize();
        Zelvora::Threads::ZvThread::initializeThreadSupport();
        Zelvora::Threads::ZvThread::adoptMainThread();
        Zelvora::Gui::ZvGuiInitialize();
    }
    ~ScreenshotSession()
    {
        Zelvora::Gui::ZvGuiTerminate();
        Zelvora::Threads::ZvThread::releaseMainThread();
        Zelvora::Threads::ZvThread::terminateThreadSupport();
        Zelvora::ZvFoundationTerminate();
    }
    ScreenshotSession(const ScreenshotSession&) = delete;
    ScreenshotSession& operator=(const ScreenshotSession&) = delete;

    // Runs posted calls and Qt's events for about 200 ms.
    static void pump()
    {
        for (int i = 0; i < 10; ++i) {
            Zelvora::Threads::ZvThread::processPendingMessages();
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

private:
    QApplication application_;
};

} // namespace TestGui
