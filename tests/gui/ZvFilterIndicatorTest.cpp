// Filter display and its response cell: the curves of every type against a second evaluation of
// the filter with complex numbers, the frequency axis, the handles and their drags.
#include "gui/ZvFilterIndicator.h"
#include "tests/gui/ControlFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

using namespace Zelvora;
using namespace Zelvora::Gui;
using TestGui::ActionRecorder;
using TestGui::nearColour;

namespace {

using ZvFilterIndicatorTest = TestGui::ControlFixture;

// The filter as the display is meant to draw it, its coefficients written out here on their own
// and evaluated on the unit circle: H(e^jw) = B(z^-1) / A(z^-1).
double expectedPercent(int32_t type, double f, double g, double bandwidth, double fs, double range, double at)
{
    const double pi = std::numbers::pi;
    // Keeps K above zero and at most pi / 2, so the divisions by K + 1 and D below stay well
    // defined.
    f = std::clamp(f, 1.0, fs / 2);
    // K is the plain angle, not its tangent as in the usual bilinear design. It therefore stays
    // finite at f = fs / 2, where the tangent would not, and an expected curve made with the
    // tangent would differ at high frequencies.
    const double K = pi * f / fs;
    // Turns a bandwidth in octaves into Q: 1 octave gives 1 / (1.4142 - 0.7071) = 1.4142. A larger
    // bandwidth means a smaller Q and a wider curve.
    const double Q = 1 / (std::pow(2.0, bandwidth / 2) - std::pow(2.0, -bandwidth / 2));
    // V is the gain as a factor and W its inverse, so 16 dB gives V = 6.31 and W = 0.158. W is
    // above 1 just when the gain is a cut.
    const double V = std::pow(10.0, g / 20);
    const double W = std::pow(10.0, -g / 20);
    const double D = 1 + K / Q + K * K;
    double b[3] = {1, 0, 0};
    double a[3] = {1, 0, 0};
    // a[0] is not a parameter and stays 1, so callers pass coefficients already divided by the
    // leading denominator term. First-order types pass 0 for b2 and a2.
    auto set = [&](double b0, double b1, double b2, double a1, double a2) {
        b[0] = b0, b[1] = b1, b[2] = b2, a[1] = a1, a[2] = a2;
    };
    // Used by type 4, whose numerator is its denominator with the coefficients reversed. Such a
    // pair has magnitude 1 at every frequency, so its curve is flat at 50; type 5 is the
    // second-order form of the same idea.
    const double c = (1 - K) / (1 + K);
    // A constant, about 2.414, that fixes the pole of type 11 whatever the frequency; K moves just
    // the numerator of that type.
    const double T = std::tan(3 * pi / 8);
    const double Dc = 1 + W * K / Q + K * K;
    switch (type) {
    case 1: set(K / (K + 1), K / (K + 1), 0, (K - 1) / (K + 1), 0); break;
    case 2: set(K * K / D, 2 * K * K / D, K * K / D, 2 * (K * K - 1) / D, (1 + K * K - K / Q) / D); break;
    case 3: set(1 / (K + 1), -1 / (K + 1), 0, (K - 1) / (K + 1), 0); break;
    case 4: set(c, -1, 0, -c, 0); break;
    case 5: set((1 + K * K - K / Q) / D, 2 * (K * K - 1) / D, 1, 2 * (K * K - 1) / D, (1 + K * K - K / Q) / D); break;
    case 6: set(1 / D, -2 / D, 1 / D, 2 * (K * K - 1) / D, (1 + K * K - K / Q) / D); break;
    case 7:
        // At z = 1 both arms give V and at z = -1 both give 1, so this shelf acts on the low end.
        // The cut arm is the reciprocal of a boost by the same number of decibels, which makes the
        // two curves mirror each other about 50. At g = 0 the arms agree.
        if (g >= 0)
            set((V * K + 1) / (K + 1), (V * K - 1) / (K + 1), 0, (K - 1) / (K + 1), 0);
        else
            set(V * (K + 1) / (V + K), V * (K - 1) / (V + K), 0, (K - V) / (V + K), 0);
        break;
    case 8:
        // The same scheme with the ends exchanged: 1 at z = 1 and V at z = -1.
        if (g >= 0)
            set((V + K) / (K + 1), (K - V) / (K + 1), 0, (K - 1) / (K + 1), 0);
        else
            set((V * K + V) / (V * K + 1), (V * K - V) / (V * K + 1), 0, (V * K - 1) / (V * K + 1), 0);
        break;
    case 9: set((K / Q) / D, 0, -(K / Q) / D, 2 * (K * K - 1) / D, (1 + K * K - K / Q) / D); break;
    case 10: set((1 + K * K) / D, 2 * (K * K - 1) / D, (1 + K * K) / D, 2 * (K * K - 1) / D, (1 + K * K - K / Q) / D); break;
    case 11: set(V * (K + 1) / (T + 1), V * (K - 1) / (T + 1), 0, (T - 1) / (T + 1), 0); break;
    case 12:
        // At the peak the terms in K / Q decide the level: a boost gives V / 1 and a cut 1 / W,
        // which is V again. The cut needs its own denominator Dc because the gain moves to the
        // poles.
        if (g >= 0)
            set((1 + K * K + V * K / Q) / D, 2 * (K * K - 1) / D, (1 + K * K - V * K / Q) / D, 2 * (K * K - 1) / D,
                (1 + K * K - K / Q) / D);
        else
            set((1 + K * K + K / Q) / Dc, 2 * (K * K - 1) / Dc, (1 + K * K - K / Q) / Dc, 2 * (K * K - 1) / Dc,
                (1 + K * K - W * K / Q) / Dc);
        break;
    // Leaves b and a at their initial 1, 0, 0, which is a gain of 0 dB and a flat 50.
    default: break;
    }
    // This is z^-1, hence the negative angle; the polynomials below can then be evaluated with
    // plain multiplications.
    const std::complex<double> z = std::polar(1.0, -2 * pi * at / fs);
    const std::complex<double> h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
    const double level = 20 * std::log10(std::abs(h));
    // 0 dB is at 50 and plus or minus range at the edges: with a range of 16, 8 dB gives 75. An
    // exact zero of the filter makes the logarithm minus infinity, which the clamp turns into 0.
    return std::clamp(level / range * 50 + 50, 0.0, 100.0);
}

// A 300 x 120 display drawn once in the window.
ZvObjectPtr<ZvFilterIndicator> drawnDisplay(ZvView* content, ZvWindow* window,
                                            const std::function<void(ZvFilterIndicator*)>& setUp)
{
    ZvObjectPtr<ZvFilterIndicator> display = ZvFilterIndicator::filterIndicatorWithFrame({0, 0, 300, 120});
    // Runs before the view joins the window and before any drawing, so settings made here meet a
    // cell that has no columns yet.
    setUp(display.get());
    content->addSubview(display.get());
    display->setNeedsDisplay(true);
    window->displayIfNeeded();
    return display;
}

TEST_F(ZvFilterIndicatorTest, EveryTypeDrawsTheResponseOfItsFilter)
{
    // The arrays hold one entry per point, and types with a single curve are checked against entry
    // 0. Frequencies here count from the left, while the cell stores them from the right.
    struct Case
    {
        int32_t type;
        float gainPercent[3];
        float frequencyFromLeft[3];
        float quality;
    };
    // Types 7, 8 and 12 appear twice, once above and once below 50, to reach both the boost and
    // the cut arm. For example 80 is 16 * 30 / 50 = 9.6 dB and 31.3 is -5.984 dB.
    const Case cases[] = {
        {1, {50, 50, 50}, {40, 20, 80}, 1},      {2, {50, 50, 50}, {55, 20, 80}, 2.5f},
        {3, {50, 50, 50}, {35, 20, 80}, 1},      {4, {50, 50, 50}, {50, 20, 80}, 1},
        {5, {50, 50, 50}, {60, 20, 80}, 0.7f},   {6, {50, 50, 50}, {45, 20, 80}, 3},
        {7, {80, 50, 50}, {30, 20, 80}, 1},      {7, {31.3f, 50, 50}, {30, 20, 80}, 1},
        {8, {70, 50, 50}, {70, 20, 80}, 1},      {8, {20, 50, 50}, {70, 20, 80}, 1},
        {9, {50, 50, 50}, {50, 20, 80}, 4},      {10, {50, 50, 50}, {50, 20, 80}, 4},
        {11, {62, 50, 50}, {50, 20, 80}, 1},     {12, {85, 50, 50}, {50, 20, 80}, 5},
        {12, {20, 50, 50}, {65, 20, 80}, 2},     {13, {69, 30, 75}, {50, 15, 85}, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " gain percent " << c.gainPercent[0]);
        ZvObjectPtr<ZvFilterIndicator> display = drawnDisplay(content(), window.get(), [&](ZvFilterIndicator* d) {
            d->setFilterType(c.type);
            d->setSampleRate(48000);
            d->setQuality(c.quality);
            for (int32_t point = 0; point < 3; ++point) {
                d->setFrequencyPercent(c.frequencyFromLeft[point], point);
                d->setGainPercent(c.gainPercent[point], point);
            }
        });
        ZvFilterIndicatorCell* cell = display->filterCell();
        // One column per unit of width. The loop below indexes up to 299, so a smaller count has
        // to stop the test here.
        ASSERT_EQ(cell->columnCount(), 300u);
        const int32_t rows = c.type == ZvFilterToneControl ? 3 : 1;
        for (int32_t row = 0; row < rows; ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row);
            // The tone control draws three curves at once: row 0 is a peak, row 1 the low shelf
            // and row 2 the high shelf. Each row has its own point for gain and frequency, while
            // the quality is common to them.
            constexpr int32_t toneRows[] = {12, 7, 8};
            const int32_t rowType = c.type == ZvFilterToneControl ? toneRows[row] : c.type;
            const float* values = cell->response(row);
            ASSERT_TRUE(values);
            // Read back from the cell instead of worked out from the percent, because the cell
            // puts the frequency on a column and cuts it to whole hertz. The argument true asks
            // for the value, false for the stored percent.
            const double frequency = cell->frequencyPercent(true, row);
            const double gain = 16 * (c.gainPercent[row] - 50) / 50;
            EXPECT_NEAR(cell->gainValue(true, row), gain, 1e-4);
            double lowest = 100, highest = 0;
            for (uint32_t column = 1; column < 300; ++column) {
                // Columns are evenly spaced on a logarithmic axis of three decades: column 0 is 20
                // Hz and column 299 is 20000 Hz.
                const double at = std::pow(10.0, std::log10(20.0) + column * 3.0 / 299);
                const double expected = expectedPercent(rowType, frequency, gain, cell->quality(), 48000, 16, at);
                // The bound is relative above 1 percent and absolute below it: 0.005 at a level of
                // 50, but 0.0001 close to the bottom edge, where a purely relative bound would
                // shrink to nothing.
                ASSERT_NEAR(values[column], expected, 1e-4 * std::max(expected, 1.0)) << "column " << column;
                lowest = std::min(lowest, expected);
                highest = std::max(highest, expected);
            }
            // The cases are chosen so that every curve has a shape to compare, all-pass aside.
            if (rowType != 4 && rowType != 5) {
                EXPECT_GT(highest - lowest, 5);
            }
        }
        // The content view would otherwise keep this display, and the next case would be drawn
        // along with it.
        display->removeFromSuperview();
    }
}

