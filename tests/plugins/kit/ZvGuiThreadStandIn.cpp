/*
 * Ties the library reference to the object's lifetime and runs posted calls on the thread that
 * calls drain(), alone or in a polling loop.
 */
#include "tests/plugins/kit/ZvGuiThreadStandIn.h"

#include "foundation/ZvThread.h"
#include "plugins/framework/ZvInitializer.h"

#include <chrono>
#include <thread>

namespace Zelvora::PluginTestKit {

ZvGuiThreadStandIn::ZvGuiThreadStandIn() { ZvInitializer::shared().retain(ZvLibraryServices::foundation); }

ZvGuiThreadStandIn::~ZvGuiThreadStandIn() { ZvInitializer::shared().release(); }

void ZvGuiThreadStandIn::drain() { Threads::ZvThread::processPendingMessages(); }

bool ZvGuiThreadStandIn::drainUntil(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // The condition gets one last check after the deadline, as it may have come true since the
        // loop's test.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        drain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace Zelvora::PluginTestKit
