// ZvClipView: the view that shows part of a larger document view; its bounds origin is the
// document point at its top left. Views that scroll a rectangle into view find their nearest
// clip view by class and ask it to scroll. Main thread.
#pragma once

#include "gui/ZvView.h"

namespace Zelvora::Gui {

class ZvClipView : public ZvView
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvClipView", &ZvView::classRecord};

    // Makes the point (in the clip view's coordinates, constrained to the document) its
    // bounds origin.
    virtual void scrollToPoint(ZvPoint point) = 0;

    const CLASSINFO* classInfo() const override { return &classRecord; }

protected:
    ZvClipView() = default;
};

} // namespace Zelvora::Gui
