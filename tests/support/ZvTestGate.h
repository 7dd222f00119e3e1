// Holds another thread where a test wants it: that thread calls wait() and stays there until the
// test opens the gate; the test can first wait until the thread has arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ZvTestGate
{
public:
    void wait()
    {
        std::unique_lock hold(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
    }
    // Whether a thread reached the gate within the bound.
    bool awaitHeld(std::chrono::milliseconds bound = std::chrono::minutes(1))
    {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, bound, [this] { return held_; });
    }
    void open()
    {
        std::lock_guard hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};
