/*
 * Checks the slider, the level meter and the cells they draw with: how values are cut to tenths,
 * where knob and lit zones lie, what is redrawn, and how the mouse changes a value. The fixtures
 * build a control, place it in the window and compare its rectangles, values or pixels with
 * numbers worked out from its size. An action recorder set as the target counts what the control
 * sends. A left press on a knob follows the mouse until the release, so tests that drag queue
 * their later events first, or post them from timers, and call press last. Tests of redrawing call
 * pixelAt beforehand, because drawing clears what was marked.
 */
#include "gui/ZvAlert.h"
#include "gui/ZvFont.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvKnobDrag.h"
#include "gui/ZvLevelIndicator.h"
#include "gui/ZvSliderIndicator.h"
#include "platform/PlatformKeyboard.h"
#include "tests/gui/ControlFixture.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ActionRecorder;
using TestGui::nearColour;
using TestGui::ThemeBuilder;

namespace {

// Draws one track cell over its whole bounds.
class TrackView final : public ZvView
{
public:
    static ZvObjectPtr<TrackView> make(const ZvRect& frame)
    {
        auto view = ZvObjectPtr<TrackView>::adopt(new TrackView);
        view->initWithFrame(frame);
        view->track = ZvSliderIndicatorCell::cell();
        return view;
    }
    // The cell's frame is 20 wide; the view leaves room for the track's overhang.
    void drawRect(const ZvRect&) override { track->drawWithFrame({0, 0, 20, bounds().height}, this); }
    ZvObjectPtr<ZvSliderIndicatorCell> track;
};

// Holds Shift down in the platform's key state for one scope, so that a test that returns early
// does not leave the key down for later ones.
class ShiftHeld
{
public:
    ShiftHeld() { Platform::setModifierKeyDown(Platform::ModifierKey::Shift, true); }
    ~ShiftHeld() { Platform::setModifierKeyDown(Platform::ModifierKey::Shift, false); }
};

// Answers alerts with a fixed yes or no and keeps what was asked. The handler holds a pointer to
// this object, so the object must stay where it is, and its destructor removes the handler before
// the members go.
class AlertAnswer
{
public:
    explicit AlertAnswer(bool yes)
    {
        ZvSetAlertHandler([this, yes](const ZvString*, const ZvString* message, bool, bool question) {
            ++asked;
            wasQuestion = question;
            text = ZvObjectPtr<ZvString>(const_cast<ZvString*>(message));
            return yes;
        });
    }
    ~AlertAnswer() { ZvSetAlertHandler({}); }
    int asked = 0;
    bool wasQuestion = false;
    ZvObjectPtr<ZvString> text;
};

class ZvSliderTest : public TestGui::ControlFixture
{
protected:
    // A vertical slider from 0 to 100 that sends action 3 to the recorder, already placed in the
    // window.
    ZvObjectPtr<ZvSliderIndicator> vertical(const ZvRect& frame, bool confirm = false)
    {
        ZvObjectPtr<ZvSliderIndicator> slider = ZvSliderIndicator::sliderWithFrame(frame, false, confirm);
        slider->setMinValue(0);
        slider->setMaxValue(100);
        slider->setTarget(&recorder);
        slider->setAction(3);
        place(slider.get());
        return slider;
    }
    // The knob centre in window coordinates.
    QPoint knobCentre(ZvControl* control, const ZvRect& knob)
    {
        const ZvPoint centre = control->convertPointToView({ZvRectGetMidX(knob), ZvRectGetMidY(knob)}, nullptr);
        // The cut to whole pixels can move the point off the true centre by almost a pixel, which
        // the drag tests allow for.
        return {int(centre.x), int(centre.y)};
    }
    ActionRecorder recorder;
};

} // namespace

TEST(ZvSliderCellsTest, TrackValueIsCutTowardZeroToTenths)
{
    ZvObjectPtr<ZvSliderIndicatorCell> track = ZvSliderIndicatorCell::cell();
    EXPECT_FLOAT_EQ(track->maxValue(), 100);
    const std::pair<float, float> cases[] = {{12.37f, 12.3f}, {-0.05f, 0}, {-1.29f, -1.2f}, {7.77f, 7.7f}};
    for (const auto& [set, expected] : cases) {
        track->setFloatValue(set);
        EXPECT_FLOAT_EQ(track->floatValue(), expected) << set;
    }
    // -0.05 cut toward zero could end as negative zero, which compares equal to 0 and so passes
    // the loop above. The sign bit tells the two apart.
    track->setFloatValue(-0.05f);
    EXPECT_FALSE(std::signbit(track->floatValue()));
}

