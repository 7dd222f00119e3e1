// The matrix mixer: its mix against a plain reference sum of generated inputs, the gain law,
// crosspoint ramps (direct and scheduled), pre/post meters, properties, refused ids, silence
// where nothing is mixed, no allocation in render, and structural changes while another thread
// renders.
#include "audio/engine/ZvAudioUnitMatrixMixer.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/engine/UnitTestSupport.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/TestThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;

using UnitTestSupport::CallerBuffers;
using UnitTestSupport::PropertyLog;
using UnitTestSupport::ParameterLog;

namespace {

using Mixer = ZvAudioUnitMatrixMixer;

// Scope numbers given to every parameter and property call here. The meaning of the element
// argument depends on the scope: in the global scope it is a packed crosspoint, in the input scope
// a bus index, and in the output scope 0 for the master.
constexpr uint32_t kGlobal = 0;
constexpr uint32_t kInput = 1;
constexpr uint32_t kOutput = 2;

// Sample `frame` of channel `channel` of bus `bus`: a deterministic pattern of both signs, below
// full scale, different for every bus and channel.
float generated(uint32_t bus, uint32_t channel, uint32_t frame)
{
    // Unsigned arithmetic wraps instead of overflowing, so any frame number is allowed. The step
    // of 7 shares no factor with 101, so a channel visits all 101 values before it repeats.
    const uint32_t k = frame * 7u + channel * 13u + bus * 31u;
    // The remainder is made signed before 50 is taken off, or small values would wrap to huge
    // ones. The result lies in -50/64 to 50/64, at most 0.78125 in magnitude, and is exact in a
    // float. Bus 1, channel 0, frame 0 gives k = 31 and so -19/64 = -0.296875.
    return static_cast<float>(static_cast<int32_t>(k % 101u) - 50) / 64.0f;
}

// Feeds one bus with `generated` on its own timeline, or with a constant when one is set;
// logs each call in storage reserved up front, so it allocates nothing while rendering.
class BusSource : public ZvAudioUnitRenderer
{
public:
    explicit BusSource(uint32_t bus) : bus_(bus) { calls.reserve(4096); }
    void render(double sampleTime, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        // Once the reserved 4096 entries are used up, further calls are rendered but not logged,
        // because a growing vector would allocate in the render path. Logging reads the first
        // buffer, so the list must hold at least one.
        if (calls.size() < calls.capacity())
            calls.push_back({sampleTime, flags, frames, buffers->count, buffers->buffers[0].byteSize});
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = useConstant ? constant : generated(bus_, c, produced + i);
        }
        // Advanced only after all channels are filled, so the channels of one call share the same
        // frame range.
        produced += frames;
    }
    struct Call
    {
        double time;
        uint32_t flags;
        uint32_t frames;
        uint32_t buffers;
        // Size of the first buffer only; the other buffers of the call are not logged.
        uint32_t byteSize;
    };
    std::vector<Call> calls;
    // Position on this source's own timeline, independent of the sampleTime it is given. Tests
    // read it just before a render to learn which generated frames that render will consume.
    uint32_t produced = 0;
    bool useConstant = false;
    float constant = 0.0f;

private:
    uint32_t bus_;
};

// Changes only the channel count of the default description. The byte sizes stay as they are,
// since in a non-interleaved format they describe one channel.
ZvStreamDescription floatFormat(uint32_t channels)
{
    ZvStreamDescription d = Audio::kZvDefaultStreamDescription;
    d.channelsPerFrame = channels;
    return d;
}

// Returns an owning pointer to the base type. Callers pass its get() straight into setProperty,
// and the temporary keeps the object alive until that full expression ends.
ZvObjectPtr<ZvObject> formatObject(const ZvStreamDescription& d)
{
    return ZvObjectPtr<ZvObject>(Audio::ZvAudioFormat::formatWithDescription(d).get());
}

ZvObjectPtr<ZvObject> numberObject(int32_t n) { return ZvObjectPtr<ZvObject>(ZvNumber::numberWithInt(n).get()); }

// Packs the input row into the high 16 bits and the output channel into the low 16, so
// crosspoint(2, 1) is 0x20001. The input counts channels across all buses in bus order, not buses:
// with a stereo bus 0, row 2 is the first channel of bus 1. An output of 65536 or more would spill
// into the row.
uint32_t crosspoint(uint32_t input, uint32_t output) { return (input << 16) | output; }

class ZvAudioUnitMatrixMixerTest : public ::testing::Test
{
protected:
    // Each test gets its own mixer, so gains, buses and listeners do not carry over. A failed
    // assertion here keeps the test body from running on a null unit.
    void SetUp() override
    {
        Accelerate::initializeAccelerate();
        unit_ = Mixer::matrixMixer();
        ASSERT_TRUE(unit_);
    }

    // Buses with the given channel counts (0: the format is never set), each fed by its own
    // source, and `outputs` output channels.
    void configure(const std::vector<uint32_t>& busChannels, uint32_t outputs)
    {
        // The bus count has to come first, because formats and inputs for a bus that does not
        // exist are refused. Note that a failed ASSERT in this helper, as in set and connect, only
        // returns from the helper; the calling test goes on.
        ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(int32_t(busChannels.size())).get()));
        ASSERT_TRUE(unit_->setProperty(8, kOutput, 0, formatObject(floatFormat(outputs)).get()));
        sources_.clear();
        for (uint32_t b = 0; b < busChannels.size(); ++b) {
            sources_.push_back(std::make_unique<BusSource>(b));
            // A count of 0 leaves out only the format. The source is still attached below, which
            // lets a test prove that such a bus is never pulled.
            if (busChannels[b]) {
                ASSERT_TRUE(unit_->setProperty(8, kInput, b, formatObject(floatFormat(busChannels[b])).get()));
            }
            ASSERT_TRUE(unit_->setInput(kInput, b, sources_.back().get()));
        }
    }
    void set(uint32_t id, uint32_t scope, uint32_t element, float value)
    {
        ASSERT_TRUE(unit_->setParameter(id, scope, element, value)) << id << " " << scope << " " << element;
    }
    float get(uint32_t id, uint32_t scope, uint32_t element)
    {
        // An unlikely start value, so a getter that answers true without writing anything shows up
        // in the caller's comparison.
        float v = 12345.0f;
        EXPECT_TRUE(unit_->getParameter(id, scope, element, &v)) << id << " " << scope << " " << element;
        return v;
    }
    // Both writes are needed: a new crosspoint is off and has a gain of 0, so either one alone
    // would leave it silent. The gain does not act at once; the next render ramps to it, which is
    // why many tests render a warm-up buffer first.
    void connect(uint32_t input, uint32_t output, float decibels = 0.0f)
    {
        set(Mixer::kParameterSwitch, kGlobal, crosspoint(input, output), 1.0f);
        set(Mixer::kParameterGainDecibels, kGlobal, crosspoint(input, output), decibels);
    }

    ZvObjectPtr<Mixer> unit_;
    // Indexed by bus number and kept for the whole test, since the unit is handed plain pointers
    // and the tests inspect calls and produced after rendering.
    std::vector<std::unique_ptr<BusSource>> sources_;
};

// ---- The mix against a reference sum

