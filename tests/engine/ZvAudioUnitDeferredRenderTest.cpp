// The deferred render unit: its properties and parameters, output one buffer behind the input,
// silence when the worker is late or not ready, the worker's start on the controlling thread
// and its end at destruction, the load figures, the overload message from the watcher, and a
// render path that neither allocates nor frees.
#include "audio/engine/ZvAudioUnitDeferredRender.h"

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformThreadPriority.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TestThread.h"
#include "tests/support/ZvTestGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;
using Unit = ZvAudioUnitDeferredRender;

namespace {

constexpr ZvStreamDescription kStereo = Audio::kZvDefaultStreamDescription;
constexpr ZvStreamDescription kInterleavedStereo{
    44100, Audio::kZvFormatLinearPcm, Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
constexpr float kMarker = -7.0f;

ZvStreamDescription withRate(ZvStreamDescription description, uint32_t rate)
{
    description.sampleRate = rate;
    return description;
}

// The sample an input lane holds at `frame` of its own timeline: a lane is a buffer of a
// non-interleaved list or a channel of an interleaved one, so every output sample names the
// lane and frame it came from.
float rampSample(uint32_t lane, uint32_t frame) { return 1.0f + static_cast<float>(lane * 100000 + frame); }

// An input that writes the ramp, counts its calls and notes the thread it runs on. Optional
// hooks: a gate to hold it, and a minimum time to spend, so that a render takes measurably long.
class RampInput : public ZvAudioUnitRenderer
{
public:
    void render(double, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        entered.store(true);
        if (gate)
            gate->wait();
        if (busySeconds > 0.0) {
            const double until = ZvTimeNow() + busySeconds;
            while (ZvTimeNow() < until) {
            }
        }
        {
            std::lock_guard hold(mutex);
            threadId = std::this_thread::get_id();
            scheduling = Platform::currentThreadScheduling();
            frameCounts.push_back(frames);
            lastFlags = flags;
        }
        uint32_t lane = 0;
        for (uint32_t b = 0; b < buffers->count; ++b) {
            const Audio::ZvBufferRecord& record = buffers->buffers[b];
            EXPECT_GE(record.byteSize, frames * record.channels * sizeof(float));
            auto* out = static_cast<float*>(record.data);
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < record.channels; ++c)
                    out[i * record.channels + c] = rampSample(lane + c, produced + i);
            lane += record.channels;
        }
        produced += frames;
        calls.fetch_add(1);
        if (destroyed && destroyed->load())
            renderedAfterDestruction.store(true);
    }

    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> renderedAfterDestruction{false};
    std::atomic<bool>* destroyed = nullptr;
    ZvTestGate* gate = nullptr;
    double busySeconds = 0.0;
    uint32_t produced = 0;  // worker only

    std::mutex mutex;
    std::thread::id threadId;
    Platform::ThreadScheduling scheduling;
    std::vector<uint32_t> frameCounts;
    uint32_t lastFlags = 99;
};

// A caller's output list laid out for `description` with room for `capacity` frames, every
// sample set to the marker, so that a test sees exactly what render wrote.
struct Output
{
    Output(const ZvStreamDescription& description, uint32_t capacity)
        : buffers(Audio::ZvAudioBuffers::buffersWithFormat(description, capacity)), capacity(capacity)
    {
        mark();
    }
    void mark()
    {
        ZvBufferList* list = buffers->bufferList();
        for (uint32_t b = 0; b < list->count; ++b) {
            auto* samples = static_cast<float*>(list->buffers[b].data);
            for (uint32_t i = 0; i < list->buffers[b].byteSize / sizeof(float); ++i)
                samples[i] = kMarker;
        }
    }
    ZvBufferList* list() { return buffers->bufferList(); }
    // Sample of `lane` at `frame`, lanes numbered as rampSample numbers them.
    float at(uint32_t lane, uint32_t frame)
    {
        ZvBufferList* l = list();
        for (uint32_t b = 0; b < l->count; ++b) {
            const uint32_t channels = l->buffers[b].channels;
            if (lane < channels)
                return static_cast<float*>(l->buffers[b].data)[frame * channels + lane];
            lane -= channels;
        }
        return 12345.0f;
    }
    uint32_t lanes()
    {
        uint32_t n = 0;
        for (uint32_t b = 0; b < list()->count; ++b)
            n += list()->buffers[b].channels;
        return n;
    }
    ZvObjectPtr<Audio::ZvAudioBuffers> buffers;
    uint32_t capacity;
};

// Checks frames [0, frames) of every lane against `expected(lane, frame)`, and that frames from
// `frames` to the capacity still hold the marker.
void expectOutput(Output& out, uint32_t frames, const std::function<float(uint32_t, uint32_t)>& expected)
{
    for (uint32_t lane = 0; lane < out.lanes(); ++lane) {
        for (uint32_t i = 0; i < out.capacity; ++i) {
            const float want = i < frames ? expected(lane, i) : kMarker;
            ASSERT_EQ(out.at(lane, i), want) << "lane " << lane << " frame " << i;
        }
    }
}

void expectSilence(Output& out, uint32_t frames)
{
    expectOutput(out, frames, [](uint32_t, uint32_t) { return 0.0f; });
}

// Waits until the worker has handed over a buffer. The condition turns ready just before the
// worker lets go of the hand-off lock, and a render in that moment finds the buffer not yet
// ready; reading the format takes that lock, so it returns once the hand-over is complete.
void awaitWorkerReady(Unit& unit)
{
    awaitState([&] { return unit.handOffCondition() == Unit::kConditionReady; });
    ZvObjectPtr<ZvObject> value;
    unit.getProperty(value, kZvAudioUnitPropertyStreamFormat, 0, 0);
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class ZvAudioUnitDeferredRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit_ = Unit::deferredRenderUnit();
        ASSERT_TRUE(unit_);
    }
    bool setFormat(const ZvStreamDescription& description)
    {
        auto format = Audio::ZvAudioFormat::formatWithDescription(description);
        return unit_->setProperty(kZvAudioUnitPropertyStreamFormat, 0, 0, format.get());
    }
    // Format, then input: the worker starts on this thread and is ready when this returns.
    void run(const ZvStreamDescription& description)
    {
        ASSERT_TRUE(setFormat(description));
        ASSERT_TRUE(unit_->setInput(0, 0, &input_));
        ASSERT_EQ(unit_->handOffCondition(), Unit::kConditionReady);
    }
    void awaitReady() { awaitWorkerReady(*unit_); }
    float parameter(uint32_t id)
    {
        float value = 12345.0f;
        EXPECT_TRUE(unit_->getParameter(id, 0, 0, &value));
        return value;
    }

