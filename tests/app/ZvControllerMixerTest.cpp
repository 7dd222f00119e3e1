// The mixer's parameter table and parameters: the table as plug-ins enumerate it, scope and
// element rules, assignment exclusivity, the stored values' limits and the properties it
// answers itself.
#include "contract/ZvMixerIds.h"
#include "tests/app/MixerFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <cmath>
#include <sstream>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

// Null gives an empty string, and each character is cut down to one char, which is enough for the
// ASCII names compared here.
std::string ascii(const ZvString* s)
{
    std::string out;
    for (uint32_t i = 0; s && i < s->length(); ++i)
        out.push_back(char(s->characterAtIndex(i)));
    return out;
}

// Counts the index up until getParameterInfo answers false, so the number of lines is the size of
// the table. A line holds id, name, unit code, minimum, maximum, default, flags and scope, with
// the scope printed as a signed number.
std::string dump(ZvAudioUnit* unit)
{
    std::ostringstream out;
    uint32_t id = 0, unitCode = 0, flags = 0, scope = 0;
    float first = 0, second = 0, third = 0;
    ZvObjectPtr<ZvString> name;
    for (uint32_t index = 0;
         unit->getParameterInfo(index, &id, &name, &unitCode, &first, &second, &third, &flags, &scope, nullptr); ++index)
        out << id << " " << ascii(name.get()) << " " << unitCode << " " << first << " " << second << " " << third << " "
            << flags << " " << int32_t(scope) << "\n";
    return out.str();
}

} // namespace

