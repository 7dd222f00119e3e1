/*
 * Builds the mixer's controls, wires them to the controller and shows the values that come back
 * from it. initWithFrame places the controls by the panel's height and gives them tags and action
 * numbers; setController later points them at their target. The setters carry values the other
 * way, from the controller into the faders, meters and buttons, each after a thread check.
 * fitToFont settles the final widths: it runs at the end of initWithFrame, after a new meter range
 * and after a theme change, because each of these can alter the room a knob or a text needs.
 */
#include "app/panels/ZvViewMixer.h"

#include "app/ZvController.h"
#include "gui/ZvTheme.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {

constexpr float kStripWidth = 70;
// Lower end of the four output faders and of the headphone fader; their upper end is 0.
constexpr float kOutputMinimum = -45;
// The output faders, and how far apart they stand.
constexpr float kOutputX = 213;
// Leaves 33 - 30 = 3 between faders of the usual width. fitToFont uses width + 1 instead once a
// knob needs more than 30.
constexpr float kOutputPitch = 33;
constexpr float kOutputFaderWidth = 30;
// The least width of an upright knob, and the channel fader that holds one beside its meter.
constexpr float kKnobWidth = 30;
// Two more than kKnobWidth. fitToFont keeps those two when the knob grows, so a knob of 36 gives a
// fader of 38.
constexpr float kChannelFaderWidth = 32;
// The horizontal faders: headphones, cue/program mix, crossfader.
constexpr float kHeadphonesX = 25;
constexpr float kMixX = 25;
constexpr float kCrossfaderX = 26;
// Together with the start it fixes the right end: 25 + 160 = 185, just before "Max" and "Pgm" at
// 186.
constexpr float kHorizontalWidth = 160;
// Room between a text and the fader after it, and right of the last output fader.
constexpr float kTextGap = 2;
constexpr float kRightMargin = 3;

// The member order of the texts besides the channel and output names.
enum Text { kHeadphones, kMin, kMax, kCrossfadeText, kContourText, kA, kB, kPgmMix, kCue, kPgm };

} // namespace

ZvViewMixer* ZvViewMixer::alloc() { return new ZvViewMixer; }

ZvObjectPtr<ZvViewMixer> ZvViewMixer::viewMixerWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