    RampInput input_;
    ZvObjectPtr<Unit> unit_;
};

// ---- Properties and parameters

TEST_F(ZvAudioUnitDeferredRenderTest, PropertiesIgnoreScopeAndElement)
{
    ASSERT_TRUE(setFormat(withRate(kStereo, 48000)));
    auto inKey = ZvString::stringWithUTF8String("ZvAudioUnitInChannels");
    auto outKey = ZvString::stringWithUTF8String("ZvAudioUnitOutChannels");
    for (uint32_t scope : {0u, 1u, 2u}) {
        for (uint32_t element : {0u, 3u}) {
            SCOPED_TRACE(testing::Message() << "scope " << scope << " element " << element);
            ZvObjectPtr<ZvObject> value;
            auto rate = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, scope, element));
            ASSERT_TRUE(rate);
            EXPECT_EQ(rate->unsignedIntValue(), 48000u);

            auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, scope, element));
            ASSERT_TRUE(format);
            EXPECT_EQ(*format->streamDescription(), withRate(kStereo, 48000));

            auto elements = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, scope, element));
            ASSERT_TRUE(elements);
            EXPECT_EQ(elements->intValue(), 1);

            auto channels = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, 13, scope, element));
            ASSERT_TRUE(channels);
            EXPECT_EQ(channels->count(), 2u);
            for (const ZvString* key : {inKey.get(), outKey.get()}) {
                auto* number = dynamic_cast<ZvNumber*>(channels->objectForKey(key));
                ASSERT_NE(number, nullptr);
                EXPECT_EQ(number->intValue(), 1);
            }

            // Ids the unit does not answer go to the base.
            auto largest = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 15, scope, element));
            ASSERT_TRUE(largest);
            EXPECT_EQ(largest->intValue(), 8192);
            EXPECT_FALSE(unit_->getProperty(value, 9999, scope, element));
        }
    }
}

