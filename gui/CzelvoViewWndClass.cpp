/*
 * Wraps Qt item views and plain widgets, and supplies the themed scroll bars that stand in for the
 * views' own. An event filter hands the widgets' events to routeEvent; on a bar, mouse events pass
 * through hitTest, set the held part, redraw, and post a notification to the bar's parent. The bar
 * does not scroll anything itself: position, page and range come in through setScrollState.
 * Painting, hit testing and dragging share ZvScrollerThumbGeometry, so they agree on where the
 * thumb is. ZvUpdateNativeScroller shows, hides and places the bars, and autoRepeatScroll has to
 * be called repeatedly while a button is held.
 */
#include "gui/CzelvoViewWndClass.h"

#include "foundation/ZvClock.h"
#include "gui/ZvColor.h"
#include "gui/ZvTheme.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLinearGradient>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Zelvora::Gui {

namespace {

// Both arrow buttons together.
constexpr float arrowButtonsLength = 24;
constexpr float thumbThickness = 9;
constexpr float thumbInset = 1;
// Half the thickness, which makes the thumb's ends exact half circles.
constexpr float thumbRadius = 4.5f;
// A short vertical thumb is drawn this long.
constexpr float shortThumbLength = 24;
// Both are compared with differences between programClock readings: the wait after a press, then
// the smallest gap between repeats.
constexpr double repeatDelay = 0.6;
constexpr double repeatInterval = 0.035;
// A smaller change in the thumb's place counts as standing still when redraw works out the drag
// direction.
constexpr float fractionStep = 0.001f;
// How much room past the content a list gets before its bar goes away.
constexpr float barSlack = 18;
// A tree stops counting rows this far past its client height.
constexpr float treeCountSlack = 18;
constexpr float treeHeightTrim = 10;

enum SchemeColour : int32_t
{
    // The order must match schemeAttributes, because loadThemeColors uses one index for both; the
    // last name sizes the arrays.
    BorderColour, KnobFirst, KnobSecond, TrackFirst, TrackSecond, ArrowNormalFirst, ArrowNormalSecond,
    ArrowPushedFirst, ArrowPushedSecond, SchemeColourCount
};
constexpr ZvThemeAttribute schemeAttributes[SchemeColourCount] = {
    ZvThemeAttribute::BorderColor,           ZvThemeAttribute::KnobFirstColor,
    ZvThemeAttribute::KnobSecondColor,       ZvThemeAttribute::TrackFirstColor,
    ZvThemeAttribute::TrackSecondColor,      ZvThemeAttribute::ArrowNormalFirstColor,
    ZvThemeAttribute::ArrowNormalSecondColor, ZvThemeAttribute::ArrowPushedFirstColor,
    ZvThemeAttribute::ArrowPushedSecondColor,
};

// Shared by all wrappers: loaded with the first one and released with the last. Neither the
// colours nor the count has a lock, so wrappers must be made and destroyed on one thread.
std::array<ZvObjectPtr<ZvColor>, SchemeColourCount> schemeColours;
int32_t liveWrappers = 0;
// One clock serves every wrapper; setting a null clock brings back ZvTimeNow.
CzelvoViewWndClass::Clock programClock = &ZvTimeNow;

QColor schemeColour(SchemeColour which)
{
    // A colour the theme did not supply is drawn black.
    const ZvColor* colour = schemeColours[which].get();
    return colour ? QColor::fromRgba(colour->argbValue()) : QColor(Qt::black);
}

// The gradient runs across the bar's short side and is laid out in the bar's coordinates, so
// track, thumb and buttons filled with it shade over the same span whatever their own size.
QLinearGradient barGradient(bool horizontal, QSizeF size, SchemeColour first, SchemeColour second)
{
    QLinearGradient gradient(QPointF(0, 0), horizontal ? QPointF(0, size.height()) : QPointF(size.width(), 0));
    gradient.setColorAt(0, schemeColour(first));
    gradient.setColorAt(1, schemeColour(second));
    return gradient;
}

// The far edges are excluded, so areas that touch do not both claim a point. Sizes of zero or less
// match nothing, which hitTest relies on when no room is left for a page area.
bool within(QPointF point, float x, float y, float width, float height)
{
    return width > 0 && height > 0 && point.x() >= x && point.x() < x + width && point.y() >= y
        && point.y() < y + height;
}

// Routes the hosted widgets' events to their wrapper.
class EventRouter final : public QObject
{
public:
    explicit EventRouter(CzelvoViewWndClass* owner) : owner_(owner) {}
    // A true answer keeps the event from reaching the widget.
    bool eventFilter(QObject* watched, QEvent* event) override { return owner_->routeEvent(watched, event); }

private:
    CzelvoViewWndClass* owner_;
};

// The match is exact, including case; any other name gives a plain widget.
CzelvoViewWndClass::HostedKind kindForClass(std::u16string_view name)
{
    using Kind = CzelvoViewWndClass::HostedKind;
    if (name == u"SysListView32")
        return Kind::ListView;
    if (name == u"SysTreeView32")
        return Kind::TreeView;
    if (name == u"ListBox")
        return Kind::ListBox;
    if (name == u"ScrollBar")
        return Kind::ScrollBar;
    return Kind::Plain;
}

// Asks isHidden and not isVisible, because a widget whose parent is not on screen is not visible
// yet may still be meant to show.
bool isShown(const CzelvoViewWndClass* wrapper)
{
    return wrapper && wrapper->window() && !wrapper->window()->isHidden();
}

void setShown(CzelvoViewWndClass* wrapper, bool shown)
{
    // isHidden() equals `shown` exactly when the state has to change, so a widget already in the
    // right state is left alone.
    if (wrapper && wrapper->window() && wrapper->window()->isHidden() == shown)
        wrapper->window()->setVisible(shown);
}

// Content size of a hosted list: rows times the first row's height, and the header's columns
// (or the client width). Never walks more rows than a tree can show.
QSizeF measureContent(const CzelvoViewWndClass* list)
{
    auto* view = qobject_cast<QAbstractItemView*>(list->window());
    if (!view)
        return {};
    const QAbstractItemModel* model = view->model();
    const int rows = model ? model->rowCount(view->rootIndex()) : 0;
    const QSize client = view->viewport()->size();
    switch (list->kind()) {
    case CzelvoViewWndClass::HostedKind::ListBox: {
        // The first row stands for all: rows of differing heights are not measured one by one.
        const int itemHeight = rows > 0 ? view->sizeHintForRow(0) : 0;
        return QSizeF(client.width(), qreal(rows) * itemHeight);
    }
    case CzelvoViewWndClass::HostedKind::TreeView: {
        auto* tree = static_cast<QTreeView*>(view);
        QModelIndex index = model && rows > 0 ? model->index(0, 0, view->rootIndex()) : QModelIndex();
        const int itemHeight = index.isValid() ? tree->sizeHintForRow(0) : 0;
        int visible = 0;
        // indexBelow follows the rows as displayed, passing over the children of collapsed ones.
        // With 20-pixel rows and a client height of 100 the walk ends at the sixth row (120 >
        // 118), so for a long tree the result is not its full height.
        for (; index.isValid(); index = tree->indexBelow(index)) {
            ++visible;
            if (qreal(itemHeight) * visible > client.height() + treeCountSlack)
                break;
        }
        return QSizeF(client.width(), qreal(itemHeight) * visible - treeHeightTrim);
    }
    case CzelvoViewWndClass::HostedKind::ListView: {
        auto* table = static_cast<QTableView*>(view);
        const QHeaderView* header = table->horizontalHeader();
        if (rows > 0)
            return QSizeF(header->length(), qreal(rows) * table->rowHeight(0));
        // Without rows the columns still count, so a wide header over an empty list can call for
        // the horizontal bar.
        qreal width = 0;
        for (int section = 0; section < header->count(); ++section)
            width += header->sectionSize(section);
        return QSizeF(width, 0);
    }
    default: return {};
    }
}

} // namespace

