#include "audio/dsp/ZvBeatDetector.h"

#include "audio/dsp/ZvAccelerate.h"
#include "foundation/ZvThread.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace Zelvora::Dsp {

namespace {

constexpr uint32_t kSpectrumBlockFloats = 544;
// Slots a scan inspects between looks at the cancel flag.
constexpr uint32_t kCheckInterval = 100;
// Frames of onset detection and steps of beat tracking between two yields. Each is a few
// microseconds of work, less than a yield itself costs, so yielding at every one would slow
// the scan down without serving the audio thread any better.
constexpr uint32_t kYieldInterval = 16;
// How far markBars looks for the next tracked position (about 23 s at 44.1 kHz).
constexpr uint32_t kBarSearchDistance = 3967;
// How long the hits' peak follower holds a peak and how fast it falls then: a low tone's
// half waves (down to 35 Hz) and a kick's body show no rise of their own.
constexpr double kHitHoldSeconds = 0.015;
constexpr double kHitReleaseSeconds = 0.03;

int32_t narrowedWindow(int32_t window) noexcept { return std::max(1, std::min(5, window - 1)); }

// A position a tracking pass took on an onset.
bool onsetTracked(uint8_t flags) noexcept
{
    return (flags & (kZvBeatTracked | kZvBeatWithoutOnset)) == kZvBeatTracked;
}

} // namespace

const CLASSINFO* ZvBeatDetector::classInfo() const { return &classRecord; }

ZvBeatDetector* ZvBeatDetector::alloc() { return ZvNew("ZvBeatDetector::alloc", [] { return new ZvBeatDetector; }); }

ZvObjectPtr<ZvBeatDetector> ZvBeatDetector::beatDetectorWithFormat(const Audio::ZvStreamDescription& format,
                                                                  const ZvString* path)
{
    return ZvObjectPtr<ZvBeatDetector>::adopt(alloc()->initWithFormat(format, path));
}

ZvBeatDetector::~ZvBeatDetector()
{
    destroyWindowedTransform(plan_, spectrumBlock_, window_);
}

ZvBeatDetector* ZvBeatDetector::initWithFormat(const Audio::ZvStreamDescription& format,
                                               const ZvString* path) noexcept
{
    if (path && !signal_.openFile(path))
        return ZvFailInit(this);
    if (!isAnalysableFormat(format))
        return ZvFailInit(this);

    sampleRate_ = format.sampleRate;
    const Audio::ZvStreamDescription mono = monoFloatFormat(format, sampleRate_);
    workBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(mono, kMaxFrames);
    filter_ = ZvFilter::filterWithSampleRate(mono, 1);
    if (!workBuffers_ || !filter_ ||
        !filter_->band(0)->setup(2, 3, kZvFilterPeaking, 200.0f, 13.0f, 0.18f))
        return ZvFailInit(this);

    plan_ = makeWindowedTransform(kFrameSize, kSpectrumBlockFloats, &spectrumBlock_, &window_);
    if (!plan_)
        return ZvFailInit(this);

    signal_.reserve(sampleRate_ * 180);
    const uint32_t slots = sampleRate_ / kSlotFrames * 180;
    map_.reserve(slots);
    backMap_.reserve(slots);
    slotEnergy_.reserve(slots);
    envelopeValue_ = 0.0f;
    smoothing_ = float(std::exp(-1.0 / (double(sampleRate_) * 0.001)));
    hitRelease_ = float(std::exp(-double(ZvBeatLine::kEnvelopeFrames) / (double(sampleRate_) * kHitReleaseSeconds)));
    hitHoldBlocks_ = uint32_t(double(sampleRate_) * kHitHoldSeconds / ZvBeatLine::kEnvelopeFrames);
    hitEnvelope_.reserve(size_t(sampleRate_) / ZvBeatLine::kEnvelopeFrames * 180);
    reset();
    return this;
}

