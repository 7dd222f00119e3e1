// The DJ filter unit: its parameters and properties, the frequency response of every mode
// measured on generated tones, the wet/dry mix, the ten-slice crossfade of a mode change,
// rate changes (also from another thread while rendering), and a render that allocates nothing.
#include "audio/engine/ZvAudioUnitDjFilter.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "foundation/ZvArray.h"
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
#include <numbers>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using Audio::ZvBufferList;

using UnitTestSupport::CallerBuffers;
using UnitTestSupport::PropertyLog;

namespace {

using Unit = ZvAudioUnitDjFilter;
// The rate of the test's own timeline, which is also the rate the unit reports on creation. It
// stays at 44.1 kHz when a test changes the unit's rate, so measured frequencies then shift by the
// ratio of the two rates.
constexpr double kRate = 44100.0;

// A generated input: the same signal on every channel, a function of the frame number on its
// own timeline, so a measurement can fit the tone it knows was sent. It logs each call.
class SignalInput : public ZvAudioUnitRenderer
{
public:
    // Constant is a 0 Hz signal and Alternating flips sign on each frame, which is a tone at half
    // the rate. A high-pass removes the first and a low-pass the second, so whatever remains is
    // dry signal.
    enum class Shape { Sine, Constant, Alternating };

    // The signal continues from `produced` whatever time is passed in; the time is only logged.
    // Tests can therefore render at a fixed time of 0.0 and still get an unbroken tone.
    void render(double sampleTime, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept override
    {
        // Logging stops at the reserved capacity, because a growing vector would allocate inside
        // render and upset the allocation tests. A test that reserves nothing gets no log.
        if (calls.size() < calls.capacity())
            calls.push_back({sampleTime, frames, buffers->count});
        for (uint32_t c = 0; c < buffers->count; ++c) {
            auto* out = static_cast<float*>(buffers->buffers[c].data);
            for (uint32_t i = 0; i < frames; ++i)
                out[i] = sample(produced + i);
        }
        // Advanced once after the channel loop, so both the channels of one call and the frames of
        // successive calls line up. Advancing it inside the loop would give each channel a
        // different stretch of the signal.
        produced += frames;
    }

    // A pure function of the frame number, so a test can ask afterwards for the exact value sent
    // at a frame and compare the output with it bit for bit.
    float sample(uint64_t frame) const noexcept
    {
        switch (shape) {
        case Shape::Constant:
            return amplitude;
        case Shape::Alternating:
            return (frame & 1) ? -amplitude : amplitude;
        default:
            // The phase comes from the absolute frame number in double precision, so no rounding
            // error builds up over a long render.
            return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * double(frame) / kRate));
        }
    }

    struct Call
    {
        double time;
        uint32_t frames;
        uint32_t buffers;
    };
    std::vector<Call> calls;  // reserve to log; never grows while rendering
    Shape shape = Shape::Sine;
    double frequency = 1000.0;
    float amplitude = 0.5f;
    // The number of the next frame to send. renderSlices also derives its sample time from it, and
    // tests reset it to 0 to restart the timeline.
    uint64_t produced = 0;
};

// Amplitude of the tone at `hz` in x[from, from + count): a least-squares fit of sine and
// cosine at the known frequency, so partial periods cost nothing.
double toneAmplitude(const std::vector<float>& x, size_t from, size_t count, double hz)
{
    // Phase advance per frame in radians. It uses the test's rate, the same one that SignalInput
    // generates with.
    const double omega = 2.0 * std::numbers::pi * hz / kRate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double c = std::cos(omega * double(i));
        const double s = std::sin(omega * double(i));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    // Solves the two normal equations of the fit by Cramer's rule. Over whole periods cc and ss
    // are both count / 2 and cs is 0, so a reduces to 2 * xc / count; over partial periods the cs
    // terms correct for the overlap. The tone must lie strictly between 0 Hz and half the rate,
    // since at either end the sine sums vanish and the determinant with them.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    // Combining both parts makes the result independent of phase, so the delay a filter adds does
    // not affect the measured gain.
    return std::hypot(a, b);
}

// Each test gets a new unit in its creation state, fed by `input_`. The helpers advance the
// input's timeline and the unit's crossfade state, so the order of calls within a test matters.
class ZvAudioUnitDjFilterTest : public ::testing::Test
{
protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests can use `unit_`
    // without checking it again.
    void SetUp() override
    {
        Accelerate::initializeAccelerate();
        unit_ = Unit::djFilterUnit();
        ASSERT_TRUE(unit_);
        ASSERT_TRUE(unit_->setInput(1, 0, &input_));
    }

    float parameter(uint32_t id, uint32_t element = 0)
    {
        // No test expects this value, so a getter that reports success without writing shows up as
        // a mismatch.
        float v = 12345.0f;
        EXPECT_TRUE(unit_->getParameter(id, 0, element, &v)) << id << " " << element;
        return v;
    }
    void set(uint32_t id, uint32_t element, float value)
    {
        // The assertion leaves only this helper when it fails; the calling test is marked as
        // failed and carries on.
        ASSERT_TRUE(unit_->setParameter(id, 0, element, value)) << id << " " << element;
    }

    // Renders `slices` buffers of `frames` frames (one slice each) and answers channel 0 of
    // all of them, checking that channel 1 is the same.
    std::vector<float> renderSlices(uint32_t slices, uint32_t frames = 256)
    {
        std::vector<float> out;
        CallerBuffers buffers(2, frames);
        for (uint32_t s = 0; s < slices; ++s) {
            // The time is passed in seconds and follows the input's frame count, so successive
            // buffers join without a gap.
            unit_->render(double(input_.produced) / kRate, 0, frames, buffers.list);
            out.insert(out.end(), buffers.storage[0].begin(), buffers.storage[0].end());
            EXPECT_EQ(buffers.storage[0], buffers.storage[1]);
        }
        return out;
    }

    // Switches to `mode` and renders through its crossfade.
    void enterMode(int32_t mode)
    {
        set(Unit::kParameterMode, 0, float(mode));
        // One slice more than the crossfade takes, so on return the mode is in force and a kill
        // can be switched. Entering a mode resets frequencies and gains, so callers must set those
        // after this call. The rendered slices are dropped but still advance `input_.produced`.
        renderSlices(Unit::kCrossfadeSlices + 1);
    }

