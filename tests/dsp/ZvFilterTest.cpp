/*
 * Exercises the filter chain from outside: a test builds a ZvFilter for a float format, gives its
 * bands a design through setup, runs blocks through it in place, and judges what comes out.
 * Frequency behaviour is measured with steady sines; buffer handling is checked by comparing
 * floats exactly. Designs are also checked without audio, by comparing a band's section
 * coefficients with those of a reference section designed directly. A filter carries state from
 * one block to the next, so measurements that reuse one have to reset it first. The helpers keep
 * both sample layouts, one buffer per channel and interleaved, behind the same calls.
 */
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvDsp.h"
#include "audio/dsp/ZvFilter.h"
#include "audio/dsp/ZvFilterBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Describes 32-bit float PCM with one frame per packet, so the packet size and the frame size are
// the same number.
ZvStreamDescription floatFormat(uint32_t rate, uint32_t channels, bool nonInterleaved)
{
    // With one buffer per channel, a frame counts only the bytes in a single buffer: stereo gives
    // 4 bytes non-interleaved but 8 interleaved.
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {rate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

// Runs the library's initialisation before each test body, so it is done before a filter or band
// is created, whichever test is selected to run.
class FilterTest : public ::testing::Test
{
protected:
    void SetUp() override { Accelerate::initializeAccelerate(); }
};

// Views one buffer as floats without checking the index or the format. The pointer belongs to the
// buffers object and must not be used after it is gone.
float* samples(ZvAudioBuffers& buffers, uint32_t index)
{
    return static_cast<float*>(buffers.bufferList()->buffers[index].data);
}

// A test signal per channel: two sines and a little ramp, different for each channel.
float signal(uint32_t channel, uint32_t n)
{
    // Depends only on channel and frame number, so a block can be regenerated at any position. The
    // ramp restarts every 100 frames and adds at most 0.099; channels differ in the pitch of the
    // first sine and the phase of the second, which exposes swapped channels.
    return float(0.5 * std::sin(0.031 * n * (channel + 1)) + 0.3 * std::sin(0.7 * n + channel) +
                 0.001 * double(n % 100));
}

// Writes the same values in either layout. The offset is the stream position of the first frame:
// filling 333 frames at offset 333 continues exactly where a first block of 333 ended.
void fill(ZvAudioBuffers& buffers, const ZvStreamDescription& format, uint32_t frames, uint32_t offset = 0)
{
    const uint32_t channels = format.channelsPerFrame;
    for (uint32_t n = 0; n < frames; ++n)
        for (uint32_t ch = 0; ch < channels; ++ch) {
            // Interleaved audio sits in buffer 0 with the channels side by side: in stereo, frame
            // 10 of channel 1 is float 21.
            if (format.isNonInterleaved())
                samples(buffers, ch)[n] = signal(ch, n + offset);
            else
                samples(buffers, 0)[n * channels + ch] = signal(ch, n + offset);
        }
}

// Level in dB of a steady sine of `frequency` after `filter`, measured over `window` frames
// (a whole number of cycles) after `settle` frames. Mono.
double levelDb(ZvFilter& filter, uint32_t rate, double frequency, uint32_t settle = 44100,
               uint32_t window = 4410)
{
    const ZvStreamDescription format = floatFormat(rate, 1, true);
    auto block = ZvAudioBuffers::buffersWithFormat(format, 4410);
    // Clears what an earlier measurement left behind, so one filter can be measured at several
    // frequencies in a row.
    filter.reset();
    double re = 0, im = 0;
    for (uint32_t at = 0; at < settle + window; at += 4410) {
        float* x = samples(*block, 0);
        // The phase comes from the absolute frame number, so the sine runs on without a jump at
        // block edges; a jump would excite the filter again and spoil the steady state.
        for (uint32_t n = 0; n < 4410; ++n)
            x[n] = float(std::sin(kTwoPi * frequency * double(at + n) / rate));
        EXPECT_EQ(filter.processInPlace(4410, block->bufferList()), 4410u);
        // Settling blocks still have to go through the filter; only their output is ignored. With
        // the defaults, ten blocks settle and the eleventh is measured.
        if (at < settle)
            continue;
        for (uint32_t n = 0; n < 4410; ++n) {
            const double phase = kTwoPi * frequency * double(at + n) / rate;
            re += x[n] * std::sin(phase);
            im += x[n] * std::cos(phase);
        }
    }
    // Over whole cycles a sine of amplitude A correlates to A * window / 2, hence the factor 2 /
    // window. An amplitude of 0.7071 gives -3.01 dB, and an unchanged sine gives 0 dB.
    return 20.0 * std::log10(std::hypot(re, im) * 2.0 / window);
}

// Copies the buffers end to end into one vector, so results can be compared with a single ==. The
// count is floats, not frames: an interleaved buffer needs frames times channels.
std::vector<float> contents(ZvAudioBuffers& buffers, uint32_t floatsPerBuffer)
{
    std::vector<float> all;
    for (uint32_t b = 0; b < buffers.numberOfBuffers(); ++b)
        all.insert(all.end(), samples(buffers, b), samples(buffers, b) + floatsPerBuffer);
    return all;
}

// A delegate that fills a fixed signal and can run short.
class Source : public ZvDspDelegate
{
public:
    uint32_t supplyFrames(uint32_t frames, ZvBufferList* list, ZvDsp* processor) noexcept override
    {
        // Records the request before it is cut to what is available, so a test can tell what was
        // asked from what was delivered.
        asked.push_back(frames);
        lastProcessor = processor;
        // A short supply writes only the first n frames and returns n; the rest of the buffer
        // keeps its old content.
        const uint32_t n = std::min(frames, available);
        for (uint32_t b = 0; b < list->count; ++b)
            for (uint32_t i = 0; i < n; ++i)
                static_cast<float*>(list->buffers[b].data)[i] = 0.25f;
        return n;
    }

    // The default never runs short; a test lowers it to make the source deliver less than asked.
    uint32_t available = UINT32_MAX;
    std::vector<uint32_t> asked;
    ZvDsp* lastProcessor = nullptr;
};

// The base processor as any subclass sees it before overriding.
class PlainDsp : public ZvDsp
{
public:
    static PlainDsp* alloc() { return new PlainDsp; }
};

} // namespace

// The delegate is set before processing so that the empty request list proves something: the base
// class returns 0 frames even with a source at hand, and never pulls from it.
TEST_F(FilterTest, BaseProcessorDoesNothing)
{
    auto dsp = ZvObjectPtr<PlainDsp>::adopt(PlainDsp::alloc());
    Source source;
    auto buffers = ZvAudioBuffers::buffersWithFormat(floatFormat(44100, 2, true), 16);
    EXPECT_EQ(dsp->delegate(), nullptr);
    dsp->setDelegate(&source);
    EXPECT_EQ(dsp->delegate(), &source);
    dsp->reset();
    EXPECT_EQ(dsp->process(16, buffers->bufferList()), 0u);
    EXPECT_EQ(dsp->processInPlace(16, buffers->bufferList()), 0u);
    EXPECT_EQ(dsp->latency(), 0u);
    EXPECT_TRUE(source.asked.empty());
    EXPECT_STREQ(dsp->classInfo()->className, "ZvDsp");
    EXPECT_TRUE(dsp->isKindOfClass(&ZvObject::classRecord));
}

TEST_F(FilterTest, FilterIsMadeWithItsBands)
{
    auto filter = ZvFilter::filterWithSampleRate(floatFormat(48000, 2, true), 4);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->bandCount(), 4u);
    EXPECT_STREQ(filter->classInfo()->className, "ZvFilter");
    EXPECT_TRUE(filter->isKindOfClass(&ZvDsp::classRecord));
    EXPECT_EQ(filter->latency(), 0u);
    // A new band is enabled with unity gain before any setup call, takes its rate from the
    // filter's format, and already owns its sections.
    for (uint32_t i = 0; i < 4; ++i) {
        ZvFilterBand* band = filter->band(i);
        ASSERT_NE(band, nullptr);
        EXPECT_STREQ(band->classInfo()->className, "ZvFilterBand");
        EXPECT_EQ(band->sampleRate(), 48000u);
        EXPECT_TRUE(band->isEnabled());
        EXPECT_EQ(band->outputGain(), 1.0f);
        for (uint32_t s = 0; s < ZvFilterBand::kSectionCount; ++s)
            ASSERT_NE(band->section(s), nullptr);
    }
    // An index equal to the band count gives null instead of a stray pointer; valid indexes are 0
    // to 3 here.
    EXPECT_EQ(filter->band(4), nullptr);
    EXPECT_NE(filter->band(0), filter->band(1));
}

