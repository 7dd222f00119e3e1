// Threads: a worker's life as its delegate and the exit notification see it, cross-thread
// calls to workers and to the adopted main thread, the current-thread slot and priorities.
#include "foundation/ZvThread.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThreadDelegate.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"
#include "platform/PlatformThreadPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using Zelvora::Threads::ZvThread;
using Zelvora::Threads::ZvThreadDelegate;
using Zelvora::Threads::ZvThreadWillExitNotification;

namespace {

// A plain object to pass as an argument and to count references on.
class Token : public ZvObject
{
public:
    static ZvObjectPtr<Token> make() { return ZvObjectPtr<Token>::adopt(new Token); }
};

// Every posted function of these tests writes here, so the test sees where and how it ran.
struct CallRecord
{
    uint32_t threadId = 0;
    ZvThread* current = nullptr;
    ZvObject* first = nullptr;
    ZvObject* second = nullptr;
};

// Workers and the main thread both run recordCall, so gCalls is touched under this lock.
std::mutex gCallsMutex;
std::vector<CallRecord> gCalls;

// Hands out a copy, so the list may grow on another thread while the test reads its own.
std::vector<CallRecord> calls()
{
    std::lock_guard guard(gCallsMutex);
    return gCalls;
}

// The answer 7 differs from the 0 given for a queued call, which shows whether performSelector ran
// the function at once.
int32_t recordCall(ZvObject* first, ZvObject* second)
{
    std::lock_guard guard(gCallsMutex);
    gCalls.push_back({Platform::currentThreadId(), ZvThread::currentThread(), first, second});
    return 7;
}

// Stops the loop of the thread it runs on, so it has to be posted to the thread that should stop.
// Posted last, it lets the calls queued before it run first.
int32_t stopLoop(ZvObject*, ZvObject*)
{
    ZvThread::stopRunLoop();
    return 0;
}

// A delegate that logs its callbacks (and the exit notification, through ExitObserver) in
// order, and counts the references the thread holds on it.
class LoggingDelegate : public ZvThreadDelegate
{
public:
    // Run by the worker inside threadMain. It must be set before the thread is detached, because
    // the worker reads it without a lock.
    std::function<void(ZvObject*)> body;
    // Opened by the worker in threadWillStart; tests wait on it before they post calls from
    // outside.
    std::latch started{1};
    std::atomic<uint32_t> workerId{0};
    // Atomic because the worker writes these fields while the test thread may read them.
    std::atomic<ZvThread*> startedWith{nullptr};
    std::atomic<ZvThread*> currentInMain{nullptr};
    std::atomic<ZvObject*> argument{nullptr};
    // Starts at 0, not 1: it counts the thread's references alone and is back at 0 once the thread
    // has let go.
    std::atomic<int> references{0};

    void threadWillStart(ZvThread* thread) override
    {
        log("will-start");
        workerId = Platform::currentThreadId();
        startedWith = thread;
        // Comes last, so whoever waits on the latch finds the id and the thread pointer already
        // stored.
        started.count_down();
    }
    void threadMain(ZvObject* object) override
    {
        log("main");
        argument = object;
        currentInMain = ZvThread::currentThread();
        if (body)
            body(object);
    }
    void threadDidFinish(ZvThread*) override { log("did-finish"); }
    // Counts and nothing more. The delegates of these tests live on the stack, so release() must
    // not delete them when the count reaches 0.
    ZvObject* retain() override
    {
        ++references;
        return nullptr;
    }
    void release() override { --references; }

