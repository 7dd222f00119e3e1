// The mixer's gain laws end to end: each channel plays its own level through the real matrix
// and soundcard units, and what the device receives is compared with gains worked out by hand.
#include "contract/ZvMixerIds.h"
#include "tests/app/MixerFixture.h"

#include "foundation/ZvNumber.h"

#include <cmath>

using namespace Zelvora;
using namespace MixerTesting;

namespace {

// Passed as the scope for settings that belong to a channel or an output. The crossfader, its
// point, the headphone blend and the external mode use 0 for both scope and element.
constexpr uint32_t kIn = 1;

// One row of the crossfader table. Position runs from -100 at the A end to 100 at the B end, and
// what is printed when the row fails.
struct CrossfaderCase
{
    const char* what;
    bool a, b;
    float position, point;
    float gain;  // of the channel on Main
};

class CrossfaderLaw : public MixerTest, public ::testing::WithParamInterface<CrossfaderCase>
{
};

} // namespace

// Both assignments are written, including the zeros, so the row fully describes the channel. No
// row sets both sides, because the second write would clear the first.
TEST_P(CrossfaderLaw, MainCarriesTheChannelAtItsCrossfaderGain)
{
    const CrossfaderCase& c = GetParam();
    ASSERT_TRUE(makeMixer(2));
    sources[1].level = 0.5f;
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, kIn, 1, c.a ? 1.0f : 0.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeB, kIn, 1, c.b ? 1.0f : 0.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_CrossFadePoint, 0, 0, c.point));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_Crossfade, 0, 0, c.position));
    cycles();
    EXPECT_NEAR(out(0), 0.5f * c.gain, 1e-4f) << c.what;
    EXPECT_NEAR(out(1), 0.5f * c.gain, 1e-4f) << c.what;
}

// Up to the point a side holds 0.8, and beyond it the side being left falls towards 0. In the last
// row, 75 is halfway from the point at 50 to the end at 100, so A has lost half of its 0.8 and the
// device receives 0.5 * 0.4 = 0.2.
INSTANTIATE_TEST_SUITE_P(
    Table, CrossfaderLaw,
    ::testing::Values(CrossfaderCase{"unassigned ignores the fader", false, false, 100, 50, 1.0f},
                      CrossfaderCase{"A at the centre", true, false, 0, 50, 0.8f},
                      CrossfaderCase{"A at its own end", true, false, -100, 50, 1.0f},
                      CrossfaderCase{"A at the far end", true, false, 100, 50, 0.0f},
                      CrossfaderCase{"B at the A end", false, true, -100, 50, 0.0f},
                      CrossfaderCase{"B at the centre", false, true, 0, 50, 0.8f},
                      CrossfaderCase{"B at point 0", false, true, 100, 0, 1.0f},
                      CrossfaderCase{"A at point 0, far end", true, false, 100, 0, 0.0f},
                      CrossfaderCase{"A at point 0, own end", true, false, -100, 0, 1.0f},
                      CrossfaderCase{"A three quarters over", true, false, 75, 50, 0.4f}));

TEST_F(MixerTest, BothSidesAtTheCentreSumToOnePointSix)
{
    ASSERT_TRUE(makeMixer(2));
    // Assigning one side clears the other, so both sides are heard through two channels.
    sources[0].level = 0.5f;
    // Equal levels on two channels add up in the matrix: 0.5 * 0.8 from each gives 0.8 on the
    // output.
    sources[1].level = 0.5f;
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, kIn, 0, 1.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeB, kIn, 1, 1.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_Crossfade, 0, 0, 0.0f));
    cycles();
    EXPECT_NEAR(out(0), 0.5f * 1.6f, 1e-4f);
    float a = 0, b = 0;
    // Checks the same sum on the gain function alone. The point of 50 passed here is the one the
    // mixer starts with, as this test does not set it.
    ZvControllerMixer::crossfadeGains(0.0f, 50.0f, 0.8f, &a, &b);
    EXPECT_FLOAT_EQ(a + b, 1.6f);
}