TEST_F(FilterTest, ButterworthOrderFourLowPassIsThreeDecibelsDownAtTheCorner)
{
    auto filter = ZvFilter::filterWithSampleRate(floatFormat(44100, 1, true), 1);
    // The arguments are order, sub-type, kind, frequency, gain in dB and width. Sub-type 2 is the
    // Butterworth row; gain and width are left at zero for a pass filter.
    ASSERT_TRUE(filter->band(0)->setup(4, 2, kZvFilterLowPass, 1000.0f, 0.0f, 0.0f));
    EXPECT_NEAR(levelDb(*filter, 44100, 1000.0), -3.0103, 0.01);
    EXPECT_NEAR(levelDb(*filter, 44100, 100.0), 0.0, 0.01);
    // Four poles: 24 dB per octave, so two octaves up is down by about 48 dB.
    EXPECT_LT(levelDb(*filter, 44100, 4000.0), -47.0);
}

TEST_F(FilterTest, ButterworthCornersOfEveryOrder)
{
    for (int32_t kind : {kZvFilterLowPass, kZvFilterHighPass}) {
        // Every Butterworth order passes the corner at the same -3.01 dB, so one expected value
        // serves all six; an odd order also brings in a first-order section.
        for (int32_t order = 1; order <= 6; ++order) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " order " << order);
            auto filter = ZvFilter::filterWithSampleRate(floatFormat(44100, 1, true), 1);
            ASSERT_TRUE(filter->band(0)->setup(order, 2, kind, 2000.0f, 0.0f, 0.0f));
            EXPECT_NEAR(levelDb(*filter, 44100, 2000.0), -3.0103, 0.01);
            // An octave into the stop band: 6 dB per order, and more from the prewarping.
            const double stop = levelDb(*filter, 44100, kind == kZvFilterLowPass ? 4000.0 : 1000.0);
            // The half decibel is slack on the 6 dB rule: order 1 must fall below -5.5 dB and
            // order 6 below -35.5 dB.
            EXPECT_LT(stop, -6.0 * order + 0.5);
        }
    }
}

