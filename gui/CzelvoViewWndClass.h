// CzelvoViewWndClass: one native child widget hosted inside a toolkit window. It makes a Qt
// list, table or tree view (their own scroll bars off), a themed scroll bar or a plain
// container, places it in float coordinates and routes its events (and a table header's)
// through its owner's hook. As a themed scroll bar it paints itself in the theme's "Scroller"
// colours and turns presses, drags and held arrows into queued scroll notifications (codes
// 0-5) to its parent widget; a click on it takes no keyboard focus and hands none on.
// ZvUpdateNativeScroller measures a list and shows, hides and places its two bars. The host
// owns each wrapper; the parent widget owns the widget. Main thread only.
//
//     CzelvoViewWndClass list, bar;
//     list.createNativeWindow(frame, host, u"SysListView32", 1);
//     bar.createNativeWindow(barFrame, host, u"ScrollBar", 2); bar.setDelegate(&list);
//     ZvUpdateNativeScroller(area, &container, &list, &horizontalBar, &bar);
#pragma once

#include "gui/ZvGeometry.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QHeaderView;
class QMouseEvent;
class QPainter;

namespace Zelvora::Gui {

// The codes a themed bar sends, numbered as the scroll codes of the native lists.
enum ZvScrollCode : int32_t
{
    ZvScrollLineUp = 0,       // up or left arrow
    ZvScrollLineDown = 1,     // down or right arrow
    ZvScrollPageUp = 2,       // track before the thumb
    ZvScrollPageDown = 3,     // track after the thumb
    ZvScrollThumbPosition = 4,  // the thumb was let go
    ZvScrollThumbTrack = 5,   // the thumb is being dragged
};

// What a themed bar posts to its parent widget for each scroll step.
class ZvScrollNotifyEvent final : public QEvent
{
public:
    static QEvent::Type eventType();
    ZvScrollNotifyEvent(bool horizontal, int32_t code, QWidget* bar);

    const bool horizontal;
    const int32_t code;
    QPointer<QWidget> bar;
};

// Where the thumb of a bar stands for a scroll state (bar coordinates along its axis).
struct ZvScrollerThumb
{
    float start = 0;
    float length = 0;
    float freeTravel = 0;   // how far the thumb can move
    bool draggable = false; // false with nothing to scroll or no travel left
};

// The thumb for a bar `barLength` long; the page is held to the range, so a page that covers
// everything gives a full-length thumb that cannot be dragged.
ZvScrollerThumb ZvScrollerThumbGeometry(bool horizontal, float barLength, int32_t range, uint32_t page,
                                        uint32_t position) noexcept;

class CzelvoViewWndClass
{
public:
    enum class HostedKind : int32_t { None, ListBox, TreeView, ListView, ScrollBar, Plain };
    // Held parts besides the scroll codes.
    static constexpr int32_t noPart = -1;
    // Bars are this thick; each arrow button takes 12 of the length.
    static constexpr float barThickness = 12;

    // Answers true to take the event.
    using WindowHook = bool (*)(QWidget* widget, QEvent* event, void* userData);
    using NotifyCallback = void (*)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* userData);
    // The program clock by default; tests set their own.
    using Clock = double (*)();
    static void setClock(Clock clock) noexcept;

    // The first live wrapper loads the theme's bar colours, the last one releases them.
    CzelvoViewWndClass();
    CzelvoViewWndClass(const CzelvoViewWndClass&) = delete;
    CzelvoViewWndClass& operator=(const CzelvoViewWndClass&) = delete;
    // Stops routing the widget's events; the widget stays with its parent.
    virtual ~CzelvoViewWndClass();

