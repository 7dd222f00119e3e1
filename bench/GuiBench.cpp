// Toolkit drawing speed: a full redraw of a 1920 x 1080 window of 300 views (fill, outline and
// a 20-character text each) with its flush, and one small view marked and displayed. Runs on
// Qt's offscreen platform; the flush's copy to the widget is part of each figure. Also the
// hosted lists' bar placement and thumb drag.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/CzelvoViewWndClass.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvGuiInitialize.h"
#include "gui/ZvWindowWin.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QWidget>

#include "bench/GuiBenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

constexpr int windowWidth = 1920;
constexpr int windowHeight = 1080;
constexpr int columns = 20;
constexpr int rows = 15;

// A labelled box, like a small control.
class LabelView final : public ZvView
{
public:
    static ZvObjectPtr<LabelView> make(const ZvRect& frame, int index)
    {
        auto view = ZvObjectPtr<LabelView>::adopt(new LabelView);
        view->initWithFrame(frame);
        view->fill_ = ZvColor::colorWithCalibratedRed(0.15f + 0.002f * index, 0.16f, 0.18f, 1);
        view->outline_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
        view->textColour_ = ZvColor::colorWithCalibratedWhite(0.95f, 1);
        view->font_ = ZvFont::fontWithName(ZvString::stringWithWideChars(u"Tahoma").get(), 11, 0);
        view->label_ = ZvString::stringWithFormat(u"Track %03d  124.00 A", index);
        return view;
    }
    void drawRect(const ZvRect&) override
    {
        ZvGraphics* context = ZvGraphics::currentContext();
        const ZvRect box = bounds();
        context->setColor(fill_.get());
        context->fillRect(box);
        context->setColor(outline_.get());
        context->strokeRect(box);
        context->setColor(textColour_.get());
        context->setFont(font_.get());
        context->drawString(label_.get(), {4, 4});
    }

private:
    ZvObjectPtr<ZvColor> fill_, outline_, textColour_;
    ZvObjectPtr<ZvFont> font_;
    ZvObjectPtr<ZvString> label_;
};

// Counts the pixels Qt repaints on the widget.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                pixels += int64_t(rect.width()) * rect.height();
        return false;
    }
    int64_t pixels = 0;
};

struct Scene
{
    Scene()
    {
        widget = std::make_unique<QWidget>();
        widget->resize(windowWidth, windowHeight);
        window = ZvWindow::windowWithHandle(widget.get(), ZvBackingStoreBuffered);
        ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());
        const float width = float(windowWidth) / columns;
        const float height = float(windowHeight) / rows;
        for (int i = 0; i < columns * rows; ++i) {
            auto view = LabelView::make({(i % columns) * width + 1, (i / columns) * height + 1, width - 2, height - 2}, i);
            window->contentView()->addSubview(view.get());
            views.push_back(view);
        }
        small = LabelView::make({300, 300, 100, 20}, 999);
        window->contentView()->addSubview(small.get());
        widget->show();
        drain();
        counter = std::make_unique<PaintCounter>(widget.get());
    }

    // Runs the display request and the paint it causes.
    void drain()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    std::unique_ptr<QWidget> widget;
    ZvObjectPtr<ZvWindow> window;
    std::vector<ZvObjectPtr<LabelView>> views;
    ZvObjectPtr<LabelView> small;
    std::unique_ptr<PaintCounter> counter;
};

Scene* scene = nullptr;

void FullRedraw300Views(benchmark::State& state)
{
    scene->counter->pixels = 0;
    for (auto _ : state) {
        scene->window->contentView()->setNeedsDisplay(true);
        scene->drain();
    }
    state.counters["copied_px_per_pass"] = double(scene->counter->pixels) / double(state.iterations());
}
BENCHMARK(FullRedraw300Views)->Unit(benchmark::kMillisecond);

void OneSmallViewMarked(benchmark::State& state)
{
    scene->counter->pixels = 0;
    for (auto _ : state) {
        scene->small->setNeedsDisplay(true);
        scene->drain();
    }
    // 100 x 20 aligned outward and grown by one pixel on every side: 102 x 22.
    state.counters["copied_px_per_pass"] = double(scene->counter->pixels) / double(state.iterations());
}
BENCHMARK(OneSmallViewMarked)->Unit(benchmark::kMicrosecond);

} // namespace

// ---- Hosted lists with themed bars: placing the bars around a 100,000-row table (no walk
// over its rows), and one thumb-drag step (move, repaint of the bar, the host's notification).

namespace {

// Counts the bar's notifications as a host would take them.
class Host final : public QWidget
{
public:
    int notifications = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == ZvScrollNotifyEvent::eventType()) {
            ++notifications;
            return true;
        }
        return QWidget::event(event);
    }
};

void UpdateNativeScroller100kRows(benchmark::State& state)
{
    Host host;
    host.resize(600, 400);
    host.show();
    QStandardItemModel model(100000, 6);
    CzelvoViewWndClass container, list, horizontal, vertical;
    const ZvRect area{0, 0, 500, 360};
    container.createNativeWindow(area, &host, u"Static", 1);
    list.createNativeWindow({0, 0, 500, 360}, container.window(), u"SysListView32", 2);
    horizontal.createNativeWindow({0, 348, 500, 12}, &host, u"ScrollBar", 3);
    vertical.createNativeWindow({488, 0, 12, 360}, &host, u"ScrollBar", 4);
    static_cast<QTableView*>(list.window())->setModel(&model);
    const bool resizing = state.range(0) != 0;
    float height = 360;
    for (auto _ : state) {
        if (resizing)
            height = height == 360 ? 340 : 360;
        ZvUpdateNativeScroller({0, 0, 500, height}, &container, &list, &horizontal, &vertical);
    }
    benchmark::DoNotOptimize(container.frame());
}
// Argument 0: the area stays (the usual call after a content change); 1: the area changes
// every call, so the container and the table are resized too.
BENCHMARK(UpdateNativeScroller100kRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void ThumbDragMove(benchmark::State& state)
{
    Host host;
    host.resize(100, 400);
    host.show();
    CzelvoViewWndClass bar;
    bar.createNativeWindow({20, 20, 12, 300}, &host, u"ScrollBar", 1);
    bar.setWindowHook([](QWidget*, QEvent*, void*) { return false; }, nullptr);
    bar.setScrollState(0, 5000, 100000);
    QWidget* widget = bar.window();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    int y = 5;
    for (auto _ : state) {
        y = y >= 200 ? 5 : y + 7;
        QMouseEvent move(QEvent::MouseMove, QPointF(5, y), QPointF(5, y), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        widget->repaint();
        QCoreApplication::sendPostedEvents(&host, ZvScrollNotifyEvent::eventType());
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, y), QPointF(5, y), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    state.counters["notifications"] = host.notifications;
}
BENCHMARK(ThumbDragMove)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runGuiBenchmarks(argc, argv, scene);
}