TEST_F(FilterTest, OtherAlignmentsRunAsManySectionsAsTheirOrderNeeds)
{
    // A row's steepness grows with its order; the section count follows the order.
    for (int32_t subType : {1, 3, 6, 7, 8, 9}) {
        // Starting at 0 dB makes order 1 prove at least 3 dB of attenuation; after that each order
        // must beat the one before it by another 3 dB. An order that ran too few sections would
        // stall this descent.
        double previous = 0.0;
        for (int32_t order = 1; order <= 6; ++order) {
            SCOPED_TRACE(::testing::Message() << "sub-type " << subType << " order " << order);
            auto filter = ZvFilter::filterWithSampleRate(floatFormat(44100, 1, true), 1);
            ASSERT_TRUE(filter->band(0)->setup(order, subType, kZvFilterLowPass, 1000.0f, 0.0f, 0.0f));
            const double stop = levelDb(*filter, 44100, 4000.0);
            EXPECT_LT(stop, previous - 3.0);
            previous = stop;
            // The pass band is checked far below the corner and loosely, since these rows need not
            // be as flat there as Butterworth.
            EXPECT_NEAR(levelDb(*filter, 44100, 50.0), 0.0, 1.5);
        }
    }
}

// Shows how an order splits into sections: order 5 is two second-order sections followed by a
// first-order one, order 6 is three second-order sections. The row's factor scales the corner for
// each section, and its direction depends on the kind.
TEST_F(FilterTest, PassFilterSectionsGetTheirRowsFactorsAndDampings)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto band = ZvFilterBand::bandWithFormat(format);
    auto reference = ZvFilterSection::sectionWithFormat(format);
    struct Expected
    {
        uint32_t section;
        float frequency;
        float damping;
        bool firstOrder;
    };
    // Order 5, sub-type 3: (1.27, 1.775); (1.348, 0.821); 1st 1.248. High-pass divides.
    ASSERT_TRUE(band->setup(5, 3, kZvFilterHighPass, 3000.0f, 0.0f, 0.0f));
    // Dividing puts the first section at 3000 / 1.27, about 2362 Hz. The first-order section has
    // no damping, so 0 is passed with the flag set.
    for (const Expected& e : {Expected{0, 3000.0f / 1.27f, 1.775f, false}, Expected{1, 3000.0f / 1.348f, 0.821f, false},
                              Expected{2, 3000.0f / 1.248f, 0.0f, true}}) {
        ASSERT_TRUE(reference->design(kZvFilterHighPass, 0.0f, e.frequency, e.damping, e.firstOrder));
        // The five coefficients are compared byte for byte, so the expected frequency must be
        // worked out in float with the same operation; a double or a rearranged formula could
        // differ in the last bit.
        EXPECT_EQ(std::memcmp(band->section(e.section)->coefficients(), reference->coefficients(), 5 * sizeof(float)), 0)
            << e.section;
    }
    // Order 6, sub-type 6 low-pass multiplies.
    ASSERT_TRUE(band->setup(6, 6, kZvFilterLowPass, 500.0f, 0.0f, 0.0f));
    // Multiplying puts the first section at 500 * 0.418429, about 209 Hz, below the requested
    // corner.
    for (const Expected& e : {Expected{0, 500.0f * 0.418429f, 1.5698f, false},
                              Expected{1, 500.0f * 0.747985f, 0.642794f, false},
                              Expected{2, 500.0f * 0.97143f, 0.181144f, false}}) {
        ASSERT_TRUE(reference->design(kZvFilterLowPass, 0.0f, e.frequency, e.damping, e.firstOrder));
        EXPECT_EQ(std::memcmp(band->section(e.section)->coefficients(), reference->coefficients(), 5 * sizeof(float)), 0)
            << e.section;
    }
}

