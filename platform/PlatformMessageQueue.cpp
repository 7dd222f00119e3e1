/*
 * Keeps one message queue per thread in a process-wide table keyed by thread id. A poster looks
 * the queue up under the table's lock, lets that lock go, appends under the queue's own lock, then
 * signals the waiting owner and runs its wake handler. The owner takes messages from the front,
 * and hooks see each one after the lock is released. Hooks belong to the owning thread and have no
 * lock. Table, queue and wake locks are taken one after another here, not nested.
 */
#include "platform/PlatformMessageQueue.h"

#include "platform/PlatformThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform {
namespace {

struct Queue
{
    // Guards messages, closed and refusing; the wake handler and the hooks are not under it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<ThreadMessage> messages;
    bool closed = false;
    bool refusing = false;  // the last post was refused as the queue was full

    // Held while the wake handler runs, so that replacing it waits for a call under way. It is
    // recursive because a wake handler may post to its own thread.
    std::recursive_mutex wakeMutex;
    std::function<void()> wake;

    // Touched only by the owning thread.
    std::vector<std::pair<uint64_t, MessageHook>> hooks;
    uint64_t nextHookId = 1;
};

// The queues by thread id. Never destroyed: threads may still post while the process exits.
struct QueueTable
{
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
};

QueueTable& queueTable()
{
    static QueueTable* table = new QueueTable;
    return *table;
}

// Owned by each thread that has a queue; ending the thread closes the queue, so later posts
// to its id fail, and destroys what still waits in it.
struct QueueOwner
{
    uint32_t threadId = currentThreadId();
    // Shared with the table, so a poster that has already looked the queue up can finish with it
    // while this thread ends.
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();

    QueueOwner()
    {
        QueueTable& table = queueTable();
        std::lock_guard lock(table.mutex);
        table.queues[threadId] = queue;
    }

    ~QueueOwner()
    {
        {
            QueueTable& table = queueTable();
            std::lock_guard lock(table.mutex);
            auto found = table.queues.find(threadId);
            // Thread ids can be reused: a newer thread may have registered its own queue under
            // this id, and that entry must stay.
            if (found != table.queues.end() && found->second == queue)
                table.queues.erase(found);
        }
        std::deque<ThreadMessage> left;
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
            left.swap(queue->messages);
        }
        // Destroyed outside the lock: a posted function's captures may post again.
        left.clear();
        queue->hooks.clear();
        // Waits for a wake call under way on a posting thread; a poster that comes later finds no
        // handler.
        std::lock_guard wakeLock(queue->wakeMutex);
        queue->wake = nullptr;
    }
};

std::atomic<FullQueueReporter> fullQueueReporter{nullptr};

Queue& ownQueue()
{
    thread_local QueueOwner owner;
    return *owner.queue;
}

bool post(uint32_t threadId, ThreadMessage&& message)
{
    // Holds the queue alive after the table lock is gone, even if its owner ends meanwhile.
    std::shared_ptr<Queue> queue;
    {
        QueueTable& table = queueTable();
        std::lock_guard lock(table.mutex);
        auto found = table.queues.find(threadId);
        if (found == table.queues.end())
            return false;
        queue = found->second;
    }
    {
        std::unique_lock lock(queue->mutex);
        if (queue->closed)
            return false;
        if (queue->messages.size() >= messageQueueLimit) {
            // The exchange gives the old flag, so only the first refusal of a run reports. With
            // 10000 waiting, the next post reports and the one after is silent; once a message is
            // taken, an accepted post clears the flag.
            const bool firstRefusal = !std::exchange(queue->refusing, true);
            // Unlocked first so that the reporter may itself use the queues.
            lock.unlock();
            if (firstRefusal) {
                if (FullQueueReporter reporter = fullQueueReporter.load())
                    reporter(threadId, message.message);
            }
            return false;
        }
        queue->refusing = false;
        queue->messages.push_back(std::move(message));
    }
    queue->arrived.notify_one();
    // The message is already queued here, so a loop woken by the handler can find it. The owner
    // may also have taken it by now, so a wake-up does not promise a waiting message.
    std::lock_guard wakeLock(queue->wakeMutex);
    if (queue->wake)
        queue->wake();
    return true;
}

bool matches(const ThreadMessage& message, uint32_t first, uint32_t last)
{
    // A posted function has number 0, so a range reaches it only by starting at 0, and 0 to 0
    // means every message. The range 0x400 to 0x4FF leaves both functions and quit (0x12) waiting.
    return (first == 0 && last == 0) || (message.message >= first && message.message <= last);
}

