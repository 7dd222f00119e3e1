/*
 * Joins a Qt widget to the toolkit's window in both directions. Qt events reach handleWidgetEvent
 * through a filter; it first lets marked views draw into the back buffer, then handles resizing,
 * focus and painting or passes keys and buttons on as toolkit events. Drawing shows up in two
 * steps: a flush ends the graphics context and schedules a repaint, and the later paint event
 * copies the pixels. While a caller tracks the mouse, nextEventMatchingMask puts a second filter
 * on the application, which queues moves and the left release for that caller. None of this runs
 * until attachToHandle has bound a widget.
 */
#include "gui/ZvWindowWin.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvKeyTranslation.h"
#include "gui/ZvQtString.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>

#include <cmath>

namespace Zelvora::Gui {

namespace {

QEvent::Type displayRequestType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Whole seconds, as the toolkit's events carry them.
double eventSeconds(quint64 milliseconds) { return double(milliseconds / 1000); }

// The widget's own filter: every event first reaches the window.
class WindowBinding final : public QObject
{
public:
    // Being a child of the widget, the filter is deleted along with it, and its destructor is how
    // the window learns that the widget has gone.
    WindowBinding(QWidget* widget, ZvWindowWin* window) : QObject(widget), window_(window)
    {
        widget->installEventFilter(this);
    }
    ~WindowBinding() override { window_->widgetDestroyed(); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != parent())
            return false;
        return window_->handleWidgetEvent(event);
    }

private:
    ZvWindowWin* window_;
};

// Installed on the application while a tracking loop waits: takes the widget's mouse moves
// and left releases before anyone else sees them.
class TrackingFilter final : public QObject
{
public:
    explicit TrackingFilter(ZvWindowWin* window) : window_(window) { qApp->installEventFilter(this); }
    ~TrackingFilter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Application filters run before a widget's own, so an event taken here does not reach
        // handleWidgetEvent, and a left release is not sent a second time as a plain mouse event.
        return window_->handleTrackingEvent(watched, event);
    }

private:
    ZvWindowWin* window_;
};

} // namespace

QSize ZvBackBufferSize(const std::vector<QSize>& screenSizes)
{
    QSize size(0, 0);
    // Width and height are taken separately: 1920x1080 beside 1080x1920 gives 1920x1920. An empty
    // list gives 0x0.
    for (const QSize& screen : screenSizes)
        size = size.expandedTo(screen);
    return size;
}

QRect ZvFlushRectangle(const ZvRect& dirty)
{
    // With x 10.25 and width 5.5 the left edge becomes 9 and the right edge 17, so the result is 8
    // wide and covers pixels 9 to 16.
    const int left = int(std::floor(dirty.x)) - 1;
    const int top = int(std::floor(dirty.y)) - 1;
    const int right = int(std::ceil(dirty.x + dirty.width)) + 1;
    const int bottom = int(std::ceil(dirty.y + dirty.height)) + 1;
    return QRect(left, top, right - left, bottom - top);
}

ZvWindowWin* ZvWindowWin::alloc() { return ZvNew("ZvWindowWin::alloc", [] { return new ZvWindowWin; }); }

ZvObjectPtr<ZvWindow> ZvWindow::windowWithHandle(QWidget* widget, int32_t backingType)
{
    return ZvObjectPtr<ZvWindow>::adopt(ZvWindowWin::alloc()->attachToHandle(widget, backingType));
}

ZvWindowWin::~ZvWindowWin()
{
    // The context is held by the base class and would outlive backBuffer_, which it draws into, so
    // it has to go first.
    releaseContext();
    if (binding_)
        delete binding_;
}

ZvWindowWin* ZvWindowWin::attachToHandle(QWidget* widget, int32_t backingType)
{
    setBackingType(backingType);
    if (binding_ || !widget)
        return ZvFailInit(this);
    widget_ = widget;
    retain(); // the binding's own reference, dropped when the widget goes
    binding_ = new WindowBinding(widget, this);
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->setAttribute(Qt::WA_NoSystemBackground);
    // A click on a view leaves the keyboard where it was, with a hosted control (a list, a text
    // box) of the window; the window has keys only when it is given them.
    widget->setFocusPolicy(Qt::NoFocus);
    ZvView::createContentView(this);
    std::vector<QSize> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->size());
    screens.push_back(widget->size());
    growBackBuffer(ZvBackBufferSize(screens));
    widget->update();
    return this;
}

void ZvWindowWin::widgetDestroyed()
{
    binding_ = nullptr;
    widget_ = nullptr;
    if (trackingLoop_)
        trackingLoop_->quit();
    // Comes last, because it may destroy this object.
    release(); // the binding's reference
}