TEST(ZvSliderCellsTest, ASumOfTenthsCountsAsTheTenthItMakes)
{
    // 2.3f + 0.1f is 2.39999986f: a rounding step below 2.4, not a value below it.
    const float sum = 2.3f + 0.1f;
    // The tolerance covers a few rounding steps and no more: neighbouring floats at 2.4 are about
    // 0.0000002 apart, so the value just below 2.4 counts as 2.4, while 2.3999, a whole 0.0001
    // below, is still cut to 2.3. Negative values mirror this.
    const std::pair<float, float> cases[] = {
        {sum, 2.4f},   {-sum, -2.4f},   {0.7f + 0.1f, 0.8f}, {std::nextafter(2.4f, 0.0f), 2.4f},
        {2.39f, 2.3f}, {2.3999f, 2.3f}, {-2.3999f, -2.3f},   {99.99f, 99.9f},
    };
    ZvObjectPtr<ZvSliderIndicatorCell> track = ZvSliderIndicatorCell::cell();
    for (const auto& [value, expected] : cases) {
        EXPECT_FLOAT_EQ(ZvCutToTenths(value), expected) << value;
        track->setFloatValue(value);
        EXPECT_FLOAT_EQ(track->floatValue(), expected) << value;
    }
}

TEST(ZvSliderCellsTest, KnobKeepsANumberAndShowsOneDecimalCutTowardZero)
{
    ZvObjectPtr<ZvSliderKnobCell> knob = ZvSliderKnobCell::cell();
    // The text is cut and not rounded, so 7.99 shows as 7.9, and a small negative value shows no
    // minus sign.
    const std::pair<float, const char16_t*> cases[] = {{7.99f, u"7.9"}, {-0.05f, u"0.0"}, {55.5f, u"55.5"}};
    for (const auto& [value, shown] : cases) {
        knob->setFloatValue(value);
        EXPECT_TRUE(knob->stringValue()->isEqualToString(ZvString::stringWithWideChars(shown).get())) << value;
    }
    knob->setIntValue(1);
    EXPECT_FLOAT_EQ(knob->floatValue(), 1);
    knob->setIntValue(42);
    EXPECT_EQ(knob->intValue(), 42);
    EXPECT_EQ(knob->state(), 0);   // the value is no button state
    ZvObjectPtr<ZvLevelKnobCell> levelKnob = ZvLevelKnobCell::cell();
    levelKnob->setFloatValue(3.14f);
    EXPECT_TRUE(levelKnob->stringValue()->isEqualToString(ZvString::stringWithWideChars(u"3.1").get()));
}

TEST_F(ZvSliderTest, TrackIsDrawnEightPixelsInAndSixNarrower)
{
    auto view = TrackView::make({20, 10, 30, 100});
    place(view.get());
    // The view starts at x = 20 and gives the cell a frame 20 wide. The track begins 8 pixels in,
    // at 28, and is 20 - 6 = 14 wide, so 41 is its last column and 42 is background again.
    const QRgb background = pixelAt(5, 5);
    EXPECT_EQ(pixelAt(27, 50), background);
    EXPECT_TRUE(nearColour(pixelAt(28, 50), qRgb(128, 128, 128), 1));   // border
    EXPECT_TRUE(nearColour(pixelAt(34, 50), qRgb(0, 0, 0), 0));         // fill
    EXPECT_TRUE(nearColour(pixelAt(41, 50), qRgb(128, 128, 128), 1));
    EXPECT_EQ(pixelAt(42, 50), background);
}

