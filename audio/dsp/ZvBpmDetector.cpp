#include "audio/dsp/ZvBpmDetector.h"

#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvThread.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace Zelvora::Dsp {

namespace {

// Transform memory: the window's values plus the two extra floats of the in-place result.
constexpr uint32_t kSpectrumBlockFloats = 65568;
constexpr uint32_t kDecimatedRoom = 327680;
constexpr uint32_t kDecimation = 16;
// Envelope values a comb average reads (or a scan inspects) between looks at the cancel flag.
constexpr uint32_t kCheckInterval = 100;
// The refinement searches beat periods (in decimated values) within this many BPM of the
// spectrum's tempo. Its first steps move the last beat by an eighth of a beat at most, and are a
// quarter of a value at most; its last steps are a 64th of a value (a quarter of an envelope
// value: 0.003 BPM at 128 BPM and 44.1 kHz).
constexpr double kTempoSearchSpan = 1.5;
constexpr double kFirstStepBeats = 8.0;
constexpr double kLongestPeriodStep = 0.25;
constexpr double kFinestPeriodStep = 1.0 / 64.0;
// The first steps read sums of this many decimated values.
constexpr uint32_t kCoarseSum = 4;

} // namespace

float scaleTempo(float tempo, int32_t index) noexcept
{
    static constexpr float kRatios[11] = {1.0f,  0.5714286f * 2.0f, 1.25f, 1.33f, 0.7518797f * 2.0f, 1.6f,
                                          1.75f, 2.0f,              2.66f, 3.2f,  3.5f};
    static constexpr float kReciprocals[11] = {1.0f,  0.875f,       0.8f,    0.7518797f, 0.665f, 0.625f,
                                               0.5714286f, 0.5f, 0.37593985f, 0.3125f, 0.2857143f};
    if (index >= 1 && index <= 10)
        return tempo * kRatios[index];
    if (index <= -1 && index >= -10)
        return tempo * kReciprocals[-index];
    return tempo;
}

const CLASSINFO* ZvBpmDetector::classInfo() const { return &classRecord; }

ZvBpmDetector* ZvBpmDetector::alloc() { return ZvNew("ZvBpmDetector::alloc", [] { return new ZvBpmDetector; }); }

ZvObjectPtr<ZvBpmDetector> ZvBpmDetector::bpmDetectorWithFormat(const Audio::ZvStreamDescription& format,
                                                                const ZvString* path)
{
    return ZvObjectPtr<ZvBpmDetector>::adopt(alloc()->initWithFormat(format, path));
}

ZvBpmDetector::~ZvBpmDetector()
{
    destroyWindowedTransform(plan_, spectrumBlock_, window_);
}

float ZvBpmDetector::foldTempo(float tempo) noexcept
{
    if (!(tempo > 0.0f) || !std::isfinite(tempo))
        return tempo;
    while (tempo > 150.0f)
        tempo *= 0.5f;
    while (tempo < 75.0f)
        tempo *= 2.0f;
    return tempo;
}

ZvBpmDetector* ZvBpmDetector::initWithFormat(const Audio::ZvStreamDescription& format,
                                             const ZvString* path) noexcept
{
    if (path && !envelope_.openFile(path))
        return ZvFailInit(this);
    if (!isAnalysableFormat(format))
        return ZvFailInit(this);

    envelopeRate_ = format.sampleRate / 2;
    attack_ = float(std::exp(-1.0 / (double(envelopeRate_) * 0.025)));
    release_ = float(std::exp(-1.0 / (double(envelopeRate_) * 0.026)));
    binsPerBpm_ = float(double(kWindowSize) / (double(envelopeRate_) * 0.0625) / 60.0);
    bpmPerBin_ = 1.0f / binsPerBpm_;

    const Audio::ZvStreamDescription mono = monoFloatFormat(format, envelopeRate_);
    workBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(mono, kMaxFrames);
    filter_ = ZvFilter::filterWithSampleRate(mono, 1);
    if (!workBuffers_ || !filter_ || !filter_->band(0)->setup(2, 3, kZvFilterLowPass, 150.0f, 0.0f, 0.0f))
        return ZvFailInit(this);

    decimated_.reserve(kDecimatedRoom);
    envelope_.reserve(envelopeRate_ * 180);

    plan_ = makeWindowedTransform(kWindowSize, kSpectrumBlockFloats, &spectrumBlock_, &window_);
    if (!plan_)
        return ZvFailInit(this);
    reset();
    return this;
}

void ZvBpmDetector::reset() noexcept
{
    result_ = 0.0f;
    peak_ = 0.0f;
    inversePeak_ = 0.0f;
    counter16_ = 0;
    analysedDecimated_ = 0;
    envelopeValue_ = 0.0f;
    envelopeLength_ = 0;
    cancelled_.store(false, std::memory_order_relaxed);
    decimated_.setLength(0);
    envelope_.clear();
    filter_->reset();
    workBuffers_->clear();
    std::memset(spectrum_, 0, sizeof(spectrum_));
}

