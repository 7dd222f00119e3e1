// Control drawing speed on Qt's offscreen platform, each figure including the display pass and
// the flush's copy to the widget:
//   - one drag step of a fader (value for the pointer, new value, action, redisplay): budget 0.5 ms;
//   - twelve level meters with peaks updated for one 15 ms tick: budget 0.5 ms;
//   - a full redraw of a 400 x 300 panel holding 30 buttons and 4 faders: budget 3 ms.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvActionTarget.h"
#include "gui/ZvButton.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGuiInitialize.h"
#include "gui/ZvKnobDrag.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvPanel.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "bench/GuiBenchMain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

constexpr int meterCount = 12;
constexpr int buttonCount = 30;
constexpr int faderCount = 4;

class CountingTarget final : public ZvActionTarget
{
public:
    bool performAction(int32_t, ZvObject*) override
    {
        ++count;
        return true;
    }
    int64_t count = 0;
};

struct Scene
{
    Scene()
    {
        widget = std::make_unique<QWidget>();
        widget->resize(1280, 720);
        window = ZvWindow::windowWithHandle(widget.get(), ZvBackingStoreBuffered);
        ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());

        panel = ZvPanel::panelWithFrame({10, 10, 400, 300});
        panel->setTitle(ZvString::stringWithWideChars(u"Deck A").get());
        desktop->addSubview(panel.get());
        for (int i = 0; i < buttonCount; ++i) {
            ZvObjectPtr<ZvButton> button = ZvButton::buttonWithFrame({4.0f + (i % 5) * 46, 22.0f + (i / 5) * 26, 42, 22});
            button->setTitle(ZvString::stringWithFormat(u"B%d", i).get());
            if (i % 3 == 0) {
                button->setButtonType(ZvOnOffButton);
                button->setState(1);
            }
            panel->addSubview(button.get());
        }
        for (int i = 0; i < faderCount; ++i) {
            ZvObjectPtr<ZvSliderIndicator> fader = ZvSliderIndicator::sliderWithFrame({240.0f + i * 40, 22, 38, 270}, false, false);
            fader->setMinValue(0);
            fader->setMaxValue(100);
            fader->setFloatValue(20.0f * i);
            fader->setTarget(&target);
            panel->addSubview(fader.get());
            faders.push_back(fader);
        }
        for (int i = 0; i < meterCount; ++i) {
            ZvObjectPtr<ZvLevelIndicator> meter = ZvLevelIndicator::levelIndicatorWithFrame({430.0f + i * 40, 10, 30, 300}, false);
            meter->setMinValue(0);
            meter->setMaxValue(100);
            meter->setWarningValue(70);
            meter->setCriticalValue(90);
            desktop->addSubview(meter.get());
            meters.push_back(meter);
        }
        widget->show();
        drain();
    }

    // The display request and the paint it causes.
    void drain()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    std::unique_ptr<QWidget> widget;
    ZvObjectPtr<ZvWindow> window;
    ZvObjectPtr<ZvPanel> panel;
    std::vector<ZvObjectPtr<ZvSliderIndicator>> faders;
    std::vector<ZvObjectPtr<ZvLevelIndicator>> meters;
    CountingTarget target;
};

Scene* scene = nullptr;

// What one pointer move during a fader drag costs: the value for the pointer, the new value,
// the action to the target, and the redisplay with its flush.
void FaderDragStep(benchmark::State& state)
{
    ZvSliderIndicator* fader = scene->faders.front().get();
    int step = 0;
    for (auto _ : state) {
        const float y = 20.0f + float(step++ % 230);
        const float value = ZvCutToTenths(fader->valueForPoint({0, y}));
        if (value != fader->floatValue()) {
            fader->setFloatValue(value);
            fader->sendAction(fader->action(), fader->target());
        }
        scene->drain();
    }
    state.counters["budget_ms"] = 0.5;
}
BENCHMARK(FaderDragStep)->Unit(benchmark::kMillisecond);

// One 15 ms tick of the VU panel: level and peak of twelve meters, then the display pass.
void TwelveMetersTick(benchmark::State& state)
{
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        for (int i = 0; i < meterCount; ++i) {
            const float level = 50.0f + 45.0f * std::sin(0.3f * float(tick + i));
            scene->meters[size_t(i)]->setLevel(level);
            scene->meters[size_t(i)]->setPeak(level + 3);
        }
        scene->drain();
    }
    state.counters["budget_ms"] = 0.5;
}
BENCHMARK(TwelveMetersTick)->Unit(benchmark::kMillisecond);

void PanelRedraw30Buttons4Faders(benchmark::State& state)
{
    for (auto _ : state) {
        scene->panel->setNeedsDisplay(true);
        scene->drain();
    }
    state.counters["budget_ms"] = 3;
}
BENCHMARK(PanelRedraw30Buttons4Faders)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runGuiBenchmarks(argc, argv, scene);
}
