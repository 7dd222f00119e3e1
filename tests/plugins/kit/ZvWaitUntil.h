// ZvWaitUntil: waits on a condition that another thread makes true, with a generous deadline,
// checking every millisecond; the condition's last answer.
#pragma once

#include <chrono>
#include <thread>

namespace Zelvora::PluginTestKit {

template <class Condition>
bool waitUntil(Condition condition, double seconds = 20.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Zelvora::PluginTestKit