    // The worker and the exit observer both add events, so the list has its own lock.
    void log(const std::string& event)
    {
        std::lock_guard guard(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events()
    {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Writes into the delegate's log and not a list of its own, so the order between the callbacks and
// the notification can be checked. The delegate must outlive it.
class ExitObserver : public ZvNotificationObserver
{
public:
    explicit ExitObserver(LoggingDelegate& delegate) : delegate_(delegate) {}

    std::atomic<ZvObject*> sender{nullptr};
    std::atomic<uint32_t> postedOn{0};

    void handleNotification(ZvNotification* notification) override
    {
        delegate_.log("exit");
        sender = notification->object();
        postedOn = Platform::currentThreadId();
        EXPECT_TRUE(notification->name()->isEqual(ZvThreadWillExitNotification()));
        EXPECT_EQ(notification->userInfo(), nullptr);
    }

private:
    LoggingDelegate& delegate_;
};

// Gives each test a notification centre, thread support and the test's own thread adopted as the
// main thread.
class ZvThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard guard(gCallsMutex);
            gCalls.clear();
        }
        // The centre comes first and the main thread last, since adopting is refused without
        // thread support.
        ZvNotificationCenter::initialize();
        ASSERT_TRUE(ZvThread::initializeThreadSupport());
        ZvThread::adoptMainThread();
        // A borrowed pointer: it is valid until releaseMainThread(), after which a test must ask
        // for the current thread again.
        main_ = ZvThread::currentThread();
        ASSERT_NE(main_, nullptr);
    }
    // Takes down in reverse order. Some tests have already terminated the centre, so these calls
    // have to cope with being repeated.
    void TearDown() override
    {
        ZvThread::releaseMainThread();
        ZvThread::terminateThreadSupport();
        ZvNotificationCenter::terminate();
    }

    ZvThread* main_ = nullptr;
};

} // namespace

TEST_F(ZvThreadTest, DelegateSeesStartMainFinishThenTheExitNotification)
{
    LoggingDelegate delegate;
    ExitObserver observer(delegate);
    // A null sender subscribes to the notification from any thread object; the sender is compared
    // afterwards.
    ZvNotificationCenter::defaultCenter()->addObserver(&observer, ZvThreadWillExitNotification(), nullptr);
    auto argument = Token::make();

    auto thread = ZvThread::detachNewThread(&delegate, argument.get());
    ASSERT_TRUE(thread);
    // Everything below is written by the worker, and join() makes sure that it has finished,
    // notification included.
    thread->join();

    EXPECT_EQ(delegate.events(), (std::vector<std::string>{"will-start", "main", "did-finish", "exit"}));
    EXPECT_EQ(delegate.startedWith.load(), thread.get());
    EXPECT_EQ(delegate.currentInMain.load(), thread.get());
    EXPECT_EQ(delegate.argument.load(), argument.get());
    EXPECT_EQ(observer.sender.load(), thread.get());
    // The notification is delivered on the ending thread, so an observer must expect to run
    // outside the main thread.
    EXPECT_EQ(observer.postedOn.load(), delegate.workerId.load());
    EXPECT_NE(delegate.workerId.load(), Platform::currentThreadId());
    // The thread took one reference on the delegate and gave it back; its own reference on the
    // thread object is gone, ours remains.
    EXPECT_EQ(delegate.references.load(), 0);
    EXPECT_EQ(thread->retainCount(), 1);
    EXPECT_STREQ(thread->classInfo()->className, "ZvThread");
    EXPECT_EQ(thread->classInfo()->superclass, &ZvObject::classRecord);

    // The thread object goes first, so a reference it may still hold on the argument is given up
    // before the count is checked.
    thread = nullptr;
    EXPECT_EQ(argument->retainCount(), 1);
    // The observer is a local and dies before TearDown, so the centre must forget it here.
    ZvNotificationCenter::defaultCenter()->removeObserver(&observer, nullptr, nullptr);
}

TEST_F(ZvThreadTest, WorkerEndsQuietlyWithoutACentre)
{
    // Ended before the worker starts. The thread then has nowhere to post its exit, and must still
    // finish with its three callbacks.
    ZvNotificationCenter::terminate();
    LoggingDelegate delegate;
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(delegate.events(), (std::vector<std::string>{"will-start", "main", "did-finish"}));
    EXPECT_EQ(delegate.argument.load(), nullptr);
}

// Refusal is a null result, so no thread object has to be cleaned up.
TEST_F(ZvThreadTest, DetachNewThreadRefusesANullDelegate)
{
    EXPECT_FALSE(ZvThread::detachNewThread(nullptr, nullptr));
}

// Also checks the reference counts and what the caller learns: a queued call answers 0 at once,
// not the 7 that the function returns later.
TEST_F(ZvThreadTest, PostedCallRunsOnTheTargetThreadOnceWithBothArguments)
{
    LoggingDelegate delegate;
    // Starts at -1, so the 0 checked below must have come from runLoop().
    std::atomic<int32_t> loopAnswer{-1};
    delegate.body = [&](ZvObject*) { loopAnswer = ZvThread::runLoop(); };
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    delegate.started.wait();  // the responder exists from here on

    auto first = Token::make();
    auto second = Token::make();
    EXPECT_EQ(thread->performSelector(recordCall, first.get(), second.get()), 0);
    // Queued behind recordCall, so the loop ends after that call has run and join() can return.
    thread->performSelector(stopLoop, nullptr, nullptr);
    thread->join();

    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].threadId, delegate.workerId.load());
    // Inside the call the current thread is the target's thread object, not the poster's.
    EXPECT_EQ(seen[0].current, thread.get());
    EXPECT_EQ(seen[0].first, first.get());
    EXPECT_EQ(seen[0].second, second.get());
    EXPECT_EQ(loopAnswer.load(), 0);
    // The call's argument array has been released.
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(second->retainCount(), 1);
}

