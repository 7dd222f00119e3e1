// ZvControl: the view that shows and edits a value through one cell. Value operations forward
// to the cell; the control adds the redisplay after a change, sends its action to a target and
// lets the cell track a press. Owns its cell; main thread only.
//
//     control->setTarget(controller);   // a ZvActionTarget, not retained
//     control->setAction(kVolumeChanged);
//     control->setTag(deckIndex);
#pragma once

#include "gui/ZvActionTarget.h"
#include "gui/ZvCell.h"
#include "gui/ZvText.h"
#include "gui/ZvView.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvControl : public ZvView
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvControl", &ZvView::classRecord};

    bool acceptsFirstResponder() override;
    // A left or right press: the cell tracks it (see ZvControl.cpp). Disabled: swallowed.
    void mouseDown(ZvEvent* event) override;
    ZvView* init() override;
    ZvView* initWithFrame(const ZvRect& rect) override;
    bool isOpaque() const override;
    void drawRect(const ZvRect& rect) override;

    // ---- Virtual operations, in slot order.
    virtual bool isEnabled();
    virtual void setEnabled(bool flag);
    virtual ZvCell* cell();
    virtual void setDoubleValue(double value);
    virtual float floatValue();
    virtual void setFloatValue(float value);
    // The reset value, kept in the cell's default value.
    virtual void setRawFloat(float value);
    virtual float rawFloat();
    virtual int32_t intValue();
    virtual void setIntValue(int32_t value);
    virtual void setAlignment(int32_t value);
    // Ends editing in the window's field editor when this control has it; false otherwise.
    virtual bool abortEditing();
    // The field editor's text while it edits for this control (its delegate, and first
    // responder); null otherwise.
    virtual ZvText* currentEditor();
    // Takes over the editor's text when the editor has not done so already.
    virtual void validateEditing();
    virtual void sizeToFit();
    // Only the control's own cell is drawn.
    virtual void drawCell(ZvCell* cell);
    virtual void drawCellInside(ZvCell* cell);
    virtual void updateCell(ZvCell* cell);
    virtual void updateCellInside(ZvCell* cell);
    virtual int32_t action();
    virtual void setAction(int32_t code);
    virtual ZvActionTarget* target();
    virtual void setTarget(ZvActionTarget* target);
    virtual int32_t tag();
    virtual void setTag(int32_t value);

    // ---- Non-virtual.
    // Keeps one reference; null allowed.
    void setCell(ZvCell* cell);
    // The target's performAction with this control as sender; false for a null target.
    bool sendAction(int32_t action, ZvActionTarget* target);
    uint32_t sendActionOn(uint32_t mask);
    void setStringValue(ZvString* string);
    ZvObjectPtr<ZvString> stringValue();

    const CLASSINFO* classInfo() const override;
    ~ZvControl() override;

protected:
    ZvControl() = default;

private:
    int32_t tag_ = -1;
    ZvObjectPtr<ZvCell> cell_;
};

} // namespace Zelvora::Gui
