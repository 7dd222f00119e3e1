// ZvHangWatchdog: guards work that could hang (a stop that waits for a map's thread, a wait on a
// device) for the scope's life. When the scope has not ended within its bound the test program
// prints what hung and aborts, so a hang fails the test instead of holding the suite.
//
//     {
//         ZvHangWatchdog watchdog("the driver's stop", 60.0);
//         driver->stop(&host);
//     }
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Zelvora::PluginTestKit {

class ZvHangWatchdog
{
public:
    ZvHangWatchdog(std::string what, double seconds);
    ~ZvHangWatchdog();
    ZvHangWatchdog(const ZvHangWatchdog&) = delete;
    ZvHangWatchdog& operator=(const ZvHangWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace Zelvora::PluginTestKit
