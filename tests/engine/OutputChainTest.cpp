// The output chain as the mixer builds it: a transport read by a renderer, through a DJ
// filter, a matrix mixer bus, the master clock and a volume unit, pulled buffer by buffer as
// the soundcard will pull it. The render allocates and frees nothing, neutral settings pass the
// track through unchanged, and a controlling thread may schedule and change parameters on
// every unit while another thread renders.
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvAudioUnitDjFilter.h"
#include "audio/engine/ZvAudioUnitMatrixMixer.h"
#include "audio/engine/ZvAudioUnitVolume.h"
#include "audio/engine/ZvTransport.h"
#include "foundation/ZvNumber.h"
#include "tests/engine/RampDecoder.h"
#include "tests/engine/UnitTestSupport.h"
#include "tests/support/AllocationHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
using EngineTestSupport::ramp;
using EngineTestSupport::RampDecoder;
using UnitTestSupport::CallerBuffers;

namespace {

// Builds a small playback chain in a fixture and checks the rendered samples, the allocation
// counts and concurrent parameter changes. SetUp wires the chain from the source end to the output
// end, and a test then pulls it from the far end: the fixture's render() asks the volume unit for
// a buffer, and the request travels back through clock, mixer and filter to the transport. Each
// pull also moves the shared render time forward, so only one thread may call render() at a time.
constexpr uint32_t kGlobal = 0;
constexpr uint32_t kInput = 1;
constexpr uint32_t kOutput = 2;
constexpr uint32_t kBuffer = 512;
// Four buffers of 512 make 2048 frames, so the sample comparison starts at frame 2048.
constexpr uint32_t kSettleBuffers = 4;

using Mixer = ZvAudioUnitMatrixMixer;
using Filter = ZvAudioUnitDjFilter;

// What a player does with its transport, reduced to the read.
class TransportSource : public ZvAudioUnitRenderer
{
public:
    // Keeps a plain pointer, so the transport must outlive this source.
    explicit TransportSource(Audio::ZvTransport* transport) : transport_(transport) {}
    void render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        transport_->read(frames, buffers, frames);
    }

private:
    Audio::ZvTransport* transport_;
};

ZvObjectPtr<ZvObject> stereoFloat()
{
    return ZvObjectPtr<ZvObject>(Audio::ZvAudioFormat::formatWithDescription(Audio::kZvDefaultStreamDescription).get());
}

// Packs both channel numbers into one element number, input in the high 16 bits: (1, 1) gives
// 65537. An output of 65536 or more would spill into the input's half.
uint32_t crosspoint(uint32_t input, uint32_t output) { return (input << 16) | output; }

class OutputChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The ASSERTs in SetUp stop at the first unit that fails to build or connect, and
        // GoogleTest then skips the test body, so no test runs on a half-wired chain.
        Accelerate::initializeAccelerate();
        decoder_ = RampDecoder::make(1 << 20);
        transport_ = Audio::ZvTransport::transportWithDecoder(decoder_.get(), nullptr);
        ASSERT_TRUE(transport_);
        source_ = std::make_unique<TransportSource>(transport_.get());

        filter_ = Filter::djFilterUnit();
        mixer_ = Mixer::matrixMixer();
        clock_ = ZvAudioUnitClock::clockUnit();
        volume_ = ZvAudioUnitVolume::volumeUnit();
        ASSERT_TRUE(filter_ && mixer_ && clock_ && volume_);

        ASSERT_TRUE(filter_->setInput(kInput, 0, source_.get()));
        ASSERT_TRUE(mixer_->setProperty(kZvAudioUnitPropertyElementCount, kInput, 0,
                                        ZvNumber::numberWithInt(1).get()));
        ASSERT_TRUE(mixer_->setProperty(kZvAudioUnitPropertyStreamFormat, kOutput, 0, stereoFloat().get()));
        ASSERT_TRUE(mixer_->setProperty(kZvAudioUnitPropertyStreamFormat, kInput, 0, stereoFloat().get()));
        ASSERT_TRUE(mixer_->setInput(kInput, 0, filter_.get()));
        // Opens only the diagonal, left to left and right to right, each at 0 dB, which is a gain
        // of one. The bus gains below are 0 dB too, as the pass-through test needs an unchanged
        // level.
        for (uint32_t c = 0; c < 2; ++c) {
            ASSERT_TRUE(mixer_->setParameter(Mixer::kParameterSwitch, kGlobal, crosspoint(c, c), 1.0f));
            ASSERT_TRUE(mixer_->setParameter(Mixer::kParameterGainDecibels, kGlobal, crosspoint(c, c), 0.0f));
        }
        ASSERT_TRUE(mixer_->setParameter(Mixer::kParameterGainDecibels, kInput, 0, 0.0f));
        ASSERT_TRUE(mixer_->setParameter(Mixer::kParameterSwitch, kInput, 0, 1.0f));
        ASSERT_TRUE(mixer_->setParameter(Mixer::kParameterGainDecibels, kOutput, 0, 0.0f));
        ASSERT_TRUE(mixer_->setParameter(Mixer::kParameterSwitch, kOutput, 0, 1.0f));
        ASSERT_TRUE(clock_->setInput(0, 0, mixer_.get()));
        // The clock counts the frames it passes at the chain's rate.
        ASSERT_TRUE(
            clock_->setProperty(kZvAudioUnitPropertySampleRate, kGlobal, 0, ZvNumber::numberWithInt(44100).get()));
        ASSERT_TRUE(clock_->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, 128.0f));
        ASSERT_TRUE(clock_->start());
        ASSERT_TRUE(volume_->setInput(0, 0, clock_.get()));

        transport_->setPlaying(true, false);
    }

    // Render times are seconds on the soundcard's timeline.
    void render(CallerBuffers& out)
    {
        // Pulls one buffer from the end of the chain, then advances the time by 512 / 44100, about
        // 11.6 ms, so successive buffers adjoin on the timeline.
        volume_->render(time_, 0, kBuffer, out.list);
        time_ += kBuffer / 44100.0;
    }

    // Members are destroyed in reverse order, so these references go from the volume unit back to
    // the decoder, and the source goes before the transport it points to.
    ZvObjectPtr<RampDecoder> decoder_;
    ZvObjectPtr<Audio::ZvTransport> transport_;
    std::unique_ptr<TransportSource> source_;
    ZvObjectPtr<Filter> filter_;
    ZvObjectPtr<Mixer> mixer_;
    ZvObjectPtr<ZvAudioUnitClock> clock_;
    ZvObjectPtr<ZvAudioUnitVolume> volume_;
    double time_ = 1.0;
};

TEST_F(OutputChainTest, NeutralSettingsPassTheTrackThrough)
{
    CallerBuffers out(2, kBuffer);
    for (uint32_t b = 0; b < 12; ++b) {
        render(out);
        if (b < kSettleBuffers)
            continue;  // the start crossfade and the mixer's gain ramps from their defaults
        for (uint32_t i = 0; i < kBuffer; ++i) {
            // The transport began at frame 0, so buffer 4 starts at frame 2048. The right channel
            // is the left one negated, which exposes swapped or mixed channels, and the comparison
            // is exact.
            const int64_t frame = int64_t(b) * kBuffer + i;
            ASSERT_EQ(out.storage[0][i], ramp(frame)) << "frame " << frame;
            ASSERT_EQ(out.storage[1][i], -ramp(frame)) << "frame " << frame;
        }
    }
    float beats = 0.0f;
    ASSERT_TRUE(clock_->getParameter(ZvAudioUnitClock::kParameterBeats, 0, 0, &beats));
    // Twelve buffers were rendered but eleven are expected, about 0.2724 beats: the reading
    // belongs to the start of the latest buffer. One buffer more would add about 0.025, far beyond
    // the tolerance.
    EXPECT_NEAR(beats, 11.0 * kBuffer / 44100.0 * 128.0 / 60.0, 1e-4) << "the clock counted while passing through";
}

