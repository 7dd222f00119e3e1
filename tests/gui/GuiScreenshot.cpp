// Shows a toolkit window as a user would see it: the desktop, three deck panels in the current
// theme's colours with text and the built-in images, side by side in a split view, and a hosted
// track table with both themed scroll bars below them; then saves what the widget shows to the
// PNG named by the first argument. Run under a display (xvfb-run -a) to look at the toolkit.
#include "gui/CzelvoViewWndClass.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvImage.h"
#include "gui/ZvSplitView.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWindow.h"
#include "tests/gui/ScreenshotSession.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// The cast is unchecked, so the attribute asked for must be one that holds a colour.
ZvColor* themeColour(ZvThemeElement element, ZvThemeAttribute attribute)
{
    return static_cast<ZvColor*>(ZvTheme::currentTheme()->attribute(element, attribute));
}

// A panel with a title bar, a caption, a row of transport images and a meter.
class DemoPanel final : public ZvView
{
public:
    // The level is used as a fraction of the meter's width, so it belongs between 0 and 1.
    static ZvObjectPtr<DemoPanel> make(const ZvRect& frame, const char16_t* title, float level)
    {
        auto panel = ZvObjectPtr<DemoPanel>::adopt(new DemoPanel);
        panel->initWithFrame(frame);
        panel->title_ = ZvString::stringWithWideChars(title);
        panel->level_ = level;
        return panel;
    }