uint32_t ZvBpmDetector::analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept
{
    if (isCancelled())
        return 0;
    if (!envelope_.usesFile() && envelope_.length() > envelopeRate_ * 1200)
        return 0;

    ZvAnalysisChannels in;
    if (!analysisChannels(bufferList, &in))
        return 0;

    // Half rate: every second frame, two channels folded into one.
    const uint32_t b = std::min(frames, kMaxFrames);
    const uint32_t half = b / 2;
    auto* mono = static_cast<float*>(workBuffers_->bufferList()->buffers[0].data);
    for (uint32_t i = 0; i < half; ++i) {
        const size_t frame = size_t(2) * i;
        float x = in.twoChannels ? (in.first[frame * in.firstStride] + in.second[frame * in.secondStride]) * 0.75f
                                 : in.first[frame * in.firstStride];
        mono[i] = std::clamp(x, -1.0f, 1.0f);
    }

    const uint32_t m = filter_->processInPlace(half, workBuffers_->bufferList());

    float envelope = envelopeValue_;
    float peak = peak_;
    for (uint32_t i = 0; i < m; ++i) {
        const float g = std::fabs(2.0f * mono[i]);
        envelope = g + (envelope - g) * (g > envelope ? attack_ : release_);
        mono[i] = envelope;
        if (++counter16_ == kDecimation) {
            counter16_ = 0;
            if (decimated_.count() == decimated_.capacity())
                decimated_.reserve(decimated_.capacity() + kWindowSize);
            decimated_.append(&envelope, 1);
            ++analysedDecimated_;
        }
        peak = std::max(peak, envelope);
    }
    envelopeValue_ = envelope;
    peak_ = peak;

    envelope_.append(mono, m);
    Threads::ZvThread::yield();
    return 2 * m;
}

float ZvBpmDetector::computeBpm() noexcept
{
    envelopeLength_ = envelope_.length();
    if (isCancelled())
        return 0.0f;
    if (result_ != 0.0f)
        return result_;
    if (peak_ == 0.0f)
        return 0.0f;

    inversePeak_ = 1.0f / peak_;
    uint32_t start = 0;
    const uint32_t count = decimated_.count();
    for (uint32_t i = 0; i < count; ++i) {
        if (i % kCheckInterval == 0 && isCancelled())
            return 0.0f;
        if (decimated_[i] * inversePeak_ > 0.34f) {
            start = i;
            break;
        }
    }

    // Whole windows from the first loud value on; the last one is zero-padded.
    const uint32_t windows = ((count - start) >> 16) + 1;
    decimated_.setLength(int64_t(windows) * 2 * kWindowSize + start);
    std::memset(spectrum_, 0, sizeof(spectrum_));
    for (uint32_t w = 0; w < windows; ++w) {
        if (isCancelled())
            return 0.0f;
        addWindowSpectrum(decimated_.data() + start + size_t(kWindowSize) * w, 1.0f / float(windows));
        Threads::ZvThread::yield();
    }

    const float rough = roughTempo();
    const float tempo = refineTempo(rough, start * kDecimation);
    if (isCancelled())
        return 0.0f;
    result_ = tempo;
    return result_;
}

void ZvBpmDetector::addWindowSpectrum(const float* values, float weight) noexcept
{
    Accelerate::ZvAccelerate* vector = Accelerate::accelerate();
    vector->multiplyScalar(values, 1, &inversePeak_, spectrumBlock_, 1, kWindowSize);
    vector->multiply(spectrumBlock_, 1, window_, 1, spectrumBlock_, 1, kWindowSize);
    fftwf_execute(plan_);
    for (uint32_t i = 0; i < kSpectrumBins; ++i) {
        const float re = spectrumBlock_[2 * i];
        const float im = spectrumBlock_[2 * i + 1];
        spectrum_[i] += std::sqrt(re * re + im * im) * weight;
    }
    // Nothing below 5 BPM is a tempo.
    const auto lowest = std::min<uint32_t>(uint32_t(binsPerBpm_ * 5.0f), kSpectrumBins);
    std::fill(spectrum_, spectrum_ + lowest, 0.0f);
}

float ZvBpmDetector::spectrumAt(float tempo) const noexcept
{
    const float position = tempo * binsPerBpm_;
    if (!(position >= 0.0f))
        return 0.0f;
    const auto index = uint32_t(position);
    if (index + 1 >= 2 * kSpectrumBins)
        return 0.0f;
    const float fraction = position - float(index);
    return spectrum_[index] * (1.0f - fraction) + spectrum_[index + 1] * fraction;
}

float ZvBpmDetector::roughTempo() const noexcept
{
    float best = -1.0f;
    uint32_t bestBin = 100;
    for (uint32_t i = 100; i < kSpectrumBins; ++i) {
        const float m = float(i) * bpmPerBin_;
        float score = spectrum_[i];
        // Sub-harmonics down to about 5 BPM and harmonics up to about 450 BPM vote for the bin.
        for (float h = m; h > 5.0f;) {
            h *= 0.5f;
            score += spectrumAt(h);
        }
        for (float o = m; o < 226.0f;) {
            o *= 2.0f;
            score += spectrumAt(o);
        }
        if (score >= best) {
            best = score;
            bestBin = i;
        }
    }
    return foldTempo(float(bestBin) * bpmPerBin_);
}