ZvView* ZvViewMixer::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setTitle(text(u"Mixer").get());
    setAutoresizingMask(17);
    const float H = frame.height;
    // The controls below the meters hang on this line, 40.4% of the height rounded down. With H =
    // 300 it is 121: the meters end at 38 + 81.4 = 119.4, Cue starts at 121, A and B at 139, the
    // output faders at 181.
    const float y0 = std::floor(0.404f * H);
    static constexpr const char16_t* kChannelNames[kStripCount] = {u"Player 1", u"Player 2", u"Player 3", u"Library"};
    for (uint32_t c = 0; c < kStripCount; ++c)
        channelLabels_[c] = addLabel(this, {52 + kStripWidth * float(c), 20, 60, 16}, kChannelNames[c]);
    static constexpr const char16_t* kOutputNames[kStripCount] = {u"Main", u"Booth", u"Aux1", u"Aux2"};
    for (uint32_t o = 0; o < kStripCount; ++o) {
        const float x = kOutputX + kOutputPitch * float(o);
        outputNames_[o] = addLabel(this, {x, 0.404f * H + 42, kOutputFaderWidth, 16}, kOutputNames[o], 40,
                                   ZvCellAlignCentre);
    }
    const float outputTop = y0 + 60;
    // Indexes 0 to 3 build a strip and an upright output fader; index 4 builds the headphone
    // fader. The meter, channel fader, Cue, A and B rows therefore stay null at index 4, and code
    // that walks all five indexes has to test for that.
    for (uint32_t i = 0; i < kIndexCount; ++i) {
        if (i < kStripCount) {
            const float x = kStripWidth * float(i);
            const float meterHeight = 0.398f * H - 38;
            meters_[i] = ZvLevelIndicator::levelIndicatorWithFrame({56 + x, 38, 12, meterHeight}, false);
            if (meters_[i]) {
                meters_[i]->setAutoresizingMask(48);
                addSubview(meters_[i].get());
            }
            // Stands to the right of its meter: in strip 0 the meter covers 56 to 68 and the fader
            // 71 to 103, and the meter of strip 1 starts at 126.
            faders_[i] = ZvLevelIndicator::levelIndicatorWithFrame({71 + x, 38, kChannelFaderWidth, meterHeight}, true);
            if (faders_[i]) {
                faders_[i]->setRawFloat(0);
                faders_[i]->setAutoresizingMask(48);
                // The tag is the channel number, which lets the four faders share action 100. The
                // Cue, A and B buttons do the same with 300, 500 and 600.
                faders_[i]->setTag(int32_t(i));
                faders_[i]->setAction(100);
                addSubview(faders_[i].get());
            }
            const auto stripButton = [&](ZvRect rect, const char16_t* title, int32_t action) {
                return addButton(this, {.frame = rect, .title = title, .action = action, .tag = int32_t(i),
                                        .cellStyle = 0, .sendOn = kSendOnUp, .mask = 40});
            };
            cue_[i] = stripButton({50 + x, y0, 39, 17}, u"Cue", 300);
            assignA_[i] = stripButton({51 + x, y0 + 18, 17, 17}, u"A", 500);
            assignB_[i] = stripButton({71 + x, y0 + 18, 17, 17}, u"B", 600);
            // The top uses the rounded y0 but the height the unrounded 0.404f * H, so the lower
            // end falls less than one pixel above H - 42. With H = 300 the fader runs from 181 to
            // 257.8.
            outputs_[i] = addSlider(this, {.frame = {kOutputX + kOutputPitch * float(i), outputTop, kOutputFaderWidth,
                                                     (H - 42) - (0.404f * H + 60)},
                                           .confirmReset = true, .action = 200, .tag = int32_t(i),
                                           .minimum = kOutputMinimum, .maximum = 0, .mask = 24});
        } else {
            texts_[kHeadphones] = addLabel(this, {80, y0 + 42, 100, 16}, u"Headphones", 40);
            texts_[kMin] = addLabel(this, {5, y0 + 60, 30, 16}, u"Min", 40);
            texts_[kMax] = addLabel(this, {186, y0 + 60, 30, 16}, u"Max", 40);
            // Shares action 200 and the value range with the upright outputs; its tag, 4, tells it
            // apart.
            outputs_[i] = addSlider(this, {.frame = {kHeadphonesX, outputTop, kHorizontalWidth, 15}, .horizontal = true,
                                           .action = 200, .tag = int32_t(i), .minimum = kOutputMinimum, .maximum = 0,
                                           .mask = 40});
        }
    }
    texts_[kCrossfadeText] = addLabel(this, {83, H - 37, 70, 16}, u"Crossfade", 8);
    // Crossfader, cue/program mix and contour share action 400 and differ by their tags 0, 1 and
    // 2, so another control on this action needs a tag of its own.
    crossfader_ = addSlider(this, {.frame = {kCrossfaderX, H - 20, kHorizontalWidth, 15}, .horizontal = true,
                                   .action = 400, .tag = 0, .minimum = -100, .maximum = 100, .value = 0, .mask = 8});
    texts_[kContourText] = addLabel(this, {250, H - 37, 170, 16}, u"Contour", 8);
    contour_ = addSlider(this, {.frame = {215, H - 20, 112, 15}, .horizontal = true, .action = 400, .tag = 2,
                                .minimum = 0, .maximum = 100, .value = 50, .mask = 8});
    texts_[kA] = addLabel(this, {12, H - 22, 10, 16}, u"A", 8);
    texts_[kB] = addLabel(this, {192, H - 22, 10, 16}, u"B", 8);
    texts_[kPgmMix] = addLabel(this, {85, y0 + 82, 110, 16}, u"PGM Mix", 40);
    texts_[kCue] = addLabel(this, {5, y0 + 100, 30, 16}, u"Cue", 40);
    texts_[kPgm] = addLabel(this, {186, y0 + 100, 30, 16}, u"Pgm", 40);
    // Starts at its minimum, unlike the crossfader, which starts in the middle of the same range.
    mix_ = addSlider(this, {.frame = {kMixX, y0 + 100, kHorizontalWidth, 15}, .horizontal = true, .action = 400,
                            .tag = 1, .minimum = -100, .maximum = 100, .value = -100, .mask = 40});
    // Comes last because it measures the texts and knobs made above and moves their frames.
    fitToFont();
    return this;
}