TEST_F(MixerTest, CrossfadeCurveByHand)
{
    struct Row
    {
        float position, point, a, b;
    };
    // At 75 with point 50, A has fallen halfway from 0.8 to 0 and reads 0.4, while B has risen
    // halfway from 0.8 to 1 and reads 0.9. The row with a NaN point requires ordinary centre
    // gains, as a NaN result would fail the comparison.
    const Row rows[] = {
        {0, 50, 0.8f, 0.8f},   {-100, 50, 1.0f, 0.0f}, {100, 50, 0.0f, 1.0f}, {50, 50, 0.8f, 0.8f},
        {75, 50, 0.4f, 0.9f},  {100, 0, 0.0f, 1.0f},   {-100, 90, 1.0f, 0.0f}, {0, 90, 0.8f, 0.8f},
        {100, 90, 0.0f, 1.0f}, {0, NAN, 0.8f, 0.8f},
    };
    for (const Row& r : rows) {
        // No row expects -1, so a gain the function failed to write would be caught.
        float a = -1, b = -1;
        ZvControllerMixer::crossfadeGains(r.position, r.point, 0.8f, &a, &b);
        EXPECT_NEAR(a, r.a, 1e-5f) << r.position << " at " << r.point;
        EXPECT_NEAR(b, r.b, 1e-5f) << r.position << " at " << r.point;
    }
}

// An entry of length 1 folds both sides into one device channel: 0.5 * 0.65 from the left plus the
// same from the right gives 0.65. Channel 1 belongs to no output here and stays at zero.
TEST_F(MixerTest, MonoOutputCarriesBothSidesAtPointSixFive)
{
    ASSERT_TRUE(makeMixer(2));
    sources[0].level = 0.5f;
    ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, kIn, 0,
                                   outputEntry(u"P Mono", 0, 1).get()));
    cycles();
    EXPECT_NEAR(out(0), 0.5f * 0.65f * 2.0f, 1e-4f) << "left and right, each at 0.65";
    EXPECT_NEAR(out(1), 0.0f, 1e-6f);
}

TEST_F(MixerTest, HeadphonesBlendCueAndProgramme)
{
    ASSERT_TRUE(makeMixer(4));
    // Output 4 carries the headphones. Placing it on device channels 2 and 3 keeps it apart from
    // Main on 0 and 1, so the two mixes can be read separately.
    ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, kIn, 4,
                                   outputEntry(u"R-4 Stereo", 2, 2).get()));
    sources[0].level = 0.5f;
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolume, kIn, 0, -20.0f));  // 0.1
    struct Row
    {
        float blend;
        bool cue;
        float gain;
    };
    // The cue path ignores the input volume and the programme path includes it. At blend 0 with
    // cue on, the gain is 0.8 * 0.1 + 0.8 = 0.88, so the device receives 0.44; with cue off it is
    // 0.04.
    const Row rows[] = {
        {-100, true, 1.0f},            // pure cue, whatever the input volume
        {-100, false, 0.0f},           // silent there without cue
        {100, true, 0.1f},             // pure programme, before the post-fader gain
        {100, false, 0.1f},
        {0, true, 0.8f * 0.1f + 0.8f}, // both at 0.8
        {0, false, 0.8f * 0.1f},
    };
    // All rows share one mixer, so each sets both cue and blend and relies on nothing left by the
    // row before.
    for (const Row& r : rows) {
        ASSERT_TRUE(mixer->setParameter(MixerParameter_Cue, kIn, 0, r.cue ? 1.0f : 0.0f));
        ASSERT_TRUE(mixer->setParameter(MixerParameter_CuePgmCrossfade, 0, 0, r.blend));
        cycles();
        EXPECT_NEAR(out(2), 0.5f * r.gain, 1e-4f) << r.blend << (r.cue ? " cue" : " no cue");
        EXPECT_NEAR(out(0), 0.05f, 1e-4f) << "Main keeps its own mix";
    }
}

