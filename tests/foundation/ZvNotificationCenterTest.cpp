// The notification centre: which registrations a post reaches and in what order, names that
// share a hash, removal by name and sender, observers that remove themselves, and removal from
// another thread while a delivery runs.
#include "foundation/ZvNotificationCenter.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;

namespace {

// A registration and a later post usually call this separately for the same name, so the tests do
// not depend on one pointer being handed to both.
ZvObjectPtr<ZvString> str(const char* text) { return ZvString::stringWithUTF8String(text); }

class Sender : public ZvObject
{
public:
    // The new object starts with one reference, which the returned pointer takes over. Tests that
    // read retainCount count from that 1.
    static ZvObjectPtr<Sender> make() { return ZvObjectPtr<Sender>::adopt(new Sender); }
};

// Appends its label to a shared log for each notification, and runs an optional action.
class Recorder : public ZvNotificationObserver
{
public:
    // Without a log the recorder only counts calls and runs its action.
    Recorder() = default;
    Recorder(std::string label, std::vector<std::string>* log) : label_(std::move(label)), log_(log) {}

    // Runs on the posting thread, inside the delivery. Whatever it captures has to live as long as
    // the observer is registered.
    std::function<void(ZvNotification*)> action;
    // Atomic because several threads may deliver to one recorder at once.
    std::atomic<int> calls{0};

    // Counts first, logs second and acts last, so a call that is blocked or nested inside its
    // action is already counted and logged.
    void handleNotification(ZvNotification* notification) override
    {
        ++calls;
        if (log_) {
            // The guard ends before the action runs. An action may post again and reach a logging
            // recorder on the same thread, which would deadlock on this non-recursive mutex if it
            // were still held.
            std::lock_guard guard(logMutex());
            log_->push_back(label_);
        }
        if (action)
            action(notification);
    }

    // One mutex for all recorders, since several of them write to the same log.
    static std::mutex& logMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

private:
    std::string label_;
    // Not owned; null means no logging.
    std::vector<std::string>* log_ = nullptr;
};

// Gives each test a new centre and ends it afterwards, so no registration carries over from one
// test to the next.
class ZvNotificationCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZvNotificationCenter::initialize();
        center_ = ZvNotificationCenter::defaultCenter();
        ASSERT_NE(center_, nullptr);
    }
    void TearDown() override { ZvNotificationCenter::terminate(); }

    // Posts without user info. The name string lives until the call returns, which is long enough
    // because delivery happens within the call.
    void post(const char* name, ZvObject* sender) { center_->postNotificationName(str(name).get(), sender, nullptr); }

    // Borrowed from the centre's own static state and valid only until terminate.
    ZvNotificationCenter* center_ = nullptr;
};

} // namespace

TEST_F(ZvNotificationCenterTest, InitializeMakesOneCentreAndTerminateClearsIt)
{
    ZvNotificationCenter::initialize();  // exists already: nothing changes
    EXPECT_EQ(ZvNotificationCenter::defaultCenter(), center_);
    EXPECT_STREQ(center_->classInfo()->className, "ZvNotificationCenter");
    EXPECT_EQ(center_->classInfo()->superclass, &ZvObject::classRecord);
    // From here on center_ must not be used, so the remaining checks ask defaultCenter again.
    ZvNotificationCenter::terminate();
    EXPECT_EQ(ZvNotificationCenter::defaultCenter(), nullptr);
    ZvNotificationCenter::terminate();  // a second release finds nothing
    // Leaves a centre in place for TearDown to end.
    ZvNotificationCenter::initialize();
    EXPECT_NE(ZvNotificationCenter::defaultCenter(), nullptr);
}

TEST_F(ZvNotificationCenterTest, NotificationKeepsItsParts)
{
    auto sender = Sender::make();
    auto info = ZvDictionary::dictionaryWithObjectForKey(str("value").get(), str("key").get());
    auto notification = ZvNotification::notificationWithName(str("ZvUpdateTimer").get(), sender.get(), info.get());
    ASSERT_TRUE(notification);
    EXPECT_TRUE(notification->name()->isEqual(str("ZvUpdateTimer").get()));
    EXPECT_EQ(notification->object(), sender.get());
    EXPECT_EQ(notification->userInfo(), info.get());
    // One reference is held by this test and one by the notification, so the sender stays alive as
    // long as the notification does.
    EXPECT_EQ(sender->retainCount(), 2);
    EXPECT_STREQ(notification->classInfo()->className, "ZvNotification");
    // Dropping the notification gives its reference to the sender back.
    notification = nullptr;
    EXPECT_EQ(sender->retainCount(), 1);

    // A notification needs a name; without one the factory answers an empty pointer.
    EXPECT_FALSE(ZvNotification::notificationWithName(nullptr, sender.get(), nullptr));
}