TEST_F(ZvSliderTest, BoundsAreCutToTenthsAndPullTheValueIn)
{
    ZvObjectPtr<ZvSliderIndicator> slider = vertical({20, 10, 40, 200});
    // Lowering the maximum to 7.77 first cuts it to 7.7 and then pulls the 9 down to it.
    slider->setFloatValue(9);
    slider->setMaxValue(7.77f);
    EXPECT_FLOAT_EQ(slider->maxValue(), 7.7f);
    EXPECT_FLOAT_EQ(slider->floatValue(), 7.7f);
    EXPECT_FLOAT_EQ(slider->trackCell()->startValue(), 7.7f);   // vertical: the maximum starts
    // setFloatValue keeps -5 although the minimum is still 0; it is the new bound that pulls the
    // value in, to -0.3. Had the value been held at 0 here, it would stay 0 afterwards.
    slider->setFloatValue(-5);
    slider->setMinValue(-0.35f);
    EXPECT_FLOAT_EQ(slider->minValue(), -0.3f);
    EXPECT_FLOAT_EQ(slider->floatValue(), -0.3f);
    ZvObjectPtr<ZvSliderIndicator> across = ZvSliderIndicator::sliderWithFrame({0, 0, 150, 40}, true, false);
    EXPECT_FLOAT_EQ(across->minValue(), 0);
    EXPECT_FLOAT_EQ(across->maxValue(), 100);
    EXPECT_FLOAT_EQ(across->trackCell()->startValue(), 0);   // horizontal: the minimum starts
    EXPECT_FLOAT_EQ(across->knobSize(), 36);
    EXPECT_FLOAT_EQ(across->trackWidth(), 150);
    EXPECT_FLOAT_EQ(slider->trackWidth(), 40 - 30 * 0.69f);
}

TEST_F(ZvSliderTest, KnobPlaceAndValueForPointMirrorEachOther)
{
    ZvObjectPtr<ZvSliderIndicator> slider = vertical({20, 10, 40, 200});
    struct Case
    {
        float value;
        float top;
    };
    // A knob 13 high in a height of 200 travels 187 pixels, from top 187 at the minimum to top 0
    // at the maximum. The middle is 93.5, placed at the whole pixel 93.
    const Case cases[] = {{0, 187}, {100, 0}, {50, 93}};
    // At the right edge, as wide as "100.0" needs in the knob's font (at least 30).
    const float width = slider->knobSize();
    EXPECT_GE(width, 30);
    for (const Case& c : cases) {
        slider->setFloatValue(c.value);
        const ZvRect knob = slider->knobRect();
        TestGui::expectRect(knob, {40 - width, c.top, width, 13});
        // One pixel of travel is worth 100 / 187 = 0.53, so a knob placed on a whole pixel may
        // read back wrong by almost that much, and 0.6 covers it.
        EXPECT_NEAR(slider->valueForPoint({0, ZvRectGetMidY(knob)}), c.value, 0.6f) << c.value;
    }
    // Points beyond either end give the end's value, so a drag may leave the slider.
    EXPECT_FLOAT_EQ(slider->valueForPoint({0, -50}), 100);
    EXPECT_FLOAT_EQ(slider->valueForPoint({0, 500}), 0);
}

// The knob keeps its size while it moves: its outline must move with it, not stay where it was
// first drawn while only the value text follows.
TEST_F(ZvSliderTest, KnobOutlineFollowsTheValue)
{
    for (const bool horizontal : {false, true}) {
        const ZvRect frame = horizontal ? ZvRect{20, 10, 200, 40} : ZvRect{20, 10, 40, 200};
        ZvObjectPtr<ZvSliderIndicator> slider = ZvSliderIndicator::sliderWithFrame(frame, horizontal, false);
        slider->setMinValue(0);
        slider->setMaxValue(100);
        place(slider.get());
        for (const float value : {50.0f, 90.0f, 10.0f}) {
            slider->setFloatValue(value);
            slider->setNeedsDisplay(true);
            pixelAt(0, 0);   // draws
            // The cell has its outline once it has drawn, which is why pixelAt comes first.
            ASSERT_TRUE(slider->knobCell()->bezelPath());
            const ZvRect outline = slider->knobCell()->bezelPath()->bounds();
            const ZvRect knob = slider->knobRect();
            EXPECT_NEAR(ZvRectGetMidX(outline), ZvRectGetMidX(knob), 1) << horizontal << " " << value;
            EXPECT_NEAR(ZvRectGetMidY(outline), ZvRectGetMidY(knob), 1) << horizontal << " " << value;
        }
        // Taken out so that the slider of the other direction is drawn without this one in the
        // window.
        slider->removeFromSuperview();
    }
}

namespace {

// Whether the knob's text lies inside the knob's content (its frame less the bezel) at the value.
::testing::AssertionResult knobShowsWhole(ZvSliderIndicator* slider, float value)
{
    // The value may lie outside the slider's range, as -90 does in a range of -45 to 0: it is kept
    // and shown as it is.
    slider->setFloatValue(value);
    ZvSliderKnobCell* knob = slider->knobCell();
    const ZvRect place = slider->knobRect();
    const float room = knob->drawingRectForBounds(place).width;
    const float shown = knob->font()->sizeOfString(knob->stringValue().get()).width;
    if (shown <= room && place.x >= 0 && ZvRectGetMaxX(place) <= slider->bounds().width)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << knob->stringValue()->UTF8String() << " is " << shown
                                         << " wide in a knob of " << place.width << " at " << place.x << " (room "
                                         << room << ")";
}

} // namespace

