// The volume unit: its parameters and properties, frame-accurate gain changes in render,
// buffers it does not cover, no allocation on the render path, and scheduling from one thread
// while another renders.
#include "audio/engine/ZvAudioUnitVolume.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvNumber.h"
#include "tests/engine/UnitTestSupport.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;

using UnitTestSupport::CallerBuffers;
using UnitTestSupport::PropertyLog;

namespace {

// An input whose sample k of channel c is base + c * 1000 + frame index on its own timeline,
// so every output sample names the frame it came from; it logs each call.
class RampInput : public ZvAudioUnitRenderer
{
public:
    // Fills exactly the channels it is handed, so the logged buffer count shows how many views the
    // unit passed on. sampleTime goes into the log but does not influence the samples; those
    // depend on `produced` alone. Channel 1 at frame 0 is therefore 1001, whatever time the unit
    // reports.
    void render(double sampleTime, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        calls.push_back({sampleTime, frames, buffers->count});
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = 1.0f + static_cast<float>(c * 1000 + produced + i);
        }
        // Advanced once per call, after the channel loop, so that the channels of one call start
        // at the same frame and a later slice continues where this one ended.
        produced += frames;
    }
    // One entry per pull from the unit. Several entries for one outer render mean that the unit
    // cut the buffer at parameter events.
    struct Call
    {
        double time;
        uint32_t frames;
        uint32_t buffers;
    };
    std::vector<Call> calls;
    uint32_t produced = 0;
};

// The value RampInput writes at a frame counted from `produced` == 0. A test that renders more
// than once has to reset `produced` or add the frames already consumed before comparing with this.
float sourceSample(uint32_t channel, uint32_t frame) { return 1.0f + static_cast<float>(channel * 1000 + frame); }

class ZvAudioUnitVolumeTest : public ::testing::Test
{
protected:
    // Leaves a fresh volume unit with its default gain and channel count, connected to input_. The
    // tests rely on these defaults: gain 1 and two channels.
    void SetUp() override
    {
        Accelerate::initializeAccelerate();
        unit_ = ZvAudioUnitVolume::volumeUnit();
        ASSERT_TRUE(unit_);
        unit_->setInput(0, 0, &input_);
    }
    // Reads in scope 2, the scope in which this unit's parameters are answered. The odd start
    // value makes a getter that returns true without writing show up as a wrong number.
    float parameter(uint32_t id)
    {
        float v = 12345.0f;
        EXPECT_TRUE(unit_->getParameter(id, 2, 0, &v));
        return v;
    }
    // 9999 stands for a missing answer or one that is not a number, so that it cannot be confused
    // with the legitimate count 0.
    uint32_t channelsProperty()
    {
        ZvObjectPtr<ZvObject> value;
        auto n = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 8001, 2, 0));
        return n ? n->unsignedIntValue() : 9999;
    }
    ZvObjectPtr<ZvAudioUnitVolume> unit_;
    RampInput input_;
};

// Parameters 0 and 1 are two views of one gain: 0 in decibels, 1 as a linear factor. Each write
// here goes through the decibel view and is checked through both.
TEST_F(ZvAudioUnitVolumeTest, DecibelParameter)
{
    EXPECT_FLOAT_EQ(parameter(1), 1.0f);
    EXPECT_FLOAT_EQ(parameter(0), 0.0f);
    // By the formula, -100 dB would still be a factor of 0.00001, but at or below this floor the
    // gain must be exactly 0. Reading it back gives -100 for both inputs, so -250 does not survive
    // the round trip.
    for (float floor : {-100.0f, -250.0f}) {
        ASSERT_TRUE(unit_->setParameter(0, 2, 0, floor));
        EXPECT_EQ(parameter(1), 0.0f);
        EXPECT_FLOAT_EQ(parameter(0), -100.0f);
    }
    ASSERT_TRUE(unit_->setParameter(0, 2, 5, -6.0f));  // the element is not looked at
    // 10^(-6/20) = 10^-0.3, which is about 0.501187.
    EXPECT_NEAR(parameter(1), 0.501187f, 1e-5f);
    EXPECT_FLOAT_EQ(parameter(0), amplitudeToDecibels(std::pow(10.0f, -0.3f)));
    ASSERT_TRUE(unit_->setParameter(0, 2, 0, 0.0f));
    // Compared exactly: 0 dB has to give the factor 1 itself, since a value merely close to it
    // would alter samples that should pass unchanged.
    EXPECT_EQ(parameter(1), 1.0f);
}

