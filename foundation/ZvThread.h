// ZvThread: a thread of the program, either a worker started here and run by a
// ZvThreadDelegate, or the user-interface thread adopted at start-up. Each thread owns a
// dictionary holding its ZvThreadResponder, through which any thread asks it to run a function
// (performSelector); posted calls run only while the target thread takes its messages
// (runLoop, processPendingMessages). The class operations are the thread layer underneath:
// the current-thread slot, message pumps, priorities and sleeps. A worker's object is shared
// by the running thread and whoever keeps it; all operations are safe on any thread unless
// they say "calling thread".
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvThreadResponder.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Zelvora {
class ZvMutableDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Threads {

class ZvLock;
class ZvThreadDelegate;

// "ZvThreadWillExitNotification", posted on the default centre by every finishing worker with
// its ZvThread as sender. Borrowed; null outside initializeThreadSupport/terminateThreadSupport.
ZvString* ZvThreadWillExitNotification() noexcept;

class ZvThread : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvThread", &ZvObject::classRecord};

    // ---- Thread support, called by the foundation's start and end on the main thread.
    // Makes the exit notification's name and the current-thread slot; later calls do nothing.
    // False only when making them failed.
    static bool initializeThreadSupport();
    // Frees the slot (every thread's currentThread answers null from then on) and the name.
    static void terminateThreadSupport() noexcept;
    // Wraps the calling thread (the user-interface thread) in a ZvThread with a responder, so
    // that other threads can post calls to it. Nothing when thread support is not initialised
    // or the calling thread already has a ZvThread.
    static void adoptMainThread();
    // Undoes adoptMainThread on the calling thread: calls still queued for it are released
    // without running. Nothing on a thread that was not adopted.
    static void releaseMainThread();

    // The calling thread's ZvThread (borrowed); null on threads started elsewhere, or outside
    // thread support.
    static ZvThread* currentThread() noexcept;

    // Starts a worker that calls, on itself, the delegate's threadWillStart, threadMain
    // (argument) and threadDidFinish, posts ZvThreadWillExitNotification and ends. The delegate
    // and argument are retained while the thread runs. The answer holds a reference of the
    // caller's own, taken before the thread started, so it stays valid however soon the thread
    // ends. Null when the delegate is null or the system refuses the thread.
    static ZvObjectPtr<ZvThread> detachNewThread(ZvThreadDelegate* delegate, ZvObject* argument);

    // ---- Calling thread.
    // Sleeps the whole milliseconds until `time` (program-clock seconds); at least 1 ms.
    static void sleepUntil(double time) noexcept;
    // sleepUntil(now + seconds); at least 1 ms.
    static void sleepForTimeInterval(double seconds) noexcept;
    // Gives up the rest of the time slice, at most once per millisecond of the thread's own
    // processor time (calls in between return at once); answers 0.
    static int32_t yield() noexcept;
    // 1 lowest, 2 normal, 3 above normal, 4 time critical, any other value idle. Best effort
    // (an unprivileged thread cannot raise its priority again); always answers true.
    static bool setPriority(int32_t level) noexcept;
    // Takes and dispatches every message waiting for the calling thread, without waiting; this
    // runs the calls posted to it. An event loop that owns the main thread (Qt's) calls this
    // whenever the queue's wake handler (Platform::setMessageWakeHandler) tells it of a post.
    static void processPendingMessages();
    // Takes and dispatches the calling thread's messages, waiting for each, until the quit
    // message arrives; answers 0.
    static int32_t runLoop();
    // Posts the quit message to the calling thread's own queue. Another thread ends a run loop
    // by posting a call that calls this.
    static void stopRunLoop();

    // ---- Instance operations.
    // On this thread: runs function(first, second) at once and answers its result. From
    // another thread: queues the call for this thread (see ZvThreadResponder::postCall) and
    // answers 0; dropped when the thread has no responder (not started or already ended). A
    // null function is never called (answer 0).
    int32_t performSelector(ZvThreadFunction function, ZvObject* first, ZvObject* second);
    // As performSelector, but queued even when called on this thread itself: the call runs
    // after the caller has returned to the thread's message pump. False when it was dropped.
    bool postSelector(ZvThreadFunction function, ZvObject* first, ZvObject* second);
    // Waits until the worker has ended. Returns at once for an adopted thread, a thread already
    // joined, and when called on the thread itself (which would wait forever).
    void join();
    // The thread's own dictionary (borrowed); its "ThreadResponder" entry belongs to the thread.
    ZvMutableDictionary* threadDictionary() const noexcept { return dictionary_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvThread() override;

protected:
    ZvThread();

private:
    static ZvThread* alloc();
    // Retains delegate and argument and starts the thread, which owns a reference of its own;
    // the alloc reference stays with the caller.
    ZvThread* init(ZvThreadDelegate* delegate, ZvObject* argument);
    // Dictionary and lock; false when either could not be made.
    bool makeDictionaryAndLock();

    static void threadEntry(ZvThread* thread);
    static void setCurrentThread(ZvThread* thread) noexcept;
    // Clears the slot; the operating-system thread ends when its entry returns.
    static void exitCurrentThread() noexcept;

    // Makes a responder on the calling thread and stores it under "ThreadResponder".
    ZvObjectPtr<ZvThreadResponder> installResponder();
    // Removes the responder from the dictionary, so no call reaches it any more, and hands it
    // over; dropping the last reference (on this thread) drains and destroys it.
    ZvObjectPtr<ZvThreadResponder> takeResponder();

    std::mutex handleMutex_;                    // held by join; never by the worker itself
    std::thread handle_;                        // empty for an adopted thread
    // Set by the worker as it starts, so that join knows its own thread without the mutex.
    std::atomic<std::thread::id> runningId_{};
    ZvThreadDelegate* delegate_ = nullptr;      // retained while the worker runs
    ZvObjectPtr<ZvObject> argument_;
    ZvObjectPtr<ZvMutableDictionary> dictionary_;
    ZvObjectPtr<ZvLock> lock_;                  // guards the dictionary
    bool adopted_ = false;
};

} // namespace Zelvora::Threads
