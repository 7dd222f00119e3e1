// Not a test: the deck area and the mixer at 1280 x 690 with three decks bound to the real
// controllers, each loaded with a generated track, two of them playing through the mixer on the
// silent soundcard, saved to a picture. The decks' waveform reports are handed to the wave
// panels here, and their titles set, as the deck controller's refresh will do. Run under a
// display:
//     QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/app/panels/app_deck_area_screenshot out.png
#include "app/ZvAppPreferences.h"
#include "app/ZvControllerMaster.h"
#include "app/ZvControllerMixer.h"
#include "app/ZvPlayerParameters.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewRecordcase.h"
#include "app/panels/ZvViewWave.h"
#include "audio/engine/ZvSoundcardNull.h"
#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvWindow.h"
#include "tests/app/DeckFixture.h"
#include "tests/app/panels/WaveFeed.h"
#include "tests/gui/ScreenshotSession.h"
#include "tests/support/TestHome.h"

#include <QImage>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

void post(const char16_t* name)
{
    ZvNotificationCenter::defaultCenter()->postNotificationName(ZvString::stringWithWideChars(name).get(), nullptr,
                                                               nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const char* output = argc > 1 ? argv[1] : "deck-area-screenshot.png";
    TestHome::setUp();
    int result = 1;
    {
        TestGui::ScreenshotSession session(argc, argv);
        {
            DeckTest::DeckEngine decks(44100, 3);
            AudioUnit::initializeStatics();
            ZvAppSettings::store(ZvString::stringWithWideChars(u"SoundcardDriver").get(),
                                 Soundcard::ZvSoundcardNull::silentDeviceDictionary().get());
            ZvObjectPtr<ZvControllerMixer> mixer = ZvControllerMixer::create(0);
            ZvObjectPtr<ZvControllerMaster> master = ZvControllerMaster::create();
            if (!mixer || !master) {
                std::fprintf(stderr, "no mixer or master\n");
                return 1;
            }
            decks.engine->setController(ZvEngine::kElementMixer, mixer.get());
            decks.engine->setController(ZvEngine::kElementMaster, master.get());
            for (uint32_t i = 0; i < 3; ++i)
                mixer->setInput(AudioUnit::kZvAudioUnitScopeInput, i, decks.deck(i));

            QWidget widget;
            widget.resize(1280, 690);
            ZvObjectPtr<ZvWindow> window = ZvWindow::windowWithHandle(&widget, ZvBackingStoreBuffered);
            ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
            window->setContentView(desktop.get());
            ZvObjectPtr<ZvViewPlayers> area = ZvViewPlayers::viewPlayersWithFrame(nullptr, {0, 0, 1000, 423});
            ZvObjectPtr<ZvViewRecordcase> container =
                ZvViewRecordcase::viewRecordcaseWithFrame(nullptr, {0, 430, 1000, 260});
            desktop->addSubview(area.get());
            desktop->addSubview(container.get());
            widget.show();
            TestGui::ScreenshotSession::pump();
            // Made at the main window's first size, then grown to the window as it does.
            area->setFrameSize({1280, 423});
            container->setFrameSize({1280, 260});
            area->layoutPanels();
            // A window's resize redraws it whole; frame changes alone mark nothing.
            desktop->setNeedsDisplay(true);

            std::vector<std::unique_ptr<PanelTest::WaveFeed>> feeds;
            for (uint32_t i = 0; i < 3; ++i)
                feeds.push_back(std::make_unique<PanelTest::WaveFeed>(
                    decks.player(i), static_cast<ZvViewWave*>(ZvViewPlayers::panelAt(area->waveColumn(), int32_t(i))),
                    30 * 44100));
            const char16_t* titles[3] = {u"Generated - Click 120", u"Generated - Sweep", u"Generated - Tone"};
            DeckTest::LibraryTrack track = decks.addTrack({{"Intro", 44100, 0, 0}}, 30.0);
            for (uint32_t i = 0; i < 3; ++i) {
                decks.load(i, track);
                auto* panel = static_cast<ZvViewPlayer*>(ZvViewPlayers::panelAt(area->decksColumn(), int32_t(i)));
                panel->setTitleText(ZvString::stringWithWideChars(titles[i]).get());
            }
            mixer->start();
            for (uint32_t i = 0; i < 2; ++i) {
                decks.send(i, PlayerParameter_Run, 1.0f);
                static_cast<ZvViewPlayer*>(ZvViewPlayers::panelAt(area->decksColumn(), int32_t(i)))->setPlayState(true);
            }
            for (int tick = 0; tick < 120; ++tick) {
                post(u"ZvUpdateTimer");
                for (uint32_t i = 0; i < 3; ++i) {
                    auto* wave = static_cast<ZvViewWave*>(ZvViewPlayers::panelAt(area->waveColumn(), int32_t(i)));
                    wave->setPlayPosition(decks.get(i, PlayerParameter_Position));
                }
                Threads::ZvThread::processPendingMessages();
                QApplication::processEvents();
                QTest::qWait(15);
            }
            TestGui::ScreenshotSession::pump();
            const QImage picture = widget.grab().toImage();
            result = picture.save(output) ? 0 : 1;
            std::printf("%s %s\n", result == 0 ? "saved" : "could not save", output);
            mixer->stop();
            // The master listens to the mixer: it goes first.
            decks.engine->setController(ZvEngine::kElementMaster, nullptr);
            master.reset();
            decks.engine->setController(ZvEngine::kElementMixer, nullptr);
            feeds.clear();
            area.reset();
            container.reset();
            Threads::ZvThread::processPendingMessages();
        }
    }
    TestHome::tearDown();
    return result;
}
