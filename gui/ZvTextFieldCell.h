// ZvTextFieldCell: draws a text field: an optional background, an optional bezel (a filled
// rectangle, a capsule or an outline) and the text in its colours. Owned by its ZvTextField;
// main thread only.
//
//     cell->setBezeled(true);
//     cell->setBezelStyle(ZvTextFieldBezelFilled);   // after setBezeled: switches the background on
#pragma once

#include "gui/ZvActionCell.h"
#include "gui/ZvColor.h"

#include <cstdint>

namespace Zelvora::Gui {

enum ZvTextFieldBezelStyle : int32_t
{
    ZvTextFieldBezelOutline = 0,   // any value other than 1 and 2 outlines
    ZvTextFieldBezelFilled = 1,
    ZvTextFieldBezelCapsule = 2,
};

class ZvTextFieldCell : public ZvActionCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTextFieldCell", &ZvCell::classRecord};

    static ZvTextFieldCell* alloc();
    // A new cell after initTextCell.
    static ZvObjectPtr<ZvTextFieldCell> cellWithString(ZvString* string);

    // A text cell: black text, a white background that is not drawn, a grey border.
    ZvCell* initTextCell(ZvString* string) override;
    // True only when the background is drawn, fully opaque and not inside a capsule.
    bool isOpaque() override;
    // Inset by 0 without a bezel, by 2 for a filled or capsule bezel, by 1 for an outline.
    ZvRect drawingRectForBounds(const ZvRect& rect) override;
    void drawWithFrame(const ZvRect& frame, ZvView* controlView) override;
    // The title in the text colour.
    void drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView) override;

    // Retained; the same object again changes nothing.
    void setBackgroundColor(ZvColor* colour);
    ZvColor* backgroundColor() const noexcept { return background_.get(); }
    void setTextColor(ZvColor* colour);
    ZvColor* textColor() const noexcept { return text_.get(); }
    ZvColor* borderColor() const noexcept { return border_.get(); }
    // A filled or capsule style on a bezeled cell also switches the background on.
    void setBezelStyle(int32_t style);
    int32_t bezelStyle() const noexcept { return bezelStyle_; }
    // Attribute 17: the cell draws its background.
    bool drawsBackground() const noexcept { return hasFlag(attribute17Bit); }
    void setDrawsBackground(bool flag) noexcept { setFlag(attribute17Bit, flag); }

    const CLASSINFO* classInfo() const override;
    ~ZvTextFieldCell() override;

protected:
    ZvTextFieldCell() = default;

private:
    int32_t bezelStyle_ = ZvTextFieldBezelOutline;
    ZvObjectPtr<ZvColor> background_;
    ZvObjectPtr<ZvColor> text_;
    ZvObjectPtr<ZvColor> border_;
};

} // namespace Zelvora::Gui
