// The mixer's panels, through recording views: actions, toggles that read queued values, what
// queued and direct changes report and store, the refresh, and the meters on each tick.
#include "contract/ZvMixerIds.h"
#include "tests/app/MixerFixture.h"

#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "gui/ZvControl.h"

#include <cmath>

using namespace Zelvora;
using namespace MixerTesting;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// A panel control: its tag and value are what the mixer reads.
class TestControl : public Gui::ZvControl
{
public:
    static ZvObjectPtr<TestControl> make(int32_t tag, float value)
    {
        auto control = ZvObjectPtr<TestControl>::adopt(new TestControl);
        control->setTag(tag);
        control->value = value;
        return control;
    }
    float floatValue() override { return value; }
    float value = 0.0f;
};

// Returns null when the key is absent or holds something other than a number. Tests rely on that
// to tell a setting that was never stored from one stored as 0.
ZvObjectPtr<ZvNumber> stored(const char16_t* key)
{
    auto value = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get())->objectForKey(text(key).get());
    return ZvObjectPtr<ZvNumber>(dynamic_cast<ZvNumber*>(value.get()));
}

class MixerPanel : public MixerTest
{
protected:
    // Expects performAction to succeed, which also holds for an unknown action or tag: those are
    // accepted and change nothing.
    void act(int32_t action, int32_t tag, float value = 0.0f)
    {
        EXPECT_TRUE(mixer->performAction(action, TestControl::make(tag, value).get()));
    }
    // Delivers the notification before returning, so the views can be checked straight afterwards.
    void post(const char16_t* name)
    {
        ZvNotificationCenter::defaultCenter()->postNotificationName(text(name).get(), nullptr, nullptr);
    }
    RecordingMixerView view;
};

} // namespace

// A fader at -50 is sent as -90 while one at -44 passes unchanged, so the cut to silence lies
// between the two.
TEST_F(MixerPanel, FadersBelowTheFloorSendSilence)
{
    ASSERT_TRUE(makeMixer(2));
    mixer->setView(&view);
    EXPECT_EQ(view.controller, mixer.get());
    struct Row
    {
        float moved, sent;
    };
    for (const Row& r : {Row{-50.0f, -90.0f}, Row{-44.0f, -44.0f}, Row{3.0f, 3.0f}}) {
        view.calls.clear();
        act(ZvControllerMixer::kActionInputVolume, 1, r.moved);
        // The view hears of the change when it is queued. The parameter itself is read after a
        // cycle, since the render applies the queue.
        EXPECT_TRUE(view.saw("input", 1, r.sent)) << r.moved;
        cycles(1);
        EXPECT_EQ(parameter(MixerParameter_InputVolume, 1, 1), r.sent) << r.moved;
    }
    // The tag picks the output. What is stored is the value sent, -90, and not the fader's own
    // position; no cycle is needed for that.
    act(ZvControllerMixer::kActionOutputVolume, 4, -50.0f);
    EXPECT_TRUE(view.saw("output", 4, -90.0f));
    ASSERT_TRUE(stored(u"OutputVolume 4"));
    EXPECT_EQ(stored(u"OutputVolume 4")->floatValue(), -90.0f);
}

// A toggle starts from the last queued value. The first click queues 1 and the second sees that 1
// and queues 0; reading the applied value instead would make both queue 1 and leave the cue on.
TEST_F(MixerPanel, TwoClicksInOneBufferCancel)
{
    ASSERT_TRUE(makeMixer(2));
    act(ZvControllerMixer::kActionCue, 2);
    act(ZvControllerMixer::kActionCue, 2);
    cycles(1);
    EXPECT_EQ(parameter(MixerParameter_Cue, 1, 2), 0.0f);
    act(ZvControllerMixer::kActionCue, 2);
    cycles(1);
    EXPECT_EQ(parameter(MixerParameter_Cue, 1, 2), 1.0f);
    // An odd number of clicks in one buffer has to end switched on: 1, 0, 1.
    act(ZvControllerMixer::kActionAssignB, 0);
    act(ZvControllerMixer::kActionAssignB, 0);
    act(ZvControllerMixer::kActionAssignB, 0);
    cycles(1);
    EXPECT_EQ(parameter(MixerParameter_AssignCrossFadeB, 1, 0), 1.0f);
}

TEST_F(MixerPanel, QueuedAssignmentReportsAndStoresDirectDoesNot)
{
    ASSERT_TRUE(makeMixer(2));
    mixer->setView(&view);
    // Attaching the view pushes the whole state into it, so those calls are cleared to leave room
    // for what the assignment itself reports.
    view.calls.clear();
    ASSERT_TRUE(mixer->setParameter(MixerParameter_AssignCrossFadeA, 1, 0, 1.0f));
    EXPECT_TRUE(view.calls.empty());
    EXPECT_FALSE(stored(u"CrossfaderAState 0"));
    EXPECT_FALSE(stored(u"CrossfaderBState 0"));

    // A is already 1 from the direct change, yet the queued one still reports and stores. Side B
    // is reported and stored with it, because assigning A clears B. Both happen at the time of
    // queueing, before a render.
    mixer->setParameterAtOffset(MixerParameter_AssignCrossFadeA, 1, 0, 1.0f, 0);
    EXPECT_TRUE(view.saw("A", 0, 1.0f));
    EXPECT_TRUE(view.saw("B", 0, 0.0f));
    ASSERT_TRUE(stored(u"CrossfaderAState 0") && stored(u"CrossfaderBState 0"));
    EXPECT_EQ(stored(u"CrossfaderAState 0")->floatValue(), 1.0f);
    EXPECT_EQ(stored(u"CrossfaderBState 0")->floatValue(), 0.0f);
}