// The knob holds its widest value in its font, in any font a theme gives: the 36 and 30 pixels
// of a fader's knob where they suffice, wider where not; a vertical knob no wider than its frame.
TEST_F(ZvSliderTest, KnobIsWideEnoughForItsWidestValue)
{
    struct Case
    {
        bool horizontal;
        ZvRect frame;
        float minimum;
        float maximum;
        std::vector<float> shown;
        float fontSize;   // 0: the knob's own font
    };
    // The ranges cover a minus sign with three digits, a minimum above the maximum, a larger theme
    // font and the -90 that lies below its range. Each lists the values whose text must fit.
    const Case cases[] = {
        {true, {0, 0, 160, 15}, -100, 100, {-100, 100, -88.8f, 0}, 0},   // the mixer's cue/programme mix
        {true, {0, 0, 112, 15}, 0, 100, {100, 0, 50}, 0},
        {true, {0, 0, 160, 15}, -45, 0, {-45, -90}, 0},
        {true, {0, 0, 160, 15}, -100, 100, {-100, 100}, 16},
        {false, {0, 0, 33, 200}, -45, 0, {-45, -90, 0}, 0},   // an output fader showing "off" as -90
        {false, {0, 0, 40, 70}, 24, -24, {24, -24}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.horizontal << " " << c.frame.width << " " << c.minimum << ".." << c.maximum
                                        << " font " << c.fontSize);
        ThemeBuilder theme;
        if (c.fontSize > 0)
            theme.set(ZvThemeElement::Button, ZvThemeAttribute::Font,
                      ZvFont::fontWithName(ZvString::stringWithWideChars(u"Tahoma").get(), c.fontSize, 0).get());
        ZvObjectPtr<ZvSliderIndicator> slider = ZvSliderIndicator::sliderWithFrame(c.frame, c.horizontal, false);
        slider->setMinValue(c.minimum);
        slider->setMaxValue(c.maximum);
        if (c.fontSize > 0) {
            // A theme that comes later brings its font to the knob.
            theme.makeCurrent();
            slider->applyTheme(ZvTheme::currentTheme());
        }
        EXPECT_GE(slider->knobSize(), c.horizontal ? 36 : 30);
        // The upper limit keeps the knob from growing without need: it may exceed 36 or 30 only as
        // far as its widest text asks.
        EXPECT_LE(slider->knobSize(), std::max(slider->knobWidthToShow(), c.horizontal ? 36.0f : 30.0f));
        for (float value : c.shown)
            EXPECT_TRUE(knobShowsWhole(slider.get(), value));
    }
    // Where 36 and 30 pixels hold the text, the knob keeps them.
    ZvObjectPtr<ZvSliderIndicator> narrow = ZvSliderIndicator::sliderWithFrame({0, 0, 160, 15}, true, false);
    narrow->setMinValue(0);
    narrow->setMaxValue(1);
    EXPECT_FLOAT_EQ(narrow->knobSize(), 36);
    ZvObjectPtr<ZvSliderIndicator> tall = ZvSliderIndicator::sliderWithFrame({0, 0, 60, 200}, false, false);
    tall->setMinValue(-8);
    tall->setMaxValue(8);
    EXPECT_FLOAT_EQ(tall->knobSize(), 30);
    // A vertical knob never leaves a frame too narrow for its text.
    ZvObjectPtr<ZvSliderIndicator> tight = ZvSliderIndicator::sliderWithFrame({0, 0, 30, 200}, false, false);
    tight->setMinValue(-45);
    tight->setMaxValue(0);
    EXPECT_FLOAT_EQ(tight->knobSize(), 30);
    EXPECT_GT(tight->knobWidthToShow(), 30) << "wider than the frame in this font";
    const float trackBeside30 = tight->trackWidth();
    // Once the frame is as wide as the text needs, the knob may take that width and shows -45
    // whole.
    tight->setFrame({0, 0, tight->knobWidthToShow(), 200});
    EXPECT_TRUE(knobShowsWhole(tight.get(), -45));
    EXPECT_FLOAT_EQ(tight->trackWidth(), trackBeside30) << "the track looks the same beside the wider knob";
}

