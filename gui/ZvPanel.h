// ZvPanel: the framed area each section of the main window is built on. Paints a rounded
// rectangle in its background colour and, when titled, a 16-pixel title bar with the title
// and up to six focus bars; colours and title font come from the theme. The application's
// panels derive from it and add their controls as subviews. Main thread only.
#pragma once

#include "gui/ZvCell.h"
#include "gui/ZvColor.h"
#include "gui/ZvTheme.h"
#include "gui/ZvView.h"

#include <array>
#include <cstdint>

namespace Zelvora::Gui {

class ZvPanel : public ZvView
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPanel", &ZvView::classRecord};

    static constexpr int32_t focusColourCount = 6;
    static constexpr float titleBarHeight = 16;

    static ZvPanel* alloc();
    // A panel after initWithFrame.
    static ZvObjectPtr<ZvPanel> panelWithFrame(const ZvRect& frame);

    // Mid grey, white title bar, black text, then the current theme.
    ZvView* initWithFrame(const ZvRect& rect) override;
    bool isOpaque() const override { return false; }
    void drawRect(const ZvRect& rect) override;
    // Takes the theme's "Panel" colours that differ (only the background when untitled) and
    // the title font; redisplays when anything changed or a font was found.
    virtual void applyTheme(ZvTheme* theme);

    // Neither setter redisplays.
    void setTitle(ZvString* title);
    void setTitled(bool flag) noexcept { titled_ = flag ? 1 : 0; }
    bool isTitled() const noexcept { return titled_ != 0; }
    // Bit n shows focus colour n + 1; redisplays.
    void setFocusMask(uint32_t mask);
    uint32_t focusMask() const noexcept { return focusMask_; }
    ZvObjectPtr<ZvColor> backgroundColor() const { return background_; }
    ZvObjectPtr<ZvColor> fontColor() const { return fontColour_; }
    ZvObjectPtr<ZvColor> titleBarColor() const { return titleBar_; }
    ZvObjectPtr<ZvColor> focusColor(int32_t index) const { return focus_.at(static_cast<size_t>(index)); }
    ZvCell* titleCell() const noexcept { return titleCell_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvPanel() override;

protected:
    ZvPanel() = default;

private:
    ZvObjectPtr<ZvCell> titleCell_;
    uint8_t titled_ = 1;
    ZvObjectPtr<ZvColor> background_;
    ZvObjectPtr<ZvColor> titleBar_;
    ZvObjectPtr<ZvColor> fontColour_;
    std::array<ZvObjectPtr<ZvColor>, focusColourCount> focus_;
    uint32_t focusMask_ = 0;
};

} // namespace Zelvora::Gui
