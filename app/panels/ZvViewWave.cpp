/*
 * Pairs an overview as wide as the panel with a very wide zoomed waveform inside a scroll view,
 * and lets the top row switch between text read-outs and beat-grid buttons. Waveform data goes to
 * both views through the clear, append and complete calls. Play positions are passed on in frames,
 * while the highlighted range is first turned into pixels and sent by applyRange. Whether the grid
 * is shown, being edited or in tap mode is kept by the zoomed waveform and read back from it.
 */
#include "app/panels/ZvViewWave.h"

#include "app/ZvController.h"
#include "app/ZvPlayerParameters.h"
#include "foundation/ZvData.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvTheme.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {

// The zoomed waveform gets this width once and the scroll view shows a window of W - 10 onto it. A
// float still holds every whole number at this size exactly, as it does up to 16777216.
constexpr float kZoomedWidth = 1000000;
constexpr float kDarkGreyBorder = 0.333f;
// The time read-outs' own places; a read-out grows past its width only when its text needs it.
constexpr float kLeftTimeX = 6;
constexpr float kLeftTimeWidth = 60;
constexpr float kRightTimeWidth = 51;
constexpr float kRightTimeMargin = 3;
constexpr float kTopRowHeight = 16;
// What the deck's time texts look like: minutes and seconds with hundredths, or from an hour on
// hours, minutes and seconds.
constexpr std::initializer_list<std::u16string_view> kTimeLayouts = {u"00:00.00", u"0h:00:00"};

} // namespace

ZvViewWave* ZvViewWave::alloc() { return new ZvViewWave; }

ZvObjectPtr<ZvViewWave> ZvViewWave::viewWaveWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

ZvView* ZvViewWave::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    const float W = frame.width;
    // Read once: a later theme leaves the border as it was made.
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvObject* themed = theme ? theme->attribute(text(u"Wave view").get(), text(u"Border Color").get()) : nullptr;
    // The theme may have no such entry or hold another kind of object, so the class is tested
    // before the static_cast; otherwise the fallback grey is used.
    if (themed && themed->isKindOfClass(&ZvColor::classRecord))
        border_.assign(static_cast<ZvColor*>(themed));
    else
        border_ = ZvColor::colorWithCalibratedWhite(kDarkGreyBorder, 1);

    gridLabel_ = addLabel(this, {6, 0, 78, 16}, u"Beatgrid edit:");
    if (gridLabel_)
        gridLabel_->setHidden(true);
    const auto gridButton = [&](float x, const char16_t* title, int32_t action, int32_t tag) {
        ZvObjectPtr<ZvButton> button =
            addButton(this, {.frame = {x, 0, 40, 16}, .title = title, .action = action, .tag = tag,
                             .sendOn = kSendOnUp, .bezeled = false, .bordered = true});
        if (button)
            button->setHidden(true);
        return button;
    };
    // The buttons are 40 wide and start 42 apart (85, 127, 169, 211, 253), which leaves 2 units
    // between neighbours. They start hidden until showBeatGridEdit reveals them.
    reset_ = gridButton(85, u"Reset", 1001, kResetButton);
    save_ = gridButton(127, u"Save", 1001, kSaveButton);
    undo_ = gridButton(169, u"Undo", 1001, kUndoButton);
    toDb_ = gridButton(211, u"ToDb", 1001, kToDbButton);
    tap_ = gridButton(253, u"Tap", 1002, kTapButton);
    // Man takes the same place as ToDb. The two trade places in setBeatGridEditing, which hides
    // one when it shows the other.
    man_ = gridButton(211, u"Man", 1002, kManButton);
    setAutoresizingMask(2);

    const auto readOut = [&](ZvRect rect, const char16_t* characters, uint32_t mask, int32_t alignment) {
        ZvObjectPtr<ZvTextField> field = addLabel(this, rect, characters, mask, alignment, u"Panel");
        if (field)
            field->setEditable(false);
        return field;
    };
    // Starts at 68, just past the left read-out's end at 6 + 60 = 66, and ends at 68 + W - 137 = W
    // - 69, short of the right read-out at W - 3 - 51 = W - 54.
    bpm_ = readOut({68, 0, W - 137, kTopRowHeight}, u"BPM:0.00", 2, 2);
    leftTime_ = readOut({kLeftTimeX, 0, kLeftTimeWidth, kTopRowHeight}, u"00:00.00", 0, 0);
    rightTime_ = readOut({W - kRightTimeMargin - kRightTimeWidth, 0, kRightTimeWidth, kTopRowHeight}, u"00:00.00", 1, 0);
    fitTimeReadouts();

    overview_ = ZvWaveProgressIndicator::waveProgressIndicatorWithFrame({6, 19, W - 12, 22});
    if (overview_) {
        overview_->setAction(1004);
        overview_->setTag(PlayerParameter_Position);
        overview_->setAutoresizingMask(2);
        addSubview(overview_.get());
    }
    zoomed_ = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, kZoomedWidth, 78});
    if (zoomed_) {
        zoomed_->setAction(1005);
        // A press here sends the same action code as the overview, 1004, so the tag is what tells
        // the two apart.
        zoomed_->setMouseDownAction(1004);
        zoomed_->setTag(PlayerParameter_MouseScratchOn);
    }
    scroll_ = ZvScrollView::scrollViewWithFrame({5, 41, W - 10, 78});
    if (scroll_) {
        scroll_->setAutoresizingMask(18);
        // The zoomed waveform is not added to the panel itself; it gets on screen only as the
        // document of the scroll view.
        if (zoomed_)
            scroll_->setDocumentView(zoomed_.get());
        addSubview(scroll_.get());
    }
    return this;
}

