#include "foundation/ZvThread.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvLock.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThreadDelegate.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThreadPriority.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

namespace Zelvora::Threads {

namespace {

// The current-thread slot. Each allocation of the slot gets a fresh index, and a thread's value
// counts only while its index is the allocated one, so freeing the slot empties it on every
// thread at once. -1: no slot allocated.
std::atomic<int32_t> gSlotIndex{-1};
int32_t gLastSlotIndex = -1; // under gSupportMutex

struct SlotValue
{
    ZvThread* thread = nullptr;
    int32_t index = -1;
};
thread_local SlotValue tSlot;

std::mutex gSupportMutex;
std::atomic<ZvString*> gWillExitName{nullptr};

// The dictionary key of the responder; made once and kept for the whole process, so that a
// post never allocates a key.
const ZvString* responderKey()
{
    static const ZvString* key = ZvString::stringWithUTF8String("ThreadResponder").detach();
    return key;
}

// Longer sleeps are cut here so the count fits the platform's 32-bit millisecond sleep.
constexpr double kLongestSleepMilliseconds = 4294967294.0;
// Processor time a thread runs between two hand-overs of the CPU in yield.
constexpr int64_t kYieldIntervalNanoseconds = 1'000'000;

} // namespace

ZvString* ZvThreadWillExitNotification() noexcept { return gWillExitName.load(std::memory_order_acquire); }

// ---- Thread support

bool ZvThread::initializeThreadSupport()
{
    std::lock_guard guard(gSupportMutex);
    if (gSlotIndex.load(std::memory_order_acquire) != -1)
        return true;
    try {
        ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String("ZvThreadWillExitNotification");
        if (!name)
            return false;
        gWillExitName.store(name.detach(), std::memory_order_release);
        gLastSlotIndex = gLastSlotIndex < 0 ? 0 : gLastSlotIndex + 1;
        gSlotIndex.store(gLastSlotIndex, std::memory_order_release);
    } catch (...) {
        return false;
    }
    return true;
}

void ZvThread::terminateThreadSupport() noexcept
{
    std::lock_guard guard(gSupportMutex);
    gSlotIndex.store(-1, std::memory_order_release);
    if (ZvString* name = gWillExitName.exchange(nullptr, std::memory_order_acq_rel))
        name->release();
}

ZvThread* ZvThread::currentThread() noexcept
{
    const int32_t index = gSlotIndex.load(std::memory_order_acquire);
    if (index == -1 || tSlot.index != index)
        return nullptr;
    return tSlot.thread;
}

void ZvThread::setCurrentThread(ZvThread* thread) noexcept
{
    // Posts to this thread succeed only once it owns a queue.
    Platform::ensureMessageQueue();
    const int32_t index = gSlotIndex.load(std::memory_order_acquire);
    if (index == -1)
        return;
    tSlot.thread = thread;
    tSlot.index = index;
}

void ZvThread::exitCurrentThread() noexcept { tSlot = SlotValue{}; }

void ZvThread::adoptMainThread()
{
    if (gSlotIndex.load(std::memory_order_acquire) == -1 || currentThread())
        return;
    ZvThread* thread = alloc();
    if (!thread->makeDictionaryAndLock()) {
        thread->release();
        return;
    }
    thread->adopted_ = true;
    // The slot keeps the first reference; the dictionary keeps the only one of the responder.
    setCurrentThread(thread);
    thread->installResponder();
}

void ZvThread::releaseMainThread()
{
    ZvThread* thread = currentThread();
    if (!thread || !thread->adopted_)
        return;
    thread->takeResponder();
    exitCurrentThread();
    thread->release();
}

// ---- Workers

ZvThread::ZvThread() = default;

ZvThread* ZvThread::alloc()
{
    return ZvNew("ZvThread::alloc", [] { return new ZvThread; });
}

bool ZvThread::makeDictionaryAndLock()
{
    dictionary_ = ZvMutableDictionary::dictionaryWithCapacity(10);
    lock_ = ZvLock::newLock();
    return dictionary_ && lock_;
}

ZvThread* ZvThread::init(ZvThreadDelegate* delegate, ZvObject* argument)
{
    if (!delegate || !makeDictionaryAndLock())
        return ZvFailInit(this);
    delegate_ = delegate;
    delegate_->retain();
    argument_.assign(argument);

    retain(); // the running thread's reference, released as its last act
    try {
        std::lock_guard guard(handleMutex_);
        handle_ = std::thread(&ZvThread::threadEntry, this);
    } catch (...) {
        release();
        std::exchange(delegate_, nullptr)->release();
        argument_ = nullptr;
        return ZvFailInit(this);
    }
    return this;
}

ZvObjectPtr<ZvThread> ZvThread::detachNewThread(ZvThreadDelegate* delegate, ZvObject* argument)
{
    if (!delegate)
        return {};
    return ZvObjectPtr<ZvThread>::adopt(alloc()->init(delegate, argument));
}

void ZvThread::threadEntry(ZvThread* thread)
{
    thread->runningId_.store(std::this_thread::get_id(), std::memory_order_release);
    setCurrentThread(thread);
    ZvObjectPtr<ZvThreadResponder> responder = thread->installResponder();

    ZvThreadDelegate* delegate = thread->delegate_;
    if (delegate) {
        delegate->threadWillStart(thread);
        delegate->threadMain(thread->argument_.get());
        delegate->threadDidFinish(thread);
    }

    if (ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter())
        center->postNotificationName(ZvThreadWillExitNotification(), thread, nullptr);

    if (delegate) {
        thread->delegate_ = nullptr;
        delegate->release();
    }

    // Out of the dictionary first, so no poster finds it; destroyed when our reference goes,
    // outside the thread's lock, since draining runs whatever else waits in the queue.
    thread->takeResponder();
    responder = nullptr;

    exitCurrentThread();
    thread->release();
}

void ZvThread::join()
{
    // Decided before taking the mutex: the starting thread may still hold it while the worker
    // already runs, and another joiner holds it until the worker has ended.
    if (runningId_.load(std::memory_order_acquire) == std::this_thread::get_id())
        return;
    std::lock_guard guard(handleMutex_);
    if (handle_.joinable())
        handle_.join();
}

ZvThread::~ZvThread()
{
    // A worker that drops the last reference itself cannot wait for itself; anyone else waits
    // the few instructions the worker has left after its release.
    if (handle_.joinable()) {
        if (handle_.get_id() == std::this_thread::get_id())
            handle_.detach();
        else
            handle_.join();
    }
}

const CLASSINFO* ZvThread::classInfo() const { return &classRecord; }

// ---- Responder and cross-thread calls

ZvObjectPtr<ZvThreadResponder> ZvThread::installResponder()
{
    lock_->lock();
    auto responder = ZvObjectPtr<ZvThreadResponder>::adopt(ZvThreadResponder::alloc()->install());
    dictionary_->setObjectForKey(responder.get(), const_cast<ZvString*>(responderKey()));
    lock_->unlock();
    return responder;
}

ZvObjectPtr<ZvThreadResponder> ZvThread::takeResponder()
{
    ZvObjectPtr<ZvThreadResponder> responder;
    lock_->lock();
    ZvObject* entry = dictionary_->objectForKey(responderKey());
    if (entry && entry->isKindOfClass(&ZvThreadResponder::classRecord)) {
        responder.assign(static_cast<ZvThreadResponder*>(entry));
        dictionary_->removeObjectForKey(responderKey());
    }
    lock_->unlock();
    return responder;
}

int32_t ZvThread::performSelector(ZvThreadFunction function, ZvObject* first, ZvObject* second)
{
    if (!function)
        return 0;
    if (currentThread() == this)
        return function(first, second);
    // Held across the post, so the thread cannot destroy its responder in the middle of it.
    lock_->lock();
    ZvObject* entry = dictionary_->objectForKey(responderKey());
    if (entry && entry->isKindOfClass(&ZvThreadResponder::classRecord))
        static_cast<ZvThreadResponder*>(entry)->postCall(function, first, second);
    return lock_->unlock();
}

bool ZvThread::postSelector(ZvThreadFunction function, ZvObject* first, ZvObject* second)
{
    if (!function)
        return false;
    lock_->lock();
    ZvObject* entry = dictionary_->objectForKey(responderKey());
    // A full queue refuses the call as well as a thread without a responder.
    const bool posted = entry && entry->isKindOfClass(&ZvThreadResponder::classRecord) &&
                        static_cast<ZvThreadResponder*>(entry)->postCall(function, first, second);
    lock_->unlock();
    return posted;
}

// ---- The calling thread

void ZvThread::sleepUntil(double time) noexcept
{
    const double ahead = (time - ZvTimeNow()) * 1000.0;
    uint32_t milliseconds = 1;
    // Written so that NaN falls through to the 1 ms sleep.
    if (ahead >= 1.0)
        milliseconds = ahead < kLongestSleepMilliseconds ? static_cast<uint32_t>(ahead)
                                                         : static_cast<uint32_t>(kLongestSleepMilliseconds);
    Platform::sleepMilliseconds(milliseconds);
}

void ZvThread::sleepForTimeInterval(double seconds) noexcept { sleepUntil(ZvTimeNow() + seconds); }

int32_t ZvThread::yield() noexcept
{
    // Linux charges a thread that yields the whole rest of its time slice, so a loop that
    // yields for every sample gets a sliver of the CPU next to any busy thread on its core and
    // can starve for minutes. The CPU is handed on only once the thread has run a while since
    // it last did; by then there is a slice's worth of work to let others in for.
    thread_local int64_t lastHandedOn = INT64_MIN;
    const int64_t used = Platform::threadCpuNanoseconds();
    if (lastHandedOn != INT64_MIN && used - lastHandedOn < kYieldIntervalNanoseconds)
        return 0;
    lastHandedOn = used;
    std::this_thread::yield();
    return 0;
}

bool ZvThread::setPriority(int32_t level) noexcept
{
    Platform::ThreadPriority priority = Platform::ThreadPriority::idle;
    switch (level) {
    case 1: priority = Platform::ThreadPriority::lowest; break;
    case 2: priority = Platform::ThreadPriority::normal; break;
    case 3: priority = Platform::ThreadPriority::aboveNormal; break;
    case 4: priority = Platform::ThreadPriority::timeCritical; break;
    default: break;
    }
    Platform::setCurrentThreadPriority(priority);
    return true;
}

void ZvThread::processPendingMessages()
{
    Platform::ThreadMessage message;
    while (Platform::peekMessage(message, Platform::PeekMode::remove))
        Platform::dispatchMessage(message);
}

int32_t ZvThread::runLoop()
{
    Platform::ThreadMessage message;
    while (Platform::getMessage(message))
        Platform::dispatchMessage(message);
    return 0;
}

void ZvThread::stopRunLoop() { Platform::postQuitMessage(0); }

} // namespace Zelvora::Threads