TEST_F(ZvAudioUnitDeferredRenderTest, FormatIsZeroUntilSet)
{
    ZvObjectPtr<ZvObject> value;
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, 0, 0));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), ZvStreamDescription{});
    auto rate = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, 0, 0));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->intValue(), 0);
}

TEST_F(ZvAudioUnitDeferredRenderTest, SetRateTellsListenersWithScopeAndElement)
{
    struct Listener : ZvAudioUnitPropertyListener
    {
        void propertyChanged(ZvAudioUnit* unit, uint32_t id, uint32_t scope, uint32_t element) override
        {
            heard.push_back({unit, id, scope, element});
        }
        struct Heard
        {
            ZvAudioUnit* unit;
            uint32_t id, scope, element;
        };
        std::vector<Heard> heard;
    } listener;
    ASSERT_TRUE(unit_->addPropertyListener(2, &listener));
    ASSERT_TRUE(unit_->setProperty(2, 1, 4, ZvNumber::numberWithInt(96000).get()));
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].unit, unit_.get());
    EXPECT_EQ(listener.heard[0].id, 2u);
    EXPECT_EQ(listener.heard[0].scope, 1u);
    EXPECT_EQ(listener.heard[0].element, 4u);
    ZvObjectPtr<ZvObject> value;
    EXPECT_EQ(ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, 0, 0))->intValue(), 96000);

    // Setting the format does not tell them; removal stops the calls.
    ASSERT_TRUE(setFormat(kStereo));
    EXPECT_EQ(listener.heard.size(), 1u);
    ASSERT_TRUE(unit_->removePropertyListener(2, &listener));
    ASSERT_TRUE(unit_->setProperty(2, 0, 0, ZvNumber::numberWithInt(44100).get()));
    EXPECT_EQ(listener.heard.size(), 1u);
}

TEST_F(ZvAudioUnitDeferredRenderTest, RefusedProperties)
{
    auto format = Audio::ZvAudioFormat::defaultFormat();
    auto number = ZvNumber::numberWithInt(48000);
    EXPECT_FALSE(unit_->setProperty(2, 0, 0, format.get())) << "a rate must be a number";
    EXPECT_FALSE(unit_->setProperty(2, 0, 0, nullptr));
    EXPECT_FALSE(unit_->setProperty(8, 0, 0, number.get())) << "a format must be a format";
    EXPECT_FALSE(unit_->setProperty(8, 0, 0, nullptr));
    EXPECT_FALSE(unit_->setProperty(13, 0, 0, number.get()));
    EXPECT_FALSE(unit_->setProperty(8001, 0, 0, number.get()));
    EXPECT_EQ(unit_->handOffCondition(), Unit::kConditionIdle) << "a refused format starts nothing";
}

TEST_F(ZvAudioUnitDeferredRenderTest, ParametersAnswerOnlyTheirIds)
{
    EXPECT_EQ(parameter(0), 0.0f);
    EXPECT_EQ(parameter(1), 0.0f);
    EXPECT_EQ(parameter(2), 0.0f);
    for (uint32_t id : {3u, 4u, 100u}) {
        float value = 5.0f;
        EXPECT_FALSE(unit_->getParameter(id, 0, 0, &value));
        EXPECT_EQ(value, 5.0f);
        EXPECT_FALSE(unit_->setParameter(id, 0, 0, 1.0f));
    }
    for (uint32_t id : {0u, 1u}) {
        EXPECT_FALSE(unit_->setParameter(id, 0, 0, 1.0f)) << "the load figures are read-only";
    }
    EXPECT_FALSE(unit_->getParameter(0, 0, 0, nullptr));
    EXPECT_TRUE(unit_->setParameter(2, 2, 7, 1.0f)) << "setting the overload only clears it";
    EXPECT_EQ(parameter(2), 0.0f);
}