TEST_F(ZvNotificationCenterTest, ObserverReceivesThePostedNotification)
{
    auto sender = Sender::make();
    auto info = ZvDictionary::dictionaryWithObjectForKey(str("1").get(), str("ZvDeviceID").get());
    // The recorder lives on the stack and is registered by address, which is why the tests remove
    // their observers before these go out of scope.
    Recorder observer;
    // Plain pointers are enough, because sender and info are still held here when they are
    // compared.
    ZvObject* seenSender = nullptr;
    ZvDictionary* seenInfo = nullptr;
    observer.action = [&](ZvNotification* n) {
        seenSender = n->object();
        seenInfo = n->userInfo();
    };
    center_->addObserver(&observer, str("ZvDeviceAddedNotification").get(), nullptr);
    center_->postNotificationName(str("ZvDeviceAddedNotification").get(), sender.get(), info.get());
    EXPECT_EQ(observer.calls.load(), 1);
    EXPECT_EQ(seenSender, sender.get());
    EXPECT_EQ(seenInfo, info.get());
    center_->removeObserver(&observer, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, DeliveryOrderIsNameSenderThenAnyNameThenAnySender)
{
    auto s = Sender::make();
    auto other = Sender::make();
    std::vector<std::string> log;
    Recorder nameSender("N,S", &log), anySender("*,S", &log), nameAny("N,*", &log), anyAny("*,*", &log);
    // Registered in an order unlike the delivery order.
    center_->addObserver(&anyAny, nullptr, nullptr);
    center_->addObserver(&nameAny, str("N").get(), nullptr);
    center_->addObserver(&anySender, nullptr, s.get());
    center_->addObserver(&nameSender, str("N").get(), s.get());

    struct Case
    {
        const char* name;
        ZvObject* sender;
        std::vector<std::string> expected;
    };
    // A post without a sender reaches only registrations for any sender: ("N", null) skips "N,S"
    // and "*,S". A sender that nobody registered for behaves the same way.
    const Case cases[] = {
        {"N", s.get(), {"N,S", "*,S", "N,*", "*,*"}},
        {"N", nullptr, {"N,*", "*,*"}},
        {"N", other.get(), {"N,*", "*,*"}},
        {"M", s.get(), {"*,S", "*,*"}},
        {"M", nullptr, {"*,*"}},
    };
    for (const Case& c : cases) {
        // All recorders share one log, so it has to be emptied before each post.
        log.clear();
        post(c.name, c.sender);
        EXPECT_EQ(log, c.expected) << "post " << c.name << (c.sender ? " with a sender" : "");
    }
    for (Recorder* r : {&nameSender, &anySender, &nameAny, &anyAny})
        center_->removeObserver(r, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, ObserverUnderTwoPairsIsCalledOncePerPair)
{
    auto engine = Sender::make();
    auto other = Sender::make();
    Recorder observer;
    center_->addObserver(&observer, str("ZvUpdateTimer").get(), engine.get());
    center_->addObserver(&observer, str("ZvUpdateTimer").get(), nullptr);
    center_->addObserver(&observer, str("ZvUpdateTimer").get(), nullptr);  // again: no change

    // Matches both the pair with this sender and the pair for any sender, which makes two calls.
    // The repeated registration adds no third.
    post("ZvUpdateTimer", engine.get());
    // Reads the count and resets it in one step, so each post is judged on its own.
    EXPECT_EQ(observer.calls.exchange(0), 2);
    post("ZvUpdateTimer", other.get());
    EXPECT_EQ(observer.calls.exchange(0), 1);
    post("ZvUpdateTimer", nullptr);
    EXPECT_EQ(observer.calls.exchange(0), 1);
    center_->removeObserver(&observer, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, ObserverOfEveryNameAndAnySenderSeesEachPostOnce)
{
    auto s = Sender::make();
    Recorder observer;
    center_->addObserver(&observer, nullptr, nullptr);
    post("A", nullptr);
    // The sender adds further pairs to look up, but the observer is registered under only one of
    // them and is called once.
    post("B", s.get());
    post("ZvUpdateTimer", nullptr);
    EXPECT_EQ(observer.calls.load(), 3);
    center_->removeObserver(&observer, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, NamesWithEqualHashesStayDistinct)
{
    auto aa = str("Aa");
    auto bAt = str("B@");
    // If the hash function changes so that these two names no longer collide, the test stops here
    // instead of passing without testing anything.
    ASSERT_EQ(aa->hash(), bAt->hash());  // the premise of this test
    ASSERT_FALSE(aa->isEqual(bAt.get()));

    Recorder onAa, onBAt;
    center_->addObserver(&onAa, aa.get(), nullptr);
    center_->addObserver(&onBAt, bAt.get(), nullptr);
    post("Aa", nullptr);
    EXPECT_EQ(onAa.calls.exchange(0), 1);
    EXPECT_EQ(onBAt.calls.exchange(0), 0);
    post("B@", nullptr);
    EXPECT_EQ(onAa.calls.exchange(0), 0);
    EXPECT_EQ(onBAt.calls.exchange(0), 1);

    // Removing by one name leaves the other's registration alone.
    center_->removeObserver(&onAa, bAt.get(), nullptr);
    // Only this removal has an effect. The one before it named a pair that onAa was never
    // registered under, so onAa still receives "Aa" below.
    center_->removeObserver(&onBAt, bAt.get(), nullptr);
    post("Aa", nullptr);
    post("B@", nullptr);
    EXPECT_EQ(onAa.calls.load(), 1);
    EXPECT_EQ(onBAt.calls.load(), 0);
    center_->removeObserver(&onAa, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, RemovalByNameAndSender)
{
    // The same sender object serves the registrations, the removals and the posts, so senders
    // match by identity.
    auto s = Sender::make();
    auto n = str("N");
    // Registrations: (N, S), (N, any), (every name, any), (M, S). Each case starts from these
    // and counts the calls that posts (N, S), (M, S) and (N, none) make afterwards.
    struct Case
    {
        const char* label;
        bool withObserver;
        ZvString* name;
        ZvObject* sender;
        int afterNS, afterMS, afterN;
    };
    // In a removal, null matches everything in that place. Removing name N for every sender takes
    // (N, S) and (N, any) but leaves the registration for every name, so posting (N, S) then makes
    // 1 call and (M, S) makes 2. Removing sender S takes (N, S) and (M, S), which leaves 2, 1 and
    // 2 calls.
    const Case cases[] = {
        {"nothing removed yet", false, nullptr, nullptr, 3, 2, 2},
        {"every registration", true, nullptr, nullptr, 0, 0, 0},
        {"name N, every sender", true, n.get(), nullptr, 1, 2, 1},
        {"every name, sender S", true, nullptr, s.get(), 2, 1, 2},
        {"name N and sender S", true, n.get(), s.get(), 2, 2, 2},
        {"no observer", false, n.get(), s.get(), 3, 2, 2},
    };
    for (const Case& c : cases) {
        // A new observer for each case keeps the counts apart.
        Recorder observer;
        center_->addObserver(&observer, n.get(), s.get());
        center_->addObserver(&observer, n.get(), nullptr);
        center_->addObserver(&observer, nullptr, nullptr);
        center_->addObserver(&observer, str("M").get(), s.get());
        // The first case is the baseline and makes no removal call. The last one passes a null
        // observer, which removes nothing.
        if (c.withObserver || c.name || c.sender)
            center_->removeObserver(c.withObserver ? &observer : nullptr, c.name, c.sender);

        post("N", s.get());
        EXPECT_EQ(observer.calls.exchange(0), c.afterNS) << c.label;
        post("M", s.get());
        EXPECT_EQ(observer.calls.exchange(0), c.afterMS) << c.label;
        post("N", nullptr);
        EXPECT_EQ(observer.calls.exchange(0), c.afterN) << c.label;
        // Clears what the case left behind before the recorder goes out of scope.
        center_->removeObserver(&observer, nullptr, nullptr);
    }
}

TEST_F(ZvNotificationCenterTest, NullNamePostsNothing)
{
    Recorder observer;
    // Registered for everything, so any notification produced by the two null posts would be
    // counted.
    center_->addObserver(&observer, nullptr, nullptr);
    center_->postNotificationName(nullptr, nullptr, nullptr);
    center_->postNotification(nullptr);
    EXPECT_EQ(observer.calls.load(), 0);
    center_->addObserver(nullptr, nullptr, nullptr);  // ignored
    // Shows that the null observer left the table usable and that the real one is still called
    // once.
    post("A", nullptr);
    EXPECT_EQ(observer.calls.load(), 1);
    center_->removeObserver(&observer, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, ObserversOfOnePairAreCalledInTableOrder)
{
    // 40 observers take the table past 32 entries, so it has grown from 8 to 64 buckets.
    constexpr size_t kCount = 40;
    // Must agree with the table size that 40 entries lead to, since the expected order below is
    // computed from it.
    constexpr uint32_t kBuckets = 64;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> observers;
    // Allocated one by one on the heap, so an observer keeps its address, which decides its place
    // in the order, while the vector grows.
    for (size_t i = 0; i < kCount; ++i)
        observers.push_back(std::make_unique<Recorder>(std::to_string(i), &log));
    for (auto& r : observers)
        center_->addObserver(r.get(), str("N").get(), nullptr);

    // Ascending (address AND (buckets - 1)), then ascending address as a 32-bit hash.
    std::vector<size_t> order(kCount);
    for (size_t i = 0; i < kCount; ++i)
        order[i] = i;
    // Keeps the low 32 bits of the address, the form in which the order treats it as a hash.
    auto hashOf = [&](size_t i) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(observers[i].get())); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const uint32_t ha = hashOf(a), hb = hashOf(b);
        // With 64 buckets the mask is 63. A hash of 0x40 falls into bucket 0 and 0x30 into bucket
        // 48, so 0x40 comes first although it is the larger number.
        if ((ha & (kBuckets - 1)) != (hb & (kBuckets - 1)))
            return (ha & (kBuckets - 1)) < (hb & (kBuckets - 1));
        return ha < hb;
    });
    std::vector<std::string> expected;
    for (size_t i : order)
        expected.push_back(std::to_string(i));

    // The observers share one name and sender pair, so the log shows only the order within that
    // pair.
    post("N", nullptr);
    EXPECT_EQ(log, expected);
    for (auto& r : observers)
        center_->removeObserver(r.get(), nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, ObserverRemovingItselfIsNotCalledAgainAndThePostCompletes)
{
    std::vector<std::string> log;
    Recorder leaving("leaving", &log), staying("staying", &log);
    // The removal runs inside the delivery to the same observer, so it must return without waiting
    // for that delivery to end.
    leaving.action = [&](ZvNotification*) { center_->removeObserver(&leaving, nullptr, nullptr); };
    // Under two pairs of one post: the later pair's lookup no longer finds it.
    center_->addObserver(&leaving, str("N").get(), nullptr);
    center_->addObserver(&leaving, nullptr, nullptr);
    center_->addObserver(&staying, str("N").get(), nullptr);
    center_->addObserver(&staying, nullptr, nullptr);

    post("N", nullptr);
    // Removed while handling the pair (N, any), it is gone by the time the pair for every name is
    // looked up. The other observer is called for both pairs.
    EXPECT_EQ(leaving.calls.load(), 1);
    EXPECT_EQ(staying.calls.load(), 2);
    post("N", nullptr);
    EXPECT_EQ(leaving.calls.load(), 1);
    // Two more calls from the second post, while the removed observer's count stays at 1.
    EXPECT_EQ(staying.calls.load(), 4);
    center_->removeObserver(&staying, nullptr, nullptr);
}

TEST_F(ZvNotificationCenterTest, ObserverMayPostAndAddFromItsHandler)
{
    Recorder inner, outer;
    outer.action = [&](ZvNotification* n) {
        if (n->name()->isEqual(str("Outer").get())) {
            // Registering and posting from inside a handler only works if the centre holds no lock
            // there that would block the same thread. The inner delivery is complete before this
            // handler returns.
            center_->addObserver(&inner, str("Inner").get(), nullptr);
            post("Inner", nullptr);
        }
    };
    center_->addObserver(&outer, str("Outer").get(), nullptr);
    post("Outer", nullptr);
    EXPECT_EQ(outer.calls.load(), 1);
    EXPECT_EQ(inner.calls.load(), 1);
    center_->removeObserver(&outer, nullptr, nullptr);
    center_->removeObserver(&inner, nullptr, nullptr);
}

// Thread D delivers to O; thread R, itself inside a delivery to P, removes O. The handler on D
// proves the removal has happened (a nested post no longer reaches O), then removes P, whose
// delivery runs on R. Had R's removeObserver not waited for D, R would be done with P and D
// would see it returned. It has not: R is waiting for D, so D's own wait for R would close a
// circle and D goes on at once (the later remover gives way). R returns only after D's handler.
TEST_F(ZvNotificationCenterTest, RemovalFromAnotherThreadWaitsForTheRunningDelivery)
{
    // Handled on different threads: o on the deliverer, p on the remover.
    Recorder o, p;
    // Keeps the remover from removing o before o's handler is running; otherwise there would be no
    // delivery to wait for.
    std::latch entered(1);
    // Tells the handler that it was called by its own nested post, so that it reports back and
    // returns instead of starting the loop again.
    std::atomic<bool> nested{false};
    std::atomic<bool> reached{false};
    std::atomic<bool> removerReturned{false};
    // Starts as true so that the check at the end fails if the handler never gets far enough to
    // write it.
    std::atomic<bool> removerReturnedEarly{true};
    std::atomic<bool> handlerDone{false};
    std::atomic<bool> removerSawHandlerDone{false};

    o.action = [&](ZvNotification*) {
        if (nested) {
            reached = true;
            return;
        }
        entered.count_down();
        // Posts to itself until a post no longer arrives. That is the sign that the other thread's
        // removal has taken effect, although its call has not returned yet.
        do {
            reached = false;
            nested = true;
            post("O", nullptr);
            nested = false;
            if (reached)
                std::this_thread::yield();
        } while (reached);
        // Both threads now remove an observer that the other is running. This later call returns
        // without waiting, so the handler can finish and release the other thread.
        center_->removeObserver(&p, nullptr, nullptr);
        // Has to be read before the handler ends, since the remover is free to return after that.
        removerReturnedEarly = removerReturned.load();
        handlerDone = true;
    };
    p.action = [&](ZvNotification*) {
        entered.wait();
        // Blocks until o's handler has finished on the other thread.
        center_->removeObserver(&o, nullptr, nullptr);
        removerReturned = true;
        // The handler sets handlerDone as its last step, so reading false here would mean that the
        // removal returned too soon.
        removerSawHandlerDone = handlerDone.load();
    };
    center_->addObserver(&o, str("O").get(), nullptr);
    center_->addObserver(&p, str("P").get(), nullptr);

    std::thread deliverer([&] { post("O", nullptr); });
    std::thread remover([&] { post("P", nullptr); });
    deliverer.join();
    remover.join();

    EXPECT_FALSE(removerReturnedEarly.load());
    EXPECT_TRUE(removerSawHandlerDone.load());
    // The count depends on how many turns the loop took, so it is compared with itself rather than
    // with a fixed number.
    const int oCalls = o.calls.load();
    post("O", nullptr);
    post("P", nullptr);
    EXPECT_EQ(o.calls.load(), oCalls);
    EXPECT_EQ(p.calls.load(), 1);
}

// The plain case: the remover is not inside any delivery. It returns only once the handler
// that was running on the other thread has finished.
TEST_F(ZvNotificationCenterTest, RemoverOutsideAnyDeliveryReturnsAfterTheRunningHandler)
{
    Recorder observer;
    std::latch entered(1);
    std::atomic<bool> nested{false};
    std::atomic<bool> reached{false};
    std::atomic<bool> handlerDone{false};
    std::atomic<bool> removerSawHandlerDone{false};
    // The loop keeps the handler running until the removal has taken effect. If the handler could
    // end earlier, the removal might find nothing running and the wait would go untested.
    observer.action = [&](ZvNotification*) {
        if (nested) {
            reached = true;
            return;
        }
        entered.count_down();
        do {
            reached = false;
            nested = true;
            post("N", nullptr);
            nested = false;
            if (reached)
                std::this_thread::yield();
        } while (reached);
        handlerDone = true;
    };
    center_->addObserver(&observer, str("N").get(), nullptr);

    std::thread deliverer([&] { post("N", nullptr); });
    // The removal must start while the handler is running, so this thread waits for the handler's
    // signal first.
    entered.wait();
    center_->removeObserver(&observer, nullptr, nullptr);
    // Read directly after the removal and before the join, because after the join the handler
    // would be done in any case.
    removerSawHandlerDone = handlerDone.load();
    deliverer.join();
    EXPECT_TRUE(removerSawHandlerDone.load());
}

// Two observers of one pair; whichever is called first holds the post until another thread has
// removed the second, which the post then skips.
TEST_F(ZvNotificationCenterTest, RemovedObserverIsSkippedByAPostAlreadyUnderWay)
{
    Recorder a, b;
    // Which of the two is called first depends on their addresses, so the test finds out at run
    // time instead of assuming it.
    std::atomic<Recorder*> first{nullptr};
    std::latch firstEntered(1);
    std::latch removed(1);
    auto hold = [&](Recorder* self) {
        // Has to be null for each call: the exchange succeeds only while no observer has claimed
        // the first place, and a failed one overwrites this variable. A second caller would pass
        // through without blocking and be counted.
        Recorder* expected = nullptr;
        if (first.compare_exchange_strong(expected, self)) {
            firstEntered.count_down();
            removed.wait();
        }
    };
    a.action = [&](ZvNotification*) { hold(&a); };
    b.action = [&](ZvNotification*) { hold(&b); };
    center_->addObserver(&a, str("N").get(), nullptr);
    center_->addObserver(&b, str("N").get(), nullptr);

    std::thread poster([&] { post("N", nullptr); });
    firstEntered.wait();
    // Safe to read only after the latch, which is counted down once first has been set.
    Recorder* second = first.load() == &a ? &b : &a;
    center_->removeObserver(second, nullptr, nullptr);  // not running: returns at once
    // Only now may the post go on to its second observer. Releasing it before the removal would
    // let that observer be called.
    removed.count_down();
    poster.join();

    EXPECT_EQ(first.load()->calls.load(), 1);
    EXPECT_EQ(second->calls.load(), 0);
    center_->removeObserver(first.load(), nullptr, nullptr);
}

// Each of two threads is inside a delivery and removes the observer the other is running: a
// wait both ways would never end, so one of them goes on.
TEST_F(ZvNotificationCenterTest, CrosswiseRemovalFromInsideDeliveriesDoesNotDeadlock)
{
    Recorder x, y;
    // Holds each handler until both are running, so that each removal meets a delivery in progress
    // on the other thread.
    std::latch bothInside(2);
    x.action = [&](ZvNotification*) {
        bothInside.arrive_and_wait();
        center_->removeObserver(&y, nullptr, nullptr);
    };
    y.action = [&](ZvNotification*) {
        bothInside.arrive_and_wait();
        center_->removeObserver(&x, nullptr, nullptr);
    };
    center_->addObserver(&x, str("X").get(), nullptr);
    center_->addObserver(&y, str("Y").get(), nullptr);

    std::thread postsX([&] { post("X", nullptr); });
    std::thread postsY([&] { post("Y", nullptr); });
    postsX.join();
    postsY.join();

    // Both observers are removed by now, whichever thread gave way, so these posts add no calls. A
    // handler that did run again would pass the latch, which stays open once it has reached zero.
    post("X", nullptr);
    post("Y", nullptr);
    EXPECT_EQ(x.calls.load(), 1);
    EXPECT_EQ(y.calls.load(), 1);
}

TEST_F(ZvNotificationCenterTest, ThreadsPostAddAndRemoveAtOnce)
{
    constexpr int kPosters = 4;
    constexpr int kPosts = 300;
    Recorder steady;
    center_->addObserver(&steady, str("Tick").get(), nullptr);
    std::atomic<bool> stop{false};
    // Counts the posting threads and the one that adds and removes, so that all of them start
    // together.
    std::latch ready(kPosters + 1);

    std::thread churn([&] {
        // Local to the thread. Each turn of the loop ends with the removal, so it is never
        // registered when the loop exits and it is destroyed.
        Recorder passing;
        ready.arrive_and_wait();
        while (!stop) {
            // Changes the table under the same name the other threads are posting, so lookups and
            // changes overlap.
            center_->addObserver(&passing, str("Tick").get(), nullptr);
            center_->removeObserver(&passing, nullptr, nullptr);
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t)
        posters.emplace_back([&] {
            auto sender = Sender::make();
            ready.arrive_and_wait();
            // Odd turns pass a sender and even turns none; the steady observer is registered for
            // any sender and receives both.
            for (int i = 0; i < kPosts; ++i)
                post("Tick", i % 2 ? sender.get() : nullptr);
        });
    for (std::thread& p : posters)
        p.join();
    // Set only after the posters have finished, so that adding and removing continues for as long
    // as they post.
    stop = true;
    churn.join();

    // 4 threads with 300 posts each make 1200 calls: none lost and none doubled while the table
    // was changing.
    EXPECT_EQ(steady.calls.load(), kPosters * kPosts);
    center_->removeObserver(&steady, nullptr, nullptr);
}
