/*
 * Builds one deck's controls, binds them to its controller and shows the deck's state in them.
 * initWithDeck lays the controls out; setController then sets their target and names the two match
 * buttons after the other decks. From there on values arrive through small setters that end in
 * setButton, setText or a fader's setFloatValue. The cue list is reached through the delegate,
 * which creates, places, redraws and themes it when this panel asks, with the deck number to tell
 * the decks apart. fitToFont settles the widths after creation, a new pitch range or a new theme.
 */
#include "app/panels/ZvViewPlayer.h"

#include "app/ZvController.h"
#include "app/ZvPlayerParameters.h"
#include "app/panels/ZvViewPlayerDelegate.h"
#include "gui/ZvImage.h"
#include "gui/ZvTheme.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {

// Faders run from +range at their minimum end to -range at their maximum end.
constexpr float kPitchRange = 8;
// For the key fader; setPitchSliderRange leaves this range alone and changes the pitch and tempo
// faders.
constexpr float kKeyRange = 24;
// The cue list sits this far below the panel's top.
constexpr float kCueListTop = 79;
// The widths the controls have unless their texts need more.
constexpr float kFaderWidth = 30;
// This and the next are least widths: fitToFont hands them over as the floor when it measures the
// titles.
constexpr float kStretchWidth = 63;
constexpr float kModeWidth = 38;
// Between the two columns of mode buttons.
constexpr float kColumnGap = 2;

} // namespace

ZvViewPlayer* ZvViewPlayer::alloc() { return new ZvViewPlayer; }

ZvObjectPtr<ZvViewPlayer> ZvViewPlayer::viewPlayerWithDeck(int32_t deck, ZvViewPlayerDelegate* delegate,
                                                           const ZvRect& frame)
{
    // The pointer owns the panel before it is initialised, so a failed initWithDeck releases it on
    // return.
    auto panel = ZvObjectPtr<ZvViewPlayer>::adopt(alloc());
    if (!panel->initWithDeck(deck, delegate, frame))
        return {};
    return panel;
}

