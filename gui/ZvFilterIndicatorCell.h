// ZvFilterIndicatorCell: the cell of the filter display. It keeps the filter type, up to three
// points (frequency and gain, each as a percent position and as the value derived from it), the
// bandwidth, gain range, frequency range and sample rate, computes the magnitude response of the
// filter at every pixel column of a logarithmic frequency axis and draws it as a translucent
// area with a square marker per point. Owned by its ZvFilterIndicator; main thread only.
//
//     cell->setFilterType(ZvFilterToneControl);
//     cell->setFrequencyPercent(20, ZvFilterHighShelfPoint);   // 20 % from the right
//     float hz = cell->frequencyPercent(true, ZvFilterHighShelfPoint);
#pragma once

#include "gui/ZvActionCell.h"
#include "gui/ZvColor.h"
#include "gui/ZvTheme.h"

#include <cstdint>
#include <memory>
#include <new>

namespace Zelvora::Gui {

enum ZvFilterType : int32_t
{
    ZvFilterNone = 0,
    ZvFilterLowPass1 = 1,
    ZvFilterLowPass2 = 2,
    ZvFilterHighPass1 = 3,
    ZvFilterAllPass1 = 4,
    ZvFilterAllPass2 = 5,
    ZvFilterHighPass2 = 6,
    ZvFilterLowShelf1 = 7,
    ZvFilterHighShelf1 = 8,
    ZvFilterBandPass = 9,
    ZvFilterNotch = 10,
    ZvFilterFixedShelf1 = 11,
    ZvFilterPeakingBand = 12,
    ZvFilterToneControl = 13,   // point 0 peaking band, point 1 low shelf, point 2 high shelf
};

enum ZvFilterPoint : int32_t
{
    ZvFilterBandPoint = 0,
    ZvFilterLowShelfPoint = 1,
    ZvFilterHighShelfPoint = 2,
};

// The coefficients of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct ZvBiquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The section the display draws for a type, a point's frequency and gain, a bandwidth in
// octaves and a sample rate (the frequency is limited to 1 .. rate / 2). Type 13 answers the
// section of `point`; type 0 and unknown types a pass-through.
ZvBiquad ZvFilterSection(int32_t type, int32_t point, double frequency, double gainDb, double bandwidth,
                         double sampleRate);

// Cuts toward zero to a whole number of tenths, taking a float that stands for a tenth (62.6 is
// stored as 62.599998) as that tenth, so a percent set and read back stays the same.
float ZvFilterCutToTenths(float value) noexcept;

class ZvFilterIndicatorCell : public ZvActionCell
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFilterIndicatorCell", &ZvActionCell::classRecord};

    static constexpr int32_t pointCount = 3;
    static constexpr float markerSize = 9;

    static ZvFilterIndicatorCell* alloc();
    // A new cell after init.
    static ZvObjectPtr<ZvFilterIndicatorCell> cell();

    // Grey border, black background, cyan fill, white marker, then the current theme.
    ZvCell* init() override;
    ZvCell* initImageCell(ZvImage*) override { return init(); }
    ZvCell* initTextCell(ZvString*) override { return init(); }
    // The opacity of the response area in percent, cut toward zero to tenths; not a change.
    void setFloatValue(float value) override;
    float floatValue() override { return value_; }
    void setType(int32_t) override {}
    bool isOpaque() override { return true; }
    void drawInteriorWithFrame(const ZvRect& frame, ZvView* controlView) override;

    // ---- Its own virtual operation.
    // Element "Filter": "Background Color", "Border Color", "Fill", "Marker", each taken when it
    // differs from the current colour; answers whether any was.
    virtual bool applyTheme(ZvTheme* theme);

    // ---- Setters. Each marks the cell changed when it stores.
    void setFilterType(int32_t type);
    void setSampleRate(uint32_t rate);
    void setMinFrequency(uint32_t hertz);
    void setMaxFrequency(uint32_t hertz);
    void setGainRange(float decibels);
    // Percent from the right edge; the bandwidth runs from 10 octaves (0) to 0.1 (100).
    void setQualityPercent(float percent);
    // Percent from the bottom; 50 is 0 dB, 0 and 100 the gain range.
    void setGainPercent(float percent, int32_t point);
    // Percent from the right edge (100 is the lowest frequency).
    void setFrequencyPercent(float percent, int32_t point);

    // ---- Getters.
    int32_t filterType() const noexcept { return type_; }
    bool isDirty() const noexcept { return changed_; }
    uint32_t sampleRate() const noexcept { return sampleRate_; }
    uint32_t minFrequency() const noexcept { return minFrequency_; }
    uint32_t maxFrequency() const noexcept { return maxFrequency_; }
    float gainRange() const noexcept { return gainRange_; }
    float quality() const noexcept { return bandwidth_; }
    // The frequency in Hz when `derived`, else the stored percent (from the right).
    float frequencyPercent(bool derived, int32_t point) const;
    // The gain in dB when `derived`, else the percent from the bottom.
    float gainValue(bool derived, int32_t point) const;
    // The frequency of the column a percent from the right falls in; the lowest frequency while
    // there are fewer than two columns.
    double frequencyForPercent(float percent) const;

    // ---- The computed curves.
    // Makes the buffers `width` columns wide and fills them (rows 1 and 2 only for type 13).
    void computeResponses(uint32_t width);
    uint32_t columnCount() const noexcept { return columns_; }
    // A row's values in percent of the height (50 is 0 dB); null before the first computation.
    const float* response(int32_t row) const noexcept;

    ZvColor* borderColor() const noexcept { return border_.get(); }
    ZvColor* backgroundColor() const noexcept { return background_.get(); }
    ZvColor* fillColor() const noexcept { return fill_.get(); }
    ZvColor* markerColor() const noexcept { return marker_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvFilterIndicatorCell() override;

protected:
    ZvFilterIndicatorCell() = default;

private:
    struct AlignedFree
    {
        void operator()(float* values) const noexcept { ::operator delete[](values, std::align_val_t(32)); }
    };
    using Buffer = std::unique_ptr<float[], AlignedFree>;

    static bool validPoint(int32_t point) noexcept { return point >= 0 && point < pointCount; }
    // max(lowest, trunc(frequencyForPercent)): the point's frequency in Hz.
    uint32_t frequencyOfPercent(float percent) const;
    void fillResponse(int32_t row, int32_t section);
    void drawMarker(int32_t point, const ZvRect& frame);

    int32_t type_ = ZvFilterNone;
    float gain_[pointCount] = {0, 0, 0};
    float bandwidth_ = 1;
    float gainRange_ = 16;
    uint32_t sampleRate_ = 44100;
    uint32_t frequency_[pointCount] = {0, 0, 0};
    uint32_t minFrequency_ = 20;
    uint32_t maxFrequency_ = 20000;
    double logMinFrequency_ = 0;
    double logMaxFrequency_ = 0;
    uint32_t columns_ = 0;
    Buffer responses_[pointCount];
    bool changed_ = false;
    // A frequency set before there were columns to place it on: derived again at the first draw.
    bool frequencyPending_[pointCount] = {false, false, false};
    float gainPercent_[pointCount] = {50, 50, 50};
    float frequencyPercent_[pointCount] = {50, 80, 20};
    float value_ = 100;
    ZvObjectPtr<ZvColor> border_;
    ZvObjectPtr<ZvColor> background_;
    ZvObjectPtr<ZvColor> fill_;
    ZvObjectPtr<ZvColor> marker_;
};

} // namespace Zelvora::Gui
