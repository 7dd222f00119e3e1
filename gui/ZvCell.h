// ZvCell: the light-weight object that holds a control's value and look, draws it and tracks
// the mouse for it; the control (ZvControl) is the view around it. The base keeps a string and
// an object value, a state, a text title or an image with a font, attribute bits and the mask
// that says when the action is sent. Owned by its control; main thread only.
//
//     ZvObjectPtr<ZvCell> cell = ZvCell::cellWithString(title.get());
//     cell->setAlignment(ZvCellAlignCentre);
//     cell->drawWithFrame(bounds, control);
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"
#include "gui/ZvEvent.h"
#include "gui/ZvFont.h"
#include "gui/ZvGeometry.h"
#include "gui/ZvImage.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvView;
class ZvMenu;
class ZvActionTarget;

enum ZvCellType : int32_t
{
    ZvNullCellType = 0,
    ZvTextCellType = 1,
    ZvImageCellType = 2,
};

enum ZvCellState : int32_t
{
    ZvMixedState = -1,
    ZvOffState = 0,
    ZvOnState = 1,
};

enum ZvCellAlignment : int32_t
{
    ZvCellAlignLeft = 0,
    ZvCellAlignRight = 1,
    ZvCellAlignCentre = 2,
};

// Attributes of setCellAttribute / cellAttribute.
enum ZvCellAttribute : int32_t
{
    ZvCellDisabled = 0,
    ZvCellStateAttribute = 1,
    ZvCellEditable = 2,
    ZvCellHighlighted = 4,
    ZvCellIsBordered = 9,
    ZvCellStyleSix = 10,
    ZvCellStyleTwoOrThree = 11,
    ZvCellStyleTwoOrFour = 12,
    ZvCellAllowsMixedState = 15,
    ZvCellStyle = 16,            // the button cell's image position
    ZvCellAttribute17 = 17,      // transparent (buttons) / draws background (text fields)
    ZvCellAttribute18 = 18,      // set by every button-type change
};

// Bits of the send-action mask.
enum ZvSendActionMask : uint32_t
{
    ZvSendOnLeftMouseDown = 1,
    ZvSendOnLeftMouseUp = 2,
    ZvTrackRightMouseDown = 4,
    ZvContinuousMask = 0x40000,
};