TEST_F(FilterTest, BandPassDesigns)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto band = ZvFilterBand::bandWithFormat(format);
    auto reference = ZvFilterSection::sectionWithFormat(format);
    // Designs the shared reference afresh for each call and compares it bit for bit with one
    // section of the band, so the order in which sections are assigned matters as well as their
    // values.
    auto sameAs = [&](uint32_t index, float frequency, float damping) {
        EXPECT_TRUE(reference->design(kZvFilterBandPass, 0.0f, frequency, damping, false));
        EXPECT_EQ(std::memcmp(band->section(index)->coefficients(), reference->coefficients(), 5 * sizeof(float)), 0)
            << "section " << index;
    };

    // Order 2, width 10: one section of damping 0.1 (Q 10).
    ASSERT_TRUE(band->setup(2, 5, kZvFilterBandPass, 1000.0f, 0.0f, 10.0f));
    EXPECT_EQ(band->outputGain(), 1.0f);
    sameAs(0, 1000.0f, 0.1f);

    // Order 4, sub-type 4: staggered at f*d and f/d with damping 1/e, e = 155/w, d = 1 + 0.57/e.
    ASSERT_TRUE(band->setup(4, 4, kZvFilterBandPass, 1000.0f, 0.0f, 20.0f));
    // The gain is a linear factor, about 7 dB, that makes up for the level lost at the centre when
    // two sections peak on either side of it.
    EXPECT_EQ(band->outputGain(), 2.2387209f);
    // For width 20, e is 7.75 and d about 1.0735, which puts the sections near 1073.5 and 931.5 Hz
    // with damping 0.129. Their geometric mean stays at 1000 Hz.
    const float e4 = 155.0f / 20.0f, d4 = 1.0f + 0.57f / e4;
    sameAs(0, 1000.0f * d4, 1.0f / e4);
    sameAs(1, 1000.0f / d4, 1.0f / e4);

    // Order 4, sub-type 5: both at the centre with damping 1/(65/w).
    ASSERT_TRUE(band->setup(4, 5, kZvFilterBandPass, 1000.0f, 0.0f, 20.0f));
    EXPECT_EQ(band->outputGain(), 1.0f);
    sameAs(0, 1000.0f, 1.0f / (65.0f / 20.0f));
    sameAs(1, 1000.0f, 1.0f / (65.0f / 20.0f));

    // Order 6, sub-type 9: centre section at 2/e, the others staggered at 1/e.
    ASSERT_TRUE(band->setup(6, 9, kZvFilterBandPass, 2000.0f, 0.0f, 30.0f));
    EXPECT_EQ(band->outputGain(), 44.157f);
    // For width 30, e is about 25.17 and d about 1.135: the outer sections land near 2270 and 1762
    // Hz with damping 0.040, and the centre one has twice that.
    const float e6 = 755.0f / 30.0f, d6 = 1.0f + 3.4f / e6;
    sameAs(0, 2000.0f, 2.0f / e6);
    sameAs(1, 2000.0f * d6, 1.0f / e6);
    sameAs(2, 2000.0f / d6, 1.0f / e6);

    // Order 6, sub-type 5: three at the centre with damping 1/(55/w).
    ASSERT_TRUE(band->setup(6, 5, kZvFilterBandPass, 2000.0f, 0.0f, 30.0f));
    for (uint32_t i = 0; i < 3; ++i)
        sameAs(i, 2000.0f, 1.0f / (55.0f / 30.0f));
}

