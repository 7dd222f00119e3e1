// The mixer's soundcard: making it from the stored device with fall-backs, re-selecting,
// refusals and the three error codes, connection lists, routing properties, rate and buffer.
#include "contract/ZvMixerIds.h"
#include "tests/app/MixerFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <mutex>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

// The string is held by the returned pointer, so text(...).get() is good only within the
// expression it is written in.
ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Null when nothing is stored under the key, which tests use to show that a choice was not saved.
ZvObjectPtr<ZvObject> stored(const char16_t* key)
{
    return ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get())->objectForKey(text(key).get());
}

// Each character is cut down to one char, so only ASCII text survives; null gives an empty string.
std::string ascii(const ZvString* s)
{
    std::string out;
    for (uint32_t i = 0; s && i < s->length(); ++i)
        out.push_back(char(s->characterAtIndex(i)));
    return out;
}

// Keeps each notification in order of arrival, without its unit. Tests ask only whether an exact
// id, scope and element came, so repeats go unnoticed. The log is a local registered by pointer,
// hence the removal at the end of each test that adds one.
class PropertyLog : public ZvAudioUnitPropertyListener
{
public:
    void propertyChanged(ZvAudioUnit*, uint32_t id, uint32_t scope, uint32_t element) override
    {
        seen.push_back({id, scope, element});
    }
    bool saw(uint32_t id, uint32_t scope, uint32_t element) const
    {
        return std::find(seen.begin(), seen.end(), std::array<uint32_t, 3>{id, scope, element}) != seen.end();
    }
    std::vector<std::array<uint32_t, 3>> seen;
};

class MixerSoundcard : public MixerTest
{
protected:
    ZvObjectPtr<ZvDictionary> currentDevice()
    {
        ZvObjectPtr<ZvObject> value;
        mixer->getProperty(value, ZvControllerMixer::kPropertyDevice, 0, 0);
        return ZvObjectPtr<ZvDictionary>(dynamic_cast<ZvDictionary*>(value.get()));
    }
    // "(none)" marks an output without an entry and keeps it apart from the real name "Not
    // Connected". An entry whose OutputName is missing or is no string gives an empty name.
    std::string outputName(uint32_t output)
    {
        ZvObjectPtr<ZvObject> value;
        mixer->getProperty(value, MixerProperty_BusAssignment, 1, output);
        auto* entry = dynamic_cast<ZvDictionary*>(value.get());
        return entry ? ascii(dynamic_cast<ZvString*>(entry->objectForKey(text(u"OutputName").get()))) : "(none)";
    }
};

} // namespace

// Four channels give four mono names and two stereo pairs, plus "Not Connected". A pair starts on
// an even channel and joins its letter to the second channel's number counted from 1: channels 2
// and 3 are "R-4 Stereo", with location 2 and length 2. Channels 1 and 2 form no pair.
TEST_F(MixerSoundcard, ConnectionListsNameEveryChannelAndPair)
{
    ASSERT_TRUE(makeMixer(4));
    auto list = mixer->availableOutputConnections();
    std::vector<std::string> names;
    auto keys = list->allKeys();
    for (uint32_t i = 0; i < keys->count(); ++i)
        names.push_back(ascii(static_cast<ZvString*>(keys->objectAtIndex(i))));
    // Sorted so that the dictionary's key order does not matter.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Not Connected", "P Mono", "P-2 Stereo", "Q Mono", "R Mono",
                                               "R-4 Stereo", "S Mono"}));
    auto* pair = dynamic_cast<ZvDictionary*>(list->objectForKey(text(u"R-4 Stereo").get()));
    ASSERT_TRUE(pair);
    EXPECT_EQ(static_cast<ZvNumber*>(pair->objectForKey(text(u"OutputLocation").get()))->intValue(), 2);
    EXPECT_EQ(static_cast<ZvNumber*>(pair->objectForKey(text(u"OutputLength").get()))->intValue(), 2);
}

