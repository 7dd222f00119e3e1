// The system folder browser behind a seam tests answer, so no test waits on a native dialog.
// Without an answer set here it is the program's own folder dialog (ZvRunFolderDialog).
// Main thread.
#pragma once

#include "foundation/ZvString.h"

#include <functional>

class QWidget;

namespace Zelvora::Gui {

// The chosen folder's path, or null when the user cancelled. `owner` may be null.
ZvObjectPtr<ZvString> ZvBrowseForFolder(const ZvString* title, QWidget* owner);

// Seam: an empty function restores the native browser.
using ZvFolderBrowserHandler = std::function<ZvObjectPtr<ZvString>(const ZvString* title, QWidget* owner)>;
void ZvSetFolderBrowserHandler(ZvFolderBrowserHandler handler);

} // namespace Zelvora::Gui
