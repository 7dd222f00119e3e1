/*
 * Sends alerts and beeps to an installed handler or, without one, to the message box and the
 * application beep, deciding at each call. The handlers and the owner widget are file-wide state,
 * so a replacement stays in force until its setter is called again. Without a handler, an alert
 * becomes a request whose result is reduced to a bool.
 */
#include "gui/ZvAlert.h"

#include "gui/ZvMessageBox.h"

#include <QApplication>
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
    // The toolkit's alert is the framework's box, owned by the main frame.
    ZvMessageBoxRequest request;
    request.ownedByMainFrame = true;
    request.caption = ZvObjectPtr<ZvString>(const_cast<ZvString*>(caption));
    request.text = ZvObjectPtr<ZvString>(const_cast<ZvString*>(message));
    // Tested before isError, so with both flags set the box shows the question icon and the error
    // flag has no effect.
    if (isQuestion) {
        request.icon = ZvMessageBoxIcon::Question;
        request.buttons = ZvMessageBoxButtons::YesNo;
        return ZvShowMessageBox(request) == ZvMessageBoxResult::Yes;
    }
    request.icon = isError ? ZvMessageBoxIcon::Error : ZvMessageBoxIcon::Information;
    ZvShowMessageBox(request);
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
