// What each panel shows when its controller pushes state, and the edge cases of its interface:
// faders, hidden and moved controls, the mixer's layout, the master's warning fade and clock,
// the filter display's types, the plug-in slots, the wave panel's redraws and grid controls.
#include "app/panels/ZvViewEffects.h"
#include "app/panels/ZvViewFilter.h"
#include "app/panels/ZvViewMaster.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlugins.h"
#include "app/panels/ZvViewVuMeter.h"
#include "app/panels/ZvViewWave.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "gui/ZvFont.h"
#include "gui/ZvLocaleClock.h"
#include "gui/ZvTheme.h"
#include "tests/app/panels/PanelFixture.h"
#include "tests/gui/WaveFixture.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PanelTest;
using TestGui::expectRect;

namespace {

// Hands back an owning pointer. Callers that write text(u"...").get() lean on the temporary living
// until the end of that full expression, so the raw pointer should not be kept in a variable of
// its own.
ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// A null string becomes the text "(null)", so a comparison on a field that holds nothing fails
// with a readable message instead of dereferencing null.
std::string utf8(const ZvObjectPtr<ZvString>& string) { return string ? string->UTF8String() : "(null)"; }

// ---- Deck panel

TEST_F(PanelFixture, DeckPitchRangeKeepsTheValue)
{
    ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(0, nullptr, {0, 0, 300, 122});
    // The value goes in before the range changes, because what matters is that it survives the
    // change. 3 lies inside the new range of plus and minus 10, so no clamping can hide a lost
    // value.
    deck->setPitch(3);
    deck->setPitchSliderRange(10);
    EXPECT_FLOAT_EQ(deck->pitchFader()->floatValue(), 3);
    // The scale runs backwards: a range of 10 makes the minimum +10 and the maximum -10. Code that
    // takes minValue() for the smaller number would be wrong here.
    EXPECT_FLOAT_EQ(deck->pitchFader()->minValue(), 10);
    EXPECT_FLOAT_EQ(deck->pitchFader()->maxValue(), -10);
    // One range call drives both the pitch and the tempo fader, while the key fader stays at its
    // own 24.
    EXPECT_FLOAT_EQ(deck->tempoFader()->minValue(), 10);
    EXPECT_FLOAT_EQ(deck->pitchSliderRange(), 10);
    EXPECT_FLOAT_EQ(deck->keyFader()->minValue(), 24) << "the key fader keeps its own range";
}

TEST_F(PanelFixture, DeckFaderHidesOnceAndReturnsToItsPlace)
{
    ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(0, nullptr, {0, 0, 300, 122});
    deck->setTempoSliderHidden(true);
    // Hiding also moves the fader, from y 35 to y -70, a shift of 105. The repeated call must not
    // shift again, which would give -175, and showing it once must bring back exactly 35.
    deck->setTempoSliderHidden(true);
    EXPECT_TRUE(deck->tempoFader()->isHidden());
    EXPECT_FLOAT_EQ(deck->tempoFader()->frame().y, -70) << "moved once";
    deck->setTempoSliderHidden(false);
    EXPECT_FALSE(deck->tempoFader()->isHidden());
    EXPECT_FLOAT_EQ(deck->tempoFader()->frame().y, 35);
    // The pitch fader takes the same round trip with a single hide, since each fader has to
    // remember its own place.
    deck->setPitchSliderHidden(true);
    deck->setPitchSliderHidden(false);
    EXPECT_FLOAT_EQ(deck->pitchFader()->frame().y, 35);
}

TEST_F(PanelFixture, DeckVinylModeMovesPlayAndCueOutOfView)
{
    ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(0, nullptr, {0, 0, 300, 122});
    // Vinyl mode mirrors y from 98 to -98. An implementation that negated y on each call would
    // bring the buttons back to 98 on the second "on", which is why the same state is set twice
    // below.
    deck->setVinylState(true);
    EXPECT_EQ(deck->vinylButton()->state(), 1);
    EXPECT_FLOAT_EQ(deck->playButton()->frame().y, -98);
    EXPECT_FLOAT_EQ(deck->cueButton()->frame().y, -98);
    deck->setVinylState(true);
    EXPECT_FLOAT_EQ(deck->playButton()->frame().y, -98) << "on twice stays out of view";
    // Leaving the mode must restore both buttons, and a single "off" is enough after two calls of
    // "on".
    deck->setVinylState(false);
    EXPECT_FLOAT_EQ(deck->playButton()->frame().y, 98);
    EXPECT_FLOAT_EQ(deck->cueButton()->frame().y, 98);
}

TEST_F(PanelFixture, DeckStatesAndTexts)
{
    ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(1, nullptr, {0, 0, 300, 122});
    // The redisplay check further down draws through the window, so the deck is placed there
    // before its states change.
    place(deck.get());
    deck->setStretchQuality(true);
    EXPECT_EQ(utf8(deck->stretchButton()->stringValue()), "Stretch (HQ)");
    deck->setStretchQuality(false);
    EXPECT_EQ(utf8(deck->stretchButton()->stringValue()), "Stretch");
    deck->setTitleText(text(u"Artist - Title").get());
    EXPECT_EQ(utf8(deck->titleField()->stringValue()), "Artist - Title");
    // The state is set to on first so that the blink has a known start: one blinkPlay() turns 1
    // into 0.
    deck->setPlayState(true);
    deck->blinkPlay();
    EXPECT_EQ(deck->playButton()->state(), 0) << "the Play state flips";
    deck->setMatchState(1, true);
    EXPECT_TRUE(deck->isMatchOn(1));
    // Index 2 is one past the last match button. Setting it has to be ignored, and asking for it,
    // or for -1, answers false rather than reading outside the buttons.
    deck->setMatchState(2, true);
    EXPECT_FALSE(deck->isMatchOn(2)) << "only two match buttons";
    EXPECT_FALSE(deck->isMatchOn(-1));
    deck->setLockState(true);
    EXPECT_TRUE(deck->isLockOn());

    // "+" already on: no redisplay.
    deck->setBendUpState(true);
    EXPECT_TRUE(deck->isPlusOn());
    // Reading a pixel draws the window, which uses up the redisplay mark left by the first
    // setBendUpState(true). The assertion after it stops the test if the mark is still there, as
    // the check on the second call would then prove nothing.
    pixelAt(0, 0);
    ASSERT_FALSE(deck->plusButton()->needsDisplay());
    deck->setBendUpState(true);
    EXPECT_FALSE(deck->plusButton()->needsDisplay());
    // One call has two effects: the fast reverse flag is set and the "-" button lights as well.
    deck->setFastReversePressed(true);
    EXPECT_TRUE(deck->isMinusOn());
    EXPECT_TRUE(deck->isFastReversePressed());
    deck->setLoopButtonsHidden(true);
    for (ZvButton* button : {deck->loopButton(), deck->reloopButton(), deck->minusButton(), deck->plusButton()})
        EXPECT_TRUE(button->isHidden());
    // Play is not one of the four loop and bend buttons, so hiding that group must leave it in
    // view.
    EXPECT_FALSE(deck->playButton()->isHidden());
}

// ---- Mixer panel

TEST_F(PanelFixture, MixerLayoutAtHeight300)
{
    ZvObjectPtr<ZvViewMixer> mixer = ZvViewMixer::viewMixerWithFrame({0, 0, 351, 300});
    ASSERT_TRUE(mixer);
    // Strips repeat every 70 pixels. For strip 3 the offset is 210, so its cue button starts at
    // 260 and its B button at 281, ending at 298. In each strip A and B sit one pixel below the
    // cue button, which ends at 121 + 17 = 138.
    for (uint32_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const float x = 70.0f * float(c);
        expectRect(mixer->cueButton(c)->frame(), {50 + x, 121, 39, 17});
        expectRect(mixer->assignAButton(c)->frame(), {51 + x, 139, 17, 17});
        expectRect(mixer->assignBButton(c)->frame(), {71 + x, 139, 17, 17});
        const ZvRect output = mixer->outputFader(c)->frame();
        EXPECT_FLOAT_EQ(output.y, 181);
        EXPECT_NEAR(output.height, 76.8f, 1e-3f);
        // The channel fader's height follows the panel's height: 0.398 * 300 is 119.4, less 38
        // leaves 81.4. A panel of another height needs the formula, not the number.
        EXPECT_FLOAT_EQ(mixer->channelFader(c)->frame().height, 0.398f * 300 - 38);
    }
    // Index 4 is valid for outputFader(), where it is the headphone fader, but there is no channel
    // fader or cue button with that index and both lookups give null.
    EXPECT_EQ(mixer->channelFader(4), nullptr) << "no fifth strip";
    EXPECT_EQ(mixer->cueButton(4), nullptr);
    // The headphone fader at 25, or after "Min" where that text needs more, ending at 185.
    const ZvRect headphones = mixer->outputFader(4)->frame();
    // The left edge depends on how wide the font draws the text, so 8 pixels of play are allowed.
    // The right edge is fixed at 185, which makes the fader between 152 and 160 wide.
    EXPECT_GE(headphones.x, 25);
    EXPECT_LE(headphones.x, 25 + 8);
    EXPECT_FLOAT_EQ(headphones.y, 181);
    EXPECT_FLOAT_EQ(headphones.x + headphones.width, 185);
    EXPECT_FLOAT_EQ(headphones.height, 15);
    // The contour fader's value is read both ways, as floatValue() and rawFloat(), and the two
    // must agree on the default of 50. The mix fader starts at -100, a different default.
    EXPECT_FLOAT_EQ(mixer->contourFader()->floatValue(), 50);
    EXPECT_FLOAT_EQ(mixer->contourFader()->rawFloat(), 50);
    EXPECT_FLOAT_EQ(mixer->mixFader()->floatValue(), -100);
    EXPECT_FLOAT_EQ(mixer->crossfader()->minValue(), -100);
}

TEST_F(PanelFixture, MixerIgnoresIndexesWithoutAStrip)
{
    ZvObjectPtr<ZvViewMixer> mixer = ZvViewMixer::viewMixerWithFrame({0, 0, 351, 300});
    // Index 4 is the first one without a cue button and 9 is far outside. These calls have to
    // return without touching a neighbouring strip, so the loop below looks for a cue button that
    // was lit by mistake.
    mixer->setCue(4, true);
    mixer->setCue(5, true);
    mixer->setAssignA(9, true);
    mixer->setLevels(7, -3, -3);
    mixer->setInputVolume(5, -10);
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(mixer->cueButton(c)->state(), 0);
    // A valid index still works after the ignored ones, which shows that the earlier calls had no
    // effect because of their index and not because the setter does nothing.
    mixer->setCue(2, true);
    EXPECT_EQ(mixer->cueButton(2)->state(), 1);
    // The same index 4 that setCue() ignores is accepted here, because the outputs have one fader
    // more than there are strips.
    mixer->setOutputVolume(4, -10);
    EXPECT_FLOAT_EQ(mixer->outputFader(4)->floatValue(), -10) << "the headphone fader";
    // Three setters feed three faders. The values 20, 30 and -40 all differ, so a setter wired to
    // the wrong fader cannot pass.
    mixer->setCrossFadePoint(20);
    mixer->setCuePgmCrossfade(30);
    mixer->setCrossfade(-40);
    EXPECT_FLOAT_EQ(mixer->contourFader()->floatValue(), 20);
    EXPECT_FLOAT_EQ(mixer->mixFader()->floatValue(), 30);
    EXPECT_FLOAT_EQ(mixer->crossfader()->floatValue(), -40);
}

TEST_F(PanelFixture, MixerMeterScaleAndLevelsReachMeterAndFader)
{
    ZvObjectPtr<ZvViewMixer> mixer = ZvViewMixer::viewMixerWithFrame({0, 0, 351, 300});
    // One call must reach two indicators in each of the four strips, the meter and the channel
    // fader, which shows a level of its own. The first two arguments come back as their minimum
    // and maximum.
    mixer->setMeterRange(-30, 6, -1, 0);
    for (uint32_t c = 0; c < 4; ++c) {
        for (ZvLevelIndicator* meter : {mixer->channelMeter(c), mixer->channelFader(c)}) {
            EXPECT_FLOAT_EQ(meter->minValue(), -30);
            EXPECT_FLOAT_EQ(meter->maxValue(), 6);
        }
    }
    // The first number goes to the strip's meter and the second to its channel fader, for the
    // levels and for the peaks alike. Using four different numbers on strip 1 only shows up both a
    // swapped pair and a wrong strip.
    mixer->setLevels(1, -12, -6);
    mixer->setPeaks(1, -2, -1);
    EXPECT_FLOAT_EQ(mixer->channelMeter(1)->level(), -12);
    EXPECT_FLOAT_EQ(mixer->channelFader(1)->level(), -6);
    EXPECT_FLOAT_EQ(mixer->channelMeter(1)->peak(), -2);
    EXPECT_FLOAT_EQ(mixer->channelFader(1)->peak(), -1);
    EXPECT_FLOAT_EQ(mixer->channelMeter(0)->level(), 0) << "other strips untouched";
}

// ---- Master panel

TEST_F(PanelFixture, MasterWarningFadesOverSevenLoadsAndStops)
{
    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({0, 0, 1000, 32});
    // setDspLoad() also refreshes the clock field, so a fixed clock keeps the real time of day out
    // of the test.
    master->setClock([] { return text(u"12:00"); });
    // Showing the warning sets its level to 1. From there nothing but incoming loads moves it, as
    // no timer is run here.
    master->showOverloadWarning();
    EXPECT_FLOAT_EQ(master->warningLevel(), 1.0f);
    // Each load takes 0.1 off: 1.0 gives 0.9, and the seventh load gives 0.3. The eighth does not
    // go on to 0.2 but drops straight to 0, which ends the fade.
    const float expected[] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.0f};
    for (float alpha : expected) {
        master->setDspLoad(10, false);
        EXPECT_NEAR(master->warningLevel(), alpha, 1e-5f);
        // Even at level 0 the cell holds a colour object, only a fully transparent one. Alpha
        // alone changes during the fade, while red stays at 0.78125, which is 200/256.
        ZvColor* shown = master->loadField()->textFieldCell()->backgroundColor();
        ASSERT_TRUE(shown);
        EXPECT_NEAR(shown->alphaComponent(), alpha, 1e-5f);
        EXPECT_NEAR(shown->redComponent(), 0.78125f, 1e-5f);
    }
    // Later loads leave the background alone.
    ZvColor* last = master->loadField()->textFieldCell()->backgroundColor();
    master->setDspLoad(11, false);
    EXPECT_EQ(master->loadField()->textFieldCell()->backgroundColor(), last);
}

