/*
 * A second thread sleeps until the destructor sets the flag or the time runs out.
 */
#include "tests/plugins/kit/ZvHangWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace Zelvora::PluginTestKit {

ZvHangWatchdog::ZvHangWatchdog(std::string what, double seconds)
{
    thread_ = std::thread([this, what = std::move(what), seconds] {
        std::unique_lock lock(mutex_);
        // The predicate ignores spurious wake-ups and sees a flag set before the wait began, when
        // the notification would be missed.
        if (ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) return;
        std::fprintf(stderr, "%s did not come back within %.0f s\n", what.c_str(), seconds);
        std::fflush(stderr);
        std::abort();
    });
}

ZvHangWatchdog::~ZvHangWatchdog()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_one();
    thread_.join();
}

} // namespace Zelvora::PluginTestKit
