/*
 * Records the control view before the base class draws, so anything asking for controlView()
 * during that drawing gets the current one.
 */
#include "gui/ZvActionCell.h"

namespace Zelvora::Gui {

ZvActionCell* ZvActionCell::alloc() { return ZvNew("ZvActionCell::alloc", [] { return new ZvActionCell; }); }
const CLASSINFO* ZvActionCell::classInfo() const { return &classRecord; }

void ZvActionCell::drawWithFrame(const ZvRect& frame, ZvView* controlView)
{
    controlView_ = controlView;
    ZvCell::drawWithFrame(frame, controlView);
}

} // namespace Zelvora::Gui
