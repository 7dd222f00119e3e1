/*
 * Runs a top-level window whose Qt widget can end before the frame object does. The close box and
 * requestClose both lead to onClose, which may ask the application to save and then calls
 * destroyWindow; menu commands and accelerators go through dispatchCommand to the frame and then
 * to the application. Frame and widget point at each other, and whichever goes first clears the
 * other's pointer. A null widget_ means there is no window, and the methods then do nothing or
 * answer false, zero or null.
 */
#include "gui/ZvFrameWindow.h"

#include "gui/ZvAlert.h"
#include "gui/ZvApplication.h"
#include "gui/ZvQtString.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

namespace Zelvora::Gui {

namespace {
// Not owned; the frame's destructor and destroyWindow both clear it, so it does not outlast the
// window it names.
ZvFrameWindow* registeredMainFrame = nullptr; // main thread only
} // namespace

// The Qt side of a frame: turns the close box into the frame's close request.
class FrameWidget final : public QMainWindow
{
public:
    explicit FrameWidget(ZvFrameWindow* frame) : frame_(frame) {}
    // Reached with frame_ set when Qt deletes the widget, as after deleteLater; the frame must
    // then drop its pointer or its destructor would delete the widget a second time.
    ~FrameWidget() override
    {
        if (frame_)
            frame_->forgetWidget(this);
    }

    // Not owned; the frame's destructor nulls it before deleting the widget, which keeps
    // ~FrameWidget from calling back.
    ZvFrameWindow* frame_;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The frame decides; it destroys the widget itself when it agrees.
        event->ignore();
        // Once destroyWindow has moved the widget to dyingWidget_ this test fails, so a late close
        // event cannot start a second close.
        if (frame_ && frame_->widget_ == this)
            frame_->onClose();
    }
};

ZvFrameWindow::ZvFrameWindow() = default;

// Deletes the live widget, the one still waiting for Qt, or both. onDestroy does not run on this
// path; only destroyWindow calls it.
ZvFrameWindow::~ZvFrameWindow()
{
    if (registeredMainFrame == this)
        setMainFrame(nullptr);
    if (widget_) {
        widget_->frame_ = nullptr;
        delete widget_;
        widget_ = nullptr;
    }
    if (dyingWidget_) {
        // Qt has not come round to it yet; outside its own events it can go now.
        dyingWidget_->frame_ = nullptr;
        delete dyingWidget_;
        dyingWidget_ = nullptr;
    }
}

// Checks both pointers, since the widget may go while live or after destroyWindow has set it
// aside.
void ZvFrameWindow::forgetWidget(FrameWidget* widget) noexcept
{
    if (widget_ == widget)
        widget_ = nullptr;
    if (dyingWidget_ == widget)
        dyingWidget_ = nullptr;
}

bool ZvFrameWindow::create(const ZvString* title, int32_t clientWidth, int32_t clientHeight,
                           std::span<const ZvMenuResourceEntry> menu, std::span<const ZvAcceleratorEntry> accelerators)
{
    if (widget_)
        return false;
    widget_ = new FrameWidget(this);
    widget_->setWindowTitle(toQString(title));
    auto* client = new QWidget(widget_);
    widget_->setCentralWidget(client);
    // The handlers capture this, so the menu must not outlive the frame; holding it in menu_
    // ensures that.
    menu_ = std::make_unique<ZvFrameMenu>(
        widget_->menuBar(), widget_, menu, accelerators, [this](int32_t commandId) { dispatchCommand(commandId); },
        [this](int32_t commandId, ZvCommandState* state) { onUpdateCommand(commandId, state); });
    // A QMainWindow's size includes its menu bar, so the bar's height is added to leave the client
    // its full size: 800 x 600 with a bar 22 high makes 800 x 622.
    widget_->resize(clientWidth, clientHeight + widget_->menuBar()->sizeHint().height());
    // A frame registered before create had no widget to give, so the alert owner is set now.
    if (registeredMainFrame == this)
        ZvSetAlertOwner(widget_);
    return true;
}

void ZvFrameWindow::destroyWindow()
{
    if (!widget_)
        return;
    // Runs while widget_ is still set, so an override can still read the window's title or
    // placement.
    onDestroy();
    FrameWidget* widget = widget_;
    // From here exists() is false and a further destroyWindow returns at once, while dyingWidget_
    // lets the destructor delete the widget if Qt has not done so.
    widget_ = nullptr;
    dyingWidget_ = widget;
    widget->hide();
    // Later: this may run inside the widget's own close event.
    widget->deleteLater();
    // Clears the alert owner as well, before the application hears of the end, so no message box
    // is given a parent about to be deleted.
    if (registeredMainFrame == this)
        setMainFrame(nullptr);
    if (ZvApplication* application = ZvApplication::current(); application && application->mainWindow() == this)
        application->mainWindowDestroyed(this);
}

QMainWindow* ZvFrameWindow::widget() const noexcept { return widget_; }

QWidget* ZvFrameWindow::clientArea() const noexcept { return widget_ ? widget_->centralWidget() : nullptr; }

