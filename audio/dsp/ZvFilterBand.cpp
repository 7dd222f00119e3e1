/*
 * Turns one band description into coefficients for up to three cascaded sections and runs audio
 * through them. Setting up stores the description first, because the design helpers read it back
 * from the fields, then takes corners and dampings from the tables or hands the values straight to
 * the first section. Each block is copied into a pair of work buffers, passed between them once
 * per section, and copied back with the output gain applied. That gain doubles as the mute flag,
 * zero meaning that the last design failed. Initialisation has to come before any set-up, since it
 * creates the sections being designed.
 */
#include "audio/dsp/ZvFilterBand.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvDsp.h"
#include "foundation/ZvAlignedAlloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Zelvora::Dsp {

namespace {

// One section of an alignment row: its corner as a multiple of the band frequency (divided
// by it for the high-pass kinds), its damping, and whether it is the first-order one.
struct Stage
{
    float factor;
    float damping;
    bool firstOrder;
};

// Stages past count are zero-filled, so loops must stop at count: an order 4 row fills two of the
// three slots.
struct Alignment
{
    uint32_t count;
    Stage stages[3];
};

constexpr Stage so(float factor, float damping) { return {factor, damping, false}; }
// Damping stays 0 because the first-order pass prototypes do not read it.
constexpr Stage fo(float factor) { return {factor, 0.0f, true}; }

// The sub-types with rows; 4 and 5 belong to the band-pass table only.
constexpr int32_t kPassSubTypes[] = {1, 2, 3, 6, 7, 8, 9};
constexpr size_t kPassSubTypeCount = std::size(kPassSubTypes);

// Rows for orders 2 to 6, columns in kPassSubTypes order. Sub-type 2 is the Butterworth
// alignment; the others trade a flat pass band for a steeper (or gentler) knee.
constexpr Alignment kAlignments[5][kPassSubTypeCount] = {
    // order 2
    {{1, {so(1.274f, 1.732f)}},
     {1, {so(1.0f, 1.41421f)}},
     {1, {so(1.128f, 1.564f)}},
     {1, {so(0.929f, 1.216f)}},
     {1, {so(0.863f, 1.045f)}},
     {1, {so(0.852f, 0.895f)}},
     {1, {so(0.841f, 0.767f)}}},
    // order 3
    {{2, {so(1.454f, 1.447f), fo(1.328f)}},
     {2, {so(1.0f, 1.0f), fo(1.0f)}},
     {2, {so(1.206f, 1.203f), fo(1.152f)}},
     {2, {so(0.954f, 0.704f), fo(0.672f)}},
     {2, {so(0.911f, 0.495f), fo(0.452f)}},
     {2, {so(0.913f, 0.402f), fo(0.322f)}},
     {2, {so(0.916f, 0.326f), fo(0.299f)}}},
    // order 4
    {{2, {so(1.436f, 1.916f), so(1.61f, 1.241f)}},
     {2, {so(1.0f, 1.848f), so(1.0f, 0.765f)}},
     {2, {so(1.198f, 1.881f), so(1.269f, 1.949f)}},
     {2, {so(0.591647f, 1.52152f), so(0.945771f, 0.394387f)}},
     {2, {so(0.502f, 1.275f), so(0.943f, 0.281f)}},
     {2, {so(0.466f, 1.088f), so(0.946f, 0.224f)}},
     {2, {so(0.443f, 0.929f), so(0.95f, 0.179f)}}},
    // order 5
    {{3, {so(1.613f, 1.775f), so(1.819f, 1.091f), fo(1.557f)}},
     {3, {so(1.0f, 1.618f), so(1.0f, 0.618f), fo(1.0f)}},
     {3, {so(1.27f, 1.775f), so(1.348f, 0.821f), fo(1.248f)}},
     {3, {so(0.672746f, 0.965298f), so(0.961331f, 0.961331f), fo(0.4013f)}},
     {3, {so(0.634f, 0.714f), so(0.961f, 0.18f), fo(0.28f)}},
     {3, {so(0.624f, 0.578f), so(0.964f, 0.142f), fo(0.223f)}},
     {3, {so(0.614f, 0.468f), so(0.967f, 0.178f), fo(0.178f)}}},
    // order 6
    {{3, {so(1.609f, 1.959f), so(1.694f, 1.636f), so(1.91f, 0.977f)}},
     {3, {so(1.0f, 1.932f), so(1.0f, 1.414f), so(1.0f, 0.518f)}},
     {3, {so(1.268f, 1.945f), so(1.301f, 1.521f), so(1.382f, 0.711f)}},
     {3, {so(0.418429f, 1.5698f), so(0.747985f, 0.642794f), so(0.97143f, 0.181144f)}},
     {3, {so(0.347f, 1.314f), so(0.733f, 0.455f), so(0.977f, 0.125f)}},
     {3, {so(0.321f, 1.121f), so(0.727f, 0.363f), so(0.976f, 0.0989f)}},
     {3, {so(0.298f, 0.958f), so(0.722f, 0.289f), so(0.975f, 0.0782f)}}},
};

// Band-pass rows for orders 4 and 6, sub-types 4 to 9: the output gain that brings the
// centre back to about 0 dB, and the spread of the staggered sections (N, D). Sub-type 5
// stacks identical sections instead and needs no spread.
struct BandPassRow
{
    float outputGain;
    float n;
    float d;
};

constexpr BandPassRow kBandPass4[6] = {
    {2.2387209f, 155.0f, 0.57f}, {1.0f, 0.0f, 0.0f},      {2.6f, 215.0f, 0.69f},
    {3.311311f, 220.0f, 0.85f},  {3.981f, 300.0f, 1.04f}, {4.4668f, 300.0f, 1.129f},
};
constexpr BandPassRow kBandPass6[6] = {
    {5.835f, 255.0f, 1.14f},  {1.0f, 0.0f, 0.0f},        {13.0f, 380.0f, 1.75f},
    {18.197f, 505.0f, 2.15f}, {28.84f, 620.0f, 2.75f},   {44.157f, 755.0f, 3.4f},
};

} // namespace

