// Waveform control speed on Qt's offscreen platform:
//   - one 400 x 78 tile of the zoomed view rendered on a worker: budget 0.5 ms;
//   - a whole 275-tile track (110000 bytes) completed on a worker: budget 200 ms;
//   - the editor's longest track, 900 seconds at 48 kHz and 192 frames a point (225000 bytes,
//     563 tiles, about 70 MiB of tile images), completed on a worker: budget 420 ms;
//   - one playing frame: the position set and a visible 1000 x 78 area displayed: budget 1 ms;
//   - the same with the edited grid shown, 15 red lines a tile as on a long track: budget 1 ms;
//   - the overview: a position one pixel on and the redraw of its 1000 x 22 strip: 0.3 ms;
//   - the overview completing a 10-minute track: budget 20 ms.
// Display figures include the display pass and the flush's copy to the widget.
#include "gui/ZvDesktop.h"
#include "gui/ZvScrollView.h"
#include "gui/ZvWaveIndicator.h"
#include "gui/ZvWaveProgressIndicator.h"
#include "gui/ZvWindow.h"

#include <QCoreApplication>
#include <QWidget>

#include "bench/GuiBenchMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

constexpr float kResolution = 384;
constexpr uint32_t kTrackBytes = 110000;
constexpr uint32_t kTenMinutePoints = uint32_t(600.0 * 44100 / 384);
constexpr uint32_t kEditorTrackPoints = uint32_t(900.0 * 48000 / 192);

std::vector<unsigned char> waveformBytes(uint32_t length)
{
    std::vector<unsigned char> bytes(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + (i >> 5) * 13) & 0xFF);
    return bytes;
}

struct Scene
{
    Scene()
        : bytes(waveformBytes(kTenMinutePoints))
    {
        widget = std::make_unique<QWidget>();
        widget->resize(1100, 160);
        window = ZvWindow::windowWithHandle(widget.get(), ZvBackingStoreBuffered);
        ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());
        wave = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, 78});
        scroll = ZvScrollView::scrollViewWithFrame({10, 10, 1002, 80});
        scroll->setDocumentView(wave.get());
        desktop->addSubview(scroll.get());
        overview = ZvWaveProgressIndicator::waveProgressIndicatorWithFrame({10, 100, 1000, 22});
        desktop->addSubview(overview.get());
        std::vector<int32_t> grid;
        for (int32_t frame = 8192; frame < int32_t(kTrackBytes * kResolution); frame += 22050)
            grid.push_back(frame);
        beats = ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * 4));
        trackData = ZvData::dataWithBytes(bytes.data(), kTrackBytes);
        widget->show();
        drain();
    }

    void drain()
    {
        Threads::ZvThread::processPendingMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    std::vector<unsigned char> bytes;
    std::unique_ptr<QWidget> widget;
    ZvObjectPtr<ZvWindow> window;
    ZvObjectPtr<ZvWaveIndicator> wave;
    ZvObjectPtr<ZvScrollView> scroll;
    ZvObjectPtr<ZvWaveProgressIndicator> overview;
    ZvObjectPtr<ZvData> beats;
    ZvObjectPtr<ZvData> trackData;
};

Scene* scene = nullptr;

// The overview emptied and told the length of a track of `points` points.
void restartOverview(ZvWaveProgressIndicator* overview, uint32_t points)
{
    overview->clearWaveform();
    overview->setTotalLength(int32_t(float(points) * kResolution));
}

