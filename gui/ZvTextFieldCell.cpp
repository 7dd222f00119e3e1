/*
 * Keeps the colours and bezel style of a text field and paints them around the text. drawWithFrame
 * paints the background and bezel, then hands the remaining area to drawInteriorWithFrame, which
 * sets the text colour and lets ZvCell draw. isOpaque and drawingRectForBounds depend on the same
 * bezel state, so a new style has to be considered in all three.
 */
#include "gui/ZvTextFieldCell.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvGraphicsPath.h"
#include "gui/ZvView.h"

namespace Zelvora::Gui {

namespace {

constexpr float filledInset = 2;
constexpr float outlineInset = 1;
constexpr float capsuleEdge = 0.5f;
constexpr float capsuleTextInset = 5;

bool isFilledOrCapsule(int32_t style) { return style == ZvTextFieldBezelFilled || style == ZvTextFieldBezelCapsule; }

// Retains a colour unless it is the one already held.
void takeColour(ZvObjectPtr<ZvColor>& slot, ZvColor* colour)
{
    if (colour != slot.get())
        slot.assign(colour);
}

} // namespace

ZvTextFieldCell* ZvTextFieldCell::alloc() { return ZvNew("ZvTextFieldCell::alloc", [] { return new ZvTextFieldCell; }); }

ZvObjectPtr<ZvTextFieldCell> ZvTextFieldCell::cellWithString(ZvString* string)
{
    auto cell = ZvObjectPtr<ZvTextFieldCell>::adopt(alloc());
    if (!cell || !cell->initTextCell(string))
        return {};
    return cell;
}

const CLASSINFO* ZvTextFieldCell::classInfo() const { return &classRecord; }
ZvTextFieldCell::~ZvTextFieldCell() = default;

ZvCell* ZvTextFieldCell::initTextCell(ZvString* string)
{
    if (!ZvCell::initTextCell(string))
        return nullptr;
    // Starting colours: black text, white background, grey border. The white is held but not
    // painted until the background is switched on or a filled or capsule bezel is chosen.
    text_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    background_ = ZvColor::colorWithCalibratedRed(1, 1, 1, 1);
    setDrawsBackground(false);
    border_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    return this;
}

void ZvTextFieldCell::setBackgroundColor(ZvColor* colour) { takeColour(background_, colour); }
void ZvTextFieldCell::setTextColor(ZvColor* colour) { takeColour(text_, colour); }

// Call it after setBezeled(true): on a cell without a bezel the style is kept but the background
// is not switched on here. Going back to another style leaves the background on.
void ZvTextFieldCell::setBezelStyle(int32_t style)
{
    bezelStyle_ = style;
    if (isFilledOrCapsule(style) && isBezeled())
        setDrawsBackground(true);
}

// A capsule does not cover the corners of its frame, so it is not opaque whatever its colour.
// Otherwise the background must be drawn, present and without transparency.
bool ZvTextFieldCell::isOpaque()
{
    if ((isBezeled() && bezelStyle_ == ZvTextFieldBezelCapsule) || !drawsBackground())
        return false;
    return background_ && background_->alphaComponent() >= 1;
}

// A filled or capsule bezel takes 2 from each side, any other bezel 1, no bezel nothing: 100 by 20
// becomes 96 by 16 when filled. The text field derives its bezel width from this.
ZvRect ZvTextFieldCell::drawingRectForBounds(const ZvRect& rect)
{
    float inset = 0;
    if (isBezeled())
        inset = isFilledOrCapsule(bezelStyle_) ? filledInset : outlineInset;
    ZvRect inner = rect;
    ZvRectInset(inner, inset, inset);
    return inner;
}

void ZvTextFieldCell::drawWithFrame(const ZvRect& frame, ZvView* controlView)
{
    // Set ahead of the checks, so the cell knows its view even when nothing is drawn.
    setControlView(controlView);
    ZvGraphics* context = ZvGraphics::currentContext();
    if (ZvRectIsEmpty(frame) || !controlView || !controlView->window() || !context)
        return;
    context->saveGraphicsState();
    context->setShouldAntialias(false);
    ZvRect area = frame;
    if (isBezeled()) {
        // The filled and capsule styles paint the background without asking drawsBackground; the
        // outline style below does ask.
        if (bezelStyle_ == ZvTextFieldBezelFilled) {
            context->setColor(background_.get());
            context->fillRect(frame);
        } else if (bezelStyle_ == ZvTextFieldBezelCapsule) {
            ZvRectInset(area, capsuleEdge, capsuleEdge);
            const float radius = area.height / 2;
            const float middle = ZvRectGetMidY(area);
            // Two half circles, each given by a start angle and a sweep of 180, are joined into
            // one outline. For a frame of 100 by 20 at the origin the area is 99 by 19, the radius
            // 9.5, and the centres lie at x 10 and 90, y 10.
            ZvObjectPtr<ZvGraphicsPath> capsule = context->newPath();
            capsule->addArc({area.x + radius, middle}, radius, 90, 180);
            capsule->addArc({ZvRectGetMaxX(area) - radius, middle}, radius, 270, 180);
            capsule->closeFigure();
            context->setShouldAntialias(true);
            context->setColor(background_.get());
            context->fillPath(capsule.get());
            context->setColor(border_.get());
            context->strokePath(capsule.get());
            // Keeps the text out of the round ends: of a frame 100 wide, 89 remain.
            ZvRectInset(area, capsuleTextInset, 0);
        } else {
            if (drawsBackground()) {
                context->setColor(background_.get());
                context->fillRect(area);
            }
            context->setColor(border_.get());
            context->strokeRect(area);
        }
    } else if (drawsBackground()) {
        context->setColor(background_.get());
        context->fillRect(area);
    }
    // Turned on again for the text, since the rectangle styles were painted without it.
    context->setShouldAntialias(true);
    drawInteriorWithFrame(area, controlView);
    context->restoreGraphicsState();
}

void ZvTextFieldCell::drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!controlView || !controlView->window() || !context)
        return;
    // The context still holds the last background or border colour when drawWithFrame has painted
    // one, so the text colour is set just before the base class draws.
    context->setColor(text_.get());
    ZvCell::drawInteriorWithFrame(frame, controlView);
}

} // namespace Zelvora::Gui
