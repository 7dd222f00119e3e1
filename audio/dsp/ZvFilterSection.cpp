/*
 * Computes the coefficients of one filter section and runs it over the channels of a buffer.
 * Designing writes the wanted response as two polynomials in s, lowest power first, and the
 * bilinear step turns them into five normalised numbers: three for the input side, two for the
 * feedback. Processing brackets each channel's run with a load and a save of its history, so
 * blocks join without a break. A new design leaves the histories alone, and a reset leaves the
 * coefficients alone.
 */
#include "audio/dsp/ZvFilterSection.h"

#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvAlignedAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zelvora::Dsp {

namespace {

// Pi rounded to single precision, the value every filter's coefficients are computed with:
// the corner frequencies of stored settings depend on it at the last digit.
constexpr float kPi = 3.1415927f;

// Coefficients of (1 - 1/z)^k (1 + 1/z)^(n - k), row k, for n = 0, 1, 2.
constexpr float kBilinearRows[3][3][3] = {
    {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{1, 1, 0}, {1, -1, 0}, {0, 0, 0}},
    {{1, 2, 1}, {1, 0, -1}, {1, -2, 1}},
};

constexpr double kPoleLimit = 2.001;

} // namespace

const CLASSINFO* ZvFilterSection::classInfo() const { return &classRecord; }

ZvFilterSection* ZvFilterSection::alloc() { return ZvNew("ZvFilterSection::alloc", [] { return new ZvFilterSection; }); }

ZvFilterSection::~ZvFilterSection() { freeHistories(); }

void ZvFilterSection::freeHistories() noexcept
{
    if (histories_) {
        for (int32_t i = 0; i < historyCount_; ++i)
            ZvAlignedFree(histories_[i]);
        std::free(histories_);
    }
    histories_ = nullptr;
    historyCount_ = 0;
}

ZvFilterSection* ZvFilterSection::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    freeHistories();
    sampleRate_ = format.sampleRate;
    channels_ = static_cast<int32_t>(format.channelsPerFrame);
    const bool nonInterleaved = format.isNonInterleaved();
    // Non-interleaved audio has a history block per channel, interleaved audio one block for all
    // channels. Each channel takes four floats: two past inputs, then two past outputs.
    const int32_t blocks = nonInterleaved ? channels_ : 1;
    channelsPerBlock_ = nonInterleaved ? 1 : channels_;
    // A channel count too large for a signed integer shows up as negative and is refused before it
    // reaches an allocation.
    if (channels_ < 0)
        return ZvFailInit(this);

    histories_ = static_cast<float**>(std::calloc(blocks > 0 ? blocks : 1, sizeof(float*)));
    if (!histories_)
        return ZvFailInit(this);
    // Set before the blocks are made, so the clean-up after a failure part way reaches those that
    // exist.
    historyCount_ = blocks;
    // The aligned allocator zero-fills, so a section that is never reset starts silent too.
    for (int32_t i = 0; i < blocks; ++i) {
        histories_[i] = static_cast<float*>(ZvAlignedCalloc(size_t(channelsPerBlock_) * 4, sizeof(float)));
        if (!histories_[i])
            return ZvFailInit(this);
    }
    return this;
}

ZvObjectPtr<ZvFilterSection> ZvFilterSection::sectionWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvFilterSection>::adopt(alloc()->initWithFormat(format));
}

bool ZvFilterSection::design(int32_t kind, float gain, float frequency, float damping,
                             bool firstOrder) noexcept
{
    if (kind < kZvFilterLowPass || kind > kZvFilterTilt)
        return false;

    const float nyquist = static_cast<float>(sampleRate_) / 2.0f;
    if (frequency > nyquist)
        frequency = nyquist;
    // The tangent offsets the frequency warping of the bilinear transform, so the corner lands on
    // the requested frequency. A quarter of the sample rate gives k = 1.
    const double k = std::tan(double(kPi) * double(frequency) / double(sampleRate_));
    const double c = damping;
    const double magnitude = std::fabs(double(gain));
    const bool boost = gain >= 0.0f;

    const float k2 = float(k * k);
    const float kf = float(k);
    const float kc = float(k * c);

    float n[3] = {};
    float d[3] = {};
    auto set = [&](float n0, float n1, float n2, float d0, float d1, float d2) {
        n[0] = n0, n[1] = n1, n[2] = n2;
        d[0] = d0, d[1] = d1, d[2] = d2;
    };

    switch (kind) {
    case kZvFilterLowPass:
        if (firstOrder)
            set(k2, 0, 0, k2, kf, 0);
        else
            set(k2, 0, 0, k2, kc, 1);
        break;
    // The -0.1 term stops the fall at a tenth of the input for the highest frequencies; the
    // high-pass twin does the same at 0 Hz. Two such sections in cascade level out at a hundredth.
    case kZvFilterLowPassShelved:
        set(k2, 0, -0.1f, k2, kc, 1);
        break;
    case kZvFilterHighPass:
        if (firstOrder)
            set(0, kf, 0, k2, kf, 0);
        else
            set(0, 0, 1, k2, kc, 1);
        break;
    case kZvFilterHighPassShelved:
        set(float(-0.1 * k * k), 0, 1, k2, kc, 1);
        break;
    case kZvFilterBandPass:
        set(0, kc, 0, k2, kc, 1);
        break;
    case kZvFilterNotch:
        set(k2, 0, 1, k2, kc, 1);
        break;
    // The gain at the centre is a: 20 dB gives 10. A cut swaps the two polynomials, so -20 dB
    // gives 1/10 and exactly undoes the boost of the same size.
    case kZvFilterPeaking: {
        const double a = std::pow(10.0, magnitude / 20.0);
        const float akc = float(a * k * c);
        if (boost)
            set(k2, akc, 1, k2, kc, 1);
        else
            set(k2, kc, 1, k2, akc, 1);
        break;
    }
    case kZvFilterAllPass:
        set(k2, -kc, 1, k2, kc, 1);
        break;
    // The damping argument is not used by the shelves. At 20 dB v is 0.1, and a boost lifts the
    // shelf side by 1 / v = 10 while the other side stays at 1; a cut swaps the polynomials.
    case kZvFilterHighShelf:
    case kZvFilterLowShelf: {
        const double v = std::pow(10.0, -magnitude / 20.0);
        const float vf = float(v);
        const float ksv = float(k * double(float(1.0 / std::sqrt(1.0 / v))));
        const float vk2 = float(v * double(k2));
        if (kind == kZvFilterHighShelf) {
            if (boost)
                set(k2, kf, 1, k2, ksv, vf);
            else
                set(k2, ksv, vf, k2, kf, 1);
        } else {
            if (boost)
                set(k2, kf, 1, vk2, ksv, 1);
            else
                set(vk2, ksv, 1, k2, kf, 1);
        }
        break;
    }
    // Dividing by 40 gives each side half of the gain: at 20 dB t is about 0.316, so the lows fall
    // by 10 dB, the highs rise by 10 dB and the corner itself stays at 1.
    case kZvFilterTilt: {
        const double t = std::pow(10.0, -magnitude / 40.0);
        const float tf = float(t);
        const float m = float(c * k / std::sqrt(1.0 / t));
        const float tk2 = float(t * double(k2));
        if (boost)
            set(tk2, m, 1, k2, m, tf);
        else
            set(k2, m, tf, tk2, m, 1);
        break;
    }
    }
    return applyBilinear(n, d, &coefficients_[0], &coefficients_[3]);
}

