// The unit base: the common properties, the defaults of the other operations, the record
// layouts and table slots plug-ins rely on, the decibel conversions, and the shared classes
// between the base and the units (listener registries and scheduled parameters).
#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitDeferredRender.h"
#include "audio/engine/ZvAudioUnitDjFilter.h"
#include "audio/engine/ZvAudioUnitMatrixMixer.h"
#include "audio/engine/ZvAudioUnitPlayer.h"
#include "audio/engine/ZvAudioUnitSoundcard.h"
#include "audio/engine/ZvAudioUnitStreamPlayer.h"
#include "audio/engine/ZvAudioUnitVolume.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvNotifyingAudioUnit.h"
#include "audio/engine/ZvSchedulingAudioUnit.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// The base as every unit sees it; it only counts what reaches scheduleParameters.
class PlainUnit : public ZvAudioUnit
{
public:
    // PlainUnit overrides nothing but render, so whatever a test reads from it through the other
    // operations is the base's own answer.
    static ZvObjectPtr<PlainUnit> make() { return ZvObjectPtr<PlainUnit>::adopt(new PlainUnit); }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
};

class SchedulingUnit : public PlainUnit
{
public:
    static ZvObjectPtr<SchedulingUnit> make() { return ZvObjectPtr<SchedulingUnit>::adopt(new SchedulingUnit); }
    // Events are copied one by one, so a test can still read them after the call that passed the
    // array has returned.
    void scheduleParameters(const ZvAudioUnitParameterEvent* events, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            received.push_back(events[i]);
    }
    std::vector<ZvAudioUnitParameterEvent> received;
};

// The returned pointer owns the string. Callers take get() within the same expression, where the
// temporary still lives; keeping that raw pointer for a later statement would not be covered.
ZvObjectPtr<ZvString> utf8(const char* text) { return ZvString::stringWithUTF8String(text); }

TEST(ZvAudioUnit, CommonPropertiesOfTheBase)
{
    auto unit = PlainUnit::make();
    ZvObjectPtr<ZvObject> value;
    for (uint32_t id : {11u, 12u}) {
        // The cast gives null both for a missing property and for an object of another class, so
        // the ASSERT that follows covers both before the number is read.
        auto number = ZvDynamicCast<ZvNumber>(unit->getProperty(value, id, 2, 0));
        ASSERT_TRUE(number) << id;
        EXPECT_EQ(number->intValue(), 0);
    }
    auto largest = ZvDynamicCast<ZvNumber>(unit->getProperty(value, 15, 0, 0));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->intValue(), 8192);
    auto rates = ZvDynamicCast<ZvArray>(unit->getProperty(value, 14, 1, 3));
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->count(), 1u);
    auto rate = dynamic_cast<ZvNumber*>(rates->objectAtIndex(0));
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->intValue(), 44100);
}

// One row of the text table: the property asked for, the element it is asked of, and the expected
// text. Elements count from 0 while the texts count from 1, so property 30 of element 4 reads
// "Channel 5" and property 32 of element 9 reads "10". Property 31 carries no number, whatever
// digit one might expect for element 7.
struct TextCase
{
    uint32_t id;
    uint32_t element;
    const char* text;
};

class BaseTextProperty : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(BaseTextProperty, AnswersTheText)
{
    auto unit = PlainUnit::make();
    ZvObjectPtr<ZvObject> value;
    auto text = ZvDynamicCast<ZvString>(unit->getProperty(value, GetParam().id, 2, GetParam().element));
    ASSERT_TRUE(text);
    // Compares the characters, not the pointers, as the two strings are separate objects.
    EXPECT_TRUE(text->isEqualToString(utf8(GetParam().text).get()));
}

INSTANTIATE_TEST_SUITE_P(Table, BaseTextProperty,
                         ::testing::Values(TextCase{30, 0, "Channel 1"}, TextCase{30, 4, "Channel 5"},
                                           TextCase{31, 7, "Channel"}, TextCase{32, 9, "10"},
                                           TextCase{32, 0, "1"}));