// Outputs run from 0, the main one, to 4, so element 5 is the first to be refused; scope 2 is
// refused even for a valid output.
TEST_F(MixerSoundcard, WithoutStoredRoutingOnlyMainIsConnected)
{
    ASSERT_TRUE(makeMixer(4));
    EXPECT_EQ(outputName(0), "P-2 Stereo");
    for (uint32_t o = 1; o < 5; ++o)
        EXPECT_EQ(outputName(o), "Not Connected") << o;
    EXPECT_FALSE(mixer->setProperty(MixerProperty_BusAssignment, 1, 5, outputEntry(u"x", 0, 2).get()));
    EXPECT_FALSE(mixer->setProperty(MixerProperty_BusAssignment, 2, 0, outputEntry(u"x", 0, 2).get()));
}

TEST_F(MixerSoundcard, ReselectingTheSameDeviceRestartsAndKeepsTheRouting)
{
    ASSERT_TRUE(makeMixer(4));
    PropertyLog log;
    mixer->addPropertyListener(ZvControllerMixer::kPropertyDevice, &log);
    // Routed away from the default so that a reset would show. The counts are read after this, so
    // they cover only the re-selection.
    ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, 1, 1, outputEntry(u"R Mono", 2, 1).get()));
    const int starts = harness->starts;
    const int stops = harness->stops;
    auto device = currentDevice();
    ASSERT_TRUE(mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, device.get()));
    EXPECT_EQ(harness->stops, stops + 1);
    EXPECT_EQ(harness->starts, starts + 1);
    EXPECT_TRUE(mixer->isSoundcardRunning());
    EXPECT_EQ(outputName(1), "R Mono");
    EXPECT_TRUE(log.saw(ZvControllerMixer::kPropertyDevice, 0, 0));
    EXPECT_TRUE(stored(u"SoundcardDriver")->isEqual(device.get()));
    EXPECT_TRUE(postedErrors().empty());
    // SetRunning(true) does the same.
    mixer->setRunning(true);
    // Two above the first count: one start for the re-selection and one for this call.
    EXPECT_EQ(harness->starts, starts + 2);
    EXPECT_EQ(outputName(1), "R Mono");
    mixer->removePropertyListener(ZvControllerMixer::kPropertyDevice, &log);
}

TEST_F(MixerSoundcard, DeviceThatSettlesElsewhereResetsTheOutputs)
{
    ASSERT_TRUE(makeMixer(4));
    ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, 1, 1, outputEntry(u"R Mono", 2, 1).get()));
    PropertyLog log;
    mixer->addPropertyListener(MixerProperty_BusAssignment, &log);
    harness->settleElsewhere = true;
    // Still answers true: the selection succeeds, but the routing made for the earlier setup is
    // dropped and the outputs go back to their defaults.
    ASSERT_TRUE(mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, currentDevice().get()));
    EXPECT_EQ(outputName(1), "Not Connected");
    EXPECT_EQ(outputName(0), "P-2 Stereo");
    // All five outputs are announced, the main one too, although its name is the same as before.
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_TRUE(log.saw(MixerProperty_BusAssignment, 1, k)) << k;
    mixer->removePropertyListener(MixerProperty_BusAssignment, &log);
}

TEST_F(MixerSoundcard, RefusedDeviceReportsRestoresAndAnswersFalse)
{
    ASSERT_TRUE(makeMixer(4));
    auto previous = currentDevice();
    // Selecting the device stores it. makeMixer alone leaves nothing stored, and the preference
    // check below needs a value to compare.
    ASSERT_TRUE(mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, previous.get()));
    ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, 1, 1, outputEntry(u"R Mono", 2, 1).get()));
    clearPostedErrors();
    // One refusal only: the new device is turned down, and the return to the previous one goes
    // through.
    harness->refuseDevice = 1;
    auto other = ZvMutableDictionary::dictionaryWithCapacity(2);
    other->setObjectForKey(text(u"Other").get(), text(u"DriverName").get());
    EXPECT_FALSE(mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, other.get()));
    EXPECT_EQ(postedErrors(), std::vector<int32_t>{ZvControllerMixer::kErrorCreate});
    EXPECT_TRUE(mixer->isSoundcardRunning()) << "the previous device plays again";
    EXPECT_TRUE(currentDevice()->isEqual(previous.get()));
    EXPECT_TRUE(stored(u"SoundcardDriver")->isEqual(previous.get()));
    EXPECT_EQ(outputName(1), "R Mono");
}

