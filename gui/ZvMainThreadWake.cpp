#include "gui/ZvMainThreadWake.h"

#include "platform/PlatformMessageQueue.h"

namespace Zelvora::Gui {

namespace {

ZvMainThreadPump* pump = nullptr; // main thread only

} // namespace

void ZvInstallMainThreadWake()
{
    if (pump)
        return;
    pump = new ZvMainThreadPump;
    ZvMainThreadPump* target = pump;
    Platform::setMessageWakeHandler([target] { target->wake(); });
    // Calls posted before the handler existed.
    target->wake();
}

void ZvRemoveMainThreadWake()
{
    if (!pump)
        return;
    Platform::setMessageWakeHandler({});
    delete pump;
    pump = nullptr;
}

} // namespace Zelvora::Gui