ZvViewPlayer* ZvViewPlayer::initWithDeck(int32_t deck, ZvViewPlayerDelegate* delegate, const ZvRect& frame)
{
    // Set ahead of the base class's initialisation, so that an override such as setFrame would
    // find the deck and its delegate if it were called from there.
    deck_ = deck;
    delegate_ = delegate;
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setAutoresizingMask(2);
    // The left group stands at fixed places, the right group is measured back from this width.
    // With W = 300 the mode columns cover 180 to 218 and 220 to 258, and the pitch fader starts at
    // 263.
    const float W = frame.width;

    tempoLabel_ = addLabel(this, {13, 20, 60, 14}, u"Tempo");
    tempoFader_ = addSlider(this, {.frame = {14, 35, kFaderWidth, 70}, .tag = PlayerParameter_Tempo,
                                   .minimum = kPitchRange, .maximum = -kPitchRange});
    keyLabel_ = addLabel(this, {56, 20, 60, 14}, u"Key");
    keyFader_ = addSlider(this, {.frame = {50, 35, kFaderWidth, 70}, .tag = PlayerParameter_Transpose,
                                 .minimum = kKeyRange, .maximum = -kKeyRange});
    stretch_ = addButton(this, {.frame = {14, 105, kStretchWidth, 15}, .title = u"Stretch", .action = 1002,
                                .tag = PlayerParameter_TimeStretchEnabled});
    // The title "0" stands until setController knows which decks the two buttons refer to and
    // gives them their numbers and tags.
    match_[0] = addButton(this, {.frame = {262, 105, 17, 15}, .title = u"0", .action = 1000, .mask = 1});
    match_[1] = addButton(this, {.frame = {279, 105, 17, 15}, .title = u"0", .action = 1000, .mask = 1});
    cuesLabel_ = addLabel(this, {90, 20, 30, 14}, u"Cues");
    title_ = addLabel(this, {21, 0, W - 25, 16}, u"", 2, 0, u"Panel");

    // Without a delegate the panel works on with its own controls; the later calls about the cue
    // list make the same test.
    if (delegate_)
        delegate_->createCueList(deck_, frame);

    pitchLabel_ = addLabel(this, {W - 37, 20, 35, 14}, u"Pitch", 1);
    pitchFader_ = addSlider(this, {.frame = {W - 37, 35, kFaderWidth, 70}, .tag = PlayerParameter_Pitch,
                                   .minimum = kPitchRange, .maximum = -kPitchRange, .mask = 1});
    eject_ = addButton(this, {.frame = {2, 1, 14, 14}, .action = 1008, .tag = PlayerProperty_Track, .type = 0,
                              .sendOn = kSendOnUp});
    if (eject_) {
        eject_->setImage(ZvImage::imageNamed(text(u"common_eject").get()).get());
        eject_->setImageMode(1);
    }
    const auto modeButton = [&](ZvRect rect, const char16_t* title, int32_t action, int32_t tag) {
        return addButton(this, {.frame = rect, .title = title, .action = action, .tag = tag, .mask = 1});
    };
    // The rows step by 19, a button of 17 and a gap of 2: 22, 41, 60, 79 and 98. The taller Cue
    // and Play in the last row end at 98 + 22 = 120, level with the Stretch and match buttons.
    quant_ = modeButton({W - 120, 22, kModeWidth, 17}, u"Quant", 1002, PlayerParameter_QuantizeDisabled);
    lock_ = modeButton({W - 80, 22, kModeWidth, 17}, u"Lock", 1002, PlayerParameter_SyncToMaster);
    vinyl_ = modeButton({W - 120, 41, kModeWidth, 17}, u"Vinyl", 1002, PlayerParameter_VinylScratchOn);
    abs_ = modeButton({W - 80, 41, kModeWidth, 17}, u"Abs", 1002, kAbsButton);
    loop_ = modeButton({W - 120, 60, kModeWidth, 17}, u"Loop", 1000, PlayerParameter_Make4BeatLoopCueAtCurrentPosition);
    reloop_ = modeButton({W - 80, 60, kModeWidth, 17}, u"RL/Out", 1000, PlayerParameter_ReLoop);
    // Minus, plus and Cue share action 1009 and kSendOnBoth; the tag tells them apart.
    minus_ = addButton(this, {.frame = {W - 120, 79, kModeWidth, 17}, .title = u"-", .action = 1009,
                              .tag = kMinusButton, .sendOn = kSendOnBoth, .mask = 1});
    plus_ = addButton(this, {.frame = {W - 80, 79, kModeWidth, 17}, .title = u"+", .action = 1009, .tag = kPlusButton,
                             .sendOn = kSendOnBoth, .mask = 1});
    cue_ = addButton(this, {.frame = {W - 120, 98, kModeWidth, 22}, .title = u"Cue", .action = 1009,
                            .tag = PlayerParameter_Cue, .cellStyle = 0, .sendOn = kSendOnBoth, .mask = 1});
    play_ = addButton(this, {.frame = {W - 80, 98, kModeWidth, 22}, .title = u"Play", .action = 1000,
                             .tag = PlayerParameter_Run, .cellStyle = 0, .mask = 1});
    // Needs the finished controls, since it measures their titles and knobs.
    fitToFont();
    return this;
}

ZvViewPlayer::~ZvViewPlayer() = default;

void ZvViewPlayer::fitToFont()
{
    // Measured for both titles, so setStretchQuality can swap them without a new layout.
    if (stretch_)
        setWidthKeeping(stretch_.get(), widthForTitles(stretch_.get(), {u"Stretch", u"Stretch (HQ)"}, kStretchWidth),
                        KeptEdge::Left);
    // Both columns grow to the left, so the right one keeps its distance to the pitch fader and
    // the left one its distance to the right one.
    const std::initializer_list<ZvButton*> left = {quant_.get(), vinyl_.get(), loop_.get(), minus_.get(), cue_.get()};
    const std::initializer_list<ZvButton*> right = {lock_.get(), abs_.get(), reloop_.get(), plus_.get(), play_.get()};
    // The right column is placed first because the left one is measured from it. If its titles
    // need 44 instead of 38, its buttons start at W - 86 and still end at W - 42.
    const float rightWidth = widthForTitles(right, kModeWidth);
    for (ZvButton* button : right)
        setWidthKeeping(button, rightWidth, KeptEdge::Right);
    const float leftWidth = widthForTitles(left, kModeWidth);
    for (ZvButton* button : left) {
        if (!button || !lock_)
            continue;
        // Taken from the Lock button's new frame, which stands for the whole right column. With
        // that column at W - 86, the left one ends at W - 88. Without a Lock button the left
        // column stays where it is.
        const float rightEdge = lock_->frame().x - kColumnGap;
        button->setFrame({rightEdge - leftWidth, button->frame().y, leftWidth, button->frame().height});
    }
    // Each fader keeps its right edge; its knob takes what it needs to its left.
    for (ZvSliderIndicator* fader : {tempoFader_.get(), keyFader_.get(), pitchFader_.get()}) {
        if (fader)
            setWidthKeeping(fader, std::max(kFaderWidth, std::ceil(fader->knobWidthToShow())), KeptEdge::Right);
    }
    setNeedsDisplay(true);
}

