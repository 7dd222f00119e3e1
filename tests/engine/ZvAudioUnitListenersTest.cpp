// Listener registries and the event listener: registration rules, order of calls, delivery on
// the creating thread (at once or queued), and removeAllEventTypes cancelling queued deliveries.
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "audio/engine/ZvAudioUnitListeners.h"
#include "audio/engine/ZvAudioUnitVolume.h"

#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvThread.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Zelvora::Threads::ZvThread;

namespace {

// Implements both listener interfaces, so one recorder serves the property and the parameter
// registry tests. Instances in a test append to one shared log, so the order of its lines is the
// order of calls across listeners, and the name prefix tells which listener was called.
class NamedListener : public ZvAudioUnitPropertyListener, public ZvAudioUnitParameterListener
{
public:
    NamedListener(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element) override
    {
        // Id 2, scope 2 and element 0 reported to "a" become "a property 2/2/0", so a mix-up of
        // the three numbers shows in the text.
        log_.push_back(name_ + " property " + std::to_string(id) + "/" + std::to_string(scope) + "/"
                       + std::to_string(element));
    }
    void parameterChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t, float value) override
    {
        // std::to_string writes six decimals, so 1.5f gives "1.500000" and the first three
        // characters give "1.5". This only suits values with one digit before the point. Scope and
        // element are left out of the line.
        log_.push_back(name_ + " parameter " + std::to_string(id) + "=" + std::to_string(value).substr(0, 3));
    }

private:
    std::string name_;
    // Held by reference: the log must outlive the listener, which is why the tests declare it
    // first.
    std::vector<std::string>& log_;
};

TEST(ZvAudioUnitListeners, SamePairTwiceIsCalledOnce)
{
    std::vector<std::string> log;
    NamedListener a("a", log);
    ZvAudioUnitPropertyListeners registry;
    EXPECT_TRUE(registry.addListener(2, &a));
    // Adding an equal pair again still returns true. Only the single log line after notify shows
    // that it was not stored as a second registration.
    EXPECT_TRUE(registry.addListener(2, &a));
    registry.notify(nullptr, 2, 2, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a property 2/2/0"}));
}

TEST(ZvAudioUnitListeners, ListenersUnderOneIdAreCalledInRegistrationOrder)
{
    std::vector<std::string> log;
    NamedListener a("a", log), b("b", log), c("c", log);
    ZvAudioUnitParameterListeners registry;
    // Registered as b, c, a, so neither the names nor the declaration order could produce the
    // expected result by accident. c sits between them under id 6 and must stay silent when 5 is
    // notified.
    registry.addListener(5, &b);
    registry.addListener(6, &c);
    registry.addListener(5, &a);
    registry.notify(nullptr, 5, 2, 0, 1.5f);
    registry.notify(nullptr, 7, 2, 0, 1.5f);  // nobody listens to 7
    EXPECT_EQ(log, (std::vector<std::string>{"b parameter 5=1.5", "a parameter 5=1.5"}));
}

TEST(ZvAudioUnitListeners, RemoveTakesOnlyTheEqualPair)
{
    std::vector<std::string> log;
    NamedListener a("a", log), b("b", log);
    ZvAudioUnitPropertyListeners registry;
    registry.addListener(1, &a);
    registry.addListener(2, &a);
    registry.addListener(1, &b);
    // The remaining registrations each share one half of this pair: (2, a) the listener, (1, b)
    // the id. Removal that matched on either half alone would lose one of the two expected lines.
    EXPECT_TRUE(registry.removeListener(1, &a));
    EXPECT_TRUE(registry.removeListener(9, &b));  // absent: still true
    registry.notify(nullptr, 1, 0, 0);
    registry.notify(nullptr, 2, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"b property 1/0/0", "a property 2/0/0"}));
}

// A listener that removes itself while being notified: the snapshot being walked stays valid.
class SelfRemovingListener : public ZvAudioUnitPropertyListener
{
public:
    explicit SelfRemovingListener(ZvAudioUnitPropertyListeners& registry) : registry_(registry) {}
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t) override
    {
        ++calls;
        // Changes the registry from inside its own notify, using the id just reported, so the pair
        // removed is the one being called.
        registry_.removeListener(id, this);
    }
    int calls = 0;

private:
    ZvAudioUnitPropertyListeners& registry_;
};