TEST_F(PanelFixture, MasterLoadTextOverloadAndClock)
{
    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({0, 0, 1000, 32});
    // Both locals are captured by reference, so assigning to now further down changes what the
    // next load shows, and the counter tells how often the panel asked.
    int clockCalls = 0;
    std::u16string now = u"09:41";
    master->setClock([&] {
        ++clockCalls;
        return text(now.c_str());
    });
    // Kept as a pointer so that the check after the first load can tell "left alone" from
    // "replaced by an equal colour".
    ZvColor* background = master->dspLabel()->textFieldCell()->backgroundColor();
    // 12.25 is exact in binary and lies midway between two one-decimal texts; the field is
    // expected to show 12.2.
    master->setDspLoad(12.25f, false);
    EXPECT_EQ(utf8(master->loadField()->stringValue()), "12.2%");
    EXPECT_EQ(utf8(master->clockField()->stringValue()), "09:41");
    EXPECT_EQ(master->dspLabel()->textFieldCell()->backgroundColor(), background)
        << "no overload keeps the label's background";
    // Owning pointers keep the old strings alive. Otherwise a new string could be created at a
    // freed address and the identity checks below would pass by chance.
    ZvObjectPtr<ZvString> shownLoad = master->loadField()->stringValue();
    ZvObjectPtr<ZvString> shownClock = master->clockField()->stringValue();
    // 12.2 and 12.25 are different numbers with the same text, "12.2%", so the field must keep its
    // string object although the load changed.
    master->setDspLoad(12.2f, false);
    EXPECT_EQ(master->loadField()->stringValue().get(), shownLoad.get()) << "the value shown is not rewritten";
    EXPECT_EQ(master->clockField()->stringValue().get(), shownClock.get()) << "same minute, same text";
    // The overload colour latches. A load with the flag set turns the label red, a later one
    // without it leaves the same colour object in place, and only dspOverloadChanged() puts the
    // panel's own background back.
    master->setDspLoad(50, true);
    ZvColor* red = master->dspLabel()->textFieldCell()->backgroundColor();
    EXPECT_NEAR(red->alphaComponent(), 1.0f, 1e-5f);
    EXPECT_NEAR(red->greenComponent(), 0.2734375f, 1e-5f);
    master->setDspLoad(50, false);
    EXPECT_EQ(master->dspLabel()->textFieldCell()->backgroundColor(), red) << "stays red";
    master->dspOverloadChanged();
    EXPECT_TRUE(master->dspLabel()->textFieldCell()->backgroundColor()->isEqual(master->backgroundColor().get()));
    // The minute changes while the load stays at 50, so the clock text must be refreshed even when
    // the load text has nothing new to show.
    now = u"09:42";
    master->setDspLoad(50, false);
    EXPECT_EQ(utf8(master->clockField()->stringValue()), "09:42");
    // Five loads have been given by now. A lower bound proves that the clock is read again and
    // again without fixing the exact number of reads.
    EXPECT_GE(clockCalls, 4);
}

