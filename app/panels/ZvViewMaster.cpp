/*
 * Builds and runs a strip of master controls: Match buttons, a DSP load readout with an overload
 * label, a tempo fader and a clock. initWithFrame creates the controls, and setController must
 * follow before their actions have a target. Values come back in through the setters. The warning
 * tint is shared state: showOverloadWarning only raises its level, and later setDspLoad calls
 * paint and fade it. Those same calls also keep the clock current.
 */
#include "app/panels/ZvViewMaster.h"

#include "app/ZvController.h"
#include "contract/ZvMasterIds.h"
#include "gui/ZvLocaleClock.h"
#include "gui/ZvTextFieldCell.h"
#include "gui/ZvTheme.h"

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {

constexpr int32_t kTempoTag = MasterParameter_Bpm;
constexpr int32_t kDspOverloadTag = MasterParameter_DspOverload;
// A warning fades by this much per load update and is gone below the floor.
constexpr float kWarningStep = 0.1f;
constexpr float kWarningFloor = 0.2f;
// The Match buttons and the gap between them, and the tempo label's width, unless their texts
// need more; the label ends where the tempo fader starts.
constexpr float kMatchX = 10;
constexpr float kMatchWidth = 44;
constexpr float kMatchGap = 10;
constexpr float kTempoLabelWidth = 80;
constexpr float kTempoFaderX = 320;

void setBackground(ZvTextField* field, ZvColor* colour)
{
    if (!field)
        return;
    field->setBackgroundColor(colour);
    field->setNeedsDisplay(true);
}

} // namespace

ZvViewMaster* ZvViewMaster::alloc() { return new ZvViewMaster; }

ZvObjectPtr<ZvViewMaster> ZvViewMaster::viewMasterWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

ZvView* ZvViewMaster::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setAutoresizingMask(2);
    setTitled(false);
    clock_ = [] { return ZvCurrentTimeWithoutSeconds(); };
    const float W = frame.width;
    ZvObjectPtr<ZvColor> background = backgroundColor();

    clockField_ = addLabel(this, {W - 147, 6, 140, 20}, u"", 1, 1);
    clockFont_ = ZvFont::fontWithName(text(u"Tahoma").get(), 19, 0);
    if (clockField_)
        clockField_->cell()->setFont(clockFont_.get());
    // With the default sizes the buttons start at x = 10, 64 and 118. Each tag is the base plus
    // the zero-based index, while the title counts from 1.
    for (int32_t i = 0; i < kMatchCount; ++i) {
        const float x = kMatchX + (kMatchWidth + kMatchGap) * float(i);
        match_[size_t(i)] =
            addButton(this, {.frame = {x, 8, kMatchWidth, 17}, .action = 1000, .tag = kMatchTagBase + i});
        if (match_[size_t(i)])
            match_[size_t(i)]->setTitle(ZvString::stringWithFormat(u"Match %d", i + 1).get());
    }
    const auto readOut = [&](ZvRect rect, const char16_t* characters) {
        ZvObjectPtr<ZvTextField> field = addLabel(this, rect, characters, 1, 2);
        if (field) {
            field->setBezeled(false);
            field->setBezelStyle(1);
            field->setEditable(true);
            field->setBackgroundColor(background.get());
        }
        return field;
    };
    load_ = readOut({W - 140, 6, 50, 20}, u"");
    dsp_ = readOut({W - 170, 6, 30, 20}, u"DSP:");
    // Unlike the load readout beside it, this label carries an action and a tag, so setController
    // gives it a target too.
    if (dsp_) {
        dsp_->setAction(1000);
        dsp_->setTag(kDspOverloadTag);
    }
    tempoLabel_ = addLabel(this, {kTempoFaderX - kTempoLabelWidth, 6, kTempoLabelWidth, 20}, u"Master Tempo:", 0, 1);
    tempo_ = addSlider(this, {.frame = {kTempoFaderX, 10, W - 640, 13}, .horizontal = true, .action = 1003,
                              .tag = kTempoTag, .minimum = 1, .maximum = 240, .value = 120, .mask = 2});
    fitToFont();
    return this;
}

// Works from the constants and the present texts, not from the last result, so repeated calls
// neither drift nor keep an outgrown width. The buttons share one width: at 60 they start at x =
// 10, 80 and 150. The tempo label grows leftwards, its right edge staying at the fader: at 100
// wide it spans 220 to 320.
void ZvViewMaster::fitToFont()
{
    const float width = widthForTitles({match_[0].get(), match_[1].get(), match_[2].get()}, kMatchWidth);
    for (int32_t i = 0; i < kMatchCount; ++i) {
        if (ZvButton* button = match_[size_t(i)].get()) {
            const ZvRect place = button->frame();
            button->setFrame({kMatchX + (width + kMatchGap) * float(i), place.y, width, place.height});
        }
    }
    if (tempoLabel_)
        setWidthKeeping(tempoLabel_.get(),
                        std::max(kTempoLabelWidth, tempoLabel_->widthToShow(tempoLabel_->stringValue().get())),
                        KeptEdge::Right);
    setNeedsDisplay(true);
}

