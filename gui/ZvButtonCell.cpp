/*
 * Holds a button's state and appearance and paints them. The button type, or single cell
 * attributes, set two bit masks; drawing combines these with the state and the pressed flag into
 * one value that picks the fill, the title colour and the alternate title or image. The bezel
 * outline is built on the first draw that needs it, kept between draws, shifted when the frame
 * moves, and dropped when its size or style changes. Numeric and object values are other ways to
 * read and write the same state.
 */
#include "gui/ZvButtonCell.h"

#include "foundation/ZvNumber.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvThemeValues.h"
#include "gui/ZvView.h"

#include <algorithm>

namespace Zelvora::Gui {

namespace {
constexpr float darkGrey = 0.15625f;
// The outline runs half a unit inside the frame: a frame of 40 by 20 at 0, 0 gives a stroke box of
// 39 by 19 at 0.5, 0.5.
constexpr float strokeInset = 0.5f;
constexpr float imageTitleGap = 2;
constexpr float roundedCornerRadius = 1;
constexpr float pixelCentre = 0.5f;
} // namespace

ZvButtonCell* ZvButtonCell::alloc() { return ZvNew("ZvButtonCell::alloc", [] { return new ZvButtonCell; }); }

ZvObjectPtr<ZvButtonCell> ZvButtonCell::buttonCell()
{
    ZvButtonCell* cell = alloc();
    cell->init();
    return ZvObjectPtr<ZvButtonCell>::adopt(cell);
}

ZvButtonCell::~ZvButtonCell() = default;
const CLASSINFO* ZvButtonCell::classInfo() const { return &classRecord; }

ZvCell* ZvButtonCell::init() { return initTextCell(ZvString::stringWithWideChars(u"Button").get()); }

ZvCell* ZvButtonCell::initImageCell(ZvImage* image)
{
    ZvActionCell::initImageCell(image);
    initButtonDefaults();
    return this;
}

ZvCell* ZvButtonCell::initTextCell(ZvString* string)
{
    ZvActionCell::initTextCell(string);
    initButtonDefaults();
    return this;
}

void ZvButtonCell::initButtonDefaults()
{
    setTransparent(false);
    titleColour_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    background_ = ZvColor::colorWithCalibratedRed(darkGrey, darkGrey, darkGrey, 1);
    alternateTitleColour_ = ZvColor::colorWithCalibratedRed(darkGrey, darkGrey, darkGrey, 1);
    alternateBackground_ = ZvColor::colorWithCalibratedRed(0, 0, 1, 1);
    grayBackground_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    border_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    setAlignment(ZvCellAlignCentre);
    // Written as an attribute and not through setImagePosition, so setType is not called here. A
    // cell made by initImageCell therefore shows its image only after a position other than
    // ZvNoImage has been set.
    setCellAttribute(ZvCellStyle, ZvNoImage);
    bezelStyle_ = ZvBezelCapsule;
    bezelPath_ = nullptr;
    setBezeled(true);
    highlightsBy_ = ZvBackgroundCellMask;
    showsStateBy_ = 0;
    setCellAttribute(ZvCellAttribute18, 1);
    alternateTitle_ = ZvString::string();
}

void ZvButtonCell::setObjectValue(ZvObject* object)
{
    // A number's integer goes to setState as it is, while the setters for int, double and float
    // first reduce their argument to on or off: 2 arrives as 2 here but as ZvOnState there.
    if (!object)
        setState(ZvOffState);
    else if (object->isKindOfClass(&ZvNumber::classRecord))
        setState(static_cast<ZvNumber*>(object)->intValue());
    else
        setState(ZvOnState);
}

ZvObjectPtr<ZvObject> ZvButtonCell::objectValue() { return ZvNumber::numberWithInt(state()); }
void ZvButtonCell::setIntValue(int32_t value) { setState(value != 0 ? ZvOnState : ZvOffState); }
int32_t ZvButtonCell::intValue() { return state(); }
// The comparison is made on the unrounded value, so 0.25 means on and is not cut down to 0. NaN is
// unequal to zero and means on as well.
void ZvButtonCell::setDoubleValue(double value) { setState(value != 0 ? ZvOnState : ZvOffState); }
double ZvButtonCell::doubleValue() { return state(); }
void ZvButtonCell::setFloatValue(float value) { setState(value != 0 ? ZvOnState : ZvOffState); }
float ZvButtonCell::floatValue() { return static_cast<float>(state()); }

namespace {
// Ties one button attribute to one bit in one of the two masks.
struct MaskBit
{
    int32_t attribute;
    bool highlights;   // else shows-state
    int32_t bit;
};
// The setter and the getter both search this table, so a row added here works in both directions.
// ZvPushInCell and ZvChangeContentsCell share the contents bit but not the mask: the first acts
// while pressed, the second while on.
constexpr MaskBit maskBits[] = {
    {ZvChangeGrayCell, false, ZvGrayBackgroundCellMask},
    {ZvPushInCell, true, ZvContentsCellMask},
    {ZvChangeGrayHighlight, true, ZvGrayBackgroundCellMask},
    {ZvChangeBackgroundCell, false, ZvBackgroundCellMask},
    {ZvChangeBackgroundHighlight, true, ZvBackgroundCellMask},
    {ZvChangeContentsCell, false, ZvContentsCellMask},
};
} // namespace

void ZvButtonCell::setCellAttribute(int32_t attribute, int32_t value)
{
    for (const MaskBit& entry : maskBits) {
        if (entry.attribute != attribute)
            continue;
        int32_t& mask = entry.highlights ? highlightsBy_ : showsStateBy_;
        // Any nonzero value sets the bit and leaves the others alone: with highlightsBy_ at 8,
        // setting ZvChangeGrayHighlight gives 8 | 4 = 12, and clearing it gives 8 again.
        mask = value ? (mask | entry.bit) : (mask & ~entry.bit);
        return;
    }
    ZvActionCell::setCellAttribute(attribute, value);
}

int32_t ZvButtonCell::cellAttribute(int32_t attribute)
{
    for (const MaskBit& entry : maskBits) {
        // The answer is 0 or 1, not the bit's own value, so it can be handed back to
        // setCellAttribute.
        if (entry.attribute == attribute)
            return ((entry.highlights ? highlightsBy_ : showsStateBy_) & entry.bit) != 0;
    }
    return ZvActionCell::cellAttribute(attribute);
}

bool ZvButtonCell::isOpaque()
{
    if (isTransparent() || !isBezeled())
        return false;
    return bezelStyle_ > ZvBezelRectangle;
}

void ZvButtonCell::setImagePosition(int32_t position)
{
    setCellAttribute(ZvCellStyle, position);
    setType(position != ZvNoImage ? ZvImageCellType : ZvTextCellType);
}

bool ZvButtonCell::takeThemeColours(const ZvDictionary* element, bool withFontOnColour, bool always)
{
    struct Role
    {
        ZvThemeAttribute attribute;
        // A pointer to member lets one loop compare and replace all six colours; a new role needs
        // only a row in the table below.
        ZvObjectPtr<ZvColor> ZvButtonCell::*slot;
    };
    static constexpr Role roles[] = {
        {ZvThemeAttribute::BackgroundColor, &ZvButtonCell::background_},
        {ZvThemeAttribute::FontColor, &ZvButtonCell::titleColour_},
        {ZvThemeAttribute::FontOnColor, &ZvButtonCell::alternateTitleColour_},
        {ZvThemeAttribute::AlternateColor, &ZvButtonCell::alternateBackground_},
        {ZvThemeAttribute::GrayColor, &ZvButtonCell::grayBackground_},
        {ZvThemeAttribute::BorderColor, &ZvButtonCell::border_},
    };
    bool changed = false;
    for (const Role& role : roles) {
        if (role.attribute == ZvThemeAttribute::FontOnColor && !withFontOnColour)
            continue;
        ZvColor* colour = ZvThemeColorOf(element, role.attribute);
        // A colour the element lacks leaves the slot as it was. Comparing by colour and not by
        // pointer keeps an equal colour in another object from counting as a change, which would
        // cost a needless redisplay.
        if (!colour || (!always && colour->isEqualToColor((this->*role.slot).get())))
            continue;
        (this->*role.slot).assign(colour);
        changed = true;
    }
    return changed;
}

bool ZvButtonCell::takeThemeFont(const ZvDictionary* element)
{
    ZvFont* font = ZvThemeFontOf(element);
    // The font is set in both cases, so an answer of false means that the fallback was used, not
    // that the font stayed the same.
    setFont(font ? font : ZvDefaultControlFont(0).get());
    return font != nullptr;
}

// Replaces both masks whole, so single bits set earlier through setCellAttribute are lost; set the
// type first and adjust attributes afterwards. Unknown types behave as momentary.
void ZvButtonCell::setButtonType(int32_t type)
{
    switch (type) {
    case ZvOnOffButton:
        highlightsBy_ = ZvBackgroundCellMask;
        showsStateBy_ = ZvBackgroundCellMask;
        break;
    case ZvToggleButton:
        highlightsBy_ = ZvGrayBackgroundCellMask;
        showsStateBy_ = ZvBackgroundCellMask;
        break;
    default:
        highlightsBy_ = ZvBackgroundCellMask;
        showsStateBy_ = 0;
        break;
    }
    setCellAttribute(ZvCellAttribute18, 1);
}

void ZvButtonCell::setBezelStyle(int32_t style)
{
    bezelStyle_ = style;
    // Drawing rebuilds the outline only when it is missing or its size differs, so without this
    // reset a new style at the same size would keep the old shape.
    bezelPath_ = nullptr;
}

void ZvButtonCell::drawWithFrame(const ZvRect& frame, ZvView* controlView)
{
    setControlView(controlView);
    if (isTransparent() || ZvRectIsEmpty(frame))
        return;
    // drawButtonInterior is not virtual; going through drawInteriorWithFrame gives a derived cell
    // the place to put its own drawing around it.
    drawInteriorWithFrame(frame, controlView);
}

void ZvButtonCell::drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView)
{
    drawButtonInterior(frame, controlView);
}