struct Connection
{
    // A row counted over the channels of all buses, as in crosspoint, not a bus index.
    uint32_t input;
    uint32_t output;
    float decibels;
    bool on;
};

// busChannels, busDecibels and busOn run in parallel, one entry for each bus. The test indexes all
// three with the bus number and without a range check, so they must have the same length.
struct MixCase
{
    const char* name;
    std::vector<uint32_t> busChannels;  // 0: a bus whose format is never set (2 channels by default)
    uint32_t outputs;
    std::vector<float> busDecibels;
    std::vector<bool> busOn;
    std::vector<Connection> connections;
    float masterDecibels;
    bool masterOn;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

// The reference's own gain law, in double: -45 dB and below is true silence, everything above is
// 10^(dB/20). So -6 dB gives about 0.501 and -45 dB gives 0 rather than 0.0056.
double gainOfDecibels(float db) { return db <= -45.0f ? 0.0 : std::pow(10.0, double(db) * 0.05); }

// Connections name rows, so they must be read against the bus widths. In the third case the widths
// 1, 2 and 4 give bus 0 row 0, bus 1 rows 1 and 2, and bus 2 rows 3 to 6. Bus 1 is off, which
// leaves output 2 silent, and output 0 receives row 0 and row 3 while row 4 at -45 dB adds
// nothing.
const MixCase kMixCases[] = {
    {"one stereo bus straight through", {2}, 2, {0}, {true}, {{0, 0, 0, true}, {1, 1, 0, true}}, 0, true},
    {"two buses summed with bus and master gains",
     {2, 2}, 2, {-6, 3}, {true, true},
     {{0, 0, 0, true}, {1, 1, 0, true}, {2, 0, -3, true}, {3, 1, -12, true}}, -3, true},
    {"mono, stereo and four channels into four outputs, one bus off",
     {1, 2, 4}, 4, {0, -2, 1}, {true, false, true},
     {{0, 0, 0, true}, {0, 1, -6, true}, {1, 2, 0, true}, {2, 2, 0, true}, {3, 3, -20, true},
      {4, 0, -45, true}, {5, 1, 2, true}, {6, 3, 0, false}, {3, 0, 0, true}},
     0, true},
    {"a crosspoint switched off adds nothing", {2}, 2, {0}, {true}, {{0, 0, 0, false}, {1, 1, -1, true}}, 0, true},
    {"master off silences everything", {2, 1}, 2, {0, 0}, {true, true}, {{0, 0, 0, true}, {2, 1, 0, true}}, 0, false},
    {"a bus without a format keeps its default two rows and stays silent",
     {2, 0, 1}, 2, {0, 0, 0}, {true, true, true},
     {{0, 0, 0, true}, {2, 0, 0, true}, {3, 1, 0, true}, {4, 1, -6, true}}, 0, true},
    {"more outputs than connections: unconnected outputs are silent", {1}, 3, {0}, {true}, {{0, 1, 0, true}}, 6, true},
};

class ZvAudioUnitMatrixMixerReferenceTest : public ZvAudioUnitMatrixMixerTest, public ::testing::WithParamInterface<MixCase>
{
};

TEST_P(ZvAudioUnitMatrixMixerReferenceTest, MatchesPlainSum)
{
    const MixCase& c = GetParam();
    configure(c.busChannels, c.outputs);
    // Bus settings go in after configure has created the buses; a write to a missing element would
    // be refused.
    for (uint32_t b = 0; b < c.busChannels.size(); ++b) {
        set(Mixer::kParameterGainDecibels, kInput, b, c.busDecibels[b]);
        set(Mixer::kParameterSwitch, kInput, b, c.busOn[b] ? 1.0f : 0.0f);
    }
    for (const Connection& x : c.connections) {
        set(Mixer::kParameterSwitch, kGlobal, crosspoint(x.input, x.output), x.on ? 1.0f : 0.0f);
        set(Mixer::kParameterGainDecibels, kGlobal, crosspoint(x.input, x.output), x.decibels);
    }
    set(Mixer::kParameterGainDecibels, kOutput, 0, c.masterDecibels);
    set(Mixer::kParameterSwitch, kOutput, 0, c.masterOn ? 1.0f : 0.0f);

    // The first buffer ramps the crosspoints to their gains; the second is steady.
    constexpr uint32_t frames = 300;
    CallerBuffers warmUp(c.outputs, frames);
    unit_->render(0.0, 0, frames, warmUp.list);
    // Where each timeline stands before the measured render. Reading it from the sources spares
    // the reference any assumption about which buses were pulled during the warm-up; a bus without
    // a format still stands at 0.
    std::vector<uint32_t> starts;
    for (auto& s : sources_)
        starts.push_back(s->produced);
    CallerBuffers out(c.outputs, frames);
    unit_->render(double(frames), 0, frames, out.list);

    // Input rows in bus order; a bus without a format has two rows and no samples.
    struct Row
    {
        uint32_t bus, channel;
        bool audible;
    };
    std::vector<Row> rows;
    for (uint32_t b = 0; b < c.busChannels.size(); ++b) {
        // A bus without a format still occupies two rows and shifts the rows of the buses after
        // it. With widths 2, 0 and 1, the mono bus is row 4, not row 2.
        const uint32_t channels = c.busChannels[b] ? c.busChannels[b] : 2;
        for (uint32_t ch = 0; ch < channels; ++ch)
            rows.push_back({b, ch, c.busChannels[b] != 0});
    }
    const double master = c.masterOn ? gainOfDecibels(c.masterDecibels) : 0.0;
    for (uint32_t k = 0; k < c.outputs; ++k) {
        for (uint32_t i = 0; i < frames; ++i) {
            double sum = 0.0;
            for (const Connection& x : c.connections) {
                // at() throws if a table entry names a row the buses do not have, instead of
                // reading past the end.
                const Row& row = rows.at(x.input);
                // A connection counts only if it feeds this output, is switched on, and comes from
                // a bus that has samples and is itself on. Everything else must add exactly
                // nothing.
                if (x.output != k || !x.on || !row.audible || !c.busOn[row.bus])
                    continue;
                sum += double(generated(row.bus, row.channel, starts[row.bus] + i)) *
                       gainOfDecibels(c.busDecibels[row.bus]) * gainOfDecibels(x.decibels);
            }
            // The reference sums in double while the mixer works in float, so a small absolute
            // tolerance covers the rounding. The tests that expect exact equality use gains whose
            // float result is known.
            ASSERT_NEAR(out.storage[k][i], sum * master, 2e-5) << c.name << ": output " << k << " frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MatrixMixer, ZvAudioUnitMatrixMixerReferenceTest, ::testing::ValuesIn(kMixCases));

// The caller's flags value of 99 must not reach the sources: each receives its bus index in that
// argument, while the sample time is passed through unchanged. The buffers offered match the bus
// format, one for each channel at 4 bytes a frame.
TEST_F(ZvAudioUnitMatrixMixerTest, BusesArePulledOnceWithTheirIndexAsFlags)
{
    configure({2, 0, 1}, 2);
    CallerBuffers out(2, 256);
    unit_->render(512.0, 99, 256, out.list);
    ASSERT_EQ(sources_[0]->calls.size(), 1u);
    EXPECT_EQ(sources_[0]->calls[0].flags, 0u);
    EXPECT_EQ(sources_[0]->calls[0].buffers, 2u);
    EXPECT_EQ(sources_[0]->calls[0].byteSize, 256u * 4u);
    EXPECT_DOUBLE_EQ(sources_[0]->calls[0].time, 512.0);
    EXPECT_TRUE(sources_[1]->calls.empty()) << "a bus renders only once a format gave it buffers";
    ASSERT_EQ(sources_[2]->calls.size(), 1u);
    EXPECT_EQ(sources_[2]->calls[0].flags, 2u);
    EXPECT_EQ(sources_[2]->calls[0].buffers, 1u);
}

// Guards the case where the bus that would normally start the mix is off. The output must then be
// cleared before bus 1 is added, or the caller's old contents would end up in the sum. The
// comparison is exact because both the bus and the warmed-up crosspoint have a gain of 1.
TEST_F(ZvAudioUnitMatrixMixerTest, FirstBusOffWritesSilenceThatTheSecondAddsTo)
{
    configure({1, 1}, 1);
    connect(0, 0);
    connect(1, 0);
    set(Mixer::kParameterSwitch, kInput, 0, 0.0f);
    CallerBuffers warmUp(1, 128);
    unit_->render(0.0, 0, 128, warmUp.list);
    // Read after the warm-up, so the comparison starts at the first frame the second render
    // consumes.
    const uint32_t start = sources_[1]->produced;
    CallerBuffers out(1, 128);  // holds a marker, never to be added to
    unit_->render(0.0, 0, 128, out.list);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(out.storage[0][i], generated(1, 0, start + i)) << i;
}

TEST_F(ZvAudioUnitMatrixMixerTest, NoBusWritesSilence)
{
    CallerBuffers out(2, 128);
    unit_->render(0.0, 0, 128, out.list);
    for (const auto& buffer : out.storage)
        for (float s : buffer)
            ASSERT_EQ(s, 0.0f);
    // Buses without formats (no channels mixed) are the same.
    ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(2).get()));
    // A new buffer set is used, so the zeros from the first render cannot satisfy these checks.
    CallerBuffers again(2, 64);
    unit_->render(0.0, 0, 64, again.list);
    EXPECT_EQ(again.storage[0][0], 0.0f);
    EXPECT_EQ(again.storage[1][63], 0.0f);
}

TEST_F(ZvAudioUnitMatrixMixerTest, SurplusOutputBuffersAreSilenced)
{
    // The mixer has two output channels and the caller offers four buffers, then one. The number
    // of buffers in the list, not the format, bounds what may be written.
    configure({2}, 2);
    connect(0, 0);
    connect(1, 1);
    CallerBuffers out(4, 200);
    unit_->render(0.0, 0, 200, out.list);
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(out.storage[2][i], 0.0f);
        ASSERT_EQ(out.storage[3][i], 0.0f);
    }
    // With unity gains the mix stays within 0.78125 of zero, so -7 can never be a mixed sample.
    EXPECT_NE(out.storage[0][199], -7.0f);
    // Fewer buffers than output channels: only those are written.
    CallerBuffers one(1, 64);
    unit_->render(0.0, 0, 64, one.list);
    EXPECT_NE(one.storage[0][10], -7.0f);
}

// The first render leaves samples in the bus's buffers and brings the crosspoint to full gain. If
// a bus without a source were mixed without being cleared, those old samples would be heard again
// in the second render.
TEST_F(ZvAudioUnitMatrixMixerTest, BusWithoutRendererIsSilentNotAReplay)
{
    configure({1}, 1);
    connect(0, 0);
    CallerBuffers first(1, 128);
    unit_->render(0.0, 0, 128, first.list);
    ASSERT_TRUE(unit_->setInput(kInput, 0, nullptr));
    CallerBuffers second(1, 128);
    unit_->render(0.0, 0, 128, second.list);
    for (float s : second.storage[0])
        ASSERT_EQ(s, 0.0f);
}

// A request above the maximum is not cut down to fit: no source is pulled and the whole buffer is
// cleared. The last index checked is past the maximum, which shows that the silence covers the
// surplus frames too.
TEST_F(ZvAudioUnitMatrixMixerTest, OversizedRenderIsSilence)
{
    configure({1}, 1);
    connect(0, 0);
    CallerBuffers out(1, Mixer::kMaximumFrames + 64);
    unit_->render(0.0, 0, Mixer::kMaximumFrames + 64, out.list);
    EXPECT_TRUE(sources_[0]->calls.empty());
    EXPECT_EQ(out.storage[0][0], 0.0f);
    EXPECT_EQ(out.storage[0][Mixer::kMaximumFrames + 63], 0.0f);
}

// ---- Gain law

struct GainLawCase
{
    float decibels;
    float linear;     // the stored gain
    float readBack;   // dB read back; NaN: amplitudeToDecibels(linear)
};

// The casts fix the order of rounding: dB times 0.05 in double, rounded to float, raised in
// double, rounded to float again. The test compares with exact equality, so another order could
// fail by the last bit. -44.9 sits just above the floor and must still give a nonzero gain, while
// -80 reads back as -45 because only the linear gain is kept.
const GainLawCase kGainLaw[] = {
    {-45.0f, 0.0f, -45.0f},
    {-80.0f, 0.0f, -45.0f},
    {0.0f, 1.0f, 0.0f},
    {-6.0f, static_cast<float>(std::pow(10.0, double(static_cast<float>(-6.0 * 0.05)))), NAN},
    {6.0f, static_cast<float>(std::pow(10.0, double(static_cast<float>(6.0 * 0.05)))), NAN},
    {-44.9f, static_cast<float>(std::pow(10.0, double(static_cast<float>(double(-44.9f) * 0.05)))), NAN},
};

TEST_F(ZvAudioUnitMatrixMixerTest, GainLawInEveryScope)
{
    configure({2}, 2);
    // One element for each scope that has a gain. crosspoint(1, 0) exists only because configure
    // gave the bus two channels.
    const std::array<std::pair<uint32_t, uint32_t>, 3> places{{{kGlobal, crosspoint(1, 0)}, {kInput, 0}, {kOutput, 0}}};
    for (auto [scope, element] : places) {
        for (const GainLawCase& c : kGainLaw) {
            SCOPED_TRACE(testing::Message() << "scope " << scope << " dB " << c.decibels);
            set(Mixer::kParameterGainDecibels, scope, element, c.decibels);
            EXPECT_EQ(get(Mixer::kParameterGain, scope, element), c.linear);
            // Except at the listed exact values, decibels are recomputed from the stored linear
            // gain, so the number read back need not equal the number written.
            const float expected = std::isnan(c.readBack) ? amplitudeToDecibels(c.linear) : c.readBack;
            EXPECT_EQ(get(Mixer::kParameterGainDecibels, scope, element), expected);
        }
        set(Mixer::kParameterGain, scope, element, 0.25f);
        EXPECT_EQ(get(Mixer::kParameterGain, scope, element), 0.25f);
        EXPECT_FLOAT_EQ(get(Mixer::kParameterGainDecibels, scope, element), amplitudeToDecibels(0.25f));
        // The check above uses the same conversion function on both sides and would pass even if
        // that function were wrong. This one ties it to the real figure, 20 log10(0.25) = -12.04.
        EXPECT_NEAR(get(Mixer::kParameterGainDecibels, scope, element), -12.04f, 0.05f);
    }
}

TEST_F(ZvAudioUnitMatrixMixerTest, SwitchesReadOneOrZero)
{
    configure({1}, 1);
    EXPECT_EQ(get(Mixer::kParameterSwitch, kGlobal, crosspoint(0, 0)), 0.0f) << "new crosspoints are off";
    EXPECT_EQ(get(Mixer::kParameterGain, kGlobal, crosspoint(0, 0)), 0.0f);
    EXPECT_EQ(get(Mixer::kParameterSwitch, kInput, 0), 1.0f);
    EXPECT_EQ(get(Mixer::kParameterSwitch, kOutput, 0), 1.0f);
    EXPECT_EQ(get(Mixer::kParameterGain, kInput, 0), 1.0f);
    EXPECT_EQ(get(Mixer::kParameterGain, kOutput, 0), 1.0f);
    // Fractional, negative and large values all count as on. Truncating to an integer would turn
    // 0.5 into off.
    for (float v : {0.5f, -1.0f, 7.0f}) {
        set(Mixer::kParameterSwitch, kGlobal, crosspoint(0, 0), v);
        EXPECT_EQ(get(Mixer::kParameterSwitch, kGlobal, crosspoint(0, 0)), 1.0f) << v;
        set(Mixer::kParameterSwitch, kGlobal, crosspoint(0, 0), 0.0f);
        EXPECT_EQ(get(Mixer::kParameterSwitch, kGlobal, crosspoint(0, 0)), 0.0f);
    }
}

// ---- Refused ids and elements

struct RefusedCase
{
    uint32_t id;
    uint32_t scope;
    uint32_t element;
    bool writesZero;  // the refusal also writes 0
};

// Two kinds of refusal. An id the scope does not know, on an element that exists, answers false
// and writes 0. A missing element or scope answers false and leaves the caller's variable alone.
// Both kinds must also refuse the write.
const RefusedCase kRefused[] = {
    {3, kGlobal, 0, true},           {1000, kGlobal, 0, true},  {5000, kGlobal, 0, true},
    {3, kInput, 0, true},            {999, kInput, 0, true},    {9000, kInput, 0, true},
    {3, kOutput, 0, true},           {999, kOutput, 0, true},   {9000, kOutput, 0, true},
    {0, kGlobal, crosspoint(2, 0), false},  // no such input channel
    {1, kGlobal, crosspoint(0, 2), false},  // no such output channel
    {0, kInput, 1, false},                  // no such bus
    {1000, kInput, 1, false},
    {0, 3, 0, false},                       // no such scope
};

TEST_F(ZvAudioUnitMatrixMixerTest, UnknownIdsAndElementsAnswerFalse)
{
    configure({2}, 2);
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " scope " << c.scope << " element " << c.element);
        // Differs from 0, so a written zero and an untouched variable can be told apart.
        float v = 5.0f;
        EXPECT_FALSE(unit_->getParameter(c.id, c.scope, c.element, &v));
        EXPECT_EQ(v, c.writesZero ? 0.0f : 5.0f);
        EXPECT_FALSE(unit_->setParameter(c.id, c.scope, c.element, 0.5f));
    }
    // Meters are read only.
    for (uint32_t id : {1000u, 4001u, 8000u}) {
        EXPECT_FALSE(unit_->setParameter(id, kInput, 0, 0.5f));
        EXPECT_FALSE(unit_->setParameter(id, kOutput, 0, 0.5f));
    }
    EXPECT_FALSE(unit_->getParameter(0, kOutput, 0, nullptr));
    EXPECT_EQ(get(Mixer::kParameterGain, kOutput, 0), 1.0f) << "refused writes change nothing";
}