void ZvBeatDetector::reset() noexcept
{
    signal_.clear();
    map_.setLength(0);
    backMap_.setLength(0);
    slotEnergy_.setLength(0);
    peak_ = 0.0f;
    slotSum_ = 0.0f;
    slotCount_ = 0;
    hitEnvelope_.clear();
    hitFollower_ = 0.0f;
    hitHold_ = 0;
    hitBlockPeak_ = 0.0f;
    hitBlockCount_ = 0;
    envelopeValue_ = 0.0f;
    signalLength_ = 0;
    beatPeriod_ = 0.0;
    fittedSlots_.clear();
    fittedFrames_.clear();
    cancelled_.store(false, std::memory_order_relaxed);
    filter_->reset();
    std::memset(spectrumBlock_, 0, sizeof(float) * kSpectrumBlockFloats);
    chooseMasks();
}

uint32_t ZvBeatDetector::analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept
{
    if (isCancelled())
        return 0;
    if (!signal_.usesFile() && signal_.length() > sampleRate_ * 900)
        return 0;

    ZvAnalysisChannels in;
    if (!analysisChannels(bufferList, &in))
        return 0;

    const uint32_t length = std::min(frames, kMaxFrames);
    auto* mono = static_cast<float*>(workBuffers_->bufferList()->buffers[0].data);
    Accelerate::ZvAccelerate* vector = Accelerate::accelerate();
    if (in.twoChannels) {
        const float scale = 0.4f;
        vector->addMultiplyScalar(in.first, in.firstStride, in.second, in.secondStride, &scale, mono, 1, length);
    } else {
        const float scale = 0.6f;
        vector->multiplyScalar(in.first, in.firstStride, &scale, mono, 1, length);
    }

    filter_->processInPlace(length, workBuffers_->bufferList());
    signal_.append(mono, length);

    float envelope = envelopeValue_;
    float blockPeak = 0.0f;
    for (uint32_t i = 0; i < length; ++i) {
        const float x = std::fabs(mono[i]);
        envelope = x + (envelope - x) * smoothing_;
        blockPeak = std::max(blockPeak, envelope);
        slotSum_ += envelope;
        if (++slotCount_ == kSlotFrames) {
            slotEnergy_.append(&slotSum_, 1);
            slotSum_ = 0.0f;
            slotCount_ = 0;
        }
        // The follower runs block by block: it rises to a block's peak and holds it, then falls.
        hitBlockPeak_ = std::max(hitBlockPeak_, x);
        if (++hitBlockCount_ == ZvBeatLine::kEnvelopeFrames) {
            if (hitBlockPeak_ >= hitFollower_) {
                hitFollower_ = hitBlockPeak_;
                hitHold_ = hitHoldBlocks_;
            } else if (hitHold_ > 0) {
                --hitHold_;
            } else {
                hitFollower_ *= hitRelease_;
            }
            hitEnvelope_.push_back(hitFollower_);
            hitBlockPeak_ = 0.0f;
            hitBlockCount_ = 0;
        }
    }
    envelopeValue_ = envelope;
    peak_ = std::max(peak_, blockPeak);
    Threads::ZvThread::yield();
    return length;
}

float ZvBeatDetector::computeBeatGrid(float tempo) noexcept
{
    // Tempi from a file's tag can be anything; outside this range no grid is placed.
    if (!(tempo >= 10.0f) || !(tempo <= kHighestTempo))
        return 0.0f;
    if (isCancelled())
        return 0.0f;
    fittedSlots_.clear();
    fittedFrames_.clear();
    signalLength_ = signal_.length();
    detectOnsets();
    if (isCancelled())
        return 0.0f;

    // Where the beats follow one tempo from the first kick to the last, their lines are that
    // tempo's straight line through all of their hits, carried through intros and breakdowns.
    ZvBeatLine beatLine(sampleRate_, signalLength_, cancelled_);
    const std::vector<ZvBeatLine::Hit> hits = ZvBeatLine::hitsOf(hitEnvelope_, sampleRate_);
    double halfBeat = double(sampleRate_) * 30.0 / double(tempo);
    std::vector<double> lines = beatLine.steadyLines(hits, tempo, &halfBeat);
    // Where the beats move, lines bent along the hits a few bars at a time.
    if (lines.empty() && !isCancelled())
        lines = beatLine.bentLines(hits, tempo);
    if (isCancelled())
        return 0.0f;
    float score = std::numeric_limits<float>::quiet_NaN();
    // The tracked grid when there are no hits to follow.
    if (!lines.empty())
        score = markLines(lines, halfBeat);
    else if (!trackGrid(tempo, &score))
        return 0.0f;
    markBars(beatPeriod_);
    return std::isnan(score) ? 0.0f : score;
}

