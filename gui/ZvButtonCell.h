// ZvButtonCell: the cell of every button and the base of the pop-up and knob cells. Keeps an
// on/off/mixed state, a bezel outline in one of four shapes, six colours, a title and an
// alternate title, an image and its position, and draws them by two masks: how the cell looks
// while pressed (highlights-by) and while on (shows-state-by). Owned by its control; main
// thread only.
//
//     ZvObjectPtr<ZvButtonCell> cell = ZvButtonCell::buttonCell();   // "Button"
//     cell->setButtonType(ZvOnOffButton);
//     cell->setBezelStyle(ZvBezelRoundedRect);
#pragma once

#include "gui/ZvActionCell.h"
#include "gui/ZvColor.h"
#include "gui/ZvGraphicsPath.h"
#include "foundation/ZvDictionary.h"

namespace Zelvora::Gui {

enum ZvBezelStyle : int32_t
{
    ZvBezelCapsule = 0,
    ZvBezelCircle = 1,
    ZvBezelRoundedRect = 2,
    ZvBezelRectangle = 3,
};

// Bits of the highlights-by and shows-state-by masks.
enum ZvCellLookMask : int32_t
{
    ZvContentsCellMask = 1,
    ZvGrayBackgroundCellMask = 4,
    ZvBackgroundCellMask = 8,
};

enum ZvButtonType : int32_t
{
    ZvMomentaryButton = 0,
    ZvOnOffButton = 1,
    ZvToggleButton = 2,
};

enum ZvImagePosition : int32_t
{
    ZvNoImage = 0,
    ZvImageOnly = 1,
    ZvImageLeft = 2,
    ZvImageRight = 3,
    ZvImageBelow = 4,
    ZvImageAbove = 5,
    ZvImageOverlaps = 6,
};

// Button attributes beside the cell's: each one bit of the two masks.
enum ZvButtonAttribute : int32_t
{
    ZvChangeGrayCell = 3,
    ZvPushInCell = 5,
    ZvChangeGrayHighlight = 6,
    ZvChangeBackgroundCell = 7,
    ZvChangeBackgroundHighlight = 8,
    ZvChangeContentsCell = 13,
};

class ZvButtonCell : public ZvActionCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvButtonCell", &ZvActionCell::classRecord};

    static ZvButtonCell* alloc();
    // A new cell after init.
    static ZvObjectPtr<ZvButtonCell> buttonCell();

    // initTextCell with "Button".
    ZvCell* init() override;
    ZvCell* initImageCell(ZvImage* image) override;
    ZvCell* initTextCell(ZvString* string) override;
    // The value is the state: a number sets it from its integer, another object sets on, null off.
    void setObjectValue(ZvObject* object) override;
    ZvObjectPtr<ZvObject> objectValue() override;
    bool hasValidObjectValue() override { return true; }
    void setIntValue(int32_t value) override;
    int32_t intValue() override;
    void setDoubleValue(double value) override;
    double doubleValue() override;
    void setFloatValue(float value) override;
    float floatValue() override;
    void setCellAttribute(int32_t attribute, int32_t value) override;
    int32_t cellAttribute(int32_t attribute) override;
    bool isOpaque() override;
    void drawWithFrame(const ZvRect& frame, ZvView* controlView) override;
    void drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView) override;
    // Cell attribute 16; any position but 0 makes an image cell, 0 a text cell.
    virtual void setImagePosition(int32_t position);

    int32_t imagePosition() { return cellAttribute(ZvCellStyle); }
    void setButtonType(int32_t type);
    void setBezelStyle(int32_t style);
    int32_t bezelStyle() const noexcept { return bezelStyle_; }
    void setHighlightsBy(int32_t mask) noexcept { highlightsBy_ = mask; }
    void setShowsStateBy(int32_t mask) noexcept { showsStateBy_ = mask; }
    int32_t highlightsBy() const noexcept { return highlightsBy_; }
    int32_t showsStateBy() const noexcept { return showsStateBy_; }
    bool isTransparent() { return cellAttribute(ZvCellAttribute17) != 0; }
    void setTransparent(bool flag) { setCellAttribute(ZvCellAttribute17, flag); }
    void setAlternateTitle(ZvString* title) { alternateTitle_.assign(title); }
    ZvString* alternateTitle() const noexcept { return alternateTitle_.get(); }
    void setAlternateImage(ZvImage* image) { alternateImage_.assign(image); }

    // Colours: retained; the same object changes nothing.
    void setTitleColor(ZvColor* colour) { titleColour_.assign(colour); }
    void setAlternateTitleColor(ZvColor* colour) { alternateTitleColour_.assign(colour); }
    void setBackgroundColor(ZvColor* colour) { background_.assign(colour); }
    void setAlternateBackgroundColor(ZvColor* colour) { alternateBackground_.assign(colour); }
    void setGrayBackgroundColor(ZvColor* colour) { grayBackground_.assign(colour); }
    void setBorderColor(ZvColor* colour) { border_.assign(colour); }
    ZvColor* titleColor() const noexcept { return titleColour_.get(); }
    ZvColor* alternateTitleColor() const noexcept { return alternateTitleColour_.get(); }
    ZvColor* backgroundColor() const noexcept { return background_.get(); }
    ZvColor* alternateBackgroundColor() const noexcept { return alternateBackground_.get(); }
    ZvColor* grayBackgroundColor() const noexcept { return grayBackground_.get(); }
    ZvColor* borderColor() const noexcept { return border_.get(); }
    // Takes the theme element's colours for the six roles ("Font Color" the title, "Font On
    // Color" the alternate title, "Alternate Color" the alternate background, "Gray Color" the
    // gray background), each only when not equal to the current one unless `always`; answers
    // whether any was taken.
    bool takeThemeColours(const ZvDictionary* element, bool withFontOnColour, bool always);
    // The element's font, else Tahoma 11; answers whether the element had one.
    bool takeThemeFont(const ZvDictionary* element);

    // The outline of the last draw (null before, or after a style change).
    ZvGraphicsPath* bezelPath() const noexcept { return bezelPath_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvButtonCell() override;

protected:
    ZvButtonCell() = default;
    // The defaults every button init sets after the base init.
    void initButtonDefaults();
    // The bezel, background, title and image as the masks say (the pop-up cell reuses it
    // inside its own clip).
    void drawButtonInterior(const ZvRect& frame, ZvView* controlView);

private:
    void buildBezelPath(const ZvRect& strokeRect);
    void moveBezelPathTo(const ZvRect& strokeRect);

    ZvObjectPtr<ZvString> alternateTitle_;
    ZvObjectPtr<ZvImage> alternateImage_;
    int32_t highlightsBy_ = 0;
    int32_t showsStateBy_ = 0;
    int32_t bezelStyle_ = ZvBezelCapsule;
    ZvObjectPtr<ZvColor> titleColour_;
    ZvObjectPtr<ZvColor> alternateTitleColour_;
    ZvObjectPtr<ZvColor> background_;
    ZvObjectPtr<ZvColor> alternateBackground_;
    ZvObjectPtr<ZvColor> grayBackground_;
    ZvObjectPtr<ZvColor> border_;
    ZvObjectPtr<ZvGraphicsPath> bezelPath_;
    ZvSize bezelSize_;   // the stroke rectangle the path was built for
};

} // namespace Zelvora::Gui