// Needs a current graphics context, which drawButtonInterior checks before calling. Each shape
// must have its bounds begin at the box's x and y, because moveBezelPathTo compares exactly those.
void ZvButtonCell::buildBezelPath(const ZvRect& box)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    ZvObjectPtr<ZvGraphicsPath> path;
    switch (bezelStyle_) {
    case ZvBezelCapsule: {
        path = context->newPath();
        // Two half circles, each a sweep of 180 degrees, are joined by straight edges. For a box
        // of 39 by 19 at 0.5, 0.5 the radius is 9.5 and the centres lie at x = 10 and x = 30, both
        // at y = 10.
        const float radius = box.height / 2;
        const float middle = ZvRectGetMidY(box);
        path->addArc({box.x + radius, middle}, radius, 90, 180);
        path->addArc({ZvRectGetMaxX(box) - radius, middle}, radius, 270, 180);
        path->closeFigure();
        break;
    }
    case ZvBezelCircle: {
        path = context->newPath();
        // The smaller side sets the size, and the circle sits at the box's origin, not in its
        // middle. A centred circle would be pulled back to the origin by moveBezelPathTo on the
        // same draw.
        const float radius = std::min(box.width, box.height) / 2;
        path->addArc({box.x + radius, box.y + radius}, radius, 0, 360);
        path->closeFigure();
        break;
    }
    case ZvBezelRoundedRect:
        path = context->roundedRectPath(box, roundedCornerRadius);
        break;
    case ZvBezelRectangle: {
        path = context->newPath();
        const float right = ZvRectGetMaxX(box);
        const float bottom = ZvRectGetMaxY(box);
        path->addLine({box.x, box.y}, {right, box.y});
        path->addLine({right, box.y}, {right, bottom});
        path->addLine({right, bottom}, {box.x, bottom});
        path->addLine({box.x, bottom}, {box.x, box.y});
        path->closeFigure();
        break;
    }
    // For any other style bezelPath_ stays null: drawing then fills the content rectangle, strokes
    // no border, and comes here again on the next draw.
    default:
        return;
    }
    if (!path)
        return;
    bezelPath_ = path;
}

