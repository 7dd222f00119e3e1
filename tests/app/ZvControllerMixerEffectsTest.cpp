// The output effect chains with the engine tests' VST plug-ins, editor requests, and what two
// lifetimes of the mixer in one home keep and forget.
#include "contract/ZvMixerIds.h"
#include "tests/app/MixerFixture.h"

#include "audio/engine/ZvVstHost.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "tests/support/QuietStringConcat.h"

#include <cstdlib>
#include <thread>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace MixerTesting;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Reads characters one by one and narrows them to char, so the result is faithful for ASCII text.
// A null string gives an empty result, which lets callers pass a dynamic_cast straight in: a value
// of the wrong type then fails the comparison instead of crashing the test.
std::string ascii(const ZvString* s)
{
    std::string out;
    for (uint32_t i = 0; s && i < s->length(); ++i)
        out.push_back(char(s->characterAtIndex(i)));
    return out;
}

// Collects the description from each editor notification in arrival order. Registration lasts as
// long as the object, so a test declares one on its stack before making the requests it wants to
// see.
class EditorRequests : public ZvNotificationObserver
{
public:
    EditorRequests()
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, text(u"ZvVstOpenEditor").get(), nullptr);
    }
    // The notification centre was given a bare this pointer, so the observer has to be taken out
    // before the object's storage goes away.
    ~EditorRequests() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        descriptions.push_back(
            ascii(dynamic_cast<ZvString*>(notification->userInfo()->objectForKey(text(u"ZvVstDescription").get()))));
    }
    std::vector<std::string> descriptions;
};

class MixerEffects : public MixerTest
{
protected:
    // The variable has to be set before the rescan, and both before a test makes its mixer,
    // because stored plug-in records are resolved against the registry at that point. The final
    // argument of setenv replaces a value already in the environment.
    void SetUp() override
    {
        MixerTest::SetUp();
        setenv("VST_PATH", TORVEX_TEST_VST_DIR, 1);
        ZvVstHost::rescanPlugins();
    }
    void TearDown() override
    {
        // The fixture is taken down while the variable is still set. Afterwards the variable is
        // removed, not put back to an earlier value.
        MixerTest::TearDown();
        unsetenv("VST_PATH");
    }
    // Returns false both when the registry has no such id and when the mixer refuses the record;
    // the short circuit keeps a null record from being dereferenced.
    bool load(uint32_t slot, const char16_t* id)
    {
        auto record = ZvVstHost::pluginInfoForKey(text(id).get());
        return record && mixer->setProperty(MixerProperty_VstPlugIn, 1, slot, record.get());
    }
    // Returns the id in the slot's record. The text "(none)" means the mixer gave no dictionary at
    // all, which differs from the id "None" that an empty slot reports.
    std::string loaded(uint32_t slot)
    {
        ZvObjectPtr<ZvObject> value;
        mixer->getProperty(value, MixerProperty_VstPlugIn, 1, slot);
        auto* record = dynamic_cast<ZvDictionary*>(value.get());
        return record ? ascii(dynamic_cast<ZvString*>(record->objectForKey(text(u"PluginID").get()))) : "(none)";
    }
    // Stands in for the update timer. Observers have run by the time the call returns, so a test
    // can check their results on the next line.
    void postTick()
    {
        ZvNotificationCenter::defaultCenter()->postNotificationName(text(u"ZvUpdateTimer").get(), nullptr, nullptr);
    }
};

} // namespace