    // The unit's gain in dB for a tone at `hz`, after the filter has settled on it.
    double responseDb(double hz)
    {
        // The call leaves the input set to a sine at this frequency, so a test that needs another
        // shape must set it again afterwards.
        input_.shape = SignalInput::Shape::Sine;
        input_.frequency = hz;
        input_.produced = 0;
        // The first 16384 frames, about 0.37 s, let the filter's start-up and any mix ramp die
        // away. The next 32768 are measured, which is about 11 periods even at 15 Hz. Together
        // they make 96 slices of 512 frames; both counts must stay multiples of 512 for the fit to
        // stay inside the output.
        const uint32_t settle = 16384;
        const uint32_t measure = 32768;
        const std::vector<float> out = renderSlices((settle + measure) / 512, 512);
        return 20.0 * std::log10(toneAmplitude(out, settle, measure, hz) / input_.amplitude);
    }

    ZvObjectPtr<Unit> unit_;
    SignalInput input_;
};

// ---- Parameters

TEST_F(ZvAudioUnitDjFilterTest, CreationValues)
{
    struct Case
    {
        uint32_t id;
        uint32_t element;
        float value;
    };
    // Element 0 can be read although it cannot be set. The creation frequencies do not come from
    // the step scale: step 60 stands beside 1000 Hz here, while setting step 60 yields 663.3 Hz.
    // Tests that need a known corner therefore set the step explicitly.
    const Case cases[] = {
        {0, 0, 0.0f},
        {1, 1, 1000.0f}, {2, 1, 60.0f}, {1, 3, 18000.0f}, {2, 3, 119.0f}, {1, 4, 100.0f}, {2, 4, 1.0f},
        {1, 7, 1000.0f}, {2, 7, 60.0f}, {1, 0, 1000.0f},
        {3, 5, 0.0f}, {4, 5, 1.0f}, {5, 5, 1.0f}, {4, 7, 1.0f},
        {6, 0, 0.0f}, {7, 0, 0.0f}, {8, 0, 1000.0f}, {9, 0, 6500.0f}, {10, 0, 60.0f}, {11, 0, 99.0f},
        {12, 0, 0.0f}, {13, 0, 0.0f}, {14, 0, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parameter(c.id, c.element), c.value) << "id " << c.id << " element " << c.element;
}

TEST_F(ZvAudioUnitDjFilterTest, ModeIsLimitedAndTruncated)
{
    // The value is cut to a whole number and held within 0 to 7, so 9.7 gives 7, 3.9 gives 3 and
    // -1 gives 0.
    const std::pair<float, float> cases[] = {{9.7f, 7.0f}, {-1.0f, 0.0f}, {3.9f, 3.0f}, {7.0f, 7.0f}, {0.99f, 0.0f}};
    for (auto [asked, got] : cases) {
        set(Unit::kParameterMode, 5, asked);  // the element is not looked at
        // The new mode reads back before anything is rendered. The parameter reports the mode
        // asked for, which can differ from the mode that is filtering until a crossfade has ended.
        EXPECT_EQ(parameter(Unit::kParameterMode), got) << asked;
    }
}

TEST_F(ZvAudioUnitDjFilterTest, FrequencyScale)
{
    // Fractions are dropped and the step is then held within 1 to 120. So 60.9 gives the frequency
    // of step 60, 500 that of step 120, and both 0 and -5 that of step 1.
    const std::pair<float, float> cases[] = {
        {120.0f, 22000.0f}, {60.0f, 663.3f}, {60.9f, 663.3f}, {500.0f, 22000.0f}, {0.0f, 21.2f}, {-5.0f, 21.2f},
    };
    for (auto [asked, hz] : cases) {
        set(Unit::kParameterStep, 1, asked);
        EXPECT_FLOAT_EQ(parameter(Unit::kParameterFrequency, 1), hz) << asked;
        EXPECT_EQ(parameter(Unit::kParameterStep, 1), std::clamp(std::floor(asked), 1.0f, 120.0f)) << asked;
    }
    // Every step lands on a tenth of a hertz and the scale rises.
    float previous = 0.0f;
    // `previous` starts at 0, so the first pass also checks that the lowest frequency is positive.
    for (int32_t step = 1; step <= 120; ++step) {
        const float hz = Unit::frequencyForStep(step);
        EXPECT_GT(hz, previous);
        // The tolerance grows with the frequency because floats get coarser: it is about 0.0012 at
        // 21.2 Hz and 0.22 at 22000 Hz, where neighbouring floats times ten are already 0.02
        // apart.
        EXPECT_NEAR(hz * 10.0f, std::round(hz * 10.0f), 1e-2f * hz / 1000.0f + 1e-3f) << step;
        previous = hz;
    }
    set(Unit::kParameterMidStep, 7, 120.0f);
    // The two upper bands of mode 7 use the same scale, without the lower ceiling that mode 3 puts
    // on its corner.
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterMidFrequency), 22000.0f);
    EXPECT_EQ(parameter(Unit::kParameterMidStep), 120.0f);
    set(Unit::kParameterHighStep, 7, 60.0f);
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterHighFrequency), 663.3f);
}

TEST_F(ZvAudioUnitDjFilterTest, LimitsStoredBackIntoTheSettings)
{
    // Mode 3's low-pass stays 4 kHz under half the rate; mode 6's band-pass above 50 Hz.
    set(Unit::kParameterStep, 3, 120.0f);
    // Step 120 asks for 22000 Hz, but half of 44100 less 4000 is 18050, and this limited value is
    // what the unit stores and reports.
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterFrequency, 3), 18050.0f);
    set(Unit::kParameterStep, 6, 1.0f);
    // Step 1 asks for 21.2 Hz and is raised to the 50 Hz floor.
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterFrequency, 6), 50.0f);
    set(Unit::kParameterStep, 5, 1.0f);
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterFrequency, 5), 21.2f) << "other modes keep the scale";
    set(Unit::kParameterWidth, 5, 50.0f);
    // Widths are held within 0.1 to 10 and amounts within 0 to 1. An out-of-range value is
    // accepted and limited, not refused.
    EXPECT_EQ(parameter(Unit::kParameterWidth, 5), 10.0f);
    set(Unit::kParameterWidth, 5, 0.0f);
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterWidth, 5), 0.1f);
    set(Unit::kParameterAmount, 5, 2.0f);
    EXPECT_EQ(parameter(Unit::kParameterAmount, 5), 1.0f);
    set(Unit::kParameterAmount, 5, -1.0f);
    EXPECT_EQ(parameter(Unit::kParameterAmount, 5), 0.0f);
}

