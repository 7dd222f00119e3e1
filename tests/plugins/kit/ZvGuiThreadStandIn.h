// ZvGuiThreadStandIn: the test's own thread in the part of the program's GUI thread. While it
// lives the thread holds a reference on the plug-in library (ZvInitializer), which adopts it as
// the main thread; calls posted to it run only when the test drains them, so a test decides
// when a plug-in's GUI-thread work (host-event registration, track loads) happens.
#pragma once

#include <functional>

namespace Zelvora::PluginTestKit {

class ZvGuiThreadStandIn
{
public:
    ZvGuiThreadStandIn();
    ~ZvGuiThreadStandIn();
    ZvGuiThreadStandIn(const ZvGuiThreadStandIn&) = delete;
    ZvGuiThreadStandIn& operator=(const ZvGuiThreadStandIn&) = delete;

    // Runs every call posted to this thread so far.
    void drain();
    // Drains until the condition holds or `seconds` of real time have passed; the condition's
    // last answer.
    bool drainUntil(const std::function<bool()>& condition, double seconds = 20.0);
};

} // namespace Zelvora::PluginTestKit
