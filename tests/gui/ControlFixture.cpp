#include "tests/gui/ControlFixture.h"

#include "gui/ZvEvent.h"

#include <QCoreApplication>
#include <QMouseEvent>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace TestGui {

NoThemeScope::NoThemeScope() : saved_(ZvTheme::currentTheme())
{
    if (saved_)
        saved_->retain();
    ZvTheme::setCurrentTheme(nullptr);
}

NoThemeScope::~NoThemeScope() { ZvTheme::setCurrentTheme(saved_); }

namespace {
void post(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button,
                                                        buttons, Qt::NoModifier));
}
} // namespace

void ControlFixture::postDrag(QPoint at) { post(widget.get(), QEvent::MouseMove, at, Qt::LeftButton); }
void ControlFixture::postRelease(QPoint at) { post(widget.get(), QEvent::MouseButtonRelease, at, Qt::NoButton); }

void ControlFixture::press(QPoint at, int32_t type)
{
    ZvObjectPtr<ZvEvent> event = ZvEvent::mouseEventWithType(type, float(at.x()), float(at.y()), 0, 0, window.get(), 1);
    window->sendEvent(event.get());
}

QRgb ControlFixture::pixelAt(int x, int y)
{
    window->displayIfNeeded();
    window->flushWindowIfNeeded();
    settle();
    return screen().pixel(x, y);
}

} // namespace TestGui