// Two kinds of refusal differ in what they do to the caller's variable: an unknown id in the right
// scope clears it, a wrong scope leaves it alone. The preset 5 tells the two apart.
TEST_F(ZvAudioUnitVolumeTest, RefusedParametersAndScopes)
{
    float v = 5.0f;
    EXPECT_FALSE(unit_->getParameter(2, 2, 0, &v));
    EXPECT_EQ(v, 0.0f) << "an unknown id in scope 2 reads 0";
    for (uint32_t scope : {0u, 1u}) {
        v = 5.0f;
        EXPECT_FALSE(unit_->getParameter(1, scope, 0, &v));
        EXPECT_EQ(v, 5.0f) << "other scopes write nothing";
        EXPECT_FALSE(unit_->setParameter(1, scope, 0, 0.5f));
    }
    EXPECT_FALSE(unit_->setParameter(2, 2, 0, 0.5f));
    // The refused writes above asked for 0.5; the gain must still be the default.
    EXPECT_FLOAT_EQ(parameter(1), 1.0f);
}

// Exact comparison, with no tolerance: at the default gain the input has to come through
// unaltered.
TEST_F(ZvAudioUnitVolumeTest, UnityGainLeavesSamplesBitForBit)
{
    CallerBuffers out(2, 256);
    unit_->render(0.0, 0, 256, out.list);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(out.storage[c][i], sourceSample(c, i));
}

TEST_F(ZvAudioUnitVolumeTest, LinearGainScalesAndNegativeInverts)
{
    for (float gain : {-1.0f, 0.0f, 0.25f, 3.0f}) {
        SCOPED_TRACE(gain);
        // Restarts the input's timeline, as sourceSample(c, i) counts from frame 0 and the
        // previous gain has already consumed 128 frames.
        input_.produced = 0;
        ASSERT_TRUE(unit_->setParameter(1, 2, 0, gain));
        CallerBuffers out(2, 128);
        unit_->render(0.0, 0, 128, out.list);
        // The inputs are whole numbers up to 1128 and the gains are short binary fractions, so the
        // products are exact in float and can be compared without a tolerance.
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 128; ++i)
                ASSERT_EQ(out.storage[c][i], sourceSample(c, i) * gain);
    }
}

// An event at frame 256 of a 512-frame buffer splits the render into two pulls of 256 frames.
// Frame 255 still has gain 1 and frame 256 is the first with 0.5.
TEST_F(ZvAudioUnitVolumeTest, ScheduledGainChangesAtItsFrame)
{
    unit_->setParameterAtOffset(1, 2, 0, 0.5f, 256);
    CallerBuffers out(2, 512);
    unit_->render(1000.0, 0, 512, out.list);
    ASSERT_EQ(input_.calls.size(), 2u);
    EXPECT_EQ(input_.calls[0].frames, 256u);
    EXPECT_EQ(input_.calls[1].frames, 256u);
    EXPECT_DOUBLE_EQ(input_.calls[0].time, 1000.0);
    // After each slice the time moves on by that slice's start in seconds.
    EXPECT_DOUBLE_EQ(input_.calls[1].time, 1000.0);
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < 512; ++i)
            ASSERT_EQ(out.storage[c][i], sourceSample(c, i) * (i < 256 ? 1.0f : 0.5f)) << c << " " << i;
    }
    // Once the buffer is done, the scheduled value has become the current one.
    EXPECT_FLOAT_EQ(parameter(1), 0.5f);
}

// A ramp is applied as a staircase, and the query reports the next stair still to come. The ramp
// falls from 1 to 0 over 1024 frames, so at frame f its value is 1 - f/1024.
TEST_F(ZvAudioUnitVolumeTest, ScheduledParameterAnswersThePendingStep)
{
    ZvAudioUnitParameterEvent ramp{};
    ramp.scope = 2;
    ramp.parameter = 1;
    ramp.eventType = kZvParameterEventRamp;
    ramp.offset = 0;
    ramp.duration = 1024;
    ramp.startValue = 1.0f;
    ramp.endValue = 0.0f;
    unit_->scheduleParameters(&ramp, 1);
    CallerBuffers out(2, 256);
    unit_->render(0.0, 0, 256, out.list);
    // Values the unit could not report here, so that an output it failed to write is noticed.
    float value = -1.0f;
    uint32_t offset = 99;
    ASSERT_TRUE(unit_->getScheduledParameter(1, 2, 0, &value, &offset));
    // The next step belongs to frame 256: 1 - 256/1024 = 0.75. As 256 frames have been rendered,
    // that is offset 0 of the coming buffer; offsets count from the next render and not from the
    // time of scheduling.
    EXPECT_FLOAT_EQ(value, 0.75f) << "the next step, not the end value";
    EXPECT_EQ(offset, 0u);
    // 1 - 192/1024 = 0.8125. This step and the pending one are 64 frames apart.
    EXPECT_FLOAT_EQ(parameter(1), 0.8125f);  // the step applied at frame 192
    // Nothing pending for parameter 0: its current value at offset 0.
    ASSERT_TRUE(unit_->getScheduledParameter(0, 2, 0, &value, &offset));
    EXPECT_EQ(offset, 0u);
    // The ramp ran on the linear parameter, yet the decibel view follows it: about -1.8 dB.
    EXPECT_FLOAT_EQ(value, amplitudeToDecibels(0.8125f));
}

