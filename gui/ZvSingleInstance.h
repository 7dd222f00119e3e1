// The single-instance guard in Qt's loop: the first copy of the program watches its socket and
// runs a handler (restore and raise the main frame) for every request a later start sends; a
// later start asks and ends. Made by the application object before anything else starts; main
// thread.
//
//     ZvSingleInstance guard;
//     if (guard.isSecondInstance()) { guard.askFirstToRaise(); return false; }
//     guard.listen([] { if (auto* frame = ZvFrameWindow::mainFrame()) frame->restoreAndRaise(); });
#pragma once

#include "platform/PlatformSingleInstance.h"

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace Zelvora::Gui {

class ZvSingleInstance
{
public:
    // How long a second start keeps trying to reach a first copy that is still starting.
    static constexpr int kRaiseTimeoutMilliseconds = 3000;

    explicit ZvSingleInstance(const std::string& name = "torvex");
    ~ZvSingleInstance();
    ZvSingleInstance(const ZvSingleInstance&) = delete;
    ZvSingleInstance& operator=(const ZvSingleInstance&) = delete;

    bool isSecondInstance() const noexcept;
    // True when the running copy got the request.
    bool askFirstToRaise() const;
    // First copy: runs `onRaise` on the main thread for each request. Nothing otherwise.
    void listen(std::function<void()> onRaise);

    const Platform::SingleInstanceGuard& guard() const noexcept { return guard_; }

private:
    Platform::SingleInstanceGuard guard_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onRaise_;
};

} // namespace Zelvora::Gui
