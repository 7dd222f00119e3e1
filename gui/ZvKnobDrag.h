// The drag of a fader knob, shared by the slider and the level meter: it follows the pointer
// along one axis in steps of 0.1, or in fine steps while Shift (and no Ctrl) is held, until the
// left button comes up. Queued moves are coalesced to the latest. Main thread, inside the
// control's mouseDown.
#pragma once

#include "gui/ZvEvent.h"
#include "gui/ZvGeometry.h"

#include <functional>

namespace Zelvora::Gui {

class ZvControl;

struct ZvKnobDrag
{
    bool horizontal = false;
    // Value change per event in fine mode, and its sign for a pointer moving towards higher
    // values (right, or up).
    float finePerStep = 0;
    float fineSign = 1;
    // The value range, in either order.
    float lowBound = 0;
    float highBound = 0;
    // Knob centre minus pointer along the axis, taken at the press.
    float grab = 0;
    // The knob centre along the axis at the press.
    float start = 0;
    // The value for a point along the axis (already offset by the grab).
    std::function<float(ZvPoint)> valueForPoint;

    // A left press on a control whose knob lies at `knob`: grabs the knob where it was
    // pressed; without Shift (or with Ctrl) puts the value on the tenth under the knob's
    // centre (plus the grab offset when `keepGrabOffset`) and sends when it changed; with
    // Shift alone takes `fineStep` as the fine step. Then tracks the drag. Answers the grab
    // offset (value minus the value at the knob's centre).
    float press(ZvControl* control, ZvEvent* event, const ZvRect& knob, float fineStep, bool keepGrabOffset);
    // Runs until the left button is up or the window gives no more events. Each change sets
    // the control's float value and sends its action.
    void track(ZvControl* control);
};

// Shift held without Ctrl: the fine mode of a knob drag.
bool ZvKnobFineModeHeld();

// Cuts toward zero to a whole number of tenths; a value within float rounding of a tenth
// gives that tenth.
float ZvCutToTenths(float value) noexcept;

} // namespace Zelvora::Gui
