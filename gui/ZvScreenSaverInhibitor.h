// Keeps the session's screen saver and display power-saving away while the program runs, where
// the session offers that (the freedesktop ScreenSaver service on the session bus); elsewhere it
// does nothing. The request is sent without waiting, and the session drops it by itself should
// the program die. Owned by the application for the length of its loop; main thread.
#pragma once

#include <cstdint>
#include <memory>

class QDBusPendingCallWatcher;

namespace Zelvora::Gui {

class ZvScreenSaverInhibitor
{
public:
    // Asks the session at once; nothing without a session bus.
    ZvScreenSaverInhibitor();
    // Lets the screen saver run again.
    ~ZvScreenSaverInhibitor();
    ZvScreenSaverInhibitor(const ZvScreenSaverInhibitor&) = delete;
    ZvScreenSaverInhibitor& operator=(const ZvScreenSaverInhibitor&) = delete;

    // True once the session has granted the request.
    bool isInhibiting() const noexcept { return granted_; }

private:
    std::unique_ptr<QDBusPendingCallWatcher> pending_;
    uint32_t cookie_ = 0;
    bool granted_ = false;
};

} // namespace Zelvora::Gui