    // Ignores the dirty rectangle and repaints the whole panel. Later fills cover earlier ones, so
    // the background has to come first.
    void drawRect(const ZvRect&) override
    {
        ZvGraphics* g = ZvGraphics::currentContext();
        const ZvRect box = bounds();
        g->setColor(themeColour(ZvThemeElement::Panel, ZvThemeAttribute::BackgroundColor));
        g->fillRoundedRect(box, 6);
        g->setColor(themeColour(ZvThemeElement::Panel, ZvThemeAttribute::TitleBarColor));
        // The inset of 6 equals the corner radius, which keeps the square ends of the title bar
        // clear of the rounded corners.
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
            // The frame runs from x - 3 to x + 27 and from 36 to 66, so its centre is (x + 12,
            // 51). Taking off half the image's size centres images of differing sizes: one 16 wide
            // starts at x + 4.
            g->drawImage(image.get(), {x + 12 - image->size().width / 2, 51 - image->size().height / 2}, nullptr, true);
            x += 36;
        }
        const ZvRect meter{12, 78, box.width - 24, 12};
        g->setColor(themeColour(ZvThemeElement::Meter, ZvThemeAttribute::BackgroundColor));
        g->fillRect(meter);
        g->setColor(themeColour(ZvThemeElement::Meter, ZvThemeAttribute::Value));
        // In a panel 300 wide the meter is 276 wide, and level 0.8 fills 220.8 of it. The border
        // is stroked afterwards so that the fill doesn't cover it.
        g->fillRect({meter.x, meter.y, meter.width * level_, meter.height});
        g->setColor(themeColour(ZvThemeElement::Meter, ZvThemeAttribute::BorderColor));
        g->strokeRect(meter);
        ZvObjectPtr<ZvGraphicsPath> wave = g->newPath();
        for (int i = 0; i < 40; ++i) {
            const float x0 = 12 + i * (box.width - 24) / 40;
            // The remainder cycles through 0, 2, 4, 1, 3, giving an uneven but repeatable wave. At
            // level 0.8 the half-heights are 6, 22, 38, 14 and 30; at level 0 every stroke would
            // have half-height 6.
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
    // Checked before the session exists, so a null path ends the program with code 2 and no
    // window.
    const char* output = TestGui::screenshotPath(argc, argv);
    if (!output)
        return 2;
    TestGui::ScreenshotSession session(argc, argv);
    // Declared outside the block because the window, model and hosted controls inside are
    // destroyed at its end, while the session is still alive.
    int result = 0;
    {
        TestGui::ScreenshotWindow shown("Torvex toolkit", 720, 480);
        QWidget& widget = shown.widget;
        const ZvObjectPtr<ZvDesktop>& desktop = shown.desktop;
        const char16_t* titles[] = {u"Deck A  -  128.00 BPM", u"Deck B  -  124.50 BPM", u"Deck C  -  stopped"};
        const float levels[] = {0.8f, 0.55f, 0.2f};
        // Keeps a reference to each panel until the block ends; the split view is handed plain
        // pointers.
        std::vector<ZvObjectPtr<DemoPanel>> panels;
        ZvObjectPtr<ZvSplitView> columns = ZvSplitView::splitViewWithFrame({12, 20, 696, 150});
        columns->setVertical(true);
        desktop->addSubview(columns.get());
        for (int i = 0; i < 3; ++i) {
            // The starting widths add up to 700 against the split view's 696. drawRect reads
            // bounds(), so the drawing follows whatever width a panel ends up with.
            panels.push_back(DemoPanel::make({0, 0, i == 0 ? 300.0f : 200.0f, 150}, titles[i], levels[i]));
            columns->addSubview(panels.back().get());
        }

        // The table view doesn't own its model, so this local must stay alive while the table is
        // in use. Only the first 40 of the 400 rows get items; the rest stay blank but still count
        // towards the scroll range.
        QStandardItemModel tracks(400, 5);
        tracks.setHorizontalHeaderLabels({"Artist", "Title", "BPM", "Key", "Length"});
        for (int row = 0; row < 40; ++row) {
            // setItem hands ownership of the new item to the model, so nothing here deletes it.
            tracks.setItem(row, 0, new QStandardItem(QStringLiteral("Artist %1").arg(row + 1)));
            tracks.setItem(row, 1, new QStandardItem(QStringLiteral("Track title number %1").arg(row + 1)));
            tracks.setItem(row, 2, new QStandardItem(QString::number(118 + row % 12) + ".00"));
            tracks.setItem(row, 3, new QStandardItem(QStringLiteral("%1A").arg(row % 12 + 1)));
            // Row 0 gives 3:10 and row 39 gives 6:49. The seconds stay below 60 only while at most
            // 50 rows are filled.
            tracks.setItem(row, 4, new QStandardItem(QStringLiteral("%1:%2").arg(3 + row % 4).arg(10 + row, 2)));
        }
        const ZvRect area{12, 190, 696, 270};
        CzelvoViewWndClass container, list, across, down;
        container.createNativeWindow(area, &widget, u"Static", 1);
        // The list's parent is the container, so its origin is 0, 0 rather than the area's corner,
        // and the container has to be created first.
        list.createNativeWindow({0, 0, area.width, area.height}, container.window(), u"SysListView32", 2);
        // Both bars are placed in the widget's coordinates, over the container's edges. This one
        // lies at y 448 and is 684 wide, the next at x 696 and 258 high; each stops 12 short,
        // leaving the corner square free.
        across.createNativeWindow({area.x, area.y + area.height - 12, area.width - 12, 12}, &widget, u"ScrollBar", 3);
        down.createNativeWindow({area.x + area.width - 12, area.y, 12, area.height - 12}, &widget, u"ScrollBar", 4);
        across.setDelegate(&list);
        // Relies on the list class being hosted as a QTableView; the cast does not check it.
        auto* table = static_cast<QTableView*>(list.window());
        table->setModel(&tracks);
        // Five columns of 180 make 900, wider than the 696 area, so there is something to scroll
        // sideways.
        table->horizontalHeader()->setDefaultSectionSize(180);
        table->verticalHeader()->hide();
        table->verticalScrollBar()->setValue(3);
        // The 3 and the 400 repeat the table's scroll value and the model's row count by hand, so
        // they must be changed together.
        down.setScrollState(3, 10, 400);
        ZvUpdateNativeScroller(area, &container, &list, &across, &down);
        widget.show();
        // A picture of a window never shown would show nothing.
        const bool exposed = QTest::qWaitForWindowExposed(&widget);
        TestGui::ScreenshotSession::pump();
        const QImage shot = widget.grab().toImage();
        // If the window was never exposed, the save is skipped and no file is written; that and a
        // failed save both give exit code 1.
        result = exposed && shot.save(QString::fromLocal8Bit(output)) ? 0 : 1;
    }
    return result;
}