TEST_F(ZvFilterIndicatorTest, ColumnsSpanTheFrequencyRange)
{
    ZvObjectPtr<ZvFilterIndicator> display = drawnDisplay(content(), window.get(), [](ZvFilterIndicator* d) {
        d->setFilterType(ZvFilterPeakingBand);
    });
    ZvFilterIndicatorCell* cell = display->filterCell();
    struct Case
    {
        float storedPercent;   // from the right
        double hertz;
    };
    const double step = 3.0 / 299;
    // 50 percent of 300 columns is column 150, about 639.8 Hz. 99.9 from the right is 0.1 from the
    // left, or column 0.3, which is cut to 0. Values beyond 0 and 100 end on the outermost
    // columns.
    const Case cases[] = {
        {0, 20000},   {100, 20},   {50, std::pow(10.0, std::log10(20.0) + 150 * step)},
        {-30, 20000}, {250, 20},   {99.9f, std::pow(10.0, std::log10(20.0) + 0 * step)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedPercent);
        EXPECT_NEAR(cell->frequencyForPercent(c.storedPercent), c.hertz, 1e-6 * c.hertz);
        cell->setFrequencyPercent(c.storedPercent, 0);
        // The cell keeps whole hertz, so 639.8 becomes 639. The small addition stops an expected
        // 20000 that was computed a hair too low from being cut to 19999.
        EXPECT_EQ(cell->frequencyPercent(true, 0), std::trunc(c.hertz + 1e-6));
    }
    ZvObjectPtr<ZvFilterIndicatorCell> undrawn = ZvFilterIndicatorCell::cell();
    // Without a first draw there are no columns to look up, and the answer is the low end of the
    // range whatever the percent.
    EXPECT_EQ(undrawn->frequencyForPercent(10), 20);
}

