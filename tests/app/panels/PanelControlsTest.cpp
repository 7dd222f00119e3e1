// Every control of every panel, operated with the mouse through the toolkit window: what it
// sends to the controller it is bound to (action, tag, when, with which value or state), that
// an unbound panel sends nothing, and that after rebinding only the new controller hears it.
#include "app/ZvPlayerParameters.h"
#include "app/panels/ZvViewEffects.h"
#include "app/panels/ZvViewFilter.h"
#include "app/panels/ZvViewMaster.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlugins.h"
#include "app/panels/ZvViewVuMeter.h"
#include "app/panels/ZvViewWave.h"
#include "foundation/ZvArray.h"
#include "tests/app/panels/PanelFixture.h"

#include <functional>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PanelTest;

namespace {

// Where the panels stand in the 1280 x 700 window.
struct Panels
{
    // Gestures are posted at window positions, so the frames must not overlap: the top row ends at
    // y 122, the mixer fills 130 to 430 and the master strip 440 to 472. A panel covering another
    // would take its clicks.
    ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(0, nullptr, {0, 0, 300, 122});
    ZvObjectPtr<ZvViewEffects> effects = ZvViewEffects::viewEffectsWithFrame({310, 0, 100, 122});
    ZvObjectPtr<ZvViewFilter> filter = ZvViewFilter::viewFilterWithFrame({420, 0, 108, 122});
    ZvObjectPtr<ZvViewPlugins> plugins = ZvViewPlugins::viewPluginsWithFrame({540, 0, 97, 122});
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({650, 0, 300, 122});
    ZvObjectPtr<ZvViewVuMeter> vu = ZvViewVuMeter::viewVuMeterWithFrame({960, 0, 40, 122});
    ZvObjectPtr<ZvViewMixer> mixer = ZvViewMixer::viewMixerWithFrame({0, 130, 351, 300});
    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({0, 440, 1000, 32});