TEST_F(MixerEffects, ChainProcessesMainInPlaceAndBypassIsDry)
{
    ASSERT_TRUE(makeMixer(4));
    sources[0].level = 0.5f;
    ASSERT_TRUE(load(0, u"zvgain"));
    ASSERT_TRUE(load(1, u"zvgain"));
    EXPECT_EQ(loaded(0), "zvgain");
    cycles();
    // The test plug-in doubles the left side and triples the right, twice over.
    EXPECT_NEAR(out(0), 0.5f * 4.0f, 1e-4f);
    EXPECT_NEAR(out(1), 0.5f * 9.0f, 1e-4f);
    EXPECT_NEAR(out(2), 0.0f, 1e-6f) << "other outputs untouched";
    // Both slots need the bypass to get the dry 0.5 back. With one plug-in still active the left
    // side would read 1.0 and the right 1.5.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_VstByPass, 1, 0, 1.0f));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_VstByPass, 1, 1, 1.0f));
    cycles();
    EXPECT_NEAR(out(0), 0.5f, 1e-4f);
    EXPECT_NEAR(out(1), 0.5f, 1e-4f);
    EXPECT_EQ(parameter(MixerParameter_VstByPass, 1, 1), 1.0f);
    // Loading also wrote the record to preferences, under a key that ends in the zero-based slot
    // number. Bypassing the plug-in leaves that record in place.
    auto value = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get())
                     ->objectForKey(text(u"OutputPlugin 1").get());
    auto* stored = dynamic_cast<ZvDictionary*>(value.get());
    ASSERT_TRUE(stored);
    EXPECT_EQ(ascii(dynamic_cast<ZvString*>(stored->objectForKey(text(u"PluginID").get()))), "zvgain");
}

// Slots are numbered in pairs per output, while the description counts from one: slot 3 gives 3 /
// 2 = 1 and 3 % 2 = 1, hence "Output 2: Effect 2".
TEST_F(MixerEffects, EditorRequestsNameTheSlot)
{
    ASSERT_TRUE(makeMixer(4));
    EditorRequests requests;
    EXPECT_FALSE(mixer->setParameter(MixerParameter_VstEdit, 1, 3, 1.0f)) << "empty slot";
    EXPECT_FALSE(mixer->setParameter(MixerParameter_VstEdit, 1, 8, 1.0f));
    ASSERT_TRUE(load(3, u"zvgain"));
    // The value 0 opens the editor just as 1 does, so writing the parameter is itself the request.
    // The exact one-element list below also proves that the two refused calls above posted
    // nothing.
    EXPECT_TRUE(mixer->setParameter(MixerParameter_VstEdit, 1, 3, 0.0f));
    EXPECT_EQ(requests.descriptions, std::vector<std::string>{"Output 2: Effect 2: zvgain"});

    // A queued request is applied by the render but posted by the next tick, on this thread.
    requests.descriptions.clear();
    mixer->setParameterAtOffset(MixerParameter_VstEdit, 1, 3, 1.0f, 0);
    cycles(1);
    EXPECT_TRUE(requests.descriptions.empty());
    postTick();
    EXPECT_EQ(requests.descriptions, std::vector<std::string>{"Output 2: Effect 2: zvgain"});

    // So is a direct request from a plug-in's thread.
    requests.descriptions.clear();
    // Joining first means the request is complete before the list is read, so an empty list shows
    // that posting was deferred, not merely late. It also keeps the two threads from touching the
    // vector at once.
    std::thread([&] { EXPECT_TRUE(mixer->setParameter(MixerParameter_VstEdit, 1, 3, 1.0f)); }).join();
    EXPECT_TRUE(requests.descriptions.empty());
    postTick();
    EXPECT_EQ(requests.descriptions, std::vector<std::string>{"Output 2: Effect 2: zvgain"});
}

QUIET_STRING_CONCAT_BEGIN
TEST_F(MixerEffects, StoredRecordLoadsOnlyWhatTheRegistryKnows)
{
    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    // Builds a record with the two keys a stored plug-in has, so id and path can be made to
    // disagree.
    auto record = [](const char16_t* id, const char* path) {
        auto r = ZvMutableDictionary::dictionaryWithCapacity(2);
        r->setObjectForKey(text(id).get(), text(u"PluginID").get());
        r->setObjectForKey(ZvString::stringWithUTF8String(path).get(), text(u"PluginPath").get());
        return r;
    };
    const std::string gainPath = std::string(TORVEX_TEST_VST_DIR) + "/zvgain.so";
    // An unknown id pointing at a real library, and a known id pointing nowhere.
    preferences->setObjectForKey(record(u"not-registered", gainPath.c_str()).get(), text(u"OutputPlugin 2").get());
    preferences->setObjectForKey(record(u"zvgain", "/nowhere/evil.so").get(), text(u"OutputPlugin 4").get());
    // The records are picked up while the mixer is being made, so they must already be in
    // preferences here.
    ASSERT_TRUE(makeMixer(4));
    // The id decides. Slot 2 stays empty although its path names a real library, and slot 4 loads
    // although its path leads nowhere, because the registry's own entry for the id is used.
    EXPECT_EQ(loaded(2), "None");
    EXPECT_EQ(loaded(4), "zvgain");
}
QUIET_STRING_CONCAT_END

