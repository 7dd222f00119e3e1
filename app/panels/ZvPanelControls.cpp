/*
 * Turns plain specs into controls on a panel and applies changes to whole lists of controls. The
 * three add functions take the same path: make the control at its frame, hand back the empty
 * pointer if that fails, set its properties, and add it to the panel last. The width functions and
 * setTargets skip null controls, so a panel can pass its members without checking whether their
 * creation succeeded.
 */
#include "app/panels/ZvPanelControls.h"

#include "app/ZvController.h"
#include "gui/ZvControl.h"
#include "gui/ZvView.h"

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace ZvPanelControls {

ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// The conversion to the base class needs the full ZvController type, which the header only
// declares. A null controller stays null.
ZvActionTarget* targetOf(ZvController* controller) noexcept { return controller; }

ZvObjectPtr<ZvButton> addButton(ZvView* panel, const ButtonSpec& spec)
{
    ZvObjectPtr<ZvButton> button = ZvButton::buttonWithFrame(spec.frame);
    if (!button)
        return button;
    button->setAutoresizingMask(spec.mask);
    button->setBezeled(spec.bezeled);
    // The attribute is only ever switched on here; with false the cell keeps whatever it was
    // created with.
    if (spec.bordered)
        button->cell()->setCellAttribute(ZvCellIsBordered, 1);
    button->setCellStyle(spec.cellStyle);
    button->setButtonType(spec.type);
    if (spec.title)
        button->setTitle(text(spec.title).get());
    button->setAction(spec.action);
    button->setTag(spec.tag);
    button->sendActionOn(spec.sendOn);
    panel->addSubview(button.get());
    return button;
}

ZvObjectPtr<ZvTextField> addLabel(ZvView* panel, const ZvRect& frame, const char16_t* characters, uint32_t mask,
                                  int32_t alignment, const char16_t* element)
{
    // The temporary string lives until the end of this statement, so the raw pointer stays valid
    // for the call.
    ZvObjectPtr<ZvTextField> field =
        ZvTextField::textFieldWithFrame(frame, element ? text(element).get() : nullptr);
    if (!field)
        return field;
    field->setAutoresizingMask(mask);
    field->setStringValue(text(characters).get());
    field->setAlignment(alignment);
    panel->addSubview(field.get());
    return field;
}

ZvObjectPtr<ZvSliderIndicator> addSlider(ZvView* panel, const SliderSpec& spec)
{
    ZvObjectPtr<ZvSliderIndicator> slider =
        ZvSliderIndicator::sliderWithFrame(spec.frame, spec.horizontal, spec.confirmReset);
    if (!slider)
        return slider;
    slider->setAutoresizingMask(spec.mask);
    slider->setAction(spec.action);
    slider->setTag(spec.tag);
    // The limits go in before the value, so the value is set against the final range.
    slider->setMinValue(spec.minimum);
    slider->setMaxValue(spec.maximum);
    slider->setFloatValue(spec.value);
    slider->setRawFloat(spec.value);
    panel->addSubview(slider.get());
    return slider;
}

void setWidthKeeping(ZvView* view, float width, KeptEdge keep)
{
    if (!view)
        return;
    ZvRect place = view->frame();
    if (place.width == width)
        return;
    // With x 100 and width 80, a new width of 60 moves x to 120, and the right edge stays at 180.
    if (keep == KeptEdge::Right)
        place.x += place.width - width;
    place.width = width;
    view->setFrame(place);
}

float widthForTitles(ZvButton* button, std::initializer_list<const char16_t*> titles, float least)
{
    float width = least;
    if (!button)
        return width;
    // For least 60, titles needing 40 and 72 give 72, while titles needing 40 and 52 give 60.
    for (const char16_t* title : titles)
        width = std::max(width, button->widthToShow(text(title).get()));
    return width;
}

float widthForTitles(std::initializer_list<ZvButton*> buttons, float least)
{
    float width = least;
    for (ZvButton* button : buttons) {
        // Each button is measured with its own present title, where the overload above measures
        // many titles on one button.
        if (button)
            width = std::max(width, button->widthToShow(button->buttonCell()->stringValue().get()));
    }
    return width;
}

void setTargets(ZvActionTarget* target, std::initializer_list<ZvControl*> controls)
{
    for (ZvControl* control : controls) {
        if (control)
            control->setTarget(target);
    }
}

} // namespace ZvPanelControls
