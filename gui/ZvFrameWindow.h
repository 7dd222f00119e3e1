// ZvFrameWindow: the program's top-level frame (a QMainWindow): its menu bar, a client area in
// which the toolkit's view sits, its show state (hidden, normal, minimised, maximised) and its
// close request. Subclasses override the hooks; created and destroyed by the application on the
// main thread. The frame the application registers as its main window is the one the rest of
// the program finds (the single-instance raise, message boxes, plug-in windows).
#pragma once

#include "foundation/ZvString.h"
#include "gui/ZvFrameMenu.h"

#include <cstdint>
#include <memory>

class QMainWindow;
class QWidget;

namespace Zelvora::Gui {

class FrameWidget;

// The system's show commands.
enum class ZvShowCommand : int32_t
{
    Hide = 0,
    ShowNormal = 1,
    ShowMinimized = 2,
    ShowMaximized = 3,
    Show = 5,
    Minimize = 6,
    Restore = 9,
};

// A rectangle in screen pixels: left, top, right, bottom.
struct ZvScreenRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct ZvWindowPlacement
{
    // ShowMaximized when maximised, Minimize when minimised (a minimised frame reports the
    // command that minimised it), otherwise ShowNormal.
    ZvShowCommand showCommand = ZvShowCommand::ShowNormal;
    ZvScreenRect normalRect; // the frame's rectangle when restored
};

class ZvFrameWindow
{
public:
    ZvFrameWindow();
    virtual ~ZvFrameWindow();
    ZvFrameWindow(const ZvFrameWindow&) = delete;
    ZvFrameWindow& operator=(const ZvFrameWindow&) = delete;

    // Makes the hidden frame with the title, a client area of the given size and the menu and
    // accelerator tables. False when it exists already.
    bool create(const ZvString* title, int32_t clientWidth, int32_t clientHeight,
                std::span<const ZvMenuResourceEntry> menu, std::span<const ZvAcceleratorEntry> accelerators);
    // Ends the window: onDestroy, then the widget goes. The main frame's end ends the
    // application's loop. Safe inside the frame's own event handling.
    void destroyWindow();
    bool exists() const noexcept { return widget_ != nullptr; }

    // The frame widget and its client area (parent of the toolkit's view); null before create.
    QMainWindow* widget() const noexcept;
    QWidget* clientArea() const noexcept;
    ZvFrameMenu* menu() const noexcept { return menu_.get(); }

    void showWindow(ZvShowCommand command);
    bool isVisible() const;
    bool isMinimized() const;
    bool isMaximized() const;
    // Restores a minimised frame, then brings it above the other windows and activates it.
    void restoreAndRaise();
    // Centres the frame on its screen's work area.
    void centerWindow();
    void setTitle(const ZvString* title);
    ZvObjectPtr<ZvString> title() const;
    // A disabled frame takes no mouse or key input.
    void enableWindow(bool enabled);
    bool isWindowEnabled() const;
    // The frame's rectangle, borders and title bar included; false before create.
    bool windowRect(ZvScreenRect* rect) const;
    bool windowPlacement(ZvWindowPlacement* placement) const;
    // The smallest client size the user can drag the frame to.
    void setMinimumClientSize(int32_t width, int32_t height);
    // The native window's id, never 0 (1 where the platform gives none); 0 before create.
    int32_t windowId() const;

    // Asks the frame to close, as the close box does: runs onClose.
    void requestClose();
    // Runs a command as the menu or an accelerator would: the frame's onCommand, then the
    // application's. False when neither handled it.
    bool dispatchCommand(int32_t commandId);

    // The registered main frame; null when none.
    static ZvFrameWindow* mainFrame() noexcept;
    // Registers `frame` (null clears); it also becomes the owner of message boxes.
    static void setMainFrame(ZvFrameWindow* frame);
    // Enables the main frame again when there is one.
    static void enableMainFrame();

protected:
    // The close request. The base asks the application's SaveAllModified and destroys the
    // frame when it agrees; a subclass runs its own sequence and calls the base to close.
    virtual void onClose();
    // A command of the menu or the accelerators; true when handled.
    virtual bool onCommand(int32_t commandId);
    // Before a pop-up shows: the state of each of its items.
    virtual void onUpdateCommand(int32_t commandId, ZvCommandState* state);
    // The window is about to go.
    virtual void onDestroy();

private:
    friend class FrameWidget;
    void forgetWidget(FrameWidget* widget) noexcept;

    FrameWidget* widget_ = nullptr;      // owned until destroyWindow
    FrameWidget* dyingWidget_ = nullptr; // handed to Qt for deletion by destroyWindow, until it goes
    std::unique_ptr<ZvFrameMenu> menu_;
};

} // namespace Zelvora::Gui