TEST_F(PanelFixture, MasterMatchStatesAndLayout)
{
    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({0, 0, 1000, 32});
    EXPECT_FALSE(master->isTitled());
    // Index 2 has a match button and index 3 has none: the setter ignores it and the lookup gives
    // null. Captions count from one, so index 1 reads "Match 2".
    master->setPlayerIndicator(2, true);
    master->setPlayerIndicator(3, true);
    EXPECT_EQ(master->matchButton(2)->state(), 1);
    EXPECT_EQ(master->matchButton(3), nullptr);
    EXPECT_EQ(utf8(master->matchButton(1)->stringValue()), "Match 2");
    // The places belong to a panel 1000 wide: the tempo fader spans 320 to 680, and the clock ends
    // at 853 + 140 = 993, 7 from the right edge.
    expectRect(master->tempoFader()->frame(), {320, 10, 360, 13});
    EXPECT_FLOAT_EQ(master->tempoFader()->floatValue(), 120);
    master->setTempo(128);
    EXPECT_FLOAT_EQ(master->tempoFader()->floatValue(), 128);
    expectRect(master->clockField()->frame(), {853, 6, 140, 20});
}

TEST(LocaleClock, FormatHasNoSeconds)
{
    // The second search matters as much as the first, because an empty format has no 's' either
    // and would pass on that check alone. A null format stops at the assertion.
    ZvObjectPtr<ZvString> format = ZvShortTimeFormatWithoutSeconds();
    ASSERT_TRUE(format);
    EXPECT_EQ(utf8(format).find('s'), std::string::npos) << utf8(format);
    EXPECT_NE(utf8(format).find('m'), std::string::npos) << utf8(format);
}