TEST_F(ZvThreadTest, PostedCallsRunInTheOrderPosted)
{
    LoggingDelegate delegate;
    delegate.body = [](ZvObject*) { ZvThread::runLoop(); };
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    delegate.started.wait();

    // Holds the tokens for the whole test, which keeps their addresses distinct.
    std::vector<ZvObjectPtr<Token>> tokens;
    for (int i = 0; i < 20; ++i) {
        tokens.push_back(Token::make());
        thread->performSelector(recordCall, tokens.back().get(), nullptr);
    }
    // The stop request goes through the same queue, so the twenty calls are run before the loop
    // ends.
    thread->performSelector(stopLoop, nullptr, nullptr);
    thread->join();

    auto seen = calls();
    ASSERT_EQ(seen.size(), tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(seen[i].first, tokens[i].get()) << "call " << i;
        EXPECT_EQ(seen[i].second, nullptr);
    }
}

// The argument list ends at the first null, so the second token is dropped; its count shows that
// it is not kept either.
TEST_F(ZvThreadTest, NullFirstArgumentLeavesOutTheSecond)
{
    LoggingDelegate delegate;
    delegate.body = [](ZvObject*) { ZvThread::runLoop(); };
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    delegate.started.wait();

    auto second = Token::make();
    thread->performSelector(recordCall, nullptr, second.get());
    thread->performSelector(stopLoop, nullptr, nullptr);
    thread->join();

    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, nullptr);
    EXPECT_EQ(seen[0].second, nullptr);
    EXPECT_EQ(second->retainCount(), 1);
}

// No queue is involved when a thread calls itself: the function has run when performSelector
// returns, and its result is passed on.
TEST_F(ZvThreadTest, CallToTheCallingThreadRunsAtOnceAndAnswersItsResult)
{
    auto first = Token::make();
    EXPECT_EQ(main_->performSelector(recordCall, first.get(), nullptr), 7);
    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].threadId, Platform::currentThreadId());
    EXPECT_EQ(seen[0].first, first.get());

    // The same on a worker, calling itself from its body.
    LoggingDelegate delegate;
    std::atomic<int32_t> answer{0};
    std::atomic<size_t> callsRightAfter{0};
    delegate.body = [&](ZvObject*) {
        answer = ZvThread::currentThread()->performSelector(recordCall, nullptr, nullptr);
        // Taken within the body, before any message is pumped. The count of 2 is the earlier call
        // on the main thread plus this one.
        callsRightAfter = calls().size();
    };
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(answer.load(), 7);
    EXPECT_EQ(callsRightAfter.load(), 2u);
}

// Tried from the thread itself and from another one, since the first path runs directly and the
// second is posted.
TEST_F(ZvThreadTest, NullFunctionIsNeverCalled)
{
    EXPECT_EQ(main_->performSelector(nullptr, nullptr, nullptr), 0);
    std::thread other([&] { main_->performSelector(nullptr, nullptr, nullptr); });
    other.join();
    // Takes the messages so that a null function still in the queue would be called now and not go
    // unnoticed.
    ZvThread::processPendingMessages();
    EXPECT_TRUE(calls().empty());
}

TEST_F(ZvThreadTest, CallToAnEndedThreadIsDropped)
{
    LoggingDelegate delegate;
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    thread->join();

    auto first = Token::make();
    // The thread object outlives its thread, so this call is allowed; the argument's count must
    // return to 1 because it will never be delivered.
    thread->performSelector(recordCall, first.get(), nullptr);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(first->retainCount(), 1);
}

TEST_F(ZvThreadTest, CallsQueuedForAThreadThatNeverPumpsAreReleasedUnrun)
{
    LoggingDelegate delegate;
    // Keeps the worker alive until the call is queued. Otherwise the post might find an ended
    // thread, which is the case of the test before.
    std::latch posted(1);
    delegate.body = [&](ZvObject*) { posted.wait(); };  // ends without taking its messages
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    delegate.started.wait();

    auto first = Token::make();
    auto second = Token::make();
    thread->performSelector(recordCall, first.get(), second.get());
    EXPECT_EQ(first->retainCount(), 2);  // held by the queued call
    // Lets the worker end, which is when the unrun call has to give its references back.
    posted.count_down();
    thread->join();

    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(second->retainCount(), 1);
}