// A knob moves with its value while keeping its size, so the kept path follows the frame.
void ZvButtonCell::moveBezelPathTo(const ZvRect& box)
{
    // The shift is measured from where the path is now, not from where it was first built, so
    // repeated moves do not add up. A path at 0.5, 0.5 for a box at 30.5, 0.5 is shifted by 30, 0.
    const ZvRect built = bezelPath_->bounds();
    if (built.x == box.x && built.y == box.y)
        return;
    ZvAffineTransform shift;
    shift.translate(box.x - built.x, box.y - built.y);
    bezelPath_->transform(shift);
}

void ZvButtonCell::drawButtonInterior(const ZvRect& frame, ZvView* controlView)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context || !controlView)
        return;
    // The early return stands before this save, so each save is matched by the restore at the end.
    context->saveGraphicsState();
    context->setShouldAntialias(true);
    ZvRect strokeBox = frame;
    ZvRectInset(strokeBox, strokeInset, strokeInset);
    const ZvRect content = drawingRectForBounds(frame);
    const bool flipped = controlView->isFlipped();
    int32_t position = imagePosition();

    // Only the size is compared; a change of position alone keeps the path and is dealt with by
    // moveBezelPathTo below.
    if (bezelPath_ && (bezelSize_.width != strokeBox.width || bezelSize_.height != strokeBox.height))
        bezelPath_ = nullptr;
    if (!bezelPath_ && isBezeled()) {
        buildBezelPath(strokeBox);
        bezelSize_ = strokeBox.size();
    }
    if (bezelPath_)
        moveBezelPathTo(strokeBox);

    const bool on = state() != ZvOffState;
    // Pressing a cell that is on removes the bits that already show its state. With both masks at
    // 8, as for ZvOnOffButton, pressed while off gives 8 and pressed while on gives 8 & ~8 = 0,
    // the plain look. ZvToggleButton has 4 and 8, so pressed gives 4, the grey fill, in either
    // state.
    int32_t look = 0;
    if (isHighlighted())
        look = on ? (highlightsBy_ & ~showsStateBy_) : highlightsBy_;
    else if (on)
        look = showsStateBy_;

    constexpr int32_t backgroundBits = ZvGrayBackgroundCellMask | ZvBackgroundCellMask;
    // The test asks whether the masks could ever change the background, not whether they do now. A
    // cell without a bezel thus paints its plain background again after release, covering the
    // pressed fill.
    if (isBezeled() || (highlightsBy_ & backgroundBits) || (showsStateBy_ & backgroundBits)) {
        ZvColor* fill = background_.get();
        if (look & ZvBackgroundCellMask)
            fill = alternateBackground_.get();
        else if (look & ZvGrayBackgroundCellMask)
            fill = grayBackground_.get();
        if (fill) {
            context->setColor(fill);
            if (bezelPath_)
                context->fillPath(bezelPath_.get());
            else
                context->fillRect(content);
        }
    }

    ZvImage* shownImage = image();
    ZvObjectPtr<ZvString> shownTitle = stringValue();
    // An alternate replaces the normal content only when there is one; the empty alternate title
    // set by the defaults leaves the normal title showing.
    if (look & ZvContentsCellMask) {
        if (alternateImage_)
            shownImage = alternateImage_.get();
        if (alternateTitle_ && alternateTitle_->length() > 0)
            shownTitle = alternateTitle_;
    }

    ZvSize imageSize;
    ZvSize titleSize;
    if (shownImage && position != ZvNoImage)
        imageSize = shownImage->size();
    if (shownTitle && position != ZvImageOnly) {
        // The font goes into the context before the title is measured, so that the size belongs to
        // this cell's font.
        context->setFont(font());
        titleSize = context->sizeOfString(shownTitle.get());
    }
    if (flipped && position == ZvImageBelow)
        position = ZvImageAbove;
    else if (flipped && position == ZvImageAbove)
        position = ZvImageBelow;

    ZvRect titleRect = content;
    ZvRect imageRect;
    bool hasTitle = true;
    bool hasImage = true;
    const float right = ZvRectGetMaxX(content);
    const float bottom = ZvRectGetMaxY(content);
    switch (position) {
    case ZvImageOnly:
        imageRect = content;
        hasTitle = false;
        break;
    // The image keeps its own width and the title gets the rest after the gap: in a content width
    // of 100 from x = 0, an image 16 wide leaves the title 82 from x = 18. ZvImageRight mirrors
    // this, with the image at 84 and the title from 0 to 82.
    case ZvImageLeft:
        imageRect = {content.x, content.y, imageSize.width, content.height};
        titleRect = {ZvRectGetMaxX(imageRect) + imageTitleGap, content.y, 0, content.height};
        titleRect.width = right - titleRect.x;
        break;
    case ZvImageRight:
        imageRect = {right - imageSize.width, content.y, imageSize.width, content.height};
        titleRect = {content.x, content.y, imageRect.x - imageTitleGap - content.x, content.height};
        break;
    case ZvImageBelow:
        titleRect = {content.x, content.y, content.width, titleSize.height};
        imageRect = {content.x, ZvRectGetMaxY(titleRect) + imageTitleGap, content.width, 0};
        imageRect.height = bottom - imageRect.y;
        break;
    case ZvImageAbove:
        titleRect = {content.x, bottom - titleSize.height, content.width, titleSize.height};
        imageRect = {content.x, content.y, content.width, titleRect.y - imageTitleGap - content.y};
        break;
    case ZvImageOverlaps:
        imageRect = content;
        break;
    // ZvNoImage and unknown positions end here, and the title keeps the whole content rectangle.
    default:
        hasImage = false;
        break;
    }

    // Stroked after the fill, which would otherwise cover the inner part of the line, and before
    // the image and title, which lie on top.
    if (isBezeled() && bezelPath_ && border_) {
        context->setColor(border_.get());
        context->strokePath(bezelPath_.get());
    }
    if (hasImage && shownImage) {
        // Centres the image: 16 wide in a rectangle from 0 to 40 it starts at 20 - 8 + 0.5 = 12.5.
        // The lower limit applies to the coordinate itself, so an image too large for a rectangle
        // at 0 starts at 0.5 and not at a negative place.
        float x = std::max(ZvRectGetMidX(imageRect) - imageSize.width / 2, 0.0f) + pixelCentre;
        float y = std::max(ZvRectGetMidY(imageRect) - imageSize.height / 2, 0.0f) + pixelCentre;
        if (flipped)
            y += imageSize.height;
        context->drawImage(shownImage, {x, y}, nullptr, false);
    }
    if (hasTitle && shownTitle) {
        // The title colour follows the alternate background alone; on the grey fill the normal
        // colour stays. Without a colour the title is drawn in whatever the context was last
        // given.
        ZvColor* colour = (look & ZvBackgroundCellMask) ? alternateTitleColour_.get() : titleColour_.get();
        if (colour)
            context->setColor(colour);
        drawTitle(shownTitle.get(), titleRect);
    }
    context->restoreGraphicsState();
}

} // namespace Zelvora::Gui
