// The master clock: beats and seconds counted from the frames it renders while it runs (not from
// the render times), restart and freeze, its parameters, properties and time questions,
// pass-through of its input, silence without one, no allocation in render, and changes from one
// thread while another renders.
#include "audio/engine/ZvAudioUnitClock.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;

namespace {

// Writes sample value (frame index + 1) * (channel + 1) and logs every call's arguments.
class RampInput : public ZvAudioUnitRenderer
{
public:
    // Reserved up front so that push_back in render doesn't allocate, which the allocation test
    // would count.
    RampInput() { calls.reserve(64); }
    void render(double time, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        // Past the reserved space further calls go unlogged, as growing the vector would allocate
        // inside render. The samples are still written.
        if (calls.size() < calls.capacity())
            calls.push_back({time, flags, frames, buffers});
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = static_cast<float>((i + 1) * (c + 1));
        }
    }
    struct Call
    {
        double time;
        uint32_t flags;
        uint32_t frames;
        ZvBufferList* buffers;
    };
    std::vector<Call> calls;
};

// Two mono buffers described by one list. The samples start at -7, a value neither the ramp nor
// silence contains, so a sample that render failed to write shows up.
struct Stereo
{
    // The list is malloc'ed with room for two buffer records and freed in the destructor. Its
    // records point into the vectors, so these must not be resized while the list is in use.
    explicit Stereo(uint32_t frames)
        : left(frames, -7.0f), right(frames, -7.0f),
          list(static_cast<ZvBufferList*>(std::malloc(ZvBufferList::byteSizeFor(2))))
    {
        list->count = 2;
        list->buffers[0] = {1, frames * 4, left.data()};
        list->buffers[1] = {1, frames * 4, right.data()};
    }
    ~Stereo() { std::free(list); }
    std::vector<float> left, right;
    ZvBufferList* list;
};