TEST_F(ZvFilterIndicatorTest, FrequencySetBeforeTheFirstDrawIsPlacedOnTheColumns)
{
    ZvObjectPtr<ZvFilterIndicator> display = drawnDisplay(content(), window.get(), [](ZvFilterIndicator* d) {
        d->setFilterType(ZvFilterPeakingBand);
        d->setFrequencyPercent(75, 0);
        EXPECT_EQ(d->filterCell()->frequencyPercent(true, 0), 20);   // no columns yet
    });
    // 75 percent of 300 columns is column 225, about 3.6 kHz. The percent has to survive from the
    // setter to the draw, where the frequency is worked out again.
    const double expected = std::pow(10.0, std::log10(20.0) + 225 * 3.0 / 299);
    EXPECT_EQ(display->filterCell()->frequencyPercent(true, 0), std::trunc(expected));
}

TEST_F(ZvFilterIndicatorTest, CellSettersStoreTenthsAndDeriveValues)
{
    ZvObjectPtr<ZvFilterIndicatorCell> cell = ZvFilterIndicatorCell::cell();
    EXPECT_FALSE(cell->isDirty());
    // The scale runs backwards: quality is (100 - percent) * 0.01 * 9.9 + 0.1, so 100 gives the
    // smallest value and 0 the largest.
    cell->setQualityPercent(100);
    EXPECT_FLOAT_EQ(cell->quality(), 0.1f);
    cell->setQualityPercent(0);
    EXPECT_FLOAT_EQ(cell->quality(), 10);
    EXPECT_TRUE(cell->isDirty());
    cell->setGainPercent(75, 0);
    EXPECT_FLOAT_EQ(cell->gainValue(true, 0), 8);
    cell->setGainPercent(50, 0);
    EXPECT_FLOAT_EQ(cell->gainValue(true, 0), 0);
    // Percents are cut to tenths, not rounded: 37.46 becomes 37.4, and 62.69 below becomes 62.6.
    cell->setGainPercent(37.46f, 1);
    EXPECT_FLOAT_EQ(cell->gainValue(false, 1), 37.4f);
    cell->setFloatValue(62.69f);
    EXPECT_FLOAT_EQ(cell->floatValue(), 62.6f);
    // A tenth stored as a float just below itself stays that tenth.
    cell->setFrequencyPercent(100 - 37.4f, 0);
    EXPECT_FLOAT_EQ(100 - cell->frequencyPercent(false, 0), 37.4f);
}