// Starts from the constants and not from the present widths, so repeated calls do not add up and a
// smaller font can bring the usual sizes back. Vertical places and heights are read from the
// frames and kept.
void ZvViewMixer::fitToFont()
{
    // The output faders as wide as their knobs need, one pixel apart when that is more than
    // their usual width; the last keeps a margin to the panel's edge.
    float width = kOutputFaderWidth;
    // The widest need counts for all four, which keeps the row even. The headphone fader at index
    // 4 lies flat and is fitted with the horizontal rows further down.
    for (uint32_t o = 0; o < kStripCount; ++o) {
        if (outputs_[o])
            width = std::max(width, std::ceil(outputs_[o]->knobWidthToShow()));
    }
    // A knob that needs 33.2 makes the width 34 and the pitch 35.
    const float pitch = width > kOutputFaderWidth ? width + 1 : kOutputPitch;
    // Moves the row left when it would run past the margin. In a panel 340 wide, with width 34 and
    // pitch 35, 340 - 3 - 105 - 34 = 198 replaces 213 and the last fader ends at 337. At the usual
    // sizes a panel of 345 or more keeps 213.
    const float firstX = std::min(kOutputX, bounds().width - kRightMargin - 3 * pitch - width);
    for (uint32_t o = 0; o < kStripCount; ++o) {
        const float x = firstX + pitch * float(o);
        if (outputs_[o]) {
            const ZvRect place = outputs_[o]->frame();
            outputs_[o]->setFrame({x, place.y, width, place.height});
        }
        if (ZvTextField* name = outputNames_[o].get()) {
            const ZvRect place = name->frame();
            // A name wider than its fader hangs over equally on both sides: 40 over a fader of 30
            // starts 5 to its left.
            const float shown = std::max(width, name->widthToShow(name->stringValue().get()));
            name->setFrame({x + (width - shown) / 2, place.y, shown, place.height});
        }
    }
    // A channel fader's knob gets the room it needs; its meter keeps its width.
    for (uint32_t c = 0; c < kStripCount; ++c) {
        if (!faders_[c])
            continue;
        const ZvRect place = faders_[c]->frame();
        const float knob = std::max(kKnobWidth, std::ceil(faders_[c]->knobWidthToShow()));
        // The left edge stays, so the fader grows away from its own meter.
        faders_[c]->setFrame({place.x, place.y, kChannelFaderWidth + knob - kKnobWidth, place.height});
    }
    // A horizontal fader starts after the text on its left, so that its knob at that end leaves
    // the text alone, and keeps its right end.
    const struct
    {
        ZvTextField* text;
        ZvSliderIndicator* fader;
        float x;
    } rows[] = {{texts_[kMin].get(), outputs_[kStripCount].get(), kHeadphonesX},
                {texts_[kCue].get(), mix_.get(), kMixX},
                {texts_[kA].get(), crossfader_.get(), kCrossfaderX}};
    for (const auto& row : rows) {
        if (!row.text || !row.fader)
            continue;
        const float textEnd = row.text->frame().x + row.text->widthToShow(row.text->stringValue().get());
        // With "Min" at 5 and 26 wide, the text ends at 31: the fader moves from 25 to 33 and
        // shrinks from 160 to 152, still ending at 185. After a short text it keeps its usual
        // start and width.
        const float x = std::max(row.x, std::ceil(textEnd) + kTextGap);
        const ZvRect place = row.fader->frame();
        row.fader->setFrame({x, place.y, row.x + kHorizontalWidth - x, place.height});
    }
    setNeedsDisplay(true);
}

ZvViewMixer::~ZvViewMixer() = default;

// Changes the targets alone; tags and actions stay as initWithFrame set them. The channel fader
// stands for its strip: where it is null, as at index 4, the strip's buttons are passed over too.
void ZvViewMixer::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    ZvActionTarget* target = targetOf(controller);
    for (uint32_t i = 0; i < kIndexCount; ++i) {
        if (faders_[i])
            setTargets(target, {faders_[i].get(), cue_[i].get(), assignA_[i].get(), assignB_[i].get()});
    }
    for (auto& output : outputs_)
        setTargets(target, {output.get()});
    setTargets(target, {crossfader_.get(), mix_.get(), contour_.get()});
}

// Serves the three button rows. The index is unsigned, so one comparison also refuses a converted
// negative number; index 4 passes it and is stopped by the null test.
void ZvViewMixer::setButton(const Row<ZvButton>& row, uint32_t index, bool on)
{
    thread_.check();
    if (index < kIndexCount && row[index])
        row[index]->setState(stateOf(on));
}

void ZvViewMixer::setCue(uint32_t channel, bool on) { setButton(cue_, channel, on); }
void ZvViewMixer::setAssignA(uint32_t channel, bool on) { setButton(assignA_, channel, on); }
void ZvViewMixer::setAssignB(uint32_t channel, bool on) { setButton(assignB_, channel, on); }

