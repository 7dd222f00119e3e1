// Parameter event list: rounding to the 64-frame grid, ramps cut into steps, slices that end
// at event offsets, the short-tail rule and the re-basing of events left for later buffers;
// scheduling from the soundcard's render thread, which never waits and never allocates.
#include "audio/engine/ZvAudioUnitParameterEventList.h"

#include "audio/engine/ZvAudioUnitListeners.h"
#include "tests/support/AllocationHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// A unit that logs the parameters the list applies, so slices and applications interleave
// in one log.
class LoggingUnit : public ZvAudioUnit
{
public:
    static ZvObjectPtr<LoggingUnit> make() { return ZvObjectPtr<LoggingUnit>::adopt(new LoggingUnit); }
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override
    {
        // Six decimals cut to four characters: 0.5 becomes "0.50", while 255 becomes "255." with
        // the point kept, so expected lines must be cut the same way.
        log.push_back("set " + std::to_string(id) + "=" + std::to_string(value).substr(0, 4));
        // Ids from 100 up answer false, which gives the scenario table a parameter that the unit
        // refuses.
        return id < 100;
    }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    std::vector<std::string> log;
};

// Keeps one entry per notification, so the size tells how often the list spoke and each entry
// tells with which value.
class CountingListener : public ZvAudioUnitParameterListener
{
public:
    void parameterChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t, float value) override
    {
        calls.push_back({id, value});
    }
    std::vector<std::pair<uint32_t, float>> calls;
};

// Builds an immediate event in scope 2. The element is left at 0 by the empty initializer, which
// is why lookups in these tests use the key (parameter, 2, 0).
ZvAudioUnitParameterEvent at(uint32_t parameter, int32_t offset, float value)
{
    ZvAudioUnitParameterEvent e{};
    e.scope = 2;
    e.parameter = parameter;
    e.eventType = kZvParameterEventImmediate;
    e.offset = offset;
    e.value = value;
    return e;
}

// Same key as at(), but the values go in startValue and endValue. The plain value field stays 0,
// and the list works out the value of each step.
ZvAudioUnitParameterEvent ramp(uint32_t parameter, int32_t offset, uint32_t duration, float from, float to)
{
    ZvAudioUnitParameterEvent e{};
    e.scope = 2;
    e.parameter = parameter;
    e.eventType = kZvParameterEventRamp;
    e.offset = offset;
    e.duration = duration;
    e.startValue = from;
    e.endValue = to;
    return e;
}

// One render: the log of slices ("slice start+frames") and applied events in order.
std::vector<std::string> renderOnce(ZvAudioUnitParameterEventList& list, LoggingUnit& unit, uint32_t frames)
{
    // The list is walked strictly in this order: beginRender with the frame count, nextRenderSlice
    // until it answers false, then endRender. A later render starts from what this one left
    // pending.
    list.beginRender(frames);
    uint32_t start = 0;
    uint32_t count = 0;
    // nextRenderSlice applies the events due at a slice's first frame before it hands out that
    // slice. The unit therefore logs its "set" lines inside the call, and they stand ahead of the
    // "slice" line written here.
    while (list.nextRenderSlice(&start, &count, &unit))
        unit.log.push_back("slice " + std::to_string(start) + "+" + std::to_string(count));
    list.endRender();
    // Hands over the log and leaves the unit's own log empty, so a second render on the same unit
    // is compared by itself.
    return std::exchange(unit.log, {});
}

// One row of the table: the events are scheduled in the order given, one buffer is rendered, and
// the whole log must match line for line.
struct Scenario
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    uint32_t frames;
    std::vector<ZvAudioUnitParameterEvent> events;
    std::vector<std::string> log;
};

class EventListScenario : public ::testing::TestWithParam<Scenario>
{
};

// Every offset in the table, ramp ends included, falls inside its buffer. One render must
// therefore use up the whole list, which the lookups after it check for each key.
TEST_P(EventListScenario, SlicesAndApplicationsFollowTheGrid)
{
    const Scenario& s = GetParam();
    ZvAudioUnitParameterListeners listeners;
    ZvAudioUnitParameterEventList list(&listeners);
    auto unit = LoggingUnit::make();
    for (const auto& e : s.events)
        list.scheduleEvent(&e, unit.get());
    EXPECT_EQ(renderOnce(list, *unit, s.frames), s.log);
    ZvAudioUnitParameterEvent left;
    for (const auto& e : s.events)
        EXPECT_FALSE(list.findEvent(e.parameter, e.scope, e.element, &left)) << "nothing stays pending";
}