// ---- notification event

QEvent::Type ZvScrollNotifyEvent::eventType()
{
    // Registered at the first call and kept, so that events and the code comparing types use the
    // same number.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

ZvScrollNotifyEvent::ZvScrollNotifyEvent(bool isHorizontal, int32_t scrollCode, QWidget* scrollBar)
    : QEvent(eventType()), horizontal(isHorizontal), code(scrollCode), bar(scrollBar)
{
}

// ---- thumb

ZvScrollerThumb ZvScrollerThumbGeometry(bool horizontal, float barLength, int32_t range, uint32_t page,
                                        uint32_t position) noexcept
{
    ZvScrollerThumb thumb;
    // Without a range the thumb stays at its default values.
    if (range <= 0)
        return thumb;
    const float travel = barLength - arrowButtonsLength;
    // A page larger than everything would give a thumb longer than its travel and a division
    // by zero below.
    const float pageShare = float(std::min<uint64_t>(page, uint32_t(range))) / float(range);
    const float proportional = pageShare * travel;
    // With a bar of 124 the travel is 100. Range 200 and page 50 give a thumb of 25; page 20 would
    // give 10, which a vertical bar raises to 24. Horizontal thumbs have no such minimum.
    const bool shortThumb = !horizontal && proportional <= shortThumbLength;
    thumb.length = shortThumb ? shortThumbLength : proportional;
    thumb.freeTravel = travel - thumb.length;
    // The thumb fills the travel and cannot be dragged, as when the page covers the range. This
    // return also protects the division below: a short thumb whose page equals the range means a
    // travel of 24 or less, which ends here. A bar shorter than its arrows gets length 0.
    if (thumb.freeTravel <= 0) {
        thumb = {0, std::max(0.0f, travel), 0, false};
        return thumb;
    }
    thumb.draggable = true;
    const float pageSize = pageShare * float(range);
    // Both forms bring the last position to the end of the free travel. In the example, position
    // 150 with page 50 gives 100 * 150 / 200 = 75; position 180 with page 20 gives 76 * 180 / 180
    // = 76. The position is not clamped here, so it should not exceed range minus page.
    thumb.start = shortThumb ? thumb.freeTravel * float(position) / (float(range) - pageSize)
                             : travel * float(position) / float(range);
    return thumb;
}

// ---- wrapper

void CzelvoViewWndClass::setClock(Clock clock) noexcept { programClock = clock ? clock : &ZvTimeNow; }

CzelvoViewWndClass::CzelvoViewWndClass() : router_(std::make_unique<EventRouter>(this))
{
    // Later wrappers reuse the colours the first one loaded.
    if (liveWrappers++ == 0)
        loadThemeColors();
}

CzelvoViewWndClass::~CzelvoViewWndClass()
{
    router_.reset();   // its destruction takes the filters off the widgets
    // After the last wrapper is gone, the next one to be made loads the colours afresh from the
    // theme current at that time.
    if (--liveWrappers == 0)
        for (auto& colour : schemeColours)
            colour.reset();
}

// An attribute that is missing or not a colour leaves its entry as it was. The class check is what
// makes the cast below valid.
void CzelvoViewWndClass::loadThemeColors()
{
    ZvTheme* theme = ZvTheme::currentTheme();
    if (!theme)
        return;
    for (int32_t i = 0; i < SchemeColourCount; ++i) {
        ZvObject* value = theme->attribute(ZvThemeElement::Scroller, schemeAttributes[i]);
        if (value && value->isKindOfClass(&ZvColor::classRecord))
            schemeColours[size_t(i)].assign(static_cast<ZvColor*>(value));
    }
}

// Makes the Qt widget that plays the part of the named window class. It works once per wrapper and
// needs a parent, which owns the widget in the usual Qt way.
bool CzelvoViewWndClass::createNativeWindow(const ZvRect& frame, QWidget* parent, const char16_t* className,
                                            int32_t controlId, const char16_t* windowName)
{
    if (!parent || !className || window_)
        return false;
    kind_ = kindForClass(className);
    controlId_ = controlId;
    QWidget* widget = nullptr;
    switch (kind_) {
    case HostedKind::ListView: {
        auto* table = new QTableView(parent);
        header_ = table->horizontalHeader();
        widget = table;
        break;
    }
    case HostedKind::TreeView: widget = new QTreeView(parent); break;
    case HostedKind::ListBox: widget = new QListView(parent); break;
    default: widget = new QWidget(parent); break;
    }
    if (auto* view = qobject_cast<QAbstractScrollArea*>(widget)) {
        // The themed bars stand in for the view's own.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A scroll area receives mouse and paint events at its viewport, so filtering the view
        // alone would miss them. The header is a scroll area too and is treated alike.
        view->viewport()->installEventFilter(router_.get());
    }
    if (header_) {
        header_->installEventFilter(router_.get());
        header_->viewport()->installEventFilter(router_.get());
    }
    if (kind_ == HostedKind::ScrollBar) {
        // Painting fills the whole bar first, so Qt need not clear the background.
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
        // A bar never takes the keyboard, nor hands it to its list: the keys keep going where
        // they went before the click (the search box, another list).
        widget->setFocusPolicy(Qt::NoFocus);
    }
    if (windowName)
        widget->setObjectName(QString::fromUtf16(windowName));
    widget->installEventFilter(router_.get());
    // Until this is set routeEvent passes everything through, and setFrame would have no widget to
    // move; it must therefore come before the call below.
    window_ = widget;
    setFrame(frame, true);
    return true;
}

QHeaderView* CzelvoViewWndClass::header() const noexcept { return header_.data(); }

void CzelvoViewWndClass::setWindowHook(WindowHook hook, void* userData) noexcept
{
    hook_ = hook;
    hookData_ = userData;
}

void CzelvoViewWndClass::setNotifyCallback(NotifyCallback callback, void* userData) noexcept
{
    notify_ = callback;
    notifyData_ = userData;
}

void CzelvoViewWndClass::notify(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    if (notify_)
        notify_(a, b, c, d, notifyData_);
}

void CzelvoViewWndClass::setFrame(const ZvRect& frame, bool show)
{
    // The frame is kept unrounded, and kept even without a widget, while the widget gets whole
    // pixels. Comparisons in ZvUpdateNativeScroller use this stored value.
    frame_ = frame;
    QWidget* widget = window_.data();
    if (!widget)
        return;
    widget->setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
    if (show) {
        widget->show();
        widget->update();
    }
}

void CzelvoViewWndClass::setFrameSize(float width, float height, bool show)
{
    frame_.width = width;
    frame_.height = height;
    if (QWidget* widget = window_.data()) {
        widget->resize(int(width), int(height));
        if (show)
            widget->show();
        widget->update();
    }
}

void CzelvoViewWndClass::setFrameOrigin(float x, float y, bool show)
{
    frame_.x = x;
    frame_.y = y;
    if (QWidget* widget = window_.data()) {
        widget->move(int(x), int(y));
        if (show)
            widget->show();
        widget->update();
    }
}

// Mouse actions post notifications and leave the position alone; whoever handles them is expected
// to report the new state here, and the repaint then shows it.
void CzelvoViewWndClass::setScrollState(uint32_t position, uint32_t page, int32_t range) noexcept
{
    position_ = position;
    page_ = page;
    range_ = range;
    if (window_)
        window_->update();
}

// The shape decides, and a square counts as vertical. ZvDrawNativeScroller makes the same
// comparison, so the two must change together.
bool CzelvoViewWndClass::isHorizontal() const noexcept
{
    return window_ && window_->width() > window_->height();
}

void CzelvoViewWndClass::effectiveState(int32_t& range, uint32_t& page) const
{
    range = range_;
    page = page_;
    // A horizontal bar given no range takes it from its list view's header: columns 500 wide in a
    // viewport of 300 act as range 500 and page 300.
    if (range == 0 && isHorizontal() && delegate_ && delegate_->kind() == HostedKind::ListView
        && delegate_->header()) {
        range = delegate_->header()->length();
        page = uint32_t(static_cast<QAbstractScrollArea*>(delegate_->window())->viewport()->width());
    }
}

bool CzelvoViewWndClass::hasRange() const
{
    int32_t range = 0;
    uint32_t page = 0;
    effectiveState(range, page);
    return range > 0;
}

ZvRect CzelvoViewWndClass::thumbRect() const noexcept
{
    if (!window_)
        return {};
    const bool horizontal = isHorizontal();
    int32_t range = 0;
    uint32_t page = 0;
    effectiveState(range, page);
    const float length = float(horizontal ? window_->width() : window_->height());
    ZvScrollerThumb thumb = ZvScrollerThumbGeometry(horizontal, length, range, page, position_);
    if (range <= 0)
        return {};
    // While dragged, the thumb follows the mouse from where it stood at the press, held within its
    // free travel. New scroll states arriving meanwhile do not make it jump.
    if (heldPart_ == ZvScrollThumbTrack && thumb.draggable) {
        const float atDown = float(horizontal ? thumbOriginAtDown_.x() : thumbOriginAtDown_.y());
        thumb.start = std::clamp(atDown + dragOffset_, 0.0f, thumb.freeTravel);
    }
    return horizontal ? ZvRect{thumb.start, thumbInset, thumb.length, thumbThickness}
                      : ZvRect{thumbInset, thumb.start, thumbThickness, thumb.length};
}

void CzelvoViewWndClass::redraw(float dragOffset)
{
    if (!window_)
        return;
    // Must be stored before thumbRect is called below, which reads it during a drag.
    dragOffset_ = dragOffset;
    const bool horizontal = isHorizontal();
    int32_t range = 0;
    uint32_t page = 0;
    effectiveState(range, page);
    const float length = float(horizontal ? window_->width() : window_->height());
    const ZvScrollerThumb thumb = ZvScrollerThumbGeometry(horizontal, length, range, page, position_);
    const ZvRect drawn = thumbRect();
    const float start = horizontal ? drawn.x : drawn.y;
    // The thumb's place as a share of its free travel, with the start rounded up to a whole pixel:
    // 30.2 of 75 gives 31 / 75, about 0.413.
    const float fraction = thumb.freeTravel > 0 ? std::ceil(start) / thumb.freeTravel : 0;
    if (heldPart_ == ZvScrollThumbTrack) {
        // Compared with the fraction of the previous redraw, so the old value may be replaced only
        // after this.
        const float change = fraction - thumbFraction_;
        dragDirection_ = change > fractionStep ? 1 : change < -fractionStep ? -1 : 0;
    } else {
        dragDirection_ = 0;
    }
    thumbFraction_ = fraction;
    window_->update();
}

void CzelvoViewWndClass::post(int32_t code)
{
    QWidget* bar = window_.data();
    if (!bar || !bar->parentWidget())
        return;
    // Posted, not sent: the parent handles it later from the event loop, when the mouse handling
    // here has finished. Qt deletes the event.
    QCoreApplication::postEvent(bar->parentWidget(), new ZvScrollNotifyEvent(isHorizontal(), code, bar));
}

// Tells which part of the bar lies under the point; the widget must exist. Both arrows sit
// together at the right or bottom end. On a vertical bar 200 high, 178-186 is line up, 190-200 is
// line down, and the page-down area ends at 173; the strips between belong to no part unless the
// thumb reaches into them. The arrows are tested before the thumb, so they win where the two meet.
int32_t CzelvoViewWndClass::hitTest(QPointF point) const
{
    const float width = float(window_->width());
    const float height = float(window_->height());
    const ZvRect thumb = thumbRect();
    if (isHorizontal()) {
        const float thumbEnd = thumb.x + thumb.width;
        if (within(point, std::floor(width - 22), 0, 8, height))
            return ZvScrollLineUp;
        if (within(point, width - 10, 0, 10, height))
            return ZvScrollLineDown;
        if (within(point, thumb.x, thumb.y, thumb.width, thumb.height))
            return ZvScrollThumbTrack;
        if (within(point, 0, 0, thumb.x, height))
            return ZvScrollPageUp;
        if (within(point, thumbEnd, 0, width - thumbEnd - 27, height))
            return ZvScrollPageDown;
        return noPart;
    }
    const float thumbEnd = thumb.y + thumb.height;
    if (within(point, 0, std::floor(height - 22), width, 8))
        return ZvScrollLineUp;
    if (within(point, 0, height - 10, width, 10))
        return ZvScrollLineDown;
    if (within(point, thumb.x, thumb.y, thumb.width, thumb.height))
        return ZvScrollThumbTrack;
    if (within(point, 0, 0, width, thumb.y))
        return ZvScrollPageUp;
    if (within(point, 0, thumbEnd, width, height - thumbEnd - 27))
        return ZvScrollPageDown;
    return noPart;
}

bool CzelvoViewWndClass::handleScrollerMouse(QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF point = mouse->position();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so leaving it out would lose every
    // other step of rapid clicking on an arrow.
    case QEvent::MouseButtonDblClick: {
        if (mouse->button() != Qt::LeftButton)
            return false;
        int32_t part = hitTest(point);
        if (part == ZvScrollThumbTrack) {
            // A thumb that covers its whole travel cannot move.
            int32_t range = 0;
            uint32_t page = 0;
            effectiveState(range, page);
            const bool horizontal = isHorizontal();
            const float length = float(horizontal ? window_->width() : window_->height());
            if (!ZvScrollerThumbGeometry(horizontal, length, range, page, position_).draggable)
                part = noPart;
        }
        if (part == noPart)
            return false;
        if (part == ZvScrollThumbTrack) {
            // Taken before heldPart_ is set below; afterwards thumbRect would answer from the drag
            // values and not from the scroll position.
            const ZvRect thumb = thumbRect();
            mouseDown_ = point;
            thumbOriginAtDown_ = QPointF(thumb.x, thumb.y);
        }
        heldPart_ = part;
        // Comes after heldPart_ is set, since the pushed button and the drag state depend on it.
        // The zero offset drops what an earlier drag left behind.
        redraw(0);
        post(part);
        // Starting both times together lets the longer delay decide the first repeat.
        pressTime_ = lastRepeatTime_ = programClock();
        return true;
    }
    case QEvent::MouseMove: {
        if (heldPart_ != ZvScrollThumbTrack)
            return false;
        const QPointF moved = point - mouseDown_;
        // Measured from the press point and not from the previous move, so rounding does not add
        // up along the drag.
        redraw(float(isHorizontal() ? moved.x() : moved.y()));
        post(ZvScrollThumbTrack);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (heldPart_ == noPart)
            return false;
        if (heldPart_ == ZvScrollThumbTrack)
            post(ZvScrollThumbPosition);
        // Cleared before the redraw, so the thumb goes back to the place its scroll position gives
        // and the drag direction returns to 0. The notification posted above is handled after
        // this.
        heldPart_ = noPart;
        redraw(0);
        return true;
    }
    default: return false;
    }
}