float ZvBpmDetector::refineTempo(float tempo, uint32_t start) noexcept
{
    const double perMinute = double(envelopeRate_) * 60.0;
    const float folded = foldTempo(tempo);
    const auto beat = uint32_t(perMinute / double(folded));
    if (!(folded > 0.0f) || beat < 2880 || beat > 28800)
        return folded;

    // The period is searched on every 16th envelope value, kept in memory, over the whole track
    // from the first loud value on, each period with the phase that suits it best. A phase taken
    // once from the first beats held whatever played there (an intro's off-beat bass), and the
    // period that drifted from it onto the kicks won.
    const double perMinuteDecimated = perMinute / double(kDecimation);
    const double low = perMinuteDecimated / (double(folded) + kTempoSearchSpan);
    const double high = perMinuteDecimated / (double(folded) - kTempoSearchSpan);
    const uint32_t first = start / kDecimation;
    const uint32_t end = analysedDecimated_;
    const double beatDecimated = perMinuteDecimated / double(folded);
    if (first >= end || double(end - first) < 2.0 * high)
        return folded;

    // First every period, in steps that move the last beat by an eighth of a beat at most, on
    // sums of a few values; then around the best in steps a quarter as long, down to a quarter
    // of an envelope value. The longer the track, the finer the first steps must be.
    const double beats = double(end - first) / beatDecimated;
    double step = std::clamp(beatDecimated / (kFirstStepBeats * beats), kFinestPeriodStep, kLongestPeriodStep);
    const uint32_t coarseLength = (end - first) / kCoarseSum;
    coarse_.setLength(coarseLength);
    for (uint32_t i = 0; i < coarseLength; ++i) {
        const float* group = decimated_.data() + first + size_t(i) * kCoarseSum;
        coarse_[i] = std::accumulate(group, group + kCoarseSum, 0.0f);
    }

    float profile[kLongestPeriod];
    double best = 0.0;
    // Each pass keeps the period whose average beat peaks highest.
    auto search = [&](const float* values, uint32_t count, double scale, double from, double to, double by) {
        float bestScore = -1.0f;
        for (double period = from; period <= to; period += by) {
            const float score = foldedPeak(values, count, period / scale, profile);
            if (score > bestScore) {
                bestScore = score;
                best = period;
            }
            if (isCancelled())
                return false;
            Threads::ZvThread::yield();
        }
        return true;
    };
    if (!search(coarse_.data(), coarseLength, double(kCoarseSum), low, high, step))
        return 0.0f;
    if (best == 0.0)
        return folded;
    while (step > kFinestPeriodStep) {
        const double centre = best;
        step *= 0.25;
        if (!search(decimated_.data() + first, end - first, 1.0, centre - 4.0 * step, centre + 4.0 * step, step))
            return 0.0f;
    }
    return foldTempo(float(perMinuteDecimated / best));
}

float ZvBpmDetector::foldedPeak(const float* values, uint32_t count, double period, float* profile) noexcept
{
    const auto bins = uint32_t(period);
    if (bins == 0 || bins > kLongestPeriod)
        return -1.0f;
    Accelerate::ZvAccelerate* vector = Accelerate::accelerate();
    std::fill(profile, profile + bins, 0.0f);
    uint32_t beats = 0;
    // Every beat's stretch of values, read between neighbours at its exact (fractional) start.
    for (double at = 0.0;; at += period) {
        const auto index = uint32_t(at);
        if (uint64_t(index) + bins + 1 >= count)
            break;
        const auto next = float(at - double(index));
        const float here = 1.0f - next;
        vector->multiplyScalarAdd(values + index, 1, &here, profile, 1, profile, 1, bins);
        vector->multiplyScalarAdd(values + index + 1, 1, &next, profile, 1, profile, 1, bins);
        ++beats;
    }
    if (beats == 0)
        return -1.0f;
    float largest = 0.0f;
    vector->maximum(profile, 1, &largest, bins);
    return largest / float(beats);
}

float ZvBpmDetector::combAverage(uint32_t a, uint32_t period, uint32_t end) noexcept
{
    if (period == 0)
        return 0.0f;
    double sum = 0.0;
    uint32_t n = 0;
    uint64_t position = a;
    uint32_t k = 0;
    // Three values a period apart, then the rest of the fourth period is stepped over one value
    // at a time, so each group starts two values earlier than a strict comb would.
    while (position < end) {
        if (k < 3) {
            sum += envelope_.valueAt(uint32_t(position));
            n += 1;
            position += period;
            if (++k > period)
                k = 0;
            if (n % kCheckInterval == 0) {
                if (isCancelled())
                    return 0.0f;
                Threads::ZvThread::yield();
            }
        } else {
            position += period - k + 1;
            k = 0;
        }
    }
    return n ? float(sum / double(n)) : 0.0f;
}

} // namespace Zelvora::Dsp