TEST(ZvAudioUnitListeners, ListenerMayRemoveItselfDuringNotify)
{
    ZvAudioUnitPropertyListeners registry;
    SelfRemovingListener first(registry), second(registry);
    registry.addListener(3, &first);
    registry.addListener(3, &second);
    // The first round must reach both listeners, although first has already left the registry when
    // second's turn comes. The second round finds neither, so both counts stay at 1.
    registry.notify(nullptr, 3, 0, 0);
    registry.notify(nullptr, 3, 0, 0);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

TEST(ZvAudioUnitListeners, ChangesWhileAnotherThreadNotifiesAreSafe)
{
    std::atomic<int> calls{0};
    class Counter : public ZvAudioUnitParameterListener
    {
    public:
        explicit Counter(std::atomic<int>& c) : c_(c) {}
        void parameterChanged(ZvAudioUnit*, uint32_t, uint32_t, uint32_t, float) override { ++c_; }
        std::atomic<int>& c_;
    };
    // Both listeners add to one counter, so calls is the steady listener's share plus however
    // often churn happened to be registered. That share varies with timing, which is why the final
    // check is "at least" and not "equal".
    Counter steady(calls), churn(calls);
    ZvAudioUnitParameterListeners registry;
    // Must precede the thread's start: a notify that ran before this registration would be counted
    // without a matching call.
    registry.addListener(1, &steady);
    std::atomic<bool> stop{false};
    std::atomic<int> notifies{0};
    TestThread notifier([&] {
        while (!stop.load()) {
            registry.notify(nullptr, 1, 0, 0, 0.0f);
            // Counted after notify returns, so the steady listener's call for a round has been
            // made before the round is counted.
            ++notifies;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        registry.addListener(1, &churn);
        registry.removeListener(1, &churn);
    }
    // The 2000 add and remove rounds may finish before the other thread has done much. Waiting for
    // 100 notifies keeps the final comparison from passing on zero against zero.
    while (notifies.load() < 100)
        std::this_thread::yield();
    stop = true;
    // Join before reading the counters, so that neither moves between the two loads, and before
    // the locals that the lambda captures by reference go away.
    notifier.join();
    EXPECT_GE(calls.load(), notifies.load()) << "the steady listener saw every notify";
}

// ---- Event listener

class RecordingDelegate : public ZvAudioUnitEventDelegate
{
public:
    // The three vectors grow together, so one index describes one call. They have no lock: the
    // tests read them on the main thread, after joining any thread that made changes.
    void audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t reserved) override
    {
        // Stores the record itself and not the pointer, so a test can inspect it after the call
        // has returned.
        events.push_back(*event);
        threads.push_back(ZvThread::currentThread());
        reservedWords.push_back(reserved);
    }
    std::vector<ZvAudioUnitEvent> events;
    std::vector<ZvThread*> threads;
    std::vector<uint32_t> reservedWords;
};

class ZvAudioUnitEventListenerTest : public ::testing::Test
{
protected:
    // Thread support comes up before the main thread is adopted, and adoption comes before
    // currentThread() is asked for the object that deliveries are compared with. A failed ASSERT
    // here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ZvNotificationCenter::initialize();
        ASSERT_TRUE(ZvThread::initializeThreadSupport());
        ZvThread::adoptMainThread();
        main_ = ZvThread::currentThread();
        ASSERT_NE(main_, nullptr);
        unit_ = ZvAudioUnitVolume::volumeUnit();
        ASSERT_TRUE(unit_);
    }
    void TearDown() override
    {
        // Released by hand because the fixture's members are destroyed only after TearDown, when
        // thread support and the notification center are already gone. The rest is undone in the
        // reverse order of SetUp.
        unit_ = nullptr;
        ZvThread::releaseMainThread();
        ZvThread::terminateThreadSupport();
        ZvNotificationCenter::terminate();
    }

    ZvObjectPtr<ZvAudioUnitEventListener> makeListener(bool direct)
    {
        return ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create()->init(direct));
    }
    // The defaults, scope 2 and element 0, are what scheduleGain and setRate use. The value of
    // 0.0f plays no part in matching: a registration built here still receives a gain change to
    // 0.25.
    ZvAudioUnitEvent type(uint32_t kind, uint32_t id, uint32_t scope = 2, uint32_t element = 0)
    {
        return ZvAudioUnitEvent{kind, unit_.get(), id, scope, element, 0.0f};
    }
    // A parameter change as a scheduling thread makes it: the unit's list notifies.
    void scheduleGain(float value, uint32_t element = 0)
    {
        unit_->setParameterAtOffset(ZvAudioUnitVolume::kParameterGain, 2, element, value, 0);
    }
    void setRate(uint32_t rate)
    {
        unit_->setProperty(kZvAudioUnitPropertySampleRate, 2, 0, ZvNumber::numberWithInt(int32_t(rate)).get());
    }

    ZvThread* main_ = nullptr;
    ZvObjectPtr<ZvAudioUnitVolume> unit_;
};