// Repeats a held arrow or page area; the thumb is left out because it notifies on movement. No
// timer is started here. After a press at 10.0, calls before 10.6 do nothing, and later ones post
// at most once per 0.035. A late call posts once and does not make up for missed repeats.
void CzelvoViewWndClass::autoRepeatScroll()
{
    if (heldPart_ == noPart || heldPart_ == ZvScrollThumbTrack)
        return;
    const double now = programClock();
    if (now - pressTime_ < repeatDelay || now - lastRepeatTime_ < repeatInterval)
        return;
    post(heldPart_);
    lastRepeatTime_ = now;
}

// The order matters: a bar with a range takes its mouse events first, the hook sees what is left,
// and the bar is painted last. A hook can thus replace the painting but does not see a mouse event
// the bar has used.
bool CzelvoViewWndClass::routeEvent(QObject* target, QEvent* event)
{
    QWidget* widget = window_.data();
    if (!widget)
        return false;
    const QEvent::Type type = event->type();
    const bool isMouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick
                      || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    if (target == widget && kind_ == HostedKind::ScrollBar) {
        if (isMouse && hasRange() && handleScrollerMouse(event))
            return true;
    }
    // The widget test comes before the cast, which would be invalid for any other kind of object.
    if (hook_ && target->isWidgetType() && hook_(static_cast<QWidget*>(target), event, hookData_))
        return true;
    if (target == widget && kind_ == HostedKind::ScrollBar && type == QEvent::Paint) {
        QPainter painter(widget);
        ZvDrawNativeScroller(painter, this);
        // Answering true keeps the plain widget from painting over the bar.
        return true;
    }
    return false;
}