TEST_F(ZvAudioUnitDjFilterTest, MixForAmount)
{
    EXPECT_EQ(Unit::mixForAmount(1.0f), 1.0f);
    // At half amount the dry share is 10^-1.75, about 0.0178, which leaves 0.9822 wet. The two
    // ends have to be exactly 1 and 0, because the wet/dry test expects a fully dry output to
    // equal the input bit for bit.
    EXPECT_NEAR(Unit::mixForAmount(0.5f), 1.0 - std::pow(10.0, -1.75), 1e-6);
    EXPECT_NEAR(Unit::mixForAmount(0.5f), 0.9822, 1e-4);
    EXPECT_EQ(Unit::mixForAmount(0.0f), 0.0f);
}

TEST_F(ZvAudioUnitDjFilterTest, ElementsBeyondTheModeRecordsAreRefused)
{
    for (uint32_t id = 1; id <= 5; ++id) {
        // There are eight records, 0 to 7, so 8 is the first one out of range. The largest value
        // would turn into -1 in a signed comparison and slip under an upper bound.
        for (uint32_t element : {8u, 100u, 0xFFFFFFFFu}) {
            float v = 5.0f;
            EXPECT_FALSE(unit_->getParameter(id, 0, element, &v)) << id << " " << element;
            // A refused read of a known id still writes 0 to the caller's variable.
            EXPECT_EQ(v, 0.0f);
        }
    }
    // These ids need an element from 1 to 7 when set, including the band settings 6, 7, 10 and 11,
    // which can be read with element 0. Ids 0, 1, 8, 9 and 12 to 14 are absent because they accept
    // a set whatever element these tests give.
    for (uint32_t id : {2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u}) {
        for (uint32_t element : {0u, 8u, 0xFFFFFFFFu})
            EXPECT_FALSE(unit_->setParameter(id, 0, element, 3.0f)) << id << " " << element;
    }
    EXPECT_EQ(parameter(Unit::kParameterStep, 0), 60.0f) << "record 0 is never set";
    EXPECT_EQ(parameter(Unit::kParameterMidGain), 0.0f);
}

TEST_F(ZvAudioUnitDjFilterTest, RefusedIdsScopesAndIgnoredSets)
{
    // The last parameter is 14, so 15 is the first unknown id.
    for (uint32_t id : {15u, 16u, 1000u}) {
        float v = 5.0f;
        EXPECT_FALSE(unit_->getParameter(id, 0, 1, &v));
        EXPECT_EQ(v, 0.0f);
        EXPECT_FALSE(unit_->setParameter(id, 0, 1, 1.0f));
    }
    for (uint32_t scope : {1u, 2u}) {
        float v = 5.0f;
        EXPECT_FALSE(unit_->getParameter(0, scope, 0, &v));
        // With a scope other than 0 the caller's variable keeps its old value, unlike an unknown
        // id or element, which sets it to 0.
        EXPECT_EQ(v, 5.0f);
        EXPECT_FALSE(unit_->setParameter(0, scope, 0, 3.0f));
    }
    EXPECT_EQ(parameter(Unit::kParameterMode), 0.0f);
    // Frequencies follow their steps only.
    for (uint32_t id : {1u, 8u, 9u})
        EXPECT_TRUE(unit_->setParameter(id, 0, 9, 4321.0f));
    // The sets above report success even for element 9, yet change nothing. Callers cannot take a
    // true result as proof that a frequency was stored.
    EXPECT_EQ(parameter(Unit::kParameterFrequency, 1), 1000.0f);
    EXPECT_EQ(parameter(Unit::kParameterMidFrequency), 1000.0f);
    EXPECT_EQ(parameter(Unit::kParameterHighFrequency), 6500.0f);
    // NaN has to be refused outright, since comparisons with it are false and limiting would let
    // it through into the filter design.
    EXPECT_FALSE(unit_->setParameter(3, 0, 1, std::nanf("")));
}

TEST_F(ZvAudioUnitDjFilterTest, KillsChangeOnlyWhileTheThreeBandModeIsInForce)
{
    for (uint32_t id = 12; id <= 14; ++id) {
        set(id, 0, 1.0f);
        // Outside mode 7 the set still succeeds, but the kill stays off.
        EXPECT_EQ(parameter(id), 0.0f) << id;
    }
    set(Unit::kParameterMode, 0, 7.0f);
    // Three slices lie well inside the ten-slice crossfade, so the old mode is still the one in
    // force.
    renderSlices(3);
    set(Unit::kParameterLowKill, 0, 1.0f);
    EXPECT_EQ(parameter(Unit::kParameterLowKill), 0.0f) << "mode 7 is requested but not yet in force";
    // Ten more make thirteen slices since the request, which is past the end of the crossfade.
    renderSlices(Unit::kCrossfadeSlices);
    for (uint32_t id = 12; id <= 14; ++id) {
        set(id, 0, 0.25f);
        // A kill is a switch: 0.25 is stored as 1.
        EXPECT_EQ(parameter(id), 1.0f) << id;
    }
    set(Unit::kParameterMidKill, 0, 0.0f);
    EXPECT_EQ(parameter(Unit::kParameterLowKill), 1.0f);
    EXPECT_EQ(parameter(Unit::kParameterMidKill), 0.0f);
    EXPECT_EQ(parameter(Unit::kParameterHighKill), 1.0f);
}

// ---- Settings