void ZvWindowWin::growBackBuffer(QSize size)
{
    if (!backBuffer_.isNull() && backBuffer_.width() >= size.width() && backBuffer_.height() >= size.height())
        return;
    // Neither side ever shrinks: a 1920x1080 buffer asked for 800x1200 becomes 1920x1200. The
    // floor of 1x1 avoids a null image, which cannot be painted on.
    const QSize grown = size.expandedTo(backBuffer_.size()).expandedTo(QSize(1, 1));
    QImage buffer(grown, QImage::Format_ARGB32_Premultiplied);
    buffer.fill(Qt::black);
    if (!backBuffer_.isNull()) {
        // A context drawing into the old buffer must not outlive it.
        releaseContext();
        QPainter copy(&buffer);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(0, 0, backBuffer_);
    }
    backBuffer_ = std::move(buffer);
}

ZvSize ZvWindowWin::contentSize() const
{
    if (!widget_)
        return {};
    return {float(widget_->width()), float(widget_->height())};
}

ZvPoint ZvWindowWin::convertBaseToScreen(ZvPoint point) const
{
    if (!widget_)
        return point;
    const QPoint screen = widget_->mapToGlobal(QPoint(int(point.x), int(point.y)));
    return {float(screen.x()), float(screen.y())};
}

ZvPoint ZvWindowWin::convertScreenToBase(ZvPoint point) const
{
    if (!widget_)
        return point;
    const QPoint local = widget_->mapFromGlobal(QPoint(int(point.x), int(point.y)));
    return {float(local.x()), float(local.y())};
}

void ZvWindowWin::setViewsNeedDisplay(bool flag)
{
    ZvWindow::setViewsNeedDisplay(flag);
    // The event carries no work of its own: handleWidgetEvent runs the display pass before it
    // looks at the type, so this only makes sure that some event comes. displayRequested_ stays
    // set until it arrives, so marking fifty views in a row posts once.
    if (flag && !displayRequested_ && widget_) {
        displayRequested_ = true;
        QCoreApplication::postEvent(widget_.data(), new QEvent(displayRequestType()));
    }
}

void ZvWindowWin::makeContextIfNeeded(bool withoutPixelOffset)
{
    if (ZvGraphics::currentContext() || backBuffer_.isNull())
        return;
    context_ = ZvObjectPtr<ZvGraphics>::adopt(ZvGraphicsWin::create()->initWithDevice(&backBuffer_, withoutPixelOffset));
    ZvGraphics::setCurrentContext(context_.get());
}

void ZvWindowWin::flushWindow()
{
    // dirtyRect_ is left as it is here, so what was drawn while flushing is disabled is still
    // there for the next flush that goes through.
    if (isFlushWindowDisabled())
        return;
    // The context must have finished painting before Qt copies from the buffer.
    releaseContext();
    if (widget_ && !ZvRectIsEmpty(dirtyRect_))
        widget_->update(ZvFlushRectangle(dirtyRect_));
    dirtyRect_ = ZvZeroRect;
}

void ZvWindowWin::flushWindowIfNeeded()
{
    if (!isFlushWindowDisabled() && (dirtyRect_.width != 0 || dirtyRect_.height != 0))
        flushWindow();
}

void ZvWindowWin::paintFromBuffer(QEvent* event)
{
    auto* paint = static_cast<QPaintEvent*>(event);
    QPainter painter(widget_.data());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : paint->region())
        painter.drawImage(rect, backBuffer_, rect);
}

bool ZvWindowWin::handleWidgetEvent(QEvent* event)
{
    // Handlers can destroy the widget, and with it the binding's reference; this one keeps the
    // object alive until the method returns.
    ZvObjectPtr<ZvWindow> hold(this);
    // Runs before the event is handled, so a paint event copies freshly drawn pixels. The widget
    // may be gone after the pass, hence the test that follows.
    if (isAutodisplay() && viewsNeedDisplay())
        displayIfNeeded();
    if (!widget_)
        return false;
    const QEvent::Type type = event->type();
    if (type == displayRequestType()) {
        displayRequested_ = false;
        return true;
    }
    switch (type) {
    case QEvent::Resize: {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        // The buffer grows before the content view is resized, so the next display pass has room
        // for the whole widget.
        growBackBuffer(size);
        if (ZvView* content = contentView()) {
            content->setFrameSize({float(size.width()), float(size.height())});
            content->setNeedsDisplay(true);
        }
        return false;
    }
    case QEvent::FocusIn:
        if (!isKeyWindow() && canBecomeKeyWindow())
            becomeKeyWindow();
        return false;
    case QEvent::FocusOut:
        resignKeyWindow();
        return false;
    case QEvent::Paint:
        paintFromBuffer(event);
        // Consumed, so the widget's own paintEvent does not run after the copy.
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        sendKeyEvent(event);
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        sendMouseEvent(event);
        // Left to the widget as well, unlike keys. Mouse moves become toolkit events only in a
        // tracking loop.
        return false;
    default:
        return false;
    }
}