// ---- Ramps

TEST_F(ZvAudioUnitMatrixMixerTest, SwitchingOnRampsByOneSixtyFourthOnShortSlices)
{
    configure({1}, 1);
    // With a constant input of 1 and unity bus and master gains, each output sample is the
    // crosspoint gain itself.
    sources_[0]->useConstant = true;
    sources_[0]->constant = 1.0f;
    connect(0, 0);  // from {0, 0, off} to on at gain 1
    CallerBuffers a(1, 32);
    unit_->render(0.0, 0, 32, a.list);
    // The ramp is spread over at least 64 frames even if the slice is shorter, and the step is
    // added before the sample is scaled. The first sample is therefore 1/64 and the 32nd is 32/64
    // = 0.5. All these values are exact in float, which allows exact comparison.
    float gain = 0.0f;
    for (uint32_t i = 0; i < 32; ++i) {
        gain = gain + 1.0f / 64.0f;
        ASSERT_EQ(a.storage[0][i], gain) << i;
    }
    EXPECT_EQ(a.storage[0][31], 0.5f);
    CallerBuffers b(1, 32);
    // The ramp does not carry over into the next slice: the remaining 0.5 is applied at the
    // boundary, so this buffer is at full gain from its first sample.
    unit_->render(0.0, 0, 32, b.list);
    for (float s : b.storage[0])
        ASSERT_EQ(s, 1.0f) << "the rest jumps at the slice's end";
}