// Packs four characters into one integer, first character highest: "beat" becomes 0x62656174. The
// uint8_t casts keep a negative char from spreading its sign over the higher bytes.
uint32_t code(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

class ZvAudioUnitClockTest : public ::testing::Test
{
protected:
    // Each test begins with a stopped clock that has an input but no sample rate. A test that
    // expects beats or seconds to advance must call setRate and start itself.
    void SetUp() override
    {
        clock_ = ZvAudioUnitClock::clockUnit();
        ASSERT_TRUE(clock_);
        clock_->setInput(0, 0, &input_);
    }
    // Allocates a new output for each call, so tests that look at the samples or count allocations
    // call render directly instead.
    void renderAt(double time, uint32_t frames = 64)
    {
        Stereo out(frames);
        clock_->render(time, 0, frames, out.list);
    }
    void setRate(int32_t rate) { ASSERT_TRUE(clock_->setProperty(2, 0, 0, ZvNumber::numberWithInt(rate).get())); }
    float parameter(uint32_t id, uint32_t element = 0)
    {
        float value = -1.0f;
        EXPECT_TRUE(clock_->getParameter(id, 0, element, &value));
        return value;
    }
    // The info starts with selector 0 and value -1, so the check proves that the selector was
    // written back, and a value left unanswered comes out as -1.
    double timeInfo(const char (&selector)[5])
    {
        ZvAudioUnitTimeInfo info{0, -1.0};
        clock_->getTimeInfo(code(selector), &info);
        EXPECT_EQ(info.selector, code(selector));
        return info.value;
    }

    ZvObjectPtr<ZvAudioUnitClock> clock_;
    RampInput input_;
};

TEST_F(ZvAudioUnitClockTest, TempoIsKeptWithinTheRange)
{
    EXPECT_EQ(parameter(0), 120.0f);
    struct Case
    {
        float set;
        float expected;
    };
    // Both ends of the range, values beyond them and one inside it. NaN needs its own case because
    // comparisons with it are false, so a simple clamp could let it through; here it must become
    // 0.
    for (const Case& c : {Case{300.0f, 240.0f}, Case{-5.0f, 0.0f}, Case{0.0f, 0.0f}, Case{128.5f, 128.5f},
                          Case{240.0f, 240.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        SCOPED_TRACE(c.set);
        EXPECT_TRUE(clock_->setParameter(0, 0, 0, c.set));
        EXPECT_EQ(parameter(0), c.expected);
    }
}

TEST_F(ZvAudioUnitClockTest, ParametersOnlyInTheGlobalScope)
{
    for (uint32_t element = 0; element < 4; ++element) {
        EXPECT_EQ(parameter(1, element), 0.0f);
        EXPECT_TRUE(clock_->setParameter(1, 0, element, 10.0f + element));
    }
    // Read back in a second loop, after the four writes: if the elements shared one slot, each
    // would now read 13.
    for (uint32_t element = 0; element < 4; ++element)
        EXPECT_EQ(parameter(1, element), 10.0f + element);

    float value = 5.0f;
    EXPECT_FALSE(clock_->getParameter(1, 0, 4, &value));
    EXPECT_EQ(value, 0.0f) << "an element past the four reads 0";
    EXPECT_FALSE(clock_->setParameter(1, 0, 4, 1.0f));
    EXPECT_FALSE(clock_->setParameter(3, 0, 0, 1.0f)) << "the beat half is read only";
    EXPECT_FALSE(clock_->setParameter(4, 0, 0, 1.0f));
    EXPECT_FALSE(clock_->getParameter(4, 0, 0, &value));
    // A wrong scope leaves the caller's value at 5, unlike the element past the end above, which
    // overwrites it with 0.
    for (uint32_t scope : {1u, 2u}) {
        value = 5.0f;
        EXPECT_FALSE(clock_->getParameter(0, scope, 0, &value));
        EXPECT_EQ(value, 5.0f);
        EXPECT_FALSE(clock_->setParameter(0, scope, 0, 90.0f));
    }
    EXPECT_EQ(parameter(0), 120.0f);
    EXPECT_FALSE(clock_->getParameter(0, 0, 0, nullptr));
}

TEST_F(ZvAudioUnitClockTest, HalfASecondOfFramesAddsOneBeat)
{
    setRate(44100);
    ASSERT_TRUE(clock_->start());
    renderAt(10.0, 22050);
    EXPECT_EQ(timeInfo("beat"), 0.0) << "the count stands at the start of the render";
    EXPECT_EQ(timeInfo("host"), 10.0);
    // A render's frames are added when the next one begins. This call adds the first 22050 frames:
    // 22050 / 44100 = 0.5 s, and at 120 BPM, or 2 beats a second, that is 1 beat.
    renderAt(10.5, 22050);
    EXPECT_NEAR(timeInfo("beat"), 1.0, 1e-9);
    EXPECT_NEAR(timeInfo("habt"), 2.0, 1e-9);
    EXPECT_NEAR(timeInfo("secs"), 0.5, 1e-12);
    EXPECT_EQ(timeInfo("host"), 10.5);
    EXPECT_NEAR(parameter(2), 1.0f, 1e-6f);
    renderAt(11.0, 44100);
    // A short render whose purpose is to bring in the 44100 frames before it: 22050 + 22050 +
    // 44100 = 88200. Its own 64 frames are not in the count yet.
    renderAt(12.0, 64);
    EXPECT_NEAR(timeInfo("samp"), 88200.0, 1e-6) << "2 s at 44100 Hz";
    EXPECT_NEAR(timeInfo("beat"), 4.0, 1e-9);
}

// What the clock counts is the audio it rendered, which is what the decks played: time passing
// without a render (an xrun), renders coming late or all at one time move it no differently, and
// the "host" time is the last render's own, for those that measure from it into the buffer.
TEST_F(ZvAudioUnitClockTest, CountsTheFramesRenderedWhateverTheirTimes)
{
    constexpr uint32_t kBuffer = 512;
    const double buffer = double(kBuffer) / 44100.0;
    struct Case
    {
        const char* name;
        std::vector<double> times;
    };
    const Case cases[] = {
        {"on time", {1.0, 1.0 + buffer, 1.0 + 2 * buffer, 1.0 + 3 * buffer, 1.0 + 4 * buffer, 1.0 + 5 * buffer}},
        {"buffers skipped",
         {1.0, 1.0 + buffer, 1.0 + 5 * buffer, 1.0 + 6 * buffer, 1.0 + 40 * buffer, 1.0 + 41 * buffer}},
        {"late", {1.0, 1.0 + buffer + 0.004, 1.0 + 2 * buffer + 0.009, 1.0 + 3 * buffer + 0.02, 1.0 + 4 * buffer + 0.02,
                  1.0 + 5 * buffer + 0.031}},
        {"early after late", {1.0, 1.0 + 3 * buffer, 1.0 + 3.2 * buffer, 1.0 + 3.4 * buffer, 1.0 + 5 * buffer,
                              1.0 + 5.1 * buffer}},
        {"all at time 0", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock for each case, so that no count carries over. It replaces the one from
        // SetUp, so input and rate have to be set again.
        clock_ = ZvAudioUnitClock::clockUnit();
        clock_->setInput(0, 0, &input_);
        setRate(44100);
        ASSERT_TRUE(clock_->start());
        for (double time : c.times)
            renderAt(time, kBuffer);
        // Every render but the last is counted.
        const double counted = double(c.times.size() - 1) * kBuffer;
        // Six renders of 512 frames give 5 * 512 = 2560 counted frames in each case, about 0.058 s
        // or 0.116 beat.
        EXPECT_NEAR(timeInfo("samp"), counted, 1e-6);
        EXPECT_NEAR(timeInfo("secs"), counted / 44100.0, 1e-12);
        EXPECT_NEAR(timeInfo("beat"), counted / 44100.0 * 2.0, 1e-9) << "120 BPM";
        EXPECT_EQ(timeInfo("host"), c.times.back());
    }
}

TEST_F(ZvAudioUnitClockTest, CountsNothingWithoutASampleRate)
{
    ASSERT_TRUE(clock_->start());
    renderAt(1.0, 22050);
    renderAt(1.5, 22050);
    EXPECT_EQ(timeInfo("beat"), 0.0);
    EXPECT_EQ(timeInfo("secs"), 0.0);
    EXPECT_EQ(timeInfo("host"), 1.5);
    setRate(44100);
    // The rate is known now, but the frames waiting to be added are from the render at 1.5, made
    // without one. Only the next call adds frames rendered at 44100 Hz.
    renderAt(2.0, 22050);
    EXPECT_EQ(timeInfo("beat"), 0.0) << "the render before the rate was known counts nothing";
    renderAt(2.5, 22050);
    EXPECT_NEAR(timeInfo("beat"), 1.0, 1e-9);
}

TEST_F(ZvAudioUnitClockTest, TempoSetsTheBeatRate)
{
    setRate(44100);
    clock_->setParameter(0, 0, 0, 90.0f);
    clock_->start();
    // 90 BPM is 1.5 beats a second. Two of these three one-second renders are counted by the check
    // below, which gives 3 beats.
    renderAt(1.0, 44100);
    renderAt(2.0, 44100);
    renderAt(3.0, 44100);
    EXPECT_NEAR(timeInfo("beat"), 3.0, 1e-9);
    // Set while the third render is still waiting to be added. That second keeps the tempo it was
    // rendered at, so the beat goes from 3 to 4.5 before it stops.
    clock_->setParameter(0, 0, 0, 0.0f);
    renderAt(4.0, 44100);
    EXPECT_NEAR(timeInfo("beat"), 4.5, 1e-9) << "the render before the change was at 90 BPM";
    renderAt(5.0, 44100);
    EXPECT_NEAR(timeInfo("beat"), 4.5, 1e-9) << "tempo 0 holds the beat";
    EXPECT_NEAR(timeInfo("secs"), 4.0, 1e-12) << "while time goes on";
}

TEST_F(ZvAudioUnitClockTest, BeatHalfFollowsTheFraction)
{
    setRate(44100);
    clock_->start();
    // 0.1 s at 120 BPM is 0.2 beat.
    renderAt(100.0, 4410);
    // The beat after each render is 0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, and the half is 1 from
    // a fraction of 0.5 up. The fifth entry also guards rounding: a sum just under 1.0 would read
    // as the second half.
    const float expected[] = {0, 0, 1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i) {
        renderAt(100.0 + 0.1 * (i + 1), 4410);
        EXPECT_EQ(parameter(3), expected[i]) << "render " << i;
    }
}

TEST_F(ZvAudioUnitClockTest, StopFreezesAndStartCountsAfresh)
{
    setRate(44100);
    clock_->start();
    renderAt(1.0, 44100);
    renderAt(2.0, 44100);
    renderAt(3.0, 44100);
    const double beats = timeInfo("beat");
    ASSERT_NEAR(beats, 4.0, 1e-9);
    // The third render has not been added yet, and stopping drops it: the seconds stay at 2 rather
    // than reaching 3.
    EXPECT_TRUE(clock_->stop());
    renderAt(4.0, 44100);
    renderAt(12.0, 44100);
    // Compared exactly, since a frozen count must not change even by a rounding step.
    EXPECT_EQ(timeInfo("beat"), beats);
    EXPECT_NEAR(timeInfo("secs"), 2.0, 1e-12);
    clock_->start();
    // The render made while stopped must not leak into the new run, so the count is still 0 here.
    // The next call adds 11025 frames, 0.25 s or half a beat.
    renderAt(12.0, 11025);
    EXPECT_EQ(timeInfo("beat"), 0.0);
    EXPECT_EQ(timeInfo("secs"), 0.0);
    renderAt(12.25, 11025);
    EXPECT_NEAR(timeInfo("beat"), 0.5, 1e-9);
}

TEST_F(ZvAudioUnitClockTest, NothingIsCountedBeforeTheStart)
{
    renderAt(1.0);
    renderAt(2.0);
    EXPECT_EQ(timeInfo("beat"), 0.0);
    // The host time stays at 0 too: renders before the start don't record their time.
    EXPECT_EQ(timeInfo("host"), 0.0);
}

TEST_F(ZvAudioUnitClockTest, ADeckTakesOverTheBeatPosition)
{
    setRate(44100);
    clock_->start();
    renderAt(1.0, 22050);
    renderAt(1.5, 22050);
    // Replaces the 1 beat counted so far. 7.25 and its double are exact in binary, so the two
    // checks below can compare for equality. The render at 1.5 is still waiting and adds its 1
    // beat at the next call, giving 8.25.
    EXPECT_TRUE(clock_->setParameter(2, 0, 0, 7.25f));
    EXPECT_EQ(timeInfo("beat"), 7.25);
    EXPECT_EQ(timeInfo("habt"), 14.5);
    renderAt(2.0, 22050);
    EXPECT_NEAR(timeInfo("beat"), 8.25, 1e-9) << "the frames rendered since are added to what the deck set";
}

TEST_F(ZvAudioUnitClockTest, UnknownTimeSelectorLeavesTheValue)
{
    EXPECT_EQ(ZvAudioUnitClock::kTimeBeats, code("beat"));
    EXPECT_EQ(ZvAudioUnitClock::kTimeHalfBeats, code("habt"));
    EXPECT_EQ(ZvAudioUnitClock::kTimeHost, code("host"));
    EXPECT_EQ(ZvAudioUnitClock::kTimeSamples, code("samp"));
    EXPECT_EQ(ZvAudioUnitClock::kTimeSeconds, code("secs"));
    ZvAudioUnitTimeInfo info{0, 42.0};
    // An unknown selector is still written back, but the value stays as the caller set it, so a
    // caller can't take the returned selector as a sign of an answer.
    clock_->getTimeInfo(code("tmpo"), &info);
    EXPECT_EQ(info.selector, code("tmpo"));
    EXPECT_EQ(info.value, 42.0);
    clock_->getTimeInfo(code("beat"), nullptr);
}

TEST_F(ZvAudioUnitClockTest, SampleRateProperty)
{
    ZvObjectPtr<ZvObject> value;
    auto rate = ZvDynamicCast<ZvNumber>(clock_->getProperty(value, 2, 0, 0));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->unsignedIntValue(), 0u);
    EXPECT_TRUE(clock_->setProperty(2, 1, 5, ZvNumber::numberWithInt(48000).get())) << "any scope and element";
    // Set under scope 1, element 5 and read under scope 2, element 3: the unit holds a single
    // rate.
    rate = ZvDynamicCast<ZvNumber>(clock_->getProperty(value, 2, 2, 3));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->unsignedIntValue(), 48000u);
    // Text is refused even when it spells a number. The 48000 set above must survive this and the
    // other refusals, as the timing check at the end relies on it.
    EXPECT_FALSE(clock_->setProperty(2, 0, 0, ZvString::stringWithUTF8String("44100").get()));
    EXPECT_FALSE(clock_->setProperty(2, 0, 0, nullptr));
    EXPECT_FALSE(clock_->setProperty(15, 0, 0, ZvNumber::numberWithInt(1).get()));
    auto largest = ZvDynamicCast<ZvNumber>(clock_->getProperty(value, 15, 0, 0));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->intValue(), 8192);
    EXPECT_FALSE(clock_->getProperty(value, 999, 0, 0));

    clock_->start();
    renderAt(1.0, 24000);
    renderAt(1.5);
    EXPECT_NEAR(timeInfo("samp"), 24000.0, 1e-6);
    EXPECT_NEAR(timeInfo("secs"), 0.5, 1e-12) << "24000 frames at 48000 Hz";
}

// The clock is not started here, so passing the input through doesn't depend on it running.
TEST_F(ZvAudioUnitClockTest, RendersItsInputUnchanged)
{
    Stereo out(256);
    clock_->render(3.25, 0x10, 256, out.list);
    ASSERT_EQ(input_.calls.size(), 1u);
    EXPECT_EQ(input_.calls[0].time, 3.25);
    EXPECT_EQ(input_.calls[0].flags, 0x10u);
    EXPECT_EQ(input_.calls[0].frames, 256u);
    // The input gets the caller's own list and writes straight into it, with no buffer in between.
    EXPECT_EQ(input_.calls[0].buffers, out.list);
    for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(out.left[i], float(i + 1));
        ASSERT_EQ(out.right[i], float(2 * (i + 1)));
    }
}