TEST_F(ZvAudioUnitDjFilterTest, SettingsStayUntilTheModeChanges)
{
    // The mode is entered first, because entering it afterwards would reset the step and gains set
    // below.
    enterMode(5);
    set(Unit::kParameterStep, 5, 80.0f);
    set(Unit::kParameterGain, 5, 6.0f);
    set(Unit::kParameterWidth, 5, 2.0f);
    set(Unit::kParameterAmount, 5, 0.5f);
    set(Unit::kParameterStep, 7, 30.0f);
    set(Unit::kParameterMidGain, 7, -3.0f);
    // Twice the length of a crossfade, to show that rendering on its own puts nothing back.
    renderSlices(20);
    const float at80 = Unit::frequencyForStep(80);
    EXPECT_EQ(parameter(Unit::kParameterFrequency, 5), at80);
    EXPECT_EQ(parameter(Unit::kParameterStep, 5), 80.0f);
    EXPECT_EQ(parameter(Unit::kParameterGain, 5), 6.0f);
    EXPECT_EQ(parameter(Unit::kParameterMidGain), -3.0f);

    // A mode change puts frequencies and gains back; widths and amounts stay.
    set(Unit::kParameterMode, 0, 2.0f);
    // One slice is enough to see the reset, so it belongs to the beginning of the crossfade and
    // not to its end.
    renderSlices(1);
    EXPECT_EQ(parameter(Unit::kParameterFrequency, 5), 1000.0f);
    EXPECT_EQ(parameter(Unit::kParameterStep, 5), 60.0f);
    EXPECT_EQ(parameter(Unit::kParameterGain, 5), 0.0f);
    EXPECT_EQ(parameter(Unit::kParameterWidth, 5), 2.0f);
    EXPECT_EQ(parameter(Unit::kParameterAmount, 5), 0.5f);
    // The reset gives mode 7 its own low corner of 70 Hz at step 21. This differs from the 1000 Hz
    // and step 60 that its record holds on creation.
    EXPECT_EQ(parameter(Unit::kParameterFrequency, 7), 70.0f);
    EXPECT_EQ(parameter(Unit::kParameterStep, 7), 21.0f);
    EXPECT_EQ(parameter(Unit::kParameterMidGain), 0.0f);
    EXPECT_EQ(parameter(Unit::kParameterMidFrequency), 1000.0f);
    EXPECT_EQ(parameter(Unit::kParameterHighStep), 99.0f);
}

TEST_F(ZvAudioUnitDjFilterTest, SavedSettingsAreTheBaseUnits)
{
    // The unit keeps its settings in parameters only: saving writes nothing and restoring
    // changes nothing.
    set(Unit::kParameterMode, 0, 4.0f);
    set(Unit::kParameterGain, 1, -6.0f);
    auto saved = ZvMutableDictionary::dictionaryWithCapacity(4);
    unit_->saveSettings(saved.get());
    EXPECT_EQ(saved->count(), 0u);
    // The stored 2 differs from the current mode 4, so a restore that read this entry would show
    // in the check below.
    auto key = ZvString::stringWithUTF8String("mode");
    saved->setObjectForKey(ZvNumber::numberWithInt(2).get(), key.get());
    unit_->restoreSettings(saved.get());
    unit_->restoreSettings(nullptr);
    EXPECT_EQ(parameter(Unit::kParameterMode), 4.0f);
    EXPECT_EQ(parameter(Unit::kParameterGain, 1), -6.0f);
}

// ---- Properties

TEST_F(ZvAudioUnitDjFilterTest, Properties)
{
    ZvObjectPtr<ZvObject> value;
    auto rate = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 2, 2, 0));
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->intValue(), 44100);
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, 2, 0));
    ASSERT_TRUE(format);
    EXPECT_EQ(*format->streamDescription(), Audio::kZvDefaultStreamDescription);
    for (uint32_t scope : {0u, 1u}) {
        auto count = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, scope, 0));
        ASSERT_TRUE(count);
        EXPECT_EQ(count->intValue(), 1);
    }
    auto outputs = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 11, 2, 0));
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->intValue(), 0) << "the base's answer";

    auto channels = ZvDynamicCast<ZvDictionary>(unit_->getProperty(value, 13, 0, 0));
    ASSERT_TRUE(channels);
    // The count shows that the two entries read below are the whole dictionary.
    EXPECT_EQ(channels->count(), 2u);
    auto in = ZvDynamicCast<ZvNumber>(
        ZvObjectPtr<ZvObject>(channels->objectForKey(ZvString::stringWithUTF8String("ZvAudioUnitInChannels").get())));
    auto out = ZvDynamicCast<ZvNumber>(
        ZvObjectPtr<ZvObject>(channels->objectForKey(ZvString::stringWithUTF8String("ZvAudioUnitOutChannels").get())));
    ASSERT_TRUE(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(in->intValue(), 0);
    EXPECT_EQ(out->intValue(), 2);

    // Elsewhere the base answers.
    EXPECT_FALSE(unit_->getProperty(value, 13, 1, 0));
    // The rate is answered for scope 2 only, and the format only for its element 0.
    EXPECT_FALSE(unit_->getProperty(value, 2, 0, 0));
    EXPECT_FALSE(unit_->getProperty(value, 8, 2, 1));
    auto largest = ZvDynamicCast<ZvNumber>(unit_->getProperty(value, 15, 2, 0));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->intValue(), 8192);
}

TEST_F(ZvAudioUnitDjFilterTest, RateProperty)
{
    PropertyLog log;
    ASSERT_TRUE(unit_->addPropertyListener(2, &log));
    // In turn: a wrong scope, a wrong element, the format property, which can be read but not set,
    // a rate of zero, and a string that merely spells a number.
    EXPECT_FALSE(unit_->setProperty(2, 0, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_FALSE(unit_->setProperty(2, 2, 1, ZvNumber::numberWithInt(48000).get()));
    EXPECT_FALSE(unit_->setProperty(8, 2, 0, Audio::ZvAudioFormat::defaultFormat().get()));
    EXPECT_FALSE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(0).get())) << "no filters exist for 0 Hz";
    EXPECT_FALSE(unit_->setProperty(2, 2, 0, ZvString::stringWithUTF8String("48000").get()));
    // A refused change must not reach the listeners.
    EXPECT_TRUE(log.calls.empty());

    ASSERT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(32000).get()));
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], (std::array<uint32_t, 3>{2, 2, 0}));
    ZvObjectPtr<ZvObject> value;
    auto format = ZvDynamicCast<Audio::ZvAudioFormat>(unit_->getProperty(value, 8, 2, 0));
    ASSERT_TRUE(format);
    // The format follows the rate although only the rate was set.
    EXPECT_EQ(format->streamDescription()->sampleRate, 32000u);
    EXPECT_EQ(format->streamDescription()->channelsPerFrame, 2u);
    // The low-pass limit follows the rate.
    set(Unit::kParameterStep, 3, 120.0f);
    // Half of 32000 less 4000 is 12000 Hz.
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterFrequency, 3), 12000.0f);
    // The log is a local while the unit lives on in the fixture, so the listener has to go before
    // this function returns.
    ASSERT_TRUE(unit_->removePropertyListener(2, &log));
}

