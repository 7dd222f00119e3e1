/*
 * Feeds controls mouse input, reads back what they drew and swaps the current theme for part of a
 * test. Moves and releases wait in Qt's event queue while press builds a toolkit event and hands
 * it straight to the window, so a drag has to be posted before its press. Both theme scopes hold a
 * reference to the old theme and give it back through setCurrentTheme when they end, so nested
 * scopes must end in reverse order.
 */
#include "tests/gui/ControlFixture.h"

#include "foundation/ZvDictionary.h"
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

ZvObjectPtr<ZvColor> argbColour(uint32_t argb)
{
    // 0x80FF0000 gives red 1, green and blue 0 and alpha 128/255, about 0.5.
    return ZvColor::colorWithCalibratedRed(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                                           (argb & 0xFF) / 255.0f, (argb >> 24) / 255.0f);
}

ThemeBuilder::ThemeBuilder() : theme(ZvObjectPtr<ZvTheme>::adopt(ZvTheme::alloc())) {}

ThemeBuilder& ThemeBuilder::set(ZvThemeElement element, ZvThemeAttribute attribute, ZvObject* value)
{
    auto* elements = static_cast<ZvMutableDictionary*>(theme->elements());
    ZvString* name = ZvThemeElementName(element);
    // The first attribute of an element makes its dictionary; later ones join it.
    if (!elements->objectForKey(name))
        elements->setObjectForKey(ZvMutableDictionary::dictionaryWithCapacity(8).get(), name);
    static_cast<ZvMutableDictionary*>(elements->objectForKey(name))->setObjectForKey(value, ZvThemeAttributeName(attribute));
    return *this;
}

void ThemeBuilder::makeCurrent()
{
    saved_ = ZvObjectPtr<ZvTheme>(ZvTheme::currentTheme());
    // The copy gives its own reference away, so theme still holds one.
    ZvTheme::setCurrentTheme(ZvObjectPtr<ZvTheme>(theme).detach());
    current_ = true;
}

ThemeBuilder::~ThemeBuilder()
{
    // A null saved_ can also mean that no theme was current, so the flag decides.
    if (current_)
        ZvTheme::setCurrentTheme(saved_.detach());
}

bool nearColour(QRgb actual, QRgb expected, int tolerance)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance && std::abs(qGreen(actual) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

namespace {
void post(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    // No button causes a move; the held ones travel in buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button,
                                                        buttons, modifiers));
}
} // namespace

void ControlFixture::postDrag(QPoint at, Qt::KeyboardModifiers modifiers)
{
    post(widget.get(), QEvent::MouseMove, at, Qt::LeftButton, modifiers);
}

void ControlFixture::postRelease(QPoint at, Qt::KeyboardModifiers modifiers)
{
    post(widget.get(), QEvent::MouseButtonRelease, at, Qt::NoButton, modifiers);
}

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