TEST_F(ZvAudioUnitClockTest, RendersSilenceWithoutAnInput)
{
    // Scope 1 and element 7 differ from those used in SetUp, yet this removes that input: there is
    // just one.
    EXPECT_TRUE(clock_->setInput(1, 7, nullptr));
    setRate(44100);
    clock_->start();
    Stereo out(22050);
    clock_->render(1.0, 0, 22050, out.list);
    clock_->render(1.5, 0, 22050, out.list);
    for (uint32_t i = 0; i < 22050; ++i) {
        ASSERT_EQ(out.left[i], 0.0f);
        ASSERT_EQ(out.right[i], 0.0f);
    }
    EXPECT_NEAR(timeInfo("beat"), 1.0, 1e-9) << "the clock counts with no input too";
    EXPECT_TRUE(input_.calls.empty());
    // Without an output list the call still moves the clock on: it adds the render at 1.5, which
    // makes 44100 frames, 1 s or 2 beats.
    clock_->render(2.0, 0, 22050, nullptr);
    EXPECT_NEAR(timeInfo("beat"), 2.0, 1e-9);
}

TEST_F(ZvAudioUnitClockTest, RenderAllocatesNothing)
{
    clock_->start();
    // Built before the counting scope opens, because its vectors and list allocate.
    Stereo out(512);
    TestSupport::RenderAllocationScope scope;
    for (int i = 0; i < 8; ++i)
        clock_->render(1.0 + i * 0.01, 0, 512, out.list);
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
}

