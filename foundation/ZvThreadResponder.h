// ZvThreadResponder: the receiving end of cross-thread calls on one thread. Any thread posts
// a call (a function and two object arguments) to it; the call runs on the responder's own
// thread when that thread takes the message from its queue (ZvThread's pump operations).
// Owned by its ZvThread's dictionary; made, installed and destroyed on its own thread.
#pragma once

#include "foundation/ZvObject.h"

#include <atomic>
#include <cstdint>

namespace Zelvora::Threads {

// The form of every function run through a cross-thread call; its answer is discarded when
// the call was posted.
using ZvThreadFunction = int32_t (*)(ZvObject* first, ZvObject* second);

// The thread message that carries a call: wParam is the target responder, lParam an argument
// array retained once for the message.
inline constexpr uint32_t ZvThreadCallMessage = 0x9000;

class ZvThreadResponder : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvThreadResponder", &ZvObject::classRecord};

    // A bare responder that takes no calls until installed.
    static ZvThreadResponder* alloc();
    // Binds the responder to the calling thread: records its id, makes it active and hooks
    // it into that thread's message retrieval. Answers itself; a second install changes
    // nothing.
    ZvThreadResponder* install();

    // Safe on any thread. Queues function(first, second) for the responder's thread; the
    // arguments stay retained until the call has returned or was discarded. The argument list
    // ends at the first null, so a null `first` drops `second` too. A call that cannot be
    // queued (no such thread any more, queue full) is dropped and its arguments released; the
    // answer says whether it was queued.
    bool postCall(ZvThreadFunction function, ZvObject* first, ZvObject* second);

    // The id of the thread it was installed on; 0 before install.
    uint32_t threadId() const noexcept { return threadId_.load(std::memory_order_acquire); }
    bool isActive() const noexcept { return active_.load(std::memory_order_acquire); }

    const CLASSINFO* classInfo() const override;
    // Must run on the responder's own thread: stops running calls, takes every call still
    // queued for it (releasing their arguments without running them), then unhooks.
    ~ZvThreadResponder() override;

protected:
    ZvThreadResponder() = default;

private:
    // The hook on message retrieval: runs (or, inactive, discards) a call addressed to this
    // responder and answers true; answers false for every other message.
    bool takeMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    std::atomic<uint32_t> threadId_{0};
    uint64_t hook_ = 0;                 // own thread only
    std::atomic<bool> active_{false};   // written on the own thread, readable anywhere
    bool sawCall_ = false;              // own thread only
};

} // namespace Zelvora::Threads