TEST_F(ZvAudioUnitMatrixMixerTest, RampOverALongSliceReachesTheTarget)
{
    configure({1}, 1);
    sources_[0]->useConstant = true;
    sources_[0]->constant = 1.0f;
    connect(0, 0);
    CallerBuffers out(1, 512);
    unit_->render(0.0, 0, 512, out.list);
    float gain = 0.0f;
    // From 64 frames up the step is the change divided by the slice length, here 1/512, so the
    // target is reached on the last sample without a jump.
    for (uint32_t i = 0; i < 512; ++i) {
        gain = gain + 1.0f / 512.0f;
        ASSERT_EQ(out.storage[0][i], gain) << i;
    }
    EXPECT_EQ(out.storage[0][511], 1.0f);
    // And down again.
    set(Mixer::kParameterGain, kGlobal, crosspoint(0, 0), 0.5f);
    unit_->render(0.0, 0, 512, out.list);
    // Going down from 1 to 0.5 the step is -0.5/512. The first sample has already moved to
    // 0.9990234375 and the last lands exactly on 0.5.
    EXPECT_EQ(out.storage[0][0], 1.0f - 0.5f / 512.0f);
    EXPECT_EQ(out.storage[0][511], 0.5f);
}

TEST_F(ZvAudioUnitMatrixMixerTest, ScheduledRampMovesTheCrosspointStepByStep)
{
    configure({1}, 1);
    sources_[0]->useConstant = true;
    sources_[0]->constant = 1.0f;
    set(Mixer::kParameterSwitch, kGlobal, crosspoint(0, 0), 1.0f);
    ParameterLog log;
    ASSERT_TRUE(unit_->addParameterListener(Mixer::kParameterGain, &log));
    // A ramp over 256 frames from 0 to 1. The crosspoint is already on with a gain of 0, so
    // nothing is heard until the first step.
    ZvAudioUnitParameterEvent ramp{};
    ramp.scope = kGlobal;
    ramp.element = crosspoint(0, 0);
    ramp.parameter = Mixer::kParameterGain;
    ramp.eventType = kZvParameterEventRamp;
    ramp.offset = 0;
    ramp.duration = 256;
    ramp.startValue = 0.0f;
    ramp.endValue = 1.0f;
    unit_->scheduleParameters(&ramp, 1);
    ASSERT_EQ(log.calls.size(), 1u) << "the listeners hear the scheduled target";
    EXPECT_EQ(log.calls[0].value, 1.0f);
    EXPECT_EQ(log.calls[0].element, crosspoint(0, 0));

    // Both start values differ from the expected answers. While the ramp is pending, the query
    // reports its start value and offset, not its target.
    float value = -1.0f;
    uint32_t offset = 99;
    ASSERT_TRUE(unit_->getScheduledParameter(Mixer::kParameterGain, kGlobal, crosspoint(0, 0), &value, &offset));
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(offset, 0u);

    CallerBuffers out(1, 512);
    unit_->render(0.0, 0, 512, out.list);
    const auto& s = out.storage[0];
    // Steps of 0.25 at 64, 128, 192 and 256, each ramped over its slice.
    EXPECT_EQ(s[63], 0.0f);
    // The step at frame 64 opens a slice that lasts to frame 127 and climbs by 0.25/64 a frame, so
    // it reaches 0.25 on its last sample. The final step at 256 has the remaining 256 frames and
    // climbs more slowly, by 0.25/256.
    EXPECT_EQ(s[127], 0.25f);
    EXPECT_EQ(s[191], 0.5f);
    EXPECT_EQ(s[255], 0.75f);
    EXPECT_EQ(s[511], 1.0f);
    // The gain may only rise, and never by more than 1/64 a frame. The steepest slice rises by
    // 1/256; a bare step of 0.25 without smoothing would fail.
    for (uint32_t i = 1; i < 512; ++i) {
        ASSERT_GE(s[i], s[i - 1]) << i;
        ASSERT_LE(s[i] - s[i - 1], 1.0f / 64.0f) << i;
    }
    EXPECT_FALSE(unit_->getScheduledParameter(Mixer::kParameterGain, kGlobal, crosspoint(1, 0), &value, &offset))
        << "nothing pending and no such crosspoint";
    // With nothing pending any more, an existing crosspoint still answers: its current value, at
    // offset 0.
    ASSERT_TRUE(unit_->getScheduledParameter(Mixer::kParameterGain, kGlobal, crosspoint(0, 0), &value, &offset));
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(offset, 0u);
    // The log lives on the stack and the unit outlives it, so it has to be removed before the test
    // returns.
    unit_->removeParameterListener(Mixer::kParameterGain, &log);
}