// Shows a taken message to the hooks, newest first, until one keeps it for itself.
void runHooks(Queue& queue, const ThreadMessage& message)
{
    if (queue.hooks.empty())
        return;
    // A copy: a hook may install or remove hooks.
    std::vector<std::pair<uint64_t, MessageHook>> hooks = queue.hooks;
    // Because of the copy, a hook removed during this run is still called for this message, and
    // one installed now first sees the next.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        if (it->second(message))
            break;
    }
}

// A null deadline waits without limit. The predicate is checked before a time-out is reported, so
// a deadline already past still yields a message that is waiting.
MessageWait takeMessage(ThreadMessage& message, const std::chrono::steady_clock::time_point* deadline)
{
    Queue& queue = ownQueue();
    {
        std::unique_lock lock(queue.mutex);
        auto ready = [&] { return !queue.messages.empty(); };
        if (deadline) {
            if (!queue.arrived.wait_until(lock, *deadline, ready))
                return MessageWait::timedOut;
        } else {
            queue.arrived.wait(lock, ready);
        }
        message = std::move(queue.messages.front());
        queue.messages.pop_front();
    }
    // Outside the lock, so a hook may post to its own thread or take further messages.
    runHooks(queue, message);
    return message.message == messageQuit ? MessageWait::quit : MessageWait::message;
}

} // namespace

FullQueueReporter setFullQueueReporter(FullQueueReporter reporter) noexcept
{
    return fullQueueReporter.exchange(reporter);
}

void ensureMessageQueue()
{
    ownQueue();
}

bool postThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    ThreadMessage posted;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    return post(threadId, std::move(posted));
}

bool postThreadCall(uint32_t threadId, std::function<void()> call)
{
    // An empty function would queue a message that does nothing when dispatched.
    if (!call)
        return false;
    ThreadMessage posted;
    posted.call = std::move(call);
    return post(threadId, std::move(posted));
}

void postQuitMessage(int32_t exitCode)
{
    // Makes the queue if this is the thread's first call; without it the post would find no entry.
    ownQueue();
    // Going through uint32_t stops sign extension: -1 is stored as 0xFFFFFFFF in a 64-bit word
    // too.
    postThreadMessage(currentThreadId(), messageQuit, static_cast<uintptr_t>(static_cast<uint32_t>(exitCode)), 0);
}

bool getMessage(ThreadMessage& message)
{
    return takeMessage(message, nullptr) != MessageWait::quit;
}

MessageWait waitMessage(ThreadMessage& message, std::chrono::milliseconds timeout)
{
    // A negative time-out counts as zero. The fixed end point keeps spurious wake-ups from
    // lengthening the wait.
    auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    return takeMessage(message, &deadline);
}

bool peekMessage(ThreadMessage& message, PeekMode mode, uint32_t first, uint32_t last)
{
    Queue& queue = ownQueue();
    {
        std::lock_guard lock(queue.mutex);
        auto found = queue.messages.begin();
        while (found != queue.messages.end() && !matches(*found, first, last))
            ++found;
        if (found == queue.messages.end())
            return false;
        if (mode == PeekMode::keep) {
            // A copy, function included: the original stays queued and the hooks are not run, as
            // nothing was taken.
            message = *found;
            return true;
        }
        message = std::move(*found);
        // May erase from the middle; the messages passed over keep their order.
        queue.messages.erase(found);
    }
    runHooks(queue, message);
    return true;
}

void dispatchMessage(ThreadMessage& message)
{
    if (message.call)
        message.call();
}

uint64_t installMessageHook(MessageHook hook)
{
    Queue& queue = ownQueue();
    if (!hook)
        return 0;
    // Ids start at 1, which leaves 0 to mean that no hook was installed.
    uint64_t id = queue.nextHookId++;
    queue.hooks.emplace_back(id, std::move(hook));
    return id;
}

bool removeMessageHook(uint64_t hookId)
{
    Queue& queue = ownQueue();
    for (auto it = queue.hooks.begin(); it != queue.hooks.end(); ++it) {
        if (it->first == hookId) {
            queue.hooks.erase(it);
            return true;
        }
    }
    return false;
}

void setMessageWakeHandler(std::function<void()> wake)
{
    Queue& queue = ownQueue();
    // Declared outside the lock so that the old handler's captures are destroyed after it is
    // released.
    std::function<void()> old;
    {
        std::lock_guard lock(queue.wakeMutex);
        old = std::exchange(queue.wake, std::move(wake));
    }
}

} // namespace Platform
