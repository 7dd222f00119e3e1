// Every text the deck area and the mixer show, in the fonts this system draws them in: each label,
// button title and fader knob value lies whole inside its control and inside its panel, and no
// text runs into another text or into another control. Checked at the main window's first size
// and maximised, with the texts and fader positions that take the most room.
#include "app/panels/ZvViewMaster.h"
#include "app/panels/ZvViewMixer.h"
#include "app/panels/ZvViewPlayer.h"
#include "app/panels/ZvViewPlayers.h"
#include "app/panels/ZvViewRecordcase.h"
#include "foundation/ZvArray.h"
#include "gui/ZvButton.h"
#include "gui/ZvFont.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvSliderIndicator.h"
#include "gui/ZvTextField.h"
#include "tests/app/panels/PanelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace PanelTest;

namespace {

using Area = ZvViewPlayers;

// One text as a panel draws it, in the panel's coordinates: where it is drawn and the room its
// control gives it.
struct ShownText
{
    std::string text;
    ZvRect drawn;
    ZvRect room;
    ZvView* control = nullptr;
};

ZvRect moved(ZvRect rect, ZvPoint by) { return {rect.x + by.x, rect.y + by.y, rect.width, rect.height}; }

// The text placed in the room as the cell aligns it.
ShownText placed(ZvCell* cell, ZvString* text, ZvRect room, ZvView* control)
{
    const float width = cell->font()->sizeOfString(text).width;
    float x = room.x;
    if (cell->alignment() == ZvCellAlignRight)
        x = ZvRectGetMaxX(room) - width;
    else if (cell->alignment() == ZvCellAlignCentre)
        x = room.x + (room.width - width) / 2;
    return {text->UTF8String(), {x, room.y, width, room.height}, room, control};
}

// The texts of a panel's controls. A pop-up's title is left out: it is cut at its arrow box.
std::vector<ShownText> shownTexts(ZvView* panel)
{
    std::vector<ShownText> all;
    ZvMutableArray* views = panel->subviews();
    for (uint32_t i = 0; views && i < views->count(); ++i) {
        auto* view = static_cast<ZvView*>(views->objectAtIndex(i));
        if (view->isHidden())
            continue;
        const ZvRect frame = view->frame();
        if (auto* field = dynamic_cast<ZvTextField*>(view)) {
            ZvObjectPtr<ZvString> text = field->stringValue();
            if (text && text->length() > 0 && text->UTF8String() != std::string(" "))
                all.push_back(placed(field->cell(), text.get(), field->cell()->drawingRectForBounds(frame), view));
        } else if (dynamic_cast<ZvPopUpButton*>(view)) {
            continue;
        } else if (auto* button = dynamic_cast<ZvButton*>(view)) {
            ZvButtonCell* cell = button->buttonCell();
            ZvObjectPtr<ZvString> title = cell->stringValue();
            if (cell->type() == ZvTextCellType && title && title->length() > 0)
                all.push_back(placed(cell, title.get(), cell->drawingRectForBounds(frame), view));
        } else if (auto* fader = dynamic_cast<ZvSliderIndicator*>(view)) {
            ZvCell* knob = fader->knobCell();
            const ZvRect place = moved(fader->knobRect(), frame.origin());
            all.push_back(placed(knob, knob->stringValue().get(), knob->drawingRectForBounds(place), view));
        } else if (auto* meter = dynamic_cast<ZvLevelIndicator*>(view); meter && meter->hasKnob()) {
            ZvCell* knob = meter->knobCell();
            const ZvRect place = moved(meter->knobRect(), frame.origin());
            all.push_back(placed(knob, knob->stringValue().get(), knob->drawingRectForBounds(place), view));
        }
    }
    return all;
}

bool overlaps(const ZvRect& a, const ZvRect& b)
{
    constexpr float kTouch = 0.01f;
    return a.x + kTouch < ZvRectGetMaxX(b) && b.x + kTouch < ZvRectGetMaxX(a) && a.y + kTouch < ZvRectGetMaxY(b) &&
           b.y + kTouch < ZvRectGetMaxY(a);
}

std::string describe(const ZvRect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

// Each text whole in its room and in the panel; a label's text clear of every other control
// and every other text.
void expectTextsWholeAndApart(ZvView* panel, const std::string& name)
{
    SCOPED_TRACE(name);
    const std::vector<ShownText> texts = shownTexts(panel);
    const ZvRect inside = panel->bounds();
    for (const ShownText& shown : texts) {
        EXPECT_LE(shown.drawn.width, shown.room.width + 0.01f)
            << '"' << shown.text << "\" wider than its room " << describe(shown.room);
        EXPECT_TRUE(shown.drawn.x >= inside.x && ZvRectGetMaxX(shown.drawn) <= ZvRectGetMaxX(inside))
            << '"' << shown.text << "\" at " << describe(shown.drawn) << " leaves the panel";
        for (const ShownText& other : texts) {
            if (&other != &shown && other.control != shown.control) {
                EXPECT_FALSE(overlaps(shown.drawn, other.drawn))
                    << '"' << shown.text << "\" runs into \"" << other.text << '"';
            }
        }
        if (!dynamic_cast<ZvTextField*>(shown.control))
            continue;
        ZvMutableArray* views = panel->subviews();
        for (uint32_t i = 0; i < views->count(); ++i) {
            auto* view = static_cast<ZvView*>(views->objectAtIndex(i));
            if (view == shown.control || view->isHidden() || dynamic_cast<ZvTextField*>(view))
                continue;
            EXPECT_FALSE(overlaps(shown.drawn, view->frame()))
                << '"' << shown.text << "\" at " << describe(shown.drawn) << " runs into the "
                << view->classInfo()->className << " at " << describe(view->frame());
        }
    }
}

class PanelTextsTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        widget->resize(1290, 900);
        settle();
    }
};

