// The start and end every picture-taking program of the toolkit needs: Qt's application object
// on the main thread, the foundation with this thread adopted as the main one, and the toolkit;
// a short pump that lets the window show and paint; the window the picture is taken of, and the
// picture's path from the command line. Run under a display (xvfb-run -a, QT_QPA_PLATFORM=xcb).
#pragma once

#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGuiInitialize.h"
#include "gui/ZvWindow.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace TestGui {

// The picture's path (the first argument); null, with the usage printed, when it is missing.
inline const char* screenshotPath(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output.png\n", argv[0]);
        return nullptr;
    }
    return argv[1];
}

// A toolkit window to take a picture of: a titled Qt widget of the given size at (40, 40),
// buffered, with a desktop as its content view. Made after the session starts.
struct ScreenshotWindow
{
    ScreenshotWindow(const char* title, int width, int height)
    {
        widget.setWindowTitle(title);
        widget.resize(width, height);
        widget.move(40, 40);
        window = Zelvora::Gui::ZvWindow::windowWithHandle(&widget, Zelvora::Gui::ZvBackingStoreBuffered);
        desktop = Zelvora::Gui::ZvDesktop::desktop();
        window->setContentView(desktop.get());
    }

    QWidget widget;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvWindow> window;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvDesktop> desktop;
};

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
