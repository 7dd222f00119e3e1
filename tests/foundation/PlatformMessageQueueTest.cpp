/*
 * Exercises per-thread message queues: posting plain messages and functions, taking them by peek,
 * get or wait, hooks, the wake handler and the limit on queue length. Many tests post to their own
 * thread and take the result in place; those that need a second receiver use LoopThread, whose
 * results are read after join. The test thread's queue outlives a single test, so tests that take
 * from it begin with drainOwnQueue, and hooks, handlers and reporters are taken down before a test
 * returns. Taking a posted function does not run it; dispatchMessage does.
 */
#include "platform/PlatformMessageQueue.h"

#include "platform/PlatformThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Platform::MessageWait;
using Platform::PeekMode;
using Platform::ThreadMessage;

namespace {

// Takes everything waiting in the calling thread's queue, so a test starts from nothing.
void drainOwnQueue()
{
    // What is taken here is not dispatched, so posted functions left in the queue are dropped
    // without running.
    ThreadMessage message;
    while (Platform::peekMessage(message, PeekMode::remove)) {
    }
}

// A thread that makes its queue, says its id and runs a message loop until the quit message,
// dispatching what it takes and keeping a copy of each plain message.
class LoopThread
{
public:
    LoopThread()
    {
        std::promise<uint32_t> started;
        std::future<uint32_t> id = started.get_future();
        thread_ = std::thread([this, &started] {
            // The queue has to exist before the id is handed out: a post to a thread without one
            // fails, so a test that posts right after construction would lose its message.
            Platform::ensureMessageQueue();
            started.set_value(Platform::currentThreadId());
            ThreadMessage message;
            while (Platform::getMessage(message)) {
                // Posted functions are dispatched without being recorded, so taken() holds plain
                // messages only and keeps no captured objects alive.
                if (!message.call)
                    taken_.push_back(message);
                Platform::dispatchMessage(message);
            }
            // getMessage answers false on the quit message, whose wParam carries the exit code;
            // the cast to int32_t brings a negative code back.
            exitCode_ = static_cast<int32_t>(message.wParam);
        });
        id_ = id.get();
    }

    ~LoopThread()
    {
        // Not joinable means join() already ran, so nothing is posted to an ended thread.
        // Otherwise the quit is requested by a posted function, because postQuitMessage acts on
        // the thread that calls it.
        if (thread_.joinable()) {
            Platform::postThreadCall(id_, [] { Platform::postQuitMessage(0); });
            thread_.join();
        }
    }

    uint32_t id() const { return id_; }
    void join() { thread_.join(); }
    // Read only after join.
    const std::vector<ThreadMessage>& taken() const { return taken_; }
    int32_t exitCode() const { return exitCode_; }

private:
    std::thread thread_;
    uint32_t id_ = 0;
    std::vector<ThreadMessage> taken_;
    int32_t exitCode_ = -1;
};

} // namespace

// Both functions and the plain message between them go through one queue. The functions run on the
// loop thread, and join makes their writes to order and ranOn visible here. taken() holds one
// message, since functions are not recorded, and 42 comes back as the exit code.
TEST(PlatformMessageQueue, PostedCallsAndMessagesArriveOnTheTargetInOrder)
{
    LoopThread loop;
    std::vector<int> order;
    std::vector<uint32_t> ranOn;
    ASSERT_TRUE(Platform::postThreadCall(loop.id(), [&] {
        order.push_back(1);
        ranOn.push_back(Platform::currentThreadId());
    }));
    ASSERT_TRUE(Platform::postThreadMessage(loop.id(), Platform::messageUser + 2, 7, -3));
    ASSERT_TRUE(Platform::postThreadCall(loop.id(), [&] {
        order.push_back(2);
        ranOn.push_back(Platform::currentThreadId());
        Platform::postQuitMessage(42);
    }));
    loop.join();

    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, (std::vector<uint32_t>{loop.id(), loop.id()}));
    EXPECT_NE(loop.id(), Platform::currentThreadId());
    ASSERT_EQ(loop.taken().size(), 1u);
    EXPECT_EQ(loop.taken()[0].message, Platform::messageUser + 2);
    EXPECT_EQ(loop.taken()[0].wParam, 7u);
    EXPECT_EQ(loop.taken()[0].lParam, -3);
    EXPECT_EQ(loop.exitCode(), 42);
}