TEST_F(ZvAudioUnitClockTest, ChangesWhileAnotherThreadRenders)
{
    class Ones : public ZvAudioUnitRenderer
    {
    public:
        // A constant signal allows just two legal sample values, 1 from this input or 0 with none,
        // whatever moment the input is swapped at.
        void render(double, uint32_t, uint32_t frames, ZvBufferList* b) noexcept override
        {
            for (uint32_t c = 0; c < b->count; ++c)
                std::fill_n(static_cast<float*>(b->buffers[c].data), frames, 1.0f);
        }
    } ones;
    clock_->setInput(0, 0, &ones);
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    TestThread renderer([&] {
        Stereo out(256);
        double time = 1.0;
        while (!stop.load()) {
            clock_->render(time, 0, 256, out.list);
            time += 256.0 / 44100.0;
            ++renders;
            for (float s : out.left)
                if (s != 0.0f && s != 1.0f)
                    std::abort();  // neither the input nor silence
        }
    });
    // The intervals differ so that the changes meet in many combinations. The clock starts at
    // multiples of 100 and stops at the 50s between; the input is removed at multiples of 400 and
    // put back 200 steps later.
    for (int i = 0; i < 2000; ++i) {
        clock_->setParameter(0, 0, 0, static_cast<float>(60 + i % 180));
        clock_->setParameter(1, 0, static_cast<uint32_t>(i % 4), static_cast<float>(i));
        if (i % 7 == 0)
            clock_->setParameter(2, 0, 0, 0.5f);
        if (i % 50 == 0)
            (i % 100 == 0) ? clock_->start() : clock_->stop();
        if (i % 200 == 0)
            clock_->setInput(0, 0, i % 400 == 0 ? nullptr : &ones);
        if (i % 300 == 0)
            clock_->setProperty(2, 0, 0, ZvNumber::numberWithInt(i % 600 == 0 ? 48000 : 44100).get());
        // The values read here aren't checked, as they depend on timing. The reads are there to
        // run against the render thread.
        ZvAudioUnitTimeInfo info{};
        clock_->getTimeInfo(ZvAudioUnitClock::kTimeHalfBeats, &info);
        float beatHalf = 0.0f;
        clock_->getParameter(3, 0, 0, &beatHalf);
    }
    // The loop's last switch, at i = 1950, was a stop, and a stopped clock would add nothing more.
    clock_->start();
    const int seen = renders.load();
    // Waits for more than 20 further renders, so that several begin after the start and their
    // frames are counted. Stopping at once could leave the seconds at 0.
    awaitState([&] { return renders.load() > seen + 20; });
    stop = true;
    // The thread uses the local input, flag and counter by reference, so it must end before they
    // go out of scope.
    renderer.join();
    EXPECT_TRUE(std::isfinite(timeInfo("beat")));
    EXPECT_GT(timeInfo("secs"), 0.0);
}

} // namespace
