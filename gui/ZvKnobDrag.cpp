/*
 * Turns a left press on a knob into value changes and actions on the control, through a nested
 * event loop that returns when the button comes up. The press records the distance from pointer to
 * knob centre, and each pass adds it back so that the knob keeps its place under the pointer.
 * Normal moves map that position to a value, while fine moves step from the control's current
 * value by direction alone. The caller sets the bounds and valueForPoint before the press.
 */
#include "gui/ZvKnobDrag.h"

#include "gui/ZvControl.h"
#include "gui/ZvWindow.h"
#include "platform/PlatformKeyboard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvora::Gui {

namespace {
// Left down, left up, dragged and modifier changes.
constexpr uint32_t dragMask = 0x4083;
} // namespace

bool ZvKnobFineModeHeld()
{
    return Platform::isModifierKeyDown(Platform::ModifierKey::Shift)
        && !Platform::isModifierKeyDown(Platform::ModifierKey::Control);
}

float ZvCutToTenths(float value) noexcept
{
    // A sum of tenths lands a rounding step beside its tenth (2.3f + 0.1f is 2.39999986f):
    // within a few steps of a whole tenth the value is that tenth, not the one below.
    const float tenths = value * 10.0f;
    const float nearest = std::round(tenths);
    // The tolerance grows with the value, as float spacing does. 0.29 is 2.9 tenths, too far from
    // 3, so it cuts to 0.2, and -0.29 cuts to -0.2.
    const float whole = std::fabs(tenths - nearest) <= 4.0f * std::numeric_limits<float>::epsilon() * std::fabs(nearest)
                            ? nearest
                            : std::trunc(tenths);
    // Adding zero turns the -0 left by a small negative such as -0.05 into plain 0.
    return whole * 0.1f + 0.0f;
}

float ZvKnobDrag::press(ZvControl* control, ZvEvent* event, const ZvRect& knob, float fineStep, bool keepGrabOffset)
{
    const ZvPoint centre{ZvRectGetMidX(knob), ZvRectGetMidY(knob)};
    const float atCentre = ZvCutToTenths(valueForPoint(centre));
    const float grabOffset = control->floatValue() - atCentre;
    if (!ZvKnobFineModeHeld()) {
        const float wanted = keepGrabOffset ? atCentre + grabOffset : atCentre;
        if (control->floatValue() != atCentre + grabOffset) {
            control->setFloatValue(wanted);
            control->sendAction(control->action(), control->target());
        }
    } else {
        finePerStep = fineStep;
    }
    const ZvPoint pointer = control->convertPointFromView(event->locationInWindow(), nullptr);
    start = horizontal ? centre.x : centre.y;
    // With the centre at 50 and the pointer at 53 this is -3, so a pointer later at 60 counts as
    // 57.
    grab = start - (horizontal ? pointer.x : pointer.y);
    track(control);
    return grabOffset;
}

void ZvKnobDrag::track(ZvControl* control)
{
    // An action sent below may release the control, so the loop keeps its own reference.
    ZvObjectPtr<ZvView> hold(control);
    float previous = start;
    float direction = 0;
    for (;;) {
        // Asked anew on each pass, since an action may have taken the control out of its window.
        ZvObjectPtr<ZvWindow> window(control->window());
        if (!window)
            return;
        ZvObjectPtr<ZvEvent> event = window->nextEventMatchingMask(dragMask, true);
        if (event) {
            // Only the latest queued position counts, unless a release is among them.
            while (event->type() != ZvLeftMouseUp) {
                ZvObjectPtr<ZvEvent> later = window->nextEventMatchingMask(dragMask, true);
                if (!later)
                    break;
                event = std::move(later);
            }
        } else {
            event = window->nextEventMatchingMask(dragMask, false);
            if (!event)
                return;   // the window went away or the program quits
        }
        const ZvPoint point = control->convertPointFromView(event->locationInWindow(), nullptr);
        const float along = (horizontal ? point.x : point.y) + grab;
        if (ZvKnobFineModeHeld()) {
            if (event->type() == ZvLeftMouseUp)
                return;   // a release ends the drag; only moves step
            // An event without movement along the axis repeats the last direction; until the first
            // movement the direction is 0 and the step adds nothing.
            if (along != previous) {
                const bool towardsHigh = horizontal ? along > previous : along < previous;
                direction = towardsHigh ? 1.0f : -1.0f;
            }
            const float value = std::clamp(control->floatValue() + finePerStep * direction * fineSign,
                                           std::min(lowBound, highBound), std::max(lowBound, highBound));
            control->setFloatValue(value);
            control->sendAction(control->action(), control->target());
        } else if (along != previous) {
            // Both coordinates carry the position, so valueForPoint may read either axis. The
            // result depends on the position alone, so the first normal move after fine mode
            // discards the fine steps.
            const float value = ZvCutToTenths(valueForPoint({along, along}));
            if (value != control->floatValue()) {
                control->setFloatValue(value);
                control->sendAction(control->action(), control->target());
            }
        }
        previous = along;
        if (event->type() == ZvLeftMouseUp)
            return;
    }
}

} // namespace Zelvora::Gui