TEST(ZvAudioUnit, UnknownPropertiesAreNull)
{
    auto unit = PlainUnit::make();
    // The holder starts out filled, so a getProperty that handed this number back for an unknown
    // id would fail the check below.
    ZvObjectPtr<ZvObject> value = ZvNumber::numberWithInt(5);
    for (uint32_t id : {0u, 2u, 8u, 13u, 33u, 4001u})
        EXPECT_FALSE(unit->getProperty(value, id, 0, 0)) << id;
}

TEST(ZvAudioUnit, DefaultsOfTheOtherOperations)
{
    auto unit = PlainUnit::make();
    // Start values that no default would produce. After the two refused reads, value must still be
    // 3 while offset has gone from 77 to 0: getScheduledParameter clears the offset even when it
    // answers false.
    float value = 3.0f;
    uint32_t offset = 77;
    EXPECT_FALSE(unit->setProperty(2, 0, 0, nullptr));
    EXPECT_FALSE(unit->getParameter(0, 0, 0, &value));
    EXPECT_FALSE(unit->getScheduledParameter(0, 0, 0, &value, &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_FLOAT_EQ(value, 3.0f);
    EXPECT_FALSE(unit->setParameter(0, 0, 0, 1.0f));
    EXPECT_FALSE(unit->setInput(0, 0, unit.get()));
    EXPECT_FALSE(unit->setDelegate(nullptr));
    EXPECT_FALSE(unit->addRenderer(0, 0, unit.get()));
    // Removal succeeds although the addRenderer just before was refused, so a true from the base
    // does not mean that a renderer had been registered.
    EXPECT_TRUE(unit->removeRenderer(0, 0, unit.get()));
    EXPECT_TRUE(unit->start());
    EXPECT_TRUE(unit->stop());
    EXPECT_FALSE(unit->addPropertyListener(2, nullptr));
    EXPECT_FALSE(unit->removePropertyListener(2, nullptr));
    EXPECT_FALSE(unit->addParameterListener(2, nullptr));
    EXPECT_FALSE(unit->removeParameterListener(2, nullptr));
    uint32_t id = 0;
    // The base refuses before it needs the other outputs, so null is accepted for them here.
    EXPECT_FALSE(unit->getParameterInfo(0, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(unit->withdrawScheduledParameter(0, 0, 0, 1.0f), 0u);
    unit->setParameterAtOffset(1, 2, 0, 0.5f, 64);  // the base's scheduleParameters: nothing happens
    EXPECT_FALSE(unit->getParameter(1, 2, 0, &value));
}

TEST(ZvAudioUnit, SetParameterAtOffsetGoesThroughScheduleParameters)
{
    auto unit = SchedulingUnit::make();
    // The call takes id, scope, element, while the event stores scope, element, parameter. The
    // three numbers differ, so a swapped pair would show up in the checks below.
    unit->setParameterAtOffset(7, 2, 3, 0.5f, 100);
    ASSERT_EQ(unit->received.size(), 1u);
    const auto& e = unit->received[0];
    EXPECT_EQ(e.scope, 2u);
    EXPECT_EQ(e.element, 3u);
    EXPECT_EQ(e.parameter, 7u);
    EXPECT_EQ(e.eventType, kZvParameterEventImmediate);
    // The base hands the offset on as given. Rounding to steps of 64 frames belongs to the
    // scheduling class, where the same 100 is read back as 64.
    EXPECT_EQ(e.offset, 100);
    EXPECT_FLOAT_EQ(e.value, 0.5f);
}

TEST(ZvAudioUnit, KeyConstantsLiveBetweenInitializeAndRelease)
{
    initializeStatics();
    initializeStatics();  // a second call keeps the same keys
    ASSERT_NE(AUInChannelsKey(), nullptr);
    EXPECT_TRUE(AUInChannelsKey()->isEqualToString(utf8("ZvAudioUnitInChannels").get()));
    EXPECT_TRUE(AUOutChannelsKey()->isEqualToString(utf8("ZvAudioUnitOutChannels").get()));
    // One release undoes both initialize calls, so the calls are not counted. Code that shares the
    // keys cannot rely on its own initialize to keep them alive past someone else's release.
    releaseStatics();
    EXPECT_EQ(AUInChannelsKey(), nullptr);
    EXPECT_EQ(AUOutChannelsKey(), nullptr);
}

struct DecibelCase
{
    float amplitude;
    float decibels;
};

class AmplitudeToDecibels : public ::testing::TestWithParam<DecibelCase>
{
};

TEST_P(AmplitudeToDecibels, ByTable)
{
    // The tolerance is absolute, in decibels, and tight enough to tell neighbouring table entries
    // apart: 1.23 gives about 1.798 dB and an exact 1.234 would give about 1.826 dB.
    EXPECT_NEAR(amplitudeToDecibels(GetParam().amplitude), GetParam().decibels, 1e-4f);
}

// Expected values are written as exponent plus mantissa: 0.5 is 5.0 times ten to the -1, so 20 *
// (-1 + 0.699) is about -6.02 dB, and 0.25 is 2.5 times ten to the -1, about -12.04 dB. The sign
// of the amplitude is ignored, so -2 gives the same 6.02 dB as 2.
INSTANTIATE_TEST_SUITE_P(
    Table, AmplitudeToDecibels,
    ::testing::Values(DecibelCase{1.0f, 0.0f}, DecibelCase{0.5f, 20.0f * (-1.0f + std::log10(5.0f))},
                      DecibelCase{2.0f, 20.0f * std::log10(2.0f)}, DecibelCase{-2.0f, 20.0f * std::log10(2.0f)},
                      DecibelCase{10.0f, 20.0f}, DecibelCase{0.25f, 20.0f * (-1.0f + std::log10(2.5f))},
                      // the table steps by 0.01 in the mantissa: 1.234 reads entry 23
                      DecibelCase{1.234f, 20.0f * std::log10(1.23f)}));

TEST(ZvAudioUnit, AmplitudeToDecibelsOfZeroIsAtTheFloor)
{
    EXPECT_LE(amplitudeToDecibels(0.0f), -128.0f);
    // A comparison with NaN is false, so this also proves that a NaN input comes out as an
    // ordinary low number rather than as NaN.
    EXPECT_LE(amplitudeToDecibels(NAN), -128.0f);
}

TEST(ZvAudioUnit, GainToDecibelsFast)
{
    // The fast version has its own floor of -90, unlike amplitudeToDecibels, which goes to -128 or
    // below for zero.
    EXPECT_FLOAT_EQ(gainToDecibelsFast(0.0f), -90.0f);
    // Gains are cut to hundredths, not rounded: 1.999 reads as 1.99. The next check shows the
    // upper limit, where 5.0 is held at 2.0.
    EXPECT_FLOAT_EQ(gainToDecibelsFast(1.999f), amplitudeToDecibels(1.99f));
    EXPECT_FLOAT_EQ(gainToDecibelsFast(5.0f), amplitudeToDecibels(2.0f));
    EXPECT_FLOAT_EQ(gainToDecibelsFast(2.0f), amplitudeToDecibels(2.0f));
    EXPECT_FLOAT_EQ(gainToDecibelsFast(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(gainToDecibelsFast(0.005f), -90.0f);  // index 0
}

// ---- Table slots

// The slot of the table a pointer to a virtual operation names, by the Itanium C++ ABI that
// g++ follows: the slot's byte offset plus 1 in the first word, or (ARM) the byte offset with
// the flag in the low bit of the adjustment word. -1 for a non-virtual operation.
template <class Pointer>
std::ptrdiff_t slotOf(Pointer operation)
{
    // Mirrors the two words of a pointer to a member function. The static_assert stops the build
    // where such a pointer has another size, since the copy below would then read the wrong bytes.
    struct Words
    {
        std::ptrdiff_t pointer;
        std::ptrdiff_t adjustment;
    } words;
    static_assert(sizeof(Pointer) == sizeof(Words));
    // The language has no cast from a member pointer to an integer, so the bytes are copied out
    // instead.
    std::memcpy(&words, &operation, sizeof words);
    constexpr auto entry = static_cast<std::ptrdiff_t>(sizeof(void*));
    // With 8-byte entries, slot 5 lies at byte 40 and is stored as 41, and (41 - 1) / 8 gives 5
    // again. In the ARM form the first word is a plain 40, which is even, so it falls through to
    // the test of the adjustment word.
    if (words.pointer & 1)
        return (words.pointer - 1) / entry;
    if (words.adjustment & 1)
        return words.pointer / entry;
    return -1;
}

// The slots of the 23 unit operations, in the order plug-ins were built against (the last one
// added after them), as U has them.
template <class U>
std::array<std::ptrdiff_t, 23> unitSlots()
{
    // Each operation's name must stay free of overloads in U: slotOf deduces its type from the
    // address, and an overloaded name would be ambiguous and fail to compile.
    return {slotOf(&U::getProperty),          slotOf(&U::setProperty),
            slotOf(&U::restoreSettings),      slotOf(&U::saveSettings),
            slotOf(&U::getParameter),         slotOf(&U::getScheduledParameter),
            slotOf(&U::setParameter),         slotOf(&U::setParameterAtOffset),
            slotOf(&U::scheduleParameters),   slotOf(&U::setInput),
            slotOf(&U::setDelegate),          slotOf(&U::addRenderer),
            slotOf(&U::removeRenderer),       slotOf(&U::start),
            slotOf(&U::stop),                 slotOf(&U::showControlPanel),
            slotOf(&U::setRunning),           slotOf(&U::addPropertyListener),
            slotOf(&U::removePropertyListener), slotOf(&U::addParameterListener),
            slotOf(&U::removeParameterListener), slotOf(&U::getParameterInfo),
            slotOf(&U::withdrawScheduledParameter)};
}

// Compiled plug-ins call by slot number, so an operation inserted or moved within the list shifts
// the ones after it. New operations have to go at the end.
TEST(ZvAudioUnit, OperationsFollowTheObjectOperationsInTheirFixedOrder)
{
    const auto slots = unitSlots<ZvAudioUnit>();
    // After ZvObject's operations: release, then the two entries of its virtual destructor.
    EXPECT_EQ(slots[0], slotOf(&ZvObject::release) + 3);
    // Checks that the slots are consecutive: if getProperty is in slot 5, setProperty must be in 6
    // and the last operation, k = 22, in 27. The message counts operations from 1.
    for (size_t k = 1; k < slots.size(); ++k)
        EXPECT_EQ(slots[k], slots[0] + static_cast<std::ptrdiff_t>(k)) << "operation " << k + 1;
}

template <class U>
class UnitTableSlots : public ::testing::Test
{
};

using UnitsOnTheSharedClasses =
    ::testing::Types<ZvNotifyingAudioUnit, ZvSchedulingAudioUnit, ZvAudioUnitVolume, ZvAudioUnitMatrixMixer,
                     ZvAudioUnitDjFilter, ZvAudioUnitVstHost, ZvAudioUnitClock, ZvAudioUnitDeferredRender,
                     ZvAudioUnitSoundcard, ZvAudioUnitStreamPlayer, ZvAudioUnitPlayer>;
// The whole check runs once for each type in the list, so a new unit class is covered only after
// it is added there.
TYPED_TEST_SUITE(UnitTableSlots, UnitsOnTheSharedClasses);

TYPED_TEST(UnitTableSlots, OverridesLandInTheBaseSlots)
{
    // An operation redeclared with a different signature would hide the base's instead of
    // overriding it. It would then report a slot of its own, or -1 if not virtual, and the arrays
    // would differ.
    EXPECT_EQ(unitSlots<TypeParam>(), unitSlots<ZvAudioUnit>());
}

// ---- The shared classes

// The smallest unit on the scheduling class: parameter 0 of the global scope, and property 1,
// whose every set it tells its listeners of.
class ProbeUnit : public ZvSchedulingAudioUnit
{
public:
    static ZvObjectPtr<ProbeUnit> make() { return ZvObjectPtr<ProbeUnit>::adopt(new ProbeUnit); }

    // The element is ignored. On refusal value is left untouched, which the
    // RefusedIdNothingPending row depends on.
    bool getParameter(uint32_t id, uint32_t scope, uint32_t, float* value) override
    {
        if (id != 0 || scope != kZvAudioUnitScopeGlobal || !value)
            return false;
        *value = level;
        return true;
    }
    bool setParameter(uint32_t id, uint32_t scope, uint32_t, float value) override
    {
        if (id != 0 || scope != kZvAudioUnitScopeGlobal)
            return false;
        level = value;
        return true;
    }
    // The object itself is ignored. Scope and element go to the listeners as received, and an id
    // other than 1 returns false without telling anyone.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject*) override
    {
        if (id != 1)
            return false;
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    // Applies the due events, slice by slice, as a unit's render does.
    void render(double, uint32_t, uint32_t frames, Audio::ZvBufferList*) noexcept override
    {
        uint32_t start = 0;
        uint32_t slice = 0;
        // The order matters: beginRender sets the length of the block, nextRenderSlice is called
        // until it returns false, and endRender closes the block.
        parameterEvents().beginRender(frames);
        // The body is empty because due events are applied inside nextRenderSlice, through the
        // unit passed as the last argument. A unit with sound to make would render the frames
        // given by start and slice here.
        while (parameterEvents().nextRenderSlice(&start, &slice, this)) {
        }
        parameterEvents().endRender();
    }

    // The value the tests expect whenever nothing has been applied yet. Like 0.5 and 0.75 it is
    // exact in binary, so its logged text is predictable.
    float level = 0.25f;
};

class ProbeNotifier : public ZvNotifyingAudioUnit
{
public:
    static ZvObjectPtr<ProbeNotifier> make() { return ZvObjectPtr<ProbeNotifier>::adopt(new ProbeNotifier); }
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}
    // Sends a change for scope 0, element 0, which Recorder logs as "property 4/0/0" for id 4.
    void tell(uint32_t id) { propertyListeners().notify(this, id, 0, 0); }
};

// Logs what it is told; a call naming another unit than its own is marked.
class Recorder : public ZvAudioUnitPropertyListener, public ZvAudioUnitParameterListener
{
public:
    // The unit is kept only to compare pointers with; Recorder neither owns nor calls it.
    explicit Recorder(ZvAudioUnit* unit) : unit_(unit) {}
    void propertyChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) override
    {
        log.push_back(describe(unit) + "property " + std::to_string(id) + "/" + std::to_string(scope) + "/"
                      + std::to_string(element));
    }
    // Scope and element are left out of the entry. std::to_string prints six decimals, so 0.5 is
    // logged as "parameter 0=0.500000".
    void parameterChanged(ZvAudioUnit* unit, uint32_t id, uint32_t, uint32_t, float value) override
    {
        log.push_back(describe(unit) + "parameter " + std::to_string(id) + "=" + std::to_string(value));
    }

    std::vector<std::string> log;

private:
    // The prefix makes the tests' exact comparison of log texts fail when a notification names the
    // wrong unit.
    std::string describe(ZvAudioUnit* unit) const { return unit == unit_ ? "" : "other unit: "; }
    ZvAudioUnit* unit_;
};

// Events of the global scope, element 0.
ZvAudioUnitParameterEvent immediateEvent(uint32_t id, int32_t offset, float value)
{
    // Designated initializers must follow the order in which the struct declares its members. The
    // duration is not named, so it takes its default.
    return {.scope = 0, .element = 0, .parameter = id, .eventType = kZvParameterEventImmediate, .offset = offset,
            .value = value, .startValue = 0.0f, .endValue = 0.0f};
}

// A ramp carries its two end values in startValue and endValue; value is not named and takes its
// default.
ZvAudioUnitParameterEvent rampEvent(uint32_t id, int32_t offset, uint32_t duration, float from, float to)
{
    return {.scope = 0, .element = 0, .parameter = id, .eventType = kZvParameterEventRamp, .offset = offset,
            .duration = duration, .startValue = from, .endValue = to};
}

TEST(ZvSchedulingAudioUnit, ListenersRegisteredThroughTheBaseAreToldUntilRemoved)
{
    auto probe = ProbeUnit::make();
    // Calls go through the base type, as a host that knows only ZvAudioUnit would make them.
    ZvAudioUnit* unit = probe.get();
    Recorder recorder(unit);
    ASSERT_TRUE(unit->addPropertyListener(1, &recorder));
    ASSERT_TRUE(unit->addParameterListener(0, &recorder));

    unit->setProperty(1, 2, 3, nullptr);
    const ZvAudioUnitParameterEvent event = immediateEvent(0, 0, 0.5f);
    // Listeners hear the value as soon as it is queued: this test never renders, yet the log holds
    // the 0.5.
    unit->scheduleParameters(&event, 1);
    // Another id reaches nobody.
    const ZvAudioUnitParameterEvent other = immediateEvent(7, 0, 0.5f);
    unit->scheduleParameters(&other, 1);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"property 1/2/3", "parameter 0=0.500000"}));

    EXPECT_TRUE(unit->removePropertyListener(1, &recorder));
    EXPECT_TRUE(unit->removeParameterListener(0, &recorder));
    unit->setProperty(1, 0, 0, nullptr);
    // The event is scheduled again, but with the listener removed the log stays at two entries.
    unit->scheduleParameters(&event, 1);
    EXPECT_EQ(recorder.log.size(), 2u);
}

// One row: the events queued first, the parameter id then asked for, and the expected result,
// value and offset. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct ScheduledCase
{
    const char* name;
    std::vector<ZvAudioUnitParameterEvent> events;
    uint32_t id;
    bool answer;
    float value;
    uint32_t offset;
};

class ScheduledParameter : public ::testing::TestWithParam<ScheduledCase>
{
};

TEST_P(ScheduledParameter, IsThePendingStepElseTheCurrentValue)
{
    const ScheduledCase& c = GetParam();
    auto unit = ProbeUnit::make();
    unit->scheduleParameters(c.events.data(), static_cast<uint32_t>(c.events.size()));
    // Marker values that show which outputs were written. In the RefusedIdNothingPending row value
    // stays at -9 while offset still becomes 0.
    float value = -9.0f;
    uint32_t offset = 999;
    EXPECT_EQ(unit->getScheduledParameter(c.id, kZvAudioUnitScopeGlobal, 0, &value, &offset), c.answer);
    EXPECT_FLOAT_EQ(value, c.value);
    EXPECT_EQ(offset, c.offset);
}

// Offsets are rounded down to multiples of 64, so 100 reads as 64 and 130 as 128. In
// EarliestOfSeveral the event at 130 comes second in the array but is answered first, so time
// outranks array order. A pending event for id 3 does not affect id 0, which falls back to the
// current 0.25 with offset 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScheduledParameter,
    ::testing::Values(
        ScheduledCase{"NothingPending", {}, 0, true, 0.25f, 0},
        ScheduledCase{"ImmediateOnTheGrid", {immediateEvent(0, 100, 0.5f)}, 0, true, 0.5f, 64},
        ScheduledCase{"EarliestOfSeveral", {immediateEvent(0, 300, 0.9f), immediateEvent(0, 130, 0.7f)}, 0, true,
                      0.7f, 128},
        // A ramp from 0 to 1 over 256 frames at 100 is queued as steps at 64, 128, ...
        ScheduledCase{"RampsNextStep", {rampEvent(0, 100, 256, 0.0f, 1.0f)}, 0, true, 0.0f, 64},
        ScheduledCase{"OtherParameterPending", {immediateEvent(3, 0, 0.5f)}, 0, true, 0.25f, 0},
        // The unit refuses id 5: its getParameter's false, value untouched.
        ScheduledCase{"RefusedIdNothingPending", {}, 5, false, -9.0f, 0},
        // Still queued (and dropped when applied), so it reads as pending.
        ScheduledCase{"RefusedIdPending", {immediateEvent(5, 64, 0.5f)}, 5, true, 0.5f, 64}),
    [](const ::testing::TestParamInfo<ScheduledCase>& info) { return std::string(info.param.name); });

TEST(ZvSchedulingAudioUnit, EventsAreQueuedInArrayOrderAndAppliedByTheRender)
{
    auto unit = ProbeUnit::make();
    const ZvAudioUnitParameterEvent events[] = {immediateEvent(0, 0, 0.5f), immediateEvent(0, 0, 0.75f)};
    unit->scheduleParameters(events, 2);
    float value = 0.0f;
    uint32_t offset = 7;
    ASSERT_TRUE(unit->getScheduledParameter(0, kZvAudioUnitScopeGlobal, 0, &value, &offset));
    EXPECT_FLOAT_EQ(value, 0.5f);  // ties keep the array's order
    // Asking for the scheduled value applies nothing: 0.5 is pending while the current level is
    // still 0.25.
    EXPECT_FLOAT_EQ(unit->level, 0.25f);

    unit->render(0.0, 0, 512, nullptr);
    EXPECT_FLOAT_EQ(unit->level, 0.75f);  // both applied, the later one last
    // The queue is empty now, so the answer falls back to getParameter, and offset is overwritten
    // with 0 instead of keeping an older value.
    ASSERT_TRUE(unit->getScheduledParameter(0, kZvAudioUnitScopeGlobal, 0, &value, &offset));
    EXPECT_FLOAT_EQ(value, 0.75f);
    EXPECT_EQ(offset, 0u);
}

// A withdrawn event never applies, and the listeners, told of its value when it was queued,
// hear the value the parameter is now bound for: the last event still pending, else the current.
TEST(ZvSchedulingAudioUnit, AWithdrawnEventNeverAppliesAndTheListenersHearWhatStays)
{
    auto probe = ProbeUnit::make();
    ZvAudioUnit* unit = probe.get();
    Recorder recorder(unit);
    ASSERT_TRUE(unit->addParameterListener(0, &recorder));
    const ZvAudioUnitParameterEvent start = immediateEvent(0, 128, 1.0f);
    unit->scheduleParameters(&start, 1);
    // The value has to match as well as the parameter: 0.5 finds no event bound for 1.0, so
    // nothing is withdrawn and the listeners are not told.
    EXPECT_EQ(unit->withdrawScheduledParameter(0, kZvAudioUnitScopeGlobal, 0, 0.5f), 0u) << "another value";
    EXPECT_EQ(unit->withdrawScheduledParameter(0, kZvAudioUnitScopeGlobal, 0, 1.0f), 1u);
    // The first entry comes from queueing the event. The second comes from withdrawing it: nothing
    // else is pending, so listeners hear the current level of 0.25.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"parameter 0=1.000000", "parameter 0=0.250000"}));
    // The 512 frames reach past offset 128, so the event would have set the level to 1 had it
    // still been queued.
    unit->render(0.0, 0, 512, nullptr);
    EXPECT_FLOAT_EQ(probe->level, 0.25f);

    const ZvAudioUnitParameterEvent events[] = {immediateEvent(0, 64, 0.5f), immediateEvent(0, 256, 1.0f)};
    unit->scheduleParameters(events, 2);
    // Drops the notices sent on queueing, leaving only what the withdrawal sends.
    recorder.log.clear();
    // Takes out the event at 256 and leaves the one at 64, so listeners hear 0.5, the value still
    // to come, and not the current 0.25.
    EXPECT_EQ(unit->withdrawScheduledParameter(0, kZvAudioUnitScopeGlobal, 0, 1.0f), 1u);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"parameter 0=0.500000"}));
    unit->render(0.0, 0, 512, nullptr);
    EXPECT_FLOAT_EQ(probe->level, 0.5f);
    recorder.log.clear();
    EXPECT_EQ(unit->withdrawScheduledParameter(0, kZvAudioUnitScopeGlobal, 0, 1.0f), 0u) << "nothing pending";
    EXPECT_TRUE(recorder.log.empty());
}

