/*
 * Turns a filter's type, points, bandwidth and axis limits into response curves with one value per
 * pixel column, and paints them with their markers. The percent setters cut to tenths and derive
 * hertz, decibels or bandwidth; x percents count from the right edge. Drawing passes the view's
 * width to computeResponses, which settles pending frequencies before filling the rows. Hertz are
 * derived from pixel columns, so a frequency set before a width is known is provisional. Gain
 * range and axis limits belong before the percents, which are converted with the values then in
 * force.
 */
#include "gui/ZvFilterIndicatorCell.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvGraphicsPath.h"
#include "gui/ZvThemeValues.h"
#include "gui/ZvView.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace Zelvora::Gui {

namespace {

constexpr float neutralPercent = 50;
constexpr float markerRadius = 5.5f;
constexpr double maximumBandwidth = 10;
constexpr double minimumBandwidth = 0.1;

// The fields are b0, b1, b2, a1, a2 with a leading denominator term of 1; a first-order section
// leaves both second-order terms at 0.
ZvBiquad firstOrder(double b0, double b1, double a1) { return {b0, b1, 0, a1, 0}; }

// Types whose point 0 has no gain: its marker stays at half height.
bool hasNoGain(int32_t type)
{
    switch (type) {
    case ZvFilterLowPass1:
    case ZvFilterLowPass2:
    case ZvFilterHighPass1:
    case ZvFilterHighPass2:
    case ZvFilterBandPass:
    case ZvFilterNotch: return true;
    default: return false;
    }
}

} // namespace

float ZvFilterCutToTenths(float value) noexcept
{
    // Float keeps about seven digits, so a stored tenth is at most this far below itself.
    constexpr double representationSlack = 1e-4;
    const double tenths = double(value) * 10;
    // 0.7f is really 0.69999999, so ten times it would truncate to 6; the slack lifts it to 7.0001
    // and the result stays 0.7. Negative values mirror this, so both signs cut towards zero.
    const double cut = tenths >= 0 ? std::trunc(tenths + representationSlack) : std::trunc(tenths - representationSlack);
    // Adding zero turns a negative zero, as from -0.04, into a plain 0.
    return float(cut / 10) + 0.0f;
}