class ZvCell : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvCell", &ZvObject::classRecord};

    static ZvCell* alloc();
    // A new text cell after initTextCell, holding its only reference.
    static ZvObjectPtr<ZvCell> cellWithString(ZvString* string);

    // ---- Virtual operations, in slot order.
    virtual ZvCell* init();
    // Type image with style 1, the system font, send-action mask 2.
    virtual ZvCell* initImageCell(ZvImage* image);
    // Type text, the system font, send-action mask 2.
    virtual ZvCell* initTextCell(ZvString* string);
    // A string becomes the string value (object value valid); anything else its description.
    virtual void setObjectValue(ZvObject* object);
    // Null unless the object value is a string.
    virtual ZvObjectPtr<ZvObject> objectValue();
    virtual bool hasValidObjectValue();
    virtual void setIntValue(int32_t value);
    virtual int32_t intValue();
    virtual void setStringValue(ZvString* string);
    virtual ZvObjectPtr<ZvString> stringValue();
    virtual void setDoubleValue(double value);
    virtual double doubleValue();
    virtual void setFloatValue(float value);
    virtual float floatValue();
    virtual void setDefaultValue(float value);
    virtual float defaultValue();
    virtual void setCellAttribute(int32_t attribute, int32_t value);
    virtual int32_t cellAttribute(int32_t attribute);
    virtual void setType(int32_t type);
    virtual void setEnabled(bool flag);
    virtual void setBezeled(bool flag);
    virtual bool isOpaque();
    virtual bool allowsMixedState();
    virtual int32_t nextState();
    virtual void setAllowsMixedState(bool flag);
    virtual void setNextState();
    virtual void setState(int32_t value);
    virtual int32_t state();
    virtual void setAlignment(int32_t value);
    virtual void setFont(ZvFont* font);
    virtual ZvObjectPtr<ZvString> title();
    virtual void setTitle(ZvString* string);
    virtual void setAction(int32_t code);
    virtual int32_t action();
    virtual void setTarget(ZvActionTarget* target);
    virtual ZvActionTarget* target();
    virtual void setContinuous(bool flag);
    // Answers the previous mask.
    virtual uint32_t sendActionOn(uint32_t mask);
    virtual bool sendsActionOn(uint32_t mask);
    virtual void setImage(ZvImage* image);
    virtual void setTag(int32_t value);
    virtual int32_t tag();
    virtual void setMenu(ZvMenu* menu);
    virtual ZvMenu* menu();
    // The tracking loop of every control (see ZvCell.cpp); true when it ended with the mouse
    // up where it counts.
    virtual bool trackMouse(ZvEvent* event, const ZvRect& cellFrame, ZvView* controlView, bool untilMouseUp);
    virtual bool isPointInCell(ZvPoint point, ZvView* controlView);
    virtual bool continueTracking(ZvPoint lastPoint, ZvPoint currentPoint, ZvView* controlView);
    virtual void stopTracking(ZvPoint lastPoint, ZvPoint currentPoint, ZvView* controlView, bool mouseIsUp);
    virtual bool prefersTrackingUntilMouseUp();
    virtual ZvSize cellSize();
    virtual ZvRect drawingRectForBounds(const ZvRect& rect);
    virtual void drawWithFrame(const ZvRect& frame, ZvView* controlView);
    virtual void drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView);
    virtual ZvView* controlView();
    virtual void setControlView(ZvView* view);
    virtual void highlight(bool flag, const ZvRect& frame, ZvView* controlView);
    virtual void setHighlighted(bool flag);

    // ---- Non-virtual.
    ZvImage* image() const noexcept { return image_.get(); }
    ZvFont* font() const noexcept { return font_.get(); }
    bool acceptsFirstResponder() const noexcept { return !hasFlag(disabledBit) && !hasFlag(refusesFirstResponderBit); }
    void setRefusesFirstResponder(bool flag) noexcept { setFlag(refusesFirstResponderBit, flag); }
    bool isEnabled() const noexcept { return !hasFlag(disabledBit); }
    bool isBezeled() const noexcept { return hasFlag(bezeledBit); }
    bool isEditable() const noexcept { return hasFlag(editableBit); }
    bool isSelectable() const noexcept { return hasFlag(selectableBit) || hasFlag(editableBit); }
    bool isHighlighted() const noexcept { return hasFlag(highlightedBit); }
    bool isPressed() const noexcept { return pressed_ != 0; }
    int32_t type() const noexcept { return static_cast<int32_t>((flags_ >> typeShift) & 3u); }
    int32_t alignment() const noexcept { return static_cast<int32_t>((flags_ >> alignmentShift) & 7u); }
    uint32_t sendActionMask() const noexcept { return sendActionMask_; }
    // The modifier flags of the last tracked press.
    uint32_t trackedModifierFlags() const noexcept { return modifierFlags_; }
    // Draws the string in the cell's font, vertically centred and aligned, in the current colour.
    void drawTitle(const ZvString* string, const ZvRect& rect);

    // The window's field editor for a text cell: placed in the frame (3 in, 1 down, 12
    // narrower, 2 lower) as a subview of the control, given the cell's alignment, editable and
    // selectable flags and an empty selection, made first responder; and taken away again.
    void positionFieldEditor(const ZvRect& frame, ZvView* controlView, ZvView* editor);
    ZvView* setUpFieldEditorAttributes(ZvView* editor);
    // Only for a text cell with a view and an editor.
    void editWithFrame(const ZvRect& frame, ZvView* controlView, ZvView* editor, ZvObject* delegate,
                       int32_t selectionStart, int32_t selectionLength);
    void endEditing(ZvView* editor);


    const CLASSINFO* classInfo() const override;
    ~ZvCell() override;

protected:
    ZvCell() = default;

    static constexpr uint32_t highlightedBit = 1;
    static constexpr uint32_t disabledBit = 2;
    static constexpr uint32_t editableBit = 3;
    static constexpr uint32_t refusesFirstResponderBit = 7;
    static constexpr uint32_t bezeledBit = 9;
    static constexpr uint32_t alignmentShift = 12;
    static constexpr uint32_t selectableBit = 15;
    static constexpr uint32_t mixedStateBit = 16;
    static constexpr uint32_t objectValueValidBit = 17;
    static constexpr uint32_t typeShift = 18;
    static constexpr uint32_t styleShift = 20;
    static constexpr uint32_t attribute17Bit = 27;
    static constexpr uint32_t attribute18Bit = 28;

    bool hasFlag(uint32_t bit) const noexcept { return (flags_ >> bit) & 1u; }
    void setFlag(uint32_t bit, bool on) noexcept
    {
        if (on)
            flags_ |= 1u << bit;
        else
            flags_ &= ~(1u << bit);
    }
    int32_t style() const noexcept { return static_cast<int32_t>((flags_ >> styleShift) & 7u); }
    void setStyle(int32_t style) noexcept
    {
        flags_ = (flags_ & ~(7u << styleShift)) | ((static_cast<uint32_t>(style) & 7u) << styleShift);
    }
    // The state without any normalising (attribute 1, the button cell's values).
    void storeState(int32_t value) noexcept { state_ = value; }
    // The shared part of both inits: type, system font, send-action mask 2.
    void initCommon(int32_t type);
    // Sends the action through the control view (when it is a control).
    void sendActionThrough(ZvView* controlView);

private:
    uint32_t flags_ = 0;
    int32_t state_ = ZvOffState;
    uint8_t pressed_ = 0;
    ZvObjectPtr<ZvString> stringValue_;
    ZvObjectPtr<ZvImage> image_;
    ZvObjectPtr<ZvFont> font_;
    ZvObjectPtr<ZvObject> objectValue_;
    float defaultValue_ = 0;
    uint32_t modifierFlags_ = 0;
    uint32_t sendActionMask_ = 0;
};

} // namespace Zelvora::Gui