// The loop has no end of its own here, so join() would hang if the stop request were lost.
TEST_F(ZvThreadTest, RunLoopEndsWhenAnotherThreadAsksItToStop)
{
    LoggingDelegate delegate;
    std::atomic<bool> loopEnded{false};
    delegate.body = [&](ZvObject*) {
        ZvThread::runLoop();
        // Set behind runLoop(), so it proves that the loop returned to the body and the thread was
        // not merely ended.
        loopEnded = true;
    };
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    delegate.started.wait();
    thread->performSelector(stopLoop, nullptr, nullptr);
    thread->join();
    EXPECT_TRUE(loopEnded.load());
    EXPECT_EQ(delegate.events().back(), "did-finish");
}

TEST_F(ZvThreadTest, MainThreadRunsPostedCallsOnlyWhenItTakesItsMessages)
{
    auto token = Token::make();
    LoggingDelegate delegate;
    delegate.body = [&](ZvObject*) {
        main_->performSelector(recordCall, token.get(), nullptr);
        main_->performSelector(recordCall, nullptr, nullptr);
    };
    auto worker = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(worker);
    // With the worker gone both posts are complete, so the empty list below is not just a matter
    // of timing.
    worker->join();

    EXPECT_TRUE(calls().empty());  // posted, but the main thread has not pumped yet
    ZvThread::processPendingMessages();
    auto seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    // The posts came from the worker, but both the thread id and the current thread must be the
    // main thread's.
    for (const CallRecord& call : seen) {
        EXPECT_EQ(call.threadId, Platform::currentThreadId());
        EXPECT_EQ(call.current, main_);
    }
    EXPECT_EQ(seen[0].first, token.get());
    EXPECT_EQ(token->retainCount(), 1);

    // Nothing left: a second drain runs nothing more.
    ZvThread::processPendingMessages();
    EXPECT_EQ(calls().size(), 2u);
}

// Callers that must not lose a call (a message box that would never open) learn of the loss.
TEST_F(ZvThreadTest, PostSelectorAnswersFalseWhenTheQueueIsFull)
{
    const uint32_t self = Platform::currentThreadId();
    // Fills the queue until a post is refused, which needs no knowledge of the limit.
    while (Platform::postThreadMessage(self, Platform::messageUser, 0, 0)) {
    }
    auto token = Token::make();
    EXPECT_FALSE(main_->postSelector(recordCall, token.get(), nullptr));
    // The failed post must also drop the reference it took for the argument.
    EXPECT_EQ(token->retainCount(), 1);

    // Empties the queue of the filler messages, which makes room for the next post.
    ZvThread::processPendingMessages();
    EXPECT_TRUE(main_->postSelector(recordCall, token.get(), nullptr));
    ZvThread::processPendingMessages();
    // One and not two: the refused call must not turn up later.
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(ZvThreadTest, MainThreadRunLoopRunsPostedCallsUntilStopped)
{
    auto token = Token::make();
    LoggingDelegate delegate;
    delegate.body = [&](ZvObject*) {
        main_->performSelector(recordCall, token.get(), nullptr);
        main_->performSelector(stopLoop, nullptr, nullptr);
    };
    auto worker = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(worker);
    // Blocks the main thread until the worker's stop request has run. It makes no difference
    // whether the posts come before or after the loop starts, since they wait in the queue.
    EXPECT_EQ(ZvThread::runLoop(), 0);
    worker->join();

    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].threadId, Platform::currentThreadId());
    EXPECT_EQ(seen[0].first, token.get());
}

// The call is posted from another thread because on the main thread itself it would run at once.
TEST_F(ZvThreadTest, ReleasingTheMainThreadDiscardsItsQueuedCalls)
{
    auto token = Token::make();
    std::thread poster([&] { main_->performSelector(recordCall, token.get(), nullptr); });
    poster.join();
    EXPECT_EQ(token->retainCount(), 2);

    // main_ is no longer usable from here on, so the lines below ask for the current thread again.
    ZvThread::releaseMainThread();
    EXPECT_EQ(ZvThread::currentThread(), nullptr);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(token->retainCount(), 1);

    // Adopting again gives a fresh thread object that takes calls.
    ZvThread::adoptMainThread();
    ASSERT_NE(ZvThread::currentThread(), nullptr);
    EXPECT_EQ(ZvThread::currentThread()->performSelector(recordCall, nullptr, nullptr), 7);
}