// The panel paints itself first and the cue list is redrawn after it, since the list lies within
// the panel's area and the background would otherwise end up on top.
void ZvViewPlayer::drawRect(const ZvRect& rect)
{
    ZvPanel::drawRect(rect);
    if (delegate_)
        delegate_->redrawCueList(deck_);
}

void ZvViewPlayer::setFrame(const ZvRect& frame)
{
    ZvPanel::setFrame(frame);
    if (delegate_) {
        // The list's top is passed with the superview's offset added: a panel at y 20 in a
        // superview at y 100 gives 20 + 79 + 100 = 199. Without a superview that offset is 0. The
        // frame itself is passed on unchanged.
        const float superTop = superview() ? superview()->frame().y : 0;
        delegate_->layoutCueList(deck_, frame, frame.y + kCueListTop + superTop);
    }
}

ZvButton* ZvViewPlayer::matchButton(int32_t index) const
{
    return index >= 0 && index < int32_t(match_.size()) ? match_[size_t(index)].get() : nullptr;
}

void ZvViewPlayer::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    ZvActionTarget* target = targetOf(controller);
    setTargets(target, {eject_.get(), loop_.get(), reloop_.get(), tempoFader_.get(), keyFader_.get(), minus_.get(),
                        plus_.get(), stretch_.get(), cue_.get(), play_.get(), lock_.get(), pitchFader_.get(),
                        quant_.get(), vinyl_.get(), abs_.get()});
    if (controller) {
        // Stays -1 if the controller does not fill it in, and the range test below then leaves
        // titles and tags as they are.
        float id = -1;
        controller->getParameter(PlayerParameter_BpmIdInMaster, 0, 0, &id);
        // The two other decks, by this deck's number: deck k shows k + 1 and has tag 105 + k.
        static constexpr int32_t kOthers[3][2] = {{1, 2}, {0, 2}, {1, 0}};
        const auto index = int32_t(id);
        if (index >= 0 && index < 3) {
            for (size_t i = 0; i < match_.size(); ++i) {
                if (!match_[i])
                    continue;
                // For index 1 the buttons stand for decks 0 and 2, so they show "1" and "3" and
                // get the tags kMatchDeckBase + 0 and + 2. Index 2 lists its decks the other way
                // round, "2" before "1".
                const int32_t other = kOthers[index][i];
                match_[i]->setTitle(ZvString::stringWithFormat(u"%d", other + 1).get());
                match_[i]->setTag(kMatchDeckBase + other);
            }
        }
    }
    // Bound after the loop above, so the match buttons have their deck tags before they get a
    // target. This also runs for a null controller, which keeps the earlier titles.
    setTargets(target, {match_[0].get(), match_[1].get()});
    if (delegate_)
        delegate_->bindDeck(deck_, controller, this);
}

// The common end of the on/off setters; it checks the thread and passes over a button that was not
// made.
void ZvViewPlayer::setButton(const ZvObjectPtr<ZvButton>& button, bool on)
{
    thread_.check();
    if (button)
        button->setState(stateOf(on));
}

void ZvViewPlayer::setPlayState(bool on) { setButton(play_, on); }

// Each call turns the light over once, so the caller sets the rhythm, and should end with
// setPlayState to leave a definite state.
void ZvViewPlayer::blinkPlay() { setButton(play_, !isOn(play_)); }

