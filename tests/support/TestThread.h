// Threads for tests: a thread whose join gives up after a minute, so that a lost wake-up ends
// the test loudly instead of hanging it, and helpers built on it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

class TestThread
{
public:
    explicit TestThread(std::function<void()> body)
        : done_(finished_.get_future()), thread_([this, body = std::move(body)] {
              body();
              finished_.set_value();
          })
    {
    }
    ~TestThread() { join(); }

    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    void join()
    {
        if (!thread_.joinable())
            return;
        if (done_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            std::fprintf(stderr, "a test thread did not finish\n");
            std::abort();
        }
        thread_.join();
    }

private:
    std::promise<void> finished_;
    std::future<void> done_;
    std::thread thread_;
};

// Runs `body` on another thread and waits for it.
inline void onOtherThread(const std::function<void()>& body)
{
    TestThread other(body);
    other.join();
}

// Yields until `condition` holds; a minute without it is a failure (a lost waiter).
inline void awaitState(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "a test thread never reached the expected state\n");
            std::abort();
        }
        std::this_thread::yield();
    }
}