// lParam names the sender and wParam counts its messages. Different senders may interleave freely,
// so next holds a separate expected count for each of the three: of the 6000 messages, the first
// from sender 1 must carry 0, its second 1, and so on to 1999.
TEST(PlatformMessageQueue, EachSendersMessagesKeepTheirOrder)
{
    constexpr uintptr_t perSender = 2000;
    LoopThread loop;
    std::vector<std::thread> senders;
    for (intptr_t sender = 0; sender < 3; ++sender) {
        senders.emplace_back([&, sender] {
            for (uintptr_t i = 0; i < perSender; ++i)
                while (!Platform::postThreadMessage(loop.id(), Platform::messageUser, i, sender)) {
                    std::this_thread::yield(); // the queue was full; the loop will take some
                }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    Platform::postThreadCall(loop.id(), [] { Platform::postQuitMessage(0); });
    loop.join();

    ASSERT_EQ(loop.taken().size(), 3 * perSender);
    uintptr_t next[3] = {};
    for (const ThreadMessage& message : loop.taken()) {
        ASSERT_GE(message.lParam, 0);
        ASSERT_LT(message.lParam, 3);
        EXPECT_EQ(message.wParam, next[message.lParam]++);
    }
}

TEST(PlatformMessageQueue, PostingToAnEndedThreadFails)
{
    uint32_t id = 0;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::thread worker([&] {
        Platform::ensureMessageQueue();
        id = Platform::currentThreadId();
        // Left in the queue when the thread ends: destroyed without running.
        Platform::postThreadCall(id, [captured] { ++*captured; });
    });
    worker.join();
    // The test's own reference goes here, so watch can expire only if the queue destroyed the
    // function it held, together with its captured copy.
    captured.reset();
    EXPECT_TRUE(watch.expired());

    EXPECT_FALSE(Platform::postThreadMessage(id, Platform::messageUser, 1, 2));
    auto again = std::make_shared<int>(0);
    EXPECT_FALSE(Platform::postThreadCall(id, [again] { ++*again; }));
    // A count of 1 shows that the refused function and its copy of the pointer are gone once the
    // call returns.
    EXPECT_EQ(again.use_count(), 1);
    EXPECT_EQ(*again, 0);
}

// The worker stays alive without making a queue, so the first refusal is not due to an ended
// thread. The other two come from thread id 0 and from an empty function.
TEST(PlatformMessageQueue, PostingToAThreadWithoutAQueueFails)
{
    std::promise<uint32_t> started;
    std::promise<void> finish;
    std::thread worker([&] {
        started.set_value(Platform::currentThreadId());
        finish.get_future().wait();
    });
    uint32_t id = started.get_future().get();
    EXPECT_FALSE(Platform::postThreadMessage(id, Platform::messageUser, 0, 0));
    EXPECT_FALSE(Platform::postThreadMessage(0, Platform::messageUser, 0, 0));
    EXPECT_FALSE(Platform::postThreadCall(Platform::currentThreadId(), nullptr));
    finish.set_value();
    worker.join();
}

TEST(PlatformMessageQueue, WaitingTimesOutOnAnEmptyQueue)
{
    drainOwnQueue();
    ThreadMessage message;
    // 77 is a marker: a wait that times out must leave the caller's message as it was. Zero and
    // negative time-outs count as already over.
    message.message = 77;
    for (auto timeout : {0ms, 1ms, 5ms, -5ms})
        EXPECT_EQ(Platform::waitMessage(message, timeout), MessageWait::timedOut);
    EXPECT_EQ(message.message, 77u); // untouched

    ASSERT_TRUE(Platform::postThreadMessage(Platform::currentThreadId(), Platform::messageUser + 9, 1, 2));
    EXPECT_EQ(Platform::waitMessage(message, 0ms), MessageWait::message);
    EXPECT_EQ(message.message, Platform::messageUser + 9);

    Platform::postQuitMessage(-1);
    EXPECT_EQ(Platform::waitMessage(message, 0ms), MessageWait::quit);
    EXPECT_EQ(static_cast<int32_t>(message.wParam), -1);
}

TEST(PlatformMessageQueue, AWaitEndsWhenAnotherThreadPosts)
{
    drainOwnQueue();
    const uint32_t self = Platform::currentThreadId();
    std::thread poster([self] { Platform::postThreadMessage(self, Platform::messageUser + 1, 5, 6); });
    ThreadMessage message;
    // The time-out is only a guard against a hang; the post ends the wait.
    EXPECT_EQ(Platform::waitMessage(message, 10min), MessageWait::message);
    EXPECT_EQ(message.wParam, 5u);
    poster.join();
}

TEST(PlatformMessageQueue, PeekKeepsOrTakesAndFiltersByNumber)
{
    drainOwnQueue();
    const uint32_t self = Platform::currentThreadId();
    ThreadMessage message;
    EXPECT_FALSE(Platform::peekMessage(message, PeekMode::remove));
    ASSERT_TRUE(Platform::postThreadMessage(self, 0x401, 1, 0));
    ASSERT_TRUE(Platform::postThreadMessage(self, 0x402, 2, 0));
    ASSERT_TRUE(Platform::postThreadMessage(self, 0x403, 3, 0));

    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::keep));
    EXPECT_EQ(message.message, 0x401u);
    // The filter is an inclusive range that passes over 0x401 without disturbing it: 0x402 is
    // taken from the middle, a filter of 0x400 to 0x400 then finds nothing, and unfiltered takes
    // give 0x401 and 0x403.
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::remove, 0x402, 0x403));
    EXPECT_EQ(message.message, 0x402u);
    EXPECT_FALSE(Platform::peekMessage(message, PeekMode::keep, 0x400, 0x400));
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::remove));
    EXPECT_EQ(message.message, 0x401u);
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::remove));
    EXPECT_EQ(message.message, 0x403u);
    EXPECT_FALSE(Platform::peekMessage(message, PeekMode::keep));
}