ZvViewWave::~ZvViewWave() = default;

void ZvViewWave::fitTimeReadouts()
{
    if (leftTime_)
        leftTime_->setFrame(
            {kLeftTimeX, 0, std::max(kLeftTimeWidth, leftTime_->widthToShow(kTimeLayouts)), kTopRowHeight});
    if (rightTime_) {
        // This read-out grows to the left. In a panel 300 wide, a text that needs 63 gives x = 300
        // - 3 - 63 = 234, while one that needs 40 keeps the width of 51 and x = 246.
        const float width = std::max(kRightTimeWidth, rightTime_->widthToShow(kTimeLayouts));
        rightTime_->setFrame({bounds().width - kRightTimeMargin - width, 0, width, kTopRowHeight});
    }
    setNeedsDisplay(true);
}

void ZvViewWave::drawRect(const ZvRect& rect)
{
    ZvPanel::drawRect(rect);
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    const ZvRect area = bounds();
    const bool antialias = context->shouldAntialias();
    // Antialiasing is off for the border and the dividing line only; the former setting is put
    // back for whatever draws next in this context.
    context->setShouldAntialias(false);
    context->setColor(border_.get());
    // The border runs from 18 to 18 + 101 = 119, where the scroll view ends (41 + 78). The
    // overview lies inside it from 19 to 41.
    context->strokeRect({5, 18, area.width - 10, 101});
    context->strokeLine({6, 42}, {area.width - 6, 42});
    context->setShouldAntialias(antialias);
}

ZvButton* ZvViewWave::button(int32_t id) const
{
    // The ids run from 110 to 114 and then jump to 116, so 115 gives null like any unknown id.
    switch (id) {
    case kResetButton: return reset_.get();
    case kTapButton: return tap_.get();
    case kToDbButton: return toDb_.get();
    case kSaveButton: return save_.get();
    case kUndoButton: return undo_.get();
    case kManButton: return man_.get();
    default: return nullptr;
    }
}

void ZvViewWave::setController(ZvController* controller)
{
    thread_.check();
    ZvActionTarget* target = targetOf(controller);
    // These eight are the controls that initWithFrame gave an action; the label and the read-outs
    // have none.
    setTargets(target, {overview_.get(), zoomed_.get(), reset_.get(), save_.get(), undo_.get(), toDb_.get(),
                        tap_.get(), man_.get()});
}

void ZvViewWave::clearWaveform()
{
    // The count is atomic because the decoding worker changes it while appendCount() may be read
    // on another thread.
    appendCount_.store(0);
    if (zoomed_)
        zoomed_->clearWaveform();
    if (overview_)
        overview_->clearWaveform();
}

void ZvViewWave::appendWaveform(ZvData* data, ZvData* drawData, float scale)
{
    // Null data leaves before the count goes up, so appendCount_ counts only chunks that were
    // handed on.
    if (!data)
        return;
    if (zoomed_)
        zoomed_->appendWaveform(data, drawData);
    // Only the overview is given the scale with each chunk. The zoomed waveform takes drawData
    // instead and has its own scale from setFramesPerPoint.
    if (overview_)
        overview_->appendWaveform(data, scale);
    appendCount_.fetch_add(1);
}