TEST_F(ZvFilterIndicatorTest, NoFilterAcceptsOnlyNeutralValuesAndDrawsAFlatLine)
{
    ZvObjectPtr<ZvFilterIndicator> display = ZvFilterIndicator::filterIndicatorWithFrame({0, 0, 200, 100});
    display->setFrequencyPercent(30, 0);
    display->setGainPercent(70, 0);
    display->setQuality(4);
    display->setFloatValue(20);
    // Without a filter the setters above are ignored, and the neutral values remain: 50 for
    // frequency and gain, 1 for quality and 100 for the float value.
    EXPECT_FLOAT_EQ(display->frequencyPercent(0), 50);
    EXPECT_FLOAT_EQ(display->filterCell()->gainValue(false, 0), 50);
    EXPECT_FLOAT_EQ(display->quality(), 1);
    EXPECT_FLOAT_EQ(display->floatValue(), 100);
    display->setFrequencyPercent(50, 0);
    EXPECT_TRUE(display->filterCell()->isDirty());   // the neutral value is taken

    place(display.get());
    // Away from the marker in the middle.
    const QRgb background = pixelAt(30, 10);
    // The flat line lies at half of the height of 100, so these two samples are five pixels to
    // either side of it. The area under the curve is filled and the area above keeps the
    // background.
    const QRgb above = pixelAt(30, 45);
    const QRgb below = pixelAt(30, 55);
    ZvFilterIndicatorCell* cell = display->filterCell();
    for (uint32_t column = 0; column < cell->columnCount(); ++column)
        ASSERT_EQ(cell->response(0)[column], 50);
    // Components run from 0 to 1; adding 0.5 before the cast rounds to the nearest byte.
    const QRgb fill = qRgb(int(cell->fillColor()->redComponent() * 255 + 0.5f),
                           int(cell->fillColor()->greenComponent() * 255 + 0.5f),
                           int(cell->fillColor()->blueComponent() * 255 + 0.5f));
    EXPECT_TRUE(nearColour(above, background)) << std::hex << above;
    EXPECT_TRUE(nearColour(below, fill)) << std::hex << below;
    EXPECT_FALSE(nearColour(background, fill));
}