// ---- Effects, VU and plug-ins panels

TEST_F(PanelFixture, EffectsButtonHeldOnlyBetweenPressAndRelease)
{
    ZvObjectPtr<ZvViewEffects> effects = ZvViewEffects::viewEffectsWithFrame({0, 0, 100, 122});
    // The click is made at the button's place in window coordinates, so the panel has to be in the
    // window, with its controller set, before it is sent.
    place(effects.get());
    ZvObjectPtr<RecordingController> controller = RecordingController::make();
    effects->setController(controller.get());
    settle();
    click(effects->button(1));
    // One click sends two actions, the first while the cell is held and the second after it is let
    // go. The count is asserted because both entries are indexed next.
    ASSERT_EQ(controller->actions.size(), 2u);
    EXPECT_TRUE(controller->actions[0].pressed);
    EXPECT_FALSE(controller->actions[1].pressed);
    EXPECT_FALSE(effects->buttonState(1)) << "released";
    EXPECT_FALSE(effects->buttonState(4)) << "no fifth button";
    // Setting the state from outside lights the button without a click. Index 5 has no button, so
    // the call is ignored, and the lookup gives null.
    effects->setButtonState(0, true);
    EXPECT_EQ(effects->button(0)->state(), 1);
    effects->setButtonState(5, true);
    EXPECT_EQ(effects->button(5), nullptr);
}

TEST_F(PanelFixture, VuMeterActsOnBothMetersAlikeWithoutAController)
{
    ZvObjectPtr<ZvViewVuMeter> vu = ZvViewVuMeter::viewVuMeterWithFrame({0, 0, 40, 122});
    // No controller is set, so the meters must take range, levels and peaks from the panel's
    // setters alone.
    vu->setMeterRange(-30, 6, -1, 0);
    for (ZvLevelIndicator* meter : {vu->leftMeter(), vu->rightMeter()}) {
        EXPECT_FLOAT_EQ(meter->minValue(), -30);
        EXPECT_FLOAT_EQ(meter->maxValue(), 6);
    }
    // Left comes first, then right. The values differ on each side and between level and peak, so
    // no mix-up can cancel out.
    vu->setLevels(-12, -3);
    vu->setPeaks(-2, -1);
    EXPECT_FLOAT_EQ(vu->leftMeter()->level(), -12);
    EXPECT_FLOAT_EQ(vu->rightMeter()->level(), -3);
    EXPECT_FLOAT_EQ(vu->leftMeter()->peak(), -2);
    EXPECT_FLOAT_EQ(vu->rightMeter()->peak(), -1);
    // Both meters are 9 wide and 97 high; the left one ends at 18 and the right one starts at 20,
    // a gap of 2.
    expectRect(vu->leftMeter()->frame(), {9, 22, 9, 97});
    expectRect(vu->rightMeter()->frame(), {20, 22, 9, 97});
}

TEST_F(PanelFixture, PluginSlotsOutsideTheRangeChangeNothing)
{
    ZvObjectPtr<ZvViewPlugins> plugins = ZvViewPlugins::viewPluginsWithFrame({0, 0, 97, 122});
    ZvObjectPtr<ZvMutableArray> names = ZvMutableArray::array();
    names->addObject(text(u"None").get());
    names->addObject(text(u"Echo").get());
    plugins->setPluginMenus(names.get());
    // The second call adds to the menus instead of replacing them, so two names given twice make
    // four items in each slot. Every title is then present twice, and selecting by name still has
    // to find "Echo".
    plugins->setPluginMenus(names.get());
    EXPECT_EQ(plugins->popUp(0)->popUpCell()->menu()->numberOfItems(), 4) << "appended twice";
    EXPECT_EQ(plugins->popUp(1)->popUpCell()->menu()->numberOfItems(), 4);
    plugins->selectPlugin(1, text(u"Echo").get());
    EXPECT_EQ(utf8(plugins->selectedPluginName(1)), "Echo");
    // Slot 2 does not exist and a null name selects nothing. Neither call may disturb slot 1,
    // which keeps "Echo", and asking slot 2 for its name gives null.
    plugins->selectPlugin(2, text(u"None").get());
    plugins->selectPlugin(1, nullptr);
    EXPECT_EQ(utf8(plugins->selectedPluginName(1)), "Echo");
    EXPECT_FALSE(plugins->selectedPluginName(2));
    // Edit states are kept per slot: slot 1 on leaves slot 0 off, and 2 and -1 answer false.
    plugins->setEditState(1, true);
    EXPECT_TRUE(plugins->isEditOn(1));
    EXPECT_FALSE(plugins->isEditOn(0));
    EXPECT_FALSE(plugins->isEditOn(2));
    EXPECT_FALSE(plugins->isEditOn(-1));
    EXPECT_FLOAT_EQ(plugins->popUp(1)->rawFloat(), 1) << "the slot number";
}

// ---- Filter panel

