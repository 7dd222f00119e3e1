#include "plugins/framework/hid/ZvHidUnitThreads.h"

namespace Zelvora::Hid {

bool ZvHidUnitThreads::startThreads(Threads::ZvThreadDelegate* unit, ZvHidDelegate* reader)
{
    // Set before the thread exists, so that a stop right after the start ends it.
    running_ = true;
    thread_ = Threads::ZvThread::detachNewThread(unit, nullptr);
    if (!thread_) {
        running_ = false;
        return false;
    }
    hid_->setDelegate(reader);
    if (!hid_->start()) {
        stopAndJoin();
        return false;
    }
    return true;
}

void ZvHidUnitThreads::stopAndJoin()
{
    if (hid_)
        hid_->stop();
    running_ = false;
    if (thread_)
        thread_->join();
}

} // namespace Zelvora::Hid