TEST_F(ZvAudioUnitDjFilterTest, FilterKeepsWorkingAfterARateChange)
{
    enterMode(4);
    set(Unit::kParameterStep, 4, 60.0f);
    EXPECT_LT(responseDb(60.0), -30.0);
    ASSERT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(48000).get()));
    // The filters are made anew for 48 kHz and the mode in force is designed on them again
    // (its corner moves a little in the test's 44.1 kHz timeline): a low tone is still cut.
    EXPECT_LT(responseDb(60.0), -30.0);
    // A 663.3 Hz corner at 48 kHz appears near 609 Hz on the test's timeline (663.3 * 44100 /
    // 48000). That is still far above 60 Hz and far below 12 kHz, so both bounds hold in spite of
    // the shift.
    EXPECT_NEAR(responseDb(12000.0), 0.0, 1.0);
}

// ---- Render

TEST_F(ZvAudioUnitDjFilterTest, NoInputRendersSilence)
{
    unit_->setInput(0, 0, nullptr);
    // Mode 0 and a filtering mode take different ways through render, and both must give silence
    // without an input.
    for (int32_t mode : {0, 3}) {
        set(Unit::kParameterMode, 0, float(mode));
        CallerBuffers out(3, 128);
        unit_->render(0.0, 0, 128, out.list);
        for (const auto& channel : out.storage)
            for (float s : channel)
                ASSERT_EQ(s, 0.0f);
    }
}

TEST_F(ZvAudioUnitDjFilterTest, ModeZeroPassesTheInputStraightThrough)
{
    input_.calls.reserve(16);
    input_.shape = SignalInput::Shape::Sine;
    CallerBuffers out(3, 300);
    unit_->render(2.0, 9, 300, out.list);
    ASSERT_EQ(input_.calls.size(), 1u);
    // Mode 0 hands the input the list it was given, so a third channel gets signal too. A
    // filtering mode asks for two buffers instead, as the next test shows.
    EXPECT_EQ(input_.calls[0].buffers, 3u) << "the caller's own list";
    EXPECT_EQ(input_.calls[0].time, 2.0);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 300; ++i)
            ASSERT_EQ(out.storage[c][i], input_.sample(i));
}

TEST_F(ZvAudioUnitDjFilterTest, SlicesAdvanceTheTimeAndSurplusBuffersAreSilenced)
{
    enterMode(1);
    input_.calls.reserve(16);
    input_.produced = 0;
    // The event in the middle splits the 512 frames into two slices, so the input is called twice
    // for 256 frames. The second call's time is 256 / 44100, about 5.8 ms, later.
    unit_->setParameterAtOffset(Unit::kParameterGain, 0, 1, -6.0f, 256);
    CallerBuffers out(3, 512);
    unit_->render(1.0, 0, 512, out.list);
    ASSERT_EQ(input_.calls.size(), 2u);
    EXPECT_EQ(input_.calls[0].frames, 256u);
    EXPECT_EQ(input_.calls[0].buffers, 2u) << "the unit's two channels";
    EXPECT_DOUBLE_EQ(input_.calls[0].time, 1.0);
    EXPECT_DOUBLE_EQ(input_.calls[1].time, 1.0 + 256.0 / kRate);
    EXPECT_EQ(parameter(Unit::kParameterGain, 1), -6.0f);
    // The unit filters two channels and clears the third, so the caller gets no stale samples
    // there.
    for (float s : out.storage[2])
        ASSERT_EQ(s, 0.0f);
}

TEST_F(ZvAudioUnitDjFilterTest, ScheduledChangesApplyInModeZeroToo)
{
    unit_->setParameterAtOffset(Unit::kParameterMode, 0, 0, 4.0f, 128);
    float value = 0.0f;
    uint32_t offset = 0;
    ASSERT_TRUE(unit_->getScheduledParameter(Unit::kParameterMode, 0, 0, &value, &offset));
    EXPECT_EQ(value, 4.0f);
    EXPECT_EQ(offset, 128u);
    // A scheduled change is not visible as the current value until render reaches its offset.
    EXPECT_EQ(parameter(Unit::kParameterMode), 0.0f);
    // A slice of 256 frames passes offset 128, so the event is applied. From then on the query
    // answers with the current value at offset 0.
    renderSlices(1);
    EXPECT_EQ(parameter(Unit::kParameterMode), 4.0f);
    ASSERT_TRUE(unit_->getScheduledParameter(Unit::kParameterMode, 0, 0, &value, &offset));
    EXPECT_EQ(value, 4.0f);
    EXPECT_EQ(offset, 0u);
    EXPECT_FALSE(unit_->getScheduledParameter(Unit::kParameterStep, 0, 9, &value, &offset));
}

// Measured response of each mode against what its settings ask for.
struct ResponseCase
{
    const char* name;
    int32_t mode;
    std::vector<std::pair<uint32_t, float>> settings;  // (id, value) with the mode's element
    std::vector<uint32_t> kills;                        // kill parameters switched on
    double hz;
    // Both bounds are inclusive. A lowest value of -200 stands for "as low as it likes" where only
    // the attenuation matters.
    double lowestDb;
    double highestDb;
};

class ZvAudioUnitDjFilterResponseTest : public ZvAudioUnitDjFilterTest,
                                        public ::testing::WithParamInterface<ResponseCase>
{
};

TEST_P(ZvAudioUnitDjFilterResponseTest, MatchesTheModeSettings)
{
    const ResponseCase& c = GetParam();
    // The order matters: the mode change resets frequencies and gains, and kills are ignored until
    // mode 7 is in force.
    enterMode(c.mode);
    for (auto [id, value] : c.settings)
        set(id, uint32_t(c.mode), value);
    for (uint32_t id : c.kills)
        set(id, 0, 1.0f);
    // A kill starts a crossfade of its own, so this waits once more before measuring.
    renderSlices(Unit::kCrossfadeSlices + 1);
    const double db = responseDb(c.hz);
    EXPECT_GE(db, c.lowestDb) << c.name << " at " << c.hz << " Hz";
    EXPECT_LE(db, c.highestDb) << c.name << " at " << c.hz << " Hz";
}