TEST_F(ZvSliderTest, EmptyRangeOrNoTravelPutsTheKnobLowAndAnswersTheMinimum)
{
    struct Case
    {
        bool horizontal;
        ZvRect frame;
        float minimum;
        float maximum;
        float expectedValue;
    };
    // The first two have no range and the last two no travel: a frame 12 high is shorter than the
    // 13-pixel knob, and one 30 wide is narrower than the 36-pixel one. Either would mean a
    // division by zero or a negative length, so the minimum is the answer for every point.
    const Case cases[] = {
        {false, {0, 0, 40, 200}, 50, 50, 50},
        {true, {0, 0, 150, 40}, 20, 20, 20},
        {false, {0, 0, 40, 12}, 10, 90, 10},   // no longer than its knob
        {true, {0, 0, 30, 40}, 10, 90, 10},
    };
    for (const Case& c : cases) {
        ZvObjectPtr<ZvSliderIndicator> slider = ZvSliderIndicator::sliderWithFrame(c.frame, c.horizontal, false);
        slider->setMaxValue(c.maximum);
        slider->setMinValue(c.minimum);
        slider->setFloatValue(c.minimum);
        const ZvRect knob = slider->knobRect();
        EXPECT_FALSE(std::isnan(knob.x) || std::isnan(knob.y));
        for (float along : {-10.0f, 5.0f, 100.0f})
            EXPECT_FLOAT_EQ(slider->valueForPoint({along, along}), c.expectedValue) << c.frame.width;
        if (c.horizontal)
            EXPECT_FLOAT_EQ(knob.x, 0);
        else
            EXPECT_FLOAT_EQ(knob.y, std::max(c.frame.height - 13, 0.0f));
    }
}

TEST_F(ZvSliderTest, MinimumAboveMaximumRunsTheOtherWay)
{
    ZvObjectPtr<ZvSliderIndicator> slider = ZvSliderIndicator::sliderWithFrame({20, 10, 40, 200}, false, false);
    slider->setMaxValue(0);
    slider->setMinValue(100);
    slider->setFloatValue(100);
    // The ends keep their places when the numbers are swapped: the minimum, here 100, is still at
    // the bottom and the maximum, 0, at the top.
    EXPECT_FLOAT_EQ(slider->knobRect().y, 187);   // the minimum sits at the bottom
    EXPECT_FLOAT_EQ(slider->valueForPoint({0, 0}), 0);
}

TEST_F(ZvSliderTest, PressOnTheKnobDoesNotMoveIt)
{
    ZvObjectPtr<ZvSliderIndicator> slider = vertical({20, 10, 40, 200});
    slider->setFloatValue(43.2f);
    const QPoint centre = knobCentre(slider.get(), slider->knobRect());
    // Queued before the press, because press returns only when the knob's tracking has seen a
    // release. The value must stay exactly 43.2: reading it anew from the pointer's whole pixel
    // could shift it by several tenths.
    postRelease(centre);
    press(centre);
    EXPECT_FLOAT_EQ(slider->floatValue(), 43.2f);
    EXPECT_TRUE(recorder.actions.empty());
}

TEST_F(ZvSliderTest, DragMovesInTenthsToTheValueForThePointer)
{
    ZvObjectPtr<ZvSliderIndicator> slider = vertical({20, 10, 40, 200});
    slider->setFloatValue(50);
    const ZvRect knob = slider->knobRect();
    const QPoint centre = knobCentre(slider.get(), knob);
    // The distance from the pointer to the knob's centre, kept through the drag so that the knob
    // does not jump to the pointer. The centre is at 93 + 6.5 = 99.5 and the pointer at 99 inside
    // the slider, whose frame starts at y = 10, so it is 0.5.
    const float grab = ZvRectGetMidY(knob) - float(centre.y() - 10);
    postDrag(centre + QPoint(0, -30));
    postRelease(centre + QPoint(0, -30));
    press(centre);
    // Thirty pixels up the centre is at 69.5 and the knob's top at 63, which makes (187 - 63) /
    // 187 * 100 = 66.31, cut to 66.3.
    const float expected = ZvCutToTenths(slider->valueForPoint({0, float(centre.y() - 10 - 30) + grab}));
    EXPECT_FLOAT_EQ(slider->floatValue(), expected);
    EXPECT_GT(expected, 60);
    EXPECT_FLOAT_EQ(std::round(slider->floatValue() * 10) / 10, slider->floatValue());
    // The drag sends one action; the release at the same place adds none.
    EXPECT_EQ(recorder.actions, (std::vector<int32_t>{3}));
}