// The newer hook runs first and can stop the older one by answering true, as it does for 0x9000.
// So the first two messages taken leave n for 0x9000, then n and o for 0x401. Taking through peek
// with remove, waitMessage or getMessage runs the hooks; peek with keep does not.
TEST(PlatformMessageQueue, HooksSeeTakenMessagesNewestFirst)
{
    drainOwnQueue();
    const uint32_t self = Platform::currentThreadId();
    std::vector<std::pair<char, uint32_t>> seen;
    uint64_t older = Platform::installMessageHook([&](const ThreadMessage& m) {
        seen.emplace_back('o', m.message);
        return false;
    });
    uint64_t newer = Platform::installMessageHook([&](const ThreadMessage& m) {
        seen.emplace_back('n', m.message);
        return m.message == 0x9000; // keeps these from the older hook
    });
    ASSERT_NE(older, newer);

    ASSERT_TRUE(Platform::postThreadMessage(self, 0x9000, 0, 0));
    ASSERT_TRUE(Platform::postThreadMessage(self, 0x401, 0, 0));
    ThreadMessage message;
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::keep)); // not taken: no hook
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::remove));
    EXPECT_EQ(message.message, 0x9000u); // the taker still gets it
    ASSERT_EQ(Platform::waitMessage(message, 0ms), MessageWait::message);
    EXPECT_EQ(seen, (std::vector<std::pair<char, uint32_t>>{{'n', 0x9000}, {'n', 0x401}, {'o', 0x401}}));

    EXPECT_TRUE(Platform::removeMessageHook(newer));
    EXPECT_FALSE(Platform::removeMessageHook(newer));
    seen.clear();
    ASSERT_TRUE(Platform::postThreadMessage(self, 0x9000, 0, 0));
    ASSERT_TRUE(Platform::getMessage(message));
    EXPECT_EQ(seen, (std::vector<std::pair<char, uint32_t>>{{'o', 0x9000}}));
    // The hooks refer to the local vector seen, so they must be removed before it goes out of
    // scope.
    EXPECT_TRUE(Platform::removeMessageHook(older));
}

// The loop thread takes its messages without running the hook installed here, and another thread
// cannot remove it: that call answers false and the hook stays until its own thread removes it.
TEST(PlatformMessageQueue, HooksBelongToTheirOwnThread)
{
    drainOwnQueue();
    int calls = 0;
    uint64_t hook = Platform::installMessageHook([&](const ThreadMessage&) {
        ++calls;
        return false;
    });
    LoopThread loop;
    ASSERT_TRUE(Platform::postThreadMessage(loop.id(), Platform::messageUser, 0, 0));
    Platform::postThreadCall(loop.id(), [] { Platform::postQuitMessage(0); });
    loop.join();
    EXPECT_EQ(calls, 0);
    std::thread other([hook] { EXPECT_FALSE(Platform::removeMessageHook(hook)); });
    other.join();
    EXPECT_TRUE(Platform::removeMessageHook(hook));
}

TEST(PlatformMessageQueue, WakeHandlerRunsForEveryPostToItsThread)
{
    drainOwnQueue();
    const uint32_t self = Platform::currentThreadId();
    std::mutex mutex;
    std::vector<uint32_t> wokenFrom;
    Platform::setMessageWakeHandler([&] {
        // The handler runs on the posting thread, not on the one that owns the queue, which is why
        // the recorded ids are the poster's and the vector is guarded.
        std::lock_guard lock(mutex);
        wokenFrom.push_back(Platform::currentThreadId());
    });

    uint32_t posterId = 0;
    std::thread poster([&] {
        posterId = Platform::currentThreadId();
        Platform::postThreadMessage(self, Platform::messageUser, 1, 0);
        Platform::postThreadCall(self, [] {});
        Platform::postThreadMessage(0, Platform::messageUser, 1, 0); // fails: no wake
    });
    poster.join();
    EXPECT_EQ(wokenFrom, (std::vector<uint32_t>{posterId, posterId}));

    // The main loop, woken, drains the queue.
    int taken = 0;
    ThreadMessage message;
    while (Platform::peekMessage(message, PeekMode::remove)) {
        Platform::dispatchMessage(message);
        ++taken;
    }
    EXPECT_EQ(taken, 2);

    // The handler captures local variables, so it is cleared before they go. The next post then
    // leaves the record at 2 entries.
    Platform::setMessageWakeHandler(nullptr);
    ASSERT_TRUE(Platform::postThreadMessage(self, Platform::messageUser, 2, 0));
    EXPECT_EQ(wokenFrom.size(), 2u);
    drainOwnQueue();
}