    // Lists the panels for placing them in the window. The pointers are borrowed from the members
    // above, so they are good only as long as this struct lives. A panel added to the struct has
    // to be added here and in bind().
    std::vector<ZvView*> all() const
    {
        return {deck.get(), effects.get(), filter.get(), plugins.get(), wave.get(), vu.get(), mixer.get(),
                master.get()};
    }
    // Binds all panels at once, not just the one under test. An action from a control in another
    // panel then reaches the same recorder, where expectSent() rejects it by its sender. Passing
    // nullptr unbinds them all.
    void bind(ZvController* controller) const
    {
        deck->setController(controller);
        effects->setController(controller);
        filter->setController(controller);
        plugins->setController(controller);
        wave->setController(controller);
        vu->setController(controller);
        mixer->setController(controller);
        master->setController(controller);
    }
};

// The two drag gestures name an axis, not a direction. The sign of the movement comes from the
// round and the row's firstDirection in operate().
enum class Gesture { Click, DragUp, DragRight, PopUp };
// When a control sends: on the press, on the release, on both, or on every step of a drag.
enum class When { Down, Up, Both, Drag };

// One row of the table: how to reach a control, how to operate it, and what must arrive at the
// controller.
struct ControlCase
{
    // Shown in failure messages and turned into the test's name, so it has to stay unique even
    // after punctuation and spaces become underscores.
    const char* name;
    // A function instead of a pointer, because the table is built once while each test has its own
    // panels. The lookup runs inside the test, against that test's instance.
    std::function<ZvControl*(const Panels&)> control;
    Gesture gesture;
    int32_t action;
    int32_t tag;
    // Decides how many actions expectSent() wants and what the pressed flag must be in each: one
    // for Down and Up, two for Both, at least one for Drag.
    When when;
    // Drags: the first drag goes down or right (+1) or up or left (-1), away from the end the
    // control starts at.
    int firstDirection = 1;
    // What a drag moves, when not the control's value (the filter display's point).
    std::function<float(const Panels&)> moved = nullptr;
};

// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ControlCase& row) { return out << row.name; }

const std::vector<ControlCase>& controlCases()
{
    using P = const Panels&;
    // Action and tag together need not be unique. Both plug-in slots send 1006 with
    // PlayerParameter_VstSelect, so only the sender check tells slot 0 from slot 1. The headphones
    // row alone sets firstDirection to -1, which makes its first drag go left.
    static const std::vector<ControlCase> cases = {
        // Deck panel (deck 0: the match buttons name decks 2 and 3).
        {"deck tempo fader", [](P p) { return p.deck->tempoFader(); }, Gesture::DragUp, 1003, PlayerParameter_Tempo, When::Drag},
        {"deck key fader", [](P p) { return p.deck->keyFader(); }, Gesture::DragUp, 1003, PlayerParameter_Transpose, When::Drag},
        {"deck pitch fader", [](P p) { return p.deck->pitchFader(); }, Gesture::DragUp, 1003, PlayerParameter_Pitch, When::Drag},
        {"deck Stretch", [](P p) { return p.deck->stretchButton(); }, Gesture::Click, 1002, PlayerParameter_TimeStretchEnabled, When::Down},
        {"deck match 0", [](P p) { return p.deck->matchButton(0); }, Gesture::Click, 1000, 106, When::Down},
        {"deck match 1", [](P p) { return p.deck->matchButton(1); }, Gesture::Click, 1000, 107, When::Down},
        {"deck eject", [](P p) { return p.deck->ejectButton(); }, Gesture::Click, 1008, PlayerProperty_Track, When::Up},
        {"deck Quant", [](P p) { return p.deck->quantButton(); }, Gesture::Click, 1002, PlayerParameter_QuantizeDisabled, When::Down},
        {"deck Lock", [](P p) { return p.deck->lockButton(); }, Gesture::Click, 1002, PlayerParameter_SyncToMaster, When::Down},
        {"deck Vinyl", [](P p) { return p.deck->vinylButton(); }, Gesture::Click, 1002, PlayerParameter_VinylScratchOn, When::Down},
        {"deck Abs", [](P p) { return p.deck->absButton(); }, Gesture::Click, 1002, 1001, When::Down},
        {"deck Loop", [](P p) { return p.deck->loopButton(); }, Gesture::Click, 1000, PlayerParameter_Make4BeatLoopCueAtCurrentPosition, When::Down},
        {"deck RL/Out", [](P p) { return p.deck->reloopButton(); }, Gesture::Click, 1000, PlayerParameter_ReLoop, When::Down},
        {"deck minus", [](P p) { return p.deck->minusButton(); }, Gesture::Click, 1009, 100, When::Both},
        {"deck plus", [](P p) { return p.deck->plusButton(); }, Gesture::Click, 1009, 101, When::Both},
        {"deck Cue", [](P p) { return p.deck->cueButton(); }, Gesture::Click, 1009, PlayerParameter_Cue, When::Both},
        {"deck Play", [](P p) { return p.deck->playButton(); }, Gesture::Click, 1000, PlayerParameter_Run, When::Down},
        // Effects panel.
        {"effects Spin up/down", [](P p) { return p.effects->button(0); }, Gesture::Click, 1000, PlayerParameter_PitchFadeStep, When::Down},
        {"effects Dump", [](P p) { return p.effects->button(1); }, Gesture::Click, 1009, 102, When::Both},
        {"effects Step forward", [](P p) { return p.effects->button(2); }, Gesture::Click, 1009, PlayerParameter_JumpBeatForward, When::Both},
        {"effects Step back", [](P p) { return p.effects->button(3); }, Gesture::Click, 1009, PlayerParameter_JumpBeatBack, When::Both},
        // Filter panel.
        {"filter display", [](P p) { return p.filter->display(); }, Gesture::DragRight, 1003, PlayerParameter_FilterFreq, When::Drag, 1,
         [](P p) { return p.filter->frequencyPercent(0) + p.filter->bandwidth(0) + p.filter->wetLevelPercent(); }},
        {"filter type", [](P p) { return p.filter->typePopUp(); }, Gesture::PopUp, 1006, PlayerParameter_FilterType, When::Down},
        // Plug-ins panel.
        {"plug-ins slot 0", [](P p) { return p.plugins->popUp(0); }, Gesture::PopUp, 1006, PlayerParameter_VstSelect, When::Down},
        {"plug-ins slot 1", [](P p) { return p.plugins->popUp(1); }, Gesture::PopUp, 1006, PlayerParameter_VstSelect, When::Down},
        {"plug-ins Edit 0", [](P p) { return p.plugins->editButton(0); }, Gesture::Click, 1001, PlayerParameter_VstEdit1, When::Up},
        {"plug-ins Edit 1", [](P p) { return p.plugins->editButton(1); }, Gesture::Click, 1001, PlayerParameter_VstEdit2, When::Up},
        {"plug-ins Bypass 0", [](P p) { return p.plugins->bypassButton(0); }, Gesture::Click, 1002, PlayerParameter_VstByPass1, When::Up},
        {"plug-ins Bypass 1", [](P p) { return p.plugins->bypassButton(1); }, Gesture::Click, 1002, PlayerParameter_VstByPass2, When::Up},
        // Wave panel (its grid buttons shown; Man while editing).
        {"wave Reset", [](P p) { return p.wave->button(ZvViewWave::kResetButton); }, Gesture::Click, 1001, 110, When::Up},
        {"wave Save", [](P p) { return p.wave->button(ZvViewWave::kSaveButton); }, Gesture::Click, 1001, 113, When::Up},
        {"wave Undo", [](P p) { return p.wave->button(ZvViewWave::kUndoButton); }, Gesture::Click, 1001, 114, When::Up},
        {"wave ToDb", [](P p) { return p.wave->button(ZvViewWave::kToDbButton); }, Gesture::Click, 1001, 112, When::Up},
        {"wave Tap", [](P p) { return p.wave->button(ZvViewWave::kTapButton); }, Gesture::Click, 1002, 111, When::Up},
        // Mixer panel.
        {"mixer fader 0", [](P p) { return p.mixer->channelFader(0); }, Gesture::DragUp, 100, 0, When::Drag},
        {"mixer fader 3", [](P p) { return p.mixer->channelFader(3); }, Gesture::DragUp, 100, 3, When::Drag},
        {"mixer Cue 0", [](P p) { return p.mixer->cueButton(0); }, Gesture::Click, 300, 0, When::Up},
        {"mixer Cue 2", [](P p) { return p.mixer->cueButton(2); }, Gesture::Click, 300, 2, When::Up},
        {"mixer A 1", [](P p) { return p.mixer->assignAButton(1); }, Gesture::Click, 500, 1, When::Up},
        {"mixer B 3", [](P p) { return p.mixer->assignBButton(3); }, Gesture::Click, 600, 3, When::Up},
        {"mixer main", [](P p) { return p.mixer->outputFader(0); }, Gesture::DragUp, 200, 0, When::Drag},
        {"mixer aux 2", [](P p) { return p.mixer->outputFader(3); }, Gesture::DragUp, 200, 3, When::Drag},
        {"mixer headphones", [](P p) { return p.mixer->outputFader(4); }, Gesture::DragRight, 200, 4, When::Drag, -1},
        {"mixer crossfader", [](P p) { return p.mixer->crossfader(); }, Gesture::DragRight, 400, 0, When::Drag},
        {"mixer cue/pgm mix", [](P p) { return p.mixer->mixFader(); }, Gesture::DragRight, 400, 1, When::Drag},
        {"mixer contour", [](P p) { return p.mixer->contourFader(); }, Gesture::DragRight, 400, 2, When::Drag},
        // Master panel.
        {"master Match 1", [](P p) { return p.master->matchButton(0); }, Gesture::Click, 1000, 1000, When::Down},
        {"master Match 2", [](P p) { return p.master->matchButton(1); }, Gesture::Click, 1000, 1001, When::Down},
        {"master Match 3", [](P p) { return p.master->matchButton(2); }, Gesture::Click, 1000, 1002, When::Down},
        {"master tempo", [](P p) { return p.master->tempoFader(); }, Gesture::DragRight, 1003, 67000, When::Drag},
    };
    return cases;
}

// Adds the parameter through WithParamInterface, since PanelFixture already brings the GoogleTest
// base class and TestWithParam would bring a second one. Each row runs in a fresh fixture, so
// values and selections do not carry over between controls.
class PanelControls : public PanelFixture, public testing::WithParamInterface<ControlCase>
{
protected:
    void SetUp() override
    {
        // The base goes first: it gives the window its 1280 x 700 size before the panels are
        // placed in it.
        PanelFixture::SetUp();
        for (ZvView* panel : panels.all()) {
            // A fatal failure in SetUp() also keeps the test body from running, so no test goes on
            // with a missing panel.
            ASSERT_NE(panel, nullptr);
            place(panel);
        }
        // Three entries are needed because operate() picks items 1 and 2 in turn. With fewer, the
        // presenter would find no action at index 2 and nothing would be chosen in round 1.
        ZvObjectPtr<ZvMutableArray> names = ZvMutableArray::array();
        for (const char16_t* name : {u"None", u"Echo", u"Flanger"})
            names->addObject(ZvString::stringWithWideChars(name).get());
        panels.plugins->setPluginMenus(names.get());
        // The wave rows click the grid buttons, so these are shown before any gesture. The Man
        // button has its own test below, as it also needs editing switched on.
        panels.wave->showBeatGridEdit(true);
        // As the mixer controller's attach does: the fader meters get their range.
        panels.mixer->setMeterRange(-30, 6, -1, 0);
        // A low pass has a point to drag.
        panels.filter->setFilterType(3);
        settle();
    }