TEST_F(PanelFixture, FilterTypesAndSkippedSmallChanges)
{
    ZvObjectPtr<ZvViewFilter> filter = ZvViewFilter::viewFilterWithFrame({0, 0, 108, 122});
    // Maps the filter type index to the number the display uses. The two do not run in step, for
    // example index 3 is display type 1 and index 4 is display type 3.
    const int32_t displayTypes[] = {0, 7, 8, 1, 3, 12, 9, 13};
    // Goes downwards so that the loop ends on index 0, whose effect on point 0 and the wet level
    // is checked right after it.
    for (int32_t index = 7; index >= 0; --index) {
        filter->setFilterType(index);
        EXPECT_EQ(filter->display()->filterType(), displayTypes[index]);
        EXPECT_EQ(filter->filterType(), index);
    }
    EXPECT_FLOAT_EQ(filter->frequencyPercent(0), 50) << "None centres point 0";
    EXPECT_FLOAT_EQ(filter->display()->filterCell()->gainValue(false, 0), 50);
    EXPECT_FLOAT_EQ(filter->wetLevelPercent(), 100);
    // Type 3 is set first so that there is something to keep: its display type is 1, and the
    // out-of-range 8 must leave that 1 in place.
    filter->setFilterType(3);
    filter->setFilterType(8);
    EXPECT_EQ(filter->display()->filterType(), 1) << "index 8 leaves the type";
    // A change of 0.5 is dropped, and the kept value stays the reference: 61 is compared with 60,
    // not with the refused 60.5, so it is a full step of 1 and goes through.
    filter->setWetLevel(60);
    filter->setWetLevel(60.5f);
    EXPECT_FLOAT_EQ(filter->wetLevelPercent(), 60);
    filter->setWetLevel(61);
    EXPECT_FLOAT_EQ(filter->wetLevelPercent(), 61);
    // The position is read back instead of assumed to be 30, so the check holds whatever the
    // display makes of the request. A move of 0.5 from there is skipped.
    filter->setFrequency(30, 0);
    const float placed = filter->frequencyPercent(0);
    filter->setFrequency(placed + 0.5f, 0);
    EXPECT_FLOAT_EQ(filter->frequencyPercent(0), placed);
    filter->setSampleRate(48000);
    EXPECT_EQ(filter->sampleRate(), 48000);
    filter->setGainRange(12);
    EXPECT_FLOAT_EQ(filter->gainRange(), 12);
}

// ---- Wave panel

ZvObjectPtr<ZvData> waveChunk(uint32_t bytes)
{
    // Bytes run through 40 to 99 (40, 47, 54 and so on, wrapping at 60) and are never 0, so the
    // centre row is filled wherever a tile is made. Byte i depends on i alone, so a longer chunk
    // starts with exactly the bytes of a shorter one, as a track that is still being decoded does.
    std::vector<uint8_t> values(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        values[i] = uint8_t(40 + (i * 7) % 60);
    return ZvData::dataWithBytes(values.data(), bytes);
}

// Whether a position update at `frames` marked the zoomed waveform for display; the window draws
// what was marked before and after it.
bool redrawsOnUpdate(ZvViewWave* wave, float frames)
{
    // Needs the panel to be in a window, since the drawing goes through it. Pending marks are
    // drawn and then cleared, so that whatever is set afterwards comes from setPlayPosition()
    // alone.
    ZvWaveIndicator* zoomed = wave->zoomedWave();
    zoomed->window()->displayIfNeeded();
    zoomed->setNeedsDisplay(false);
    wave->setPlayPosition(frames);
    // Read before the second displayIfNeeded(), because drawing uses the mark up. That last draw
    // also leaves the screen up to date for the pixel checks.
    const bool marked = zoomed->needsDisplay();
    zoomed->window()->displayIfNeeded();
    return marked;
}

// The deck stands still while the decoding worker's tiles arrive: a position update redraws the
// zoomed waveform exactly when tiles arrived in view since the one before (one the worker made
// elsewhere, or nothing new, redraws nothing), before and after the completion, and the view then
// shows every tile made, also those the completion brings at the track's end.
TEST_F(PanelFixture, WaveRedrawsWhereTilesArrivedInViewOfTheStandingDeck)
{
    constexpr uint32_t kTile = ZvWaveIndicator::tileWidth;
    // Frames per pixel. The same number goes to the view as its scale and to every append, so a
    // pixel column means the same in both.
    constexpr float kPerPoint = 384;
    // The zoomed waveform's centre row, which every made tile fills.
    constexpr int kWaveCentre = 39;
    struct Step
    {
        // The length of the whole track so far, not an increment. The twelve opening appends show
        // it: added up they would make 78 tiles and cover the view at tile 40, which must still be
        // empty.
        uint32_t bytes;
        bool complete;
    };
    struct Row
    {
        const char* name;
        // Where the deck stands: the view's pixel under the play line.
        float standsAt;
        std::vector<Step> steps;
    };
    // For the rows that stand at tiles 65 and 70. The data stops at 50 tiles and 200 bytes, so
    // neither append reaches the view, and anything to be seen there has to come from the
    // completion.
    const std::vector<Step> toTheEnd = {{30 * kTile, false}, {50 * kTile, false}, {50 * kTile + 200, true}};
    const Row rows[] = {
        {"in a tile the appends bring", 40 * kTile + 100,
         {{20 * kTile, false}, {30 * kTile, false}, {60 * kTile, false}, {60 * kTile + 100, true}}},
        {"across two tiles that come one at a time", 40 * kTile + 300,
         {{25 * kTile + 10, false}, {26 * kTile, false}, {27 * kTile, false}, {60 * kTile, true}}},
        {"in the track's tail, which the completion brings", 65 * kTile + 100, toTheEnd},
        {"among the silent tiles after the end", 70 * kTile + 100, toTheEnd},
    };
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    place(wave.get());
    pixelAt(0, 0);
    ZvWaveIndicator* zoomed = wave->zoomedWave();
    wave->setFramesPerPoint(int32_t(kPerPoint));
    const QRgb background = zoomed->backgroundColor()->argbValue();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One panel serves all the rows, so the previous track must go first. It also sets the
        // append count back to 0, which the next check relies on.
        wave->clearWaveform();
        wave->appendWaveform(nullptr, nullptr, kPerPoint);
        EXPECT_EQ(wave->appendCount(), 0) << "no data does not count";
        // More than ten appends of the track's first tiles, then the deck sent far in, and a
        // hundred of the timer's updates while the worker is busy elsewhere.
        for (uint32_t tiles = 1; tiles <= 12; ++tiles)
            wave->appendWaveform(waveChunk(tiles * kTile).get(), nullptr, kPerPoint);
        EXPECT_EQ(wave->appendCount(), 12);
        // The reverse of the view's mapping: take off the lead-in, then multiply by the frames per
        // pixel. A place 10 pixels past the lead-in is frame 3840.
        const float frames = (row.standsAt - ZvWaveIndicator::leadInPixels) * kPerPoint;
        wave->setPlayPosition(frames);
        pixelAt(0, 0);
        // Taken after the position was set and drawn, when the view has scrolled. It serves as the
        // reference for all steps, since a standing deck must not move the view.
        const ZvRect shown = zoomed->visibleRect();
        // With twelve tiles made, the view has to begin beyond the last of them. If it did not,
        // the updates below could redraw for a good reason and the count of 0 would mean nothing.
        ASSERT_GT(shown.x, float(zoomed->tileCount() * kTile)) << "nothing in view is made yet";
        int forced = 0;
        for (int i = 0; i < 100; ++i)
            forced += redrawsOnUpdate(wave.get(), frames) ? 1 : 0;
        EXPECT_EQ(forced, 0) << "updates with nothing new in view";

        for (const Step& step : row.steps) {
            SCOPED_TRACE(testing::Message() << step.bytes << " bytes" << (step.complete ? ", completed" : ""));
            // Tiles are counted on both sides of the feed, so the expectation follows what was
            // really made and not what the byte count suggests.
            const uint32_t before = zoomed->tileCount();
            if (step.complete)
                wave->completeWaveform(waveChunk(step.bytes).get(), nullptr, kPerPoint);
            else
                wave->appendWaveform(waveChunk(step.bytes).get(), nullptr, kPerPoint);
            const uint32_t after = zoomed->tileCount();
            // An overlap test between the new tiles and the visible columns. New tiles 30 to 60
            // around a view at tile 40 count; new tiles 12 to 20 end before it and do not.
            const bool arrivedInView = float(after * kTile) > shown.x && float(before * kTile) < shown.x + shown.width;
            EXPECT_EQ(redrawsOnUpdate(wave.get(), frames), arrivedInView) << "tiles " << before << " to " << after;
            // Arrival is reported once: the first update uses it up, and the same position again
            // must find nothing to draw.
            EXPECT_FALSE(redrawsOnUpdate(wave.get(), frames)) << "the next update";
            EXPECT_EQ(zoomed->visibleRect().x, shown.x) << "the view stood";
            pixelAt(0, 0);
            // Each column of a tile not made yet shows the bare background; the play line's is
            // never bare.
            const int playLine =
                int(shown.x + std::floor(zoomed->superview()->frame().width * ZvWaveIndicator::playLineShare));
            // The full list of bare columns is compared, so a made column left blank fails just as
            // an unmade column with something drawn in it does.
            std::vector<int> unmade;
            for (int x = int(std::ceil(shown.x)); float(x) < shown.x + shown.width; ++x)
                if (uint32_t(x) >= after * kTile && x != playLine)
                    unmade.push_back(x);
            EXPECT_EQ(TestGui::columnsShownIn(zoomed, screen(), kWaveCentre, background), unmade)
                << "the columns without waveform, of " << int(shown.width) << " from " << shown.x;
        }
    }
}