TEST_F(ZvFilterIndicatorTest, RedisplayFollowsTheChangedFlag)
{
    ZvObjectPtr<ZvFilterIndicator> display = ZvFilterIndicator::filterIndicatorWithFrame({0, 0, 100, 60});
    place(display.get());
    window->displayIfNeeded();
    // Has to hold before going on, since the checks below are meaningful only if the display
    // starts without a pending redraw.
    ASSERT_FALSE(display->needsDisplay());
    display->setFilterType(ZvFilterNone);   // the same type: nothing changed
    EXPECT_FALSE(display->needsDisplay());
    display->setSampleRate(44100);           // the same rate still redraws
    EXPECT_TRUE(display->needsDisplay());
    // Clears the request left by the sample rate, so that the next one can come just from the
    // change of type.
    window->displayIfNeeded();
    display->setFilterType(ZvFilterBandPass);
    EXPECT_TRUE(display->needsDisplay());
}

TEST_F(ZvFilterIndicatorTest, GainlessTypesKeepTheirMarkerAtHalfHeight)
{
    ZvObjectPtr<ZvFilterIndicator> display = drawnDisplay(content(), window.get(), [](ZvFilterIndicator* d) {
        // The type comes first, because the gain is refused on account of the type in force when
        // it is set.
        d->setFilterType(ZvFilterBandPass);
        d->setGainPercent(80, 0);
    });
    EXPECT_FLOAT_EQ(display->filterCell()->gainValue(false, 0), 50);
}

TEST_F(ZvFilterIndicatorTest, HandlesSitWhereTheirPercentsSay)
{
    ZvObjectPtr<ZvFilterIndicator> display = ZvFilterIndicator::filterIndicatorWithFrame({0, 0, 109, 109});
    // A handle is 9 wide, which leaves 109 - 9 = 100 units of travel, one per percent. Percents
    // count from the right and from the bottom, so 0, 0 is the lower right corner.
    TestGui::expectRect(display->handleRect(50, 50), {50, 50, 9, 9});
    TestGui::expectRect(display->handleRect(0, 0), {100, 100, 9, 9});
    TestGui::expectRect(display->handleRect(100, 100), {0, 0, 9, 9});
    // Half a handle, 4.5, is taken off before the conversion, so the centre of a handle maps back
    // to that handle's own percents.
    const ZvPoint centre = display->percentForPoint({54.5f, 54.5f});
    EXPECT_FLOAT_EQ(centre.x, 50);
    EXPECT_FLOAT_EQ(centre.y, 50);
    const ZvPoint outside = display->percentForPoint({-40, 400});
    EXPECT_FLOAT_EQ(outside.x, 100);
    EXPECT_FLOAT_EQ(outside.y, 0);
}

