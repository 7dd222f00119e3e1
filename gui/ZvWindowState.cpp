#include "gui/ZvWindowState.h"

#include "gui/ZvAlert.h"

#include <QWidget>

namespace Zelvora::Gui {

QWidget* ZvMainFrameWindow() noexcept { return ZvAlertOwner(); }

void ZvEnableWindow(QWidget* window, bool enabled)
{
    if (window)
        window->setEnabled(enabled);
}

bool ZvIsWindowEnabled(const QWidget* window) noexcept { return window && window->isEnabled(); }

} // namespace Zelvora::Gui
