// Shows a deck's two waveform controls as a user sees them mid-track: the zoomed view with its
// beat lines, a loop and a grid being edited (red lines beside the grey ones), and the overview
// with the played part tinted. The waveform of a minute of beats at 120 BPM is delivered from a
// worker thread as a deck's decoder delivers it. Saves the window to the PNG named by the first
// argument. Run under a display (xvfb-run -a, QT_QPA_PLATFORM=xcb).
#include "gui/ZvDesktop.h"
#include "gui/ZvScrollView.h"
#include "gui/ZvWaveIndicator.h"
#include "gui/ZvWaveProgressIndicator.h"
#include "gui/ZvWindow.h"
#include "tests/gui/ScreenshotSession.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

constexpr float kResolution = 384;
constexpr double kBeatFrames = 22050;   // 120 BPM at 44.1 kHz
constexpr int32_t kTrackFrames = 60 * 44100;

// One byte per 384 frames: a kick that decays after every beat over a quieter bed, after the
// silent lead-in every decoded track starts with (beat positions count it in).
std::vector<unsigned char> beatWaveform()
{
    const auto leadIn = size_t(ZvWaveIndicator::positionOffset / kResolution);
    std::vector<unsigned char> bytes(size_t(kTrackFrames / kResolution) + leadIn);
    for (size_t i = leadIn; i < bytes.size(); ++i) {
        const double frame = double(i - leadIn) * kResolution;
        const double sinceBeat = std::fmod(frame, kBeatFrames) / kBeatFrames;
        const double bed = 55 + 25 * std::sin(double(i) * 0.37) * std::sin(double(i) * 0.011);
        const double kick = 190 * std::exp(-sinceBeat * 9);
        bytes[i] = static_cast<unsigned char>(std::min(255.0, bed + kick));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    const char* output = TestGui::screenshotPath(argc, argv);
    if (!output)
        return 2;
    TestGui::ScreenshotSession session(argc, argv);
    int result = 1;
    {
        TestGui::ScreenshotWindow shown("Torvex deck waveform", 1024, 130);
        QWidget& widget = shown.widget;
        const ZvObjectPtr<ZvDesktop>& desktop = shown.desktop;

        ZvObjectPtr<ZvWaveIndicator> wave = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, 78});
        wave->setScale(kResolution);
        ZvObjectPtr<ZvScrollView> scroll = ZvScrollView::scrollViewWithFrame({6, 8, 1012, 80});
        scroll->setDocumentView(wave.get());
        desktop->addSubview(scroll.get());
        ZvObjectPtr<ZvWaveProgressIndicator> overview = ZvWaveProgressIndicator::waveProgressIndicatorWithFrame({6, 98, 1012, 22});
        desktop->addSubview(overview.get());

        std::vector<int32_t> grid;
        for (double frame = 0; frame < kTrackFrames; frame += kBeatFrames)
            grid.push_back(int32_t(frame) + ZvWaveIndicator::positionOffset);
        ZvObjectPtr<ZvData> beats = ZvData::dataWithBytes(grid.data(), uint32_t(grid.size() * 4));
        wave->setBeatGrid(beats.get(), kTrackFrames, int32_t(kBeatFrames));
        overview->setTotalLength(kTrackFrames);

        const std::vector<unsigned char> bytes = beatWaveform();
        std::thread decoder([&] {
            for (uint32_t length = 1000; length < bytes.size(); length += 1000) {
                ZvObjectPtr<ZvData> part = ZvData::dataWithBytes(bytes.data(), length);
                wave->appendWaveform(part.get(), beats.get());
                overview->appendWaveform(part.get(), kResolution);
            }
            ZvObjectPtr<ZvData> whole = ZvData::dataWithBytes(bytes.data(), uint32_t(bytes.size()));
            wave->completeWaveform(whole.get(), beats.get());
            overview->completeWaveform(whole.get(), kResolution);
        });
        decoder.join();

        // Mid-track, a four-beat loop ahead of the play line, the grid dragged a little late.
        const float position = float(kBeatFrames * 50);
        wave->setFloatValue(position);
        overview->setPosition(int64_t(position));
        const float loopStart = float(kBeatFrames * 52 / kResolution);
        wave->setRange(loopStart, float(kBeatFrames * 4 / kResolution));
        wave->setShowsBeatGrid(true);
        wave->setDragLimit(2000);
        wave->dragBeats(1900);

        widget.show();
        // A picture of a window never shown would show nothing.
        const bool exposed = QTest::qWaitForWindowExposed(&widget);
        TestGui::ScreenshotSession::pump();
        const QImage shot = widget.grab().toImage();
        result = exposed && !shot.isNull() && shot.save(QString::fromLocal8Bit(output)) ? 0 : 1;
    }
    return result;
}