void ZvViewWave::completeWaveform(ZvData* data, ZvData* drawData, float scale)
{
    // The closing call leaves appendCount_ alone, as that counts appends only.
    if (zoomed_)
        zoomed_->completeWaveform(data, drawData);
    if (overview_)
        overview_->completeWaveform(data, scale);
}

void ZvViewWave::setOverviewLength(int32_t frames)
{
    thread_.check();
    if (overview_)
        overview_->setTotalLength(frames);
}

void ZvViewWave::setBeatGrid(ZvData* data, int32_t length, double beatLength)
{
    if (zoomed_)
        zoomed_->setBeatGrid(data, length, beatLength);
    if (man_)
        man_->setState(stateOf(isTapMode()));
}

void ZvViewWave::setPlayPosition(float frames)
{
    thread_.check();
    // With either waveform missing neither is moved, so the position is updated in both or in
    // none.
    if (!overview_ || !zoomed_)
        return;
    // The overview takes whole frames, with the fraction cut off, while the zoomed waveform gets
    // the float as it came.
    overview_->setPosition(int64_t(frames));
    zoomed_->setFloatValue(frames);
    // The worker paints tiles where a standing deck's view may already be: only a redraw shows
    // them.
    zoomed_->markNewTilesForDisplay();
}

void ZvViewWave::applyRange()
{
    if (zoomed_)
        zoomed_->setRange(scrollPosition_, rangeOffset_);
}

void ZvViewWave::setCueRegion(float start, float end)
{
    thread_.check();
    if (!zoomed_)
        return;
    // The factor turns frames into pixels and floor puts the result on a whole pixel: at 0.01
    // pixels per frame, a start of 12345 frames gives 123.45 and is stored as 123.
    const float k = zoomed_->inverseScale();
    scrollPosition_ = std::floor(start * k);
    rangeOffset_ = std::floor(end * k);
    applyRange();
}

void ZvViewWave::setScrollPosition(float frames)
{
    thread_.check();
    if (!zoomed_)
        return;
    // Only the start changes; applyRange sends it together with the rangeOffset_ left by an
    // earlier call.
    scrollPosition_ = std::floor(frames * zoomed_->inverseScale());
    applyRange();
}

void ZvViewWave::setRangeEnd(float frames)
{
    thread_.check();
    if (!zoomed_)
        return;
    rangeOffset_ = std::floor(frames * zoomed_->inverseScale()) - scrollPosition_;
    applyRange();
}

void ZvViewWave::scrollBy(float frames)
{
    thread_.check();
    if (!zoomed_)
        return;
    // The step is floored before it is added, so scrollPosition_ stays on whole pixels: at 0.01
    // pixels per frame, 250 frames add 2.
    scrollPosition_ += std::floor(frames * zoomed_->inverseScale());
    applyRange();
}

void ZvViewWave::setText(ZvTextField* field, const ZvString* value)
{
    thread_.check();
    if (!field)
        return;
    // The field's setter takes a non-const string, so the cast only adapts the type. A null value
    // is passed on as it is.
    field->setStringValue(const_cast<ZvString*>(value));
    field->setNeedsDisplay(true);
}

// The 3 is a minimum width and never cuts digits: 128 gives "BPM:128.00" and 0 gives "BPM:0.00",
// the text the field starts with.
void ZvViewWave::setBpmText(float bpm) { setText(bpm_.get(), ZvString::stringWithFormat(u"BPM:%3.2f", bpm).get()); }
void ZvViewWave::setElapsedTimeText(const ZvString* value) { setText(leftTime_.get(), value); }
void ZvViewWave::setRemainingTimeText(const ZvString* value) { setText(rightTime_.get(), value); }

void ZvViewWave::setFramesPerPoint(int32_t frames)
{
    thread_.check();
    // The count is read as unsigned, so callers must pass a positive one: -1 would become a scale
    // of about 4.29 billion.
    if (zoomed_)
        zoomed_->setScale(float(uint32_t(frames)));
}

int32_t ZvViewWave::overviewScale() const { return overview_ ? int32_t(overview_->scale()) : 0; }

bool ZvViewWave::isBeatGridEditShown() { return zoomed_ && zoomed_->showsBeatGrid(); }