void ZvViewPlayer::setVinylState(bool on)
{
    setButton(vinyl_, on);
    // Play and Cue leave the visible area while the deck follows the vinyl.
    for (ZvButton* button : {play_.get(), cue_.get()}) {
        if (!button)
            continue;
        ZvRect frame = button->frame();
        // The sign of y holds the state: 98 becomes -98, which puts a button 22 high wholly above
        // the panel, and back. Taking the absolute value first makes a repeated call harmless,
        // where a plain change of sign would bring the button back.
        frame.y = on ? -std::fabs(frame.y) : std::fabs(frame.y);
        button->setFrame(frame);
    }
    setNeedsDisplay(true);
}

void ZvViewPlayer::setAbsoluteState(bool on) { setButton(abs_, on); }

// setState itself leaves an unchanged button alone, redisplay included.
void ZvViewPlayer::setBendUpState(bool on) { setButton(plus_, on); }
void ZvViewPlayer::setBendDownState(bool on) { setButton(minus_, on); }
void ZvViewPlayer::setCueState(bool on) { setButton(cue_, on); }

// The index is the button's place, 0 or 1, not a deck number: for the deck with index 1, button 1
// stands for the deck shown as "3".
void ZvViewPlayer::setMatchState(int32_t index, bool on)
{
    if (index >= 0 && index < int32_t(match_.size()))
        setButton(match_[size_t(index)], on);
}

bool ZvViewPlayer::isMatchOn(int32_t index) const
{
    return index >= 0 && index < int32_t(match_.size()) && isOn(match_[size_t(index)]);
}

void ZvViewPlayer::setLockState(bool on) { setButton(lock_, on); }

// Moves the fader alone; the text above it arrives separately through setPitchLabel. Tempo works
// the same way.
void ZvViewPlayer::setPitch(float value)
{
    thread_.check();
    if (pitchFader_)
        pitchFader_->setFloatValue(value);
}

void ZvViewPlayer::setTempo(float value)
{
    thread_.check();
    if (tempoFader_)
        tempoFader_->setFloatValue(value);
}

void ZvViewPlayer::setKey(float value)
{
    thread_.check();
    if (keyFader_)
        keyFader_->setFloatValue(value);
}

void ZvViewPlayer::setLoopState(bool on) { setButton(loop_, on); }

void ZvViewPlayer::setPitchSliderRange(float range)
{
    thread_.check();
    for (ZvSliderIndicator* fader : {pitchFader_.get(), tempoFader_.get()}) {
        if (!fader)
            continue;
        // Read before the limits change and set again afterwards, so the value is applied against
        // the new range. With a range of 16 the fader runs from 16 to -16, and a value of 5 is set
        // as 5 again.
        const float kept = fader->floatValue();
        fader->setMinValue(range);
        fader->setMaxValue(-range);
        fader->setFloatValue(kept);
    }
    // The new range can change the room the knobs need.
    fitToFont();
}

// The minimum end holds the positive limit, so this is the number given to setPitchSliderRange; 0
// when there is no pitch fader.
float ZvViewPlayer::pitchSliderRange() { return pitchFader_ ? pitchFader_->minValue() : 0.0f; }

// The names are reloaded before the row is selected, so the selection is made in the new list. If
// the controller does not fill in the active cue, row -1 is passed on; without a controller no
// selection is made here.
void ZvViewPlayer::refreshCueList()
{
    thread_.check();
    if (delegate_)
        delegate_->reloadCueNames(deck_);
    if (controller_) {
        float active = -1;
        controller_->getParameter(PlayerParameter_ActiveCue, 0, 0, &active);
        selectCueRow(int32_t(active));
    }
}

void ZvViewPlayer::selectCueRow(int32_t row)
{
    if (delegate_)
        delegate_->selectCue(deck_, row);
}

int32_t ZvViewPlayer::selectedCueRow() { return delegate_ ? delegate_->selectedCue(deck_) : -1; }

void ZvViewPlayer::setStretchState(bool on) { setButton(stretch_, on); }

