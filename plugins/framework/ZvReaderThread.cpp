#include "plugins/framework/ZvReaderThread.h"

namespace Zelvora {

bool ZvReaderThread::start(Threads::ZvThreadDelegate* owner)
{
    if (thread_)
        return false;
    // Set before the thread exists: a stop right after start must not be undone by the thread
    // setting it late.
    running_ = true;
    thread_ = Threads::ZvThread::detachNewThread(owner, nullptr);
    if (!thread_)
        running_ = false;
    return thread_ != nullptr;
}

bool ZvReaderThread::stop()
{
    running_ = false;
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
    return true;
}

ZvReaderThread::~ZvReaderThread()
{
    running_ = false;
    if (thread_)
        thread_->join();
}

} // namespace Zelvora
