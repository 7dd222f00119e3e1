/*
 * Gives toolkit tests a live window to draw in and a view that logs the draws, events and commands
 * reaching it. SetUp binds a toolkit window to a widget and waits for exposure; a test can then
 * add views, call settle() to run queued work, and check the logs or the pixels from screen().
 */
#include "tests/gui/GuiFixture.h"

#include "gui/ZvDesktop.h"
#include "gui/ZvGraphics.h"

#include <QCoreApplication>
#include <QTest>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace TestGui {

ZvObjectPtr<ColourView> ColourView::make(const ZvRect& frame, uint32_t argb, bool opaque)
{
    auto view = ZvObjectPtr<ColourView>::adopt(new ColourView);
    view->initWithFrame(frame);
    // Alpha is the top byte but is passed last: 0x80FF0000 gives red 1, green and blue 0, alpha
    // 128/255.
    view->colour = ZvColor::colorWithCalibratedRed(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                                                   (argb & 0xFF) / 255.0f, (argb >> 24) / 255.0f);
    view->opaque = opaque;
    return view;
}

void ColourView::drawRect(const ZvRect& rect)
{
    drawn.push_back(rect);
    ZvGraphics* context = ZvGraphics::currentContext();
    ASSERT_TRUE(context);
    context->setColor(colour.get());
    context->fillRect(rect);
}

void ColourView::mouseDown(ZvEvent* event) { events.emplace_back(event); }
void ColourView::mouseUp(ZvEvent* event) { events.emplace_back(event); }

void ColourView::keyDown(ZvEvent* event)
{
    events.emplace_back(event);
    // The event is already logged here, so a test sees it whether or not the base class gets it
    // too.
    if (passKeysOn)
        ZvView::keyDown(event);
}

void ColourView::performCommand(int32_t code, ZvObject* argument) { commands.push_back(code); }

void WindowFixture::SetUp()
{
    widget = std::make_unique<QWidget>();
    widget->resize(240, 160);
    window = ZvWindow::windowWithHandle(widget.get(), ZvBackingStoreBuffered);
    ASSERT_TRUE(window);
    ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
    window->setContentView(desktop.get());
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    settle();
}

void WindowFixture::TearDown()
{
    // The window was made from the raw widget pointer, so the fixture lets go of it before
    // destroying the widget.
    window.reset();
    widget.reset();
}

void WindowFixture::settle()
{
    // Handling one event can post another, hence several passes; the fixed count keeps a view that
    // constantly redraws from hanging the test.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The fixed format keeps pixel reads independent of the platform's pixmap depth.
QImage WindowFixture::screen() { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace TestGui