float ZvBeatDetector::markLines(std::span<const double> lines, double halfBeat) noexcept
{
    const uint32_t length = map_.count();
    for (uint32_t slot = 0; slot < length; ++slot)
        map_[slot] &= kZvBeatOnset;
    beatPeriod_ = 2.0 * halfBeat / kSlotFrames;
    LineCount count;
    for (const double frame : lines)
        if (!markLine(frame, &count))
            break;
    return count.score();
}

float ZvBeatDetector::LineCount::score() const noexcept
{
    if (misses == 0)
        return aligned ? std::numeric_limits<float>::infinity() : 0.0f;
    return float(aligned) / float(misses);
}

bool ZvBeatDetector::markLine(double frame, LineCount* count) noexcept
{
    const uint32_t length = map_.count();
    const auto slot = uint32_t(std::max<int64_t>(0, std::llround(frame / kSlotFrames)));
    if (slot >= length)
        return false;
    bool onset = false;
    for (uint32_t s = slot > 0 ? slot - 1 : 0; s <= slot + 1 && s < length; ++s)
        onset = onset || (map_[s] & kZvBeatOnset);
    map_[slot] |= onset ? kZvBeatTracked : kZvBeatTracked | kZvBeatWithoutOnset;
    ++(onset ? count->aligned : count->misses);
    // A half beat is longer than a slot (660 frames at 1000 BPM and 22 kHz), so only the lines
    // before the track's start, all marked in slot 0, share one.
    if (!fittedSlots_.empty() && fittedSlots_.back() == slot) {
        fittedFrames_.back() = std::llround(frame);
    } else {
        fittedSlots_.push_back(slot);
        fittedFrames_.push_back(std::llround(frame));
    }
    return true;
}

bool ZvBeatDetector::trackGrid(float tempo, float* score) noexcept
{
    TempoChoice choice;
    if (!searchTempo(tempo, &choice))
        return false;
    const uint32_t length = map_.count();
    beatPeriod_ = double(sampleRate_) * 60.0 / 256.0 / double(choice.tempo);
    // Tracking backwards as well gives the start of the track a grid anchored in its body.
    backMap_.assign(map_.data(), length);
    std::reverse(backMap_.data(), backMap_.data() + length);
    trackBeats(beatPeriod_, backMap_.data(), length, true, choice.tolerance);
    std::reverse(backMap_.data(), backMap_.data() + length);
    *score = trackBeats(beatPeriod_, map_.data(), length, true, choice.tolerance);
    if (isCancelled())
        return false;
    fixGridStart(beatPeriod_);
    return true;
}

bool ZvBeatDetector::searchTempo(float tempo, TempoChoice* choice) noexcept
{
    static constexpr float kTolerances[] = {0.3f, 0.7f, 1.3f, 2.4f};
    const uint32_t length = map_.count();
    float bestScore = 0.0f;
    int32_t bestOffset = 0;
    *choice = {tempo, kTolerances[0]};
    for (const float tolerance : kTolerances) {
        for (int32_t i = -60; i < 60; ++i) {
            const float f = tempo + float(i) / 100.0f;
            const double period = double(sampleRate_) * 60.0 * (1.0 / 256.0) / double(f);
            const float score = trackBeats(period, map_.data(), length, false, tolerance);
            if (isCancelled())
                return false;
            if (score > bestScore) {
                bestScore = score;
                *choice = {f, tolerance};
                bestOffset = std::abs(i);
            }
        }
        if (bestScore > 1.0f)
            break;
    }
    // A best score at the edge of the range is no tempo of the track's own (where few onsets make
    // every tempo score alike, the first tried wins): the given tempo stays.
    if (bestOffset > 50)
        choice->tempo = tempo;
    return true;
}

