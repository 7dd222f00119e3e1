// Parameter event list: rounding to the 64-frame grid, ramps cut into steps, slices that end
// at event offsets, the short-tail rule and the re-basing of events left for later buffers.
#include "audio/engine/ZvAudioUnitParameterEventList.h"

#include "audio/engine/ZvAudioUnitListeners.h"

#include <gtest/gtest.h>

#include <string>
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
        log.push_back("set " + std::to_string(id) + "=" + std::to_string(value).substr(0, 4));
        return id < 100;
    }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    std::vector<std::string> log;
};

class CountingListener : public ZvAudioUnitParameterListener
{
public:
    void parameterChanged(ZvAudioUnit*, uint32_t id, uint32_t, uint32_t, float value) override
    {
        calls.push_back({id, value});
    }
    std::vector<std::pair<uint32_t, float>> calls;
};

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
    list.beginRender(frames);
    uint32_t start = 0;
    uint32_t count = 0;
    while (list.nextRenderSlice(&start, &count, &unit))
        unit.log.push_back("slice " + std::to_string(start) + "+" + std::to_string(count));
    list.endRender();
    return std::exchange(unit.log, {});
}

struct Scenario
{
    const char* name;
    uint32_t frames;
    std::vector<ZvAudioUnitParameterEvent> events;
    std::vector<std::string> log;
};

class EventListScenario : public ::testing::TestWithParam<Scenario>
{
};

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
    int32_t scheduled;
    uint32_t frames;
    int32_t after;
};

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
    ASSERT_TRUE(list.findEvent(1, 2, 0, &pending));
    EXPECT_EQ(pending.offset, c.after);
    EXPECT_EQ(pending.eventType, kZvParameterEventImmediate);
}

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
    const auto r = ramp(1, 0, 1024, 0.0f, 1.0f);
    list.scheduleEvent(&r, unit.get());
    renderOnce(list, *unit, 256);  // steps at 0, 64, 128, 192 are applied
    ZvAudioUnitParameterEvent next;
    ASSERT_TRUE(list.findEvent(1, 2, 0, &next));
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
    otherElement.element = 1;
    list.scheduleEvent(&otherElement, unit.get());
    ASSERT_TRUE(list.lastEventFor(1, 2, 0, &last));
    EXPECT_EQ(last.offset, 256);
    EXPECT_FLOAT_EQ(last.value, 0.75f);

    ZvAudioUnitParameterEventList ramps(nullptr);
    const auto r = ramp(3, 64, 256, 0.0f, 1.0f);
    ramps.scheduleEvent(&r, unit.get());
    ASSERT_TRUE(ramps.lastEventFor(3, 2, 0, &last));
    EXPECT_EQ(last.offset, 64 + 256) << "a ramp ends at its start plus its duration";
    EXPECT_FLOAT_EQ(last.value, 1.0f);
    EXPECT_FALSE(ramps.lastEventFor(3, 1, 0, &last)) << "another scope";
}

TEST(ZvAudioUnitParameterEventList, LongRampOutgrowsTheInitialPool)
{
    ZvAudioUnitParameterEventList list(nullptr);
    auto unit = LoggingUnit::make();
    const uint32_t steps = ZvAudioUnitParameterEventList::kInitialNodes * 3;
    const auto r = ramp(1, 0, steps * 64, 0.0f, 1.0f);
    list.scheduleEvent(&r, unit.get());
    const auto log = renderOnce(list, *unit, steps * 64 + 64);
    size_t sets = 0;
    for (const auto& line : log)
        sets += line.starts_with("set ");
    EXPECT_EQ(sets, steps + 1);
    EXPECT_EQ(log.back(), "slice " + std::to_string(steps * 64) + "+64");
}

} // namespace