void ZvFrameWindow::showWindow(ZvShowCommand command)
{
    if (!widget_)
        return;
    // Some commands share a case because one Qt call serves both.
    switch (command) {
    case ZvShowCommand::Hide:
        widget_->hide();
        break;
    case ZvShowCommand::ShowNormal:
    case ZvShowCommand::Restore:
        widget_->showNormal();
        break;
    case ZvShowCommand::ShowMinimized:
    case ZvShowCommand::Minimize:
        widget_->showMinimized();
        break;
    case ZvShowCommand::ShowMaximized:
        widget_->showMaximized();
        break;
    case ZvShowCommand::Show:
        widget_->show();
        break;
    }
}

bool ZvFrameWindow::isVisible() const { return widget_ && widget_->isVisible(); }
bool ZvFrameWindow::isMinimized() const { return widget_ && widget_->isMinimized(); }
bool ZvFrameWindow::isMaximized() const { return widget_ && widget_->isMaximized(); }

void ZvFrameWindow::restoreAndRaise()
{
    if (!widget_)
        return;
    // showNormal also makes a hidden frame visible. A frame that is visible and not minimised
    // keeps its state, so a maximised one stays maximised.
    if (widget_->isMinimized())
        widget_->showNormal();
    else if (!widget_->isVisible())
        widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void ZvFrameWindow::centerWindow()
{
    if (!widget_)
        return;
    QScreen* screen = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // frameGeometry includes the borders, and move places the frame's outer corner, so the two
    // agree. On a 1920 x 1040 work area at (0, 0), an 800 x 600 frame lands at (560, 220).
    QRect frame = widget_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget_->move(frame.topLeft());
}

void ZvFrameWindow::setTitle(const ZvString* title)
{
    if (widget_)
        widget_->setWindowTitle(toQString(title));
}

ZvObjectPtr<ZvString> ZvFrameWindow::title() const
{
    return widget_ ? fromQString(widget_->windowTitle()) : ZvObjectPtr<ZvString>();
}

void ZvFrameWindow::enableWindow(bool enabled)
{
    if (widget_)
        widget_->setEnabled(enabled);
}

bool ZvFrameWindow::isWindowEnabled() const { return widget_ && widget_->isEnabled(); }

namespace {

// QRect::right() is left + width - 1, so the far edges are computed from the size instead: left 10
// and width 100 give right 110, not 109.
ZvScreenRect screenRectOf(const QRect& rect)
{
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

} // namespace

bool ZvFrameWindow::windowRect(ZvScreenRect* rect) const
{
    if (!widget_ || !rect)
        return false;
    *rect = screenRectOf(widget_->frameGeometry());
    return true;
}

bool ZvFrameWindow::windowPlacement(ZvWindowPlacement* placement) const
{
    if (!widget_ || !placement)
        return false;
    // Minimised is tested first because Qt can report a window as minimised and maximised at once.
    if (widget_->isMinimized())
        placement->showCommand = ZvShowCommand::Minimize;
    else if (widget_->isMaximized())
        placement->showCommand = ZvShowCommand::ShowMaximized;
    else
        placement->showCommand = ZvShowCommand::ShowNormal;
    // The restored client rectangle grown by the frame's borders and title bar.
    const QRect frame = widget_->frameGeometry();
    // normalGeometry leaves out the frame, so the present border widths are added. With the
    // frame's left at 100 and the client's at 108 the offset is -8, and a normal left of 208
    // becomes 200.
    const QRect client = widget_->geometry();
    const QRect normal = widget_->normalGeometry();
    placement->normalRect = screenRectOf(normal.adjusted(frame.left() - client.left(), frame.top() - client.top(),
                                                         frame.right() - client.right(),
                                                         frame.bottom() - client.bottom()));
    return true;
}

void ZvFrameWindow::setMinimumClientSize(int32_t width, int32_t height)
{
    if (QWidget* client = clientArea())
        client->setMinimumSize(width, height);
}

void ZvFrameWindow::requestClose()
{
    if (widget_)
        onClose();
}

bool ZvFrameWindow::dispatchCommand(int32_t commandId)
{
    if (!widget_)
        return false;
    if (onCommand(commandId))
        return true;
    ZvApplication* application = ZvApplication::current();
    return application && application->OnCommand(commandId);
}

// Only the application's main window asks about saving, and a refusal leaves it open; other
// frames, or any frame without an application, close at once.
void ZvFrameWindow::onClose()
{
    ZvApplication* application = ZvApplication::current();
    if (application && application->mainWindow() == this && !application->SaveAllModified())
        return;
    destroyWindow();
}

int32_t ZvFrameWindow::windowId() const
{
    if (!widget_)
        return 0;
    // The cast keeps the low 32 bits of the native id; should they be 0, the answer is 1, so that
    // 0 still means no window.
    const auto id = int32_t(widget_->winId());
    return id ? id : 1;
}

// Answering false lets dispatchCommand pass the command on to the application.
bool ZvFrameWindow::onCommand(int32_t) { return false; }
void ZvFrameWindow::onUpdateCommand(int32_t, ZvCommandState*) {}
void ZvFrameWindow::onDestroy() {}

ZvFrameWindow* ZvFrameWindow::mainFrame() noexcept { return registeredMainFrame; }

// The widget may still be null here; create then sets the alert owner itself.
void ZvFrameWindow::setMainFrame(ZvFrameWindow* frame)
{
    registeredMainFrame = frame;
    ZvSetAlertOwner(frame ? frame->widget() : nullptr);
}

void ZvFrameWindow::enableMainFrame()
{
    if (registeredMainFrame)
        registeredMainFrame->enableWindow(true);
}

} // namespace Zelvora::Gui