bool ZvBeatDetector::bandOnset(uint32_t first, uint32_t last, uint32_t parity, float history[2],
                               float threshold) const noexcept
{
    float c = 1.0f;
    float b = 0.0f;
    if (last >= first) {
        float sum = 0.0f;
        for (uint32_t k = first; k <= last; ++k) {
            const float re = spectrumBlock_[2 * k];
            const float im = spectrumBlock_[2 * k + 1];
            const float square = re * re + im * im;
            if (square > 5e-8f) {
                b += std::sqrt(square);
                sum += float(k + 1) * b;
            }
        }
        c = std::clamp(sum, 1.0f, 1e30f);
    }
    b = std::clamp(b, 1.0f, 1e30f);
    history[parity] = c;
    const float measure = c / history[1 - parity] * (c / b);
    return threshold < measure;
}

void ZvBeatDetector::detectOnsets() noexcept
{
    Accelerate::ZvAccelerate* vector = Accelerate::accelerate();
    const float inverse = peak_ > 0.01f ? 1.0f / peak_ : 1.0f;
    float* frame = spectrumBlock_;
    // Before the track there is silence, whose band sums are the floor of 1: the first frame
    // rises from that, so a track cut to start on a hit has its onset there. A quiet start is
    // silenced by the fade-in below and reads as that same silence.
    float histories[3][2] = {{1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}};
    uint32_t parity = 0;
    bool triggered = false;
    uint32_t triggerIndex = 0;
    uint32_t frames = 0;
    float gain = 0.0f;
    map_.setLength(0);
    const uint32_t lastSlot = signalLength_ > 0 ? (signalLength_ - 1) / kSlotFrames : 0;

    // The first frame is centred on the track's first sample, so a hit there is marked in slot 0
    // as any later hit is in its own slot. A signal no longer than one frame gets no frames.
    const int64_t firstStart = signalLength_ > kFrameSize ? -int64_t(kFrameSize / 2) : int64_t(signalLength_);
    for (int64_t start = firstStart; start < int64_t(signalLength_); start += kSlotFrames) {
        // The frames reach past the ends of the signal: those parts read as silence.
        const auto before = uint32_t(std::clamp<int64_t>(-start, 0, kFrameSize));
        std::fill(frame, frame + before, 0.0f);
        signal_.read(uint32_t(start + before), frame + before, kFrameSize - before);

        if (!triggered) {
            for (uint32_t j = 0; j < kFrameSize; ++j)
                if (frame[j] * inverse > 0.34f) {
                    triggered = true;
                    triggerIndex = j;
                    break;
                }
        }
        // Fade in from the first loud sample, so the silence before it gives no onsets.
        if (gain < 1.0f) {
            for (uint32_t j = 0; j < kFrameSize; ++j) {
                frame[j] *= gain;
                if (triggered && j >= triggerIndex && gain < 1.0f)
                    gain += 0.01f;
            }
            triggerIndex = 0;
        }

        vector->multiplyScalar(frame, 1, &inverse, frame, 1, kFrameSize);
        vector->multiply(frame, 1, window_, 1, frame, 1, kFrameSize);
        fftwf_execute(plan_);

        const int onsets = int(bandOnset(1, 3, parity, histories[0], 20.0f)) +
                           int(bandOnset(4, 68, parity, histories[1], 3100.0f)) +
                           int(bandOnset(69, 250, parity, histories[2], 15000.0f));
        // The onset is marked in the slot of the frame's centre, not of its start: a rise shows
        // once the attack has reached about the middle of the window, so marking the start put
        // every onset a slot or two early. The last frames' centres lie past the signal; their
        // onsets go to its last slot.
        const auto slot = std::min(uint32_t((start + kFrameSize / 2) / kSlotFrames), lastSlot);
        map_.setLength(int64_t(slot) + 1);
        if (onsets > 1) {
            for (uint32_t back = 1; back <= 2 && back <= slot; ++back)
                map_[slot - back] = 0;
            map_[slot] = kZvBeatOnset;
        }
        parity = 1 - parity;

        if (++frames % kYieldInterval == 0)
            Threads::ZvThread::yield();
        if (isCancelled())
            return;
    }
    if (map_.count() > 0)
        map_[map_.count() - 1] |= kZvBeatOnset;
}