// The unit has two channels by default, so the input is asked for two buffers and the caller's
// third is filled with zeros. The gain of 2 shows that the covered channels are still processed
// normally.
TEST_F(ZvAudioUnitVolumeTest, SurplusCallerBuffersAreSilenced)
{
    CallerBuffers out(3, 128);
    unit_->setParameter(1, 2, 0, 2.0f);
    unit_->render(0.0, 0, 128, out.list);
    ASSERT_EQ(input_.calls.size(), 1u);
    EXPECT_EQ(input_.calls[0].buffers, 2u);
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(out.storage[1][i], sourceSample(1, i) * 2.0f);
        ASSERT_EQ(out.storage[2][i], 0.0f);
    }
}

// The smaller of the two counts decides: with one caller buffer, the input of a two-channel unit
// is asked for one.
TEST_F(ZvAudioUnitVolumeTest, FewerCallerBuffersOnlyRenderThose)
{
    CallerBuffers out(1, 64);
    unit_->render(0.0, 0, 64, out.list);
    ASSERT_EQ(input_.calls.size(), 1u);
    EXPECT_EQ(input_.calls[0].buffers, 1u);
    EXPECT_EQ(out.storage[0][63], sourceSample(0, 63));
}

// Two separate causes of silence: no input at all, and then a channel count of 0.
TEST_F(ZvAudioUnitVolumeTest, NoInputOrNoViewListRendersSilence)
{
    unit_->setInput(0, 0, nullptr);
    CallerBuffers a(2, 64);
    unit_->render(0.0, 0, 64, a.list);
    EXPECT_EQ(a.storage[0][0], 0.0f);
    EXPECT_EQ(a.storage[1][63], 0.0f);
    unit_->setInput(1, 3, &input_);
    ASSERT_TRUE(unit_->setProperty(8001, 2, 0, ZvNumber::numberWithInt(0).get()));
    EXPECT_EQ(channelsProperty(), 0u);
    CallerBuffers b(2, 64);
    unit_->render(0.0, 0, 64, b.list);
    // With no channels the unit does not even pull from the input, so nothing of its timeline is
    // consumed.
    EXPECT_TRUE(input_.calls.empty());
    EXPECT_EQ(b.storage[0][10], 0.0f);
}

// Changing the count takes effect in the next render, and listeners hear of real changes only.
// They receive the id, scope and element that were passed to the setter.
TEST_F(ZvAudioUnitVolumeTest, ChannelCountProperty)
{
    PropertyLog log;
    unit_->addPropertyListener(8001, &log);
    EXPECT_EQ(channelsProperty(), 2u);
    ASSERT_TRUE(unit_->setProperty(8001, 2, 0, ZvNumber::numberWithInt(2).get()));
    EXPECT_TRUE(log.calls.empty()) << "the same count changes nothing";
    ASSERT_TRUE(unit_->setProperty(8001, 2, 0, ZvNumber::numberWithInt(3).get()));
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], (std::array<uint32_t, 3>{8001, 2, 0}));
    EXPECT_EQ(channelsProperty(), 3u);
    CallerBuffers out(3, 64);
    unit_->render(0.0, 0, 64, out.list);
    EXPECT_EQ(input_.calls.back().buffers, 3u);
    EXPECT_EQ(out.storage[2][5], sourceSample(2, 5));
    // Unlike the parameters, this property looks at the element as well: scope 1 and element 1 are
    // both refused.
    EXPECT_FALSE(unit_->setProperty(8001, 1, 0, ZvNumber::numberWithInt(1).get()));
    EXPECT_FALSE(unit_->setProperty(8001, 2, 1, ZvNumber::numberWithInt(1).get()));
    // The log is a local while the unit lives on in the fixture, so it has to be taken off the
    // unit before the test body ends.
    unit_->removePropertyListener(8001, &log);
}