// One long-lived worker standing for the deck's decoding thread: it runs each job handed to it
// and answers the seconds the job took there.
class Worker
{
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker()
    {
        {
            std::lock_guard guard(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    double run(std::function<void()> job)
    {
        std::unique_lock guard(mutex_);
        job_ = std::move(job);
        changed_.notify_all();
        changed_.wait(guard, [this] { return !job_; });
        return seconds_;
    }

private:
    void loop()
    {
        std::unique_lock guard(mutex_);
        for (;;) {
            changed_.wait(guard, [this] { return quit_ || job_; });
            if (quit_)
                return;
            const auto start = std::chrono::steady_clock::now();
            job_();
            seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    double seconds_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

double secondsOnWorker(std::function<void()> work)
{
    static Worker worker;
    return worker.run(std::move(work));
}

// One more 400-byte block delivered: one tile painted on the worker and swapped in.
void TileOnWorker(benchmark::State& state)
{
    ZvWaveIndicator* wave = scene->wave.get();
    wave->clearWaveform();
    for (auto _ : state) {
        if (wave->consumedBytes() + 400 > kTrackBytes)
            wave->clearWaveform();
        ZvObjectPtr<ZvData> upTo =
            ZvData::dataWithBytesNoCopy(scene->bytes.data(), wave->consumedBytes() + 400, false);
        state.SetIterationTime(secondsOnWorker([&] { wave->appendWaveform(upTo.get(), scene->beats.get()); }));
        // The main thread's drawing releases the tiles the worker replaced, as while playing.
        wave->setNeedsDisplay(true);
        scene->drain();
    }
    state.counters["budget_ms"] = 0.5;
}
BENCHMARK(TileOnWorker)->UseManualTime()->Unit(benchmark::kMillisecond);

void WholeTrackOnWorker(benchmark::State& state)
{
    ZvWaveIndicator* wave = scene->wave.get();
    for (auto _ : state) {
        wave->clearWaveform();
        wave->setNeedsDisplay(true);
        scene->drain();
        state.SetIterationTime(
            secondsOnWorker([&] { wave->completeWaveform(scene->trackData.get(), scene->beats.get()); }));
    }
    state.counters["tiles"] = double(wave->tileCount());
    state.counters["budget_ms"] = 200;
}
BENCHMARK(WholeTrackOnWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void EditorTrackOnWorker(benchmark::State& state)
{
    ZvWaveIndicator* wave = scene->wave.get();
    const std::vector<unsigned char> bytes = waveformBytes(kEditorTrackPoints);
    ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(bytes.data(), kEditorTrackPoints);
    for (auto _ : state) {
        wave->clearWaveform();
        wave->setNeedsDisplay(true);
        scene->drain();
        state.SetIterationTime(secondsOnWorker([&] { wave->completeWaveform(data.get(), scene->beats.get()); }));
    }
    state.counters["tiles"] = double(wave->tileCount());
    ZvObjectPtr<ZvImage> tile = wave->tileImage(wave->tileCount() - 1);
    const double tileBytes = tile && tile->bitmap() ? double(tile->bitmap()->sizeInBytes()) : 0.0;
    state.counters["tile_MiB"] = double(wave->tileCount()) * tileBytes / (1024.0 * 1024.0);
    state.counters["budget_ms"] = 420;
    wave->clearWaveform();
    wave->setNeedsDisplay(true);
    scene->drain();
}
BENCHMARK(EditorTrackOnWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 15 ms ticks while playing: the position moves 661.5 frames, the view scrolls and redraws.
void playFrames(benchmark::State& state, ZvWaveIndicator* wave)
{
    float position = 0;
    for (auto _ : state) {
        position += 0.015f * 44100;
        if (position > float(kTrackBytes - 2000) * kResolution)
            position = 0;
        wave->setFloatValue(position);
        scene->drain();
    }
    state.counters["budget_ms"] = 1;
}

void PlayingFrame(benchmark::State& state)
{
    ZvWaveIndicator* wave = scene->wave.get();
    wave->clearWaveform();
    wave->completeWaveform(scene->trackData.get(), scene->beats.get());
    wave->setRange(20000, 1500);
    playFrames(state, wave);
}
BENCHMARK(PlayingFrame)->Unit(benchmark::kMillisecond);

// A playing frame in the editor on a long track: a line every 27 pixels, drawn red over the tiles.
void PlayingFrameWithTheEditedGrid(benchmark::State& state)
{
    ZvWaveIndicator* wave = scene->wave.get();
    wave->clearWaveform();
    wave->completeWaveform(scene->trackData.get(), scene->beats.get());
    std::vector<int32_t> lines;
    for (int32_t k = 0; 8192 + k * 10368 < int32_t(kTrackBytes * kResolution); ++k)
        lines.push_back(8192 + k * 10368);
    ZvObjectPtr<ZvData> grid = ZvData::dataWithBytes(lines.data(), uint32_t(lines.size() * 4));
    wave->setBeatGrid(grid.get(), int32_t(kTrackBytes * kResolution), 10368);
    wave->setShowsBeatGrid(true);
    playFrames(state, wave);
    wave->setShowsBeatGrid(false);
}
BENCHMARK(PlayingFrameWithTheEditedGrid)->Unit(benchmark::kMillisecond);

void OverviewPositionRedraw(benchmark::State& state)
{
    ZvWaveProgressIndicator* overview = scene->overview.get();
    restartOverview(overview, kTenMinutePoints);
    ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(scene->bytes.data(), kTenMinutePoints);
    overview->completeWaveform(data.get(), kResolution);
    scene->drain();
    const int64_t perPixel = int64_t(float(kTenMinutePoints) * kResolution / 1000) + 1;
    int64_t position = 0;
    for (auto _ : state) {
        position = (position + perPixel) % (perPixel * 999);
        overview->setPosition(position);
        scene->drain();
    }
    state.counters["budget_ms"] = 0.3;
}
BENCHMARK(OverviewPositionRedraw)->Unit(benchmark::kMillisecond);

void OverviewCompleteTenMinutes(benchmark::State& state)
{
    ZvWaveProgressIndicator* overview = scene->overview.get();
    ZvObjectPtr<ZvData> data = ZvData::dataWithBytes(scene->bytes.data(), kTenMinutePoints);
    for (auto _ : state) {
        state.PauseTiming();
        restartOverview(overview, kTenMinutePoints);
        state.ResumeTiming();
        overview->completeWaveform(data.get(), kResolution);
    }
    state.counters["columns"] = double(overview->columnValues().size());
    state.counters["budget_ms"] = 20;
}
BENCHMARK(OverviewCompleteTenMinutes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runGuiBenchmarks(argc, argv, scene);
}