// The main window's first size and maximised on a 1280 x 900 screen.
struct WindowSize
{
    float width;
    float recordcaseHeight;
};
constexpr WindowSize kWindowSizes[] = {{1000, 260}, {1280, 430}};

TEST_F(PanelTextsTest, DeckAreaTextsShowWholeAndApart)
{
    for (const WindowSize& size : kWindowSizes) {
        SCOPED_TRACE(size.width);
        ZvObjectPtr<Area> area = Area::viewPlayersWithFrame(nullptr, {0, 0, size.width, 423});
        ASSERT_TRUE(area);
        place(area.get());
        area->layoutPanels();
        ZvViewMaster* master = area->masterPanel();
        master->setClock([] { return ZvString::stringWithWideChars(u"22:58"); });
        master->setDspLoad(100, false);
        master->setTempo(240);
        expectTextsWholeAndApart(master, "master");
        for (int32_t row = 0; row < 3; ++row) {
            // The longest titles and the fader values at the ends of their ranges.
            auto* deck = static_cast<ZvViewPlayer*>(Area::panelAt(area->decksColumn(), row));
            deck->setStretchQuality(true);
            deck->setTempo(-8);
            deck->setKey(-24);
            deck->setPitch(-8);
            const std::string at = " row " + std::to_string(row);
            expectTextsWholeAndApart(deck, "deck" + at);
            for (auto [column, name] : {std::pair{area->waveColumn(), "wave"}, {area->vuColumn(), "vu"},
                                        {area->filterColumn(), "filter"}, {area->pluginsColumn(), "plug-ins"},
                                        {area->effectsColumn(), "effects"}})
                expectTextsWholeAndApart(Area::panelAt(column, row), name + at);
        }
        area->removeFromSuperview();
    }
}

TEST_F(PanelTextsTest, MixerTextsShowWholeAndApart)
{
    for (const WindowSize& size : kWindowSizes) {
        SCOPED_TRACE(size.width);
        ZvObjectPtr<ZvViewRecordcase> container =
            ZvViewRecordcase::viewRecordcaseWithFrame(nullptr, {0, 0, size.width, size.recordcaseHeight});
        ASSERT_TRUE(container);
        place(container.get());
        ZvViewMixer* mixer = container->mixerPanel();
        // As the mixer controller gives them: its meter floor, closed channels and outputs at
        // -90, the cue/program mix on cue, crossfader and contour at their ends.
        mixer->setMeterRange(-30, 6, -1, 0);
        for (uint32_t i = 0; i < ZvViewMixer::kIndexCount; ++i) {
            mixer->setInputVolume(i, -90);
            mixer->setOutputVolume(i, -90);
        }
        mixer->setCuePgmCrossfade(-100);
        mixer->setCrossFadePoint(100);
        for (const float crossfade : {-100.0f, 100.0f}) {
            mixer->setCrossfade(crossfade);
            expectTextsWholeAndApart(mixer, "mixer, crossfade " + std::to_string(int(crossfade)));
        }
        // At the other ends too.
        for (uint32_t i = 0; i < ZvViewMixer::kIndexCount; ++i) {
            mixer->setInputVolume(i, 6);
            mixer->setOutputVolume(i, 0);
        }
        mixer->setCuePgmCrossfade(100);
        mixer->setCrossFadePoint(0);
        expectTextsWholeAndApart(mixer, "mixer, the other ends");
        container->removeFromSuperview();
    }
}

// Each output's name stands over its fader.
TEST_F(PanelTextsTest, OutputNamesStandOverTheirFaders)
{
    ZvObjectPtr<ZvViewMixer> mixer = ZvViewMixer::viewMixerWithFrame({0, 0, 351, 255});
    ASSERT_TRUE(mixer);
    place(mixer.get());
    std::vector<ShownText> texts = shownTexts(mixer.get());
    const char* names[] = {"Main", "Booth", "Aux1", "Aux2"};
    for (uint32_t output = 0; output < 4; ++output) {
        SCOPED_TRACE(names[output]);
        const ShownText* name = nullptr;
        for (const ShownText& shown : texts) {
            if (shown.text == names[output])
                name = &shown;
        }
        ASSERT_TRUE(name) << "a text of its own";
        const ZvRect fader = mixer->outputFader(output)->frame();
        const float middle = ZvRectGetMidX(name->drawn);
        EXPECT_GE(middle, fader.x);
        EXPECT_LE(middle, ZvRectGetMaxX(fader));
        EXPECT_LT(ZvRectGetMaxY(name->drawn), fader.y + 1) << "above it";
    }
}

} // namespace
