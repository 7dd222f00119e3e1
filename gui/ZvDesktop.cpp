/*
 * Fills a window's root view with one colour taken from the theme. Initialising stores black first
 * and then asks the theme, so drawing has a colour even when the theme supplies none.
 */
#include "gui/ZvDesktop.h"

#include "gui/ZvGraphics.h"

namespace Zelvora::Gui {

ZvDesktop* ZvDesktop::alloc() { return ZvNew("ZvDesktop::alloc", [] { return new ZvDesktop; }); }

ZvObjectPtr<ZvDesktop> ZvDesktop::desktop()
{
    ZvDesktop* view = alloc();
    view->init();
    return ZvObjectPtr<ZvDesktop>::adopt(view);
}

ZvView* ZvDesktop::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    background_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    applyTheme(ZvTheme::currentTheme());
    return this;
}

void ZvDesktop::applyTheme(ZvTheme* theme)
{
    if (!theme)
        return;
    ZvObject* value = theme->attribute(ZvThemeElement::Desktop, ZvThemeAttribute::BackgroundColor);
    if (!value || !value->isKindOfClass(&ZvColor::classRecord))
        return;
    auto* colour = static_cast<ZvColor*>(value);
    // A grey answers false to every comparison, so a grey theme colour is taken and redrawn on
    // each call.
    if (colour->isEqualToColor(background_.get()))
        return;
    background_.assign(colour);
    setNeedsDisplay(true);
}

void ZvDesktop::drawRect(const ZvRect& rect)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    // Smoothing is off for the fill and is switched on afterwards, whatever it was before.
    context->setShouldAntialias(false);
    context->setColor(background_.get());
    context->fillRect(rect);
    context->setShouldAntialias(true);
}

const CLASSINFO* ZvDesktop::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