TEST(ZvAudioUnitDeferredRenderPeriod, WholeBuffersPerSecondAndZeroGuards)
{
    struct Case
    {
        uint32_t rate, frames;
        double period;
    };
    const Case cases[] = {
        {44100, 441, 1.0 / 100}, {44100, 512, 1.0 / 86},  // 86.13 buffers a second count as 86
        {48000, 256, 1.0 / 187}, {1, 1, 1.0},             {8000000, 1, 1.0 / 8000000},
        {48000, 0, 0.0},                                   // a 0-frame period would divide by zero
        {100, 441, 0.0},                                   // less than one buffer a second
        {0, 64, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        EXPECT_DOUBLE_EQ(Unit::bufferPeriod(c.rate, c.frames), c.period);
    }
}

// ---- Starting the worker

TEST_F(ZvAudioUnitDeferredRenderTest, RenderNeverStartsTheWorker)
{
    Output out(kStereo, 256);
    onOtherThread([&] {
        for (int i = 0; i < 3; ++i)
            unit_->render(0.0, 0, 256, out.list());
    });
    expectSilence(out, 256);
    EXPECT_EQ(unit_->handOffCondition(), Unit::kConditionIdle);
}

TEST_F(ZvAudioUnitDeferredRenderTest, WorkerStartsOnTheCallingThread)
{
    struct Trigger
    {
        const char* name;
        std::function<bool(Unit&, RampInput&)> call;
    };
    const Trigger triggers[] = {
        {"start", [](Unit& u, RampInput&) { return u.start(); }},
        {"setInput", [](Unit& u, RampInput& in) { return u.setInput(2, 9, &in); }},
        {"format", [](Unit& u, RampInput&) {
             auto format = Audio::ZvAudioFormat::formatWithDescription(kStereo);
             return u.setProperty(8, 0, 0, format.get());
         }},
    };
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        RampInput input;
        auto unit = Unit::deferredRenderUnit();
        ASSERT_EQ(unit->handOffCondition(), Unit::kConditionIdle);
        ASSERT_TRUE(trigger.call(*unit, input));
        // Ready when the call returns: the audio thread finds a worker waiting for it.
        EXPECT_EQ(unit->handOffCondition(), Unit::kConditionReady);
        EXPECT_TRUE(unit->start()) << "a second start keeps the one worker";
        EXPECT_EQ(unit->handOffCondition(), Unit::kConditionReady);

        // The other two settings, then two cycles: the input runs on the worker, which is
        // neither this thread nor the audio thread.
        auto format = Audio::ZvAudioFormat::formatWithDescription(kStereo);
        ASSERT_TRUE(unit->setProperty(8, 0, 0, format.get()));
        ASSERT_TRUE(unit->setInput(0, 0, &input));
        Output out(kStereo, 64);
        std::thread::id audioThread;
        for (int cycle = 0; cycle < 2; ++cycle) {
            awaitWorkerReady(*unit);
            onOtherThread([&] {
                audioThread = std::this_thread::get_id();
                unit->render(0.0, 5, 64, out.list());
            });
        }
        awaitWorkerReady(*unit);
        std::lock_guard hold(input.mutex);
        ASSERT_EQ(input.calls.load(), 2);
        EXPECT_NE(input.threadId, std::this_thread::get_id());
        EXPECT_NE(input.threadId, audioThread);
        EXPECT_EQ(input.lastFlags, 0u) << "the worker renders with flags 0";
        // Real time where the system grants it, else the normal level, never below it.
        EXPECT_TRUE(input.scheduling.realTime || input.scheduling.nice <= 0) << input.scheduling.nice;
    }
}

