// Small builders the panels share: a control made at a fixed frame with its action, tag and
// autoresizing, added to its panel; binding and theming of a list of controls; and the check
// that a panel runs on the thread that made it. Main thread only.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "gui/ZvButton.h"
#include "gui/ZvGeometry.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvTextField.h"

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <thread>

class ZvController;

namespace Zelvora::Gui {
class ZvActionTarget;
class ZvControl;
class ZvView;
} // namespace Zelvora::Gui

namespace ZvPanelControls {

// Send masks of sendActionOn.
inline constexpr uint32_t kSendOnDown = 1;
inline constexpr uint32_t kSendOnUp = 2;
inline constexpr uint32_t kSendOnBoth = 3;

Zelvora::ZvObjectPtr<Zelvora::ZvString> text(const char16_t* characters);

// The controller as the target of controls; null for none.
Zelvora::Gui::ZvActionTarget* targetOf(ZvController* controller) noexcept;

struct ButtonSpec
{
    Zelvora::Gui::ZvRect frame;
    const char16_t* title = nullptr;
    int32_t action = 0;
    int32_t tag = -1;
    int32_t type = 2;
    int32_t cellStyle = 2;
    uint32_t sendOn = kSendOnDown;
    uint32_t mask = 0;
    bool bezeled = true;
    // The cell draws a frame.
    bool bordered = false;
};

// A button made as `spec` describes, added to `panel`; empty when the toolkit refuses it.
Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton> addButton(Zelvora::Gui::ZvView* panel, const ButtonSpec& spec);

// A left-aligned (unless told) label with its text, added to `panel`. `element` names the theme
// element whose colours the field takes (null: "Text Field").
Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTextField> addLabel(Zelvora::Gui::ZvView* panel, const Zelvora::Gui::ZvRect& frame,
                                                         const char16_t* characters, uint32_t mask = 0,
                                                         int32_t alignment = 0, const char16_t* element = nullptr);

struct SliderSpec
{
    Zelvora::Gui::ZvRect frame;
    bool horizontal = false;
    bool confirmReset = false;
    int32_t action = 1003;
    int32_t tag = -1;
    float minimum = 0;
    float maximum = 0;
    float value = 0;
    uint32_t mask = 0;
};

// A fader whose value and reset value start at `value`, added to `panel`.
Zelvora::ZvObjectPtr<Zelvora::Gui::ZvSliderIndicator> addSlider(Zelvora::Gui::ZvView* panel, const SliderSpec& spec);

// Adopts a freshly allocated view and initialises it with the frame; empty when that fails.
template <class T>
Zelvora::ZvObjectPtr<T> adoptInitialised(T* fresh, const Zelvora::Gui::ZvRect& frame)
{
    auto view = Zelvora::ZvObjectPtr<T>::adopt(fresh);
    if (!view->initWithFrame(frame))
        return {};
    return view;
}

// Which edge of a control stays where it is when the control changes its width.
enum class KeptEdge { Left, Right };

// Gives the view that width, keeping the edge where it is (and its y and height).
void setWidthKeeping(Zelvora::Gui::ZvView* view, float width, KeptEdge keep);

// The width the widest of the titles needs on the button (see ZvButton::widthToShow), at least
// `least`.
float widthForTitles(Zelvora::Gui::ZvButton* button, std::initializer_list<const char16_t*> titles, float least);

// The width the widest of the buttons' own titles needs (see ZvButton::widthToShow), at least
// `least`.
float widthForTitles(std::initializer_list<Zelvora::Gui::ZvButton*> buttons, float least);

// Each present control gets the target (null allowed).
void setTargets(Zelvora::Gui::ZvActionTarget* target, std::initializer_list<Zelvora::Gui::ZvControl*> controls);

// A button state from a flag, and the flag of a state.
inline int32_t stateOf(bool on) noexcept { return on ? 1 : 0; }
inline bool isOn(const Zelvora::ZvObjectPtr<Zelvora::Gui::ZvButton>& button)
{
    return button && button->state() != 0;
}

// Remembers the thread that made a panel; debug builds stop a call from any other.
class ThreadCheck
{
public:
    void check() const noexcept { assert(std::this_thread::get_id() == owner_); }

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

} // namespace ZvPanelControls