TEST_F(PanelFixture, WaveBeatGridControlVisibility)
{
    struct Row
    {
        bool editing;
        bool shown;
        // label, Reset..ToDb, Man, Tap, texts
        bool label, edit, man, tap, texts;
    };
    // Reset .. ToDb keep their state while editing; here they start hidden.
    const Row rows[] = {
        {false, false, false, false, false, false, true},
        {false, true, true, true, false, true, false},
        {true, true, true, false, true, true, false},
        {true, false, false, false, false, false, true},
    };
    // With the editor shown, the label and Tap appear and the texts give way to them. Man also
    // needs editing to be on, so only the third row shows it.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "editing " << row.editing << " shown " << row.shown);
        ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
        // Editing is switched on at the waveform itself, not through the panel's setter, which
        // changes buttons on its own. What is seen afterwards is then the work of
        // showBeatGridEdit() alone, which needs the editing state set before it.
        wave->zoomedWave()->setBeatGridEditing(row.editing);
        wave->showBeatGridEdit(row.shown);
        EXPECT_EQ(!wave->gridLabel()->isHidden(), row.label);
        for (int32_t id : {ZvViewWave::kResetButton, ZvViewWave::kSaveButton, ZvViewWave::kUndoButton,
                           ZvViewWave::kToDbButton})
            EXPECT_EQ(!wave->button(id)->isHidden(), row.edit) << id;
        EXPECT_EQ(!wave->button(ZvViewWave::kManButton)->isHidden(), row.man);
        EXPECT_EQ(!wave->button(ZvViewWave::kTapButton)->isHidden(), row.tap);
        for (ZvTextField* field : {wave->bpmField(), wave->leftTimeField(), wave->rightTimeField()})
            EXPECT_EQ(!field->isHidden(), row.texts);
        EXPECT_EQ(wave->isBeatGridEditShown(), row.shown);
    }
}

TEST_F(PanelFixture, WaveEditingShowsManAndTapState)
{
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    // Tap mode needs a grid to tap into.
    wave->setBeatGrid(TestGui::gridData({20000, 30000, 40000, 50000}).get(), 100000, 10000);
    // The editor is shown first and editing starts inside it. That brings Man into view, hides
    // Reset and lights Tap.
    wave->showBeatGridEdit(true);
    wave->setBeatGridEditing(true);
    EXPECT_TRUE(wave->isBeatGridEditing());
    EXPECT_EQ(wave->button(ZvViewWave::kTapButton)->state(), 1);
    EXPECT_FALSE(wave->button(ZvViewWave::kManButton)->isHidden());
    EXPECT_TRUE(wave->button(ZvViewWave::kResetButton)->isHidden());
    // The lit buttons are easy to mix up: Tap's state follows editing, whereas tap mode lights
    // Man.
    wave->setTapMode(true);
    EXPECT_TRUE(wave->isTapMode());
    EXPECT_EQ(wave->button(ZvViewWave::kManButton)->state(), 1);
    // Editing ends with the editor still shown, so the buttons change back at once: Man goes,
    // Reset returns and Tap goes dark.
    wave->setBeatGridEditing(false);
    EXPECT_TRUE(wave->button(ZvViewWave::kManButton)->isHidden());
    EXPECT_FALSE(wave->button(ZvViewWave::kResetButton)->isHidden());
    EXPECT_EQ(wave->button(ZvViewWave::kTapButton)->state(), 0);
}

