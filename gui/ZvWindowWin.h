// ZvWindowWin: a toolkit window bound to a QWidget through an event filter. The views draw into
// a back buffer (a QImage as large as the largest screen, grown when the widget outgrows it);
// flushWindow asks Qt to repaint the dirty part and the paint copies it from the buffer. Each
// event the widget gets first runs the window's display pass; marking views posts one
// coalesced display request. The widget's destruction ends the window's own reference.
// Main thread only.
#pragma once

#include "gui/ZvWindow.h"

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <deque>
#include <vector>

class QEvent;
class QEventLoop;

namespace Zelvora::Gui {

// The back buffer's size for these screens: the largest width and the largest height.
QSize ZvBackBufferSize(const std::vector<QSize>& screenSizes);
// The rectangle flushWindow repaints for a dirty rectangle: aligned outward to whole pixels
// and grown by one on every side.
QRect ZvFlushRectangle(const ZvRect& dirty);

class ZvWindowWin final : public ZvWindow
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvWindowWin", &ZvWindow::classRecord};

    static ZvWindowWin* alloc();
    // Binds to the widget: answers the window, or null (the window released) when it is
    // already bound or there is no widget.
    virtual ZvWindowWin* attachToHandle(QWidget* widget, int32_t backingType);

    ZvSize contentSize() const override;
    ZvPoint convertBaseToScreen(ZvPoint point) const override;
    ZvPoint convertScreenToBase(ZvPoint point) const override;
    void setViewsNeedDisplay(bool flag) override;
    void flushWindow() override;
    void flushWindowIfNeeded() override;
    ZvObjectPtr<ZvEvent> nextEventMatchingMask(uint32_t mask, bool pollOnly) override;
    QWidget* windowHandle() const override { return widget_.data(); }

    const QImage& backBuffer() const noexcept { return backBuffer_; }

    const CLASSINFO* classInfo() const override;
    ~ZvWindowWin() override;

    // ---- Called by the widget's filters.
    // Answers whether the event was consumed.
    bool handleWidgetEvent(QEvent* event);
    // Answers whether a tracking loop took the event.
    bool handleTrackingEvent(QObject* target, QEvent* event);
    void widgetDestroyed();

protected:
    void makeContextIfNeeded(bool withoutPixelOffset) override;

private:
    ZvWindowWin() = default;
    void growBackBuffer(QSize size);
    void paintFromBuffer(QEvent* event);
    void sendMouseEvent(QEvent* event);
    void sendKeyEvent(QEvent* event);
    // Takes the oldest tracked event as the current one.
    ZvObjectPtr<ZvEvent> takeTrackedEvent();

    QPointer<QWidget> widget_;
    QObject* binding_ = nullptr;        // child of the widget: its filter
    QImage backBuffer_;
    bool displayRequested_ = false;
    std::deque<ZvObjectPtr<ZvEvent>> trackedEvents_;
    QEventLoop* trackingLoop_ = nullptr;
};

} // namespace Zelvora::Gui
