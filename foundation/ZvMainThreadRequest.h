// ZvMainThreadRequest: one piece of work a worker thread needs the GUI thread to do, and waits
// for. Each request has its own completion, so a late answer to an old request can never be
// taken for a new one; a wait ends when the work ran, when it times out, or when the waiter's
// stop condition holds; and a cancelled request never runs afterwards (cancel waits for a run
// already under way). The posted call holds a reference, so the request outlives its waiter.
//
//     auto request = ZvMainThreadRequest::requestWithWork([&] { rows = model->unscannedTracks(); });
//     if (!request->postAndWait(mainThread, stopFlag, 5.0)) return; // not run, and never will be
#pragma once

#include "foundation/ZvObject.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Zelvora::Threads {
class ZvThread;
}

class ZvMainThreadRequest : public Zelvora::ZvObject
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvMainThreadRequest",
                                                                 &Zelvora::ZvObject::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    static Zelvora::ZvObjectPtr<ZvMainThreadRequest> requestWithWork(std::function<void()> work);

    // Posts the work to `thread` (run at once when called on it) and waits until it ran, the
    // stop flag is set (may be null) or `timeoutSeconds` passed; then cancels what did not
    // run. True when the work ran.
    bool postAndWait(Zelvora::Threads::ZvThread* thread, const std::atomic<bool>* stop, double timeoutSeconds);
    // The same with a stop condition, asked while the request waits (on the waiting thread).
    bool postAndWait(Zelvora::Threads::ZvThread* thread, const std::function<bool()>& stopped, double timeoutSeconds);
    // Posts the work to `thread` without waiting (run at once when called on it); a cancel
    // before the thread takes it keeps it from running. False when the thread refused the post
    // (it takes no calls any more): the work will not run.
    bool post(Zelvora::Threads::ZvThread* thread);
    // Makes sure the work will not run from now on; true when it ran already.
    bool cancel();
    // Neither run nor cancelled yet.
    bool isPending();

private:
    static int32_t runOnThread(Zelvora::ZvObject* request, Zelvora::ZvObject* unused);

    enum class State { Pending, Ran, Cancelled };
    std::mutex mutex_;
    std::condition_variable finished_;
    State state_ = State::Pending;
    std::function<void()> work_;
};