const CLASSINFO* ZvFilterBand::classInfo() const { return &classRecord; }

ZvFilterBand* ZvFilterBand::alloc() { return ZvNew("ZvFilterBand::alloc", [] { return new ZvFilterBand; }); }

ZvFilterBand::~ZvFilterBand() { freeWorkBuffers(); }

// Shared by the destructor and by initWithFormat. Clearing the pointer and the count at the end
// makes a second call harmless and leaves the band ready for new buffers.
void ZvFilterBand::freeWorkBuffers() noexcept
{
    if (workBuffers_) {
        for (int32_t i = 0; i < workBufferCount_; ++i)
            ZvAlignedFree(workBuffers_[i]);
        std::free(workBuffers_);
    }
    workBuffers_ = nullptr;
    workBufferCount_ = 0;
}

ZvFilterBand* ZvFilterBand::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    freeWorkBuffers();
    sampleRate_ = format.sampleRate;

    sections_ = ZvMutableArray::arrayWithCapacity(kSectionCount);
    if (!sections_)
        return ZvFailInit(this);
    for (uint32_t i = 0; i < kSectionCount; ++i) {
        ZvObjectPtr<ZvFilterSection> section = ZvFilterSection::sectionWithFormat(format);
        if (!section)
            return ZvFailInit(this);
        sections_->addObject(section.get());
        // The raw pointer outlives the local reference because the array holds the section; it is
        // good only as long as sections_ is.
        sectionPointers_[i] = section.get();
    }

    const bool nonInterleaved = format.isNonInterleaved();
    const uint32_t buffers = nonInterleaved ? format.channelsPerFrame : 1;
    channelsPerBuffer_ = nonInterleaved ? 1 : format.channelsPerFrame;
    // Two work buffers are needed per list buffer, so anything above half of INT32_MAX would
    // overflow the signed count.
    if (buffers > uint32_t(INT32_MAX / 2))
        return ZvFailInit(this);
    const int32_t count = int32_t(2 * buffers);
    // At least one entry is requested, since calloc of zero bytes may return null and would look
    // like a lack of memory.
    workBuffers_ = static_cast<float**>(std::calloc(count > 0 ? count : 1, sizeof(float*)));
    if (!workBuffers_)
        return ZvFailInit(this);
    // Set before the loop so that, if an allocation fails part way, the clean-up still walks over
    // the buffers already made.
    workBufferCount_ = count;
    // The two extra frames hold the filter history in front of the samples. Interleaved stereo
    // gets 2 buffers of 8194 * 2 = 16388 floats; non-interleaved stereo gets 4 buffers of 8194.
    const size_t floats = size_t(kZvDspMaxFrames + 2) * channelsPerBuffer_;
    for (int32_t i = 0; i < count; ++i) {
        workBuffers_[i] = static_cast<float*>(ZvAlignedCalloc(floats, sizeof(float)));
        if (!workBuffers_[i])
            return ZvFailInit(this);
    }
    return this;
}

ZvObjectPtr<ZvFilterBand> ZvFilterBand::bandWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvFilterBand>::adopt(alloc()->initWithFormat(format));
}

