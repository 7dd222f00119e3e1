/*
 * Builds a column of four buttons from a table and links them to the deck controller. The
 * controller becomes their target, sets their lit state through setButtonState and asks through
 * buttonState whether one is being pressed. The button array has more slots than buttons, so the
 * loops over it pass empty slots, which setTargets and applyTheme skip.
 */
#include "app/panels/ZvViewEffects.h"

#include "app/ZvController.h"
#include "app/ZvPlayerParameters.h"
#include "gui/ZvTheme.h"

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

ZvViewEffects* ZvViewEffects::alloc() { return new ZvViewEffects; }

ZvObjectPtr<ZvViewEffects> ZvViewEffects::viewEffectsWithFrame(const ZvRect& frame)
{ return ZvPanelControls::adoptInitialised(alloc(), frame); }

ZvView* ZvViewEffects::initWithFrame(const ZvRect& frame)
{
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setTitle(text(u"Effects").get());
    setAutoresizingMask(2);
    struct Row
    {
        const char16_t* title;
        int32_t action;
        int32_t tag;
        int32_t type;
        uint32_t sendOn;
    };
    // The row order is the index order of setButtonState and buttonState, so moving a row changes
    // which button an index means. The last three rows send on press and release, the first on
    // press alone.
    static constexpr Row kRows[kButtonCount] = {
        {u"Spin up/down", 1000, PlayerParameter_PitchFadeStep, 1, kSendOnDown},
        {u"Dump", 1009, kDumpButton, 2, kSendOnBoth},
        {u"Step +1 beat", 1009, PlayerParameter_JumpBeatForward, 2, kSendOnBoth},
        {u"Step -1 beat", 1009, PlayerParameter_JumpBeatBack, 2, kSendOnBoth},
    };
    for (int32_t i = 0; i < kButtonCount; ++i) {
        const Row& row = kRows[i];
        // The tops are 22, 46, 70 and 94, so the buttons touch and the last ends at 118.
        buttons_[size_t(i)] = addButton(this, {.frame = {5, 22 + 24 * float(i), 90, 24}, .title = row.title,
                                               .action = row.action, .tag = row.tag, .type = row.type,
                                               .sendOn = row.sendOn});
    }
    return this;
}

ZvViewEffects::~ZvViewEffects() = default;

ZvButton* ZvViewEffects::button(int32_t index) const
{
    // The bound is the array's six slots, so 4 and 5 pass the test and yield null from their empty
    // slots.
    return index >= 0 && index < int32_t(buttons_.size()) ? buttons_[size_t(index)].get() : nullptr;
}

void ZvViewEffects::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    for (auto& item : buttons_)
        setTargets(targetOf(controller), {item.get()});
}

void ZvViewEffects::setButtonState(int32_t index, bool on)
{
    thread_.check();
    if (index >= 0 && index < kButtonCount && buttons_[size_t(index)])
        buttons_[size_t(index)]->setState(stateOf(on));
}

bool ZvViewEffects::buttonState(int32_t index)
{
    thread_.check();
    // The upper bound is tested here and a negative index inside button(); both end as null and
    // answer false.
    ZvButton* item = index < kButtonCount ? button(index) : nullptr;
    // This reads the press in the cell, not the state, so setButtonState(0, true) alone does not
    // make it true.
    return item && item->cell()->isPressed();
}

void ZvViewEffects::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    for (auto& item : buttons_) {
        if (item)
            item->applyTheme(theme);
    }
}
