// The preferences window on Qt's offscreen platform, over the engine of the preferences tests
// (mixer on the test device, a real library controller, three decks, the master) in a private
// home: opening it with the General and Audio pages filled (under 150 ms), and one step of a
// hue-saturation drag on the Theme page with an element's colour selected (under 16 ms).
#include "bench/BenchHome.h"
#include "tests/app/preferences/PreferencesFixture.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "gui/ZvTheme.h"
#include "GuiBenchMain.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "ThreadCpuTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Gui;
using Clock = std::chrono::steady_clock;

namespace {

// Counts "ZvThemeChanged" while it lives.
class ThemeChanges final : public ZvNotificationObserver
{
public:
    ThemeChanges()
    {
        ZvNotificationCenter::defaultCenter()->addObserver(this, PreferencesTesting::zv("ZvThemeChanged").get(), nullptr);
    }
    ~ThemeChanges() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification*) override { ++count; }
    int64_t count = 0;
};

// The preferences tests' engine and sheet for the length of the run; a theme "Bench" of its
// own in the themes folder, current, so its colours can be edited.
class Scene final : public PreferencesTesting::SheetTest
{
public:
    Scene()
    {
        SetUpTestSuite();
        SetUp();
        ZvPageTheme::setFileDialogs({[](const ZvString*) { return PreferencesTesting::zv("Bench"); },
                                     [] { return ZvObjectPtr<ZvArray>(ZvMutableArray::arrayWithCapacity(1)); },
                                     [](const ZvString*) -> ZvObjectPtr<ZvString> { return nullptr; }});
    }
    ~Scene() override
    {
        ZvPageTheme::setFileDialogs({});
        if (ZvTheme::currentTheme())
            ZvTheme::currentTheme()->loadFromFile(PreferencesTesting::zv("/<Default theme>").get());
        TearDown();
    }
    bool ready() const { return engine && library && master && sheet; }

    // A fresh sheet, closed; the last one's window goes with it.
    void freshSheet()
    {
        sheet.reset();
        QApplication::processEvents();
        sheet = std::make_unique<ZvAppPreferences>();
    }
    // The Theme page open on the theme "Bench" with the panel's background colour selected.
    CHueSatChooser* themeChooser()
    {
        freshSheet();
        std::filesystem::remove_all(PreferencesTesting::utf8(ZvPageTheme::themesFolder().get()));
        ZvTheme::currentTheme()->loadFromFile(PreferencesTesting::zv("/<Default theme>").get());
        sheet->open(nullptr);
        sheet->showPage(ZvAppPreferences::Theme);
        QApplication::processEvents();
        ZvPageTheme& page = sheet->theme();
        click(page, ZvPageTheme::kAdd);
        pick(page, ZvPageTheme::kElements, "Panel");
        pick(page, ZvPageTheme::kAttributes, "Background Color");
        QApplication::processEvents();
        return page.hueSatChooser();
    }
    ZvAppPreferences& preferences() { return *sheet; }

private:
    void TestBody() override {}
};

Scene* scene = nullptr;

// open(nullptr) on a sheet never opened, then its Audio tab shown (the page is built on its
// first showing and reloads its lists), then the pending events (show and paint) processed.
void BM_OpenWithGeneralAndAudio(benchmark::State& state)
{
    if (!scene || !scene->ready()) {
        state.SkipWithError("the preferences engine did not start");
        return;
    }
    double cpu = 0.0;
    for (auto _ : state) {
        scene->freshSheet();
        const double cpuStarted = threadCpuSeconds();
        const auto started = Clock::now();
        scene->preferences().open(nullptr);
        scene->preferences().showPage(ZvAppPreferences::Audio);
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        cpu += threadCpuSeconds() - cpuStarted;
        if (!scene->preferences().general().isWindow() || !scene->preferences().audio().isWindow()) {
            state.SkipWithError("a page was not built");
            break;
        }
    }
    state.counters["cpu_ms"] = 1e3 * cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    scene->freshSheet();
}
BENCHMARK(BM_OpenWithGeneralAndAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One mouse move of a left-button drag in the hue-saturation field: the chooser's new colour,
// the lightness chooser and colour fields, the theme attribute, "ZvThemeChanged" to its
// observers (library controller, three decks, master), then the pending events processed
// (the preferences window's repaint). There is no main window in this scene.
void BM_HueSatDragStep(benchmark::State& state)
{
    if (!scene || !scene->ready()) {
        state.SkipWithError("the preferences engine did not start");
        return;
    }
    CHueSatChooser* field = scene->themeChooser();
    if (!field) {
        state.SkipWithError("no hue-saturation chooser");
        return;
    }
    const QRect plot = field->plot();
    const QPointF start(plot.left() + 1, plot.top() + plot.height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, start, field->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    QApplication::processEvents();
    int step = 0;
    double cpu = 0.0;
    ThemeChanges changes;
    for (auto _ : state) {
        // Across the field and back, one pixel a step, the saturation varying with it.
        const int span = std::max(2, plot.width() - 2);
        const int along = step % (2 * span);
        const int x = plot.left() + 1 + (along < span ? along : 2 * span - along);
        const int y = plot.top() + (step * 3) % std::max(1, plot.height());
        ++step;
        const QPointF at(x, y);
        const double cpuStarted = threadCpuSeconds();
        const auto started = Clock::now();
        QMouseEvent move(QEvent::MouseMove, at, field->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &move);
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        cpu += threadCpuSeconds() - cpuStarted;
    }
    const double steps = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = 1e3 * cpu / steps;
    state.counters["theme_changes_per_step"] = double(changes.count) / steps;
    QMouseEvent release(QEvent::MouseButtonRelease, start, field->mapToGlobal(start), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(field, &release);
    QApplication::processEvents();
    state.counters["window_w"] = scene->preferences().window() ? scene->preferences().window()->width() : 0;
    state.counters["window_h"] = scene->preferences().window() ? scene->preferences().window()->height() : 0;
    scene->freshSheet();
}
BENCHMARK(BM_HueSatDragStep)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The fixture's checks report through GoogleTest.
    int gtestArgc = 1;
    testing::InitGoogleTest(&gtestArgc, argv);
    const BenchHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return runGuiBenchmarks(argc, argv, scene);
}