const std::vector<std::pair<uint32_t, float>> kAt663{{Unit::kParameterStep, 60.0f}};

// In the raw ids 2 is the step, 3 the gain, 4 the width, 6 and 7 the mid and high gains, 10 the
// mid step, and 12 to 14 the kills. Step 60 is 663.3 Hz. The low-pass case with a -12 dB gain
// expects about 0 dB at 100 Hz, which shows that mode 3 ignores its gain. The mid kill is a cut of
// 30 dB at the default 1000 Hz, so it is bounded on both sides.
INSTANTIATE_TEST_SUITE_P(
    Modes, ZvAudioUnitDjFilterResponseTest,
    ::testing::Values(
        // 1: low shelf at the step's frequency with the mode's gain.
        ResponseCase{"low shelf", 1, {{2, 60.0f}, {3, -12.0f}}, {}, 30.0, -13.0, -11.0},
        ResponseCase{"low shelf", 1, {{2, 60.0f}, {3, -12.0f}}, {}, 16000.0, -1.0, 0.5},
        ResponseCase{"low shelf", 1, {{2, 60.0f}, {3, 12.0f}}, {}, 30.0, 11.0, 13.0},
        // 2: high shelf.
        ResponseCase{"high shelf", 2, {{2, 60.0f}, {3, -12.0f}}, {}, 30.0, -0.5, 0.5},
        ResponseCase{"high shelf", 2, {{2, 60.0f}, {3, -12.0f}}, {}, 16000.0, -13.0, -11.0},
        // 3: low-pass, no gain.
        ResponseCase{"low-pass", 3, {{2, 60.0f}, {3, -12.0f}}, {}, 100.0, -1.0, 0.5},
        ResponseCase{"low-pass", 3, {{2, 60.0f}}, {}, 8000.0, -200.0, -30.0},
        ResponseCase{"low-pass default", 3, {}, {}, 10000.0, -1.0, 0.5},
        // 4: high-pass.
        ResponseCase{"high-pass", 4, {{2, 60.0f}}, {}, 60.0, -200.0, -30.0},
        ResponseCase{"high-pass", 4, {{2, 60.0f}}, {}, 8000.0, -0.5, 0.5},
        // 5: peak with gain and width.
        ResponseCase{"peak", 5, {{2, 60.0f}, {3, 12.0f}}, {}, 663.3, 11.5, 12.5},
        ResponseCase{"peak", 5, {{2, 60.0f}, {3, 12.0f}}, {}, 30.0, -0.5, 1.0},
        ResponseCase{"peak", 5, {{2, 60.0f}, {3, 12.0f}}, {}, 16000.0, -0.5, 1.0},
        ResponseCase{"narrow peak", 5, {{2, 60.0f}, {3, 12.0f}, {4, 0.1f}}, {}, 1200.0, -0.5, 1.0},
        ResponseCase{"wide peak", 5, {{2, 60.0f}, {3, 12.0f}, {4, 4.0f}}, {}, 1200.0, 6.0, 12.0},
        // 6: narrow band-pass, no gain.
        ResponseCase{"band-pass", 6, {{2, 60.0f}}, {}, 663.3, -0.5, 0.5},
        ResponseCase{"band-pass", 6, {{2, 60.0f}}, {}, 400.0, -200.0, -20.0},
        ResponseCase{"band-pass", 6, {{2, 60.0f}}, {}, 1100.0, -200.0, -20.0},
        ResponseCase{"wide band-pass", 6, {{2, 60.0f}, {4, 10.0f}}, {}, 400.0, -12.0, -3.0},
        // 7: low shelf at 70 Hz, peak at the mid frequency, high shelf at the high frequency.
        ResponseCase{"three-band low", 7, {{3, -12.0f}}, {}, 15.0, -13.0, -10.5},
        ResponseCase{"three-band mid", 7, {{6, 6.0f}, {10, 60.0f}}, {}, 663.3, 5.0, 7.0},
        ResponseCase{"three-band high", 7, {{7, -6.0f}}, {}, 20000.0, -7.0, -5.0},
        ResponseCase{"three-band flat", 7, {}, {}, 663.3, -0.2, 0.2},
        ResponseCase{"low kill", 7, {}, {12}, 15.0, -200.0, -20.0},
        ResponseCase{"low kill", 7, {}, {12}, 2000.0, -0.5, 0.5},
        ResponseCase{"mid kill", 7, {}, {13}, 1000.0, -31.0, -29.0},
        ResponseCase{"high kill", 7, {}, {14}, 20000.0, -200.0, -15.0},
        ResponseCase{"high kill", 7, {}, {14}, 1000.0, -0.5, 0.5}));

TEST_F(ZvAudioUnitDjFilterTest, ModeChangeCrossfadesOverExactlyTenSlices)
{
    // An alternating input at half the rate, which mode 3's low-pass removes entirely: each
    // slice then shows how much of the dry input the crossfade still lets through.
    input_.shape = SignalInput::Shape::Alternating;
    const uint32_t frames = 256;
    std::vector<float> out = renderSlices(1, frames);
    EXPECT_EQ(std::fabs(out[frames - 1]), input_.amplitude) << "mode 0 passes the input";
    set(Unit::kParameterMode, 0, 3.0f);
    out = renderSlices(Unit::kCrossfadeSlices + 3, frames);
    for (int32_t s = 0; s < Unit::kCrossfadeSlices + 3; ++s) {
        // The wet share is 0 in the first slice, then rises by 3 dB a slice from -27 dB, and jumps
        // to 1 at the eleventh. Slice 1 gives 0.045, slice 5 gives 0.178 and slice 9 gives 0.708,
        // which leaves 0.5 * 0.292 = 0.146 of the input.
        const double share = s == 0 ? 0.0 : (s < Unit::kCrossfadeSlices ? std::pow(10.0, (3.0 * s - 30.0) / 20.0) : 1.0);
        // The new filter's history settles within a few frames of each slice.
        for (uint32_t i = frames / 2; i < frames; ++i)
            ASSERT_NEAR(std::fabs(out[s * frames + i]), input_.amplitude * (1.0 - share), 2e-4)
                << "slice " << s << " frame " << i;
    }
}

