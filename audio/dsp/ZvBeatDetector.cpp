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
// How many beats after the forward pass's first position the two passes must have met for the
// grid's start to be counted back from there (a stray sound at the start costs a beat or two).
constexpr double kMeetingSearchBeats = 8.0;
// How far (in slots) from a position counted back from the grid's start an onset is taken as
// that position's beat.
constexpr double kCountedOnsetReach = 1.5;
// How many lines after a meeting of the two passes must follow it half a beat apart, each beside
// a line of the backward pass, for the beats to be taken to start at the meeting (four beats),
// and how far (in slots) lines may lie from where that asks them to.
constexpr uint32_t kAgreedLines = 8;
constexpr double kAgreedReach = 2.0;
// How many lines of the forward pass in a row without one of the backward pass this near (in
// beats; a drummer's hits put the passes a few slots apart) part two passes that had met.
constexpr uint32_t kPartedLines = 2;
constexpr double kPartedBeats = 0.1;
// How many beats passes that met must go on together before they part for their meeting to
// start the beats when they meet no more (off-beat hits before the kicks last a bar or two).
constexpr double kHeldMeetingBeats = 16.0;
// Over how many half beats after the grid's start the beats tracked on onsets are measured, first
// roughly, then over a longer stretch, to count the lines before it, and the fewest that make a
// measure.
constexpr double kMeasuredHalfBeats[] = {32.0, 128.0};
constexpr int64_t kLeastMeasuredHalfBeats = 8;
// How far (in half beats of the tempo chosen) from a whole number of them a tracked onset may lie
// to be measured.
constexpr double kMeasuredOnsetReach = 0.1;
// How far (in seconds) from where the half beats before the grid's start lead an onset may lie
// to take that half beat's line, how much (a fraction) the half beat may change on the way back
// from the start, and how much of each onset's distance from where it was expected the position
// and the half beat follow.
constexpr double kWalkReachSeconds = 0.013;
constexpr double kWalkStepChange = 0.05;
constexpr double kWalkFollow = 0.5;
constexpr double kWalkStepFollow = 0.1;
// An onset's strength is how far the slot energies rise from the lowest of the few slots before
// it to the highest of the few from it on.
constexpr uint32_t kStrengthLookBack = 3;
constexpr uint32_t kStrengthLookAhead = 2;
// Onsets this near (in slots, or in beats when that is more) to one distance from the lines make
// one stream, and a stream beside the lines must be this many times stronger than the onsets on
// them for the beats to be taken from it.
constexpr double kStreamReach = 2.0;
constexpr double kStreamReachBeats = 0.03;
constexpr double kStrongerStream = 2.0;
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

// The slot of the onset nearest to `position` (in slots) within kCountedOnsetReach; -1 when
// there is none.
int64_t nearestOnset(const uint8_t* map, uint32_t length, double position) noexcept
{
    int64_t nearest = -1;
    const auto from = std::max<int64_t>(0, int64_t(std::ceil(position - kCountedOnsetReach)));
    const auto to = std::min<int64_t>(int64_t(length) - 1, int64_t(std::floor(position + kCountedOnsetReach)));
    for (int64_t slot = from; slot <= to; ++slot)
        if ((map[slot] & kZvBeatOnset) &&
            (nearest < 0 || std::fabs(double(slot) - position) < std::fabs(double(nearest) - position)))
            nearest = slot;
    return nearest;
}

// Whether `map` has a slot sharing a bit with `bits` within kAgreedReach of `position`.
bool markNear(const uint8_t* map, uint32_t length, double position, uint8_t bits) noexcept
{
    const auto from = std::max<int64_t>(0, int64_t(std::ceil(position - kAgreedReach)));
    const auto to = std::min<int64_t>(int64_t(length) - 1, int64_t(std::floor(position + kAgreedReach)));
    for (int64_t s = from; s <= to; ++s)
        if (map[s] & bits)
            return true;
    return false;
}