TEST_F(MixerEffects, SecondLifetimeKeepsSettingsButNotCuesCrossfaderOrBlend)
{
    ASSERT_TRUE(makeMixer(4));
    const uint32_t in = 1;
    // These go through the queue because a queued change is what gets stored; a direct assignment
    // to a crossfader side is not. A and B are set on different channels, since assigning one side
    // clears the other.
    mixer->setParameterAtOffset(MixerParameter_OutputVolume, in, 0, -6.0f, 0);
    mixer->setParameterAtOffset(MixerParameter_AssignCrossFadeA, in, 0, 1.0f, 0);
    mixer->setParameterAtOffset(MixerParameter_AssignCrossFadeB, in, 1, 1.0f, 0);
    mixer->setParameterAtOffset(MixerParameter_CrossFadePoint, 0, 0, 30.0f, 0);
    mixer->setParameterAtOffset(MixerParameter_Cue, in, 2, 1.0f, 0);
    mixer->setParameterAtOffset(MixerParameter_Crossfade, 0, 0, 50.0f, 0);
    mixer->setParameterAtOffset(MixerParameter_CuePgmCrossfade, 0, 0, 20.0f, 0);
    cycles(2);
    ASSERT_TRUE(mixer->setProperty(MixerProperty_BusAssignment, in, 1, outputEntry(u"R Mono", 2, 1).get()));
    ASSERT_TRUE(load(0, u"zvgain"));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_VstByPass, in, 0, 1.0f));
    ASSERT_TRUE(mixer->setProperty(MixerProperty_ExternalMixer, 0, 0, ZvNumber::numberWithBool(true).get()));
    // The first mixer is stopped and let go before the second is made, so the values read below
    // come from storage and not from the old object.
    mixer->stop();
    mixer = nullptr;

    ASSERT_TRUE(makeMixer(4));
    EXPECT_EQ(parameter(MixerParameter_OutputVolume, in, 0), -6.0f);
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeA, in, 0), 1.0f);
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeB, in, 1), 1.0f);
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeA, in, 1), 0.0f);
    EXPECT_EQ(parameter(MixerParameter_CrossFadePoint, 0, 0), 30.0f);
    ZvObjectPtr<ZvObject> value;
    mixer->getProperty(value, MixerProperty_ExternalMixer, 0, 0);
    EXPECT_TRUE(dynamic_cast<ZvNumber*>(value.get())->boolValue());
    mixer->getProperty(value, MixerProperty_BusAssignment, in, 1);
    EXPECT_EQ(ascii(dynamic_cast<ZvString*>(
                  dynamic_cast<ZvDictionary*>(value.get())->objectForKey(text(u"OutputName").get()))),
              "R Mono");
    EXPECT_EQ(loaded(0), "zvgain");
    EXPECT_EQ(parameter(MixerParameter_VstByPass, in, 0), 1.0f) << "the bypass comes back with the plug-in";
    // The last three were set to 1, 50 and 20 above, all different from the starting values
    // expected here, so a setting that wrongly survived would show.
    EXPECT_EQ(parameter(MixerParameter_Cue, in, 2), 0.0f);
    EXPECT_EQ(parameter(MixerParameter_Crossfade, 0, 0), 0.0f);
    EXPECT_EQ(parameter(MixerParameter_CuePgmCrossfade, 0, 0), -100.0f);
}