TEST_F(FilterTest, BandPassPeaksAtItsCentre)
{
    // The staggered rows' output gains bring the centre back near 0 dB.
    struct Case
    {
        int32_t order, subType;
        float width;
    };
    for (const Case& c : {Case{2, 1, 10.0f}, Case{4, 4, 40.0f}, Case{4, 7, 40.0f}, Case{6, 6, 40.0f}}) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " sub-type " << c.subType);
        auto filter = ZvFilter::filterWithSampleRate(floatFormat(44100, 1, true), 1);
        ASSERT_TRUE(filter->band(0)->setup(c.order, c.subType, kZvFilterBandPass, 1000.0f, 0.0f, c.width));
        const double centre = levelDb(*filter, 44100, 1000.0);
        EXPECT_NEAR(centre, 0.0, 3.0);
        // The skirts are measured a decade away on both sides and relative to the measured centre,
        // so the tolerance on the centre level does not loosen this check.
        EXPECT_LT(levelDb(*filter, 44100, 100.0), centre - 12.0);
        EXPECT_LT(levelDb(*filter, 44100, 10000.0), centre - 12.0);
    }
}

// An out-of-range frequency is moved to the nearest limit and setup still succeeds; frequency()
// then reports the value kept, not the one asked for. At 44100 Hz the limits seen here are 10 Hz
// and 21050 Hz, the latter 1000 Hz below half the rate.
TEST_F(FilterTest, FrequencyIsKeptInsideTheBand)
{
    auto filter = ZvFilter::filterWithSampleRate(floatFormat(44100, 1, true), 1);
    ZvFilterBand* band = filter->band(0);
    struct Case
    {
        float asked, kept;
    };
    for (const Case& c : {Case{5.0f, 10.0f}, Case{-300.0f, 10.0f}, Case{30000.0f, 21050.0f},
                          Case{21050.0f, 21050.0f}, Case{440.0f, 440.0f}}) {
        EXPECT_TRUE(band->setup(2, 2, kZvFilterLowPass, c.asked, 0.0f, 0.0f)) << c.asked;
        EXPECT_EQ(band->frequency(), c.kept) << c.asked;
    }
    // The other parameters are stored as given, even an odd order and a sub-type on a peaking
    // design.
    ASSERT_TRUE(band->setup(3, 7, kZvFilterPeaking, 1234.0f, -4.5f, 0.25f));
    EXPECT_EQ(band->order(), 3);
    EXPECT_EQ(band->subType(), 7);
    EXPECT_EQ(band->kind(), kZvFilterPeaking);
    EXPECT_EQ(band->gain(), -4.5f);
    EXPECT_EQ(band->width(), 0.25f);
}

