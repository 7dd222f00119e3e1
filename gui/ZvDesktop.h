// ZvDesktop: the plain root view of a main window; paints the theme's desktop colour. Main
// thread.
#pragma once

#include "gui/ZvColor.h"
#include "gui/ZvTheme.h"
#include "gui/ZvView.h"

namespace Zelvora::Gui {

class ZvDesktop : public ZvView
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDesktop", &ZvView::classRecord};

    // A desktop after init (zero frame), in the current theme's colour.
    static ZvObjectPtr<ZvDesktop> desktop();
    static ZvDesktop* alloc();

    // Black, then the current theme.
    ZvView* initWithFrame(const ZvRect& rect) override;
    bool isOpaque() const override { return true; }
    void drawRect(const ZvRect& rect) override;
    // Takes "Desktop"/"Background Color" when it differs from the current colour, and then
    // needs display.
    virtual void applyTheme(ZvTheme* theme);

    ZvColor* backgroundColor() const noexcept { return background_.get(); }

    const CLASSINFO* classInfo() const override;

protected:
    ZvDesktop() = default;

private:
    ZvObjectPtr<ZvColor> background_;
};

} // namespace Zelvora::Gui
