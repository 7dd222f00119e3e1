// The responder on its own: calls posted from other threads run on the responder's thread when
// it takes its messages, in order; other messages pass by; destroying it releases what is
// still queued without running it.
#include "foundation/ZvThreadResponder.h"

#include "foundation/ZvThread.h"
#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace Zelvora;
using Zelvora::Threads::ZvThread;
using Zelvora::Threads::ZvThreadCallMessage;
using Zelvora::Threads::ZvThreadResponder;

namespace {

// A bare object whose reference count shows who still holds it.
class Token : public ZvObject
{
public:
    // adopt takes over the reference that new gives, so a token starts with a count of 1.
    static ZvObjectPtr<Token> make() { return ZvObjectPtr<Token>::adopt(new Token); }
};

// What one call looked like from inside. The pointers hold no references, so that recording a call
// does not disturb the counts under test; they are compared, not followed.
struct CallRecord
{
    uint32_t threadId = 0;
    ZvObject* first = nullptr;
    ZvObject* second = nullptr;
};

// Guards gCalls, which a posted call writes on whichever thread it runs.
std::mutex gCallsMutex;
std::vector<CallRecord> gCalls;

// The function posted by these tests. It notes the thread it runs on, which is how a test tells a
// delivered call from one run on the posting thread.
int32_t recordCall(ZvObject* first, ZvObject* second)
{
    std::lock_guard guard(gCallsMutex);
    gCalls.push_back({Platform::currentThreadId(), first, second});
    return 0;
}

// Answers a copy made under the lock, so a test can go through it without holding the mutex.
std::vector<CallRecord> calls()
{
    std::lock_guard guard(gCallsMutex);
    return gCalls;
}

// Joins before it returns, so all posts made by the body are finished by then and the body may
// refer to the caller's locals.
void onOtherThread(const std::function<void()>& body)
{
    std::thread other(body);
    other.join();
}

class ZvThreadResponderTest : public ::testing::Test
{
protected:
    // The record is global and outlives a single test, so leftovers are cleared before each one.
    void SetUp() override
    {
        std::lock_guard guard(gCallsMutex);
        gCalls.clear();
    }

    // install() ties the responder to the thread that calls it, so this must be called on the
    // thread that will take the messages.
    static ZvObjectPtr<ZvThreadResponder> installed()
    {
        return ZvObjectPtr<ZvThreadResponder>::adopt(ZvThreadResponder::alloc()->install());
    }
};

} // namespace

// Until install() is called the thread id is 0, which stands for no thread, and the responder is
// inactive.
TEST_F(ZvThreadResponderTest, InstallBindsItToTheCallingThread)
{
    auto bare = ZvObjectPtr<ZvThreadResponder>::adopt(ZvThreadResponder::alloc());
    EXPECT_EQ(bare->threadId(), 0u);
    EXPECT_FALSE(bare->isActive());
    EXPECT_STREQ(bare->classInfo()->className, "ZvThreadResponder");
    EXPECT_EQ(bare->classInfo()->superclass, &ZvObject::classRecord);

    auto responder = installed();
    EXPECT_EQ(responder->threadId(), Platform::currentThreadId());
    EXPECT_TRUE(responder->isActive());
}

TEST_F(ZvThreadResponderTest, PostedCallRunsOnItsThreadWhenItTakesItsMessages)
{
    auto responder = installed();
    auto first = Token::make();
    auto second = Token::make();
    onOtherThread([&] { responder->postCall(recordCall, first.get(), second.get()); });
    // The posting thread has ended, so the call has been queued by now; it must still not have
    // run.
    EXPECT_TRUE(calls().empty());
    // One reference is the test's, the other belongs to the queued call and keeps the argument
    // alive until it runs.
    EXPECT_EQ(first->retainCount(), 2);

    ZvThread::processPendingMessages();
    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].threadId, Platform::currentThreadId());
    EXPECT_EQ(seen[0].first, first.get());
    EXPECT_EQ(seen[0].second, second.get());
    // The queued call gives its references back once it has run, so a count of 2 here would mean a
    // leak.
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(second->retainCount(), 1);
}

// A null first argument hides the second: (null, token) arrives as (null, null). The call itself
// is still made, so the four cases give four records.
TEST_F(ZvThreadResponderTest, ArgumentListEndsAtTheFirstNull)
{
    auto responder = installed();
    auto token = Token::make();
    struct Case
    {
        ZvObject* first;
        ZvObject* second;
        ZvObject* expectedFirst;
        ZvObject* expectedSecond;
    };
    const Case cases[] = {
        {token.get(), token.get(), token.get(), token.get()},
        {token.get(), nullptr, token.get(), nullptr},
        {nullptr, token.get(), nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    onOtherThread([&] {
        for (const Case& c : cases)
            responder->postCall(recordCall, c.first, c.second);
    });
    ZvThread::processPendingMessages();
    auto seen = calls();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, cases[i].expectedFirst) << "case " << i;
        EXPECT_EQ(seen[i].second, cases[i].expectedSecond) << "case " << i;
    }
    // The token was posted three times as a usable or dropped argument, and none of those calls
    // may keep a reference.
    EXPECT_EQ(token->retainCount(), 1);
}