// A rejected setup returns false and drops the output gain to 0, which silences the band instead
// of leaving the previous design running. A new filter per case keeps one failure from affecting
// the next.
TEST_F(FilterTest, FailedDesignsMuteTheBandUntilAGoodOne)
{
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    struct Case
    {
        const char* name;
        int32_t order, subType, kind;
        float frequency, width;
    };
    const Case cases[] = {
        {"order 7", 7, 2, kZvFilterLowPass, 1000.0f, 0.0f},
        {"order 0 pass filter", 0, 2, kZvFilterHighPass, 1000.0f, 0.0f},
        {"sub-type missing from the pass rows", 4, 4, kZvFilterLowPass, 1000.0f, 0.0f},
        {"band-pass sub-type 3 at order 4", 4, 3, kZvFilterBandPass, 1000.0f, 10.0f},
        {"band-pass order 3", 3, 5, kZvFilterBandPass, 1000.0f, 10.0f},
        {"shelved low-pass of odd order", 3, 2, kZvFilterLowPassShelved, 1000.0f, 0.0f},
        {"shelved high-pass of first order", 1, 2, kZvFilterHighPassShelved, 1000.0f, 0.0f},
        {"unstable peak (negative width)", 2, 2, kZvFilterPeaking, 11025.0f, -1.9f},
        {"undefined frequency", 2, 2, kZvFilterLowPass, std::nanf(""), 0.0f},
        {"kind 0", 2, 2, 0, 1000.0f, 0.0f},
        {"kind 12", 2, 2, 12, 1000.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = ZvFilter::filterWithSampleRate(format, 1);
        ZvFilterBand* band = filter->band(0);
        // Starts from a working design with unity gain, so the silence that follows can only come
        // from the failed call.
        ASSERT_TRUE(band->setup(2, 2, kZvFilterLowPass, 3000.0f, 0.0f, 0.0f));
        float before[5];
        std::memcpy(before, band->section(0)->coefficients(), sizeof before);

        EXPECT_FALSE(band->setup(c.order, c.subType, c.kind, c.frequency, 0.0f, c.width));
        EXPECT_EQ(band->outputGain(), 0.0f);
        // A kind outside 1 to 11 must leave the coefficients untouched. For the other failures
        // nothing is promised about them, only that the band is silent.
        if (c.kind < 1 || c.kind > 11) {
            EXPECT_EQ(std::memcmp(before, band->section(0)->coefficients(), sizeof before), 0);
        }

        // Silence, block after block, never a NaN from a section gone unstable.
        auto buffers = ZvAudioBuffers::buffersWithFormat(format, 1024);
        // Fifty blocks give an unstable section time to grow out of range. Multiplying by a zero
        // gain would not hide that, because 0 times infinity or NaN is NaN, and NaN also fails the
        // comparison with 0.
        for (int block = 0; block < 50; ++block) {
            fill(*buffers, format, 1024, block * 1024);
            EXPECT_EQ(filter->processInPlace(1024, buffers->bufferList()), 1024u);
            for (float v : contents(*buffers, 1024))
                ASSERT_EQ(v, 0.0f) << "block " << block;
        }

        // A good design brings the sound back, finite.
        ASSERT_TRUE(band->setup(2, 2, kZvFilterLowPass, 3000.0f, 0.0f, 0.0f));
        EXPECT_EQ(band->outputGain(), 1.0f);
        fill(*buffers, format, 1024);
        filter->processInPlace(1024, buffers->bufferList());
        double energy = 0;
        for (float v : contents(*buffers, 1024)) {
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * v;
        }
        // The main sines, about 218 and 435 Hz, lie well under the 3000 Hz corner and carry an
        // energy near 256 over 2048 samples, so a limit of 1 clearly separates sound from silence.
        EXPECT_GT(energy, 1.0);
    }
}

TEST_F(FilterTest, DisabledBandPassesItsInputUnchanged)
{
    for (bool nonInterleaved : {true, false}) {
        SCOPED_TRACE(nonInterleaved ? "non-interleaved" : "interleaved");
        const ZvStreamDescription format = floatFormat(48000, 2, nonInterleaved);
        auto filter = ZvFilter::filterWithSampleRate(format, 2);
        ASSERT_TRUE(filter->band(0)->setup(4, 2, kZvFilterHighPass, 500.0f, 0.0f, 0.0f));
        ASSERT_TRUE(filter->band(1)->setup(2, 2, kZvFilterPeaking, 3000.0f, 6.0f, 0.5f));
        // Disabling comes after both designs succeeded, so a band that was still running would
        // visibly change the signal.
        filter->band(0)->setEnabled(false);
        filter->band(1)->setEnabled(false);
        EXPECT_FALSE(filter->band(0)->isEnabled());

        auto buffers = ZvAudioBuffers::buffersWithFormat(format, 777);
        fill(*buffers, format, 777);
        const uint32_t floats = nonInterleaved ? 777 : 777 * 2;
        const std::vector<float> input = contents(*buffers, floats);
        EXPECT_EQ(filter->processInPlace(777, buffers->bufferList()), 777u);
        EXPECT_EQ(contents(*buffers, floats), input);

        // Enabling one band again filters with it alone.
        filter->band(1)->setEnabled(true);
        // The buffers still hold the original input, because the disabled pass did not alter them;
        // any difference now comes from band 1.
        filter->processInPlace(777, buffers->bufferList());
        EXPECT_NE(contents(*buffers, floats), input);
    }
}

// The result must not depend on the caller's block size, down to the last bit: sections have to
// carry their state across calls for every channel. The layouts cover a pair and an odd channel
// count.
TEST_F(FilterTest, SplittingABlockChangesNothing)
{
    struct Case
    {
        const char* name;
        uint32_t channels;
        bool nonInterleaved;
    };
    for (const Case& c : {Case{"stereo, one buffer per channel", 2, true}, Case{"stereo interleaved", 2, false},
                          Case{"five channels interleaved", 5, false}}) {
        SCOPED_TRACE(c.name);
        const ZvStreamDescription format = floatFormat(44100, c.channels, c.nonInterleaved);
        auto filter = ZvFilter::filterWithSampleRate(format, 4);
        ASSERT_TRUE(filter->band(0)->setup(2, 2, kZvFilterHighPass, 40.0f, 0.0f, 0.0f));
        ASSERT_TRUE(filter->band(1)->setup(2, 2, kZvFilterLowShelf, 200.0f, 4.0f, 0.0f));
        ASSERT_TRUE(filter->band(2)->setup(2, 2, kZvFilterPeaking, 2500.0f, -6.0f, 0.7f));
        ASSERT_TRUE(filter->band(3)->setup(5, 3, kZvFilterLowPass, 12000.0f, 0.0f, 0.0f));

        const uint32_t perFrame = c.nonInterleaved ? 1 : c.channels;
        auto whole = ZvAudioBuffers::buffersWithFormat(format, 1000);
        fill(*whole, format, 1000);
        EXPECT_EQ(filter->processInPlace(1000, whole->bufferList()), 1000u);
        const std::vector<float> once = contents(*whole, 1000 * perFrame);

        // Without this the second run would start from the tail of the first and could not match
        // it.
        filter->reset();
        std::vector<float> pieces(once.size());
        uint32_t at = 0;
        for (uint32_t frames : {333u, 333u, 334u}) {
            auto part = ZvAudioBuffers::buffersWithFormat(format, frames);
            fill(*part, format, frames, at);
            EXPECT_EQ(filter->processInPlace(frames, part->bufferList()), frames);
            // Places each piece where contents() would put it, buffer after buffer. For split
            // stereo, the second piece of channel 1 starts at 1000 + 333 = 1333; for five
            // interleaved channels it starts at 333 * 5 = 1665.
            for (uint32_t b = 0; b < part->numberOfBuffers(); ++b)
                std::memcpy(pieces.data() + size_t(b) * 1000 * perFrame + size_t(at) * perFrame,
                            samples(*part, b), sizeof(float) * frames * perFrame);
            at += frames;
        }
        EXPECT_EQ(pieces, once);
    }
}

TEST_F(FilterTest, InterleavedChannelsAreFilteredLikeSeparateOnes)
{
    const ZvStreamDescription split = floatFormat(48000, 3, true);
    const ZvStreamDescription interleaved = floatFormat(48000, 3, false);
    auto a = ZvFilter::filterWithSampleRate(split, 1);
    auto b = ZvFilter::filterWithSampleRate(interleaved, 1);
    // This design uses two sections and an output gain other than 1, so the comparison covers the
    // cascade and the gain in both layouts.
    ASSERT_TRUE(a->band(0)->setup(4, 4, kZvFilterBandPass, 700.0f, 0.0f, 40.0f));
    ASSERT_TRUE(b->band(0)->setup(4, 4, kZvFilterBandPass, 700.0f, 0.0f, 40.0f));
    auto x = ZvAudioBuffers::buffersWithFormat(split, 2048);
    auto y = ZvAudioBuffers::buffersWithFormat(interleaved, 2048);
    fill(*x, split, 2048);
    fill(*y, interleaved, 2048);
    a->processInPlace(2048, x->bufferList());
    b->processInPlace(2048, y->bufferList());
    for (uint32_t n = 0; n < 2048; ++n)
        for (uint32_t ch = 0; ch < 3; ++ch)
            ASSERT_EQ(samples(*x, ch)[n], samples(*y, 0)[n * 3 + ch]) << n << " " << ch;
}

TEST_F(FilterTest, AtMost8192FramesPerCall)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto filter = ZvFilter::filterWithSampleRate(format, 1);
    ASSERT_TRUE(filter->band(0)->setup(2, 2, kZvFilterLowPass, 1000.0f, 0.0f, 0.0f));
    auto buffers = ZvAudioBuffers::buffersWithFormat(format, 10000);
    std::fill_n(samples(*buffers, 0), 10000, 1.0f);
    // The return value tells the caller how far the call got; the remaining 1808 frames stay as
    // they were and need another call.
    EXPECT_EQ(filter->processInPlace(10000, buffers->bufferList()), 8192u);
    for (uint32_t n = 8192; n < 10000; ++n)
        ASSERT_EQ(samples(*buffers, 0)[n], 1.0f) << n;
    EXPECT_NE(samples(*buffers, 0)[0], 1.0f);
    // The buffer holds only 10000 frames, so the huge count has to be cut before any memory is
    // touched.
    EXPECT_EQ(filter->processBands(UINT32_MAX, buffers->bufferList(), 0, 1), 8192u);
}