// Tap ending while the editor is hidden (the deck stopped after Play hid it) leaves the editor's
// buttons hidden; they come back with the editor.
TEST_F(PanelFixture, WaveEditingEndedWhileHiddenKeepsTheEditorsButtonsHidden)
{
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    wave->setBeatGrid(TestGui::gridData({20000, 30000, 40000, 50000}).get(), 100000, 10000);
    wave->showBeatGridEdit(true);
    wave->setBeatGridEditing(true);
    wave->setTapMode(true);
    // The editor goes away while editing and tap mode are both still on. Ending editing normally
    // brings Reset back, as in the test before, and must not do so now.
    wave->showBeatGridEdit(false);
    wave->setTapMode(false);
    wave->setBeatGridEditing(false);
    const int32_t editorButtons[] = {ZvViewWave::kResetButton, ZvViewWave::kSaveButton, ZvViewWave::kUndoButton,
                                     ZvViewWave::kToDbButton, ZvViewWave::kManButton, ZvViewWave::kTapButton};
    for (int32_t id : editorButtons)
        EXPECT_TRUE(wave->button(id)->isHidden()) << id;
    // The hidden button's state still has to be cleared, or Tap would come back lit with the
    // editor.
    EXPECT_EQ(wave->button(ZvViewWave::kTapButton)->state(), 0);
    // Editing is over by now, so every editor button returns except Man, which belongs to editing.
    wave->showBeatGridEdit(true);
    for (int32_t id : editorButtons)
        EXPECT_EQ(wave->button(id)->isHidden(), id == ZvViewWave::kManButton) << id;
}

TEST_F(PanelFixture, WaveTextsAndRange)
{
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    wave->setBpmText(128.5f);
    EXPECT_EQ(utf8(wave->bpmField()->stringValue()), "BPM:128.50");
    wave->setElapsedTimeText(text(u"01:02.03").get());
    EXPECT_EQ(utf8(wave->leftTimeField()->stringValue()), "01:02.03");
    wave->setFramesPerPoint(100);
    EXPECT_FLOAT_EQ(wave->zoomedWave()->scale(), 100);
    // At 100 frames per point the start 1050 is expected as 10, and 4020 as 40. The second number
    // is thus a length, as the start is not taken off it. setRangeEnd() below takes an end
    // position instead: 6000 is point 60, less 10 makes 50.
    wave->setCueRegion(1050, 4020);
    EXPECT_FLOAT_EQ(wave->scrollPosition(), 10);
    EXPECT_FLOAT_EQ(wave->rangeOffset(), 40);
    wave->setRangeEnd(6000);
    EXPECT_FLOAT_EQ(wave->rangeOffset(), 50);
    // 250 frames are 2.5 points, and 10 moves to 12. The scroll goes on from the whole point kept,
    // not from frame 1050, since 1050 + 250 would be point 13.
    wave->scrollBy(250);
    EXPECT_FLOAT_EQ(wave->scrollPosition(), 12);
    wave->setDragLimit(300);
    EXPECT_FLOAT_EQ(wave->dragLimit(), 300);
    // The texts of the top row stay in a collapsed panel's title bar.
    for (ZvTextField* field : {wave->bpmField(), wave->leftTimeField(), wave->rightTimeField()})
        EXPECT_LE(field->frame().y + field->frame().height, 18);
}

// The deck's time texts at their widest: minutes and seconds, or hours from an hour on.
constexpr const char16_t* kWidestDeckTimes[] = {u"00:00.00", u"59:59.99", u"48:48.88", u"9h:59:59", u"4h:44:44"};

// The width of the text as the field draws it, in the field's own font.
float drawnWidth(ZvTextField* field, const char16_t* shown)
{
    // Measures with the font the field holds at the moment, so a theme's font counts once it has
    // been applied. A field without a cell or a font measures 0.
    ZvFont* font = field->textFieldCell() ? field->textFieldCell()->font() : nullptr;
    return font ? font->sizeOfString(text(shown).get()).width : 0;
}

// Both time read-outs show their widest texts whole in the font they are drawn in, the default
// panel font or a larger theme font given before or after the panel was made, at the deck area's
// width and a maximised one; the remaining time keeps to the right edge.
TEST_F(PanelFixture, WaveTimeReadoutsHoldTheirWidestTextsInTheirFont)
{
    struct Row
    {
        float panelWidth;
        float themeFontSize; // 0: the default font
        bool themedAfterwards;
    };
    // Covers both widths with the default font, and larger fonts that are already current when the
    // panel is made or arrive later.
    const Row rows[] = {{300, 0, false}, {700, 0, false}, {300, 16, false}, {300, 16, true}, {700, 20, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.panelWidth << " " << row.themeFontSize << " " << row.themedAfterwards);
        // Without a font of its own the element gives the toolkit's bold control font.
        TestGui::ThemeBuilder theme;
        theme.set(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF304050).get());
        if (row.themeFontSize > 0)
            theme.set(ZvThemeElement::Panel, ZvThemeAttribute::Font,
                      ZvFont::fontWithName(text(u"Tahoma").get(), row.themeFontSize, 1).get());
        if (!row.themedAfterwards)
            theme.makeCurrent();
        ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, row.panelWidth, 122});
        // With the theme arriving late, the fields were already laid out for the old font, and
        // applyTheme() has to widen them again.
        if (row.themedAfterwards) {
            theme.makeCurrent();
            wave->applyTheme();
        }
        ZvTextField* left = wave->leftTimeField();
        ZvTextField* right = wave->rightTimeField();
        ASSERT_TRUE(left && right);
        for (const char16_t* shown : kWidestDeckTimes) {
            for (ZvTextField* field : {left, right}) {
                EXPECT_LE(drawnWidth(field, shown), field->frame().width)
                    << utf8(text(shown)) << (field == left ? " left" : " right");
            }
        }
        // The right field is anchored by its end, at 297 in a panel 300 wide, so it can only grow
        // to the left. The next check makes sure that it does not run into the left field in doing
        // so.
        EXPECT_FLOAT_EQ(right->frame().x + right->frame().width, row.panelWidth - 3);
        EXPECT_LE(left->frame().x + left->frame().width, right->frame().x);
    }
}