    // Performs one gesture on the control. The test calls it with rounds 0, 1 and 2, which are the
    // bound, unbound and rebound states.
    void operate(ZvControl* control, Gesture gesture, int round, int firstDirection)
    {
        // Alternating directions keep every drag inside the control's range.
        const int step = (round % 2 == 0 ? 20 : -20) * firstDirection;
        switch (gesture) {
        case Gesture::Click: click(control); break;
        case Gesture::DragUp: drag(control, 0, step); break;
        case Gesture::DragRight: drag(control, step, 0); break;
        // Rounds 0, 1 and 2 pick items 1, 2 and 1, so each round after the first changes the
        // selection made by the one before.
        case Gesture::PopUp: clickPopUpItem(control, 1 + round % 2); break;
        }
    }

    Panels panels;
};

// Checks everything one gesture sent. The ASSERT macros in here return from this function only, so
// the calling test continues with its next round after a failure.
void expectSent(const ControlCase& row, ZvControl* control, const std::vector<SentAction>& sent)
{
    // Every recorded action has to match, not just the first, so a stray action from another
    // control is caught. An empty list passes this loop; the counts below are what reject it.
    for (const SentAction& action : sent) {
        EXPECT_EQ(action.action, row.action);
        EXPECT_EQ(action.tag, row.tag);
        EXPECT_EQ(action.sender, control);
    }
    switch (row.when) {
    case When::Down:
        // Fatal, because the next lines index the first element.
        ASSERT_EQ(sent.size(), 1u);
        // For a pop-up the selection is checked in place of the pressed flag. The recorder stored
        // the index at the moment of sending, so equality with the present index shows the new
        // item was already selected then: after round 0 both are 1.
        if (dynamic_cast<ZvPopUpButton*>(control))
            EXPECT_EQ(sent[0].value, float(dynamic_cast<ZvPopUpButton*>(control)->indexOfSelectedItem()));
        else
            EXPECT_TRUE(sent[0].pressed) << "sent while the button is held";
        break;
    case When::Up:
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(sent[0].pressed) << "sent after the release";
        break;
    case When::Both:
        // The order matters as well as the count: the press must arrive first, with the cell still
        // pressed, then the release.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[0].pressed);
        EXPECT_FALSE(sent[1].pressed);
        break;
    case When::Drag:
        // The number of steps in a drag is left open. Only the last action is compared, and
        // exactly, since both sides come from floatValue() of the same control.
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent.back().value, control->floatValue()) << "the last action carries the value reached";
        break;
    }
}