// The row order is part of what plug-ins see and does not follow the ids: 65003 comes before
// 65002, and most linear volumes come after the assignments. The decibel volumes report a minimum
// of 0 although values down to -90 can be stored, so the reported range is not the range that is
// kept.
TEST_F(MixerTest, ParameterInfoAsPlugInsReadIt)
{
    ASSERT_TRUE(makeMixer(2));
    EXPECT_EQ(dump(mixer.get()),
              "65000 MixerParameter_SliceTime 4 0 100 0 0 0\n"
              "65001 MixerParameter_SlicePercentage 3 0 100 0 0 0\n"
              "65003 MixerParameter_SliceOverload 2 0 1 0 0 0\n"
              "65002 MixerParameter_OverloadWarning 2 0 1 0 0 0\n"
              "65004 MixerParameter_VstEdit 2 0 1 0 0 1\n"
              "65005 MixerParameter_VstByPass 2 0 1 0 0 1\n"
              "65006 MixerParameter_InputVolume 13 0 6 -90 0 1\n"
              "65009 MixerParameter_InputPreFaderVolume 13 0 6 -90 0 1\n"
              "65011 MixerParameter_InputPostFaderVolume 13 0 6 -90 0 1\n"
              "65012 MixerParameter_OutputVolume 13 0 6 -90 0 1\n"
              "65015 MixerParameter_Cue 2 0 1 0 0 1\n"
              "65016 MixerParameter_CuePgmCrossfade 3 0 100 -100 0 0\n"
              "65017 MixerParameter_Crossfade 3 0 100 -100 0 0\n"
              "65018 MixerParameter_CrossFadePoint 3 0 100 -100 0 0\n"
              "65019 MixerParameter_AssignCrossFadeA 2 0 1 0 0 1\n"
              "65020 MixerParameter_AssignCrossFadeB 2 0 1 0 0 1\n"
              "65007 MixerParameter_InputVolumeLinear 14 1 3 0 0 1\n"
              "65008 MixerParameter_InputPreFaderVolumeLinear 14 1 3 0 0 1\n"
              "65010 MixerParameter_InputPostFaderVolumeLinear 14 1 3 0 0 1\n"
              "65013 MixerParameter_OutVolumeLinear 14 1 3 0 0 1\n"
              "65014 MixerParameter_SampleRate 7 22050 96000 44100 0 0\n");
    uint32_t id = 7;
    // The 21 rows take indexes 0 to 20. Past the end the call answers false and leaves id alone.
    // Results that are not wanted can be passed as null.
    EXPECT_FALSE(mixer->getParameterInfo(21, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(id, 7u);
}

// The two lists split the table's 21 rows by scope: 8 for the whole mixer and 13 for a channel.
TEST_F(MixerTest, ParameterListAndInfoProperties)
{
    ASSERT_TRUE(makeMixer(2));
    ZvObjectPtr<ZvObject> value;
    mixer->getProperty(value, ZvControllerMixer::kPropertyParameterList, 0, 0);
    // A bare pointer into what value holds, so it is used before value is filled again.
    auto* global = dynamic_cast<ZvArray*>(value.get());
    ASSERT_TRUE(global);
    EXPECT_EQ(global->count(), 8u);
    mixer->getProperty(value, ZvControllerMixer::kPropertyParameterList, 1, 0);
    auto* channel = dynamic_cast<ZvArray*>(value.get());
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->count(), 13u);
    // For this property the element carries the parameter's id, not a channel.
    mixer->getProperty(value, ZvControllerMixer::kPropertyParameterInfo, 1, MixerParameter_InputVolume);
    auto* info = dynamic_cast<ZvDictionary*>(value.get());
    ASSERT_TRUE(info);
    // Needs a key that is present and holds a number, since the cast is unchecked.
    auto number = [&](const char16_t* key) {
        return static_cast<ZvNumber*>(info->objectForKey(ZvString::stringWithWideChars(key).get()))->floatValue();
    };
    EXPECT_EQ(number(u"ParamMinValue"), 0.0f);
    EXPECT_EQ(number(u"ParamMaxValue"), 6.0f);
    EXPECT_EQ(number(u"ParamDefaultValue"), -90.0f);
    // No row has the id 0. The answer has to be null and not the dictionary that value still holds
    // from the call before.
    mixer->getProperty(value, ZvControllerMixer::kPropertyParameterInfo, 0, 0);
    EXPECT_FALSE(value);
}

TEST_F(MixerTest, ScopeElementAndFamilyRules)
{
    ASSERT_TRUE(makeMixer(2));
    // A marker: none of the refused reads below may write to it, which is checked once after all
    // of them.
    float value = 42.0f;
    EXPECT_FALSE(mixer->getParameter(MixerParameter_InputVolume, 0, 0, &value)) << "per-channel rows need scope 1";
    EXPECT_FALSE(mixer->getParameter(MixerParameter_InputVolume, 1, 5, &value));
    EXPECT_FALSE(mixer->setParameter(MixerParameter_OutputVolume, 1, 5, 0.0f)) << "no sixth output";
    // Plug-in elements run from 0 to 7, while inputs and outputs stop at 4, so 8 is the first one
    // refused here.
    EXPECT_FALSE(mixer->setParameter(MixerParameter_VstByPass, 1, 8, 1.0f));
    EXPECT_FALSE(mixer->setParameter(MixerParameter_VstEdit, 1, 8, 1.0f));
    EXPECT_FALSE(mixer->getParameter(64000, 0, 0, &value)) << "a deck's id";
    EXPECT_FALSE(mixer->getParameter(67000, 0, 0, &value)) << "the master's id";
    EXPECT_FALSE(mixer->setParameter(MixerParameter_SampleRate, 0, 0, 48000.0f)) << "read only";
    EXPECT_FALSE(mixer->setParameter(MixerParameter_SliceTime, 0, 0, 1.0f));
    EXPECT_EQ(value, 42.0f);
    EXPECT_EQ(parameter(MixerParameter_SampleRate, 0, 0), 44100.0f);
}

TEST_F(MixerTest, AssignmentSidesExcludeEachOther)
{
    ASSERT_TRUE(makeMixer(2));
    // B goes on first so that switching A on has something to clear. The second round switches B
    // on again and writes 0.5 to A: that stores 0, and since A did not go on, B keeps its 1.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeB, 1, 2, 1.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, 1, 2, 1.0f));
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeA, 1, 2), 1.0f);
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeB, 1, 2), 0.0f);
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeB, 1, 2, 1.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, 1, 2, 0.5f));
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeA, 1, 2), 0.0f) << "only exactly 1 is on";
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeB, 1, 2), 1.0f) << "B left as it was";
}

