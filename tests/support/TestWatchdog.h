// TestWatchdog: guards a call that may hang. Unless it is disarmed (destroyed) within its bound,
// it names what hung and aborts the process, so that the hang fails its test at once instead of
// holding the suite until the test's time-out. The bound is generous: only a hang reaches it.
//
//     { TestWatchdog watchdog("the driver's stop", 60.0); driver->stop(&host); }
#pragma once

#include "tests/support/TestThreadWatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class TestWatchdog
{
public:
    TestWatchdog(std::string what, double seconds)
        : what_(std::move(what)), thread_(startUncounted([this, seconds] {
              std::unique_lock lock(mutex_);
              if (!disarmed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not come back within %.0f s\n", what_.c_str(), seconds);
                  std::fflush(stderr);
                  std::abort();
              }
          }))
    {
    }

    ~TestWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        disarmed_.notify_all();
        thread_.join();
    }

    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

private:
    // Its thread only waits and aborts, so it does not put a program on the threads list.
    template <typename Body> static std::thread startUncounted(Body body)
    {
        TestThreadWatch::Uncounted uncounted;
        return std::thread(std::move(body));
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};