bool ZvBeatDetector::onsetNear(const uint8_t* map, uint32_t length, double at, int32_t beats,
                               int32_t window, double period) const noexcept
{
    const double centre = double(beats) * period + at;
    for (int32_t i = 0; i < window; ++i) {
        const double before = std::trunc(centre - i);
        if (before >= 0.0 && before < double(length) && (map[uint32_t(before)] & kZvBeatOnset))
            return true;
        const double after = std::trunc(centre + i);
        if (after >= 0.0 && after < double(length) && (map[uint32_t(after)] & kZvBeatOnset))
            return true;
    }
    return false;
}

float ZvBeatDetector::trackBeats(double period, uint8_t* map, uint32_t length, bool marking,
                                 float tolerance) noexcept
{
    uint32_t first = 0;
    for (; first < length; ++first) {
        if (first % kCheckInterval == 0 && isCancelled())
            return 0.0f;
        if (map[first] & kZvBeatOnset)
            break;
    }
    if (first >= length)
        return std::numeric_limits<float>::quiet_NaN();

    double last = -period / 2.0;
    uint32_t aligned = 0;
    uint32_t misses = 0;
    uint32_t missRun = 0;
    uint32_t previousMissRun = 0;
    int32_t window = 1;
    double position = first;

    uint32_t steps = 0;
    while (position < double(length)) {
        if (++steps % kYieldInterval == 0)
            Threads::ZvThread::yield();
        if (isCancelled())
            return 0.0f;

        auto slot = uint32_t(position);
        bool onset = (map[slot] & kZvBeatOnset) != 0;
        if (!onset) {
            int32_t back = window;
            for (int32_t k = 0; k < window; ++k)
                if (uint32_t(k) <= slot && (map[slot - uint32_t(k)] & kZvBeatOnset)) {
                    back = k;
                    break;
                }
            int32_t ahead = window;
            for (int32_t l = 0; l < window; ++l)
                if (uint64_t(slot) + uint32_t(l) < length && (map[slot + uint32_t(l)] & kZvBeatOnset)) {
                    ahead = l;
                    break;
                }
            if (back < window || ahead < window) {
                position = back < ahead ? position - back : position + ahead;
                slot = uint32_t(position);
                onset = true;
            }
        }

        if (onset) {
            if (previousMissRun < 4 && missRun < 4)
                aligned += 1;
            window = narrowedWindow(window);
            previousMissRun = missRun;
            missRun = 0;
            if (marking && position < double(length))
                map[slot] |= kZvBeatTracked;
        } else {
            bool near = false;
            for (int32_t j = 1; j <= 8 && !near; ++j)
                near = onsetNear(map, length, position, j, window, period);
            if (near) {
                window = narrowedWindow(window);
            } else {
                misses += 1;
                const uint32_t before = missRun;
                missRun += 1;
                // The window widens as the misses run on, more so with a larger tolerance.
                switch (before) {
                case 0: window = int32_t(period * 0.05 * tolerance); break;
                case 1: window = int32_t(period * 0.09 * tolerance); break;
                case 3: window = int32_t(period * 0.1 * tolerance); break;
                case 5: window = int32_t(period * 0.15 * tolerance); break;
                case 7: window = int32_t(period * 0.2 * tolerance); break;
                default: break;
                }
            }
            if (marking)
                map[slot] |= kZvBeatTracked | kZvBeatWithoutOnset;
        }

        const double step = position - last;
        if ((step < 0.3 * period || step > 0.6 * period) && marking && position < double(length))
            map[slot] |= kZvBeatIrregular;
        last = position;
        position += period / 2.0;
    }

    if (misses == 0)
        return aligned ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    return float(aligned) / float(misses);
}

