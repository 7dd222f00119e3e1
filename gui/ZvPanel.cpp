/*
 * Paints a themed panel: a rounded background, then for a titled panel the title bar, the lit
 * focus bars and the title text on top. initWithFrame sets fallback colours and then lets
 * applyTheme replace those the theme supplies, and drawRect reads the result. A panel must have
 * been through initWithFrame before it is titled, themed or drawn, because the title cell is made
 * there.
 */
#include "gui/ZvPanel.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvThemeValues.h"

namespace Zelvora::Gui {

namespace {
constexpr float cornerRadius = 4;
constexpr float titleInset = 3;
constexpr float squareCornersFrom = 6;
} // namespace

ZvPanel* ZvPanel::alloc() { return ZvNew("ZvPanel::alloc", [] { return new ZvPanel; }); }

ZvObjectPtr<ZvPanel> ZvPanel::panelWithFrame(const ZvRect& frame)
{
    ZvPanel* panel = alloc();
    if (!panel->initWithFrame(frame)) {
        // alloc hands over a reference; it is given up here on failure and passed to the returned
        // pointer by adopt on success.
        panel->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvPanel>::adopt(panel);
}

ZvPanel::~ZvPanel() = default;
const CLASSINFO* ZvPanel::classInfo() const { return &classRecord; }

ZvView* ZvPanel::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    // The cell must exist before applyTheme runs, since a panel starts out titled and applyTheme
    // then sets the cell's font.
    titleCell_ = ZvCell::cellWithString(ZvString::string().get());
    background_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    titleBar_ = ZvColor::colorWithCalibratedRed(1, 1, 1, 1);
    fontColour_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    applyTheme(ZvTheme::currentTheme());
    return this;
}

void ZvPanel::setTitle(ZvString* title) { titleCell_->setStringValue(title); }

void ZvPanel::setFocusMask(uint32_t mask)
{
    // Keeps the low 16 bits, though drawRect tests only the first six.
    focusMask_ = mask & 0xFFFFu;
    setNeedsDisplay(true);
}

void ZvPanel::drawRect(const ZvRect&)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    context->saveGraphicsState();
    const ZvRect box = bounds();
    context->setColor(background_.get());
    context->fillRoundedRect(box, cornerRadius);
    if (titled_) {
        const ZvRect bar{box.x, box.y, box.width, titleBarHeight};
        context->setColor(titleBar_.get());
        context->fillRoundedRect(bar, cornerRadius);
        // Squares the bar's far corners, where it meets the panel body: with a height of 16 this
        // fills from 6 to 16, covering the 4-unit rounding there and leaving the corners at box.y
        // round.
        context->fillRect({box.x, box.y + squareCornersFrom, box.width, titleBarHeight - squareCornersFrom});
        if (focusMask_) {
            for (int32_t n = 0; n < focusColourCount; ++n) {
                // Each lit colour fills the whole bar, so a later one is painted over an earlier
                // one. Mask 5 (binary 101) paints entry 0, then entry 2; an entry without a colour
                // is skipped.
                if ((focusMask_ >> n) & 1u && focus_[static_cast<size_t>(n)]) {
                    context->setColor(focus_[static_cast<size_t>(n)].get());
                    context->fillRoundedRect(bar, cornerRadius);
                }
            }
        }
        context->setColor(fontColour_.get());
        titleCell_->drawWithFrame({box.x + titleInset, box.y, box.width - 2 * titleInset, titleBarHeight}, this);
    }
    context->restoreGraphicsState();
}

void ZvPanel::applyTheme(ZvTheme* theme)
{
    ZvDictionary* element = ZvThemeElementOf(theme, ZvThemeElement::Panel);
    if (!element)
        return;
    bool changed = ZvTakeThemeColor(element, ZvThemeAttribute::BackgroundColor, background_);
    if (titled_) {
        // The |= form, unlike ||, runs each call even when a colour has already changed.
        changed |= ZvTakeThemeColor(element, ZvThemeAttribute::TitleBarColor, titleBar_);
        changed |= ZvTakeThemeColor(element, ZvThemeAttribute::FontColor, fontColour_);
        static constexpr ZvThemeAttribute focusAttributes[focusColourCount] = {
            ZvThemeAttribute::FocusColor1, ZvThemeAttribute::FocusColor2, ZvThemeAttribute::FocusColor3,
            ZvThemeAttribute::FocusColor4, ZvThemeAttribute::FocusColor5, ZvThemeAttribute::FocusColor6};
        for (int32_t n = 0; n < focusColourCount; ++n)
            changed |= ZvTakeThemeColor(element, focusAttributes[n], focus_[static_cast<size_t>(n)]);
        if (ZvFont* font = ZvThemeFontOf(element)) {
            titleCell_->setFont(font);
            setNeedsDisplay(true);
            return;
        }
        titleCell_->setFont(ZvDefaultControlFont(ZvFontStyleBold).get());
    }
    if (changed)
        setNeedsDisplay(true);
}

} // namespace Zelvora::Gui