void ZvWindowWin::sendMouseEvent(QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    ZvFeedPlatformKeyboard(mouse->modifiers());
    const bool left = mouse->button() == Qt::LeftButton;
    const bool right = mouse->button() == Qt::RightButton;
    int32_t type = -1;
    int32_t clicks = 1;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        type = left ? ZvLeftMouseDown : right ? ZvRightMouseDown : -1;
        break;
    case QEvent::MouseButtonDblClick:
        // Qt turns the second press into this event; for the right button it stays a press.
        if (left)
            clicks = 2;
        type = left ? ZvLeftMouseDown : right ? ZvRightMouseDown : -1;
        break;
    // The release after a double click carries a count of 1 again.
    case QEvent::MouseButtonRelease:
        type = left ? ZvLeftMouseUp : right ? ZvRightMouseUp : -1;
        break;
    default:
        break;
    }
    if (type < 0)
        return;
    // Floor, unlike truncation, keeps points left of or above the widget outside it: -0.5 becomes
    // -1, not 0.
    const QPointF at = mouse->position();
    ZvObjectPtr<ZvEvent> toolkitEvent =
        ZvEvent::mouseEventWithType(type, std::floor(float(at.x())), std::floor(float(at.y())), 0,
                                    eventSeconds(mouse->timestamp()), this, clicks);
    sendEvent(toolkitEvent.get());
}

void ZvWindowWin::sendKeyEvent(QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    ZvFeedPlatformKeyboard(*key);
    const ZvTranslatedKey translated = ZvTranslateKeyEvent(*key);
    const QPoint cursor = QCursor::pos();
    ZvObjectPtr<ZvString> characters = fromQString(translated.characters);
    ZvObjectPtr<ZvString> ignoring = fromQString(translated.charactersIgnoringModifiers);
    ZvObjectPtr<ZvEvent> toolkitEvent = ZvEvent::keyEventWithType(
        translated.type, float(cursor.x()), float(cursor.y()), translated.modifierFlags,
        eventSeconds(key->timestamp()), this, characters.get(), ignoring.get(), translated.repeat,
        translated.keyCode);
    sendEvent(toolkitEvent.get());
}

bool ZvWindowWin::handleTrackingEvent(QObject* target, QEvent* event)
{
    // Events for other objects pass through untouched, and so do this widget's keys and right
    // button, which handleWidgetEvent then gets.
    if (!widget_ || target != widget_.data())
        return false;
    const QEvent::Type type = event->type();
    int32_t toolkitType = -1;
    if (type == QEvent::MouseMove)
        toolkitType = ZvLeftMouseDragged;
    else if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        toolkitType = ZvLeftMouseUp;
    if (toolkitType < 0)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    ZvFeedPlatformKeyboard(mouse->modifiers());
    const QPointF at = mouse->position();
    // Queued rather than sent, because several can arrive before the loop has returned;
    // nextEventMatchingMask hands them out one per call, oldest first.
    trackedEvents_.push_back(ZvEvent::mouseEventWithType(toolkitType, std::floor(float(at.x())),
                                                         std::floor(float(at.y())), 0,
                                                         eventSeconds(mouse->timestamp()), this, 1));
    if (trackingLoop_)
        trackingLoop_->quit();
    return true;
}

ZvObjectPtr<ZvEvent> ZvWindowWin::takeTrackedEvent()
{
    ZvObjectPtr<ZvEvent> event = std::move(trackedEvents_.front());
    trackedEvents_.pop_front();
    currentEvent_ = event;
    return event;
}

ZvObjectPtr<ZvEvent> ZvWindowWin::nextEventMatchingMask(uint32_t, bool pollOnly)
{
    // Handlers run inside the loop may close the window; it stays alive until the loop ends.
    ZvObjectPtr<ZvWindow> hold(this);
    // Leftovers from an earlier wait come first, without running an event loop.
    if (!trackedEvents_.empty())
        return takeTrackedEvent();
    if (!widget_) {
        currentEvent_.reset();
        return {};
    }
    {
        TrackingFilter filter(this);
        if (pollOnly) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            // Runs once: a quit of the application or the widget's end stops it without an
            // event, and the quit goes on to the outer loops.
            QEventLoop loop;
            trackingLoop_ = &loop;
            loop.exec();
            // The loop lives on the stack, so the pointer must be cleared before the scope ends;
            // widgetDestroyed or handleTrackingEvent would otherwise call quit on a dead loop.
            trackingLoop_ = nullptr;
        }
    }
    // Callers must accept null: a poll found nothing, the loop was quit, or the widget went, in
    // which case this call does not hand out queued events.
    if (trackedEvents_.empty() || !widget_) {
        currentEvent_.reset();
        return {};
    }
    return takeTrackedEvent();
}

const CLASSINFO* ZvWindowWin::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