TEST_F(ZvThreadResponderTest, CallsRunOnceEachInTheOrderPosted)
{
    auto responder = installed();
    responder->install();  // a second install adds no second hook
    // Fifty different objects serve as labels, so each record shows which post it came from.
    std::vector<ZvObjectPtr<Token>> tokens;
    for (int i = 0; i < 50; ++i)
        tokens.push_back(Token::make());
    onOtherThread([&] {
        for (auto& token : tokens)
            responder->postCall(recordCall, token.get(), nullptr);
    });
    ZvThread::processPendingMessages();
    auto seen = calls();
    // The size is checked first because it catches both a lost call and one that ran twice.
    ASSERT_EQ(seen.size(), tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(seen[i].first, tokens[i].get()) << "call " << i;
}

// Three messages are sent and two must reach the older hook; the responder keeps the one meant for
// it.
TEST_F(ZvThreadResponderTest, OtherMessagesPassByToOlderHooks)
{
    std::vector<Platform::ThreadMessage> passedOn;
    // Answering false leaves the message untaken. The hook stores into a local vector by
    // reference, so it must be removed before the test ends.
    uint64_t older = Platform::installMessageHook([&](const Platform::ThreadMessage& message) {
        passedOn.push_back(message);
        return false;
    });
    // Installed after the hook above, so that the hook counts as the older of the two.
    auto responder = installed();
    auto token = Token::make();
    // Read here because inside the lambda it would give the id of the posting thread.
    const uint32_t self = Platform::currentThreadId();
    onOtherThread([&] {
        EXPECT_TRUE(Platform::postThreadMessage(self, Platform::messageUser, 1, 2));
        responder->postCall(recordCall, token.get(), nullptr);
        // A call message addressed to no responder of this thread is not ours to run.
        EXPECT_TRUE(Platform::postThreadMessage(self, ZvThreadCallMessage, 0x1234, 0));
    });
    ZvThread::processPendingMessages();
    // Removed before the first ASSERT, which could leave the test early and with the hook still
    // pointing at passedOn.
    Platform::removeMessageHook(older);

    ASSERT_EQ(passedOn.size(), 2u);
    EXPECT_EQ(passedOn[0].message, Platform::messageUser);
    EXPECT_EQ(passedOn[1].message, ZvThreadCallMessage);
    EXPECT_EQ(passedOn[1].wParam, 0x1234u);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(token->retainCount(), 1);
}

TEST_F(ZvThreadResponderTest, DestroyingItReleasesQueuedCallsWithoutRunningThem)
{
    auto responder = installed();
    auto first = Token::make();
    auto second = Token::make();
    onOtherThread([&] {
        for (int i = 0; i < 3; ++i)
            responder->postCall(recordCall, first.get(), second.get());
    });
    // The test's own reference plus one for each of the three queued calls.
    EXPECT_EQ(first->retainCount(), 4);
    // Drops the last reference, and does so on the responder's own thread, where its queue and
    // hook can be reached.
    responder = nullptr;

    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(second->retainCount(), 1);
    // Its hook is gone: a later call message for it is left alone.
    ZvThread::processPendingMessages();
    EXPECT_TRUE(calls().empty());
}

// postCall answers false when the call was not queued, and must then release the references taken
// for it, since no later delivery would.
TEST_F(ZvThreadResponderTest, CallThatCannotBeQueuedIsDroppedAndReleased)
{
    // Never installed: no thread to post to.
    auto bare = ZvObjectPtr<ZvThreadResponder>::adopt(ZvThreadResponder::alloc());
    auto token = Token::make();
    EXPECT_FALSE(bare->postCall(recordCall, token.get(), nullptr));
    EXPECT_EQ(token->retainCount(), 1);

    // Installed on a thread that has ended since.
    ZvObjectPtr<ZvThreadResponder> orphan;
    uint32_t orphanThread = 0;
    onOtherThread([&] {
        // install() runs inside the lambda, so the responder belongs to the other thread, which
        // has ended by the time onOtherThread returns.
        orphan = ZvObjectPtr<ZvThreadResponder>::adopt(ZvThreadResponder::alloc()->install());
        orphanThread = Platform::currentThreadId();
    });
    // The responder keeps the id of its thread after that thread has ended, so an id other than 0
    // does not mean that a call can be delivered.
    EXPECT_EQ(orphan->threadId(), orphanThread);
    EXPECT_FALSE(orphan->postCall(recordCall, token.get(), nullptr));
    EXPECT_EQ(token->retainCount(), 1);
    EXPECT_TRUE(calls().empty());
    // Destroyed away from its thread (which is gone, and its queue and hooks with it): it only
    // lets go of itself.
    orphan = nullptr;
}
