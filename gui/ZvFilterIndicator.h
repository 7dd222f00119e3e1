// ZvFilterIndicator: the filter display of the filter and equaliser panels. Its cell draws the
// filter's response with a handle per point; dragging a handle moves the point (horizontally
// its frequency, vertically its gain), a press elsewhere drags the quality (horizontally) and
// the control's value (vertically). Every change sends the action at once. Owned by its panel;
// main thread only.
//
//     ZvObjectPtr<ZvFilterIndicator> display = ZvFilterIndicator::filterIndicatorWithFrame(frame);
//     display->setFilterType(ZvFilterToneControl);
//     display->setTarget(panel); display->setAction(kFilterChanged);
#pragma once

#include "gui/ZvControl.h"
#include "gui/ZvFilterIndicatorCell.h"
#include "gui/ZvTheme.h"

namespace Zelvora::Gui {

class ZvFilterIndicator : public ZvControl
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFilterIndicator", &ZvControl::classRecord};

    // The point a press outside every handle drags: the quality and the value.
    static constexpr int32_t noHandle = -1;

    static ZvFilterIndicator* alloc();
    // A display after initWithFrame; null when that fails.
    static ZvObjectPtr<ZvFilterIndicator> filterIndicatorWithFrame(const ZvRect& frame);

    // A left press on a handle (grown by 4 on every side) drags that point; elsewhere the
    // quality and the value. Other presses are ignored.
    void mouseDown(ZvEvent* event) override;
    // The control's frame and a new filter cell as its cell.
    ZvView* initWithFrame(const ZvRect& rect) override;
    bool isOpaque() const override { return true; }
    // Draws the filter cell; a failure while drawing is dropped.
    void drawRect(const ZvRect& rect) override;
    // With filter type 0 only 100 is accepted.
    void setFloatValue(float value) override;
    void drawCell(ZvCell* cell) override;
    void drawCellInside(ZvCell*) override {}

    // ---- Its own virtual operation.
    // The cell's theme ("Filter"); redisplays when anything changed.
    virtual void applyTheme(ZvTheme* theme);

    // ---- Setters. Each redisplays when the cell changed and the view is not yet marked.
    void setFilterType(int32_t type);
    // Percent from the left; with filter type 0 only 50 is accepted.
    void setFrequencyPercent(float percent, int32_t index);
    // Percent from the bottom; with filter type 0 only 50 is accepted.
    void setGainPercent(float percent, int32_t index);
    // Q from 0.1 to 10; with filter type 0 only 1 is accepted.
    void setQuality(float q);
    void setGainRange(float decibels);
    void setMinFrequency(uint32_t hertz);
    void setMaxFrequency(uint32_t hertz);
    // Always redisplays.
    void setSampleRate(uint32_t rate);

    // ---- Getters.
    // Percent from the left.
    float frequencyPercent(int32_t index) const;
    float quality() const { return filterCell_->quality(); }
    float gainRange() const { return filterCell_->gainRange(); }
    uint32_t sampleRate() const { return filterCell_->sampleRate(); }
    uint32_t minFrequency() const { return filterCell_->minFrequency(); }
    uint32_t maxFrequency() const { return filterCell_->maxFrequency(); }
    int32_t filterType() const { return filterCell_->filterType(); }
    ZvFilterIndicatorCell* filterCell() const noexcept { return filterCell_.get(); }

    // The 9 x 9 handle of a point at a stored (from the right) x percent and a y percent.
    ZvRect handleRect(float xPercent, float yPercent) const;
    // A point in own coordinates as the stored x percent and the y percent, each 0 .. 100.
    ZvPoint percentForPoint(ZvPoint point) const;

    const CLASSINFO* classInfo() const override;
    ~ZvFilterIndicator() override;

protected:
    ZvFilterIndicator() = default;

private:
    // The drag of a handle (or of quality and value for noHandle) until the left button is up.
    void trackHandle(int32_t index, ZvEvent* event);
    // Applies a pointer position to what the handle drags; sends one action per changed axis.
    void applyDrag(int32_t index, ZvPoint point);
    void redisplayIfChanged();
    // The stored-percent form of the current Q.
    float qualityPercent() const;

    ZvObjectPtr<ZvFilterIndicatorCell> filterCell_;
};

} // namespace Zelvora::Gui
