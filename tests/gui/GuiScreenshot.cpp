// Shows a toolkit window as a user would see it: the desktop, a few panels in the current
// theme's colours with text and the built-in images, then saves what the widget shows to the
// PNG named by the first argument. Run under a display (xvfb-run -a) to look at the toolkit.
#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvGuiInitialize.h"
#include "gui/ZvImage.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWindow.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

ZvColor* themeColour(ZvThemeElement element, ZvThemeAttribute attribute)
{
    return static_cast<ZvColor*>(ZvTheme::currentTheme()->attribute(element, attribute));
}

// A panel with a title bar, a caption, a row of transport images and a meter.
class DemoPanel final : public ZvView
{
public:
    static ZvObjectPtr<DemoPanel> make(const ZvRect& frame, const char16_t* title, float level)
    {
        auto panel = ZvObjectPtr<DemoPanel>::adopt(new DemoPanel);
        panel->initWithFrame(frame);
        panel->title_ = ZvString::stringWithWideChars(title);
        panel->level_ = level;
        return panel;
    }

    void drawRect(const ZvRect&) override
    {
        ZvGraphics* g = ZvGraphics::currentContext();
        const ZvRect box = bounds();
        g->setColor(themeColour(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor));
        g->fillRoundedRect(box, 6);
        g->setColor(themeColour(ZvThemeElement::Panel, ZvThemeAttribute::TitleBarColor));
        g->fillRect({box.x + 6, box.y + 4, box.width - 12, 22});
        g->setFont(static_cast<ZvFont*>(ZvTheme::currentTheme()->attribute(ZvThemeElement::Panel, ZvThemeAttribute::Font)));
        g->setColor(themeColour(ZvThemeElement::Panel, ZvThemeAttribute::FontColor));
        g->drawString(title_.get(), {12, 8});
        float x = 12;
        for (const char16_t* name : {u"REWIND", u"PLAY", u"PAUSE", u"FORWARD", u"COMMON_EJECT", u"COMMON_KNOB"}) {
            ZvObjectPtr<ZvImage> image = ZvImage::imageNamed(ZvString::stringWithWideChars(name).get());
            g->setColor(themeColour(ZvThemeElement::Button, ZvThemeAttribute::BackgroundColor));
            g->setColor(themeColour(ZvThemeElement::Button, ZvThemeAttribute::BorderColor));
            g->strokeRect({x - 3, 36, 30, 30});
            g->drawImage(image.get(), {x + 12 - image->size().width / 2, 51 - image->size().height / 2}, nullptr, true);
            x += 36;
        }
        const ZvRect meter{12, 78, box.width - 24, 12};
        g->setColor(themeColour(ZvThemeElement::Meter, ZvThemeAttribute::BackgroundColor));
        g->fillRect(meter);
        g->setColor(themeColour(ZvThemeElement::Meter, ZvThemeAttribute::Value));
        g->fillRect({meter.x, meter.y, meter.width * level_, meter.height});
        g->setColor(themeColour(ZvThemeElement::Meter, ZvThemeAttribute::BorderColor));
        g->strokeRect(meter);
        ZvObjectPtr<ZvGraphicsPath> wave = g->newPath();
        for (int i = 0; i < 40; ++i) {
            const float x0 = 12 + i * (box.width - 24) / 40;
            const float h = 6 + 10 * ((i * 7) % 5) * level_;
            wave->addLine({x0, 125 - h}, {x0 + 3, 125 + h});
        }
        g->setColor(themeColour(ZvThemeElement::WaveView, ZvThemeAttribute::Fill));
        g->strokePath(wave.get());
    }

private:
    ZvObjectPtr<ZvString> title_;
    float level_ = 0;
};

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
    int result = 0;
    {
        QWidget widget;
        widget.setWindowTitle("Torvex toolkit");
        widget.resize(720, 320);
        ZvObjectPtr<ZvWindow> window = ZvWindow::windowWithHandle(&widget, ZvBackingStoreBuffered);
        ZvObjectPtr<ZvDesktop> desktop = ZvDesktop::desktop();
        window->setContentView(desktop.get());
        const char16_t* titles[] = {u"Deck A  -  128.00 BPM", u"Deck B  -  124.50 BPM", u"Deck C  -  stopped"};
        const float levels[] = {0.8f, 0.55f, 0.2f};
        std::vector<ZvObjectPtr<DemoPanel>> panels;
        for (int i = 0; i < 3; ++i) {
            panels.push_back(DemoPanel::make({12.0f + i * 236, 20, 224, 150}, titles[i], levels[i]));
            desktop->addSubview(panels.back().get());
        }
        widget.show();
        QTest::qWaitForWindowExposed(&widget);
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
        const QImage shot = widget.grab().toImage();
        result = shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    ZvGuiTerminate();
    Threads::ZvThread::releaseMainThread();
    Threads::ZvThread::terminateThreadSupport();
    ZvFoundationTerminate();
    return result;
}
