/*
 * Copies of a window reference share one heap-held QPointer, which Qt clears when the widget is
 * destroyed, so each copy then answers null; a reference made from null allocates no guard at all.
 */
#include "gui/ZvWindowState.h"

#include "gui/ZvAlert.h"

#include <QPointer>
#include <QWidget>

namespace Zelvora::Gui {

struct ZvWindowRef::Guard
{
    QPointer<QWidget> window;
};

ZvWindowRef::ZvWindowRef(QWidget* window)
{
    if (window)
        guard_ = std::make_shared<Guard>(Guard{window});
}

QWidget* ZvWindowRef::get() const noexcept { return guard_ ? guard_->window.data() : nullptr; }

QWidget* ZvMainFrameWindow() noexcept { return ZvAlertOwner(); }

void ZvEnableWindow(QWidget* window, bool enabled)
{
    if (window)
        window->setEnabled(enabled);
}

bool ZvIsWindowEnabled(const QWidget* window) noexcept { return window && window->isEnabled(); }

} // namespace Zelvora::Gui
