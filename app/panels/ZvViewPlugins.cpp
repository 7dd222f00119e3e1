/*
 * Builds two identical effect rows, 50 units apart, each with a pop-up and an Edit and a Bypass
 * button. Construction makes the controls with their action codes and tags, setController aims
 * them at a target, and the controller then pushes menus, selections and button states in through
 * the slot-numbered setters. The three arrays share one index, the slot. An entry is null when its
 * control could not be made.
 */
#include "app/panels/ZvViewPlugins.h"

#include "app/ZvController.h"
#include "app/ZvPlayerParameters.h"
#include "foundation/ZvArray.h"
#include "gui/ZvPopUpButtonCell.h"
#include "gui/ZvTheme.h"

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {
// Edit and Bypass, unless a title needs more.
constexpr float kButtonWidth = 40;
} // namespace

ZvViewPlugins* ZvViewPlugins::alloc() { return new ZvViewPlugins; }

ZvObjectPtr<ZvViewPlugins> ZvViewPlugins::viewPluginsWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

ZvView* ZvViewPlugins::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setTitle(text(u"Plugins").get());
    setAutoresizingMask(2);
    for (int32_t n = 0; n < kSlotCount; ++n) {
        // Slot 1 repeats slot 0 shifted by 50: its pop-up starts at 22 + 50 = 72 and its buttons
        // at 44 + 50 = 94.
        const float y = 50 * float(n);
        ZvObjectPtr<ZvPopUpButton> popUp = ZvPopUpButton::popUpButtonWithFrame({5, 22 + y, 87, 15}, false);
        if (popUp) {
            popUp->setAlignment(0);
            popUp->setAction(1006);
            // Both pop-ups carry this same tag, unlike the buttons below, so the tag alone does
            // not tell the slots apart.
            popUp->setTag(PlayerParameter_VstSelect);
            // The slot number rides in the reset value: a pop-up's own value is its selection.
            popUp->setRawFloat(float(n));
            addSubview(popUp.get());
        }
        popUps_[size_t(n)] = popUp;
        // Bordered buttons whose action goes on release.
        bypass_[size_t(n)] = addButton(this, {.frame = {52, 44 + y, kButtonWidth, 17}, .title = u"Bypass",
                                              .action = 1002, .tag = int32_t(PlayerParameter_VstByPass1) + n,
                                              .sendOn = kSendOnUp, .bezeled = false, .bordered = true});
        // The tag counts up from the first slot's parameter, so slot 1 sends
        // PlayerParameter_VstEdit1 + 1. This and the Bypass tag rely on the parameters of the two
        // slots being consecutive.
        edit_[size_t(n)] = addButton(this, {.frame = {5, 44 + y, kButtonWidth, 17}, .title = u"Edit", .action = 1001,
                                            .tag = int32_t(PlayerParameter_VstEdit1) + n, .sendOn = kSendOnUp,
                                            .bezeled = false, .bordered = true});
    }
    fitToFont();
    return this;
}

void ZvViewPlugins::fitToFont()
{
    // The right edge stays at 52 + 40 = 92, level with the pop-up's 5 + 87 = 92. Growth to the
    // left eats into the 7 units that separate Bypass from Edit, which ends at 45.
    for (auto& bypass : bypass_)
        setWidthKeeping(bypass.get(), widthForTitles(bypass.get(), {u"Bypass"}, kButtonWidth), KeptEdge::Right);
    setNeedsDisplay(true);
}

ZvViewPlugins::~ZvViewPlugins() = default;

// The range test comes before the cast: a slot of -1 turned into size_t would be a huge index.
ZvPopUpButton* ZvViewPlugins::popUp(int32_t slot) const { return validSlot(slot) ? popUps_[size_t(slot)].get() : nullptr; }
ZvButton* ZvViewPlugins::bypassButton(int32_t slot) const
{
    return validSlot(slot) ? bypass_[size_t(slot)].get() : nullptr;
}
ZvButton* ZvViewPlugins::editButton(int32_t slot) const { return validSlot(slot) ? edit_[size_t(slot)].get() : nullptr; }

void ZvViewPlugins::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    for (int32_t n = 0; n < kSlotCount; ++n)
        setTargets(targetOf(controller), {popUps_[size_t(n)].get(), bypass_[size_t(n)].get(), edit_[size_t(n)].get()});
}

void ZvViewPlugins::setPluginMenus(ZvArray* names)
{
    thread_.check();
    if (!names)
        return;
    for (auto& popUp : popUps_) {
        if (popUp)
            popUp->addItemsWithTitles(names);
    }
}

void ZvViewPlugins::selectPlugin(int32_t slot, const ZvString* title)
{
    thread_.check();
    // validSlot must stand before the array access, since && stops at the first false operand.
    if (title && validSlot(slot) && popUps_[size_t(slot)])
        popUps_[size_t(slot)]->selectItemWithTitle(title);
}

ZvObjectPtr<ZvString> ZvViewPlugins::selectedPluginName(int32_t slot) const
{
    // The local variable hides the method of the same name, hence the explicit this.
    ZvPopUpButton* popUp = this->popUp(slot);
    return popUp ? popUp->titleOfSelectedItem() : nullptr;
}

void ZvViewPlugins::setBypassState(int32_t slot, bool on)
{
    thread_.check();
    // bypassButton answers null both for a slot out of range and for a button that was not made,
    // so one test covers the two cases.
    if (ZvButton* button = bypassButton(slot))
        button->setState(stateOf(on));
}

void ZvViewPlugins::setEditState(int32_t slot, bool on)
{
    thread_.check();
    if (ZvButton* button = editButton(slot))
        button->setState(stateOf(on));
}

bool ZvViewPlugins::isEditOn(int32_t slot)
{
    ZvButton* button = editButton(slot);
    // A missing button reads as off, and any state other than 0 reads as on.
    return button && button->state() != 0;
}

void ZvViewPlugins::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    for (int32_t n = 0; n < kSlotCount; ++n) {
        // The cast gives the list a single element type; a pop-up pointer beside two button
        // pointers would not deduce one.
        for (ZvButton* button : {static_cast<ZvButton*>(popUps_[size_t(n)].get()), bypass_[size_t(n)].get(),
                                 edit_[size_t(n)].get()}) {
            if (button)
                button->applyTheme(theme);
        }
    }
    // A theme may bring another font.
    fitToFont();
}