TEST_F(MixerTest, StoredValuesStayInTheirRowsRangeAndNanIsRefused)
{
    ASSERT_TRUE(makeMixer(2));
    // The value is written through id and read back through readId, because a linear row has no
    // value of its own: it writes the decibel row beside it.
    struct Row
    {
        uint32_t id, scope, readId;
        float value, stored;
    };
    // A linear value is limited in its own row before it is converted: 50 is cut to 3 and stored
    // as displayDecibels(3). Linear 0 and below store -30, while the decibel row itself goes down
    // to -90.
    const Row rows[] = {
        {MixerParameter_InputVolume, 1, MixerParameter_InputVolume, 40.0f, 6.0f},
        {MixerParameter_InputVolume, 1, MixerParameter_InputVolume, -1000.0f, -90.0f},
        {MixerParameter_InputVolume, 1, MixerParameter_InputVolume, -6.0f, -6.0f},
        {MixerParameter_OutputVolume, 1, MixerParameter_OutputVolume, 1e30f, 6.0f},
        {MixerParameter_InputVolumeLinear, 1, MixerParameter_InputVolume, 0.0f, -30.0f},
        {MixerParameter_InputVolumeLinear, 1, MixerParameter_InputVolume, -5.0f, -30.0f},
        {MixerParameter_InputPreFaderVolumeLinear, 1, MixerParameter_InputPreFaderVolume, 50.0f,
         ZvControllerMixer::displayDecibels(3.0f)},
        {MixerParameter_Crossfade, 0, MixerParameter_Crossfade, 250.0f, 100.0f},
        {MixerParameter_CuePgmCrossfade, 0, MixerParameter_CuePgmCrossfade, -250.0f, -100.0f},
        {MixerParameter_CrossFadePoint, 0, MixerParameter_CrossFadePoint, 75.0f, 75.0f},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(mixer->setParameter(r.id, r.scope, 0, r.value)) << r.id << " " << r.value;
        EXPECT_FLOAT_EQ(parameter(r.readId, r.scope, 0), r.stored) << r.id << " " << r.value;
        // Sent after a good value, so that a NaN which reset the row would show as well as one
        // which got stored.
        EXPECT_FALSE(mixer->setParameter(r.id, r.scope, 0, NAN)) << r.id;
        EXPECT_FLOAT_EQ(parameter(r.readId, r.scope, 0), r.stored) << "NaN changes nothing";
    }
    // The rows above left channel 0 at -30 dB, its pre-fader stage at the top and the main output
    // at 6 dB. Linear 1 and 0 dB are both a gain of 1, so only the -6 dB is left to show in the
    // output.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolume, 1, 0, -6.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputPreFaderVolumeLinear, 1, 0, 1.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_OutputVolume, 1, 0, 0.0f));
    sources[0].level = 1.0f;
    cycles();
    EXPECT_NEAR(out(0), 0.501f, 1e-3f) << "-6 dB is a gain of about 0.501";
}

TEST_F(MixerTest, PropertiesTheMixerAnswers)
{
    ASSERT_TRUE(makeMixer(2));
    ZvObjectPtr<ZvObject> value;
    mixer->getProperty(value, kZvAudioUnitPropertyElementName, 1, 3);
    EXPECT_EQ(ascii(dynamic_cast<ZvString*>(value.get())), "Lbrary");
    mixer->getProperty(value, kZvAudioUnitPropertyElementName, 1, 4);
    EXPECT_EQ(ascii(dynamic_cast<ZvString*>(value.get())), "Rewire");
    mixer->getProperty(value, kZvAudioUnitPropertyElementCount, 1, 0);
    EXPECT_EQ(dynamic_cast<ZvNumber*>(value.get())->intValue(), 5);
    // Both counts match the limits that setParameter keeps: five elements, 0 to 4, and eight
    // plug-in elements, 0 to 7.
    mixer->getProperty(value, MixerProperty_NumVstPlugIns, 1, 0);
    EXPECT_EQ(dynamic_cast<ZvNumber*>(value.get())->intValue(), 8);
    mixer->getProperty(value, MixerProperty_CurrentSoundcardDevice, 0, 0);
    // The property hands out the soundcard unit itself, not a description of it, so the pointers
    // are compared.
    EXPECT_EQ(value.get(), static_cast<ZvObject*>(harness.get()));
    mixer->getProperty(value, kZvAudioUnitPropertyRunning, 0, 0);
    EXPECT_TRUE(dynamic_cast<ZvNumber*>(value.get())->boolValue());
    // A property without an answer sets value to null and does not leave the last number in it.
    mixer->getProperty(value, kZvAudioUnitPropertyStreamFormat, 0, 0);
    EXPECT_FALSE(value);
    EXPECT_FALSE(mixer->setProperty(kZvAudioUnitPropertyStreamFormat, 0, 0, nullptr));
    EXPECT_FALSE(mixer->setInput(0, 0, &sources[0])) << "inputs take scope 1";
    EXPECT_FALSE(mixer->setInput(1, 5, &sources[0]));
    EXPECT_FALSE(mixer->start()) << "the soundcard already runs";
}

// A new mixer starts on values other than the defaults its table reports: the table gives 0 for
// CuePgmCrossfade and for CrossFadePoint, but they begin at -100 and 50. Writing the table's
// defaults back would therefore not restore this state.
TEST_F(MixerTest, InitStartsWithFullCueAndForgetsCues)
{
    ASSERT_TRUE(makeMixer(2));
    EXPECT_EQ(parameter(MixerParameter_CuePgmCrossfade, 0, 0), -100.0f);
    EXPECT_EQ(parameter(MixerParameter_Crossfade, 0, 0), 0.0f);
    EXPECT_EQ(parameter(MixerParameter_CrossFadePoint, 0, 0), 50.0f);
    EXPECT_TRUE(mixer->useReplayGain());
}
