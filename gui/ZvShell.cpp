/*
 * Passes an address to an installed handler or else to QDesktopServices, and searches the
 * application's top-level widgets by title to bring a window forward.
 */
#include "gui/ZvShell.h"

#include "gui/ZvQtString.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

namespace Zelvora::Gui {

namespace {
std::function<bool(const ZvString*)> shellOpenHandler;
} // namespace

bool ZvShellOpen(const ZvString* address)
{
    if (shellOpenHandler)
        return shellOpenHandler(address);
    return QDesktopServices::openUrl(QUrl(toQString(address)));
}

void ZvSetShellOpenHandler(std::function<bool(const ZvString* address)> handler)
{
    shellOpenHandler = std::move(handler);
}

bool ZvActivateWindowWithTitle(const ZvString* title)
{
    const QString wanted = toQString(title);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowTitle() != wanted)
            continue;
        // showNormal would also take a maximised window out of that state, so it runs just for a
        // minimised one.
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
        return true;
    }
    return false;
}

} // namespace Zelvora::Gui