void ZvViewPlayer::setStretchQuality(bool highQuality)
{
    thread_.check();
    if (stretch_)
        stretch_->setTitle(text(highQuality ? u"Stretch (HQ)" : u"Stretch").get());
}

void ZvViewPlayer::setQuantizeState(bool on) { setButton(quant_, on); }

void ZvViewPlayer::setText(ZvTextField* field, const ZvString* value)
{
    thread_.check();
    if (!field)
        return;
    // The cast is there because the field's setter takes a non-const pointer; nothing here changes
    // the string.
    field->setStringValue(const_cast<ZvString*>(value));
    field->setNeedsDisplay(true);
}

void ZvViewPlayer::setTitleText(const ZvString* value) { setText(title_.get(), value); }
void ZvViewPlayer::setPitchLabel(const ZvString* value) { setText(pitchLabel_.get(), value); }
void ZvViewPlayer::setTempoLabel(const ZvString* value) { setText(tempoLabel_.get(), value); }

void ZvViewPlayer::setFaderHidden(ZvSliderIndicator* fader, bool hide)
{
    thread_.check();
    // The early return keeps the move below reversible: a second hide would double y again, from
    // -70 to -140, and showing would then give 70 instead of 35.
    if (!fader || fader->isHidden() == hide)
        return;
    fader->setHidden(hide);
    // Hiding doubles y above the panel; showing halves it back, so the fader returns exactly.
    ZvRect frame = fader->frame();
    // A fader at y 35 goes to -70 and, being 70 high, ends exactly at the panel's top edge;
    // halving -70 brings back 35.
    frame.y = hide ? -std::fabs(2 * frame.y) : std::fabs(frame.y / 2);
    fader->setFrame(frame);
    setNeedsDisplay(true);
}

void ZvViewPlayer::setPitchSliderHidden(bool hidden) { setFaderHidden(pitchFader_.get(), hidden); }
void ZvViewPlayer::setTempoSliderHidden(bool hidden) { setFaderHidden(tempoFader_.get(), hidden); }

// These four are hidden in place. Unlike the faders they are not moved, so repeated calls need no
// guard.
void ZvViewPlayer::setLoopButtonsHidden(bool hidden)
{
    thread_.check();
    for (ZvButton* button : {loop_.get(), reloop_.get(), minus_.get(), plus_.get()}) {
        if (button)
            button->setHidden(hidden);
    }
    setNeedsDisplay(true);
}

// Asks the cell whether the button is held down now, which is separate from the lit state that
// setCueState sets.
bool ZvViewPlayer::isCuePressed() { return cue_ && cue_->cell()->isPressed(); }
bool ZvViewPlayer::isFastForwardPressed() { return isPlusOn(); }
bool ZvViewPlayer::isFastReversePressed() { return isMinusOn(); }
// Fast forward and fast reverse have no buttons of their own: they light plus and minus, the same
// two the bend setters use, so the last call decides what is shown.
void ZvViewPlayer::setFastForwardPressed(bool pressed) { setBendUpState(pressed); }
void ZvViewPlayer::setFastReversePressed(bool pressed) { setBendDownState(pressed); }

void ZvViewPlayer::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    // The panel takes the theme first, then its controls; the measuring comes after both because
    // it depends on the controls' new fonts, and the delegate is told last, when the panel's
    // layout is settled.
    ZvPanel::applyTheme(theme);
    for (ZvSliderIndicator* fader : {tempoFader_.get(), keyFader_.get(), pitchFader_.get()}) {
        if (fader)
            fader->applyTheme(theme);
    }
    for (ZvButton* button : {lock_.get(), vinyl_.get(), abs_.get(), loop_.get(), reloop_.get(), eject_.get(),
                             quant_.get(), match_[0].get(), match_[1].get(), minus_.get(), plus_.get(), stretch_.get(),
                             play_.get(), cue_.get()}) {
        if (button)
            button->applyTheme(theme);
    }
    for (ZvTextField* field : {title_.get(), pitchLabel_.get(), tempoLabel_.get(), cuesLabel_.get(), keyLabel_.get()}) {
        if (field)
            field->applyTheme(theme);
    }
    // A theme may bring other fonts.
    fitToFont();
    if (delegate_)
        delegate_->applyTheme(deck_);
}