TEST_F(ZvAudioUnitEventListenerTest, ParameterChangeOnTheCreatingThreadIsDeliveredAtOnce)
{
    RecordingDelegate delegate;
    auto listener = makeListener(false);
    const auto t = type(kZvAudioUnitEventParameterChange, ZvAudioUnitVolume::kParameterGain);
    EXPECT_TRUE(listener->addEventType(&t, &delegate));
    EXPECT_TRUE(listener->addEventType(&t, &delegate));  // the same registration once
    // The listener was made with direct off and the test never processes pending messages, so an
    // event recorded by the next line was delivered inside this call. Exactly one event also shows
    // that the repeated registration did not double it.
    scheduleGain(0.25f);
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].kind, kZvAudioUnitEventParameterChange);
    EXPECT_EQ(delegate.events[0].unit, unit_.get());
    EXPECT_EQ(delegate.events[0].id, ZvAudioUnitVolume::kParameterGain);
    EXPECT_FLOAT_EQ(delegate.events[0].value, 0.25f);
    EXPECT_EQ(delegate.threads[0], main_);
    EXPECT_EQ(delegate.reservedWords[0], 0u);
    listener->removeAllEventTypes();
}

TEST_F(ZvAudioUnitEventListenerTest, PropertyChangeOnTheCreatingThreadFollowsTheDirectFlag)
{
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct);
        RecordingDelegate delegate;
        auto listener = makeListener(direct);
        const auto t = type(kZvAudioUnitEventPropertyChange, kZvAudioUnitPropertySampleRate);
        listener->addEventType(&t, &delegate);
        setRate(48000);
        EXPECT_EQ(delegate.events.size(), direct ? 1u : 0u);
        // With direct on, the count is 1 before this call and must still be 1 after it, so nothing
        // was queued as well. With direct off it goes from 0 to 1.
        ZvThread::processPendingMessages();
        ASSERT_EQ(delegate.events.size(), 1u);
        EXPECT_EQ(delegate.events[0].kind, kZvAudioUnitEventPropertyChange);
        EXPECT_EQ(delegate.events[0].id, kZvAudioUnitPropertySampleRate);
        EXPECT_EQ(delegate.threads[0], main_);
        // Both passes use the fixture's one unit, so this pass takes its registration off before
        // the next begins.
        listener->removeAllEventTypes();
    }
}

TEST_F(ZvAudioUnitEventListenerTest, ChangeOnAnotherThreadIsDeliveredLaterOnTheCreatingThread)
{
    RecordingDelegate delegate;
    // Direct is on, yet the change below must still be queued: the flag does not bring delivery
    // onto a foreign thread.
    auto listener = makeListener(true);
    const auto t = type(kZvAudioUnitEventParameterChange, ZvAudioUnitVolume::kParameterVolume);
    listener->addEventType(&t, &delegate);
    TestThread other([&] { unit_->setParameterAtOffset(ZvAudioUnitVolume::kParameterVolume, 2, 0, -6.0f, 0); });
    // Once joined, the change is complete, so the empty list checked next is not a matter of
    // timing.
    other.join();
    EXPECT_TRUE(delegate.events.empty()) << "not delivered on the changing thread";
    ZvThread::processPendingMessages();
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_FLOAT_EQ(delegate.events[0].value, -6.0f);
    EXPECT_EQ(delegate.threads[0], main_);
    listener->removeAllEventTypes();
}

TEST_F(ZvAudioUnitEventListenerTest, QueuedEventIsACopyOfTheDispatchedRecord)
{
    RecordingDelegate delegate;
    auto listener = makeListener(true);
    // Scope 1 and element 2 differ from the helper's defaults and from each other, so the checks
    // at the end would notice swapped or dropped fields.
    const auto t = type(kZvAudioUnitEventParameterChange, 4, 1, 2);
    listener->addEventType(&t, &delegate);
    TestThread other([&] {
        // The units' registries call the listener side directly; the record here lives on the
        // other thread's stack and is gone before delivery.
        ZvAudioUnitEvent changing{0, unit_.get(), 4, 1, 2, 7.0f};
        static_cast<ZvAudioUnitParameterListener*>(listener.get())
            ->parameterChanged(changing.unit, changing.id, changing.scope, changing.element, changing.value);
        // Altered only after the call has returned, so the 7.0 delivered later must have been
        // taken during the call.
        changing.value = 99.0f;
    });
    other.join();
    ZvThread::processPendingMessages();
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_FLOAT_EQ(delegate.events[0].value, 7.0f);
    EXPECT_EQ(delegate.events[0].scope, 1u);
    EXPECT_EQ(delegate.events[0].element, 2u);
    listener->removeAllEventTypes();
}