void ZvViewWave::showBeatGridEdit(bool shown)
{
    thread_.check();
    const bool editing = zoomed_ && zoomed_->isBeatGridEditing();
    if (gridLabel_)
        gridLabel_->setHidden(!shown);
    // During editing these four keep the state that setBeatGridEditing gave them. Showing them
    // here would put ToDb on top of Man at x = 211.
    if (!editing) {
        for (ZvButton* item : {reset_.get(), save_.get(), undo_.get(), toDb_.get()}) {
            if (item)
                item->setHidden(!shown);
        }
    }
    if (man_)
        man_->setHidden(!(shown && editing));
    if (tap_)
        tap_->setHidden(!shown);
    // The read-outs use the same row as the buttons, so they take the opposite sense and hide
    // while the grid editor is shown.
    for (ZvTextField* field : {bpm_.get(), leftTime_.get(), rightTime_.get()}) {
        if (field)
            field->setHidden(shown);
    }
    // The waveform keeps this flag, and isBeatGridEditShown reads it back when setBeatGridEditing
    // decides what may appear.
    if (zoomed_)
        zoomed_->setShowsBeatGrid(shown);
    setNeedsDisplay(true);
}

bool ZvViewWave::isBeatGridEditing() { return zoomed_ && zoomed_->isBeatGridEditing(); }

void ZvViewWave::setBeatGridEditing(bool editing)
{
    thread_.check();
    if (zoomed_)
        zoomed_->setBeatGridEditing(editing);
    if (tap_)
        tap_->setState(stateOf(editing));
    // A hidden editor keeps its buttons hidden: Tap ends there too when the deck stops.
    const bool shown = isBeatGridEditShown();
    if (man_)
        man_->setHidden(!(editing && shown));
    // These four appear only with the editor shown and editing off. Tap is not in the list, as it
    // must stay within reach to end the editing it started.
    for (ZvButton* item : {reset_.get(), save_.get(), undo_.get(), toDb_.get()}) {
        if (item)
            item->setHidden(editing || !shown);
    }
    setNeedsDisplay(true);
}

bool ZvViewWave::isTapMode() { return zoomed_ && zoomed_->isTapMode(); }

void ZvViewWave::setTapMode(bool on)
{
    thread_.check();
    if (zoomed_)
        zoomed_->setTapMode(on);
    // Man shows tap mode, whereas the state of the Tap button shows beat-grid editing.
    if (man_)
        man_->setState(stateOf(on));
    setNeedsDisplay(true);
}

void ZvViewWave::tapBeat(int64_t frame)
{
    thread_.check();
    // The waveform takes 32-bit frames, so the position must stay below 2147483648, about 13.5
    // hours at 44100 frames per second.
    if (zoomed_)
        zoomed_->tapBeat(int32_t(frame));
}

void ZvViewWave::dragBeats(float offset)
{
    thread_.check();
    // The cast cuts toward zero: 2.7 becomes 2 and -2.7 becomes -2.
    if (zoomed_)
        zoomed_->dragBeats(int32_t(offset));
}

float ZvViewWave::dragLimit() { return zoomed_ ? float(zoomed_->dragLimit()) : 0.0f; }

void ZvViewWave::setDragLimit(float frames)
{
    thread_.check();
    if (zoomed_)
        zoomed_->setDragLimit(int32_t(frames));
}

void ZvViewWave::resetBeatGrid()
{
    thread_.check();
    if (zoomed_)
        zoomed_->resetBeatGrid();
}

void ZvViewWave::saveUndoCopy()
{
    thread_.check();
    // The copy is held by the waveform, not by this panel; undo() only passes the request on.
    if (zoomed_)
        zoomed_->saveUndoBeatGrid();
}

void ZvViewWave::undo()
{
    thread_.check();
    if (zoomed_)
        zoomed_->undoBeatGrid();
}

// Null without a zoomed waveform, so callers must test the result.
ZvObjectPtr<ZvData> ZvViewWave::editedBeatGrid() { return zoomed_ ? zoomed_->beatGridData() : nullptr; }

bool ZvViewWave::isZoomedWaveformPressed() { return zoomed_ && zoomed_->isDragging(); }

void ZvViewWave::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    if (zoomed_)
        zoomed_->applyTheme(theme);
    if (overview_)
        overview_->applyTheme(theme);
    // The read-outs take the theme before fitTimeReadouts runs, because that measures them in the
    // font they have at that moment.
    for (ZvTextField* field : {bpm_.get(), leftTime_.get(), rightTime_.get(), gridLabel_.get()}) {
        if (field)
            field->applyTheme(theme);
    }
    // A theme may bring another font.
    fitTimeReadouts();
    // The grid buttons keep their frames of 40 under any theme, so nothing has to be measured
    // after this loop.
    for (ZvButton* item : {reset_.get(), save_.get(), undo_.get(), toDb_.get(), tap_.get(), man_.get()}) {
        if (item)
            item->applyTheme(theme);
    }
}
