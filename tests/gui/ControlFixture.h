// Shared pieces of the control tests: a target that records the actions it gets, a window
// fixture that presses with queued drags (moves and the release are posted first, then the
// press is dispatched, so the tracking loop finds them), and a scope without a current theme.
#pragma once

#include "gui/ZvActionTarget.h"
#include "gui/ZvControl.h"
#include "gui/ZvTheme.h"
#include "tests/gui/GuiFixture.h"

#include <QImage>
#include <QPoint>

#include <functional>
#include <vector>

namespace TestGui {

class ActionRecorder final : public Zelvora::Gui::ZvActionTarget
{
public:
    bool performAction(int32_t action, Zelvora::ZvObject* sender) override
    {
        actions.push_back(action);
        senders.push_back(sender);
        if (onAction)
            onAction();
        return true;
    }
    std::vector<int32_t> actions;
    std::vector<Zelvora::ZvObject*> senders;
    std::function<void()> onAction;
};

// Clears the current theme for its lifetime and puts the old one back.
class NoThemeScope
{
public:
    NoThemeScope();
    ~NoThemeScope();
    NoThemeScope(const NoThemeScope&) = delete;
    NoThemeScope& operator=(const NoThemeScope&) = delete;

private:
    Zelvora::Gui::ZvTheme* saved_;
};

// Colour from 0xAARRGGBB.
Zelvora::ZvObjectPtr<Zelvora::Gui::ZvColor> argbColour(uint32_t argb);

// A theme holding only the elements added to it.
struct ThemeBuilder
{
    ThemeBuilder();
    ThemeBuilder& set(Zelvora::Gui::ZvThemeElement element, Zelvora::Gui::ZvThemeAttribute attribute,
                      Zelvora::ZvObject* value);
    // Makes it the current theme for the builder's lifetime (the old one comes back after).
    void makeCurrent();
    ~ThemeBuilder();

    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTheme> theme;

private:
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvTheme> saved_;
    bool current_ = false;
};

// Channel closeness for antialiased or blended pixels.
bool nearColour(QRgb actual, QRgb expected, int tolerance = 3);

class ControlFixture : public WindowFixture
{
protected:
    // Posts a move with the left button held / a release, at window coordinates.
    void postDrag(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void postRelease(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Dispatches a press (type 0 or 4) at window coordinates through the window.
    void press(QPoint at, int32_t type = 0);
    // Draws what is marked and answers the pixel at window coordinates.
    QRgb pixelAt(int x, int y);
    // Adds the control to the content view and marks it for its first display.
    void place(Zelvora::Gui::ZvView* view)
    {
        content()->addSubview(view);
        view->setNeedsDisplay(true);
    }
};

} // namespace TestGui
