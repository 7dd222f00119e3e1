// The one modal message box through which the program tells the user something or asks a
// yes/no question, and the key-down beep. Both go through seams that tests replace, so no
// test waits on a modal box or rings the bell. Main thread.
#pragma once

#include "foundation/ZvString.h"

#include <functional>

class QWidget;

namespace Zelvora::Gui {

// A question shows Yes and No and answers true only for Yes; otherwise an OK box with the error
// or the information icon that answers true. Owned by the registered main frame, if any.
bool ZvRunAlert(const ZvString* caption, const ZvString* message, bool isError, bool isQuestion);

// The beep of a key nothing handled.
void ZvMessageBeep();

// The window that owns alerts (the application's main frame); null for none. The registration
// is cleared when that widget is destroyed.
void ZvSetAlertOwner(QWidget* mainFrame);
QWidget* ZvAlertOwner() noexcept;

// Seams: an empty function restores the native box or beep.
using ZvAlertHandler = std::function<bool(const ZvString* caption, const ZvString* message, bool isError,
                                          bool isQuestion)>;
void ZvSetAlertHandler(ZvAlertHandler handler);
void ZvSetBeepHandler(std::function<void()> handler);

} // namespace Zelvora::Gui