ZvBiquad ZvFilterSection(int32_t type, int32_t point, double frequency, double gainDb, double bandwidth,
                         double sampleRate)
{
    if (type == ZvFilterToneControl) {
        static constexpr int32_t toneSections[] = {ZvFilterPeakingBand, ZvFilterLowShelf1, ZvFilterHighShelf1};
        // Point 0 is the peaking band, 1 the low shelf and 2 the high shelf; the clamp keeps other
        // points inside the table.
        type = toneSections[std::clamp(point, 0, 2)];
    }
    // Converts a width in octaves to Q: one octave gives 1 / (1.4142 - 0.7071), about 1.414. A
    // width of 0 would divide by zero.
    const double q = 1 / (std::exp2(bandwidth / 2) - std::exp2(-bandwidth / 2));
    // The lower bound is applied last, so f is at least 1 and k stays positive even at very low
    // rates.
    const double f = std::max(std::min(frequency, sampleRate / 2), 1.0);
    const double k = std::numbers::pi * f / sampleRate;   // no prewarping, as drawn
    const double k2 = k * k;
    // The gain as an amplitude factor and its reciprocal: 20 dB gives v = 10 and w = 0.1.
    const double v = std::pow(10.0, gainDb / 20);
    const double w = std::pow(10.0, -gainDb / 20);
    // The second-order sections are divided by this so that their leading denominator term is 1;
    // the peaking cut needs its own divisor.
    const double d = 1 + k / q + k2;
    const double a1 = 2 * (k2 - 1) / d;
    const double a2 = (1 + k2 - k / q) / d;
    switch (type) {
    case ZvFilterLowPass1: return firstOrder(k / (k + 1), k / (k + 1), (k - 1) / (k + 1));
    case ZvFilterLowPass2: return {k2 / d, 2 * k2 / d, k2 / d, a1, a2};
    case ZvFilterHighPass1: return firstOrder(1 / (k + 1), -1 / (k + 1), (k - 1) / (k + 1));
    case ZvFilterAllPass1: {
        const double c = (1 - k) / (1 + k);
        return firstOrder(c, -1, -c);
    }
    // The numerator is the denominator's coefficients in reverse order, which gives a magnitude of
    // 1 at every frequency, so the curve is flat.
    case ZvFilterAllPass2: return {a2, a1, 1, a1, a2};
    case ZvFilterHighPass2: return {1 / d, -2 / d, 1 / d, a1, a2};
    case ZvFilterLowShelf1:
        // Boost and cut use separate formulas so that they mirror each other: the cut section is
        // the exact inverse of the boost by the same number of decibels. At 0 dB both reduce to a
        // gain of 1. The high shelf and the peaking band follow the same scheme.
        if (gainDb >= 0)
            return firstOrder((v * k + 1) / (k + 1), (v * k - 1) / (k + 1), (k - 1) / (k + 1));
        return firstOrder(v * (k + 1) / (v + k), v * (k - 1) / (v + k), (k - v) / (v + k));
    case ZvFilterHighShelf1:
        if (gainDb >= 0)
            return firstOrder((v + k) / (k + 1), (k - v) / (k + 1), (k - 1) / (k + 1));
        return firstOrder((v * k + v) / (v * k + 1), (v * k - v) / (v * k + 1), (v * k - 1) / (v * k + 1));
    case ZvFilterBandPass: return {(k / q) / d, 0, -(k / q) / d, a1, a2};
    case ZvFilterNotch: return {(1 + k2) / d, a1, (1 + k2) / d, a1, a2};
    case ZvFilterFixedShelf1: {
        // A constant in place of k, so the pole stays put and the frequency moves just the zero.
        const double t = std::tan(3 * std::numbers::pi / 8);
        return firstOrder(v * (k + 1) / (t + 1), v * (k - 1) / (t + 1), (t - 1) / (t + 1));
    }
    case ZvFilterPeakingBand:
        if (gainDb >= 0)
            return {(1 + k2 + v * k / q) / d, a1, (1 + k2 - v * k / q) / d, a1, a2};
        else {
            // The gain term moves into the denominator, so -6 dB draws the +6 dB curve upside
            // down.
            const double dCut = 1 + w * k / q + k2;
            return {(1 + k2 + k / q) / dCut, 2 * (k2 - 1) / dCut, (1 + k2 - k / q) / dCut, 2 * (k2 - 1) / dCut,
                    (1 + k2 - w * k / q) / dCut};
        }
    default: return {};
    }
}

ZvFilterIndicatorCell* ZvFilterIndicatorCell::alloc()
{
    return ZvNew("ZvFilterIndicatorCell::alloc", [] { return new ZvFilterIndicatorCell; });
}

ZvObjectPtr<ZvFilterIndicatorCell> ZvFilterIndicatorCell::cell()
{
    auto made = ZvObjectPtr<ZvFilterIndicatorCell>::adopt(alloc());
    if (!made || !made->init())
        return {};
    return made;
}

const CLASSINFO* ZvFilterIndicatorCell::classInfo() const { return &classRecord; }
ZvFilterIndicatorCell::~ZvFilterIndicatorCell() = default;

ZvCell* ZvFilterIndicatorCell::init()
{
    // The logarithms must match the default limits before a percent is converted.
    logMinFrequency_ = std::log10(double(minFrequency_));
    logMaxFrequency_ = std::log10(double(maxFrequency_));
    // Colours are set before the theme is applied, because applyTheme returns early when the theme
    // has no filter element.
    border_ = ZvColor::colorWithCalibratedRed(0.5f, 0.5f, 0.5f, 1);
    background_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    fill_ = ZvColor::colorWithCalibratedRed(0, 1, 1, 1);
    marker_ = ZvColor::colorWithCalibratedRed(1, 1, 1, 1);
    applyTheme(ZvTheme::currentTheme());
    return this;
}

void ZvFilterIndicatorCell::setFloatValue(float value) { value_ = ZvFilterCutToTenths(value); }