TEST_F(ZvAudioUnitMatrixMixerTest, ScheduledBusGainChangesAtItsFrame)
{
    configure({1}, 1);
    connect(0, 0);
    CallerBuffers warmUp(1, 64);
    unit_->render(0.0, 0, 64, warmUp.list);
    // Bus gains are not smoothed as crosspoints are. The new gain must apply in full from frame
    // 256 on, with frame 255 still at the old one.
    unit_->setParameterAtOffset(Mixer::kParameterGainDecibels, kInput, 0, -12.0f, 256);
    float value = 0.0f;
    uint32_t offset = 0;
    ASSERT_TRUE(unit_->getScheduledParameter(Mixer::kParameterGainDecibels, kInput, 0, &value, &offset));
    EXPECT_EQ(value, -12.0f);
    EXPECT_EQ(offset, 256u);
    const uint32_t start = sources_[0]->produced;
    CallerBuffers out(1, 512);
    unit_->render(0.0, 0, 512, out.list);
    // Rounded in the same order as the mixer's gain law, about 0.251, so that both the products
    // and the gain read back can be compared exactly.
    const float gain = static_cast<float>(std::pow(10.0, double(static_cast<float>(-12.0 * 0.05))));
    for (uint32_t i = 0; i < 512; ++i) {
        const float source = generated(0, 0, start + i);
        ASSERT_EQ(out.storage[0][i], i < 256 ? source : source * gain) << i;
    }
    EXPECT_EQ(get(Mixer::kParameterGain, kInput, 0), gain);
}

// ---- Meters

TEST_F(ZvAudioUnitMatrixMixerTest, MetersFollowAPeakThenHoldAndFall)
{
    configure({1}, 1);
    connect(0, 0);
    // The meters are off until these properties are set: 7001 for the pre meters, 7002 for the
    // post meters.
    ASSERT_TRUE(unit_->setProperty(7001, kInput, 0, ZvNumber::numberWithBool(true).get()));
    ASSERT_TRUE(unit_->setProperty(7001, kOutput, 0, ZvNumber::numberWithBool(true).get()));
    sources_[0]->useConstant = true;
    sources_[0]->constant = 1.0f;
    CallerBuffers out(1, 64);
    unit_->render(0.0, 0, 64, out.list);  // the crosspoint ramps; the bus meter sees 1.0
    EXPECT_EQ(get(Mixer::kParameterPreFast, kInput, 0), 1.0f);
    EXPECT_EQ(get(Mixer::kParameterPreHold, kInput, 0), 1.0f);
    EXPECT_EQ(get(Mixer::kParameterPreFastDecibels, kInput, 0), amplitudeToDecibels(1.0f));
    sources_[0]->constant = 0.0f;
    float fast = 1.0f;
    // 520 slices of 64 frames make 33280 frames, long enough to pass the hold time and see the
    // fall begin.
    for (uint32_t slice = 1; slice <= 520; ++slice) {
        unit_->render(0.0, 0, 64, out.list);
        // The fast meter falls once in each render by a factor that depends on the frame count: 1
        // - 0.0002 * 64 = 0.9872, so 0.9872 after one slice and about 0.9746 after two. The
        // running float product repeats the meter's own rounding.
        fast *= 1.0f - 0.0002f * 64.0f;
        ASSERT_EQ(get(Mixer::kParameterPreFast, kInput, 0), fast) << slice;
        const float hold = get(Mixer::kParameterPreHold, kInput, 0);
        // The end of the hold is bracketed rather than pinned to a frame. Slices up to 484 (30976
        // frames) must still hold and slices from 493 (31552 frames) must have fallen; those
        // between are not judged.
        if (slice * 64 <= 31000) {
            ASSERT_EQ(hold, 1.0f) << "still held after " << slice * 64 << " frames";
        }
        if (slice * 64 >= 31500) {
            ASSERT_LT(hold, 1.0f) << "falling after " << slice * 64 << " frames";
        }
    }
    EXPECT_NEAR(std::pow(0.9872, 1.0), double(1.0f - 0.0002f * 64.0f), 1e-6);
    // By now the fast meter has dropped to about 0.001, so a hold meter falling at the same rate
    // from the end of its hold would be clearly lower than this bound allows after a few more
    // slices.
    EXPECT_GT(get(Mixer::kParameterPreHold, kInput, 0), 0.9f) << "the fall starts slowly";
}