// Where the widest time texts fit, the read-outs keep the panel's own places, the elapsed time
// at 6 and 60 wide, the remaining time 51 wide at 54 from the right edge; a font whose texts need
// more widens them, the remaining time still ending 3 from the edge.
TEST_F(PanelFixture, WaveTimeReadoutsKeepTheirPlacesWhereTheirTextFits)
{
    struct Row
    {
        float panelWidth;
        float fontSize;
        bool fits;
    };
    // The last column says what the font is chosen to do, not what the panel does; it is verified
    // against measured text before use.
    const Row rows[] = {{300, 7, true}, {700, 7, true}, {300, 16, false}, {700, 22, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.panelWidth << " " << row.fontSize);
        TestGui::ThemeBuilder theme;
        theme.set(ZvThemeElement::Panel, ZvThemeAttribute::Font,
                  ZvFont::fontWithName(text(u"Tahoma").get(), row.fontSize, 1).get());
        theme.makeCurrent();
        ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, row.panelWidth, 122});
        ZvTextField* left = wave->leftTimeField();
        ZvTextField* right = wave->rightTimeField();
        ASSERT_TRUE(left && right);
        float widest = 0;
        for (const char16_t* shown : kWidestDeckTimes)
            widest = std::max(widest, drawnWidth(left, shown));
        // 45 leaves 6 pixels of room in the narrower field of 51. Fonts can differ between
        // machines, so a row whose font does not behave as planned stops here instead of failing
        // on the frames.
        ASSERT_EQ(widest < 45, row.fits) << widest << ": the font does not make the row's case";
        if (row.fits) {
            expectRect(left->frame(), {6, 0, 60, 16});
            expectRect(right->frame(), {row.panelWidth - 54, 0, 51, 16});
            continue;
        }
        // The width is held from both sides: more than the default place, at least the widest
        // text, and less than 20 beyond it.
        for (ZvTextField* field : {left, right}) {
            EXPECT_GT(field->frame().width, field == left ? 60 : 51);
            EXPECT_LE(widest, field->frame().width);
            EXPECT_LT(field->frame().width, widest + 20) << "no wider than its text needs";
        }
        // The two fields grow in opposite directions, the left one from its fixed start at 6 and
        // the right one from its fixed end.
        EXPECT_FLOAT_EQ(left->frame().x, 6);
        EXPECT_FLOAT_EQ(right->frame().x + right->frame().width, row.panelWidth - 3);
    }
}

TEST_F(PanelFixture, WaveBorderTakesTheThemeColourOrDarkGrey)
{
    struct Row
    {
        bool themed;
        QRgb expected;
    };
    const Row rows[] = {{true, qRgb(0x20, 0xC0, 0x40)}, {false, qRgb(85, 85, 85)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.themed);
        TestGui::ThemeBuilder theme;
        if (row.themed)
            theme.set(ZvThemeElement::WaveView, ZvThemeAttribute::BorderColor, TestGui::argbColour(0xFF20C040).get());
        // Made current in the row without a border colour too, so that the colour of the row
        // before does not stay in force.
        theme.makeCurrent();
        // The panel stands at (10, 10), so the pixel read below at (160, 28) is the panel's own
        // point (150, 18).
        ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({10, 10, 300, 122});
        place(wave.get());
        // The top edge of the border, just above the overview.
        const QRgb pixel = pixelAt(10 + 150, 10 + 18);
        EXPECT_TRUE(TestGui::nearColour(pixel, row.expected)) << std::hex << pixel;
        // Taken out of the window so that the next row's panel, placed at the same spot, is the
        // only one drawn there.
        wave->removeFromSuperview();
    }
}

TEST_F(PanelFixture, ThemeAppliedTwiceGivesTheSamePixels)
{
    TestGui::ThemeBuilder theme;
    theme.set(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF304050).get());
    theme.set(ZvThemeElement::Button, ZvThemeAttribute::BackgroundColor, TestGui::argbColour(0xFF805020).get());
    theme.makeCurrent();
    // The four frames do not overlap: the mixer starts where the deck ends at 300, the wave lies
    // under the deck and the master below them all from 310. Every panel's pixels therefore count
    // in the comparison.
    ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(0, nullptr, {0, 0, 300, 122});
    ZvObjectPtr<ZvViewMixer> mixer = ZvViewMixer::viewMixerWithFrame({300, 0, 351, 300});
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 130, 300, 122});
    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({0, 310, 900, 32});
    // A fixed time, as a minute passing between the two pictures would make them differ.
    master->setClock([] { return text(u"10:00"); });
    for (ZvView* view : {static_cast<ZvView*>(deck.get()), static_cast<ZvView*>(mixer.get()),
                         static_cast<ZvView*>(wave.get()), static_cast<ZvView*>(master.get())})
        place(view);
    // The whole content is marked and drawn after applying, so the second picture is a fresh
    // drawing and not what was left of the first.
    const auto applyAll = [&] {
        deck->applyTheme();
        mixer->applyTheme();
        wave->applyTheme();
        master->applyTheme();
        content()->setNeedsDisplay(true);
        pixelAt(0, 0);
    };
    applyAll();
    const QImage once = screen();
    applyAll();
    EXPECT_TRUE(once == screen());
    // Two equal pictures would also come from a theme that never arrived, so the deck's background
    // is checked against the theme's colour.
    EXPECT_TRUE(deck->backgroundColor()->isEqual(TestGui::argbColour(0xFF304050).get()));
}

} // namespace