// Offsets lose their remainder by 64: 100 becomes 64, 200 becomes 192, 300 becomes 256. A ramp
// from 100 over 256 frames gives five events, at 64, 128, 192, 256 and 320, with values 0, 0.25,
// 0.5, 0.75 and 1. An event at 448 of 500 would leave 52 frames, so it is applied at frame 0 and
// one slice covers all 500. In the same way, 128 of 130 leaves 2 frames, so that event joins the
// one at 64 and the last slice is 66 long.
INSTANTIATE_TEST_SUITE_P(
    Table, EventListScenario,
    ::testing::Values(
        Scenario{"NoEvents", 512, {}, {"slice 0+512"}},
        Scenario{"ImmediateRoundsDownTo64", 512, {at(1, 100, 0.5f)}, {"slice 0+64", "set 1=0.50", "slice 64+448"}},
        Scenario{"ImmediateBelow64AppliesAtZero", 512, {at(1, 30, 0.5f)}, {"set 1=0.50", "slice 0+512"}},
        Scenario{"SlicesEndAtEventOffsets", 512, {at(1, 64, 1.0f), at(2, 200, 2.0f)},
                 {"slice 0+64", "set 1=1.00", "slice 64+128", "set 2=2.00", "slice 192+320"}},
        Scenario{"TailUnder64JoinsSliceBefore", 500, {at(1, 448, 3.0f)}, {"set 1=3.00", "slice 0+500"}},
        Scenario{"EqualOffsetsKeepArrivalOrder", 256, {at(3, 70, 1.0f), at(1, 64, 2.0f), at(2, 127, 3.0f)},
                 {"slice 0+64", "set 3=1.00", "set 1=2.00", "set 2=3.00", "slice 64+192"}},
        Scenario{"LaterScheduledEarlierOffsetSortsFirst", 512, {at(1, 300, 1.0f), at(2, 130, 2.0f)},
                 {"slice 0+128", "set 2=2.00", "slice 128+128", "set 1=1.00", "slice 256+256"}},
        Scenario{"RampInSteps", 512, {ramp(1, 100, 256, 0.0f, 1.0f)},
                 {"slice 0+64", "set 1=0.00", "slice 64+64", "set 1=0.25", "slice 128+64", "set 1=0.50",
                  "slice 192+64", "set 1=0.75", "slice 256+64", "set 1=1.00", "slice 320+192"}},
        Scenario{"RampOfOneFrameIsOneEvent", 256, {ramp(1, 100, 1, 0.0f, 0.7f)},
                 {"slice 0+64", "set 1=0.70", "slice 64+192"}},
        Scenario{"RampOfZeroFramesIsOneEvent", 256, {ramp(1, 130, 0, 0.0f, 0.7f)},
                 {"slice 0+128", "set 1=0.70", "slice 128+128"}},
        Scenario{"RampOfTwoFramesHasOneStep", 256, {ramp(1, 0, 2, 0.0f, 1.0f)},
                 {"set 1=0.00", "slice 0+64", "set 1=1.00", "slice 64+192"}},
        Scenario{"RenderShorterThan64IsOneSlice", 40, {at(1, 0, 1.0f)}, {"set 1=1.00", "slice 0+40"}},
        Scenario{"EventInLastPartialStepOfAShortTail", 130, {at(1, 64, 1.0f), at(2, 128, 2.0f)},
                 {"slice 0+64", "set 1=1.00", "set 2=2.00", "slice 64+66"}},
        Scenario{"UnacceptedParameterIsDroppedAllTheSame", 128, {at(200, 0, 1.0f)}, {"set 200=1.00", "slice 0+128"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Listeners are called when an event is scheduled, not when it is applied: no render happens here,
// yet both calls arrive. The ramp counts as one change to its end value 0.8, although it is stored
// as many steps.
TEST(ZvAudioUnitParameterEventList, ScheduledRampNotifiesItsEndValueOnce)
{
    ZvAudioUnitParameterListeners listeners;
    CountingListener listener;
    listeners.addListener(1, &listener);
    ZvAudioUnitParameterEventList list(&listeners);
    auto unit = LoggingUnit::make();
    const auto r = ramp(1, 0, 1000, 0.0f, 0.8f);
    const auto i = at(1, 0, 0.3f);
    list.scheduleEvent(&r, unit.get());
    list.scheduleEvent(&i, unit.get());
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_FLOAT_EQ(listener.calls[0].second, 0.8f);
    EXPECT_FLOAT_EQ(listener.calls[1].second, 0.3f);
}

// Offsets past the buffer count from the next buffer's start; under 64 they become 0.
struct Rebase
{
    // The offset as the caller gives it, before rounding. The subtraction works on the rounded
    // one: 600 is kept as 576, and 576 - 512 leaves 64.
    int32_t scheduled;
    uint32_t frames;
    int32_t after;
};

// Each row schedules one event that the first buffer does not reach, then reads back where it
// stands for the next buffer.
class EventListRebase : public ::testing::TestWithParam<Rebase>
{
};

TEST_P(EventListRebase, PendingOffsetAfterRender)
{
    const Rebase& c = GetParam();
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    const auto e = at(1, c.scheduled, 1.0f);
    list.scheduleEvent(&e, unit.get());
    renderOnce(list, *unit, c.frames);
    ZvAudioUnitParameterEvent pending;
    // The event must still be pending. One whose rounded offset equals the buffer length, such as
    // 512 in 512 frames, belongs to the next buffer and is not applied at the end of this one.
    ASSERT_TRUE(list.findEvent(1, 2, 0, &pending));
    EXPECT_EQ(pending.offset, c.after);
    EXPECT_EQ(pending.eventType, kZvParameterEventImmediate);
}

// The last two rows render fewer than 64 frames. In the 63-frame row plain subtraction would give
// 4096 - 63 = 4033, but the expected offset is 0, so a distant event comes due at the very next
// buffer.
INSTANTIATE_TEST_SUITE_P(Table, EventListRebase,
                         ::testing::Values(Rebase{600, 512, 64},    // 600 is stored as 576
                                           Rebase{560, 512, 0},     // stored as 512: next buffer's start
                                           Rebase{1300, 512, 768},  // 1280 - 512
                                           Rebase{100, 32, 0},      // after a short render every offset is 0
                                           Rebase{4096, 63, 0}));

TEST(ZvAudioUnitParameterEventList, EventLeftPendingIsAppliedInTheNextBuffer)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    const auto e = at(1, 700, 0.5f);  // 640 -> 128 after a 512-frame render
    list.scheduleEvent(&e, unit.get());
    EXPECT_EQ(renderOnce(list, *unit, 512), (std::vector<std::string>{"slice 0+512"}));
    EXPECT_EQ(renderOnce(list, *unit, 512),
              (std::vector<std::string>{"slice 0+128", "set 1=0.50", "slice 128+384"}));
}

TEST(ZvAudioUnitParameterEventList, FindEventAnswersTheNextStepOfARamp)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    // 1024 frames make 16 steps, each raising the value by 1/16 = 0.0625.
    const auto r = ramp(1, 0, 1024, 0.0f, 1.0f);
    list.scheduleEvent(&r, unit.get());
    renderOnce(list, *unit, 256);  // steps at 0, 64, 128, 192 are applied
    ZvAudioUnitParameterEvent next;
    ASSERT_TRUE(list.findEvent(1, 2, 0, &next));
    // The fifth step stood at 256, and re-basing after 256 frames brings it to 0. Its value is
    // 4/16 = 0.25. The steps behind it are pending too, but the lookup answers the first match in
    // list order.
    EXPECT_EQ(next.offset, 0);
    EXPECT_FLOAT_EQ(next.value, 0.25f);
    EXPECT_FALSE(list.findEvent(1, 1, 0, &next)) << "another scope";
    EXPECT_FALSE(list.findEvent(1, 2, 3, &next)) << "another element";
    EXPECT_FALSE(list.findEvent(9, 2, 0, &next)) << "another parameter";
}

TEST(ZvAudioUnitParameterEventList, LastEventForAnswersTheLatestQueuedValue)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    ZvAudioUnitParameterEvent last;
    EXPECT_FALSE(list.lastEventFor(1, 2, 0, &last)) << "nothing queued";
    // Queued out of offset order: the last by place in the list wins, not the last scheduled.
    const auto late = at(1, 300, 0.75f);
    const auto early = at(1, 100, 0.25f);
    const auto other = at(1, 400, 9.0f);
    list.scheduleEvent(&late, unit.get());
    list.scheduleEvent(&early, unit.get());
    auto otherElement = other;
    // At 384 this event lies behind both others, so it would be the answer if the element were not
    // compared.
    otherElement.element = 1;
    list.scheduleEvent(&otherElement, unit.get());
    ASSERT_TRUE(list.lastEventFor(1, 2, 0, &last));
    // 300 was rounded to 256 and 100 to 64. The event at 256 wins although the one at 64 was
    // scheduled after it.
    EXPECT_EQ(last.offset, 256);
    EXPECT_FLOAT_EQ(last.value, 0.75f);

    ZvAudioUnitParameterEventList ramps(nullptr);
    // Stored as steps at 64, 128, 192, 256 and 320; the last of them carries the end value.
    const auto r = ramp(3, 64, 256, 0.0f, 1.0f);
    ramps.scheduleEvent(&r, unit.get());
    ASSERT_TRUE(ramps.lastEventFor(3, 2, 0, &last));
    EXPECT_EQ(last.offset, 64 + 256) << "a ramp ends at its start plus its duration";
    EXPECT_FLOAT_EQ(last.value, 1.0f);
    EXPECT_FALSE(ramps.lastEventFor(3, 1, 0, &last)) << "another scope";
}

// Withdrawn events leave the list and never apply; events of another value or keys stay and
// apply at their frames, and the nodes are reused.
TEST(ZvAudioUnitParameterEventList, WithdrawnEventsNeverApplyAndTheRestKeepTheirFrames)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    // This event, the scope 1 event and the one for parameter 2 share frame 128 and value 1.0 with
    // the first event to be withdrawn. Each differs in just one part of the key, so a withdrawal
    // that skipped a part would take too many.
    auto otherElement = at(1, 128, 1.0f);
    otherElement.element = 1;
    auto otherScope = at(1, 128, 1.0f);
    otherScope.scope = 1;
    const std::vector<ZvAudioUnitParameterEvent> events = {
        at(1, 128, 1.0f), at(1, 192, 0.0f), at(2, 128, 1.0f), otherElement, otherScope, at(1, 320, 1.0f),
        ramp(3, 0, 256, 0.0f, 1.0f)};
    for (const auto& e : events)
        list.scheduleEvent(&e, unit.get());
    EXPECT_EQ(list.withdrawEvents(1, 2, 0, 0.5f), 0u) << "no event of that value";
    // Takes the events at 128 and 320. The one at 192 has the same key but value 0.0, so it stays
    // and becomes the next event found.
    EXPECT_EQ(list.withdrawEvents(1, 2, 0, 1.0f), 2u);
    // The step at frame 128 has the value 128/256 = 0.5. Only that step goes; the ramp's other
    // four still apply.
    EXPECT_EQ(list.withdrawEvents(3, 2, 0, 0.5f), 1u) << "a ramp's step, by its own value";
    EXPECT_EQ(list.withdrawEvents(1, 2, 0, 1.0f), 0u) << "already taken";
    ZvAudioUnitParameterEvent first;
    ASSERT_TRUE(list.findEvent(1, 2, 0, &first));
    EXPECT_EQ(first.offset, 192);
    // The log shows ids only, so the two "set 1=1.00" lines are the events of element 1 and scope
    // 1. "set 3=0.50" is missing at 128, and the last slice runs from 256 to 512 uncut because the
    // event at 320 is gone.
    EXPECT_EQ(renderOnce(list, *unit, 512),
              (std::vector<std::string>{"set 3=0.00", "slice 0+64", "set 3=0.25", "slice 64+64", "set 2=1.00",
                                        "set 1=1.00", "set 1=1.00", "slice 128+64", "set 1=0.00", "set 3=0.75", "slice 192+64",
                                        "set 3=1.00", "slice 256+256"}));
    // Every node went back to the pool: a list full of withdrawn events takes new ones.
    for (uint32_t round = 0; round < 3; ++round) {
        // Each round queues exactly as many events as the first pool has nodes. The withdrawal
        // must then count that same number, so no event of an earlier round may be left over.
        for (uint32_t i = 0; i < ZvAudioUnitParameterEventList::kInitialNodes; ++i) {
            const auto e = at(4, 64, 1.0f);
            list.scheduleEvent(&e, unit.get());
        }
        EXPECT_EQ(list.withdrawEvents(4, 2, 0, 1.0f), ZvAudioUnitParameterEventList::kInitialNodes);
    }
    EXPECT_EQ(renderOnce(list, *unit, 256), (std::vector<std::string>{"slice 0+256"}));
}