TEST_F(MixerSoundcard, StartAndStopFailuresAreReported)
{
    ASSERT_TRUE(makeMixer(2));
    harness->failStart = true;
    EXPECT_FALSE(mixer->setProperty(ZvControllerMixer::kPropertyDevice, 0, 0, currentDevice().get()));
    EXPECT_EQ(postedErrors(), std::vector<int32_t>{ZvControllerMixer::kErrorStart});
    EXPECT_FALSE(stored(u"SoundcardDriver")) << "nothing stored for a device that did not start";
    harness->failStart = false;
    // The failed start left the soundcard stopped. It has to run again here, because the next part
    // needs a stop that can fail.
    ASSERT_TRUE(mixer->start());
    clearPostedErrors();
    harness->failStop = true;
    // This change and the routing change below need the soundcard stopped first, so a failed stop
    // refuses them both.
    EXPECT_FALSE(mixer->setProperty(MixerProperty_ExternalMixer, 0, 0, ZvNumber::numberWithBool(true).get()));
    EXPECT_EQ(postedErrors(), std::vector<int32_t>{ZvControllerMixer::kErrorStop});
    EXPECT_FALSE(mixer->setProperty(MixerProperty_BusAssignment, 1, 1, outputEntry(u"P Mono", 0, 1).get()));
    harness->failStop = false;
}

TEST_F(MixerSoundcard, MadeFromTheStoredDeviceElseTheDefaultAndTheChoiceIsKept)
{
    auto device = ZvMutableDictionary::dictionaryWithCapacity(2);
    device->setObjectForKey(text(u"Gone").get(), text(u"DriverName").get());
    ASSERT_TRUE(ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get())
                    ->setObjectForKey(device.get(), text(u"SoundcardDriver").get()));
    // Turns down the first factory call, the one for the stored device, so that the second one,
    // for the default, succeeds.
    refuseFactoryCalls = 1;
    ASSERT_TRUE(makeMixer(2));
    EXPECT_EQ(factoryCalls, 2) << "the stored device, then the default";
    // The fall-back does not overwrite the stored choice, so a device that is missing for now
    // stays selected.
    EXPECT_TRUE(stored(u"SoundcardDriver")->isEqual(device.get()));
    EXPECT_TRUE(postedErrors().empty());
}

TEST_F(MixerSoundcard, NoSoundcardAtAllIsErrorCreate)
{
    auto fake = FakeCard::make(2);
    nextCard = HarnessCard::make(fake);
    // More refusals than the two calls made, so no attempt can succeed. With nothing stored, the
    // attempts begin at the default.
    refuseFactoryCalls = 3;
    EXPECT_FALSE(ZvControllerMixer::create(1));
    EXPECT_EQ(factoryCalls, 2) << "nothing stored: the default, then the silent device";
    // One error for the whole failure, not one for each attempt.
    EXPECT_EQ(postedErrors(), std::vector<int32_t>{ZvControllerMixer::kErrorCreate});
}

TEST_F(MixerSoundcard, RateAndBufferSize)
{
    ASSERT_TRUE(makeMixer(2));
    PropertyLog log;
    mixer->addPropertyListener(kZvAudioUnitPropertyMaximumFrames, &log);
    EXPECT_TRUE(mixer->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(44100).get()));
    EXPECT_FALSE(stored(u"SoundcardSampleRate")) << "the rate in use: nothing to do";
    // With the soundcard running a different rate is refused. A null buffer size is refused too
    // and does not count as 0.
    EXPECT_FALSE(mixer->setProperty(kZvAudioUnitPropertySampleRate, 0, 0, ZvNumber::numberWithInt(48000).get()));
    EXPECT_FALSE(mixer->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, nullptr));
    mixer->stop();
    EXPECT_TRUE(mixer->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, ZvNumber::numberWithInt(512).get()));
    EXPECT_EQ(dynamic_cast<ZvNumber*>(stored(u"SoundcardBufferSize").get())->intValue(), 512);
    EXPECT_TRUE(log.saw(kZvAudioUnitPropertyMaximumFrames, 0, 0));
    mixer->removePropertyListener(kZvAudioUnitPropertyMaximumFrames, &log);
}