// ---- placing the bars

void ZvUpdateNativeScroller(const ZvRect& area, CzelvoViewWndClass* container, CzelvoViewWndClass* list,
                            CzelvoViewWndClass* horizontalBar, CzelvoViewWndClass* verticalBar)
{
    // The horizontal bar may be null, and the steps below allow for it; the others are required.
    if (!container || !list || !verticalBar || !list->window())
        return;
    const QSizeF content = measureContent(list);
    if (content.width() == 0 && content.height() == 0)
        return;
    if (!isShown(container)) {
        setShown(horizontalBar, false);
        setShown(verticalBar, false);
        return;
    }
    // With content 300 high, the vertical bar appears when the area is below 318 and goes when it
    // is above; exactly 318 changes nothing. With the horizontal bar showing, the limit is 336.
    const float verticalBound = float(content.height()) + (isShown(horizontalBar) ? 2 * barSlack : barSlack);
    if (isShown(verticalBar) ? area.height > verticalBound : area.height < verticalBound)
        setShown(verticalBar, !isShown(verticalBar));
    // Read again because the line above may have changed it, and the width limit depends on it.
    // The vertical decision used the horizontal bar's earlier state, so a change of that bar
    // counts at the next call.
    const bool vertical = isShown(verticalBar);
    const float horizontalBound = float(content.width()) + (vertical ? barSlack : 0);
    if (isShown(horizontalBar) ? area.width > horizontalBound : area.width < horizontalBound)
        setShown(horizontalBar, !isShown(horizontalBar));
    const bool horizontal = isShown(horizontalBar);

    ZvRect containerFrame = area;
    if (vertical)
        containerFrame.width -= CzelvoViewWndClass::barThickness;
    if (horizontal)
        containerFrame.height -= CzelvoViewWndClass::barThickness;
    // Frames are set only when they differ, which spares the views needless resizing and
    // repainting.
    if (!ZvRectEqualToRect(container->frame(), containerFrame))
        container->setFrame(containerFrame, false);
    const ZvRect verticalFrame = verticalBar->frame();
    // A hidden bar is moved as well, so it is in place when it appears. Only the origin is set;
    // the bar's length is left as it is.
    if (verticalFrame.x != area.x + containerFrame.width || verticalFrame.y != area.y)
        verticalBar->setFrameOrigin(area.x + containerFrame.width, area.y, false);
    if (horizontalBar) {
        const ZvRect horizontalFrame = horizontalBar->frame();
        if (horizontalFrame.x != area.x || horizontalFrame.y != area.y + containerFrame.height)
            horizontalBar->setFrameOrigin(area.x, area.y + containerFrame.height, false);
    }
    // The hosted views draw no bars of their own, so the list fills its container exactly:
    // any part of it beyond the container would hold rows and columns no scrolling reaches.
    if (list->frame().width != containerFrame.width || list->frame().height != containerFrame.height)
        list->setFrameSize(containerFrame.width, containerFrame.height, false);
}

