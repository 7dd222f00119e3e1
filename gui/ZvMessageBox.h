// The framework's message box: caption, text, icon and buttons, owned by the main frame or by
// nothing. Goes through a seam tests answer, so no test waits on a modal box. Main thread.
#pragma once

#include "foundation/ZvString.h"

#include <functional>

namespace Zelvora::Gui {

enum class ZvMessageBoxIcon
{
    None,
    Error,
    Warning,
    Question,
    Information,
};

enum class ZvMessageBoxButtons
{
    Ok,
    YesNo,
};

// The button pressed, with the system's numbers.
enum class ZvMessageBoxResult
{
    Ok = 1,
    Yes = 6,
    No = 7,
};

struct ZvMessageBoxRequest
{
    bool ownedByMainFrame = false;
    ZvObjectPtr<ZvString> caption;
    ZvObjectPtr<ZvString> text;
    ZvMessageBoxIcon icon = ZvMessageBoxIcon::None;
    ZvMessageBoxButtons buttons = ZvMessageBoxButtons::Ok;
};

// Shows the box modally and answers the button pressed (No when a Yes/No box is closed).
ZvMessageBoxResult ZvShowMessageBox(const ZvMessageBoxRequest& request);

// Seam: an empty function restores the native box.
using ZvMessageBoxHandler = std::function<ZvMessageBoxResult(const ZvMessageBoxRequest& request)>;
void ZvSetMessageBoxHandler(ZvMessageBoxHandler handler);

} // namespace Zelvora::Gui