// A second adoption neither replaces the object nor adds a reference, so a single release is
// enough.
TEST_F(ZvThreadTest, AdoptingTwiceKeepsTheFirstThreadObject)
{
    ZvThread::adoptMainThread();
    EXPECT_EQ(ZvThread::currentThread(), main_);
    EXPECT_EQ(main_->retainCount(), 1);
}

TEST_F(ZvThreadTest, ThreadDictionaryHoldsTheResponder)
{
    ZvObjectPtr<ZvString> key = ZvString::stringWithUTF8String("ThreadResponder");
    ASSERT_NE(main_->threadDictionary(), nullptr);
    // The dictionary keeps the reference; this pointer is just borrowed for the checks.
    ZvObject* responder = main_->threadDictionary()->objectForKey(key.get());
    ASSERT_NE(responder, nullptr);
    // Checked by class name before the cast below, since the dictionary hands out plain objects.
    EXPECT_STREQ(responder->classInfo()->className, "ZvThreadResponder");
    EXPECT_EQ(static_cast<Threads::ZvThreadResponder*>(responder)->threadId(), Platform::currentThreadId());

    // A finished worker's dictionary no longer holds one.
    LoggingDelegate delegate;
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    thread->join();
    // The responder is gone after the thread's end, while the thread object and its dictionary can
    // still be used.
    EXPECT_EQ(thread->threadDictionary()->objectForKey(key.get()), nullptr);
}

TEST_F(ZvThreadTest, CurrentThreadIsNullOnThreadsStartedElsewhere)
{
    // Starts as a non-null pointer, so the null below must have come from the other thread.
    ZvThread* seen = main_;
    std::thread foreign([&] { seen = ZvThread::currentThread(); });
    foreign.join();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(ZvThreadTest, TerminatingThreadSupportEmptiesTheSlot)
{
    ZvString* name = ZvThreadWillExitNotification();
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isEqual(ZvString::stringWithUTF8String("ZvThreadWillExitNotification").get()));
    EXPECT_TRUE(ZvThread::initializeThreadSupport());  // a second call changes nothing
    // The same pointer as before: a repeated initialisation must not replace a name that others
    // may hold.
    EXPECT_EQ(ZvThreadWillExitNotification(), name);
    EXPECT_EQ(ZvThread::currentThread(), main_);

    ZvThread::releaseMainThread();
    ZvThread::terminateThreadSupport();
    EXPECT_EQ(ZvThread::currentThread(), nullptr);
    EXPECT_EQ(ZvThreadWillExitNotification(), nullptr);
    ZvThread::adoptMainThread();  // refused without thread support
    EXPECT_EQ(ZvThread::currentThread(), nullptr);

    // Brings thread support back after the refusal and shows that it can be started again;
    // TearDown then ends it as usual.
    ASSERT_TRUE(ZvThread::initializeThreadSupport());
    ZvThread::adoptMainThread();
    EXPECT_NE(ZvThread::currentThread(), nullptr);
}

TEST_F(ZvThreadTest, JoinReturnsOnTheThreadItselfAndWhenRepeated)
{
    LoggingDelegate delegate;
    std::atomic<bool> selfJoinReturned{false};
    delegate.body = [&](ZvObject*) {
        // Waiting for itself would never end, so join() has to notice this case and return.
        ZvThread::currentThread()->join();
        selfJoinReturned = true;
    };
    auto thread = ZvThread::detachNewThread(&delegate, nullptr);
    ASSERT_TRUE(thread);
    thread->join();
    thread->join();
    main_->join();  // adopted: nothing to wait for
    EXPECT_TRUE(selfJoinReturned.load());
}

TEST_F(ZvThreadTest, YieldAnswersZero)
{
    EXPECT_EQ(ZvThread::yield(), 0);
}