TEST_F(ZvAudioUnitMatrixMixerTest, PreAndPostMetersAroundBusAndMasterGains)
{
    configure({1, 1}, 2);
    connect(0, 0);
    connect(1, 1);
    sources_[0]->useConstant = sources_[1]->useConstant = true;
    // Negative on purpose: meters show magnitudes. Bus 0 reads 0.8 before its gain of 0.5 and 0.4
    // after it; the master's gain of 0.25 then turns 0.4 into 0.1, while the output sample keeps
    // its sign at -0.1.
    sources_[0]->constant = -0.8f;
    sources_[1]->constant = 0.6f;
    set(Mixer::kParameterGain, kInput, 0, 0.5f);
    set(Mixer::kParameterSwitch, kInput, 1, 0.0f);
    set(Mixer::kParameterGain, kOutput, 0, 0.25f);
    for (uint32_t id : {7001u, 7002u}) {
        ASSERT_TRUE(unit_->setProperty(id, kInput, 0, ZvNumber::numberWithBool(true).get()));
        ASSERT_TRUE(unit_->setProperty(id, kOutput, 0, ZvNumber::numberWithBool(true).get()));
    }
    CallerBuffers out(2, 128);
    unit_->render(0.0, 0, 128, out.list);  // ramps the crosspoints up
    unit_->render(0.0, 0, 128, out.list);
    EXPECT_EQ(get(Mixer::kParameterPreFast, kInput, 0), 0.8f);
    EXPECT_EQ(get(Mixer::kParameterPostFast, kInput, 0), 0.4f);
    EXPECT_EQ(get(Mixer::kParameterPostHold, kInput, 0), 0.4f);
    EXPECT_EQ(get(Mixer::kParameterPreFast, kInput, 1), 0.6f) << "pre meters see an off bus";
    EXPECT_EQ(get(Mixer::kParameterPostFast, kInput, 1), 0.0f) << "post meters of an off bus read 0";
    EXPECT_EQ(get(Mixer::kParameterPostFastDecibels, kInput, 1), -45.0f);
    EXPECT_EQ(get(Mixer::kParameterPreFast, kOutput, 0), 0.4f);
    EXPECT_EQ(get(Mixer::kParameterPostFast, kOutput, 0), 0.1f);
    EXPECT_EQ(get(Mixer::kParameterPostHold, kOutput, 0), 0.1f);
    // A meter id is a base plus a channel number. Output channel 1 is fed only by the bus that is
    // off, so it reads 0.
    EXPECT_EQ(get(Mixer::kParameterPreFast + 1, kOutput, 0), 0.0f);
    EXPECT_EQ(out.storage[0][127], -0.1f);
    EXPECT_EQ(get(Mixer::kParameterPostFastDecibels, kOutput, 0), amplitudeToDecibels(0.1f));
    EXPECT_EQ(get(Mixer::kParameterPostHoldDecibels, kOutput, 0), amplitudeToDecibels(0.1f));
    // Master off: its post meters fall toward 0, its output is silent.
    set(Mixer::kParameterSwitch, kOutput, 0, 0.0f);
    unit_->render(0.0, 0, 128, out.list);
    EXPECT_EQ(out.storage[0][5], 0.0f);
    // One render of 128 frames lowers the old peak by a factor of 1 - 0.0256, to about 0.0974. The
    // pre meter beside it stays at 0.4, since the signal ahead of the master switch is unchanged.
    EXPECT_EQ(get(Mixer::kParameterPostFast, kOutput, 0), 0.1f * (1.0f - 0.0002f * 128.0f));
    EXPECT_EQ(get(Mixer::kParameterPreFast, kOutput, 0), 0.4f);
}

TEST_F(ZvAudioUnitMatrixMixerTest, MetersCostNothingWhileOff)
{
    configure({1}, 1);
    connect(0, 0);
    CallerBuffers out(1, 256);
    unit_->render(0.0, 0, 256, out.list);
    // With metering off, the linear meters answer 0 even though signal has passed through the
    // mixer; reading them is not an error.
    for (uint32_t id : {5000u, 6000u, 7000u, 8000u}) {
        EXPECT_EQ(get(id, kInput, 0), 0.0f) << id;
        EXPECT_EQ(get(id, kOutput, 0), 0.0f) << id;
    }
    EXPECT_EQ(get(2000, kOutput, 0), -45.0f) << "a master meter never switched on reads the floor";
}

TEST_F(ZvAudioUnitMatrixMixerTest, MeterChannelsBeyondTheMeterReadTheFloor)
{
    configure({2}, 2);
    ASSERT_TRUE(unit_->setProperty(7001, kInput, 0, ZvNumber::numberWithBool(true).get()));
    CallerBuffers out(2, 64);
    unit_->render(0.0, 0, 64, out.list);
    EXPECT_GT(get(5001, kInput, 0), 0.0f);
    // The decibel meters start at these bases and their linear counterparts lie 4000 higher. An id
    // within a meter's range but beyond the channels present is still answered, with -45 dB or 0,
    // unlike ids such as 999 and 9000, which are refused.
    for (uint32_t base : {1000u, 2000u, 3000u, 4000u}) {
        EXPECT_EQ(get(base + 9, kInput, 0), -45.0f) << base;
        EXPECT_EQ(get(base + 2, kOutput, 0), -45.0f) << base;
        EXPECT_EQ(get(base + 4000 + 9, kInput, 0), 0.0f) << base + 4000;
    }
}

// ---- Properties

