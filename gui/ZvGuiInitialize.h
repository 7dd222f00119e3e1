// The start and end of the toolkit: the theme names, the current theme (the built-in default
// at first) and the main thread's wake handler that runs posted calls inside Qt's loop. Call on
// the main thread with the QApplication alive, after the foundation's thread support.
#pragma once

namespace Zelvora::Gui {

// Answers true. A current theme that exists already is kept.
bool ZvGuiInitialize();
// Releases the current theme and the names, and stops waking the main thread's loop.
void ZvGuiTerminate();

} // namespace Zelvora::Gui