// Runs three rounds on one control: bound to the first recorder, unbound, then bound to the
// second. The first recorder must hold only the actions of round 0 at the end, and the second only
// those of round 2.
TEST_P(PanelControls, SendsItsActionAndTagOnlyToTheBoundController)
{
    const ControlCase& row = GetParam();
    ZvControl* control = row.control(panels);
    ASSERT_NE(control, nullptr);
    ZvObjectPtr<RecordingController> first = RecordingController::make();
    ZvObjectPtr<RecordingController> second = RecordingController::make();

    panels.bind(first.get());
    // Reads the value anew on each call. The filter display's row supplies a sum of frequency,
    // bandwidth and wet level, so a drag along one axis shows up without knowing which of them it
    // changes.
    const auto movedValue = [&] { return row.moved ? row.moved(panels) : control->floatValue(); };
    // Taken after binding, so a change made by binding itself cannot pass for the effect of the
    // drag.
    const float before = movedValue();
    operate(control, row.gesture, 0, row.firstDirection);
    {
        SCOPED_TRACE("bound");
        expectSent(row, control, first->actions);
    }
    // Guards against a drag that sends actions while the control stands still. Buttons and pop-ups
    // are left out, as they have no dragged value.
    if (row.when == When::Drag) {
        EXPECT_NE(movedValue(), before) << "the drag moved the value";
    }

    panels.bind(nullptr);
    // The list is kept and its length remembered, so one number serves to check both of the
    // following rounds.
    const size_t heard = first->actions.size();
    // The gesture is carried out in full although nothing may be heard. For a fader it also moves
    // the knob back, ready for round 2.
    operate(control, row.gesture, 1, row.firstDirection);
    EXPECT_EQ(first->actions.size(), heard) << "an unbound control sends nothing";

    panels.bind(second.get());
    // The second recorder starts empty, so the counts in expectSent() apply to this round alone.
    operate(control, row.gesture, 2, row.firstDirection);
    EXPECT_EQ(first->actions.size(), heard) << "the old controller hears nothing after rebinding";
    SCOPED_TRACE("rebound");
    expectSent(row, control, second->actions);
}

