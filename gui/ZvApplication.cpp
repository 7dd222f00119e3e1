#include "gui/ZvApplication.h"

#include "gui/ZvScreenSaverInhibitor.h"
#include "platform/PlatformKeyboard.h"

#include <QApplication>
#include <QGuiApplication>

#include <cassert>

namespace Zelvora::Gui {

namespace {

ZvApplication* theApplication = nullptr; // main thread only

// The keys held when the program starts, for the start-up's questions (left Ctrl, Shift).
// Qt does not tell left from right: Ctrl counts as left Ctrl.
void recordModifiersHeldAtStart()
{
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    const bool control = held.testFlag(Qt::ControlModifier);
    Platform::setModifierKeyDown(Platform::ModifierKey::LeftControl, control);
    Platform::setModifierKeyDown(Platform::ModifierKey::Control, control);
    Platform::setModifierKeyDown(Platform::ModifierKey::Shift, held.testFlag(Qt::ShiftModifier));
    Platform::setModifierKeyDown(Platform::ModifierKey::Alt, held.testFlag(Qt::AltModifier));
}

} // namespace

ZvApplication::ZvApplication()
{
    assert(!theApplication && "one application object per process");
    theApplication = this;
}

ZvApplication::~ZvApplication()
{
    mainWindow_.reset();
    destroyedWindow_.reset();
    if (theApplication == this)
        theApplication = nullptr;
}

ZvApplication* ZvApplication::current() noexcept { return theApplication; }

int32_t ZvApplication::Run(int argc, char** argv)
{
    commandLine_.clear();
    for (int index = 1; index < argc; ++index) {
        if (index > 1)
            commandLine_ += ' ';
        commandLine_ += argv[index];
    }
    std::unique_ptr<QApplication> ownApplication;
    if (!QCoreApplication::instance())
        ownApplication = std::make_unique<QApplication>(argc, argv);
    // The close of the main frame ends the loop, not the last window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    recordModifiersHeldAtStart();

    if (!InitInstance()) {
        if (mainWindow_)
            mainWindow_->destroyWindow();
    } else if (mainWindow_ && mainWindow_->exists()) {
        // The screen saver would dim the decks mid-set.
        ZvScreenSaverInhibitor inhibitor;
        running_ = true;
        QApplication::exec();
        running_ = false;
    }
    const int32_t exitCode = ExitInstance();
    mainWindow_.reset();
    destroyedWindow_.reset();
    return exitCode;
}

int32_t ZvApplication::ExitInstance() { return 0; }
bool ZvApplication::SaveAllModified() { return true; }
bool ZvApplication::OnCommand(int32_t) { return false; }

void ZvApplication::setMainWindow(std::unique_ptr<ZvFrameWindow> frame)
{
    if (mainWindow_)
        mainWindow_->destroyWindow();
    mainWindow_ = std::move(frame);
    ZvFrameWindow::setMainFrame(mainWindow_.get());
}

bool ZvApplication::commandLineContains(std::string_view text) const
{
    return commandLine_.find(text) != std::string::npos;
}

void ZvApplication::exitApplication()
{
    if (mainWindow_)
        mainWindow_->requestClose();
}

void ZvApplication::pumpMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void ZvApplication::mainWindowDestroyed(ZvFrameWindow* frame)
{
    if (frame != mainWindow_.get())
        return;
    // Kept until the loop is left: the frame may be in the middle of its own close.
    destroyedWindow_ = std::move(mainWindow_);
    if (running_)
        QCoreApplication::quit();
}

} // namespace Zelvora::Gui
