/*
 * Draws a fader's track and turns knob values into text and into the width that text needs. The
 * indicator cell keeps the range and its own value as plain fields, while the knob cells read
 * theirs through floatValue(). The text and the width measurement cut and format numbers the same
 * way, so a knob sized by widthToShow fits what stringValue returns.
 */
#include "gui/ZvSliderCells.h"

#include "gui/ZvFont.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvKnobDrag.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace Zelvora::Gui {

namespace {
constexpr float defaultMaximum = 100;
constexpr float trackLeftInset = 8;
constexpr float trackWidthLoss = 6;
} // namespace

ZvSliderIndicatorCell* ZvSliderIndicatorCell::alloc() { return ZvNew("ZvSliderIndicatorCell::alloc", [] { return new ZvSliderIndicatorCell; }); }

ZvObjectPtr<ZvSliderIndicatorCell> ZvSliderIndicatorCell::cell()
{
    ZvSliderIndicatorCell* made = alloc();
    made->init();
    return ZvObjectPtr<ZvSliderIndicatorCell>::adopt(made);
}

ZvSliderIndicatorCell::~ZvSliderIndicatorCell() = default;
const CLASSINFO* ZvSliderIndicatorCell::classInfo() const { return &classRecord; }

ZvCell* ZvSliderIndicatorCell::init()
{
    // The minimum keeps its field default of 0, so a new cell spans 0 to 100.
    maximum_ = defaultMaximum;
    border_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    fill_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    return this;
}

void ZvSliderIndicatorCell::setFloatValue(float value) { value_ = ZvCutToTenths(value); }

void ZvSliderIndicatorCell::drawInteriorWithFrame(const ZvRect& frame, ZvView*)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    // Saving the state keeps the antialiasing and colour changes from leaking into whatever is
    // drawn next.
    context->saveGraphicsState();
    context->setShouldAntialias(false);
    const ZvRect track{frame.x + trackLeftInset, frame.y, frame.width - trackWidthLoss, frame.height};
    context->setColor(fill_.get());
    context->fillRect(track);
    context->setColor(border_.get());
    context->strokeRect(track);
    context->restoreGraphicsState();
}

ZvSliderKnobCell* ZvSliderKnobCell::alloc() { return ZvNew("ZvSliderKnobCell::alloc", [] { return new ZvSliderKnobCell; }); }

ZvObjectPtr<ZvSliderKnobCell> ZvSliderKnobCell::cell()
{
    ZvSliderKnobCell* made = alloc();
    made->init();
    return ZvObjectPtr<ZvSliderKnobCell>::adopt(made);
}

const CLASSINFO* ZvSliderKnobCell::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvString> ZvSliderKnobCell::stringValue()
{
    // Adding 0.0 turns a negative zero into a plain one, so a small negative value cut to zero
    // shows as "0.0" and not "-0.0".
    const double shown = ZvCutToTenths(floatValue()) + 0.0;
    return ZvString::stringWithFormat(u"%.1f", shown);
}

float ZvSliderKnobCell::widthToShow(float bound, float otherBound)
{
    ZvFont* shownIn = font();
    if (!shownIn)
        return 0;
    // The values between the bounds have no more digits than the longer bound.
    float widest = 0;
    for (float value : {bound, otherBound}) {
        std::array<char, 48> shown{};
        std::snprintf(shown.data(), shown.size(), "%.1f", double(ZvCutToTenths(value)) + 0.0);
        std::u16string layout;
        // Each digit is measured as a 0, so the width depends on how many digits there are and not
        // on which ones: bounds of -8 and 100 are measured as "-0.0" and "000.0".
        for (const char* c = shown.data(); *c; ++c)
            layout.push_back(*c >= '0' && *c <= '9' ? u'0' : char16_t(*c));
        widest = std::max(widest, shownIn->widthOfLayout(layout));
    }
    constexpr ZvRect sample{0, 0, 100, 100};
    // The cell's own margins are found by probing: if a 100 wide sample leaves 92 for drawing, 8
    // is added to the text width.
    return std::ceil(widest) + sample.width - drawingRectForBounds(sample).width;
}

ZvLevelKnobCell* ZvLevelKnobCell::alloc() { return ZvNew("ZvLevelKnobCell::alloc", [] { return new ZvLevelKnobCell; }); }

ZvObjectPtr<ZvLevelKnobCell> ZvLevelKnobCell::cell()
{
    ZvLevelKnobCell* made = alloc();
    made->init();
    return ZvObjectPtr<ZvLevelKnobCell>::adopt(made);
}

const CLASSINFO* ZvLevelKnobCell::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
