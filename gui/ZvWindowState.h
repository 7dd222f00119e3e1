// The few things the program's controllers do to a native window they do not own: find the
// main frame, disable it behind a progress dialog and enable it again. The main frame is the
// window registered as the owner of alerts (none at start-up). Main thread.
#pragma once

#include <memory>

class QWidget;

namespace Zelvora::Gui {

// A reference to a window that reads null once the window is gone.
class ZvWindowRef
{
public:
    ZvWindowRef() = default;
    explicit ZvWindowRef(QWidget* window);
    QWidget* get() const noexcept;

private:
    struct Guard;
    std::shared_ptr<Guard> guard_;
};

// The main frame window, null while none is registered.
QWidget* ZvMainFrameWindow() noexcept;
// Nothing for null.
void ZvEnableWindow(QWidget* window, bool enabled);
// False for null.
bool ZvIsWindowEnabled(const QWidget* window) noexcept;

} // namespace Zelvora::Gui
