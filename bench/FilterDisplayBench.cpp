// The filter display's redraw on Qt's offscreen platform: a 300 x 120 tone-control display
// whose values changed (so all three curves are computed again), drawn and flushed to the
// widget, as during a drag of one of its handles. Budget 1 ms.
#include "gui/ZvDesktop.h"
#include "gui/ZvFilterIndicator.h"
#include "gui/ZvWindow.h"

#include <QCoreApplication>
#include <QWidget>

#include "bench/GuiBenchMain.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

struct Scene
{
    Scene()
    {
        widget = std::make_unique<QWidget>();
        widget->resize(400, 200);
        window = ZvWindow::windowWithHandle(widget.get(), ZvBackingStoreBuffered);
        ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());
        display = ZvFilterIndicator::filterIndicatorWithFrame({20, 20, 300, 120});
        display->setFilterType(ZvFilterToneControl);
        display->setSampleRate(44100);
        display->setGainPercent(70, 0);
        display->setGainPercent(35, 1);
        display->setGainPercent(60, 2);
        desktop->addSubview(display.get());
        widget->show();
        drain();
    }

    void drain()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    std::unique_ptr<QWidget> widget;
    ZvObjectPtr<ZvWindow> window;
    ZvObjectPtr<ZvFilterIndicator> display;
};

Scene* scene = nullptr;

void FilterDisplayRedrawToneControl(benchmark::State& state)
{
    ZvFilterIndicator* display = scene->display.get();
    int step = 0;
    for (auto _ : state) {
        // A new band frequency each time, as a handle drag gives.
        display->setFrequencyPercent(30.0f + float(step++ % 40), ZvFilterBandPoint);
        display->setNeedsDisplay(true);
        scene->drain();
    }
    state.counters["columns"] = double(display->filterCell()->columnCount());
    state.counters["budget_ms"] = 1;
}
BENCHMARK(FilterDisplayRedrawToneControl)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runGuiBenchmarks(argc, argv, scene);
}