TEST_F(ZvAudioUnitDjFilterTest, BackToModeZeroAfterTenSlices)
{
    input_.shape = SignalInput::Shape::Alternating;
    enterMode(3);
    set(Unit::kParameterMode, 0, 0.0f);
    const uint32_t frames = 256;
    const std::vector<float> out = renderSlices(Unit::kCrossfadeSlices + 1, frames);
    // The low-pass in force filters every crossfade slice; from the eleventh on the input
    // passes untouched.
    for (int32_t s = 0; s < Unit::kCrossfadeSlices; ++s)
        EXPECT_LT(std::fabs(out[s * frames + frames - 1]), 1e-4f) << "slice " << s;
    // After the render `produced` points just past the last slice, so going back by `frames` finds
    // the input frame behind each output frame. The comparison is exact because mode 0 does no
    // arithmetic on the samples.
    for (uint32_t i = 0; i < frames; ++i)
        ASSERT_EQ(out[Unit::kCrossfadeSlices * frames + i], input_.sample(input_.produced - frames + i));
}

TEST_F(ZvAudioUnitDjFilterTest, ModeAskedForDuringACrossfadeFollowsIt)
{
    input_.shape = SignalInput::Shape::Alternating;
    set(Unit::kParameterMode, 0, 3.0f);
    // Four of the ten slices into mode 3. The second request must wait, so six more slices finish
    // this crossfade, ten belong to the way back, and the input passes from the twenty-first on.
    renderSlices(4);
    set(Unit::kParameterMode, 0, 0.0f);
    // The crossfade into mode 3 ends first, then mode 0 fades back in over ten more slices.
    renderSlices(Unit::kCrossfadeSlices - 4);
    const uint32_t frames = 256;
    std::vector<float> out = renderSlices(Unit::kCrossfadeSlices, frames);
    for (int32_t s = 0; s < Unit::kCrossfadeSlices; ++s)
        EXPECT_LT(std::fabs(out[s * frames + frames - 1]), 1e-4f) << "slice " << s;
    // The first slice after the second crossfade passes the input at its exact amplitude.
    out = renderSlices(1, frames);
    EXPECT_EQ(std::fabs(out.back()), input_.amplitude);
}

TEST_F(ZvAudioUnitDjFilterTest, KillChangeCrossfadesTooAndClearsTheModeGain)
{
    input_.shape = SignalInput::Shape::Alternating;
    enterMode(7);
    set(Unit::kParameterGain, 7, 3.0f);
    // Lets the gain take effect first, so that clearing it is part of what the kill change has to
    // do.
    renderSlices(4);
    set(Unit::kParameterHighKill, 0, 1.0f);
    const uint32_t frames = 256;
    const std::vector<float> out = renderSlices(Unit::kCrossfadeSlices + 2, frames);
    for (int32_t s = 0; s < Unit::kCrossfadeSlices + 2; ++s) {
        // The same curve as for a mode change: at half the rate the high kill removes the tone, so
        // the output again falls to 1 - share.
        const double share = s == 0 ? 0.0 : (s < Unit::kCrossfadeSlices ? std::pow(10.0, (3.0 * s - 30.0) / 20.0) : 1.0);
        const float last = std::fabs(out[s * frames + frames - 1]);
        // Before the hand-over the old three-band filter (flat at this frequency once its
        // gain is cleared) carries what is left of the input.
        EXPECT_NEAR(last, input_.amplitude * (1.0 - share), 2e-3) << "slice " << s;
    }
    EXPECT_EQ(parameter(Unit::kParameterGain, 7), 0.0f) << "every mode's gain is cleared";
    // The kills are spared by the reset; otherwise the change that started the crossfade would
    // undo itself.
    EXPECT_EQ(parameter(Unit::kParameterHighKill), 1.0f) << "the kills stay";
    EXPECT_EQ(parameter(Unit::kParameterFrequency, 7), 70.0f);
}

TEST_F(ZvAudioUnitDjFilterTest, WetDryMix)
{
    // A constant input through a high-pass near the top of the band: the wet part is 0 a few
    // frames in, so what is heard is the dry share.
    input_.shape = SignalInput::Shape::Constant;
    // With an input of 1 and a wet part of 0, each output sample is the dry share itself.
    input_.amplitude = 1.0f;
    enterMode(4);
    set(Unit::kParameterStep, 4, 120.0f);
    renderSlices(2);
    EXPECT_NEAR(renderSlices(1).back(), 0.0f, 1e-4f);

    set(Unit::kParameterAmount, 4, 0.5f);
    const uint32_t frames = 256;
    std::vector<float> ramp = renderSlices(1, frames);
    // The mix moves frame by frame from 1 to its target across the slice.
    const float target = Unit::mixForAmount(0.5f);
    // The first 16 frames are left out while the high-pass settles.
    for (uint32_t i = 16; i < frames; ++i) {
        // Counting from i + 1 makes the last frame land on the target: frame 127 is halfway, with
        // a mix of 0.9911, and frame 255 reaches 0.9822.
        const float mix = 1.0f + (target - 1.0f) * float(i + 1) / float(frames);
        ASSERT_NEAR(ramp[i], 1.0f - mix, 1e-4f) << i;
    }
    const std::vector<float> steady = renderSlices(2, frames);
    for (float s : steady)
        ASSERT_NEAR(s, 1.0f - target, 1e-4f);

    // An amount of 0 fades to the dry input and then leaves it untouched.
    set(Unit::kParameterAmount, 4, 0.0f);
    // This slice holds the fade to dry. The slices after it must equal the input exactly, so no
    // filtered signal may be added to them.
    renderSlices(1, frames);
    for (float s : renderSlices(2, frames))
        ASSERT_EQ(s, 1.0f);

    // And back: from dry to fully wet over one slice.
    set(Unit::kParameterAmount, 4, 1.0f);
    ramp = renderSlices(1, frames);
    // Frame 127 is again halfway, so about half of the input is left there.
    for (uint32_t i = 16; i < frames; ++i)
        ASSERT_NEAR(ramp[i], 1.0f - float(i + 1) / float(frames), 1e-3f) << i;
    EXPECT_NEAR(renderSlices(1).back(), 0.0f, 1e-4f);
}