TEST_F(ZvAudioUnitMatrixMixerTest, BusCountAndFormats)
{
    PropertyLog log;
    for (uint32_t id : {2u, 8u, 11u, 7001u, 7002u})
        ASSERT_TRUE(unit_->addPropertyListener(id, &log));
    ZvObjectPtr<ZvObject> value;
    auto count = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, kInput, 0));
    ASSERT_TRUE(count);
    // A new unit has no input buses but always one output. The input count can be changed; the
    // output count cannot.
    EXPECT_EQ(count->intValue(), 0);
    count = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, kOutput, 0));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->intValue(), 1);

    ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(3).get()));
    EXPECT_FALSE(unit_->setProperty(11, kInput, 0, numberObject(-1).get()));
    EXPECT_FALSE(unit_->setProperty(11, kOutput, 0, numberObject(2).get()));
    count = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, kInput, 0));
    EXPECT_EQ(count->intValue(), 3);
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, kInput, 2));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), Audio::kZvDefaultStreamDescription);

    // Refused bus formats.
    ZvStreamDescription interleaved = floatFormat(2);
    interleaved.formatFlags = Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked;
    ZvStreamDescription integer = floatFormat(2);
    integer.formatFlags = Audio::kZvFormatFlagIsSignedInteger | Audio::kZvFormatFlagIsPacked |
                          Audio::kZvFormatFlagIsNonInterleaved;
    ZvStreamDescription otherId = floatFormat(2);
    otherId.formatId = 0x61616320;
    ZvStreamDescription shortSamples = floatFormat(2);
    shortSamples.bitsPerChannel = 16;
    shortSamples.bytesPerPacket = shortSamples.bytesPerFrame = 2;
    for (const auto& d : {interleaved, integer, otherId, shortSamples})
        EXPECT_FALSE(unit_->setProperty(8, kInput, 0, formatObject(d).get()));
    EXPECT_FALSE(unit_->setProperty(8, kInput, 3, formatObject(floatFormat(1)).get())) << "no such bus";
    EXPECT_FALSE(unit_->setProperty(8, kInput, 0, numberObject(1).get()));
    EXPECT_FALSE(unit_->setProperty(8, kOutput, 1, formatObject(floatFormat(1)).get()));
    EXPECT_FALSE(unit_->setProperty(8, kGlobal, 0, formatObject(floatFormat(1)).get()));

    ZvStreamDescription mono48 = floatFormat(1);
    // The sample rate is not among the reasons for refusal, and it reads back as part of the
    // stored description.
    mono48.sampleRate = 48000;
    ASSERT_TRUE(unit_->setProperty(8, kInput, 1, formatObject(mono48).get()));
    format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, kInput, 1));
    EXPECT_EQ(*format->streamDescription(), mono48);
    // Rows: bus 0 and bus 2 keep their default two channels, bus 1 has one: 5 rows of 2.
    float v;
    EXPECT_TRUE(unit_->getParameter(0, kGlobal, crosspoint(4, 1), &v));
    EXPECT_FALSE(unit_->getParameter(0, kGlobal, crosspoint(5, 0), &v));
    // An output format of 4 channels widens every row; any description is taken.
    ZvStreamDescription odd = floatFormat(4);
    odd.formatFlags = Audio::kZvFormatFlagIsSignedInteger;
    ASSERT_TRUE(unit_->setProperty(8, kOutput, 0, formatObject(odd).get()));
    EXPECT_TRUE(unit_->getParameter(0, kGlobal, crosspoint(4, 3), &v));
    EXPECT_TRUE(unit_->getParameter(3000 + 3, kOutput, 0, &v));

    // Removing buses leaves the matrix; the next format sets it to the remaining channels.
    ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(1).get()));
    EXPECT_TRUE(unit_->getParameter(0, kGlobal, crosspoint(4, 0), &v));
    // The format is what rebuilds the matrix: one bus of 3 channels leaves rows 0 to 2, and the
    // four output channels remain.
    ASSERT_TRUE(unit_->setProperty(8, kInput, 0, formatObject(floatFormat(3)).get()));
    EXPECT_TRUE(unit_->getParameter(0, kGlobal, crosspoint(2, 3), &v));
    EXPECT_FALSE(unit_->getParameter(0, kGlobal, crosspoint(3, 0), &v));

    // Entries are id, scope and element, in the order of the accepted writes. The many refused
    // writes in between must leave no trace here.
    const std::vector<std::array<uint32_t, 3>> expected{
        {11, 1, 0}, {8, 1, 1}, {8, 2, 0}, {11, 1, 0}, {8, 1, 0}};
    EXPECT_EQ(log.calls, expected);
    for (uint32_t id : {2u, 8u, 11u, 7001u, 7002u})
        unit_->removePropertyListener(id, &log);
}

TEST_F(ZvAudioUnitMatrixMixerTest, SampleRates)
{
    PropertyLog log;
    unit_->addPropertyListener(2, &log);
    ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(2).get()));
    ASSERT_TRUE(unit_->setProperty(2, kInput, 1, numberObject(48000).get()));
    ASSERT_TRUE(unit_->setProperty(2, kOutput, 0, numberObject(96000).get()));
    EXPECT_FALSE(unit_->setProperty(2, kInput, 2, numberObject(48000).get()));
    EXPECT_FALSE(unit_->setProperty(2, kOutput, 1, numberObject(48000).get()));
    EXPECT_FALSE(unit_->setProperty(2, kInput, 0, nullptr));
    ZvObjectPtr<ZvObject> value;
    // Bus 0 was never given a rate and reports the default of 44100, which shows that setting bus
    // 1 did not touch it.
    const std::array<std::tuple<uint32_t, uint32_t, int32_t>, 3> rates{
        {{kInput, 0, 44100}, {kInput, 1, 48000}, {kOutput, 0, 96000}}};
    for (auto [scope, element, rate] : rates) {
        auto n = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, scope, element));
        ASSERT_TRUE(n);
        EXPECT_EQ(n->intValue(), rate);
    }
    EXPECT_FALSE(unit_->getProperty(value, 2, kInput, 2)) << "a missing bus falls to the base";
    const std::vector<std::array<uint32_t, 3>> expected{{2, 1, 1}, {2, 2, 0}};
    EXPECT_EQ(log.calls, expected);
    unit_->removePropertyListener(2, &log);
}

TEST_F(ZvAudioUnitMatrixMixerTest, MeterSwitchesAndConstants)
{
    PropertyLog log;
    unit_->addPropertyListener(7001, &log);
    unit_->addPropertyListener(7002, &log);
    ZvObjectPtr<ZvObject> value;
    EXPECT_FALSE(unit_->setProperty(7001, kInput, 0, ZvNumber::numberWithBool(true).get())) << "no bus yet";
    ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(2).get()));
    // Written through bus 1 and read back below through bus 0: the input switches are shared by
    // all buses, though the notification names the element that was written.
    ASSERT_TRUE(unit_->setProperty(7001, kInput, 1, ZvNumber::numberWithBool(true).get()));
    ASSERT_TRUE(unit_->setProperty(7002, kOutput, 0, ZvNumber::numberWithBool(true).get()));
    // Records a failure and answers false when the property gives no number, so a missing value
    // never leads to a null dereference.
    auto flag = [&](uint32_t id, uint32_t scope, uint32_t element) {
        auto n = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, id, scope, element));
        EXPECT_TRUE(n);
        return n ? n->boolValue() : false;
    };
    EXPECT_TRUE(flag(7001, kInput, 0)) << "one flag for every bus";
    EXPECT_FALSE(flag(7002, kInput, 1));
    EXPECT_FALSE(flag(7001, kOutput, 0));
    EXPECT_TRUE(flag(7002, kOutput, 0));
    const std::vector<std::array<uint32_t, 3>> expected{{7001, 1, 1}};
    EXPECT_EQ(log.calls, expected) << "the output scope tells nobody";

    // The meter floor, the same -45 that the gain law uses. It is a constant: element 5 is
    // answered like any other, and a write is refused below.
    auto floor = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 7003, kGlobal, 5));
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->floatValue(), -45.0f);
    auto configuration = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, 13, kGlobal, 0));
    ASSERT_TRUE(configuration);
    for (const char* key : {"ZvAudioUnitInChannels", "ZvAudioUnitOutChannels"}) {
        auto* n = dynamic_cast<ZvNumber*>(configuration->objectForKey(ZvString::stringWithUTF8String(key).get()));
        ASSERT_TRUE(n) << key;
        EXPECT_EQ(n->intValue(), -1);
    }
    EXPECT_FALSE(unit_->getProperty(value, 9999, kGlobal, 0));
    EXPECT_FALSE(unit_->setProperty(9999, kGlobal, 0, numberObject(1).get()));
    EXPECT_FALSE(unit_->setProperty(7003, kGlobal, 0, numberObject(1).get()));
    auto largest = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 15, kGlobal, 0));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->intValue(), 8192);
    unit_->removePropertyListener(7001, &log);
    unit_->removePropertyListener(7002, &log);
}

