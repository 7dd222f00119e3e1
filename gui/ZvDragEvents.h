// What the waveform controls share while they track a left drag: the mask of the events they
// wait for, and the catch-up on events already queued when a press is handled. Main thread.
#pragma once

#include "gui/ZvEvent.h"
#include "gui/ZvWindow.h"

#include <cstdint>

namespace Zelvora::Gui {

// Left down, left up and dragged.
inline constexpr uint32_t ZvLeftDragEventMask = (1u << ZvLeftMouseDown) | (1u << ZvLeftMouseUp) | (1u << ZvLeftMouseDragged);

// Takes the events of the mask already queued for the window without waiting and answers the
// latest (null when none, or without a window). Taking stops at a left release, which is then
// the answer and sets `sawLeftUp`.
ZvObjectPtr<ZvEvent> ZvTakeQueuedDragEvents(ZvWindow* window, bool& sawLeftUp);

} // namespace Zelvora::Gui