// Whether the kAgreedLines tracked positions of `map` after `slot` follow each other half a beat
// apart, each with one of `other` beside it, and whether the half beats counted from `slot` have
// onsets, at least every second one: two passes that step on together between sounds agree
// without having found any beats, and a meeting on a sound between the beats (the end of a kick)
// is no start of them.
bool passesAgreeFrom(const uint8_t* map, const uint8_t* other, uint32_t length, uint32_t slot,
                     double period) noexcept
{
    uint32_t previous = slot;
    bool previousOnset = true;
    for (uint32_t n = 1; n <= kAgreedLines; ++n) {
        uint32_t next = previous + 1;
        while (next < length && !(map[next] & kZvBeatTracked))
            ++next;
        if (next >= length || std::fabs(double(next - previous) - period * 0.5) > kAgreedReach ||
            !markNear(other, length, next, kZvBeatTracked))
            return false;
        const bool onset = markNear(map, length, double(slot) + n * period * 0.5, kZvBeatOnset);
        if (!onset && !previousOnset)
            return false;
        previousOnset = onset;
        previous = next;
    }
    return true;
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

bool ZvBeatDetector::trackGrid(float tempo, float* score) noexcept
{
    const uint32_t length = map_.count();
    static constexpr float kTolerances[] = {0.3f, 0.7f, 1.3f, 2.4f};
    TempoChoice choice;
    if (!searchTempo(tempo, 0, kTolerances, &choice))
        return false;
    *score = trackBothWays(choice, 0);
    // Where the passes followed lighter sounds beside the beats (hats late in a swung beat, after
    // a pickup note that set them off between the kicks) and the kicks keep their own time beside
    // the lines, both passes are tracked again from the first kick.
    uint32_t trackedFrom = 0;
    if (const int64_t stronger = strongerStream(beatPeriod_); stronger > 0) {
        for (uint32_t i = 0; i < length; ++i)
            map_[i] &= kZvBeatOnset;
        trackedFrom = uint32_t(stronger);
        *score = trackBothWays(choice, trackedFrom);
    }
    // The search scores each tempo from the track's first onset; an intro's sounds before the
    // beats (notes at odd times, a pad's changes) can make a tempo a little off the beats' score
    // best, and the lines counted back over the intro then drift off them. Where the beats start
    // after the first onset, the tempo is chosen again from there, with the tolerance that
    // found them, and both passes are tracked again from there.
    const int64_t beatsStart = agreedStart(beatPeriod_);
    uint32_t firstOnset = trackedFrom;
    while (firstOnset < length && !(map_[firstOnset] & kZvBeatOnset))
        ++firstOnset;
    // The onsets the first tracking put lines on, by either pass: going back from the beats'
    // start, the half beats follow those first.
    std::vector<uint8_t> trackedBefore;
    if (beatsStart > int64_t(firstOnset)) {
        trackedBefore.resize(size_t(beatsStart));
        for (uint32_t i = 0; i < uint32_t(beatsStart); ++i)
            trackedBefore[i] = onsetTracked(map_[i]) || onsetTracked(backMap_[i]);
        TempoChoice fromBeats;
        if (!searchTempo(tempo, uint32_t(beatsStart), {&choice.tolerance, 1}, &fromBeats))
            return false;
        for (uint32_t i = 0; i < length; ++i)
            map_[i] &= kZvBeatOnset;
        *score = trackBothWays(fromBeats, uint32_t(beatsStart));
    }
    if (isCancelled())
        return false;

    // The beats start where the forward pass meets the backward pass, which comes from the body
    // of the track, and both go on together. Before that the forward pass may have followed
    // whatever came first (a pickup note, hats between the beats, an intro's notes) and the
    // backward pass may have been pulled onto those sounds after it left the beats, so their
    // lines are kept there only where they follow the beats back from the meeting; the rest are
    // counted back. Without such a meeting the grid's start is fixed from the passes as they are.
    if (beatsStart >= 0)
        countBackFrom(uint32_t(beatsStart), beatPeriod_, trackedBefore);
    else
        fixGridStart(beatPeriod_);
    return true;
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
    return true;
}

bool ZvBeatDetector::searchTempo(float tempo, uint32_t from, std::span<const float> tolerances,
                                 TempoChoice* choice) noexcept
{
    const uint32_t length = map_.count();
    float bestScore = 0.0f;
    int32_t bestOffset = 0;
    *choice = {tempo, tolerances.front()};
    for (float tolerance : tolerances) {
        for (int32_t i = -60; i < 60; ++i) {
            const float f = tempo + float(i) / 100.0f;
            const double period = double(sampleRate_) * 60.0 * (1.0 / 256.0) / double(f);
            const float score = trackBeats(period, map_.data() + from, length - from, false, tolerance);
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
    if (bestOffset > 50) {
        // The given tempo, with the tolerance that explains the onsets best at that tempo: the one
        // chosen for the tempo far off it can leave a pass at the given tempo between the beats.
        choice->tempo = tempo;
        const double period = double(sampleRate_) * 60.0 * (1.0 / 256.0) / double(tempo);
        float bestAtTempo = 0.0f;
        for (float tolerance : tolerances) {
            const float score = trackBeats(period, map_.data() + from, length - from, false, tolerance);
            if (isCancelled())
                return false;
            if (score > bestAtTempo) {
                bestAtTempo = score;
                choice->tolerance = tolerance;
            }
        }
    }
    return true;
}

float ZvBeatDetector::trackBothWays(const TempoChoice& choice, uint32_t from) noexcept
{
    const uint32_t length = map_.count();
    beatPeriod_ = double(sampleRate_) * 60.0 / 256.0 / double(choice.tempo);
    backMap_.assign(map_.data(), length);
    const float score = trackBeats(beatPeriod_, map_.data() + from, length - from, true, choice.tolerance);
    // Tracking backwards as well gives the start of the track a grid anchored in its body. The
    // backward pass starts on the last beat the forward pass found on an onset: the track's last
    // slot, where it would start otherwise, is marked as an onset whatever its phase, and with a
    // narrow tolerance a pass started there can stay between the beats to the track's start.
    uint32_t last = length;
    while (last > 0 && !onsetTracked(map_[last - 1]))
        --last;
    std::reverse(backMap_.data(), backMap_.data() + length);
    if (last > 0)
        trackBeats(beatPeriod_, backMap_.data() + (length - last), last, true, choice.tolerance);
    else
        trackBeats(beatPeriod_, backMap_.data(), length, true, choice.tolerance);
    std::reverse(backMap_.data(), backMap_.data() + length);
    return score;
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
                // The window widens as the misses run on, more so with a larger tolerance. From
                // the eighth miss on it stays at its widest: an onset a beat or so ahead narrows it
                // without ending the run, and a pass left narrow after a long intro without beats
                // stayed beside the beats for the whole track.
                switch (before) {
                case 0: window = int32_t(period * 0.05 * tolerance); break;
                case 1: window = int32_t(period * 0.09 * tolerance); break;
                case 3: window = int32_t(period * 0.1 * tolerance); break;
                case 5: window = int32_t(period * 0.15 * tolerance); break;
                default:
                    if (before >= 7)
                        window = int32_t(period * 0.2 * tolerance);
                    break;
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

float ZvBeatDetector::onsetStrength(uint32_t slot) const noexcept
{
    const uint32_t energies = slotEnergy_.count();
    if (slot >= energies)
        return 0.0f;
    float before = slotEnergy_[slot];
    for (uint32_t back = 1; back <= kStrengthLookBack && back <= slot; ++back)
        before = std::min(before, slotEnergy_[slot - back]);
    float peak = 0.0f;
    for (uint32_t s = slot; s < energies && s <= slot + kStrengthLookAhead; ++s)
        peak = std::max(peak, slotEnergy_[s]);
    return std::max(0.0f, peak - before);
}

int64_t ZvBeatDetector::strongerStream(double period) const noexcept
{
    const uint32_t length = map_.count();
    const auto span = int64_t(std::floor(period * 0.25));
    if (span < 1 || length < 2)
        return -1;
    // Every onset's distance from the nearest line, within a quarter beat.
    struct Beside
    {
        uint32_t slot;
        int64_t offset;
    };
    std::vector<Beside> onsets;
    // The distances wrap round the half beat: a stream half way between the lines (kicks under
    // lines on the "e" and "a") lies a quarter beat after one line and before the next, and is
    // one stream, not two halves at either end.
    const int64_t bins = 2 * span + 1;
    auto wrapped = [&](int64_t distance) {
        distance %= bins;
        if (distance > span)
            distance -= bins;
        else if (distance < -span)
            distance += bins;
        return distance;
    };
    auto nextLineFrom = [&](int64_t from) {
        while (from < int64_t(length) && !(map_[uint32_t(from)] & kZvBeatTracked))
            ++from;
        return from < int64_t(length) ? from : int64_t(-1);
    };
    int64_t previousLine = -1;
    int64_t nextLine = nextLineFrom(0);
    // The last slot carries an onset whatever it holds.
    for (uint32_t slot = 0; slot + 1 < length; ++slot) {
        if (map_[slot] & kZvBeatTracked) {
            previousLine = slot;
            nextLine = nextLineFrom(int64_t(slot) + 1);
        }
        if (!(map_[slot] & kZvBeatOnset))
            continue;
        int64_t offset = INT64_MAX;
        if (previousLine >= 0)
            offset = int64_t(slot) - previousLine;
        if (nextLine >= 0 && std::llabs(int64_t(slot) - nextLine) < std::llabs(offset))
            offset = int64_t(slot) - nextLine;
        if (std::llabs(offset) <= span + 1)
            onsets.push_back({slot, wrapped(offset)});
    }
    // Their strengths by distance, summed over a stream's reach around each distance.
    std::vector<double> weights(size_t(bins), 0.0);
    for (const Beside& onset : onsets)
        weights[size_t(onset.offset + span)] += onsetStrength(onset.slot);
    const auto reach = int64_t(std::max(kStreamReach, period * kStreamReachBeats));
    auto around = [&](int64_t centre) {
        double sum = 0.0;
        for (int64_t d = centre - reach; d <= centre + reach; ++d)
            sum += weights[size_t(wrapped(d) + span)];
        return sum;
    };
    const double onLines = around(0);
    int64_t best = 0;
    double strongest = 0.0;
    for (int64_t centre = -span; centre <= span; ++centre) {
        if (std::llabs(centre) <= 2 * reach)
            continue;
        const double weight = around(centre);
        if (weight > strongest) {
            strongest = weight;
            best = centre;
        }
    }
    if (!(strongest > kStrongerStream * onLines))
        return -1;
    // The first onset of that stream: tracking starts there.
    for (const Beside& onset : onsets)
        if (std::llabs(wrapped(onset.offset - best)) <= reach)
            return onset.slot;
    return -1;
}

int64_t ZvBeatDetector::agreedStart(double period) const noexcept
{
    const uint32_t length = map_.count();
    if (backMap_.count() < length)
        return -1;
    const auto end = uint32_t(uint64_t(3) * length / 4);
    int64_t start = -1;
    // Passes that met on the beats at a tempo a little off drift apart far into a steady body
    // and need not meet again: their meeting still starts the beats.
    int64_t held = -1;
    for (uint32_t i = 0; i < end; ++i) {
        if (!(onsetTracked(map_[i]) && onsetTracked(backMap_[i]) &&
              passesAgreeFrom(map_.data(), backMap_.data(), length, i, period)))
            continue;
        // Two passes that agree on sounds between the beats before them (hits on the e and a of
        // every beat) part where the beats start, and meet again on them: the beats start there.
        const int64_t parted = partingAfter(i, end, period);
        if (start < 0)
            start = i;
        if (parted < 0)
            return start;
        if (held < 0 && double(parted - start) >= kHeldMeetingBeats * period)
            held = start;
        start = -1;
        i = uint32_t(parted);
    }
    return held;
}

int64_t ZvBeatDetector::partingAfter(uint32_t slot, uint32_t end, double period) const noexcept
{
    const uint32_t length = map_.count();
    const auto reach = uint32_t(std::max(kAgreedReach, period * kPartedBeats));
    uint32_t apart = 0;
    for (uint32_t s = slot + 1; s < end; ++s) {
        if (!(map_[s] & kZvBeatTracked))
            continue;
        bool beside = false;
        for (uint32_t b = s > reach ? s - reach : 0; b <= s + reach && b < length && !beside; ++b)
            beside = (backMap_[b] & kZvBeatTracked) != 0;
        apart = beside ? 0 : apart + 1;
        if (apart >= kPartedLines)
            return s;
    }
    return -1;
}

void ZvBeatDetector::fixGridStart(double period) noexcept
{
    const uint32_t length = map_.count();
    uint32_t tracked = 0;
    uint32_t trackedBack = 0;
    const bool hasBack = backMap_.count() >= length;
    for (uint32_t i = 0; i < length && double(i) < 10.0 * period; ++i) {
        if (onsetTracked(map_[i]))
            tracked += 1;
        if (hasBack && onsetTracked(backMap_[i]))
            trackedBack += 1;
    }

    // The forward pass starts from the first onset, which need not be a beat (a track that
    // starts in the middle of a bar, a fade-in) and it may keep that phase for seconds; the
    // backward pass arrives at the start locked to the body of the track. Where the forward
    // pass found little at the start, or the backward pass found more beats there, take the
    // start from the backward pass, up to where both passes agree.
    if ((tracked < 5 || trackedBack > tracked) && hasBack) {
        const auto end = uint32_t(uint64_t(3) * length / 4);
        for (uint32_t i = length / 4; i < end; ++i) {
            if ((map_[i] & kZvBeatTracked) && (backMap_[i] & kZvBeatTracked)) {
                std::memcpy(map_.data(), backMap_.data(), i);
                return;
            }
        }
    }

    // The grid starts where both passes first meet on an onset. The forward pass may have begun
    // on a sound at the very start that is no beat (a click, a cut-off note) and stepped on from
    // it for a beat or two before an onset pulled it onto the beats; those lines are dropped and
    // counted back from the beats instead. Without such a meeting the forward pass's start stays.
    uint32_t first = 0;
    while (first < length && !(map_[first] & kZvBeatTracked))
        ++first;
    if (first >= length)
        return;
    if (hasBack) {
        const auto searchEnd = uint32_t(std::min(double(length), double(first) + kMeetingSearchBeats * period));
        uint32_t met = first;
        while (met < searchEnd && !(onsetTracked(map_[met]) && onsetTracked(backMap_[met])))
            ++met;
        if (met < searchEnd)
            first = met;
    }
    countBackFrom(first, period);
}

void ZvBeatDetector::countBackFrom(uint32_t first, double period, std::span<const uint8_t> trackedBefore) noexcept
{
    const uint32_t length = map_.count();
    for (uint32_t i = 0; i < first; ++i)
        map_[i] &= uint8_t(~(kZvBeatTracked | kZvBeatWithoutOnset | kZvBeatIrregular));
    map_[first] &= uint8_t(~kZvBeatIrregular);
    if (period * 0.5 < 1.0)
        return;
    double step = period * 0.5;
    for (const double halfBeats : kMeasuredHalfBeats)
        step = measuredHalfBeat(first, step, halfBeats);
    double position = first;
    walkBack(trackedBefore, &position, &step);
    // Each position is counted from the last one kept by whole half beats: stepping back by
    // the half beat cut to whole slots drifted a slot every few steps, and an intro of a few
    // seconds got lines tens of milliseconds before its beats. An onset within a slot and a half
    // of a position is its beat (onsets fall a slot either side of the exact count); so a track
    // that starts on a beat gets its line in slot 0.
    for (int64_t m = 1;; ++m) {
        const double at = position - double(m) * step;
        if (at < -kCountedOnsetReach)
            break;
        const int64_t onset = nearestOnset(map_.data(), length, at);
        const int64_t slot = onset >= 0 ? onset : std::llround(at);
        if (slot < 0)
            continue;
        markCounted(uint32_t(slot), onset >= 0);
    }
}

void ZvBeatDetector::markCounted(uint32_t slot, bool onset) noexcept
{
    map_[slot] &= uint8_t(~kZvBeatIrregular);
    map_[slot] |= onset ? kZvBeatTracked : kZvBeatTracked | kZvBeatWithoutOnset;
}

void ZvBeatDetector::walkBack(std::span<const uint8_t> trackedBefore, double* position, double* step) noexcept
{
    const uint32_t length = map_.count();
    const double reach = kWalkReachSeconds * double(sampleRate_) / double(kSlotFrames);
    const double least = *step * (1.0 - kWalkStepChange);
    const double most = *step * (1.0 + kWalkStepChange);
    // The onset nearest to `at` within reach, one the tracking put a line on first (with a narrow
    // window the passes step a slot or two beside a drummer's hits).
    auto onsetNearby = [&](double at) {
        int64_t nearest = -1;
        bool nearestTracked = false;
        const auto from = std::max<int64_t>(0, int64_t(std::ceil(at - reach)));
        const auto to = std::min<int64_t>(int64_t(trackedBefore.size()) - 1, int64_t(std::floor(at + reach)));
        for (int64_t slot = from; slot <= to; ++slot) {
            if (!(map_[uint32_t(slot)] & kZvBeatOnset))
                continue;
            const bool tracked = trackedBefore[size_t(slot)] != 0;
            if (nearest < 0 || (tracked && !nearestTracked) ||
                (tracked == nearestTracked && std::fabs(double(slot) - at) < std::fabs(double(nearest) - at))) {
                nearest = slot;
                nearestTracked = tracked;
            }
        }
        return nearest;
    };
    double at = *position;
    double halfBeat = *step;
    double walked = 0.0;
    struct Kept
    {
        int64_t slot;
        bool onset;
    };
    std::vector<Kept> kept;
    // Every onset followed, by its count of half beats back from the start, for the half beat
    // the lines before the first of them are counted with.
    double sumN = 0.0, sumS = 0.0, sumNN = 0.0, sumNS = 0.0, points = 1.0;
    sumS = *position;
    for (;;) {
        int64_t found = -1;
        int halves = 1;
        for (; halves <= 2 && found < 0; ++halves)
            found = onsetNearby(at - double(halves) * halfBeat);
        --halves;
        if (found < 0 || double(found) >= at - 0.5 * halfBeat)
            break;
        const double predicted = at - double(halves) * halfBeat;
        const double error = double(found) - predicted;
        if (halves == 2) {
            // The half beat between, without a sound of its own: on an onset beside it, if any.
            const double middle = (double(found) + at) * 0.5;
            const int64_t onset = nearestOnset(map_.data(), length, middle);
            kept.push_back({onset >= 0 ? onset : std::llround(middle), onset >= 0});
        }
        kept.push_back({found, true});
        // Follow the onsets half way, and let the half beat follow them slowly: a drifting tempo
        // moves the beats, a drummer's timing moves single hits.
        at = predicted + error * kWalkFollow;
        halfBeat = std::clamp(halfBeat - error * kWalkStepFollow / double(halves), least, most);
        walked += halves;
        sumN += walked;
        sumS += double(found);
        sumNN += walked * walked;
        sumNS += walked * double(found);
        points += 1.0;
    }
    // A few onsets that happen to lie where the half beats lead (an intro's notes, a fill) are no
    // beats the tracking followed; a few that lead to the track's first onset are.
    bool reachedFirstOnset = !kept.empty();
    for (int64_t slot = 0; reachedFirstOnset && slot < kept.back().slot; ++slot)
        reachedFirstOnset = !(map_[uint32_t(slot)] & kZvBeatOnset);
    if (walked < double(kLeastMeasuredHalfBeats) && !reachedFirstOnset)
        return;
    for (const Kept& line : kept)
        if (line.slot >= 0 && line.slot < int64_t(length))
            markCounted(uint32_t(line.slot), line.onset);
    *position = at;
    // The half beat followed from onset to onset wanders with each onset's slot, and over an intro
    // without onsets on the half beats that wander goes into every line counted back: a walk
    // shorter than the stretch measured after the start keeps that measure, a longer one (a tempo
    // that drifts on the way) the half beat fitted through all the onsets it followed.
    const double spread = points * sumNN - sumN * sumN;
    if (walked >= kMeasuredHalfBeats[0] && spread > 0.0)
        *step = std::clamp(-(points * sumNS - sumN * sumS) / spread, least, most);
}

double ZvBeatDetector::measuredHalfBeat(uint32_t first, double step, double halfBeats) const noexcept
{
    const uint32_t length = map_.count();
    const bool hasBack = backMap_.count() >= length;
    const double reach = double(first) + halfBeats * step;
    // Onsets the passes were pulled onto between the half beats (the end of a sound, a note a
    // little off) are no measure.
    int64_t farthest = -1;
    for (uint32_t s = first + 1; s < length && double(s) <= reach; ++s) {
        const double counted = double(s - first) / step;
        if (onsetTracked(map_[s]) && (!hasBack || onsetTracked(backMap_[s])) &&
            std::fabs(counted - std::round(counted)) <= kMeasuredOnsetReach)
            farthest = s;
    }
    if (farthest < 0)
        return step;
    const int64_t counted = std::llround(double(farthest - first) / step);
    if (counted < kLeastMeasuredHalfBeats)
        return step;
    return double(farthest - first) / double(counted);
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