// A 109 x 109 display whose origin puts window pixels on exact percents: percent x is
// 104.5 - (window x - 0.96), percent y is 105 - window y.
class ZvFilterDragTest : public TestGui::ControlFixture
{
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        // The fraction in x leaves hundredths in the pointer's percent, which is what tells
        // cutting from rounding. The one in y makes whole window pixels land on whole percents.
        display = ZvFilterIndicator::filterIndicatorWithFrame({0.96f, 0.5f, 109, 109});
        display->setTarget(&recorder);
        display->setAction(21);
        place(display.get());
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so without this the pointer would outlive the
        // recorder that the display has as its target.
        display = nullptr;
        ControlFixture::TearDown();
    }
    ZvObjectPtr<ZvFilterIndicator> display;
    ActionRecorder recorder;
};

TEST_F(ZvFilterDragTest, PointerPercentIsCutNotRounded)
{
    display->setFilterType(ZvFilterPeakingBand);
    // Drags and releases are queued before the press, because the press is tracked until the
    // release and takes them from the queue before it returns.
    postDrag({68, 55});   // 37.46 % from the right, gain unchanged
    postRelease({68, 55});
    press({55, 55});      // the centre of point 0's handle
    // 104.5 - (68 - 0.96) = 37.46, cut to 37.4 where rounding would give 37.5. Seen from the left
    // that is 62.6. The gain did not change, so a single action is sent.
    EXPECT_FLOAT_EQ(display->filterCell()->frequencyPercent(false, 0), 37.4f);
    EXPECT_FLOAT_EQ(display->frequencyPercent(0), 62.6f);
    EXPECT_FLOAT_EQ(display->filterCell()->gainValue(false, 0), 50);
    EXPECT_EQ(recorder.actions, (std::vector<int32_t>{21}));
}

TEST_F(ZvFilterDragTest, PressInsideTheGrownHandleSelectsThePoint)
{
    display->setFilterType(ZvFilterPeakingBand);
    postDrag({47, 20});
    postRelease({90, 90});   // the release position itself is not applied
    // The handle starts at 50 and its grown area at 46, so an x of 46.04 is just inside. A miss
    // would leave the point where it was.
    press({47, 51});         // own (46.04, 50.5): in the handle grown by 4
    // 104.5 - 46.04 = 58.46 is cut to 58.4, and 105 - 20 gives the gain of 85. Each axis that
    // changed sends its own action.
    EXPECT_FLOAT_EQ(display->filterCell()->frequencyPercent(false, 0), 58.4f);
    EXPECT_FLOAT_EQ(display->filterCell()->gainValue(false, 0), 85);
    EXPECT_EQ(recorder.actions.size(), 2u);
    EXPECT_FLOAT_EQ(display->quality(), 1);   // the quality stayed
}

TEST_F(ZvFilterDragTest, DragsBeyondTheEdgesPin)
{
    display->setFilterType(ZvFilterLowShelf1);
    postDrag({400, -60});
    postRelease({400, -60});
    press({55, 55});
    EXPECT_FLOAT_EQ(display->filterCell()->frequencyPercent(false, 0), 0);
    EXPECT_FLOAT_EQ(display->filterCell()->gainValue(false, 0), 100);
}

TEST_F(ZvFilterDragTest, NoFilterAndRightPressesIgnoreDrags)
{
    postDrag({20, 20});
    postRelease({20, 20});
    press({55, 55});
    EXPECT_FLOAT_EQ(display->frequencyPercent(0), 50);
    EXPECT_FLOAT_EQ(display->floatValue(), 100);
    EXPECT_TRUE(recorder.actions.empty());
    settle();

    display->setFilterType(ZvFilterPeakingBand);
    press({55, 55}, ZvRightMouseDown);
    EXPECT_FLOAT_EQ(display->frequencyPercent(0), 50);
    EXPECT_TRUE(recorder.actions.empty());
}