TEST_F(ZvSliderTest, ShiftStepsFinelyPerEvent)
{
    ZvObjectPtr<ZvSliderIndicator> slider = ZvSliderIndicator::sliderWithFrame({10, 10, 150, 40}, true, false);
    slider->setTarget(&recorder);
    place(slider.get());
    slider->setFloatValue(50);
    const QPoint centre = knobCentre(slider.get(), slider->knobRect());
    ShiftHeld shift;
    // One event at a time, so none is folded into a later one: each is posted only after the
    // loop has taken the one before (a slow loop would otherwise see several timers at once).
    QTimer::singleShot(20, [&] {
        postDrag(centre + QPoint(5, 0), Qt::ShiftModifier);
        QTimer::singleShot(40, [&] {
            postDrag(centre + QPoint(9, 0), Qt::ShiftModifier);
            QTimer::singleShot(40, [&] {
                postDrag(centre + QPoint(4, 0), Qt::ShiftModifier);
                QTimer::singleShot(40, [&] { postRelease(centre + QPoint(4, 0), Qt::ShiftModifier); });
            });
        });
    });
    press(centre);
    // With Shift each drag event counts as one step of 100 / 450 = 0.22, however far it went, in
    // the direction from the event before: 5 and 9 step up, the return to 4 steps down. That
    // leaves 50.22, which is not cut to tenths, and three actions.
    const float step = 100.0f / 450;
    EXPECT_FLOAT_EQ(slider->finePerStep(), step);
    EXPECT_NEAR(slider->floatValue(), 50 + step + step - step, 1e-4f);
    EXPECT_EQ(recorder.actions.size(), 3u);
}

TEST_F(ZvSliderTest, RightClickResetsAfterConfirmation)
{
    struct Case
    {
        bool answer;
        float expected;
        size_t actions;
    };
    const Case cases[] = {{false, 70, 0}, {true, 25, 1}};
    for (const Case& c : cases) {
        // A recorder for each case, so that the count starts at zero and is not mixed with the
        // fixture's.
        ActionRecorder local;
        ZvObjectPtr<ZvSliderIndicator> slider = vertical({20, 10, 40, 200}, true);
        slider->setTarget(&local);
        // Sets the value that a right click returns to, 25, apart from the current 70.
        slider->setRawFloat(25);
        slider->setFloatValue(70);
        AlertAnswer alert(c.answer);
        press({40, 100}, ZvRightMouseDown);
        EXPECT_EQ(alert.asked, 1);
        EXPECT_TRUE(alert.wasQuestion);
        EXPECT_TRUE(alert.text->isEqualToString(ZvString::stringWithWideChars(u"Reset slider ?").get()));
        EXPECT_FLOAT_EQ(slider->floatValue(), c.expected);
        EXPECT_EQ(local.actions.size(), c.actions);
        // The next slider takes the same place, so this one must go or the press could reach the
        // wrong one.
        slider->removeFromSuperview();
    }
}

class ZvLevelTest : public TestGui::ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        widget->resize(240, 260);   // room for a 200-pixel meter
        settle();
    }

    // A meter from 0 to 100 whose warning zone starts at 70 and critical zone at 90. At 200 pixels
    // high, one unit is two pixels.
    ZvObjectPtr<ZvLevelIndicator> meter(bool knob, const ZvRect& frame = {10, 10, 30, 200})
    {
        ZvObjectPtr<ZvLevelIndicator> made = ZvLevelIndicator::levelIndicatorWithFrame(frame, knob);
        made->setMinValue(0);
        made->setMaxValue(100);
        made->setWarningValue(70);
        made->setCriticalValue(90);
        place(made.get());
        return made;
    }
};