TEST(ZvSchedulingAudioUnit, NullEventsQueueNothing)
{
    auto unit = ProbeUnit::make();
    Recorder recorder(unit.get());
    unit->addParameterListener(0, &recorder);
    // The count says 3 but there is no array, so the call must return without reading any event or
    // telling the listener.
    unit->scheduleParameters(nullptr, 3);
    unit->render(0.0, 0, 512, nullptr);
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_FLOAT_EQ(unit->level, 0.25f);
}

TEST(ZvNotifyingAudioUnit, KeepsPropertyListenersOnly)
{
    auto probe = ProbeNotifier::make();
    ZvAudioUnit* unit = probe.get();
    Recorder recorder(unit);
    EXPECT_TRUE(unit->addPropertyListener(4, &recorder));
    // Parameters stay the base's: no registry, no event list.
    EXPECT_FALSE(unit->addParameterListener(0, &recorder));
    // Both parameter calls give the base's refusal, even though the same listener was accepted for
    // a property just above.
    EXPECT_FALSE(unit->removeParameterListener(0, &recorder));
    probe->tell(4);
    // Listeners are kept by id: nobody registered for 5, so only the call for 4 reaches the log.
    probe->tell(5);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"property 4/0/0"}));
    EXPECT_TRUE(unit->removePropertyListener(4, &recorder));
    probe->tell(4);
    EXPECT_EQ(recorder.log.size(), 1u);
}

} // namespace
