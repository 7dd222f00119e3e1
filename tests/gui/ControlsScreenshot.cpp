// Shows the toolkit's controls as a user would see them: a titled panel with text, image and
// on-state buttons, a pop-up button whose menu is open, two faders and a level meter with its
// knob, text fields (a panel label, filled, capsule and outlined bezels, one of them editing) and
// a tone-control filter display, in the current theme. Saves the screen around the window (menu included) to the PNG
// named by the first argument. Run under a display (xvfb-run -a, QT_QPA_PLATFORM=xcb).
#include "gui/ZvButton.h"
#include "gui/ZvDesktop.h"
#include "gui/ZvFilterIndicator.h"
#include "gui/ZvImage.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvMenu.h"
#include "gui/ZvPanel.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvTextField.h"
#include "gui/ZvWindow.h"
#include "tests/gui/ScreenshotSession.h"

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

// The result is a temporary that lives to the end of the calling statement, so the raw pointer a
// caller takes from it with get() is good for that one call.
ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

} // namespace

// Builds the controls, shows the window, then sends one click to the pop-up button and takes the
// picture from inside the menu's presenter, while the menu is open. Exits with 2 without an output
// path, with 1 when the window was not exposed or no picture was taken or saved, and with 0
// otherwise.
int main(int argc, char** argv)
{
    const char* output = TestGui::screenshotPath(argc, argv);
    if (!output)
        return 2;
    TestGui::ScreenshotSession session(argc, argv);
    int result = 1;
    {
        // The inner block ends the window and its controls before session, which was made first
        // and must outlive them.
        TestGui::ScreenshotWindow shown("Torvex controls", 680, 300);
        QWidget& widget = shown.widget;
        const ZvObjectPtr<ZvDesktop>& desktop = shown.desktop;

        ZvObjectPtr<ZvPanel> panel = ZvPanel::panelWithFrame({10, 10, 660, 280});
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
        // Items count from 0, so this picks "High pass"; the items have to be added first.
        filter->selectItemAtIndex(1);
        panel->addSubview(filter.get());

        ZvObjectPtr<ZvSliderIndicator> pitch = ZvSliderIndicator::sliderWithFrame({240, 28, 40, 240}, false, false);
        // The value 2.5 lies at (2.5 + 8) / 16, about 66 percent of the range, so the fader stands
        // off its centre.
        pitch->setMinValue(-8);
        pitch->setMaxValue(8);
        pitch->setFloatValue(2.5f);
        ZvObjectPtr<ZvSliderIndicator> crossfader = ZvSliderIndicator::sliderWithFrame({12, 240, 200, 30}, true, false);
        crossfader->setFloatValue(35);
        ZvObjectPtr<ZvLevelIndicator> meter = ZvLevelIndicator::levelIndicatorWithFrame({320, 28, 50, 240}, true);
        meter->setMinValue(0);
        meter->setMaxValue(100);
        // Level 93 and peak 96 both lie above the critical value of 90, so the picture shows the
        // meter past both of its limits; the value of 62 is set apart from them.
        meter->setWarningValue(70);
        meter->setCriticalValue(90);
        meter->setLevel(93);
        meter->setPeak(96);
        meter->setFloatValue(62);
        // The pointers have different types and a braced list in a range-for needs a single one,
        // hence the casts to the common base.
        for (ZvView* view : {static_cast<ZvView*>(pitch.get()), static_cast<ZvView*>(crossfader.get()),
                             static_cast<ZvView*>(meter.get())})
            panel->addSubview(view);

        ZvObjectPtr<ZvTextField> label = ZvTextField::textFieldWithFrame({390, 26, 120, 18}, ZvThemeElementName(ZvThemeElement::Panel));
        label->setStringValue(text(u"Tone control").get());
        ZvObjectPtr<ZvTextField> tempo = ZvTextField::textFieldWithFrame({390, 48, 80, 20}, nullptr);
        tempo->setStringValue(text(u"124.50").get());
        tempo->setAlignment(ZvCellAlignRight);
        tempo->setBezeled(true);
        tempo->setBezelStyle(ZvTextFieldBezelFilled);
        ZvObjectPtr<ZvTextField> search = ZvTextField::textFieldWithFrame({480, 48, 170, 20}, nullptr);
        search->setStringValue(text(u"Search").get());
        search->setBezeled(true);
        search->setBezelStyle(ZvTextFieldBezelCapsule);
        ZvObjectPtr<ZvTextField> gain = ZvTextField::textFieldWithFrame({390, 74, 80, 20}, nullptr);
        gain->setStringValue(text(u"+4.5 dB").get());
        gain->setBezeled(true);
        // This field sets no bezel style and is left out of the dark background list below, so it
        // shows the default look of an editable field with a bezel.
        gain->setEditable(true);
        ZvObjectPtr<ZvTextField> note = ZvTextField::textFieldWithFrame({480, 74, 170, 20}, nullptr);
        note->setStringValue(text(u"Editing in place").get());
        note->setBezeled(true);
        note->setBezelStyle(ZvTextFieldBezelFilled);
        note->setEditable(true);
        // As the panels do: the default theme's light field text wants a dark field.
        ZvObjectPtr<ZvColor> fieldBackground = ZvColor::colorWithCalibratedRed(0.08f, 0.08f, 0.09f, 1);
        for (ZvTextField* field : {tempo.get(), search.get(), note.get()})
            field->setBackgroundColor(fieldBackground.get());
        for (ZvTextField* field : {label.get(), tempo.get(), search.get(), gain.get(), note.get()})
            panel->addSubview(field);

        ZvObjectPtr<ZvFilterIndicator> tone = ZvFilterIndicator::filterIndicatorWithFrame({390, 104, 260, 130});
        // The frequencies 15, 55 and 85 percent keep the low shelf, band and high shelf points
        // apart and in that order.
        tone->setFilterType(ZvFilterToneControl);
        tone->setQuality(1.5f);
        tone->setFrequencyPercent(55, ZvFilterBandPoint);
        tone->setGainPercent(72, ZvFilterBandPoint);
        tone->setFrequencyPercent(15, ZvFilterLowShelfPoint);
        tone->setGainPercent(38, ZvFilterLowShelfPoint);
        tone->setFrequencyPercent(85, ZvFilterHighShelfPoint);
        tone->setGainPercent(60, ZvFilterHighShelfPoint);
        tone->setFloatValue(70);
        panel->addSubview(tone.get());
        panel->setNeedsDisplay(true);
        // Starts the editing seen in the picture, once the field is in the panel.
        note->selectText();

        widget.show();
        // A picture of a window never shown would show nothing.
        const bool exposed = QTest::qWaitForWindowExposed(&widget);
        TestGui::ScreenshotSession::pump();

        // Open the filter menu as a click does, and take the picture while it is open.
        QImage shot;
        // Takes over the showing of menus. popup() returns at once, unlike exec(), so the lambda
        // can pump events until the menu is drawn, grab the screen and close the menu again.
        // Returning null reports that no item was chosen. It holds shot and widget by reference,
        // so it must not outlive this block.
        ZvMenu::setPresenter([&](QMenu* menu, ZvPoint at) -> QAction* {
            menu->popup(QPoint(int(at.x), int(at.y)));
            TestGui::ScreenshotSession::pump();
            // The menu is a window of its own and may reach past the main one, so the area covers
            // both, with 4 pixels to spare on each side.
            const QRect area = widget.frameGeometry().united(menu->geometry()).adjusted(-4, -4, 4, 4);
            shot = widget.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            menu->close();
            return nullptr;
        });
        // The point (20, 10) lies inside the 150 by 20 button. The event takes window coordinates,
        // so the point is converted from the button's own first.
        const ZvPoint inWindow = filter->convertPointToView({20, 10}, nullptr);
        ZvObjectPtr<ZvEvent> click =
            ZvEvent::mouseEventWithType(ZvLeftMouseDown, inWindow.x, inWindow.y, 0, 0, shown.window.get(), 1);
        // The click goes straight to the cell. If no menu is presented during this call, shot
        // stays null and the result is 1.
        filter->cell()->trackMouse(click.get(), filter->bounds(), filter.get(), true);
        // Drops the lambda before the locals it refers to go out of scope.
        ZvMenu::setPresenter({});
        result = exposed && !shot.isNull() && shot.save(QString::fromLocal8Bit(output)) ? 0 : 1;
    }
    return result;
}