TEST_F(FilterTest, PullProcessingAsksTheDelegateForAtMost8192Frames)
{
    const ZvStreamDescription format = floatFormat(44100, 2, true);
    auto filter = ZvFilter::filterWithSampleRate(format, 1);
    ASSERT_TRUE(filter->band(0)->setup(2, 2, kZvFilterPeaking, 1000.0f, 0.0f, 1.0f));
    auto buffers = ZvAudioBuffers::buffersWithFormat(format, 10000);

    EXPECT_EQ(filter->process(100, buffers->bufferList()), 0u) << "no delegate, nothing to filter";

    Source source;
    filter->setDelegate(&source);
    // One call makes one request: 10000 is cut to 8192 before the delegate is asked, and no second
    // request follows for the rest.
    EXPECT_EQ(filter->process(10000, buffers->bufferList()), 8192u);
    ASSERT_EQ(source.asked.size(), 1u);
    EXPECT_EQ(source.asked[0], 8192u);
    EXPECT_EQ(source.lastProcessor, filter.get());

    source.available = 300;
    // The frames actually delivered become the result, while the request itself stays at 1000.
    EXPECT_EQ(filter->process(1000, buffers->bufferList()), 300u);
    EXPECT_EQ(source.asked.back(), 1000u);
}

TEST_F(FilterTest, ProcessBandsRunsTheChosenRange)
{
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    // Spaces the peaks at 300, 600 and 900 Hz, so a wrong choice of band changes the output.
    auto setUp = [](ZvFilterBand* band, uint32_t i) {
        return band->setup(2, 2, kZvFilterPeaking, 300.0f * float(i + 1), 6.0f, 0.5f);
    };
    auto filter = ZvFilter::filterWithSampleRate(format, 3);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(setUp(filter->band(i), i));

    // Bands 1 and 2 alone equal a filter of just those two designs.
    auto two = ZvFilter::filterWithSampleRate(format, 2);
    ASSERT_TRUE(setUp(two->band(0), 1));
    ASSERT_TRUE(setUp(two->band(1), 2));
    auto one = ZvAudioBuffers::buffersWithFormat(format, 4096);
    auto expected = ZvAudioBuffers::buffersWithFormat(format, 4096);
    fill(*one, format, 4096);
    fill(*expected, format, 4096);
    // The range includes its start and excludes its end: 1, 3 runs bands 1 and 2.
    EXPECT_EQ(filter->processBands(4096, one->bufferList(), 1, 3), 4096u);
    two->processInPlace(4096, expected->bufferList());
    EXPECT_EQ(contents(*one, 4096), contents(*expected, 4096));

    // An empty range changes nothing; an end past the band count is cut.
    fill(*one, format, 4096);
    const std::vector<float> input = contents(*one, 4096);
    EXPECT_EQ(filter->processBands(4096, one->bufferList(), 2, 2), 4096u);
    EXPECT_EQ(contents(*one, 4096), input);
    // Starting at the band count leaves nothing after the end is cut from 99 to 3. The call still
    // returns the full frame count, as it does for the other empty range.
    EXPECT_EQ(filter->processBands(4096, one->bufferList(), 3, 99), 4096u);
    EXPECT_EQ(contents(*one, 4096), input);
    EXPECT_EQ(filter->processBands(4096, one->bufferList(), 2, 99), 4096u);
    EXPECT_NE(contents(*one, 4096), input);
}

