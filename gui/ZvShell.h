// The desktop's services the application commands use: opening a web page in the user's
// browser (through a seam tests answer) and bringing a top-level window found by its title to
// the front. Main thread.
#pragma once

#include "foundation/ZvString.h"

#include <functional>

namespace Zelvora::Gui {

// Opens the address with the desktop's default handler; false when none took it.
bool ZvShellOpen(const ZvString* address);
// Seam: an empty function restores the desktop's handler.
void ZvSetShellOpenHandler(std::function<bool(const ZvString* address)> handler);

// Restores, raises and activates the first visible top-level window with exactly that title;
// false when there is none.
bool ZvActivateWindowWithTitle(const ZvString* title);

} // namespace Zelvora::Gui