// Meter and fader of a strip get the same scale and thresholds, so equal levels read alike on
// both.
void ZvViewMixer::setMeterRange(float minimum, float maximum, float warning, float critical)
{
    thread_.check();
    for (uint32_t i = 0; i < kIndexCount; ++i) {
        if (!meters_[i])
            continue;
        for (ZvLevelIndicator* meter : {meters_[i].get(), faders_[i].get()}) {
            if (!meter)
                continue;
            meter->setMinValue(minimum);
            meter->setMaxValue(maximum);
            meter->setWarningValue(warning);
            meter->setCriticalValue(critical);
        }
    }
    // The faders' knobs may need other room for the new range.
    fitToFont();
}

// The second level is what the fader draws as a meter; its knob is moved by setInputVolume. The
// meter's presence decides for both.
void ZvViewMixer::setLevels(uint32_t channel, float meter, float fader)
{
    thread_.check();
    if (channel >= kIndexCount || !meters_[channel])
        return;
    meters_[channel]->setLevel(meter);
    if (faders_[channel])
        faders_[channel]->setLevel(fader);
}

void ZvViewMixer::setPeaks(uint32_t channel, float meter, float fader)
{
    thread_.check();
    if (channel >= kIndexCount || !meters_[channel])
        return;
    meters_[channel]->setPeak(meter);
    if (faders_[channel])
        faders_[channel]->setPeak(fader);
}

// Sets the knob's value and leaves the level shown in the same control to setLevels.
void ZvViewMixer::setInputVolume(uint32_t channel, float value)
{
    thread_.check();
    if (channel < kIndexCount && faders_[channel])
        faders_[channel]->setFloatValue(value);
}

void ZvViewMixer::setOutputVolume(uint32_t output, float value)
{
    thread_.check();
    if (output < kIndexCount && outputs_[output])
        outputs_[output]->setFloatValue(value);
}

// The value is passed on unscaled, so the caller gives it on the fader's own range: -100 to 100
// here and for the cue/program mix, 0 to 100 for the contour.
void ZvViewMixer::setCrossfade(float value)
{
    thread_.check();
    if (crossfader_)
        crossfader_->setFloatValue(value);
}

void ZvViewMixer::setCrossFadePoint(float value)
{
    thread_.check();
    if (contour_)
        contour_->setFloatValue(value);
}

void ZvViewMixer::setCuePgmCrossfade(float value)
{
    thread_.check();
    if (mix_)
        mix_->setFloatValue(value);
}

void ZvViewMixer::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    // Read after the panel has taken the theme; earlier, the level indicators would be given the
    // previous background.
    ZvObjectPtr<ZvColor> background = backgroundColor();
    for (uint32_t i = 0; i < kIndexCount; ++i) {
        for (ZvLevelIndicator* meter : {faders_[i].get(), meters_[i].get()}) {
            if (!meter)
                continue;
            meter->setPanelBackgroundColor(background.get());
            meter->applyTheme(theme);
        }
        for (ZvButton* button : {cue_[i].get(), assignA_[i].get(), assignB_[i].get()}) {
            if (button)
                button->applyTheme(theme);
        }
        if (outputs_[i])
            outputs_[i]->applyTheme(theme);
    }
    for (ZvSliderIndicator* fader : {crossfader_.get(), mix_.get(), contour_.get()}) {
        if (fader)
            fader->applyTheme(theme);
    }
    for (auto& label : channelLabels_) {
        if (label)
            label->applyTheme(theme);
    }
    for (auto& name : outputNames_) {
        if (name)
            name->applyTheme(theme);
    }
    for (auto& field : texts_) {
        if (field)
            field->applyTheme(theme);
    }
    // A theme may bring other fonts.
    fitToFont();
}

// Index 4 is inside the range but has no strip, so this and the meter and button getters return
// null for it, while outputFader(4) is the headphone fader.
ZvLevelIndicator* ZvViewMixer::channelFader(uint32_t channel) const
{
    return channel < kIndexCount ? faders_[channel].get() : nullptr;
}
ZvLevelIndicator* ZvViewMixer::channelMeter(uint32_t channel) const
{
    return channel < kIndexCount ? meters_[channel].get() : nullptr;
}
ZvButton* ZvViewMixer::cueButton(uint32_t channel) const { return channel < kIndexCount ? cue_[channel].get() : nullptr; }
ZvButton* ZvViewMixer::assignAButton(uint32_t channel) const
{
    return channel < kIndexCount ? assignA_[channel].get() : nullptr;
}
ZvButton* ZvViewMixer::assignBButton(uint32_t channel) const
{
    return channel < kIndexCount ? assignB_[channel].get() : nullptr;
}
ZvSliderIndicator* ZvViewMixer::outputFader(uint32_t output) const
{
    return output < kIndexCount ? outputs_[output].get() : nullptr;
}