// The sample rate is also visible through the format property: setting the rate to 48000 changes
// the rate in the description and leaves its other fields at the defaults. The format itself
// cannot be set on this unit.
TEST_F(ZvAudioUnitVolumeTest, SampleRateAndFormatProperties)
{
    PropertyLog log;
    unit_->addPropertyListener(2, &log);
    ZvObjectPtr<ZvObject> value;
    auto rate = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, 2, 0));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->intValue(), 44100);
    ASSERT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(44100).get()));
    EXPECT_EQ(log.calls.size(), 1u) << "told even when the rate did not change";
    ASSERT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(48000).get()));
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, 2, 0));
    ASSERT_TRUE(format);
    Audio::ZvStreamDescription expected = Audio::kZvDefaultStreamDescription;
    expected.sampleRate = 48000;
    EXPECT_EQ(*format->streamDescription(), expected);
    EXPECT_FALSE(unit_->setProperty(8, 2, 0, format.get()));
    // Other scopes get the base answers.
    EXPECT_FALSE(unit_->getProperty(value, 2, 0, 0));
    auto largest = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 15, 2, 0));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->intValue(), 8192);
    // One notification for each of the two accepted rate writes; the refused format write and the
    // reads add none.
    EXPECT_EQ(log.calls.size(), 2u);
    unit_->removePropertyListener(2, &log);
    // The time passed on for a later slice uses the new period.
    unit_->setParameterAtOffset(1, 2, 0, 0.5f, 128);
    CallerBuffers out(2, 256);
    unit_->render(10.0, 0, 256, out.list);
    ASSERT_EQ(input_.calls.size(), 2u);
    EXPECT_NEAR(input_.calls[1].time, 10.0, 1e-9) << "the first slice starts at 0";
}

// Covers a gain jump, a decibel ramp and a surplus third buffer, so that the slicing and silencing
// paths are measured along with plain rendering.
TEST_F(ZvAudioUnitVolumeTest, RenderAllocatesNothing)
{
    unit_->setParameter(1, 2, 0, 0.5f);
    ZvAudioUnitParameterEvent events[2]{};
    // Sets the linear gain to 0.25 at frame 128, before the ramp begins.
    events[0] = {2, 0, 1, kZvParameterEventImmediate, 128, {0.25f}, 0.0f, 0.0f};
    events[1].scope = 2;
    events[1].parameter = 0;
    events[1].eventType = kZvParameterEventRamp;
    events[1].offset = 256;
    // The ramp runs from frame 256 to 768, which lies inside the first 1024-frame render. The
    // three renders after it run without events.
    events[1].duration = 512;
    events[1].startValue = -20.0f;
    events[1].endValue = 0.0f;
    unit_->scheduleParameters(events, 2);
    CallerBuffers out(3, 1024);
    input_.calls.reserve(64);  // the test input's own log must not count
    {
        // Opened after the setup, so that the vectors and buffers created above are not counted.
        TestSupport::RenderAllocationScope scope;
        for (int i = 0; i < 4; ++i)
            unit_->render(0.0, 0, 1024, out.list);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    // Without slicing, four renders would make exactly four pulls.
    EXPECT_GT(input_.calls.size(), 4u) << "events were applied in slices";
}

TEST_F(ZvAudioUnitVolumeTest, SchedulingWhileAnotherThreadRenders)
{
    // The render thread has its own input: the fixture's logs every call.
    unit_->setInput(0, 0, nullptr);
    // Despite its name it writes a constant 1, so an output sample equals the gain applied to it
    // and the range check below becomes a check of the gain.
    class Silence : public ZvAudioUnitRenderer
    {
    public:
        void render(double, uint32_t, uint32_t frames, ZvBufferList* b) noexcept override
        {
            for (uint32_t c = 0; c < b->count; ++c)
                std::fill_n(static_cast<float*>(b->buffers[c].data), frames, 1.0f);
        }
    } source;
    unit_->setInput(0, 0, &source);
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    TestThread renderer([&] {
        CallerBuffers out(2, 256);
        while (!stop.load()) {
            unit_->render(0.0, 0, 256, out.list);
            ++renders;
            // The scheduled gains run from 0 to 1 in quarters, so any mixture of old and new
            // events stays within these bounds. Written as a negation so that NaN, for which both
            // comparisons are false, is caught too.
            for (float s : out.storage[0])
                if (!(s >= 0.0f && s <= 1.0f))
                    std::abort();  // a gain outside the scheduled range, or garbage
        }
    });
    for (int i = 0; i < 500; ++i) {
        // Offsets run up to 699 while a buffer has 256 frames, so some events stay pending over
        // more than one render.
        unit_->setParameterAtOffset(1, 2, 0, static_cast<float>(i % 5) * 0.25f, static_cast<uint32_t>(i * 37 % 700));
        // Every 50th pass switches between three channels and two, so the unit's channel setup
        // also changes under the running render.
        if (i % 50 == 0)
            unit_->setProperty(8001, 2, 0, ZvNumber::numberWithInt(i % 100 == 0 ? 3 : 2).get());
        float v;
        uint32_t o;
        unit_->getScheduledParameter(1, 2, 0, &v, &o);
    }
    // The loop above may finish before the other thread has got going; this makes sure that it has
    // completed at least 50 buffers.
    while (renders.load() < 50)
        std::this_thread::yield();
    stop = true;
    renderer.join();
    EXPECT_GE(renders.load(), 50);
}

} // namespace