// Plain messages and posted functions share one limit. Numbering the messages through wParam shows
// that the oldest, 0, leaves first, and taking it makes room for another post.
TEST(PlatformMessageQueue, AFullQueueRefusesPostsUntilOneIsTaken)
{
    drainOwnQueue();
    const uint32_t self = Platform::currentThreadId();
    for (size_t i = 0; i < Platform::messageQueueLimit; ++i)
        ASSERT_TRUE(Platform::postThreadMessage(self, Platform::messageUser, i, 0));
    EXPECT_FALSE(Platform::postThreadMessage(self, Platform::messageUser, 0, 0));
    EXPECT_FALSE(Platform::postThreadCall(self, [] {}));
    ThreadMessage message;
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::remove));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_TRUE(Platform::postThreadMessage(self, Platform::messageUser, 0, 0));
    drainOwnQueue();
}

// What the full-queue reporter heard: (thread, message) pairs.
std::vector<std::pair<uint32_t, uint32_t>> gRefusals;

TEST(PlatformMessageQueue, AFullQueueTellsTheReporterOncePerRunOfRefusals)
{
    drainOwnQueue();
    gRefusals.clear();
    // The lambda captures nothing and records in the global gRefusals. The previous reporter is
    // kept so that it can be put back at the end.
    const Platform::FullQueueReporter previous = Platform::setFullQueueReporter(
        [](uint32_t threadId, uint32_t message) noexcept { gRefusals.emplace_back(threadId, message); });
    const uint32_t self = Platform::currentThreadId();
    const uint32_t user = Platform::messageUser;
    for (size_t i = 0; i < Platform::messageQueueLimit; ++i)
        ASSERT_TRUE(Platform::postThreadMessage(self, user, i, 0));
    EXPECT_TRUE(gRefusals.empty());

    // A flood of refusals is one report, naming the first message refused.
    EXPECT_FALSE(Platform::postThreadMessage(self, user + 1, 0, 0));
    EXPECT_FALSE(Platform::postThreadMessage(self, user + 2, 0, 0));
    EXPECT_FALSE(Platform::postThreadCall(self, [] {}));
    EXPECT_EQ(gRefusals, (std::vector<std::pair<uint32_t, uint32_t>>{{self, user + 1}}));

    // A post the queue takes ends the run; the next refusal is reported again.
    ThreadMessage message;
    ASSERT_TRUE(Platform::peekMessage(message, PeekMode::remove));
    EXPECT_TRUE(Platform::postThreadMessage(self, user, 0, 0));
    EXPECT_FALSE(Platform::postThreadCall(self, [] {}));
    // The refusals of user + 2 and of the first function fell within the run begun by user + 1 and
    // added no entry. A posted function has no number of its own, so its report names messageNull.
    EXPECT_EQ(gRefusals, (std::vector<std::pair<uint32_t, uint32_t>>{{self, user + 1}, {self, Platform::messageNull}}));

    // A thread without a queue is no full queue.
    uint32_t ended = 0;
    std::thread([&] { ended = Platform::currentThreadId(); }).join();
    EXPECT_FALSE(Platform::postThreadMessage(ended, user, 0, 0));
    EXPECT_EQ(gRefusals.size(), 2u);

    EXPECT_NE(Platform::setFullQueueReporter(previous), nullptr);
    drainOwnQueue();
}

// A posted function is taken like any message, numbered messageNull with the call inside. Running
// it is left to dispatchMessage, which ignores a message without a call.
TEST(PlatformMessageQueue, DispatchRunsOnlyPostedFunctions)
{
    drainOwnQueue();
    int runs = 0;
    ASSERT_TRUE(Platform::postThreadCall(Platform::currentThreadId(), [&] { ++runs; }));
    ThreadMessage message;
    ASSERT_TRUE(Platform::getMessage(message));
    EXPECT_EQ(message.message, Platform::messageNull);
    EXPECT_EQ(runs, 0); // taking does not run it
    Platform::dispatchMessage(message);
    EXPECT_EQ(runs, 1);

    ThreadMessage plain;
    plain.message = Platform::messageUser;
    Platform::dispatchMessage(plain); // nothing to run, nothing happens
    EXPECT_EQ(runs, 1);
}