TEST_F(OutputChainTest, RenderNeitherAllocatesNorFrees)
{
    ASSERT_TRUE(filter_->setParameter(Filter::kParameterMode, 0, 0, 1.0f));
    ZvAudioUnitParameterEvent ramp{};
    ramp.scope = kOutput;
    ramp.element = 0;
    ramp.parameter = Mixer::kParameterGainDecibels;
    ramp.eventType = kZvParameterEventRamp;
    // The ramp ends at 100 + 1500 = 1600, past one 512-frame buffer, so it has to carry on across
    // several renders.
    ramp.offset = 100;
    ramp.duration = 1500;
    ramp.startValue = -12.0f;
    ramp.endValue = 0.0f;
    mixer_->scheduleParameters(&ramp, 1);
    volume_->setParameterAtOffset(1, kOutput, 0, 0.5f, 300);

    CallerBuffers out(2, kBuffer);
    // Opened after the buffers and the scheduling, whose allocations therefore don't count. The
    // transport calls inside the loop do count, as they run on this same thread.
    TestSupport::RenderAllocationScope scope;
    for (int b = 0; b < 40; ++b) {
        if (b == 10)
            transport_->setPendingPosition(200000);  // a jump, with its crossfade
        if (b == 20) {
            // The loop spans 4096 frames, eight buffers, and twenty renders remain from here.
            transport_->setLoopStart(300000);
            transport_->setLoopEnd(300000 + 4096);
            transport_->setMode(2);
        }
        render(out);
    }
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
    // Each render overwrites the buffers, so this sums the left channel of the last one. A silent
    // chain could pass the allocation checks without doing the work.
    double energy = 0.0;
    for (float x : out.storage[0])
        energy += double(x) * x;
    EXPECT_GT(energy, 0.0) << "the chain produced sound";
}

// A controlling thread changes and schedules parameters on every unit, switches the filter mode
// and changes the mixer's bus count while the render thread pulls the chain; run under
// ThreadSanitizer this finds any unguarded shared state between the two.
TEST_F(OutputChainTest, ControlThreadAndRenderThreadAtOnce)
{
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        CallerBuffers out(2, kBuffer);
        while (!done.load()) {
            render(out);
            // Reports a bad sample without leaving the lambda; a return here would stop the count
            // that the main thread waits on below.
            for (float x : out.storage[0])
                if (!std::isfinite(x))
                    ADD_FAILURE() << "non-finite sample";
            rendered.fetch_add(1);
        }
    });
    // The values cycle with i: gains run from 0 to -9 dB, and offsets from 0 to 299, within one
    // buffer.
    for (int i = 0; i < 300; ++i) {
        const float step = float(i % 10);
        filter_->setParameter(Filter::kParameterMode, 0, 0, float(i % 7));
        filter_->setParameter(Filter::kParameterAmount, 0, uint32_t(i % 7), step / 10.0f);
        mixer_->setParameter(Mixer::kParameterGainDecibels, kInput, 0, -step);
        ZvAudioUnitParameterEvent event{};
        event.scope = kOutput;
        event.parameter = Mixer::kParameterGainDecibels;
        event.eventType = kZvParameterEventImmediate;
        event.offset = int32_t(i % kBuffer);
        event.value = -step;
        mixer_->scheduleParameters(&event, 1);
        volume_->setParameterAtOffset(1, kOutput, 0, step / 10.0f, uint32_t(i % kBuffer));
        clock_->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, 100.0f + step);
        // True six times, at i = 25, 75 and so on to 275. The filter is connected again after the
        // bus count has gone to two and back.
        if (i % 50 == 25) {
            mixer_->setProperty(kZvAudioUnitPropertyElementCount, kInput, 0, ZvNumber::numberWithInt(2).get());
            mixer_->setProperty(kZvAudioUnitPropertyElementCount, kInput, 0, ZvNumber::numberWithInt(1).get());
            mixer_->setInput(kInput, 0, filter_.get());
        }
        std::this_thread::yield();
    }
    // The loop above may end before the other thread has rendered much, so this waits for 50
    // buffers before stopping it. The join must precede the return, since the thread uses this
    // function's locals and the fixture's units.
    while (rendered.load() < 50)
        std::this_thread::yield();
    done = true;
    audio.join();
    EXPECT_GE(rendered.load(), 50);
}

} // namespace
