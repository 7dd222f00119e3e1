#include "gui/ZvAlert.h"

#include "gui/ZvQtString.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace Zelvora::Gui {

namespace {
QPointer<QWidget> alertOwner;
ZvAlertHandler alertHandler;
std::function<void()> beepHandler;
} // namespace

bool ZvRunAlert(const ZvString* caption, const ZvString* message, bool isError, bool isQuestion)
{
    if (alertHandler)
        return alertHandler(caption, message, isError, isQuestion);
    QMessageBox box(alertOwner.data());
    box.setWindowTitle(toQString(caption));
    box.setText(toQString(message));
    if (isQuestion) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    box.setIcon(isError ? QMessageBox::Critical : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return true;
}

void ZvMessageBeep()
{
    if (beepHandler)
        beepHandler();
    else
        QApplication::beep();
}

void ZvSetAlertOwner(QWidget* mainFrame) { alertOwner = mainFrame; }
QWidget* ZvAlertOwner() noexcept { return alertOwner.data(); }

void ZvSetAlertHandler(ZvAlertHandler handler) { alertHandler = std::move(handler); }
void ZvSetBeepHandler(std::function<void()> handler) { beepHandler = std::move(handler); }

} // namespace Zelvora::Gui