TEST_F(ZvThreadTest, AThreadThatYieldsInATightLoopKeepsItsShareOfABusyProcessor)
{
    // The decode and analysis workers yield for every sample; on a processor they share with a
    // thread that never yields they must still get a real part of it, not a sliver.
    const int cpu = ::sched_getcpu();
    // The processor number is used below as an index into the set, so a failed query ends the test
    // here.
    ASSERT_GE(cpu, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> stop{false};
    // For two threads: neither starts measuring until both have tried to move to the shared
    // processor.
    std::latch pinned(2);
    auto onOneProcessor = [&](bool yields) {
        // The result is kept and not acted on yet, because a thread that left early would leave
        // the other one waiting at the latch for ever.
        const bool ok = ::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one) == 0;
        pinned.arrive_and_wait();
        // Processor time of this thread, not elapsed time: both threads run for the same second,
        // and what counts is how much of it each one got.
        const int64_t start = Platform::threadCpuNanoseconds();
        // Volatile keeps the compiler from dropping the work in the loop.
        volatile uint64_t work = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            work = work + 1;
            if (yields)
                ZvThread::yield();
        }
        // -1 marks a failed move and cannot be mistaken for a measured time, which is 0 or more.
        return ok ? Platform::threadCpuNanoseconds() - start : int64_t(-1);
    };
    int64_t busyNanos = 0;
    int64_t yieldingNanos = 0;
    std::thread busy([&] { busyNanos = onOneProcessor(false); });
    std::thread yielding([&] { yieldingNanos = onOneProcessor(true); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    // Joined before the two plain integers are read, since the threads write them as their last
    // step.
    busy.join();
    yielding.join();
    ASSERT_GE(busyNanos, 0) << "the threads could not be put on one processor";
    ASSERT_GE(yieldingNanos, 0) << "the threads could not be put on one processor";
    // The yielding thread must get more than a fifth of what the busy one got: against 800 ms of
    // busy time it needs over 160 ms.
    EXPECT_GT(yieldingNanos, busyNanos / 5) << "yielding " << yieldingNanos << " ns, busy " << busyNanos << " ns";
}

namespace {

// Runs the levels on a fresh thread (the main thread's scheduling stays as it is) and answers
// what that thread ended with.
Platform::ThreadScheduling schedulingAfter(std::vector<int32_t> levels, bool* allAnsweredTrue)
{
    Platform::ThreadScheduling after;
    // The lambda writes to locals of this function, which is sound because the thread is joined
    // before the return.
    std::thread worker([&] {
        *allAnsweredTrue = true;
        // setPriority stands before the && so that it is called for every level, even after an
        // earlier one answered false.
        for (int32_t level : levels)
            *allAnsweredTrue = ZvThread::setPriority(level) && *allAnsweredTrue;
        // Read on the worker itself, because the call reports on the thread that makes it.
        after = Platform::currentThreadScheduling();
    });
    worker.join();
    return after;
}

} // namespace

// A higher nice value means a lower priority. Level 1 gives 10, while 7, 0, 5 and -1 all end at
// 19. The pair {1, 7} checks that a later level replaces an earlier one.
TEST_F(ZvThreadTest, PriorityLevelsMapOntoNiceValues)
{
    const int32_t start = Platform::currentThreadScheduling().nice;
    struct Case
    {
        std::vector<int32_t> levels;
        int32_t nice;
    };
    // Going down is always allowed; only those results are certain with or without privileges.
    std::vector<Case> cases = {{{7}, 19}, {{0}, 19}, {{5}, 19}, {{-1}, 19}, {{1, 7}, 19}};
    // From a start above 10, going to 10 would raise the priority, which may need privileges, so
    // the case is left out then.
    if (start <= 10)
        cases.push_back({{1}, 10});
    for (const Case& c : cases) {
        bool answeredTrue = false;
        Platform::ThreadScheduling after = schedulingAfter(c.levels, &answeredTrue);
        EXPECT_TRUE(answeredTrue);
        EXPECT_FALSE(after.realTime);
        EXPECT_EQ(after.nice, c.nice) << "first level " << c.levels.front();
    }
}

// setPriority must answer true for level 4 even if real time is refused, so a caller cannot learn
// from the answer which of the two it got.
TEST_F(ZvThreadTest, TimeCriticalFallsBackQuietlyAndNormalLeavesRealTime)
{
    const int32_t start = Platform::currentThreadScheduling().nice;
    bool answeredTrue = false;
    Platform::ThreadScheduling critical = schedulingAfter({4}, &answeredTrue);
    EXPECT_TRUE(answeredTrue);
    // Real time when the system grants it, otherwise a nice value no worse than before.
    EXPECT_TRUE(critical.realTime || critical.nice <= start);

    // Both levels run on one thread, so level 2 has to undo real time if level 4 obtained it. The
    // nice value is not checked, as it depends on what the system allowed.
    Platform::ThreadScheduling back = schedulingAfter({4, 2}, &answeredTrue);
    EXPECT_TRUE(answeredTrue);
    EXPECT_FALSE(back.realTime);
}