bool ZvFilterIndicatorCell::applyTheme(ZvTheme* theme)
{
    const ZvDictionary* element = ZvThemeElementOf(theme, ZvThemeElement::Filter);
    if (!element)
        return false;
    bool changed = ZvTakeThemeColor(element, ZvThemeAttribute::BackgroundColor, background_);
    // The non-short-circuit |= makes sure the remaining colours are taken after one has changed.
    changed |= ZvTakeThemeColor(element, ZvThemeAttribute::BorderColor, border_);
    changed |= ZvTakeThemeColor(element, ZvThemeAttribute::Fill, fill_);
    changed |= ZvTakeThemeColor(element, ZvThemeAttribute::Marker, marker_);
    return changed;
}

void ZvFilterIndicatorCell::setFilterType(int32_t type)
{
    if (type == type_)
        return;
    type_ = type;
    changed_ = true;
}

void ZvFilterIndicatorCell::setSampleRate(uint32_t rate)
{
    if (rate == sampleRate_)
        return;
    sampleRate_ = rate;
    changed_ = true;
}

void ZvFilterIndicatorCell::setMinFrequency(uint32_t hertz)
{
    minFrequency_ = hertz;
    // Kept in step with the limit for the column formulas. The limit must be above 0, as the
    // logarithm of 0 is negative infinity.
    logMinFrequency_ = std::log10(double(hertz));
    changed_ = true;
}

void ZvFilterIndicatorCell::setMaxFrequency(uint32_t hertz)
{
    maxFrequency_ = hertz;
    logMaxFrequency_ = std::log10(double(hertz));
    changed_ = true;
}

void ZvFilterIndicatorCell::setGainRange(float decibels)
{
    // Gains already in decibels are not rescaled; they follow the new range when their percent is
    // next set.
    gainRange_ = decibels;
    changed_ = true;
}

void ZvFilterIndicatorCell::setQualityPercent(float percent)
{
    const float cut = ZvFilterCutToTenths(percent);
    // Percents from the right run against the bandwidth: 100 gives 0.1, 0 gives 10, and 90.9 gives
    // 9.1 * 0.099 + 0.1, about 1.
    bandwidth_ = (100 - cut) * 0.01f * 9.9f + 0.1f;
    changed_ = true;
}

void ZvFilterIndicatorCell::setGainPercent(float percent, int32_t point)
{
    if (!validPoint(point))
        return;
    gainPercent_[point] = ZvFilterCutToTenths(percent);
    // The middle is 0 dB: with a range of 20, 75 percent gives 20 * 25 / 50 = 10 dB and 0 percent
    // gives -20 dB.
    gain_[point] = gainRange_ * (gainPercent_[point] - neutralPercent) / neutralPercent;
    changed_ = true;
}

void ZvFilterIndicatorCell::setFrequencyPercent(float percent, int32_t point)
{
    if (!validPoint(point))
        return;
    frequencyPercent_[point] = ZvFilterCutToTenths(percent);
    frequency_[point] = frequencyOfPercent(frequencyPercent_[point]);
    // With fewer than two columns the conversion could only answer the lower limit, so
    // computeResponses repeats it once there is a width.
    frequencyPending_[point] = columns_ < 2;
    changed_ = true;
}

float ZvFilterIndicatorCell::frequencyPercent(bool derived, int32_t point) const
{
    if (!validPoint(point))
        return 0;
    // Derived means hertz, otherwise the stored percent from the right.
    return derived ? float(frequency_[point]) : frequencyPercent_[point];
}

float ZvFilterIndicatorCell::gainValue(bool derived, int32_t point) const
{
    if (!validPoint(point))
        return 0;
    return derived ? gain_[point] : gainPercent_[point];
}

