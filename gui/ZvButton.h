// ZvButton: the push button of every panel (momentary, on/off, toggle, image, capsule or
// circular), a thin control around a ZvButtonCell; ZvPopUpButton offers a list of titles in a
// pop-up menu and shows the chosen one. Both take their colours and font from the theme and
// never take keyboard focus. Main thread only.
//
//     ZvObjectPtr<ZvButton> play = ZvButton::buttonWithFrame({4, 20, 40, 20});
//     play->setButtonType(ZvOnOffButton);
//     play->setTarget(controller); play->setAction(kPlay); play->sendActionOn(2);
#pragma once

#include "foundation/ZvArray.h"
#include "gui/ZvButtonCell.h"
#include "gui/ZvControl.h"
#include "gui/ZvPopUpButtonCell.h"
#include "gui/ZvTheme.h"

namespace Zelvora::Gui {

class ZvButton : public ZvControl
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvButton", &ZvControl::classRecord};

    static ZvButton* alloc();
    // A button after initWithFrame; null inside when it failed.
    static ZvObjectPtr<ZvButton> buttonWithFrame(const ZvRect& frame);

    // A button cell titled "Button" that refuses first responder, then the current theme.
    ZvView* initWithFrame(const ZvRect& rect) override;

    // ---- Virtual operations, in slot order.
    virtual void setNextState();
    virtual int32_t state();
    virtual void setBezeled(bool flag);
    // Takes the "Button" colours that differ and the font (Tahoma 11 without one); redisplays
    // when a colour changed or a font was found.
    virtual void applyTheme(ZvTheme* theme);

    // Each forwards to the cell and redisplays.
    void setCellStyle(int32_t style);
    void setButtonType(int32_t type);
    void setImage(ZvImage* image);
    void setImageMode(int32_t mode);
    void setTitle(ZvString* title);
    // Nothing at all, not even a redisplay, when the state is already that value.
    void setState(int32_t value);
    ZvButtonCell* buttonCell() { return static_cast<ZvButtonCell*>(cell()); }
    // The frame width that shows the title whole in the button's font, inside its bezel; 0
    // without a font. Buttons whose titles outgrow a fixed width are sized from it.
    float widthToShow(const ZvString* title);

    const CLASSINFO* classInfo() const override;

protected:
    ZvButton() = default;
};

class ZvPopUpButton : public ZvButton
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPopUpButton", &ZvButton::classRecord};

    static ZvPopUpButton* alloc();
    static ZvObjectPtr<ZvPopUpButton> popUpButtonWithFrame(const ZvRect& frame, bool pullsDown);

    ZvView* init() override;
    ZvView* initWithFrame(const ZvRect& rect) override;
    // A pop-up cell with an empty title replaces the button cell and takes the theme's
    // "Button" colours (not "Font On Color") and font without comparing.
    virtual ZvPopUpButton* initWithFrame(const ZvRect& frame, bool pullsDown);

    // None of these redisplays.
    void addItemWithTitle(const ZvString* title);
    void addItemsWithTitles(const ZvArray* titles);
    int32_t indexOfSelectedItem() const;
    void selectItemAtIndex(int32_t index);
    void selectItemWithTitle(const ZvString* title);
    ZvObjectPtr<ZvString> titleOfSelectedItem() const;
    ZvPopUpButtonCell* popUpCell() const noexcept { return popUpCell_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvPopUpButton() override;

protected:
    ZvPopUpButton() = default;

private:
    ZvObjectPtr<ZvPopUpButtonCell> popUpCell_;
};

} // namespace Zelvora::Gui