TEST_F(MixerPanel, CrossfaderControlsByTag)
{
    ASSERT_TRUE(makeMixer(2));
    mixer->setView(&view);
    // The three controls share one action and are told apart by tag: 0 is the crossfader, 1 the
    // headphone blend and 2 the crossfade point.
    act(ZvControllerMixer::kActionCrossfader, 0, 40.0f);
    act(ZvControllerMixer::kActionCrossfader, 1, -20.0f);
    act(ZvControllerMixer::kActionCrossfader, 2, 70.0f);
    // Tag 3 and action 999 belong to nothing. Their value of 99 matches none of the expected
    // results, so a stray write to one of the three parameters would show.
    act(ZvControllerMixer::kActionCrossfader, 3, 99.0f);
    act(999, 0, 99.0f);
    cycles(1);
    EXPECT_EQ(parameter(MixerParameter_Crossfade, 0, 0), 40.0f);
    EXPECT_EQ(parameter(MixerParameter_CuePgmCrossfade, 0, 0), -20.0f);
    EXPECT_EQ(parameter(MixerParameter_CrossFadePoint, 0, 0), 70.0f);
    EXPECT_TRUE(view.saw("crossfade", 0, 40.0f));
    EXPECT_EQ(stored(u"CrossFadePoint")->floatValue(), 70.0f);
}

TEST_F(MixerPanel, RefreshShowsTheStateAndTheFloor)
{
    ASSERT_TRUE(makeMixer(2));
    ASSERT_TRUE(mixer->setParameter(MixerParameter_Cue, 1, 3, 1.0f));
    mixer->setParameterAtOffset(MixerParameter_InputVolume, 1, 2, -12.0f, 0);  // still queued
    // Attaching the view is what triggers the refresh, so the state to be shown is set up before
    // this line.
    mixer->setView(&view);
    EXPECT_TRUE(view.saw("range", 0, -45.0f)) << "the matrix's meter floor";
    EXPECT_TRUE(view.saw("cue", 3, 1.0f));
    EXPECT_TRUE(view.saw("input", 2, -12.0f)) << "the value once queued changes apply";
    EXPECT_TRUE(view.saw("blend", 0, -100.0f));
    EXPECT_TRUE(view.saw("point", 0, 50.0f));
    EXPECT_FALSE(view.saw("crossfade", 0, 0.0f)) << "the crossfader is not pushed";
}

TEST_F(MixerPanel, MetersShowTheChannelLevelAndTheDecksVuMeters)
{
    ASSERT_TRUE(makeMixer(2));
    mixer->setView(&view);
    RecordingVuView vu[5];
    for (uint32_t c = 0; c < 5; ++c)
        mixer->setVuMeterView(&vu[c], c);
    RecordingVuView ignored;
    // Channel 5 is out of range, so the view is never attached and its controller stays null.
    mixer->setVuMeterView(&ignored, 5);
    EXPECT_EQ(ignored.controller, nullptr) << "only channels 0-4 have meters";
    EXPECT_EQ(vu[3].range, -30.0f);
    // Gives about 0.501, the linear level of -6 dB.
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    sources[0].level = minus6;
    sources[3].level = minus6;
    // Gives the meters time to settle within the tolerance of 0.2 dB before the tick reads them.
    cycles(20);
    post(u"ZvUpdateTimer");
    EXPECT_NEAR(view.levels[0].first, -6.0f, 0.2f);
    EXPECT_NEAR(view.levels[0].second, -6.0f, 0.2f);
    EXPECT_NEAR(view.levels[3].first, -6.0f, 0.2f);
    EXPECT_NEAR(view.levels[1].first, -30.0f, 0.01f) << "a silent channel";
    EXPECT_NEAR(vu[0].level.first, -6.0f, 0.2f);
    EXPECT_NEAR(vu[0].peak.first, -6.0f, 0.2f);
    // Setting up a meter accounts for one level call and each tick adds one for a deck meter that
    // is fed. Channel 1 therefore has two after the first tick, while 3 and 4 stay at one,
    // although channel 3's strip does show its level.
    EXPECT_EQ(vu[3].levelCalls, 1) << "channel 3's meter is set up, never fed";
    EXPECT_EQ(vu[4].levelCalls, 1);
    EXPECT_EQ(vu[1].levelCalls, 2);

    // The strip follows the input gain; in external-mixer mode it stops.
    ASSERT_TRUE(mixer->setParameter(MixerParameter_InputVolume, 1, 0, -6.0f));
    post(u"ZvUpdateTimer");
    // The source at -6 dB and the input volume at -6 dB add up to -12 on the strip.
    EXPECT_NEAR(view.levels[0].first, -12.0f, 0.3f);
    EXPECT_NEAR(vu[0].level.first, -6.0f, 0.2f) << "the deck meter shows the source";
    ASSERT_TRUE(mixer->setProperty(MixerProperty_ExternalMixer, 0, 0, ZvNumber::numberWithBool(true).get()));
    // Emptied first, so that finding it still empty after the tick proves no strip level was sent.
    view.levels.clear();
    post(u"ZvUpdateTimer");
    EXPECT_TRUE(view.levels.empty());
    // One call from setup and three from ticks: the deck meter goes on being fed in external mode.
    EXPECT_EQ(vu[0].levelCalls, 4);

    post(u"ZvThemeChanged");
    EXPECT_TRUE(view.saw("theme", 0, 0.0f));
    // A theme change reaches channel 4's meter too, although ticks send it no levels.
    EXPECT_EQ(vu[4].themes, 1);
}