TEST_F(ZvAudioUnitEventListenerTest, MatchingIsExact)
{
    RecordingDelegate delegate;
    auto listener = makeListener(true);
    const auto t = type(kZvAudioUnitEventParameterChange, ZvAudioUnitVolume::kParameterGain, 2, 1);
    listener->addEventType(&t, &delegate);
    scheduleGain(0.5f, 0);  // element 0: not registered
    // Calling the listener's parameter side directly lets the scope and the unit vary one at a
    // time, with the other fields equal to the registration.
    auto* side = static_cast<ZvAudioUnitParameterListener*>(listener.get());
    side->parameterChanged(unit_.get(), ZvAudioUnitVolume::kParameterGain, 1, 1, 0.5f);  // other scope
    side->parameterChanged(nullptr, ZvAudioUnitVolume::kParameterGain, 2, 1, 0.5f);      // other unit
    EXPECT_TRUE(delegate.events.empty());
    // The exact match does arrive, so the silence before it came from the mismatches and not from
    // a registration that never worked.
    scheduleGain(0.75f, 1);
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].element, 1u);
    listener->removeAllEventTypes();
}

TEST_F(ZvAudioUnitEventListenerTest, RemoveAllEventTypesUnregistersFromTheUnit)
{
    RecordingDelegate delegate;
    auto listener = makeListener(true);
    const auto p = type(kZvAudioUnitEventParameterChange, ZvAudioUnitVolume::kParameterGain);
    const auto q = type(kZvAudioUnitEventPropertyChange, kZvAudioUnitPropertySampleRate);
    listener->addEventType(&p, &delegate);
    listener->addEventType(&q, &delegate);
    listener->removeAllEventTypes();
    scheduleGain(0.5f);
    setRate(22050);
    // Gives a delivery that was queued instead of made at once its chance to show up before the
    // list is checked.
    ZvThread::processPendingMessages();
    EXPECT_TRUE(delegate.events.empty());
}

TEST_F(ZvAudioUnitEventListenerTest, RemoveAllEventTypesCancelsPendingDeliveries)
{
    // Counts into a number that outlives it, so a call that still reached it after it was
    // freed shows in the count.
    class CountingDelegate : public ZvAudioUnitEventDelegate
    {
    public:
        explicit CountingDelegate(int& calls) : calls_(calls) {}
        void audioUnitEvent(const ZvAudioUnitEvent*, uint32_t) override { ++calls_; }

    private:
        int& calls_;
    };
    int calls = 0;
    auto delegate = std::make_unique<CountingDelegate>(calls);
    auto listener = makeListener(true);
    const auto t = type(kZvAudioUnitEventParameterChange, ZvAudioUnitVolume::kParameterGain);
    listener->addEventType(&t, delegate.get());
    // Taken after registration, so whatever references that involves are in the baseline. Three
    // changes then add three references, one for each queued delivery, which also shows that
    // changes to the same parameter are not merged.
    const int32_t before = listener->retainCount();
    TestThread other([&] {
        for (float v : {0.1f, 0.2f, 0.3f})
            unit_->setParameterAtOffset(ZvAudioUnitVolume::kParameterGain, 2, 0, v, 0);
    });
    other.join();
    ASSERT_EQ(listener->retainCount(), before + 3) << "three deliveries are queued";
    // The owner's teardown: unregister, release the listener, free the delegate. The queued
    // calls still hold the listener and must not reach the freed delegate.
    listener->removeAllEventTypes();
    listener = nullptr;
    delegate.reset();
    // Runs what the other thread queued, now that the delegate is gone. Only the counter is left
    // to show a call, and it must still be 0.
    ZvThread::processPendingMessages();
    EXPECT_EQ(calls, 0);
}

TEST_F(ZvAudioUnitEventListenerTest, QueuedDeliveryKeepsTheListenerAlive)
{
    RecordingDelegate delegate;
    auto listener = makeListener(true);
    const auto t = type(kZvAudioUnitEventParameterChange, ZvAudioUnitVolume::kParameterGain);
    listener->addEventType(&t, &delegate);
    const int32_t before = listener->retainCount();
    TestThread other([&] { unit_->setParameterAtOffset(ZvAudioUnitVolume::kParameterGain, 2, 0, 0.4f, 0); });
    other.join();
    EXPECT_EQ(listener->retainCount(), before + 1);
    ZvThread::processPendingMessages();
    // Back to the baseline: the delivery gave up its reference once it ran. The event count
    // checked next rules out that it was dropped without reaching the delegate.
    EXPECT_EQ(listener->retainCount(), before);
    ASSERT_EQ(delegate.events.size(), 1u);
    listener->removeAllEventTypes();
}

} // namespace