ZvFilterSection* ZvFilterBand::section(uint32_t index) const noexcept
{
    return index < kSectionCount ? sectionPointers_[index] : nullptr;
}

bool ZvFilterBand::setup(int32_t order, int32_t subType, int32_t kind, float frequency, float gain,
                         float width) noexcept
{
    order_ = order;
    subType_ = subType;
    kind_ = kind;

    // The cast to a signed type keeps the subtraction from wrapping. At 44100 Hz the limit is
    // 22050 - 1000 = 21050 Hz, and frequency() reports the limited value, not the one passed in.
    const float highest = float(int64_t(sampleRate_ / 2) - 1000);
    if (frequency < 10.0f)
        frequency = 10.0f;
    else if (frequency > highest)
        frequency = highest;
    frequency_ = frequency;
    gain_ = gain;
    width_ = width;
    // Lifts the mute of an earlier failed set-up; only the band-pass design replaces this 1 with a
    // gain of its own.
    outputGain_ = 1.0f;

    bool designed = false;
    switch (kind) {
    case kZvFilterLowPass:
    case kZvFilterLowPassShelved:
        designed = designPassFilter(false);
        break;
    case kZvFilterHighPass:
    case kZvFilterHighPassShelved:
        designed = designPassFilter(true);
        break;
    case kZvFilterBandPass:
        designed = designBandPass(&outputGain_);
        break;
    case kZvFilterNotch:
        // The notch takes its width as a percentage: 50 becomes a damping of 0.5. The kinds below
        // pass theirs on unscaled.
        designed = sectionPointers_[0]->design(kind, gain_, frequency_, width_ / 100.0f, false);
        break;
    case kZvFilterPeaking:
    case kZvFilterAllPass:
    case kZvFilterHighShelf:
    case kZvFilterLowShelf:
    case kZvFilterTilt:
        designed = sectionPointers_[0]->design(kind, gain_, frequency_, width_, false);
        break;
    default:
        // An unknown kind designs nothing: the sections keep their coefficients, and the band
        // is muted like any other failed set-up rather than playing a stale design.
        designed = false;
        break;
    }
    // A design can fail after some sections have already taken new coefficients, so the whole band
    // is silenced rather than run with a mixture.
    if (!designed)
        outputGain_ = 0.0f;
    return designed;
}

// Looks up the alignment row for the stored order and sub-type and designs one section per stage,
// stopping at the first that fails.
bool ZvFilterBand::designPassFilter(bool highPass) noexcept
{
    const bool hasShelf = kind_ == kZvFilterLowPassShelved || kind_ == kZvFilterHighPassShelved;
    // The shelved kinds have no first-order form: their odd orders would put a section right
    // on the stability limit, so they are refused.
    if (hasShelf && (order_ & 1))
        return false;

    // A single first-order section needs no alignment, so the sub-type is ignored here, and the
    // damping of 0 is not read.
    if (order_ == 1)
        return sectionPointers_[0]->design(kind_, gain_, frequency_, 0.0f, true);
    if (order_ < 2 || order_ > 6)
        return false;
    // The position in the list is the table column: sub-type 6 gives column 3, while 4 and 5 are
    // not found and fail the design.
    const int32_t* column = std::find(std::begin(kPassSubTypes), std::end(kPassSubTypes), subType_);
    if (column == std::end(kPassSubTypes))
        return false;
    const Alignment& row = kAlignments[order_ - 2][column - std::begin(kPassSubTypes)];

    bool designed = false;
    for (uint32_t i = 0; i < row.count; ++i) {
        const Stage& stage = row.stages[i];
        // High-pass corners mirror the low-pass ones around the band frequency. For order 4,
        // sub-type 6 at 1000 Hz, the low-pass corners are about 592 and 946 Hz and the high-pass
        // corners about 1690 and 1057 Hz.
        const float corner = highPass ? frequency_ / stage.factor : frequency_ * stage.factor;
        designed = sectionPointers_[i]->design(kind_, gain_, corner, stage.damping, stage.firstOrder);
        if (!designed)
            return false;
    }
    return designed;
}