TEST_F(ZvLevelTest, ThreeZonesLightUpToTheLevel)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvLevelIndicator> level = meter(false);
    level->setLevel(95);
    // At two pixels a unit, counted from the bottom at 200, level 95 reaches up to y = 10,
    // critical starts at 20 and warning at 60. The lowest zone ends at 199, a pixel above the
    // frame's bottom, so it is 139 high and not 140.
    TestGui::expectRect(level->rectForPart(ZvLevelPart::Value, 95), {1, 60, 28, 139});
    TestGui::expectRect(level->rectForPart(ZvLevelPart::Warning, 95), {1, 20, 28, 40});
    TestGui::expectRect(level->rectForPart(ZvLevelPart::Critical, 95), {1, 10, 28, 10});
    struct Probe
    {
        int y;
        QRgb colour;
    };
    // The first 10 is the frame's y. The last point is above the level's top at 10, so it shows
    // the unlit colour.
    const Probe probes[] = {{10 + 150, qRgb(0, 255, 0)}, {10 + 40, qRgb(255, 255, 0)}, {10 + 15, qRgb(255, 0, 0)},
                            {10 + 5, qRgb(34, 34, 34)}};
    for (const Probe& probe : probes)
        EXPECT_TRUE(nearColour(pixelAt(25, probe.y), probe.colour, 1)) << probe.y;
    // A level of 50 does not reach 70, so the two upper zones have nothing to light.
    EXPECT_TRUE(ZvRectIsEmpty(level->rectForPart(ZvLevelPart::Warning, 50)));
    EXPECT_TRUE(ZvRectIsEmpty(level->rectForPart(ZvLevelPart::Critical, 50)));
}

TEST_F(ZvLevelTest, LevelIsCutToTenthsAndOnlyTheChangedBandIsMarked)
{
    ZvObjectPtr<ZvLevelIndicator> level = meter(false);
    level->setLevel(55.55f);
    EXPECT_FLOAT_EQ(level->level(), 55.5f);
    level->setLevel(50);
    pixelAt(0, 0);
    level->setLevel(60);
    ASSERT_TRUE(level->needsDisplay());
    // Level 50 ends at y = 100 and 60 at 80, so just those 20 pixels change. Falling back marks
    // the same band, and an equal level marks nothing.
    TestGui::expectRect(level->dirtyRect(), {1, 80, 28, 20});
    pixelAt(0, 0);
    level->setLevel(50);
    TestGui::expectRect(level->dirtyRect(), {1, 80, 28, 20});
    pixelAt(0, 0);
    level->setLevel(50);
    EXPECT_FALSE(level->needsDisplay());
}

TEST_F(ZvLevelTest, PeakMarkerTakesTheColourOfItsZone)
{
    TestGui::NoThemeScope noTheme;
    ZvObjectPtr<ZvLevelIndicator> level = meter(false);
    struct Case
    {
        float peak;
        int y;
        QRgb colour;
    };
    // The peak's height follows the same scale, 95 at 10, 80 at 40 and 30 at 140, and the pixel is
    // read two below that. No level is set, so the colour comes from the marker alone.
    const Case cases[] = {{95, 10 + 11, qRgb(255, 0, 0)}, {80, 10 + 41, qRgb(255, 255, 0)}, {30, 10 + 141, qRgb(0, 255, 0)}};
    for (const Case& c : cases) {
        pixelAt(0, 0);
        level->setPeak(c.peak);
        EXPECT_TRUE(level->needsDisplay());
        EXPECT_TRUE(nearColour(pixelAt(25, c.y + 1), c.colour, 1)) << c.peak;
    }
    pixelAt(0, 0);
    level->setPeak(30.04f);   // the same tenth
    EXPECT_FALSE(level->needsDisplay());
}

TEST_F(ZvLevelTest, EmptyRangeLightsNothingAndKeepsNumbersFinite)
{
    ZvObjectPtr<ZvLevelIndicator> level = meter(true, {10, 10, 50, 200});
    // With minimum and maximum both 0 a position would be 0 / 0, so each part must still give real
    // numbers, with the knob at the bottom.
    level->setMaxValue(0);
    for (ZvLevelPart part : {ZvLevelPart::Knob, ZvLevelPart::Unlit, ZvLevelPart::Value, ZvLevelPart::Peak}) {
        const ZvRect rect = level->rectForPart(part, 0);
        EXPECT_FALSE(std::isnan(rect.y) || std::isnan(rect.height)) << int(part);
    }
    EXPECT_FLOAT_EQ(level->rectForPart(ZvLevelPart::Value, 0).height, 0);
    EXPECT_FLOAT_EQ(level->knobRect().y, 187);
    EXPECT_FLOAT_EQ(level->valueForPoint({0, 0}), 0);
}