TEST_F(ZvFilterDragTest, DragSurvivesItsPanelLettingGo)
{
    display->setFilterType(ZvFilterPeakingBand);
    ZvFilterIndicatorCell* cell = display->filterCell();
    // Keeps the cell readable after the display is gone; the release at the end of the test
    // balances it.
    cell->retain();
    recorder.onAction = [this] {
        // The move sends two actions, and the first one already clears the pointer. Without this
        // check the second would call through null.
        if (!display)
            return;
        display->removeFromSuperview();
        display = nullptr;
    };
    postDrag({30, 20});
    postRelease({30, 20});
    // Straight to the display, so only the tree and this pointer hold it (the window holds the
    // view it sends a press to).
    ZvObjectPtr<ZvEvent> pressed = ZvEvent::mouseEventWithType(ZvLeftMouseDown, 55, 55, 0, 0, window.get(), 1);
    display->mouseDown(pressed.get());
    EXPECT_EQ(display, nullptr);
    // Both axes of the one move are still reported; then the drag ends without a window.
    EXPECT_EQ(recorder.actions.size(), 2u);
    EXPECT_NE(cell->frequencyPercent(false, 0), 50);
    cell->release();
}

TEST_F(ZvFilterIndicatorTest, ToneControlDragsThePointUnderThePress)
{
    // Percent x is 100 * (204.5 - own x) / 200, percent y is 104.5 - own y.
    ZvObjectPtr<ZvFilterIndicator> display = ZvFilterIndicator::filterIndicatorWithFrame({10, 10.5f, 209, 109});
    ActionRecorder recorder;
    display->setTarget(&recorder);
    display->setAction(5);
    display->setFilterType(ZvFilterToneControl);
    place(display.get());
    ZvFilterIndicatorCell* cell = display->filterCell();
    // Point 2 (80 % from the left) has its handle at own (160, 50): window (170, 60.5).

    postDrag({155, 65});   // horizontal only
    postRelease({155, 65});
    press({175, 65});
    // Own x is 155 - 10 = 145, so 100 * (204.5 - 145) / 200 = 29.75, cut to 29.7. Own y is 54.5,
    // which is 50 percent and no change, hence the single action.
    EXPECT_FLOAT_EQ(cell->frequencyPercent(false, 2), 29.7f);
    EXPECT_FLOAT_EQ(cell->gainValue(false, 2), 50);
    EXPECT_EQ(recorder.actions.size(), 1u);
    EXPECT_FLOAT_EQ(cell->frequencyPercent(false, 0), 50);
    EXPECT_FLOAT_EQ(cell->frequencyPercent(false, 1), 80);
    settle();

    // Point 2 now sits at own x 140: both axes change, one action each.
    recorder.actions.clear();
    postDrag({170, 45});
    postRelease({170, 45});
    press({155, 65});
    // Own (160, 34.5) gives 22.25, cut to 22.2, and 104.5 - 34.5 = 70.
    EXPECT_FLOAT_EQ(cell->frequencyPercent(false, 2), 22.2f);
    EXPECT_FLOAT_EQ(cell->gainValue(false, 2), 70);
    EXPECT_EQ(recorder.actions.size(), 2u);
    settle();

    // Away from every handle: quality horizontally, the value vertically.
    recorder.actions.clear();
    postDrag({40, 110});
    postRelease({40, 110});
    press({20, 100});
    // Own (30, 99.5) gives 87.25, cut to 87.2, and a value of 104.5 - 99.5 = 5. Through the
    // backwards scale the quality becomes 12.8 * 0.01 * 9.9 + 0.1 = 1.3672.
    EXPECT_FLOAT_EQ(cell->quality(), (100 - 87.2f) * 0.01f * 9.9f + 0.1f);
    EXPECT_FLOAT_EQ(display->floatValue(), 5);
    EXPECT_EQ(recorder.actions.size(), 2u);
    EXPECT_FLOAT_EQ(cell->frequencyPercent(false, 2), 22.2f);
}

} // namespace
