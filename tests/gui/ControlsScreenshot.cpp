// Shows the toolkit's controls as a user would see them: a titled panel with text, image and
// on-state buttons, a pop-up button whose menu is open, two faders and a level meter with its
// knob, in the current theme. Saves the screen around the window (menu included) to the PNG
// named by the first argument. Run under a display (xvfb-run -a, QT_QPA_PLATFORM=xcb).
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvButton.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGuiInitialize.h"
#include "gui/ZvImage.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvMenu.h"
#include "gui/ZvPanel.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

void pump()
{
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    ZvFoundationInitialize();
    Threads::ZvThread::initializeThreadSupport();
    Threads::ZvThread::adoptMainThread();
    ZvGuiInitialize();
    int result = 1;
    {
        QWidget widget;
        widget.setWindowTitle("Torvex controls");
        widget.resize(460, 300);
        widget.move(40, 40);
        ZvObjectPtr<ZvWindow> window = ZvWindow::windowWithHandle(&widget, ZvBackingStoreBuffered);
        ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());

        ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 440, 280});
        panel->setTitle(text(u"Deck A  -  128.00 BPM").get());
        panel->setFocusMask(0x0001);
        desktop->addSubview(panel.get());
        std::vector<ZvObjectPtr<ZvView>> keep;

        ZvObjectPtr<ZvButton> cue = ZvButton::buttonWithFrame({12, 28, 70, 22});
        cue->setTitle(text(u"CUE").get());
        ZvObjectPtr<ZvButton> sync = ZvButton::buttonWithFrame({90, 28, 70, 22});
        sync->setTitle(text(u"SYNC").get());
        sync->setButtonType(ZvOnOffButton);
        sync->setState(1);
        ZvObjectPtr<ZvButton> play = ZvButton::buttonWithFrame({168, 28, 40, 22});
        play->setImage(ZvImage::imageNamed(text(u"PLAY").get()).get());
        play->setImageMode(ZvImageOnly);
        ZvObjectPtr<ZvButton> loop = ZvButton::buttonWithFrame({12, 58, 110, 22});
        loop->setTitle(text(u"Loop 4").get());
        loop->setImage(ZvImage::imageNamed(text(u"FORWARD").get()).get());
        loop->setImageMode(ZvImageLeft);
        loop->setCellStyle(ZvBezelRoundedRect);
        loop->setButtonType(ZvToggleButton);
        loop->setState(1);
        ZvObjectPtr<ZvButton> eject = ZvButton::buttonWithFrame({130, 58, 22, 22});
        eject->setImage(ZvImage::imageNamed(text(u"COMMON_EJECT").get()).get());
        eject->setImageMode(ZvImageOnly);
        eject->setCellStyle(ZvBezelCircle);
        for (ZvButton* button : {cue.get(), sync.get(), play.get(), loop.get(), eject.get()})
            panel->addSubview(button);

        ZvObjectPtr<ZvPopUpButton> filter = ZvPopUpButton::popUpButtonWithFrame({12, 92, 150, 20}, false);
        for (const char16_t* title : {u"Low pass", u"High pass", u"Band pass", u"Notch"})
            filter->addItemWithTitle(text(title).get());
        filter->selectItemAtIndex(1);
        panel->addSubview(filter.get());

        ZvObjectPtr<ZvSliderIndicator> pitch = ZvSliderIndicator::sliderWithFrame({240, 28, 40, 240}, false, false);
        pitch->setMinValue(-8);
        pitch->setMaxValue(8);
        pitch->setFloatValue(2.5f);
        ZvObjectPtr<ZvSliderIndicator> crossfader = ZvSliderIndicator::sliderWithFrame({12, 240, 200, 30}, true, false);
        crossfader->setFloatValue(35);
        ZvObjectPtr<ZvLevelIndicator> meter = ZvLevelIndicator::levelIndicatorWithFrame({320, 28, 50, 240}, true);
        meter->setMinValue(0);
        meter->setMaxValue(100);
        meter->setWarningValue(70);
        meter->setCriticalValue(90);
        meter->setLevel(93);
        meter->setPeak(96);
        meter->setFloatValue(62);
        for (ZvView* view : {static_cast<ZvView*>(pitch.get()), static_cast<ZvView*>(crossfader.get()),
                             static_cast<ZvView*>(meter.get())})
            panel->addSubview(view);
        panel->setNeedsDisplay(true);

        widget.show();
        QTest::qWaitForWindowExposed(&widget);
        pump();

        // Open the filter menu as a click does, and take the picture while it is open.
        QImage shot;
        ZvMenu::setPresenter([&](QMenu* menu, ZvPoint at) -> QAction* {
            menu->popup(QPoint(int(at.x), int(at.y)));
            pump();
            const QRect area = widget.frameGeometry().united(menu->geometry()).adjusted(-4, -4, 4, 4);
            shot = widget.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            menu->close();
            return nullptr;
        });
        const ZvPoint inWindow = filter->convertPointToView({20, 10}, nullptr);
        ZvObjectPtr<ZvEvent> click =
            ZvEvent::mouseEventWithType(ZvLeftMouseDown, inWindow.x, inWindow.y, 0, 0, window.get(), 1);
        filter->cell()->trackMouse(click.get(), filter->bounds(), filter.get(), true);
        ZvMenu::setPresenter({});
        result = !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    ZvGuiTerminate();
    Threads::ZvThread::releaseMainThread();
    Threads::ZvThread::terminateThreadSupport();
    ZvFoundationTerminate();
    return result;
}
