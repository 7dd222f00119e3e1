/*
 * Turns a framework message box request into a modal QMessageBox and maps the pressed button back
 * to the framework's result. A handler, when one is set, takes the request first and its answer is
 * returned as it stands, so no Qt box is built.
 */
#include "gui/ZvMessageBox.h"

#include "gui/ZvAlert.h"
#include "gui/ZvQtString.h"

#include <QMessageBox>

namespace Zelvora::Gui {

namespace {

// Empty until ZvSetMessageBoxHandler fills it. It is shared by every caller and has no lock, so
// set it on the thread that shows boxes.
ZvMessageBoxHandler messageBoxHandler;

QMessageBox::Icon qtIcon(ZvMessageBoxIcon icon)
{
    switch (icon) {
    case ZvMessageBoxIcon::Error:
        return QMessageBox::Critical;
    case ZvMessageBoxIcon::Warning:
        return QMessageBox::Warning;
    case ZvMessageBoxIcon::Question:
        return QMessageBox::Question;
    case ZvMessageBoxIcon::Information:
        return QMessageBox::Information;
    case ZvMessageBoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

ZvMessageBoxResult ZvShowMessageBox(const ZvMessageBoxRequest& request)
{
    if (messageBoxHandler)
        return messageBoxHandler(request);
    QMessageBox box(request.ownedByMainFrame ? ZvAlertOwner() : nullptr);
    box.setWindowTitle(toQString(request.caption.get()));
    box.setText(toQString(request.text.get()));
    box.setIcon(qtIcon(request.icon));
    if (request.buttons == ZvMessageBoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Anything but Yes counts as No, so the caller needs no third case.
        return box.exec() == QMessageBox::Yes ? ZvMessageBoxResult::Yes : ZvMessageBoxResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return ZvMessageBoxResult::Ok;
}

void ZvSetMessageBoxHandler(ZvMessageBoxHandler handler) { messageBoxHandler = std::move(handler); }

} // namespace Zelvora::Gui
