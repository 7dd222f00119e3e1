// Runs the calls other threads post to the main thread from inside Qt's event loop: the main
// thread's message-queue wake handler posts one coalesced Qt event, whose handling drains the
// queue (ZvThread::processPendingMessages). Nested loops (tracking, modal boxes) drain it too.
// Install and remove on the main thread, with the QApplication alive.
#pragma once

namespace Zelvora::Gui {

// Nothing when already installed.
void ZvInstallMainThreadWake();
// Waits for a wake call under way on another thread, then stops waking.
void ZvRemoveMainThreadWake();

} // namespace Zelvora::Gui