TEST(ZvAudioUnitParameterEventList, LongRampOutgrowsTheInitialPool)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    // The ramp needs steps + 1 nodes, since both its start and its end are events. That is more
    // than three times what the list begins with. This thread is not marked as a render thread, so
    // the pool may grow.
    const uint32_t steps = ZvAudioUnitParameterEventList::kInitialNodes * 3;
    const auto r = ramp(1, 0, steps * 64, 0.0f, 1.0f);
    list.scheduleEvent(&r, unit.get());
    // The extra 64 frames put the last step inside the buffer and leave a full 64-frame tail, so
    // that step gets its own slice rather than joining the one before.
    const auto log = renderOnce(list, *unit, steps * 64 + 64);
    size_t sets = 0;
    for (const auto& line : log)
        sets += line.starts_with("set ");
    EXPECT_EQ(sets, steps + 1);
    EXPECT_EQ(log.back(), "slice " + std::to_string(steps * 64) + "+64");
}

// ---- Scheduling from the render thread.

using Marked = ZvAudioUnitParameterEventList::RenderThreadScope;

// Holds the list for a render on its own thread (as a deck rendered elsewhere) until released.
class RenderOnAnotherThread
{
public:
    // Returns only once the other thread has called beginRender, so from then until finish() a
    // test can rely on the list being busy. The local promise is captured by reference, which is
    // another reason the constructor has to wait.
    RenderOnAnotherThread(ZvAudioUnitParameterEventList& list, ZvAudioUnit* unit)
    {
        std::promise<void> holding;
        auto held = holding.get_future();
        thread_ = std::thread([&list, unit, &holding, release = release_.get_future()]() mutable {
            // Only 64 frames are rendered, so a list event at offset 0 is applied here, while one
            // at 128 is carried over to the next render as 64.
            list.beginRender(64);
            holding.set_value();
            release.wait();
            uint32_t start = 0;
            uint32_t frames = 0;
            while (list.nextRenderSlice(&start, &frames, unit)) {
            }
            list.endRender();
        });
        held.wait();
    }
    // Covers a test that leaves early: destroying a std::thread that is still joinable ends the
    // program.
    ~RenderOnAnotherThread() { finish(); }
    void finish()
    {
        // After the first call the thread is no longer joinable, so the destructor does nothing
        // more. Setting the promise a second time would throw.
        if (!thread_.joinable())
            return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

TEST(ZvAudioUnitParameterEventListRenderThread, FreeListTakesTheEventAtOnceWithoutAllocating)
{
    ZvAudioUnitParameterListeners listeners;
    CountingListener listener;
    listeners.addListener(4, &listener);
    listener.calls.reserve(4); // the test's listener records without allocating
    ZvAudioUnitParameterEventList list(&listeners);
    auto unit = LoggingUnit::make();
    {
        // Makes this thread count as a render thread for as long as the object lives. The block
        // closes before renderOnce, so that render runs as an ordinary caller.
        const Marked marked;
        const auto e = at(4, 130, 0.5f);
        const auto r = ramp(4, 256, 128, 0.0f, 1.0f);
        TestSupport::RenderAllocationScope scope;
        list.scheduleEvent(&e, unit.get());
        list.scheduleEvent(&r, unit.get());
        ZvAudioUnitParameterEvent found;
        EXPECT_TRUE(list.findEvent(4, 2, 0, &found));
        EXPECT_EQ(found.offset, 128);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    // Two calls for two scheduleEvent calls: the ramp's three steps, at 256, 320 and 384, again
    // count as one change.
    EXPECT_EQ(listener.calls.size(), 2u) << "listeners hear of render-thread events too";
    EXPECT_EQ(renderOnce(list, *unit, 512),
              (std::vector<std::string>{"slice 0+128", "set 4=0.50", "slice 128+128", "set 4=0.00", "slice 256+64",
                                        "set 4=0.50", "slice 320+64", "set 4=1.00", "slice 384+128"}));
}

TEST(ZvAudioUnitParameterEventListRenderThread, BusyListSendsEventsThroughTheRingToTheNextRender)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    // Queued while the list is free, so it goes into the list itself and is applied by the other
    // thread's render.
    const auto older = at(5, 0, 0.25f);
    list.scheduleEvent(&older, unit.get());
    {
        RenderOnAnotherThread busy(list, unit.get());
        const Marked marked;
        TestSupport::RenderAllocationScope scope;
        const auto first = at(5, 64, 0.5f);
        const auto second = at(6, 64, 0.75f);
        list.scheduleEvent(&first, unit.get());
        list.scheduleEvent(&second, unit.get());
        ZvAudioUnitParameterEvent found;
        EXPECT_FALSE(list.findEvent(5, 2, 0, &found)) << "a busy list is not waited for: read the current value";
        EXPECT_FALSE(list.lastEventFor(6, 2, 0, &found));
        EXPECT_EQ(scope.allocations(), 0);
        // Joins the other thread, so the unit's log can be read below without racing against its
        // writer.
        busy.finish();
    }
    EXPECT_EQ(std::exchange(unit->log, {}), (std::vector<std::string>{"set 5=0.25"}))
        << "the other thread's render applied what was queued before";
    // An event queued now off the render thread at the same offset comes after the ring's.
    const auto later = at(5, 64, 1.0f);
    // The ring's events come first because they were scheduled first. They still apply at 64: the
    // 64-frame render that was under way did not re-base them, or they would now stand at 0.
    list.scheduleEvent(&later, unit.get());
    EXPECT_EQ(renderOnce(list, *unit, 256), (std::vector<std::string>{"slice 0+64", "set 5=0.50", "set 6=0.75",
                                                                        "set 5=1.00", "slice 64+192"}));
    EXPECT_EQ(list.droppedEvents(), 0u);
}

// An event a render thread left in the ring is withdrawn as one in the list; a render thread that
// finds the list busy withdraws nothing (it never waits) and the event applies.
TEST(ZvAudioUnitParameterEventListRenderThread, WithdrawalReachesTheRingAndNeverWaits)
{
    // Covers both places an event can be in. The first half leaves it in the ring, the second in
    // the list, and in both the marked thread's attempt during the busy render returns 0.
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    {
        RenderOnAnotherThread busy(list, unit.get());
        const Marked marked;
        const auto start = at(5, 128, 1.0f);
        list.scheduleEvent(&start, unit.get());
        EXPECT_EQ(list.withdrawEvents(5, 2, 0, 1.0f), 0u);
        busy.finish();
    }
    EXPECT_TRUE(std::exchange(unit->log, {}).empty());
    // Now the list is free, and the same request finds the event that still waits in the ring.
    EXPECT_EQ(list.withdrawEvents(5, 2, 0, 1.0f), 1u);
    EXPECT_EQ(renderOnce(list, *unit, 256), (std::vector<std::string>{"slice 0+256"}));

    const auto kept = at(6, 128, 1.0f);
    list.scheduleEvent(&kept, unit.get());
    {
        RenderOnAnotherThread busy(list, unit.get());
        const Marked marked;
        EXPECT_EQ(list.withdrawEvents(6, 2, 0, 1.0f), 0u);
        busy.finish();
    }
    // This event was in the list during the 64-frame render, so it was re-based from 128 to 64,
    // unlike one waiting in the ring.
    EXPECT_EQ(renderOnce(list, *unit, 256), (std::vector<std::string>{"slice 0+64", "set 6=1.00", "slice 64+192"}));
}

TEST(ZvAudioUnitParameterEventListRenderThread, FullRingDropsAndCountsWithoutTellingListeners)
{
    ZvAudioUnitParameterListeners listeners;
    CountingListener listener;
    listeners.addListener(7, &listener);
    ZvAudioUnitParameterEventList list(&listeners);
    auto unit = LoggingUnit::make();
    constexpr uint32_t kExtra = 5;
    {
        RenderOnAnotherThread busy(list, unit.get());
        const Marked marked;
        // Nothing empties the ring while the other thread holds the list, so exactly the last
        // kExtra events find no slot.
        for (uint32_t i = 0; i < ZvAudioUnitParameterEventList::kRenderRingSlots + kExtra; ++i) {
            const auto e = at(7, 0, float(i));
            list.scheduleEvent(&e, unit.get());
        }
        busy.finish();
    }
    EXPECT_EQ(list.droppedEvents(), kExtra);
    // A dropped event will never be applied, so listeners must not hear of it: one call per
    // occupied slot.
    EXPECT_EQ(listener.calls.size(), ZvAudioUnitParameterEventList::kRenderRingSlots);
    const auto log = renderOnce(list, *unit, 64);
    // All events have offset 0, so they are applied together ahead of the single slice, which
    // accounts for the extra line.
    ASSERT_EQ(log.size(), ZvAudioUnitParameterEventList::kRenderRingSlots + 1);
    EXPECT_EQ(log.front(), "set 7=0.00");
    // Values count up from 0, so the last kept one is the slot count minus 1. The text "255." ties
    // this line to a ring of 256 slots; a change of that constant has to be followed here.
    EXPECT_EQ(log[ZvAudioUnitParameterEventList::kRenderRingSlots - 1], "set 7=255.") << "the first ones are kept";
    EXPECT_EQ(log.back(), "slice 0+64");
}

TEST(ZvAudioUnitParameterEventListRenderThread, EmptyPoolOnTheRenderThreadWaitsInTheRingInsteadOfGrowing)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    constexpr uint32_t kTotal = ZvAudioUnitParameterEventList::kInitialNodes + 10;
    // Stays in force for the whole test, so the renders below run as a render thread too and the
    // pool cannot grow at any point.
    const Marked marked;
    {
        TestSupport::RenderAllocationScope scope;
        for (uint32_t i = 0; i < kTotal; ++i) {
            const auto e = at(8, 0, float(i));
            list.scheduleEvent(&e, unit.get());
        }
        EXPECT_EQ(scope.allocations(), 0);
    }
    EXPECT_EQ(list.droppedEvents(), 0u);
    // The first render applies what the pool held; the rest move in at the next one.
    auto log = renderOnce(list, *unit, 64);
    // At the start of this render every node is in use, so the ten events in the ring cannot move
    // in. Applying the others frees nodes, and the next render takes the ten.
    EXPECT_EQ(log.size(), ZvAudioUnitParameterEventList::kInitialNodes + 1);
    log.pop_back();
    const auto more = renderOnce(list, *unit, 64);
    // Both slice lines are left out, the first by pop_back and the second by ending one short, so
    // the joined log holds only applied values in order.
    log.insert(log.end(), more.begin(), more.end() - 1);
    ASSERT_EQ(log.size(), kTotal);
    for (uint32_t i = 0; i < kTotal; ++i)
        EXPECT_EQ(log[i], "set 8=" + std::to_string(float(i)).substr(0, 4)) << i;
}

// A unit that schedules into its own list while the render applies an event, as a deck does
// when one change leads to another.
class ChainingUnit : public ZvAudioUnit
{
public:
    static ZvObjectPtr<ChainingUnit> make() { return ZvObjectPtr<ChainingUnit>::adopt(new ChainingUnit); }
    // Called from inside nextRenderSlice, while this thread already holds the list for its render.
    // Scheduling and looking up here must therefore work from within, without waiting for the
    // render to end.
    bool setParameter(uint32_t id, uint32_t, uint32_t, float value) override
    {
        applied.push_back(id);
        if (id == 1) {
            // The offset counts from the start of the buffer being rendered. In a 256-frame buffer
            // 128 is still ahead and leaves 128 frames, so the event gets its own slice.
            const auto next = at(2, 128, value);
            list->scheduleEvent(&next, this);
            ZvAudioUnitParameterEvent found;
            // A render on another thread would make this lookup answer false; the thread that
            // holds the list must see what it has just queued.
            sawOwnEvent = list->findEvent(2, 2, 0, &found);
        }
        return true;
    }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    ZvAudioUnitParameterEventList* list = nullptr;
    std::vector<uint32_t> applied;
    bool sawOwnEvent = false;
};

TEST(ZvAudioUnitParameterEventListRenderThread, RenderSchedulingIntoItsOwnListAppliesInTheSameBuffer)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = ChainingUnit::make();
    // Has to be set before the render, because setParameter uses the pointer as soon as event 1 is
    // applied.
    unit->list = &list;
    const auto e = at(1, 0, 1.0f);
    list.scheduleEvent(&e, unit.get());
    const Marked marked;
    list.beginRender(256);
    uint32_t start = 0;
    uint32_t frames = 0;
    while (list.nextRenderSlice(&start, &frames, unit.get())) {
    }
    list.endRender();
    EXPECT_EQ(unit->applied, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(unit->sawOwnEvent);
}

// Records the values the render applies for two parameters, in fixed storage, so the
// rendering thread allocates nothing.
class SequenceUnit : public ZvAudioUnit
{
public:
    static ZvObjectPtr<SequenceUnit> make(uint32_t capacity)
    {
        auto unit = ZvObjectPtr<SequenceUnit>::adopt(new SequenceUnit);
        // Storage gets its full size before any thread starts, so setParameter only writes into
        // existing elements.
        for (auto& values : unit->values)
            values.resize(capacity);
        return unit;
    }
    bool setParameter(uint32_t id, uint32_t, uint32_t, float value) override
    {
        if (id < 2) {
            // Only the rendering thread writes the counts, so a relaxed load of its own last value
            // is enough. The release store below publishes the value just written to a thread that
            // reads the count with acquire.
            const uint32_t n = counts[id].load(std::memory_order_relaxed);
            // Values past the capacity are not stored but still counted, so an event applied twice
            // shows up as a count above kEach.
            if (n < values[id].size())
                values[id][n] = value;
            counts[id].store(n + 1, std::memory_order_release);
        }
        return true;
    }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    std::vector<float> values[2];
    std::atomic<uint32_t> counts[2]{};
};

TEST(ZvAudioUnitParameterEventListRenderThread, RenderThreadAndControllerScheduleWhileTheDeckRenders)
{
    // Each sender may have at most 65 events outstanding: pace lets it go on at 64 behind, and
    // then it sends one more. This keeps the senders from filling the ring, so a correct list
    // drops nothing.
    constexpr uint32_t kEach = 3000;
    constexpr uint32_t kMaxAhead = 64;
    // Bounds the pacing and the final wait, so a lost event ends in a failed count check instead
    // of a sender that waits forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = SequenceUnit::make(kEach);
    std::atomic<bool> stop{false};
    // Starts at -1, so the final comparison with 0 passes only if the deck thread has stored its
    // own result.
    std::atomic<int> renderAllocations{-1};

    // Waits, with the test's deadline, until the render has caught up with `sent`.
    auto pace = [&](uint32_t id, uint32_t sent) {
        while (sent - unit->counts[id].load(std::memory_order_acquire) > kMaxAhead
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    // The deck, rendered on the soundcard's thread every ~100 us.
    std::thread deck([&] {
        const Marked marked;
        TestSupport::RenderAllocationScope scope;
        while (!stop.load()) {
            list.beginRender(256);
            uint32_t start = 0;
            uint32_t frames = 0;
            while (list.nextRenderSlice(&start, &frames, unit.get())) {
            }
            list.endRender();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        renderAllocations = scope.allocations() + scope.frees();
    });
    // A renderer on another marked thread (a second soundcard cycle's renderer).
    std::thread renderer([&] {
        const Marked marked;
        for (uint32_t i = 0; i < kEach; ++i) {
            pace(0, i);
            const auto e = at(0, 0, float(i));
            list.scheduleEvent(&e, unit.get());
            ZvAudioUnitParameterEvent found;
            // The answer does not matter, as the event may already be applied or the list busy.
            // The call is there to read the list while the deck renders.
            list.findEvent(0, 2, 0, &found);
            if (i % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // The controlling thread.
    for (uint32_t i = 0; i < kEach; ++i) {
        // This thread is not marked, so it takes the ordinary caller's path while the marked
        // renderer uses the other. Each sender has its own parameter id, which lets the order be
        // checked per sender.
        pace(1, i);
        const auto e = at(1, 0, float(i));
        list.scheduleEvent(&e, unit.get());
        ZvAudioUnitParameterEvent found;
        list.lastEventFor(1, 2, 0, &found);
    }
    renderer.join();
    // The deck must keep rendering until both counts are complete, since only its renders apply
    // events. Stopping it first would leave the last ones pending.
    while ((unit->counts[0].load() < kEach || unit->counts[1].load() < kEach)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    deck.join();

    EXPECT_EQ(list.droppedEvents(), 0u);
    EXPECT_EQ(renderAllocations.load(), 0);
    for (uint32_t id = 0; id < 2; ++id) {
        // Guards the loop below: with the right count, a lost or repeated event would still shift
        // the values, and comparing each with its index finds that. Floats hold whole numbers up
        // to 2999 exactly, so plain equality works.
        ASSERT_EQ(unit->counts[id].load(), kEach) << "parameter " << id;
        for (uint32_t i = 0; i < kEach; ++i)
            ASSERT_EQ(unit->values[id][i], float(i)) << "parameter " << id << " arrives once and in order";
    }
}

} // namespace
