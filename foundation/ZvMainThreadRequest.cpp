/*
 * Hands a closure to a thread and lets the caller wait for it, withdraw it or leave it to run. A
 * request leaves Pending once, for Ran or Cancelled, and does so under mutex_, which settles the
 * race between the running thread and a waiter giving up. Either way work_ is dropped, which frees
 * what the closure captured.
 */
#include "foundation/ZvMainThreadRequest.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvThread.h"

#include <chrono>

using namespace Zelvora;

namespace {
// How often a wait looks at its stop flag.
constexpr auto stopPollInterval = std::chrono::milliseconds(20);
} // namespace

const CLASSINFO* ZvMainThreadRequest::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvMainThreadRequest> ZvMainThreadRequest::requestWithWork(std::function<void()> work)
{
    auto* request = new ZvMainThreadRequest();
    request->work_ = std::move(work);
    return ZvObjectPtr<ZvMainThreadRequest>(request, ZvAdoptTag{});
}

int32_t ZvMainThreadRequest::runOnThread(ZvObject* object, ZvObject*)
{
    auto* request = static_cast<ZvMainThreadRequest*>(object);
    // The work runs under the request's lock: a cancel either comes first (nothing runs) or
    // waits for the run to end.
    std::unique_lock lock(request->mutex_);
    if (request->state_ != State::Pending)
        return 0;
    // The work must not call isPending or cancel on its own request: mutex_ is held here and is
    // not recursive.
    request->work_();
    request->state_ = State::Ran;
    request->work_ = nullptr;
    lock.unlock();
    request->finished_.notify_all();
    return 0;
}

bool ZvMainThreadRequest::postAndWait(Threads::ZvThread* thread, const std::atomic<bool>* stop, double timeoutSeconds)
{
    return postAndWait(
        thread, [stop] { return stop && stop->load(std::memory_order_acquire); }, timeoutSeconds);
}

bool ZvMainThreadRequest::postAndWait(Threads::ZvThread* thread, const std::function<bool()>& stopped,
                                      double timeoutSeconds)
{
    if (!thread || !post(thread))
        return cancel();
    const double deadline = ZvTimeNow() + timeoutSeconds;
    std::unique_lock lock(mutex_);
    while (state_ == State::Pending) {
        if (stopped() || ZvTimeNow() >= deadline)
            break;
        // Setting the stop flag does not signal finished_, so the wait wakes at least every 20 ms
        // to look again.
        finished_.wait_for(lock, stopPollInterval);
    }
    // Work under way at the deadline holds mutex_, so the wait returns only after it ends and then
    // finds Ran.
    if (state_ == State::Pending) {
        state_ = State::Cancelled;
        work_ = nullptr;
    }
    return state_ == State::Ran;
}

bool ZvMainThreadRequest::post(Threads::ZvThread* thread)
{
    if (!thread)
        return false;
    // Queued to itself, the work could not start while this thread sits in postAndWait.
    if (thread == Threads::ZvThread::currentThread()) {
        thread->performSelector(&ZvMainThreadRequest::runOnThread, this, nullptr);
        return true;
    }
    return thread->postSelector(&ZvMainThreadRequest::runOnThread, this, nullptr);
}

bool ZvMainThreadRequest::isPending()
{
    std::lock_guard lock(mutex_);
    return state_ == State::Pending;
}

bool ZvMainThreadRequest::cancel()
{
    std::lock_guard lock(mutex_);
    if (state_ == State::Pending) {
        state_ = State::Cancelled;
        work_ = nullptr;
    }
    return state_ == State::Ran;
}