    // ---- Virtual operations.
    // Shows and repaints the widget when `show` is set.
    virtual void setFrame(const ZvRect& frame, bool show);
    virtual void setFrameSize(float width, float height, bool show);
    virtual void setFrameOrigin(float x, float y, bool show);
    virtual ZvRect frame() const { return frame_; }
    virtual void notify(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

    // "SysListView32" makes a QTableView (its horizontal header is the header), "SysTreeView32"
    // a QTreeView, "ListBox" a QListView, "ScrollBar" a themed bar; any other class a plain
    // container. The widget is a child of `parent`, named `windowName`, placed at the frame
    // (truncated to whole pixels) and shown. False without a parent or when a widget exists.
    bool createNativeWindow(const ZvRect& frame, QWidget* parent, const char16_t* className, int32_t controlId,
                            const char16_t* windowName = nullptr);

    // For a bar: the wrapper of the list it scrolls (not owned).
    void setDelegate(CzelvoViewWndClass* delegate) noexcept { delegate_ = delegate; }
    CzelvoViewWndClass* delegate() const noexcept { return delegate_; }
    void setWindowHook(WindowHook hook, void* userData) noexcept;
    void setNotifyCallback(NotifyCallback callback, void* userData) noexcept;

    QWidget* window() const noexcept { return window_.data(); }
    QHeaderView* header() const noexcept;
    HostedKind kind() const noexcept { return kind_; }
    int32_t controlId() const noexcept { return controlId_; }

    // ---- The bar's scroll state, written by the host.
    void setScrollState(uint32_t position, uint32_t page, int32_t range) noexcept;
    uint32_t position() const noexcept { return position_; }
    uint32_t page() const noexcept { return page_; }
    int32_t range() const noexcept { return range_; }
    int32_t heldPart() const noexcept { return heldPart_; }
    float thumbFraction() const noexcept { return thumbFraction_; }
    int32_t dragDirection() const noexcept { return dragDirection_; }
    bool isHorizontal() const noexcept;
    // The thumb as it is drawn now (the drag included), in bar coordinates; empty without one.
    ZvRect thumbRect() const noexcept;

    // Reads the nine "Scroller" colours of the current theme (each only when present).
    static void loadThemeColors();
    // On the host's timer: re-sends the held arrow's or track's code 0.6 s after the press and
    // then at most every 0.035 s.
    void autoRepeatScroll();

    // ---- Called by the event routing.
    bool routeEvent(QObject* target, QEvent* event);

private:
    friend void ZvDrawNativeScroller(QPainter& painter, CzelvoViewWndClass* bar);

    bool handleScrollerMouse(QEvent* event);
    int32_t hitTest(QPointF point) const;
    // Recomputes the thumb (with the drag offset while the thumb is held), the fraction and the
    // drag direction, then asks for a repaint.
    void redraw(float dragOffset);
    void post(int32_t code);
    // A bar with nothing to scroll ignores the mouse.
    bool hasRange() const;
    // The bar's range and page, with a table's header standing in for a horizontal bar's
    // missing range.
    void effectiveState(int32_t& range, uint32_t& page) const;

    QPointer<QWidget> window_;
    QPointer<QHeaderView> header_;
    std::unique_ptr<QObject> router_;
    HostedKind kind_ = HostedKind::None;
    int32_t controlId_ = 0;
    uint32_t position_ = 0;
    uint32_t page_ = 0;
    int32_t range_ = 0;
    CzelvoViewWndClass* delegate_ = nullptr;   // not owned
    ZvRect frame_;
    WindowHook hook_ = nullptr;
    void* hookData_ = nullptr;
    NotifyCallback notify_ = nullptr;
    void* notifyData_ = nullptr;
    int32_t heldPart_ = noPart;
    float thumbFraction_ = 0;
    int32_t dragDirection_ = 0;
    float dragOffset_ = 0;
    QPointF mouseDown_;
    QPointF thumbOriginAtDown_;
    double pressTime_ = 0;
    double lastRepeatTime_ = 0;
};

// Measures the list's content (rows by item height, columns by the header) and shows, hides
// and places the bars around the container in `area`, with some slack so that a bar does not
// flicker on and off at the edge. Lists of other kinds, and empty measurements, change nothing.
// A list with only a vertical bar (a tree) passes no horizontal one.
void ZvUpdateNativeScroller(const ZvRect& area, CzelvoViewWndClass* container, CzelvoViewWndClass* list,
                            CzelvoViewWndClass* horizontalBar, CzelvoViewWndClass* verticalBar);

// Paints the bar: track, thumb, arrow buttons and their divider, in the theme's colours.
void ZvDrawNativeScroller(QPainter& painter, CzelvoViewWndClass* bar);

} // namespace Zelvora::Gui