double ZvFilterIndicatorCell::frequencyForPercent(float percent) const
{
    // A percent or column outside the axis would index past the curve.
    if (columns_ < 2 || !(percent == percent))
        return minFrequency_;
    // NaN was turned away above, since clamp would let it through and its conversion to an integer
    // is undefined.
    const double fromLeft = 100 - std::clamp(double(percent), 0.0, 100.0);
    const uint32_t last = columns_ - 1;
    // With 200 columns, 50 percent picks column 100 of 0 to 199. On an axis from 20 to 20000 Hz
    // that is 10 to the power 1.301 + 3 * 100 / 199, about 643 Hz.
    const uint32_t column = std::min(uint32_t(fromLeft * columns_ * 0.01), last);
    if (column == last)
        return maxFrequency_;   // exactly the top of the axis, not a rounding below it
    return std::pow(10.0, logMinFrequency_ + (logMaxFrequency_ - logMinFrequency_) / last * column);
}

uint32_t ZvFilterIndicatorCell::frequencyOfPercent(float percent) const
{
    // Truncating a power that lands just under the limit, such as 19.9999 for 20, would fall below
    // the axis; the maximum prevents that.
    return std::max(minFrequency_, uint32_t(std::trunc(frequencyForPercent(percent))));
}

const float* ZvFilterIndicatorCell::response(int32_t row) const noexcept
{
    // Null until the first computation with a width. Rows 1 and 2 are filled for the tone control
    // alone, so for other types their contents are not current.
    return validPoint(row) ? responses_[row].get() : nullptr;
}

void ZvFilterIndicatorCell::fillResponse(int32_t row, int32_t section)
{
    float* values = responses_[row].get();
    assert(values && columns_ > 0);
    if (type_ == ZvFilterNone) {
        // Without a filter the curve is a flat 0 dB line at half height.
        std::fill(values, values + columns_, neutralPercent);
        return;
    }
    const double rate = sampleRate_;
    const ZvBiquad h = ZvFilterSection(type_, section, frequency_[row], gain_[row], bandwidth_, rate);
    // The squared magnitude of the section on the unit circle, expanded into a constant, a cosine
    // and a double-angle cosine term. These six sums do not depend on the frequency, so they stay
    // outside the column loop.
    const double numeratorFlat = h.b0 * h.b0 + h.b1 * h.b1 + h.b2 * h.b2;
    const double numeratorCos = 2 * (h.b0 * h.b1 + h.b1 * h.b2);
    const double numeratorCos2 = 2 * h.b0 * h.b2;
    const double denominatorFlat = 1 + h.a1 * h.a1 + h.a2 * h.a2;
    const double denominatorCos = 2 * (h.a1 + h.a1 * h.a2);
    const double denominatorCos2 = 2 * h.a2;
    const double step = columns_ > 1 ? (logMaxFrequency_ - logMinFrequency_) / (columns_ - 1) : 0;
    values[0] = neutralPercent;   // column 0 is neither computed nor drawn
    for (uint32_t column = 1; column < columns_; ++column) {
        const double frequency = std::pow(10.0, logMinFrequency_ + column * step);
        const double omega = 2 * std::numbers::pi * frequency / rate;
        const double cosOmega = std::cos(omega);
        const double cos2Omega = std::cos(2 * omega);
        const double power = (numeratorFlat + numeratorCos * cosOmega + numeratorCos2 * cos2Omega)
                           / (denominatorFlat + denominatorCos * cosOmega + denominatorCos2 * cos2Omega);
        // The factor is 10 rather than 20 because power is already squared.
        const double level = 10 * std::log10(power);
        // The same scale as the markers: with a range of 20, +10 dB becomes 10 / 20 * 50 + 50 =
        // 75.
        const double percent = level / gainRange_ * neutralPercent + neutralPercent;
        // NaN (a range of 0, a power of 0 over 0) lands on the floor rather than anywhere.
        values[column] = percent == percent ? float(std::clamp(percent, 0.0, 100.0)) : 0.0f;
    }
}