void ZvBeatDetector::fixGridStart(double period) noexcept
{
    const uint32_t length = map_.count();
    uint32_t tracked = 0;
    for (uint32_t i = 0; i < length && double(i) < 10.0 * period; ++i)
        if (onsetTracked(map_[i]))
            tracked += 1;

    // The forward pass starts from the first onset, whatever its phase; the backward pass arrives
    // at the start locked to the body of the track. Where the forward pass found little at the
    // start, the start is the backward pass's, up to where both passes agree.
    if (tracked < 5 && backMap_.count() >= length) {
        const auto end = uint32_t(uint64_t(3) * length / 4);
        for (uint32_t i = length / 4; i < end; ++i) {
            if ((map_[i] & kZvBeatTracked) && (backMap_[i] & kZvBeatTracked)) {
                std::memcpy(map_.data(), backMap_.data(), i);
                return;
            }
        }
    }

    // Otherwise the lines before the first tracked position are counted back from it.
    uint32_t first = 0;
    while (first < length && !(map_[first] & kZvBeatTracked))
        ++first;
    if (first >= length)
        return;
    map_[first] &= uint8_t(~kZvBeatIrregular);
    const double step = period * 0.5;
    if (step < 1.0)
        return;
    // Each by whole half beats from the first: a step cut to whole slots drifts a slot every few
    // lines.
    for (int64_t m = 1;; ++m) {
        const int64_t slot = std::llround(double(first) - double(m) * step);
        if (slot <= 0)
            break;
        map_[uint32_t(slot)] &= uint8_t(~kZvBeatIrregular);
        map_[uint32_t(slot)] |= kZvBeatTracked | kZvBeatWithoutOnset;
    }
}

float ZvBeatDetector::energyAtNextMark(uint32_t& cursor, uint32_t distance, uint32_t offset) const noexcept
{
    const uint64_t limit = uint64_t(cursor) + distance;
    const uint32_t energies = slotEnergy_.count();
    for (uint64_t position = cursor; position + offset < energies && position <= limit; ++position) {
        cursor = uint32_t(position + 1);
        if (position < map_.count() && (map_[uint32_t(position)] & kZvBeatTracked))
            return slotEnergy_[uint32_t(position + offset)];
    }
    return -1.0f;
}