// Only the input scope takes a source, and only for a bus that the count property has already
// created.
TEST_F(ZvAudioUnitMatrixMixerTest, SetInputOnlyForExistingBuses)
{
    BusSource source(0);
    EXPECT_FALSE(unit_->setInput(kInput, 0, &source));
    ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(1).get()));
    EXPECT_TRUE(unit_->setInput(kInput, 0, &source));
    EXPECT_FALSE(unit_->setInput(kInput, 1, &source));
    EXPECT_FALSE(unit_->setInput(kOutput, 0, &source));
    EXPECT_FALSE(unit_->setInput(kGlobal, 0, &source));
}

// ---- Real-time behaviour

TEST_F(ZvAudioUnitMatrixMixerTest, RenderAllocatesNothing)
{
    configure({2, 1}, 2);
    connect(0, 0, -3.0f);
    connect(1, 1);
    connect(2, 0, -6.0f);
    // Metering is switched on so that the measured renders run the meter code as well.
    for (uint32_t id : {7001u, 7002u}) {
        unit_->setProperty(id, kInput, 0, ZvNumber::numberWithBool(true).get());
        unit_->setProperty(id, kOutput, 0, ZvNumber::numberWithBool(true).get());
    }
    set(Mixer::kParameterGain, kInput, 1, 0.5f);
    set(Mixer::kParameterGain, kOutput, 0, 0.8f);
    ZvAudioUnitParameterEvent events[2]{};
    // An immediate change at frame 128 and a ramp from 256 to 768 both fall inside the first
    // 1024-frame render, so the event path that splits a render into slices is measured too.
    events[0] = {kInput, 0, Mixer::kParameterGainDecibels, kZvParameterEventImmediate, 128, {-6.0f}, 0.0f, 0.0f};
    events[1].scope = kGlobal;
    events[1].element = crosspoint(1, 1);
    events[1].parameter = Mixer::kParameterGain;
    events[1].eventType = kZvParameterEventRamp;
    events[1].offset = 256;
    events[1].duration = 512;
    events[1].startValue = 1.0f;
    events[1].endValue = 0.0f;
    unit_->scheduleParameters(events, 2);
    // One buffer more than the output channels, so surplus silencing is covered. It is built
    // before the counting scope because its own storage allocates.
    CallerBuffers out(3, 1024);
    {
        TestSupport::RenderAllocationScope scope;
        for (int i = 0; i < 4; ++i)
            unit_->render(0.0, 0, 1024, out.list);
        // Reading a meter belongs to the measured code, so the unit is called directly and not
        // through the checking helper.
        float v = 0.0f;
        unit_->getParameter(Mixer::kParameterPostFast, kOutput, 0, &v);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.frees(), 0);
    }
    // Shows that the scheduled events really were processed; a render that did nothing would also
    // allocate nothing.
    EXPECT_EQ(get(Mixer::kParameterGain, kGlobal, crosspoint(1, 1)), 0.0f) << "the ramp was applied";
    EXPECT_GT(get(Mixer::kParameterPostFast, kOutput, 0), 0.0f);
}

// A source without state, safe to call from the render thread while the test changes the unit.
class SteadySource : public ZvAudioUnitRenderer
{
public:
    // Uses the flags argument as the bus index, which the mixer supplies, to scale each bus
    // differently. The loudest, bus 3, reaches 0.25 * 4 * 0.25 = 0.25. It writes no members, so
    // one object can serve all buses.
    void render(double, uint32_t flags, uint32_t frames, ZvBufferList* b) noexcept override
    {
        for (uint32_t c = 0; c < b->count; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                static_cast<float*>(b->buffers[c].data)[i] = (i % 2 ? 0.25f : -0.25f) * float(flags + 1) * 0.25f;
    }
};

TEST_F(ZvAudioUnitMatrixMixerTest, StructuralChangesWhileAnotherThreadRenders)
{
    SteadySource source;
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::atomic<int> faults{0};
    TestThread renderer([&] {
        CallerBuffers out(4, 512);
        while (!stop.load()) {
            unit_->render(0.0, 0, 512, out.list);
            ++renders;
            // At most four crosspoints are on, with gains up to 1 and no boost from bus or master,
            // so a correct mix stays within 1 and the limit of 4 leaves ample room. The negated
            // comparison also counts NaN, which would slip through a plain greater-than test.
            // Faults are counted and judged after the join.
            for (const auto& buffer : out.storage)
                for (float s : buffer)
                    if (!(std::fabs(s) <= 4.0f))
                        ++faults;  // garbage, or the caller's marker left in place
        }
    });
    awaitState([&] { return renders.load() >= 1; });  // the changes below meet a running render
    for (int i = 0; i < 300; ++i) {
        // The cycles of 5, 7, 4, 3 and 2 drift against each other, so the combinations keep
        // changing, including having no bus at all. At i = 7 there are two buses of 2 and 3
        // channels and the output goes to 4 channels.
        const auto buses = static_cast<int32_t>(i % 5);
        ASSERT_TRUE(unit_->setProperty(11, kInput, 0, numberObject(buses).get()));
        for (int32_t b = 0; b < buses; ++b) {
            unit_->setProperty(8, kInput, uint32_t(b), formatObject(floatFormat(uint32_t(1 + (i + b) % 3))).get());
            unit_->setInput(kInput, uint32_t(b), &source);
        }
        if (i % 7 == 0)
            unit_->setProperty(8, kOutput, 0, formatObject(floatFormat(uint32_t(1 + i % 4))).get());
        unit_->setProperty(7001 + uint32_t(i % 2), kOutput, 0, ZvNumber::numberWithBool(i % 3 != 0).get());
        if (buses)
            unit_->setProperty(7002, kInput, 0, ZvNumber::numberWithBool(i % 2 == 0).get());
        // The results are ignored on purpose: with few or no buses, some of these rows do not
        // exist and the writes are refused.
        for (uint32_t r = 0; r < 4; ++r) {
            unit_->setParameter(Mixer::kParameterSwitch, kGlobal, crosspoint(r, r % 2), 1.0f);
            // Offsets run up to 599, beyond the 512 frames of a render. At i = 8 the offset is
            // 536, so events can still be pending when the next round changes the matrix under
            // them.
            unit_->setParameterAtOffset(Mixer::kParameterGain, kGlobal, crosspoint(r, r % 2), float(i % 3) * 0.5f,
                                        uint32_t(i * 67 % 600));
        }
        unit_->setParameter(Mixer::kParameterGainDecibels, kOutput, 0, float(-(i % 12)));
        float v;
        unit_->getParameter(Mixer::kParameterPostFast, kOutput, 0, &v);
        unit_->getParameter(Mixer::kParameterPreHold, kInput, 0, &v);
        uint32_t o;
        unit_->getScheduledParameter(Mixer::kParameterGain, kGlobal, crosspoint(0, 0), &v, &o);
    }
    // Keeps a fast loop from ending the test before the render thread has done a meaningful number
    // of passes.
    awaitState([&] { return renders.load() >= 50; });
    stop = true;
    // The thread uses stop, renders, faults and source by reference, so it has to end before they
    // are judged or go out of scope.
    renderer.join();
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