// Both outputs are written before the final checks, so after a false answer they must not be used;
// the band ensures this by muting itself.
bool ZvFilterSection::applyBilinear(const float numerator[3], const float denominator[3], float b[3],
                                    float a[2]) noexcept
{
    int32_t degree = 2;
    // A first-order section has zeros in both top places and drops to degree 1. Kept at degree 2,
    // both polynomials would share a factor (1 + 1/z), which puts a pole on the unit circle.
    while (degree >= 0 && numerator[degree] == 0.0f && denominator[degree] == 0.0f)
        --degree;
    if (degree < 0)
        return false;

    float bz[3] = {};
    float az[3] = {};
    for (int32_t k = 0; k <= degree; ++k) {
        const float* row = kBilinearRows[degree][k];
        for (int32_t j = 0; j <= degree; ++j) {
            bz[j] += numerator[k] * row[j];
            az[j] += denominator[k] * row[j];
        }
    }

    // Dividing by a0 makes the leading feedback term 1, so it need not be stored. A low-pass with
    // k = 1 and damping 1.41421 has a0 = 3.41421, giving b of about 0.293, 0.586, 0.293 and a of
    // about 0, 0.172.
    const float a0 = az[0];
    if (a0 == 0.0f || !std::isfinite(a0))
        return false;
    for (int32_t j = 0; j < 3; ++j)
        b[j] = j <= degree ? bz[j] / a0 : 0.0f;
    a[0] = degree >= 1 ? az[1] / a0 : 0.0f;
    a[1] = degree >= 2 ? az[2] / a0 : 0.0f;

    // A prototype with an infinite or undefined term (a rate of 0, a NaN setting) would
    // otherwise slip past the pole test below and fill the signal path with NaNs.
    for (int32_t j = 0; j < 3; ++j)
        if (!std::isfinite(b[j]))
            return false;
    for (int32_t j = 0; j < 2; ++j) {
        if (!std::isfinite(a[j]) || std::fabs(double(a[j])) > kPoleLimit)
            return false;
        // Low corners bring the first feedback term close to -2, so a slight excess is pulled
        // back: -2.0005 becomes -2, while -2.01 was refused above.
        a[j] = std::clamp(a[j], -2.0f, 2.0f);
    }
    return true;
}

void ZvFilterSection::processChannels(uint32_t bufferIndex, float* const workPair[2], uint32_t frames,
                                      uint32_t channels, uint32_t pingPong) noexcept
{
    // The band derives its own limits from the same format, so a buffer it lets through passes
    // this test too.
    if (bufferIndex >= uint32_t(historyCount_) || channels > uint32_t(channelsPerBlock_))
        return;
    float* in = workPair[pingPong & 1];
    float* out = workPair[1 - (pingPong & 1)];
    float* block = histories_[bufferIndex];
    const size_t ch = channels;
    const size_t last = size_t(frames) * ch;
    Accelerate::ZvAccelerate* vectors = Accelerate::accelerate();
    for (size_t i = 0; i < ch; ++i) {
        float* h = block + 4 * i;
        // The first two frames of both buffers are overwritten with this section's past, older
        // frame first, because what lies there belongs to the section that ran before.
        in[i] = h[0];
        in[ch + i] = h[1];
        out[i] = h[2];
        out[ch + i] = h[3];
        vectors->biquad(in + i, int32_t(ch), coefficients_, out + i, int32_t(ch), frames);
        // Keeps the last two frames for the next block. With 512 frames of interleaved stereo,
        // last is 1024, and channel 1 saves elements 1025 and 1027. A block of one frame still
        // works: the newer history value moves into the older place.
        h[0] = in[last + i];
        h[1] = in[last + ch + i];
        h[2] = out[last + i];
        h[3] = out[last + ch + i];
    }
}

void ZvFilterSection::reset() noexcept
{
    for (int32_t i = 0; i < historyCount_; ++i)
        std::memset(histories_[i], 0, size_t(channelsPerBlock_) * 4 * sizeof(float));
}

} // namespace Zelvora::Dsp