void ZvFilterIndicatorCell::computeResponses(uint32_t width)
{
    if (width == 0)
        return;
    if (width != columns_ || !responses_[0]) {
        // The three rows are replaced together, since drawing reads them with one column count.
        // Memory from aligned new has to be released with the matching aligned delete.
        for (Buffer& buffer : responses_)
            buffer.reset(static_cast<float*>(::operator new[](width * sizeof(float), std::align_val_t(32))));
        columns_ = width;
    }
    for (int32_t point = 0; point < pointCount; ++point) {
        // Runs after columns_ is set and before the rows are filled: the conversion needs the
        // width, and fillResponse needs the hertz.
        if (frequency_[point] == 0 || (frequencyPending_[point] && columns_ >= 2)) {
            frequency_[point] = frequencyOfPercent(frequencyPercent_[point]);
            frequencyPending_[point] = columns_ < 2;
        }
    }
    fillResponse(0, ZvFilterBandPoint);
    if (type_ == ZvFilterToneControl) {
        fillResponse(1, ZvFilterLowShelfPoint);
        fillResponse(2, ZvFilterHighShelfPoint);
    }
}

void ZvFilterIndicatorCell::drawMarker(int32_t point, const ZvRect& frame)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    // Mirrors the stored percent: in a frame 209 wide, 25 from the right gives 0.75 * 200 = 150.
    // This must agree with the display's handleRect, or presses would miss the drawn marker.
    const float x = (1 - frequencyPercent_[point] / 100) * (frame.width - markerSize);
    const float y = (1 - gainPercent_[point] / 100) * (frame.height - markerSize);
    context->fillRoundedRect({frame.x + x, frame.y + y, markerSize, markerSize}, markerRadius);
}

void ZvFilterIndicatorCell::drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context || !controlView)
        return;
    // Whole columns of the view, not of the frame: 200.7 gives 200 and a negative width gives 0,
    // for which computeResponses does nothing.
    const auto width = uint32_t(std::max(std::trunc(controlView->bounds().width), 0.0f));
    if (changed_ || width != columns_ || !responses_[0])
        computeResponses(width);

    context->setShouldAntialias(false);
    context->setColor(background_.get());
    context->fillRect(frame);
    context->setColor(border_.get());
    context->strokeRect(frame);
    context->setShouldAntialias(true);

    const bool tone = type_ == ZvFilterToneControl;
    if (columns_ > 1 && responses_[0]) {
        ZvObjectPtr<ZvColor> area = ZvColor::colorWithCalibratedRed(
            fill_->redComponent(), fill_->greenComponent(), fill_->blueComponent(), value_ / 100);
        // The control's value is the opacity of the area: 100 is solid, 0 invisible.
        context->setColor(area.get());
        const float h = frame.height;
        const float bottom = frame.y + h - 1;
        // The area under the curve, column by column, filled as one outline: stroking a line
        // per column gives the same pixels at several times the cost.
        ZvObjectPtr<ZvGraphicsPath> path = context->newPath();
        path->startFigure();
        ZvPoint previous{frame.x + 1, bottom};
        for (uint32_t column = 1; column < columns_; ++column) {
            float v = responses_[0][column];
            if (tone)
                v = neutralPercent + (responses_[0][column] - neutralPercent) + (responses_[1][column] - neutralPercent)
                  + (responses_[2][column] - neutralPercent);
            v = std::clamp(v, 0.0f, 100.0f);
            const float x = frame.x + float(column);
            // 100 lands on the frame's top and 0 on bottom, one pixel inside the frame's height.
            const ZvPoint top{x, frame.y + (100 - v) * (h - 1) * 0.01f};
            // The first segment rises from the baseline at column 1; later ones join neighbouring
            // curve points.
            path->addLine(column == 1 ? ZvPoint{x, bottom} : previous, top);
            previous = top;
        }
        // Drops back to the baseline so that closing the figure runs along the bottom.
        path->addLine(previous, {frame.x + float(columns_ - 1), bottom});
        path->closeFigure();
        context->fillPath(path.get());
    }

    // Changes stored state while drawing: gainValue then reports 50 too, so the handle's press
    // area stays with its marker.
    if (hasNoGain(type_))
        gainPercent_[0] = neutralPercent;
    context->setColor(marker_.get());
    drawMarker(0, frame);
    if (tone) {
        drawMarker(1, frame);
        drawMarker(2, frame);
    }
    context->setShouldAntialias(false);
}

} // namespace Zelvora::Gui
