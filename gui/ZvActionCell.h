// ZvActionCell: a cell that carries what its control sends (target, action code, tag) and the
// control view it last drew into. Base of the button, pop-up, knob, track and text field
// cells. Owned by its control; main thread only.
#pragma once

#include "gui/ZvCell.h"

namespace Zelvora::Gui {

class ZvActionCell : public ZvCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvActionCell", &ZvCell::classRecord};

    static ZvActionCell* alloc();

    void setAction(int32_t code) override { action_ = code; }
    int32_t action() override { return action_; }
    // Not retained.
    void setTarget(ZvActionTarget* target) override { target_ = target; }
    ZvActionTarget* target() override { return target_; }
    void setTag(int32_t value) override { tag_ = value; }
    int32_t tag() override { return tag_; }
    // Remembers the view, then draws as every cell does.
    void drawWithFrame(const ZvRect& frame, ZvView* controlView) override;
    ZvView* controlView() override { return controlView_; }
    void setControlView(ZvView* view) override { controlView_ = view; }

    const CLASSINFO* classInfo() const override;

protected:
    ZvActionCell() = default;

private:
    int32_t tag_ = 0;
    ZvActionTarget* target_ = nullptr;   // not retained
    int32_t action_ = 0;
    ZvView* controlView_ = nullptr;      // not retained
};

} // namespace Zelvora::Gui
