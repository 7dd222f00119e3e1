// ZvReaderThread: the read thread of a device object (a HID device, a serial port): started once,
// its loop runs while `running()` holds, and stop ends and joins it. The owner is the thread's
// delegate; the thread keeps its own reference on the owner while it runs.
#pragma once

#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"

#include <atomic>

namespace Zelvora {

class ZvReaderThread
{
public:
    // False when a thread was started already or the system refuses one.
    bool start(Threads::ZvThreadDelegate* owner);
    // Ends the loop and waits for the thread; true.
    bool stop();
    bool running() const noexcept { return running_.load(); }
    bool started() const noexcept { return thread_ != nullptr; }

    // The owner's destructor: the thread has ended already (it held a reference) or this is its
    // own last release, where join returns at once.
    ~ZvReaderThread();

private:
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::atomic<bool> running_{false};
};

} // namespace Zelvora