// ---- The hand-off

struct DelayCase
{
    const char* name;
    ZvStreamDescription format;
    uint32_t frames;
};

class ZvAudioUnitDeferredRenderDelay : public ZvAudioUnitDeferredRenderTest, public ::testing::WithParamInterface<DelayCase>
{
};

TEST_P(ZvAudioUnitDeferredRenderDelay, OutputIsTheInputOneBufferLater)
{
    const DelayCase& c = GetParam();
    run(c.format);
    // Room for more than asked, so the test sees that nothing past the call's frames is written.
    Output out(c.format, c.frames + 16);
    constexpr uint32_t kCycles = 5;
    for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        awaitReady();
        out.mark();
        unit_->render(0.0, 0, c.frames, out.list());
        if (cycle == 0) {
            expectSilence(out, c.frames);  // nothing rendered yet
        } else {
            // The frames the input produced during the previous cycle.
            const uint32_t first = (cycle - 1) * c.frames;
            expectOutput(out, c.frames, [&](uint32_t lane, uint32_t i) { return rampSample(lane, first + i); });
        }
    }
    awaitReady();
    EXPECT_EQ(input_.calls.load(), static_cast<int>(kCycles));
    std::lock_guard hold(input_.mutex);
    for (uint32_t frames : input_.frameCounts)
        EXPECT_EQ(frames, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Formats, ZvAudioUnitDeferredRenderDelay,
                         ::testing::Values(DelayCase{"OneFrame", kStereo, 1}, DelayCase{"Block64", kStereo, 64},
                                           DelayCase{"Block441", kStereo, 441},
                                           DelayCase{"Largest", kStereo, 8192},
                                           DelayCase{"Interleaved", kInterleavedStereo, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZvAudioUnitDeferredRenderTest, ChangingFrameCountsNeverReadPastTheBuffer)
{
    run(kStereo);
    // Each call plays what the previous call asked for: fewer frames leave silence after them,
    // more are cut, and a call past the largest buffer gets silence beyond it.
    const uint32_t calls[] = {256, 512, 128, 10000, 300};
    Output out(kStereo, 10000);
    uint32_t played = 0;  // input frames consumed by earlier outputs
    uint32_t previous = 0;
    for (uint32_t n : calls) {
        SCOPED_TRACE(n);
        awaitReady();
        out.mark();
        unit_->render(0.0, 0, n, out.list());
        const uint32_t rendered = std::min(previous, Unit::kMaximumFrames);
        expectOutput(out, n, [&](uint32_t lane, uint32_t i) {
            return i < rendered ? rampSample(lane, played + i) : 0.0f;
        });
        played += rendered;
        previous = n;
    }
}

TEST_F(ZvAudioUnitDeferredRenderTest, OutputBuffersBeyondTheFormatAreSilenced)
{
    ZvStreamDescription mono = kStereo;
    mono.channelsPerFrame = 1;
    run(mono);
    Output out(kStereo, 96);
    unit_->render(0.0, 0, 96, out.list());
    awaitReady();
    out.mark();
    unit_->render(0.0, 0, 96, out.list());
    expectOutput(out, 96, [](uint32_t lane, uint32_t i) { return lane == 0 ? rampSample(0, i) : 0.0f; });
}

TEST_F(ZvAudioUnitDeferredRenderTest, ZeroFramesAndNullListDoNothing)
{
    run(kStereo);
    Output out(kStereo, 64);
    unit_->render(0.0, 0, 0, out.list());
    unit_->render(0.0, 0, 64, nullptr);
    expectOutput(out, 0, [](uint32_t, uint32_t) { return 0.0f; });  // every sample still the marker
    EXPECT_EQ(unit_->handOffCondition(), Unit::kConditionReady) << "no buffer was taken";
    EXPECT_EQ(input_.calls.load(), 0);

    // The next real calls run as usual.
    unit_->render(0.0, 0, 64, out.list());
    awaitReady();
    unit_->render(0.0, 0, 64, out.list());
    expectOutput(out, 64, [](uint32_t lane, uint32_t i) { return rampSample(lane, i); });
}

TEST_F(ZvAudioUnitDeferredRenderTest, SilenceWithoutInputOrFormat)
{
    // Input but no format: nothing can be rendered, so every call is silence.
    ASSERT_TRUE(unit_->setInput(0, 0, &input_));
    Output out(kStereo, 128);
    for (int i = 0; i < 3; ++i) {
        awaitReady();
        out.mark();
        unit_->render(0.0, 0, 128, out.list());
        expectSilence(out, 128);
    }
    EXPECT_EQ(input_.calls.load(), 0);

    // A format and no input: the worker renders silence, never the previous contents.
    auto other = Unit::deferredRenderUnit();
    auto format = Audio::ZvAudioFormat::formatWithDescription(kStereo);
    ASSERT_TRUE(other->setProperty(8, 0, 0, format.get()));
    for (int i = 0; i < 3; ++i) {
        awaitWorkerReady(*other);
        out.mark();
        other->render(0.0, 0, 128, out.list());
        expectSilence(out, 128);
    }
}

TEST_F(ZvAudioUnitDeferredRenderTest, FormatChangeDropsTheBufferOfTheOldFormat)
{
    run(kStereo);
    Output stereo(kStereo, 64);
    unit_->render(0.0, 0, 64, stereo.list());
    awaitReady();
    ASSERT_TRUE(setFormat(kInterleavedStereo));
    Output interleaved(kInterleavedStereo, 64);
    unit_->render(0.0, 0, 64, interleaved.list());
    expectSilence(interleaved, 64);
    awaitReady();
    unit_->render(0.0, 0, 64, interleaved.list());
    // The input's second call, now into one interleaved buffer.
    expectOutput(interleaved, 64, [](uint32_t lane, uint32_t i) { return rampSample(lane, 64 + i); });
}

TEST_F(ZvAudioUnitDeferredRenderTest, LateWorkerGivesSilenceAndTheWatcherReports)
{
    ZvTestGate gate;
    input_.gate = &gate;
    run(kStereo);
    StderrCapture capture;
    Output out(kStereo, 128);
    unit_->render(0.0, 0, 128, out.list());  // hands the worker its first buffer
    awaitState([&] { return input_.entered.load(); });

    // The audio thread holds stderr's lock: were it to print, it would never return.
    ::flockfile(stderr);
    onOtherThread([&] {
        for (int i = 0; i < 2; ++i) {
            out.mark();
            unit_->render(0.0, 0, 128, out.list());
        }
    });
    EXPECT_EQ(capture.peek(), "") << "nothing printed while the watcher cannot write";
    ::funlockfile(stderr);
    expectSilence(out, 128);  // never the device's previous contents
    awaitState([&] { return occurrences(capture.peek(), Unit::kOverloadMessage) == 2; });

    // Once the worker has caught up, the buffer it was late with plays, then the stream goes on.
    gate.open();
    awaitReady();
    out.mark();
    unit_->render(0.0, 0, 128, out.list());
    expectOutput(out, 128, [](uint32_t lane, uint32_t i) { return rampSample(lane, i); });
    awaitReady();
    unit_->render(0.0, 0, 128, out.list());
    expectOutput(out, 128, [](uint32_t lane, uint32_t i) { return rampSample(lane, 128 + i); });
    unit_ = nullptr;  // the watcher has ended: nothing more can be printed
    EXPECT_EQ(occurrences(capture.peek(), Unit::kOverloadMessage), 2u);
    EXPECT_EQ(capture.peek(), std::string(Unit::kOverloadMessage) + Unit::kOverloadMessage);
}

TEST_F(ZvAudioUnitDeferredRenderTest, NothingRenderedYetIsSilenceWithoutMessage)
{
    StderrCapture capture;
    run(kStereo);
    Output out(kStereo, 64);
    unit_->render(0.0, 0, 64, out.list());  // ready, but nothing rendered yet
    expectSilence(out, 64);
    awaitReady();
    ZvTestGate gate;
    input_.gate = &gate;
    unit_->render(0.0, 0, 64, out.list());  // the worker now waits inside the input
    awaitState([&] { return input_.entered.load(); });
    // A format change from a controlling thread waits for that render, then drops its buffer.
    TestThread control([&] { setFormat(kStereo); });
    out.mark();
    unit_->render(0.0, 0, 64, out.list());  // late: the one message
    expectSilence(out, 64);
    gate.open();
    control.join();
    awaitReady();
    out.mark();
    unit_->render(0.0, 0, 64, out.list());
    expectSilence(out, 64);  // the buffer of the old format is not played
    unit_ = nullptr;
    EXPECT_EQ(occurrences(capture.peek(), Unit::kOverloadMessage), 1u);
}

// ---- Load figures

TEST_F(ZvAudioUnitDeferredRenderTest, RenderLoadFigures)
{
    struct Case
    {
        uint32_t rate, frames, buffersPerSecond;
        int overload;  // 1 or 0 when certain, -1 when the figure depends on the machine
    };
    // The input spends at least 0.2 ms, longer than 1/8,000,000 s and far shorter than 1 s.
    const Case cases[] = {
        {8000000, 1, 8000000, 1}, {44100, 441, 100, -1}, {44100, 512, 86, -1}, {1, 1, 1, 0},
        {100, 441, 0, 0},  // less than a buffer a second: no period, so no load and no overload
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        RampInput input;
        input.busySeconds = 0.0002;
        auto unit = Unit::deferredRenderUnit();
        auto format = Audio::ZvAudioFormat::formatWithDescription(withRate(kStereo, c.rate));
        ASSERT_TRUE(unit->setProperty(8, 0, 0, format.get()));
        ASSERT_TRUE(unit->setInput(0, 0, &input));
        Output out(kStereo, c.frames);
        unit->render(0.0, 0, c.frames, out.list());
        awaitWorkerReady(*unit);

        float seconds = -1, load = -1, overload = -1;
        ASSERT_TRUE(unit->getParameter(0, 0, 0, &seconds));
        ASSERT_TRUE(unit->getParameter(1, 1, 3, &load));
        ASSERT_TRUE(unit->getParameter(2, 2, 0, &overload));
        EXPECT_GE(seconds, 0.0002f);
        EXPECT_NEAR(load, seconds * 100.0 * c.buffersPerSecond, 1e-4 * load + 1e-6);
        if (c.overload >= 0)
            EXPECT_EQ(overload, static_cast<float>(c.overload));
        else
            EXPECT_EQ(overload, load > 100.0f ? 1.0f : 0.0f);

        // The flag stays until cleared.
        ASSERT_TRUE(unit->setParameter(2, 0, 0, 0.0f));
        ASSERT_TRUE(unit->getParameter(2, 0, 0, &overload));
        EXPECT_EQ(overload, 0.0f);
    }
}

// ---- Destruction

TEST_F(ZvAudioUnitDeferredRenderTest, DestructionWhileRenderingWaitsForTheWorker)
{
    ZvTestGate gate;
    std::atomic<bool> destroyed{false};
    input_.gate = &gate;
    input_.destroyed = &destroyed;
    run(kStereo);
    Output out(kStereo, 256);
    unit_->render(0.0, 0, 256, out.list());
    awaitState([&] { return input_.entered.load(); });

    TestThread owner([&, unit = std::move(unit_)]() mutable {
        unit = nullptr;  // the last reference
        destroyed.store(true);
    });
    gate.open();  // the render in progress finishes, then the worker ends
    owner.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(input_.renderedAfterDestruction.load()) << "the unit went while the worker rendered";
    EXPECT_EQ(input_.calls.load(), 1);
}

TEST_F(ZvAudioUnitDeferredRenderTest, DestructionInEveryState)
{
    // Never started; started and ready; waiting for a buffer to be taken.
    unit_ = nullptr;
    for (int taken = 0; taken < 2; ++taken) {
        RampInput input;
        auto unit = Unit::deferredRenderUnit();
        auto format = Audio::ZvAudioFormat::formatWithDescription(kStereo);
        ASSERT_TRUE(unit->setProperty(8, 0, 0, format.get()));
        ASSERT_TRUE(unit->setInput(0, 0, &input));
        if (taken) {
            Output out(kStereo, 32);
            unit->render(0.0, 0, 32, out.list());
        }
        unit = nullptr;
        // A render already asked for may be skipped, but nothing runs once the unit is gone.
        const int calls = input.calls.load();
        EXPECT_LE(calls, taken);
        std::this_thread::yield();
        EXPECT_EQ(input.calls.load(), calls);
    }
}

// ---- Real-time safety

TEST_F(ZvAudioUnitDeferredRenderTest, RenderNeitherAllocatesNorFrees)
{
    ZvTestGate gate;
    Output out(kStereo, 512);
    {
        // Not started: silence.
        TestSupport::RenderAllocationScope scope;
        unit_->render(0.0, 0, 512, out.list());
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    run(kStereo);
    for (int cycle = 0; cycle < 4; ++cycle) {
        awaitReady();
        TestSupport::RenderAllocationScope scope;
        unit_->render(0.0, 0, 512, out.list());  // ready, then copies
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    awaitReady();
    input_.gate = &gate;
    unit_->render(0.0, 0, 512, out.list());
    awaitState([&] { return input_.entered.load(); });
    {
        // Late: silence and the count for the watcher.
        StderrCapture capture;
        TestSupport::RenderAllocationScope scope;
        unit_->render(0.0, 0, 512, out.list());
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
        gate.open();
        unit_ = nullptr;
    }
}

TEST_F(ZvAudioUnitDeferredRenderTest, ControlThreadChangesWhileAudioThreadRenders)
{
    RampInput second;
    run(kStereo);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    TestThread audio([&] {
        Output out(kStereo, 256);
        for (int i = 0; i < 3000; ++i) {
            out.mark();
            unit_->render(0.0, 0, 256, out.list());
            // Every buffer is whole: silence, or 256 consecutive frames of one input.
            const float first = out.at(0, 0);
            for (uint32_t lane = 0; lane < 2; ++lane) {
                for (uint32_t f = 0; f < 256; ++f) {
                    const float want = first == 0.0f ? 0.0f : first + static_cast<float>(lane * 100000 + f);
                    if (out.at(lane, f) != want) {
                        ADD_FAILURE() << "cycle " << i << " lane " << lane << " frame " << f;
                        return;
                    }
                }
            }
            if (first != 0.0f)
                delivered.fetch_add(1);
            std::this_thread::yield();
        }
        done.store(true);
    });
    TestThread control([&] {
        int step = 0;
        while (!done.load()) {
            switch (step++ % 4) {
            case 0: unit_->setInput(0, 0, step % 8 < 4 ? &second : &input_); break;
            case 1: setFormat(withRate(kStereo, step % 3 ? 44100 : 48000)); break;
            case 2: unit_->setProperty(2, 0, 0, ZvNumber::numberWithInt(44100).get()); break;
            default: {
                float value;
                unit_->getParameter(1, 0, 0, &value);
                unit_->setParameter(2, 0, 0, 0.0f);
                ZvObjectPtr<ZvObject> property;
                unit_->getProperty(property, 8, 0, 0);
                break;
            }
            }
            std::this_thread::yield();
        }
    });
    audio.join();
    control.join();
    EXPECT_GT(delivered.load(), 0) << "some buffers got through";
    unit_ = nullptr;  // before `second`, which the worker may still render
}

} // namespace
