// ZvHidUnitThreads: the two threads of a HID controller unit, its own unit thread and the
// device's read thread, started and stopped in the order they need: the unit thread exists
// before the device hands on reports, and the read thread stops before the unit thread.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/hid/ZvHid.h"
#include "plugins/framework/hid/ZvHidDelegate.h"

#include <atomic>

namespace Zelvora::Hid {

class ZvHidUnitThreads
{
public:
    // Stops the read thread, then the unit thread (whose loop runs while running_ holds).
    void stopAndJoin();

protected:
    ZvHidUnitThreads() = default;
    ~ZvHidUnitThreads() = default;
    ZvHidUnitThreads(const ZvHidUnitThreads&) = delete;
    ZvHidUnitThreads& operator=(const ZvHidUnitThreads&) = delete;

    // Starts the unit thread on `unit`, then the reads of hid_ (already open) to `reader`.
    // False, with whatever started stopped again, when either cannot start.
    bool startThreads(Threads::ZvThreadDelegate* unit, ZvHidDelegate* reader);

    std::atomic<bool> running_{false};
    ZvObjectPtr<Threads::ZvThread> thread_;
    ZvObjectPtr<ZvHid> hid_;
};

} // namespace Zelvora::Hid