// GoogleTest accepts only letters, digits and underscores in test names, so the generator replaces
// the rest: "deck RL/Out" becomes "deck_RL_Out".
INSTANTIATE_TEST_SUITE_P(EveryControl, PanelControls, testing::ValuesIn(controlCases()),
                         [](const testing::TestParamInfo<ControlCase>& info) {
                             std::string name;
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The match buttons name the two other decks by the deck's own number.
TEST_F(PanelFixture, MatchButtonsNameTheOtherDecks)
{
    struct Row
    {
        float bpmId;
        const char16_t* titles[2];
        int32_t tags[2];
    };
    // Titles count decks from 1 while bpmId counts from 0, and each tag is 104 plus the title:
    // bpmId 1 leaves decks 1 and 3, giving 105 and 107. The order is fixed per deck and not always
    // ascending, as bpmId 2 shows. A number outside the decks, here 7, gives the title "0" and the
    // tag -1 on both buttons.
    const Row rows[] = {
        {0, {u"2", u"3"}, {106, 107}},
        {1, {u"1", u"3"}, {105, 107}},
        {2, {u"2", u"1"}, {106, 105}},
        {7, {u"0", u"0"}, {-1, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bpmId);
        // The deck is created with the same arguments in every row, so differing titles can come
        // only from the controller's answer.
        ZvObjectPtr<ZvViewPlayer> deck = ZvViewPlayer::viewPlayerWithDeck(0, nullptr, {0, 0, 300, 122});
        ZvObjectPtr<RecordingController> controller = RecordingController::make();
        // Set before binding, because the checks follow setController() directly and the panel has
        // to find the number by then.
        controller->bpmId = row.bpmId;
        deck->setController(controller.get());
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(deck->matchButton(i)->stringValue()->isEqualToString(ZvString::stringWithWideChars(row.titles[i]).get()));
            EXPECT_EQ(deck->matchButton(i)->tag(), row.tags[i]);
            // Holds for the unknown deck too: its buttons get the tag -1 but keep their target.
            EXPECT_EQ(deck->matchButton(i)->target(), controller.get());
        }
    }
}

// The man button and the load field's "DSP:" label send as well, without a mouse gesture of
// their own: the man button only shows while the grid is edited, the label is a text field.
TEST_F(PanelFixture, HiddenAndTextControlsAreTargetedToo)
{
    ZvObjectPtr<ZvViewWave> wave = ZvViewWave::viewWaveWithFrame({0, 0, 300, 122});
    ZvObjectPtr<ZvViewMaster> master = ZvViewMaster::viewMasterWithFrame({0, 200, 1000, 32});
    place(wave.get());
    place(master.get());
    ZvObjectPtr<RecordingController> controller = RecordingController::make();
    wave->setController(controller.get());
    master->setController(controller.get());
    wave->showBeatGridEdit(true);
    // Follows showBeatGridEdit(), since the man button needs both the grid buttons and editing
    // before it can be clicked.
    wave->setBeatGridEditing(true);
    settle();
    click(wave->button(ZvViewWave::kManButton));
    // Exactly one action also shows that binding, showing the grid and switching on editing sent
    // nothing themselves.
    ASSERT_EQ(controller->actions.size(), 1u);
    EXPECT_EQ(controller->actions[0].action, 1002);
    EXPECT_EQ(controller->actions[0].tag, 116);
    // The label gets no gesture, so its wiring is read directly: target, action and tag.
    EXPECT_EQ(master->dspLabel()->target(), controller.get());
    EXPECT_EQ(master->dspLabel()->action(), 1000);
    EXPECT_EQ(master->dspLabel()->tag(), 67005);
    EXPECT_EQ(wave->zoomedWave()->target(), controller.get());
    EXPECT_EQ(wave->overview()->target(), controller.get());
    // Unbinding must clear the target, not merely silence the panel, so the label keeps no pointer
    // to the old controller.
    master->setController(nullptr);
    EXPECT_EQ(master->dspLabel()->target(), nullptr);
}

} // namespace