TEST_F(FilterTest, ListsThatDoNotMatchTheFormatAreLeftAlone)
{
    // Buffers beyond the band's description, or with more channels than it was made for,
    // would overrun its work memory: they pass through untouched.
    const ZvStreamDescription format = floatFormat(44100, 1, true);
    auto filter = ZvFilter::filterWithSampleRate(format, 1);
    ASSERT_TRUE(filter->band(0)->setup(2, 2, kZvFilterLowPass, 500.0f, 0.0f, 0.0f));
    auto wide = ZvAudioBuffers::buffersWithFormat(floatFormat(44100, 4, false), 256);
    auto many = ZvAudioBuffers::buffersWithFormat(floatFormat(44100, 3, true), 256);
    fill(*wide, floatFormat(44100, 4, false), 256);
    fill(*many, floatFormat(44100, 3, true), 256);
    const std::vector<float> wideInput = contents(*wide, 1024);
    // Buffers are kept separately here because the outcomes differ: the first fits the mono format
    // and is filtered, the other two must stay as they were.
    std::vector<std::vector<float>> manyInput;
    for (uint32_t b = 0; b < 3; ++b)
        manyInput.emplace_back(samples(*many, b), samples(*many, b) + 256);
    // One buffer with four interleaved channels exceeds the single channel the band was made for,
    // so it is skipped whole; its first channel is not filtered either.
    filter->processInPlace(256, wide->bufferList());
    filter->processInPlace(256, many->bufferList());
    EXPECT_EQ(contents(*wide, 1024), wideInput);
    EXPECT_NE(std::vector<float>(samples(*many, 0), samples(*many, 0) + 256), manyInput[0]);
    for (uint32_t b = 1; b < 3; ++b)
        EXPECT_EQ(std::vector<float>(samples(*many, b), samples(*many, b) + 256), manyInput[b]) << b;
}
