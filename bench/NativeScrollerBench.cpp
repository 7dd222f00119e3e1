// Hosted lists with themed bars: placing the bars around a 100,000-row table (no walk over its
// rows), and one thumb-drag step (move, repaint of the bar, the host's notification).
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/CzelvoViewWndClass.h"
#include "gui/ZvGuiInitialize.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// Counts the bar's notifications as a host would take them.
class Host final : public QWidget
{
public:
    int notifications = 0;

protected:
    bool event(QEvent* event) override
    {
        // eventType() is a value obtained at run time, so it is compared here and not in a switch.
        // Returning true marks the notification as handled; other events keep the normal QWidget
        // behaviour.
        if (event->type() == ZvScrollNotifyEvent::eventType()) {
            ++notifications;
            return true;
        }
        return QWidget::event(event);
    }
};

void BM_UpdateNativeScroller100kRows(benchmark::State& state)
{
    // Host and model are declared before the four wrappers, so both are destroyed after them.
    Host host;
    host.resize(600, 400);
    host.show();
    QStandardItemModel model(100000, 6);
    CzelvoViewWndClass container, list, horizontal, vertical;
    const ZvRect area{0, 0, 500, 360};
    container.createNativeWindow(area, &host, u"Static", 1);
    list.createNativeWindow({0, 0, 500, 360}, container.window(), u"SysListView32", 2);
    // The bars lie on the edges of the 500 by 360 area: 348 + 12 = 360 at the bottom, 488 + 12 =
    // 500 at the right.
    horizontal.createNativeWindow({0, 348, 500, 12}, &host, u"ScrollBar", 3);
    vertical.createNativeWindow({488, 0, 12, 360}, &host, u"ScrollBar", 4);
    // The cast is unchecked: it relies on the class name SysListView32 giving a QTableView. The
    // view does not take ownership of the model.
    static_cast<QTableView*>(list.window())->setModel(&model);
    const bool resizing = state.range(0) != 0;
    float height = 360;
    for (auto _ : state) {
        // The first pass already differs from the created size: 360 becomes 340, then 360 again,
        // so no two calls in a row get the same area.
        if (resizing)
            height = height == 360 ? 340 : 360;
        ZvUpdateNativeScroller({0, 0, 500, height}, &container, &list, &horizontal, &vertical);
    }
    benchmark::DoNotOptimize(container.frame());
}
// Argument 0: the area stays (the usual call after a content change); 1: the area changes
// every call, so the container and the table are resized too.
BENCHMARK(BM_UpdateNativeScroller100kRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ThumbDragMove(benchmark::State& state)
{
    Host host;
    host.resize(100, 400);
    host.show();
    CzelvoViewWndClass bar;
    bar.createNativeWindow({20, 20, 12, 300}, &host, u"ScrollBar", 1);
    bar.setWindowHook([](QWidget*, QEvent*, void*) { return false; }, nullptr);
    bar.setScrollState(0, 5000, 100000);
    QWidget* widget = bar.window();
    // The press stays outside the loop, so the timing covers only moves made with the button held.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    int y = 5;
    for (auto _ : state) {
        // y runs 12, 19, ... 201, then returns to 5, which keeps the pointer within the 300-pixel
        // bar for any number of iterations.
        y = y >= 200 ? 5 : y + 7;
        QMouseEvent move(QEvent::MouseMove, QPointF(5, y), QPointF(5, y), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        // repaint() paints at once; update() would wait for an event loop, and none runs here.
        widget->repaint();
        // Delivers what is queued for the host within the timed step, limited to this event type
        // so other posted events do not add to it.
        QCoreApplication::sendPostedEvents(&host, ZvScrollNotifyEvent::eventType());
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, y), QPointF(5, y), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    // A total for the run, not a rate, so it grows with the iteration count.
    state.counters["notifications"] = host.notifications;
}
BENCHMARK(BM_ThumbDragMove)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform when constructed. The final 0 keeps a
    // value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ZvFoundationInitialize();
    Threads::ZvThread::initializeThreadSupport();
    Threads::ZvThread::adoptMainThread();
    ZvGuiInitialize();
    // Qt has already taken its own options out of argv by now.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Teardown mirrors the setup in reverse; the QApplication goes last, when main returns.
    ZvGuiTerminate();
    Threads::ZvThread::releaseMainThread();
    Threads::ZvThread::terminateThreadSupport();
    ZvFoundationTerminate();
    return 0;
}