TEST_F(MixerTest, ExternalModeSendsEachChannelToItsOwnOutputAtUnity)
{
    ASSERT_TRUE(makeMixer(8));
    // Main already sits on device channels 0 and 1, so the loop starts at output 1 and gives
    // output o the pair from 2 * o. That fills the eight channels.
    for (uint32_t o = 1; o < 4; ++o)
        ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, kIn, o,
                                       outputEntry(u"pair", 2 * o, 2).get()));
    // Levels of 0.1 to 0.4 differ per channel, so a channel sent to the wrong output would be
    // noticed.
    for (uint32_t c = 0; c < 4; ++c)
        sources[c].level = 0.1f * float(c + 1);
    ASSERT_TRUE(mixer->setProperty(MixerProperty_ExternalMixer, 0, 0, ZvNumber::numberWithBool(true).get()));
    // Volumes are kept but change no crosspoint.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolume, kIn, 1, -20.0f));
    EXPECT_EQ(parameter(MixerParameter_InputVolume, kIn, 1), -20.0f);
    cycles();
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(out(2 * c), 0.1f * float(c + 1), 1e-4f) << "channel " << c;
        EXPECT_NEAR(out(2 * c + 1), 0.1f * float(c + 1), 1e-4f) << "channel " << c;
    }
}

TEST_F(MixerTest, OutputsThatDoNotFitStaySilentAndLaterOnesKeepTheirChannels)
{
    ASSERT_TRUE(makeMixer(4));
    sources[0].level = 0.5f;
    struct Row
    {
        const char* what;
        int32_t location, length;
    };
    // On four channels, 3 + 2 = 5 is plainly too far. The negative values become huge once
    // unsigned, and their sums wrap: 4294967295 + 2 and 2 + 4294967295 both come to 1, which would
    // pass a test of location plus length alone.
    const Row refused[] = {
        {"past the last channel", 3, 2},
        {"location beyond the channels", 4, 1},
        {"a location that wraps when added", -1, 2},
        {"a length that wraps when added", 2, -1},
        {"more than stereo", 0, 3},
    };
    for (const Row& r : refused) {
        // The mixer accepts the entry as a setting even though it cannot be played, so the refusal
        // shows in the sound and not in the return value.
        ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, kIn, 1,
                                       outputEntry(u"bad", uint32_t(r.location), uint32_t(r.length)).get()));
        ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, kIn, 2,
                                       outputEntry(u"R Mono", 2, 1).get()));
        cycles();
        EXPECT_NEAR(out(0), 0.5f, 1e-4f) << r.what;
        EXPECT_NEAR(out(2), 0.65f, 1e-4f) << r.what << ": the output after it keeps its channel";
        // Also shows that an entry reaching past the end is dropped whole: location 3 with length
        // 2 does not leave its first half on channel 3.
        EXPECT_NEAR(out(3), 0.0f, 1e-6f) << r.what;
    }
}

// The gains along the path multiply. The input at -6 dB and the output at +6 dB cancel, leaving
// 0.5 from the source times 0.5 post-fader, which is 0.25.
TEST_F(MixerTest, VolumesAndMutedChannels)
{
    ASSERT_TRUE(makeMixer(2));
    sources[2].level = 0.5f;
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolume, kIn, 2, -6.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputPostFaderVolumeLinear, kIn, 2, 0.5f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_OutputVolume, kIn, 0, 6.0f));
    cycles();
    const float expected = 0.5f * std::pow(10.0f, -6.0f / 20.0f) * 0.5f * std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_NEAR(out(0), expected, 1e-4f);
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputPreFaderVolumeLinear, kIn, 2, 0.0f));
    cycles();
    EXPECT_NEAR(out(0), 0.0f, 1e-6f);
    // The linear and decibel parameters are two readings of one gain. The logarithm of 0 has no
    // finite value, so the decibel reading stops at a floor.
    EXPECT_EQ(parameter(MixerParameter_InputPreFaderVolume, kIn, 2), -30.0f) << "a gain of 0 reads -30";
}