TEST_F(ZvLevelTest, KnobMarksOnlyItsOldAndNewPlaceAndResetsOnRightClick)
{
    ZvObjectPtr<ZvLevelIndicator> level = meter(true, {10, 10, 50, 200});
    // The knob as wide as "100.0" needs in its font (at least 30); the meter keeps the rest.
    const float knob = level->knobWidth();
    EXPECT_GE(knob, 30);
    // The meter reaches partly behind the knob: just 0.7 of the knob's width is taken off, so a
    // knob of 30 leaves 50 - 21 = 29.
    EXPECT_FLOAT_EQ(level->meterWidth(), std::floor(50 - knob * 0.7f));
    ActionRecorder recorder;
    level->setTarget(&recorder);
    // Sets the value for a right click without moving the knob, which stays at 0. That is why the
    // step to 100 marks the full 200 pixels, from the knob's old bottom edge to its new top.
    level->setRawFloat(80);
    pixelAt(0, 0);
    level->setFloatValue(100);
    TestGui::expectRect(level->dirtyRect(), {50 - knob, 0, knob, 200});   // from the bottom to the top
    pixelAt(0, 0);
    level->setFloatValue(99.9f);
    // A tenth moves the knob by about 0.2 pixels, so the old and new places together are hardly
    // higher than the 13-pixel knob.
    EXPECT_LT(level->dirtyRect().height, 15);
    press({30, 100}, ZvRightMouseDown);
    EXPECT_FLOAT_EQ(level->floatValue(), 80);
    EXPECT_EQ(recorder.actions.size(), 1u);
}

// A channel fader's knob shows its range's values and the -90 of a closed channel whole, taking
// what it needs of a wider frame; the meter keeps the rest of the frame.
TEST_F(ZvLevelTest, KnobIsWideEnoughForItsWidestValue)
{
    for (const float width : {32.0f, 40.0f}) {
        SCOPED_TRACE(width);
        ZvObjectPtr<ZvLevelIndicator> level = ZvLevelIndicator::levelIndicatorWithFrame({10, 10, 32, 200}, true);
        level->setMinValue(-30);
        level->setMaxValue(6);
        place(level.get());
        // The frame changes after the bounds are set, so the knob's width must be worked out again
        // from the new frame: at least 30, and otherwise what the text needs, as far as the frame
        // allows.
        level->setFrame({10, 10, width, 200});
        const float needed = level->knobWidthToShow();
        EXPECT_FLOAT_EQ(level->knobWidth(), std::max(30.0f, std::min(needed, width)));
        EXPECT_FLOAT_EQ(level->meterWidth(), std::floor(width - level->knobWidth() * 0.7f));
        // In a frame narrower than the text the knob cannot show it whole, so only the widths
        // above are checked there.
        if (needed > width)
            continue;
        for (const float value : {-30.0f, -90.0f, 6.0f}) {
            level->setFloatValue(value);
            ZvLevelKnobCell* knob = level->knobCell();
            const ZvRect place = level->knobRect();
            EXPECT_LE(knob->font()->sizeOfString(knob->stringValue().get()).width,
                      knob->drawingRectForBounds(place).width) << value;
            EXPECT_GE(place.x, 0);
            EXPECT_LE(ZvRectGetMaxX(place), width);
        }
    }
}

TEST_F(ZvLevelTest, KnobDragsLikeAFader)
{
    ZvObjectPtr<ZvLevelIndicator> level = meter(true, {10, 10, 50, 200});
    ActionRecorder recorder;
    level->setTarget(&recorder);
    level->setFloatValue(50);
    const ZvRect knob = level->knobRect();
    const ZvPoint centre = level->convertPointToView({ZvRectGetMidX(knob), ZvRectGetMidY(knob)}, nullptr);
    const QPoint at(int(centre.x), int(centre.y));
    postDrag(at + QPoint(0, -40));
    postRelease(at + QPoint(0, -40));
    press(at);
    // Forty pixels up from 50 make 40 * 100 / 187 = 21.4 more, about 71.4. The tolerance of 0.7
    // covers one pixel of rounding and the cut to tenths.
    EXPECT_NEAR(level->floatValue(), 50 + 40 * 100.0f / 187, 0.7f);
    EXPECT_FALSE(recorder.actions.empty());
}

TEST_F(ZvLevelTest, MeterWithoutKnobIgnoresPresses)
{
    ZvObjectPtr<ZvLevelIndicator> level = meter(false);
    ActionRecorder recorder;
    level->setTarget(&recorder);
    // Queued first, so that a meter that did start to follow the mouse would fail the check below
    // and not wait for a release for ever.
    postRelease({20, 100});
    press({20, 100});
    press({20, 100}, ZvRightMouseDown);
    EXPECT_TRUE(recorder.actions.empty());
    EXPECT_FALSE(level->knobCell());
    // Nothing followed the press, so the queued release may still be waiting; it gets its turn
    // while the meter exists.
    settle();
}
