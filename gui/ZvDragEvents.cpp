/*
 * Drains queued drag events without waiting, so a caller can skip stale pointer positions.
 */
#include "gui/ZvDragEvents.h"

namespace Zelvora::Gui {

ZvObjectPtr<ZvEvent> ZvTakeQueuedDragEvents(ZvWindow* window, bool& sawLeftUp)
{
    sawLeftUp = false;
    ZvObjectPtr<ZvEvent> latest;
    if (!window)
        return latest;
    // Keeps the window alive while events are taken from it.
    ZvObjectPtr<ZvWindow> hold(window);
    while (ZvObjectPtr<ZvEvent> next = window->nextEventMatchingMask(ZvLeftDragEventMask, true)) {
        latest = std::move(next);
        if (latest->type() == ZvLeftMouseUp) {
            sawLeftUp = true;
            break;
        }
    }
    return latest;
}

} // namespace Zelvora::Gui
