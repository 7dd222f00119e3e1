// Shared pieces of the toolkit tests: a view that fills itself and records its draws, and a
// fixture with a shown QWidget bound to a toolkit window.
#pragma once

#include "gui/ZvColor.h"
#include "gui/ZvView.h"
#include "gui/ZvWindow.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace TestGui {

inline void expectRect(const Zelvora::Gui::ZvRect& actual, const Zelvora::Gui::ZvRect& expected)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.width, expected.width);
    EXPECT_FLOAT_EQ(actual.height, expected.height);
}

// Fills whatever it is asked to draw with its colour; remembers each rectangle. Accepts first
// responder and key view status when told, and records the events and commands it gets.
class ColourView : public Zelvora::Gui::ZvView
{
public:
    static Zelvora::ZvObjectPtr<ColourView> make(const Zelvora::Gui::ZvRect& frame, uint32_t argb, bool opaque = false);

    void drawRect(const Zelvora::Gui::ZvRect& rect) override;
    bool isOpaque() const override { return opaque; }
    bool acceptsFirstResponder() override { return acceptsFirst; }
    bool canBecomeKeyView() override { return keyView; }
    void mouseDown(Zelvora::Gui::ZvEvent* event) override;
    void mouseUp(Zelvora::Gui::ZvEvent* event) override;
    void keyDown(Zelvora::Gui::ZvEvent* event) override;
    void performCommand(int32_t code, Zelvora::ZvObject* argument) override;

    void linkNextKeyView(ColourView* next)
    {
        setNextKeyView(next);
        next->setPreviousKeyView(this);
    }

    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvColor> colour;
    bool opaque = false;
    bool acceptsFirst = false;
    bool keyView = false;
    bool passKeysOn = false;
    std::vector<Zelvora::Gui::ZvRect> drawn;
    std::vector<Zelvora::ZvObjectPtr<Zelvora::Gui::ZvEvent>> events;
    std::vector<int32_t> commands;

private:
    ColourView() = default;
};

// A 240 x 160 widget, shown and bound, with a desktop as content view.
class WindowFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs Qt's queued events (display requests, paints) until none is left.
    void settle();
    // The widget's pixels as they are on screen.
    QImage screen();
    Zelvora::Gui::ZvView* content() const { return window->contentView(); }

    std::unique_ptr<QWidget> widget;
    Zelvora::ZvObjectPtr<Zelvora::Gui::ZvWindow> window;
};

} // namespace TestGui