ZvViewMaster::~ZvViewMaster() = default;

ZvButton* ZvViewMaster::matchButton(int32_t index) const
{
    // Null for an index out of range, and also for a button that was not created.
    return index >= 0 && index < kMatchCount ? match_[size_t(index)].get() : nullptr;
}

void ZvViewMaster::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    setTargets(targetOf(controller), {dsp_.get(), match_[0].get(), match_[1].get(), match_[2].get(), tempo_.get()});
}

ZvObjectPtr<ZvColor> ZvViewMaster::warningColour(float alpha)
{
    return ZvColor::colorWithCalibratedRed(0.78125f, 0.2734375f, 0.2734375f, alpha);
}

// Takes the overload colour off the DSP label. setDspLoad only ever puts it on, so a later call
// without overload leaves the label coloured until this runs or a theme is applied.
void ZvViewMaster::dspOverloadChanged()
{
    thread_.check();
    setBackground(dsp_.get(), backgroundColor().get());
}

void ZvViewMaster::setDspLoad(float percent, bool overloaded)
{
    thread_.check();
    if (load_ && percent != load_->floatValue()) {
        load_->setStringValue(ZvString::stringWithFormat(u"%1.1f%%", percent).get());
        load_->setNeedsDisplay(true);
    }
    // From 1.0 the tint goes to 0.9, 0.8 and so on, one step per call, so its duration depends on
    // how often the load is reported.
    if (warningLevel_ != 0) {
        warningLevel_ -= kWarningStep;
        // Snapping to exactly 0 ends the fade. Repeated float subtraction need not land on 0, and
        // the test above would then keep running with negative levels. The last paint uses alpha
        // 0.
        if (warningLevel_ < kWarningFloor)
            warningLevel_ = 0;
        setBackground(load_.get(), warningColour(warningLevel_).get());
    }
    if (overloaded)
        setBackground(dsp_.get(), warningColour(1.0f).get());
    updateClock();
}

// Rewrites the field only when the text differs, which spares a redraw on nearly every load
// update. A null time leaves the old text standing.
void ZvViewMaster::updateClock()
{
    if (!clockField_ || !clock_)
        return;
    ZvObjectPtr<ZvString> now = clock_();
    ZvObjectPtr<ZvString> shown = clockField_->stringValue();
    if (!now || (shown && shown->isEqualToString(now.get())))
        return;
    clockField_->setStringValue(ZvString::stringWithFormat(u"%S", now.get()).get());
    clockField_->setNeedsDisplay(true);
}

void ZvViewMaster::setTempo(float bpm)
{
    thread_.check();
    if (tempo_)
        tempo_->setFloatValue(bpm);
}

void ZvViewMaster::setPlayerIndicator(uint32_t deck, bool on)
{
    thread_.check();
    // Deck 0 lights "Match 1". The unsigned comparison also turns away a negative number converted
    // by the caller.
    if (deck < uint32_t(kMatchCount) && match_[deck])
        match_[deck]->setState(stateOf(on));
}

// Paints nothing itself: the next setDspLoad shows the tint, already one step down at 0.9. Calling
// again during a fade restarts it from full.
void ZvViewMaster::showOverloadWarning()
{
    thread_.check();
    warningLevel_ = 1.0f;
}

void ZvViewMaster::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    for (auto& button : match_) {
        if (button)
            button->applyTheme(theme);
    }
    for (ZvTextField* field : {load_.get(), dsp_.get()}) {
        if (field)
            field->applyTheme(theme);
    }
    if (tempo_)
        tempo_->applyTheme(theme);
    for (ZvTextField* field : {clockField_.get(), tempoLabel_.get()}) {
        if (field)
            field->applyTheme(theme);
    }
    // The clock keeps its own larger font, so it is set again after the theme has been applied to
    // the field.
    if (clockField_)
        clockField_->cell()->setFont(clockFont_.get());
    // Read after the panel has taken the theme, so the readouts match the new background. This
    // also wipes any warning colour; a running fade repaints its tint at the next load update.
    ZvObjectPtr<ZvColor> background = backgroundColor();
    for (ZvTextField* field : {load_.get(), dsp_.get()}) {
        if (field)
            field->setBackgroundColor(background.get());
    }
    // A theme may bring other fonts.
    fitToFont();
}