TEST_F(ZvAudioUnitDjFilterTest, BandPassMixLiftsTheWetPart)
{
    // Mode 6 raises its filtered share 2.5 times whenever some dry signal is mixed in.
    enterMode(6);
    set(Unit::kParameterStep, 6, 60.0f);
    set(Unit::kParameterAmount, 6, 0.5f);
    const double w = Unit::mixForAmount(0.5f);
    // At the centre frequency the filter passes the tone at unity gain, so the wet and dry parts
    // simply add: 2.5 * 0.9822 + 0.0178 is 2.473, or about 7.9 dB. With no dry signal mixed in,
    // the lift is gone and the level returns to 0 dB.
    EXPECT_NEAR(responseDb(663.3), 20.0 * std::log10(2.5 * w + (1.0 - w)), 0.1);
    set(Unit::kParameterAmount, 6, 1.0f);
    EXPECT_NEAR(responseDb(663.3), 0.0, 0.1);
}

TEST_F(ZvAudioUnitDjFilterTest, RenderAllocatesNothing)
{
    input_.shape = SignalInput::Shape::Sine;
    ZvAudioUnitParameterEvent events[3]{};
    events[0] = {0, 0, Unit::kParameterMode, kZvParameterEventImmediate, 128, {7.0f}, 0.0f, 0.0f};
    // Placed after the mode event at 128, because the mode change clears the gains and would wipe
    // out an earlier value.
    events[1] = {0, 7, Unit::kParameterMidGain, kZvParameterEventImmediate, 512, {-9.0f}, 0.0f, 0.0f};
    events[2].scope = 0;
    events[2].element = 7;
    events[2].parameter = Unit::kParameterAmount;
    events[2].eventType = kZvParameterEventRamp;
    // The ramp runs from frame 256 to 4352 and so ends in the fifth buffer of 1024 frames,
    // carrying on across several render calls.
    events[2].offset = 256;
    events[2].duration = 4096;
    events[2].startValue = 1.0f;
    events[2].endValue = 0.2f;
    unit_->scheduleParameters(events, 3);
    CallerBuffers out(3, 1024);
    // Opened after the buffers are built and the events scheduled, so what those steps allocate is
    // not counted. The input reserves no log and adds nothing either.
    TestSupport::RenderAllocationScope scope;
    for (int i = 0; i < 16; ++i)
        unit_->render(0.0, 0, 1024, out.list);
    // Set inside the scope, so the setter is held to the same rule as render. The 12 renders that
    // follow cover the kill's whole crossfade.
    unit_->setParameter(Unit::kParameterHighKill, 0, 0, 1.0f);
    for (int i = 0; i < 12; ++i)
        unit_->render(0.0, 0, 1024, out.list);
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
    EXPECT_EQ(parameter(Unit::kParameterMode), 7.0f);
    // The band gain outlives the kill's crossfade, although that clears the gain in each mode's
    // own record.
    EXPECT_EQ(parameter(Unit::kParameterMidGain), -9.0f);
    EXPECT_FLOAT_EQ(parameter(Unit::kParameterAmount, 7), 0.2f);
}

TEST_F(ZvAudioUnitDjFilterTest, RenderAfterARateChangeAllocatesNothing)
{
    enterMode(5);
    // The change itself may allocate, so it comes before the scope. The renders after it must take
    // up the new filters without allocating or freeing.
    ASSERT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(48000).get()));
    CallerBuffers out(2, 512);
    TestSupport::RenderAllocationScope scope;
    for (int i = 0; i < 4; ++i)
        unit_->render(0.0, 0, 512, out.list);
    EXPECT_EQ(scope.allocations(), 0);
    EXPECT_EQ(scope.frees(), 0);
}

TEST_F(ZvAudioUnitDjFilterTest, RateChangesAndSettingsWhileAnotherThreadRenders)
{
    unit_->setInput(0, 0, nullptr);
    // Both inputs are declared before the thread, and the thread is joined before they go out of
    // scope, since render may be reading from either.
    SignalInput first;
    SignalInput second;
    second.shape = SignalInput::Shape::Alternating;
    unit_->setInput(0, 0, &first);
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::atomic<bool> broken{false};
    // The thread owns its buffers and reports through atomics. The limit of 20 is far above the
    // input's 0.5, so it catches a filter that has become unstable and not ordinary gain.
    TestThread renderer([&] {
        CallerBuffers out(2, 256);
        while (!stop.load()) {
            unit_->render(0.0, 0, 256, out.list);
            ++renders;
            for (const auto& channel : out.storage)
                for (float s : channel)
                    if (!std::isfinite(s) || std::fabs(s) > 20.0f)
                        broken = true;
        }
    });
    const int rates[] = {44100, 48000, 32000, 96000};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(unit_->setProperty(2, 2, 0, ZvNumber::numberWithInt(rates[i % 4]).get()));
        unit_->setParameter(Unit::kParameterMode, 0, 0, float(i % 8));
        // The cycles have different lengths (4 rates, 8 modes, 7 elements, 13 gains, 3 amounts),
        // so the combinations keep changing over the 200 rounds. Sets that the current mode
        // ignores are fine here, so their results are not checked.
        const uint32_t element = uint32_t(1 + i % 7);
        unit_->setParameter(Unit::kParameterStep, 0, element, float(i % 120));
        unit_->setParameter(Unit::kParameterGain, 0, element, float(i % 13) - 6.0f);
        unit_->setParameter(Unit::kParameterAmount, 0, element, float(i % 3) * 0.5f);
        unit_->setParameter(Unit::kParameterLowKill + uint32_t(i % 3), 0, 0, float(i % 2));
        // The remainder keeps the offset inside the renderer's 256-frame buffer; round 7 gives 259
        // % 256 = 3.
        unit_->setParameterAtOffset(Unit::kParameterMidGain, 0, 7, float(i % 5), uint32_t(i * 37 % 256));
        if (i % 25 == 0)
            unit_->setInput(0, 0, (i / 25) % 2 ? &second : &first);
        // `seen` is taken when the lambda is created, so this waits for at least one more finished
        // render. Without it the loop could run through its changes with hardly any rendering in
        // between.
        if (i % 10 == 0)
            awaitState([&, seen = renders.load()] { return renders.load() > seen; });
    }
    awaitState([&] { return renders.load() >= 50; });
    stop = true;
    // The join comes before the last read of `broken`, so the final render is included in the
    // check.
    renderer.join();
    EXPECT_FALSE(broken.load());
    // Puts the fixture's input back, because the unit outlives the two local inputs.
    unit_->setInput(0, 0, &input_);
}

} // namespace