// ---- painting

void ZvDrawNativeScroller(QPainter& painter, CzelvoViewWndClass* bar)
{
    if (!bar || !bar->window())
        return;
    const QSizeF size = bar->window()->size();
    const qreal width = size.width();
    const qreal height = size.height();
    const bool horizontal = width > height;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, width, height), barGradient(horizontal, size, TrackFirst, TrackSecond));

    const ZvRect thumb = bar->thumbRect();
    if (thumb.width > 0 && thumb.height > 0) {
        QPainterPath capsule;
        const qreal diameter = 2 * thumbRadius;
        if (horizontal) {
            const qreal top = thumb.y;
            // Angles turn clockwise on screen, as Qt's negated.
            capsule.arcMoveTo(QRectF(thumb.x, top, diameter, diameter), -90);
            // Qt counts angles anticlockwise from three o'clock, so negative sweeps run clockwise.
            // This arc goes from the bottom over the left side to the top; the next is joined by a
            // straight line and returns from the top over the right side to the bottom.
            capsule.arcTo(QRectF(thumb.x, top, diameter, diameter), -90, -180);
            capsule.arcTo(QRectF(thumb.x + thumb.width - diameter, top, diameter, diameter), -270, -180);
        } else {
            const qreal left = thumb.x;
            capsule.arcMoveTo(QRectF(left, thumb.y, diameter, diameter), -180);
            // The same outline turned upright: from the left over the top to the right, then from
            // the right under the bottom to the left.
            capsule.arcTo(QRectF(left, thumb.y, diameter, diameter), -180, -180);
            capsule.arcTo(QRectF(left, thumb.y + thumb.height - diameter, diameter, diameter), 0, -180);
        }
        capsule.closeSubpath();
        painter.fillPath(capsule, barGradient(horizontal, size, KnobFirst, KnobSecond));
        painter.setPen(QPen(schemeColour(BorderColour), 1));
        painter.drawPath(capsule);
    }

    const int32_t held = bar->heldPart();
    // Fills an arrow's background, in the pushed colours while hitTest's answer for that arrow is
    // the held part.
    auto button = [&](QRectF area, int32_t part) {
        const bool pushed = held == part;
        painter.fillRect(area, barGradient(horizontal, size, pushed ? ArrowPushedFirst : ArrowNormalFirst,
                                           pushed ? ArrowPushedSecond : ArrowNormalSecond));
    };
    auto triangle = [&](QPointF tip, QPointF baseFrom, QPointF baseTo) {
        QPainterPath path;
        path.moveTo(tip);
        path.lineTo(baseFrom);
        path.lineTo(baseTo);
        path.closeSubpath();
        painter.fillPath(path, schemeColour(BorderColour));
    };
    if (horizontal) {
        // For a width of 200 this is 178: the first button covers 175-187 and the second 188-200.
        // They are drawn wider than the strips hitTest answers for, so the two sets of numbers
        // have to be adjusted together.
        const qreal a = std::floor(width - 22);
        const qreal rightBase = std::floor(width - 8);
        button(QRectF(a - 3, 0, 12, height), ZvScrollLineUp);
        button(QRectF(width - 12, 0, 12, height), ZvScrollLineDown);
        // The tip lies left of its base, so this arrow points left; the next has its tip near the
        // right edge and points right.
        triangle({a, 6}, {std::floor(a + 6), height - 2}, {std::floor(a + 6), 2});
        triangle({width - 2, 6}, {rightBase, height - 2}, {rightBase, 2});
        painter.setPen(QPen(schemeColour(BorderColour), 1));
        // The half pixel centres the one-pixel pen on a pixel column; on a whole coordinate,
        // antialiasing would smear it over two.
        painter.drawLine(QPointF(width - 12 + 0.5, 0), QPointF(width - 12 + 0.5, height));
    } else {
        const qreal b = std::floor(height - 22);
        const qreal downBase = std::floor(height - 8);
        button(QRectF(0, b - 3, width, 12), ZvScrollLineUp);
        button(QRectF(0, downBase - 3, width, 12), ZvScrollLineDown);
        // The tip is above its base here and below it in the next call, giving the up and down
        // arrows.
        triangle({6, b}, {width - 2, std::floor(b + 6)}, {2, std::floor(b + 6)});
        triangle({6, height - 2}, {width - 2, downBase}, {2, downBase});
        painter.setPen(QPen(schemeColour(BorderColour), 1));
        painter.drawLine(QPointF(0, height - 12 + 0.5), QPointF(width, height - 12 + 0.5));
    }
}

} // namespace Zelvora::Gui