// Order 2 is one plain section; orders 4 and 6 combine two or three band-pass sections and report
// the gain that makes up for their combined loss at the centre.
bool ZvFilterBand::designBandPass(float* outputGain) noexcept
{
    const float w = width_;
    const float f = frequency_;
    ZvFilterSection* const* s = sectionPointers_;

    if (order_ == 2) {
        *outputGain = 1.0f;
        return s[0]->design(kZvFilterBandPass, gain_, f, w / 100.0f, false);
    }
    if ((order_ != 4 && order_ != 6) || subType_ < 4 || subType_ > 9)
        return false;

    // The first column belongs to sub-type 4, so the range check above must come before this
    // index.
    const BandPassRow& row = (order_ == 4 ? kBandPass4 : kBandPass6)[subType_ - 4];
    *outputGain = row.outputGain;

    // Must be handled before the spread is worked out: this row has n and d of 0, and the division
    // below would become 0 / 0.
    if (subType_ == 5) {
        // Identical sections stacked at the centre.
        const float damping = 1.0f / ((order_ == 4 ? 65.0f : 55.0f) / w);
        const uint32_t count = order_ == 4 ? 2 : 3;
        for (uint32_t i = 0; i < count; ++i)
            if (!s[i]->design(kZvFilterBandPass, gain_, f, damping, false))
                return false;
        return true;
    }

    // Sections staggered above and below the centre widen the pass band's top.
    const float e = row.n / w;
    // For order 4, sub-type 4 and a width of 15.5, e is 10, d is 1.057 and the damping 0.1. A
    // centre of 1000 Hz then puts the sections at 1057 and about 946 Hz, whose geometric mean is
    // the centre again.
    const float d = 1.0f + row.d / e;
    const float damping = 1.0f / e;
    if (order_ == 4)
        return s[0]->design(kZvFilterBandPass, gain_, f * d, damping, false) &&
               s[1]->design(kZvFilterBandPass, gain_, f / d, damping, false);
    // The middle section has twice the damping of the outer two, so it is the broadest of the
    // three.
    return s[0]->design(kZvFilterBandPass, gain_, f, 2.0f / e, false) &&
           s[1]->design(kZvFilterBandPass, gain_, f * d, damping, false) &&
           s[2]->design(kZvFilterBandPass, gain_, f / d, damping, false);
}

uint32_t ZvFilterBand::sectionsToRun() const noexcept
{
    // Rounds up, as an odd order ends in a first-order section: order 5 gives 3. This has to agree
    // with the stage counts in kAlignments. Before the first set-up the order is 0, so no section
    // runs and the samples come back unchanged.
    return order_ >= 1 && order_ <= 6 ? uint32_t(order_ + 1) / 2 : 0;
}

void ZvFilterBand::processBuffers(Audio::ZvBufferList* bufferList, uint32_t frames) noexcept
{
    if (!isEnabled() || !bufferList)
        return;
    frames = std::min(frames, kZvDspMaxFrames);
    // Each list buffer owns two work buffers, hence the half; extra list buffers have no work
    // memory or history to use.
    const uint32_t buffers = std::min(bufferList->count, uint32_t(workBufferCount_ / 2));
    const uint32_t running = sectionsToRun();

    for (uint32_t b = 0; b < buffers; ++b) {
        const Audio::ZvBufferRecord& record = bufferList->buffers[b];
        auto* data = static_cast<float*>(record.data);
        const uint32_t ch = record.channels;
        // Fewer channels than the format has are accepted, as the work buffers are then merely
        // larger than needed.
        if (!data || ch == 0 || ch > channelsPerBuffer_)
            continue;
        const size_t samples = size_t(ch) * frames;

        if (outputGain_ == 0.0f) {
            // A muted band (failed design) writes silence without running its sections: an
            // unstable section would otherwise grow to infinity, and infinity times 0 is NaN.
            std::memset(data, 0, samples * sizeof(float));
            continue;
        }

        float* const pair[2] = {workBuffers_[2 * b], workBuffers_[2 * b + 1]};
        // The samples go in behind the first two frames, which each section fills with its own
        // history before it filters.
        std::memcpy(pair[0] + 2 * ch, data, samples * sizeof(float));
        uint32_t p = 0;
        for (uint32_t i = 0; i < running; ++i) {
            sectionPointers_[i]->processChannels(b, pair, frames, ch, p);
            // The output just written becomes the next input. Three sections go 0 to 1, 1 to 0, 0
            // to 1 and leave the result in pair[1]; two leave it in pair[0].
            p = 1 - p;
        }
        std::memcpy(data, pair[p] + 2 * ch, samples * sizeof(float));
        if (outputGain_ != 1.0f)
            Accelerate::accelerate()->multiplyScalar(data, 1, &outputGain_, data, 1, uint32_t(samples));
    }
}

// Only histories are cleared; coefficients and gain stay. The null test covers a band whose
// sections were never made.
void ZvFilterBand::reset() noexcept
{
    for (ZvFilterSection* section : sectionPointers_)
        if (section)
            section->reset();
}

} // namespace Zelvora::Dsp