void ZvBeatDetector::markBars(double period) noexcept
{
    (void)period;
    const uint32_t length = map_.count();
    // Energies past the analysed signal read as 0.
    if (slotEnergy_.count() < length)
        slotEnergy_.setLength(length);

    // Which slot offset after a tracked position carries the accent best.
    uint32_t offset = 0;
    float bestLargest = 0.0f;
    for (uint32_t j = 0; j <= 4; ++j) {
        float sums[8] = {};
        uint32_t k = 0;
        for (uint32_t i = 0; i + j < length; ++i)
            if (map_[i] & kZvBeatTracked)
                sums[k++ % 8] += slotEnergy_[i + j];
        const float largest = *std::max_element(sums, sums + 8);
        if (j == 0 || largest > bestLargest) {
            bestLargest = largest;
            offset = j;
        }
    }

    // The first run of eight tracked positions that are all clearly audible.
    uint32_t cursor = 0;
    int64_t start = -1;
    for (;;) {
        int64_t runStart = -1;
        bool complete = true;
        bool loud = true;
        for (int r = 0; r < 8; ++r) {
            const float energy = energyAtNextMark(cursor, kBarSearchDistance, offset);
            if (energy < 0.0f) {
                complete = false;
                break;
            }
            if (r == 0)
                runStart = int64_t(cursor) - 1;
            if (!(energy > 5.0f))
                loud = false;
        }
        if (!complete)
            break;
        if (loud) {
            start = runStart;
            break;
        }
    }
    if (start < 0) {
        start = 0;
        while (start < int64_t(length) && !(map_[uint32_t(start)] & kZvBeatTracked))
            ++start;
        if (start >= int64_t(length))
            return;
    }

    // Which of the eight positions from there is the loudest: that one starts the bars.
    float sums[8] = {};
    uint32_t k = 0;
    for (uint32_t i = uint32_t(start); i < length; ++i)
        if (map_[i] & kZvBeatTracked) {
            if (uint64_t(i) + offset < slotEnergy_.count())
                sums[k % 8] += slotEnergy_[i + offset];
            ++k;
        }
    const auto bar = uint32_t(std::max_element(sums, sums + 8) - sums);

    k = 0;
    for (int64_t i = start - 1; i >= 0; --i)
        if (map_[uint32_t(i)] & kZvBeatTracked) {
            if (k % 8 == 7 - bar)
                map_[uint32_t(i)] |= kZvBeatBar;
            ++k;
        }
    k = 0;
    for (uint32_t i = uint32_t(start); i < length; ++i)
        if (map_[i] & kZvBeatTracked) {
            if (k % 8 == bar)
                map_[i] |= kZvBeatBar;
            ++k;
        }
}

int64_t ZvBeatDetector::nextSlotWith(int64_t position, uint8_t mask) const noexcept
{
    const int64_t from = (position < 0 ? 0 : position / kSlotFrames) + 1;
    for (int64_t slot = from; slot < int64_t(map_.count()); ++slot)
        if (map_[uint32_t(slot)] & mask)
            return slot * kSlotFrames;
    return 0;
}

int64_t ZvBeatDetector::nextMarkAfter(int64_t position) const noexcept { return nextSlotWith(position, mask1_); }

bool ZvBeatDetector::hasMarkAtStart() const noexcept { return map_.count() > 0 && (map_[0] & mask1_); }

bool ZvBeatDetector::hasOtherMarkAtStart() const noexcept { return map_.count() > 0 && (map_[0] & mask2_); }

int64_t ZvBeatDetector::nextOtherMarkAfter(int64_t position) const noexcept
{
    return nextSlotWith(position, mask2_);
}

int64_t ZvBeatDetector::lineFrameAt(int64_t mark) const noexcept
{
    if (mark < 0)
        return mark;
    const auto slot = uint32_t(std::min<int64_t>(mark / kSlotFrames, UINT32_MAX));
    const auto found = std::lower_bound(fittedSlots_.begin(), fittedSlots_.end(), slot);
    if (found == fittedSlots_.end() || *found != slot)
        return mark;
    return fittedFrames_[size_t(found - fittedSlots_.begin())];
}

uint32_t ZvBeatDetector::countMarks(uint32_t mask) const noexcept
{
    const auto bits = uint8_t(mask & 0xFF);
    uint32_t count = 0;
    for (uint32_t slot = 1; slot < map_.count(); ++slot)
        if (map_[slot] & bits)
            ++count;
    return count;
}

void ZvBeatDetector::chooseMasks() noexcept
{
    bool has02 = false;
    bool has04 = false;
    for (uint32_t slot = 0; slot < map_.count(); ++slot) {
        has02 = has02 || (map_[slot] & 0x02);
        has04 = has04 || (map_[slot] & 0x04);
    }
    mask1_ = has02 ? 0x02 : kZvBeatTracked;
    mask2_ = has04 ? 0x04 : (mask1_ == kZvBeatTracked ? kZvBeatBar : 0x01);
}

} // namespace Zelvora::Dsp
