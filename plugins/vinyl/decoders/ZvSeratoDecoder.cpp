#include "plugins/vinyl/decoders/ZvSeratoDecoder.h"

#include "foundation/ZvFatal.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace Zelvora::Vinyl {

namespace {

constexpr float kMinimumAmplitude = 0.1f;
constexpr float kZeroRatio = 0.9f;
constexpr float kOneRatio = 1.1f;
constexpr int32_t kCdHitsNeeded = 5;
// The lookups of one cycle: the register and its shifts by one to three.
constexpr int32_t kShifts = 4;
// CD entries are kept every fourth step; the next one lies 3 or 4 ms on.
constexpr int32_t kCdKeptSteps = 4;
constexpr int32_t kCdNextEntryMin = 3;
constexpr int32_t kCdNextEntryMax = 4;
// Bits of history beyond what an entry needs to be unique before a CD place is taken: noise can
// make a wrong place's stored history match for a few bits, and a wrong place can be minutes off.
constexpr int32_t kCdUniqueMarginBits = 12;
constexpr int32_t kVinylHitsNeeded = 8;
constexpr int32_t kSideLimit = 100;
constexpr int32_t kSideLock = 50;
constexpr int32_t kSideBoundary = 700000;
constexpr int32_t kMissLimit = 500;
constexpr float kPolarityCheckSpeed = 2.0f;
// Reverse readings are mirrored about the side's end.
constexpr int32_t kSideAReverseOrigin = 689282;
// Side B's reverse tables start 598 ms later on the groove than its forward ones.
constexpr int32_t kSideBReverseOrigin = 2320118;
// Backward readings come this many ms late: a time, so that it holds at every sample rate.
constexpr float kReverseLagMs = 2000.0f / 44.1f;
// Family offsets of the CD: family 2 lies beyond the end of family 1.
constexpr int32_t kCdFamily1Offset = 3508;
constexpr int32_t kCdFamily2Base = 618000;
constexpr int32_t kCdFamily2ForwardOffset = 3380;
// Family 2's reverse table counts from the far end of its forward one.
constexpr int32_t kCdFamily2ReverseOrigin = 42909;
constexpr float kLongestCycleMs = 20.0f;
constexpr auto kWorkerSleep = std::chrono::milliseconds(10);
constexpr auto kStartTimeout = std::chrono::seconds(1);

} // namespace

ZvObjectPtr<ZvSeratoDecoder> ZvSeratoDecoder::create(const ZvPositionTableProvider& tables)
{
    return ZvObjectPtr<ZvSeratoDecoder>::adopt(
        ZvNew("ZvSeratoDecoder::create", [&tables] { return new ZvSeratoDecoder(tables); }));
}

ZvSeratoDecoder::ZvSeratoDecoder(const ZvPositionTableProvider& tables) : tables_(tables) {}

ZvSeratoDecoder::~ZvSeratoDecoder()
{
    // The worker holds a reference while it runs, so a joinable thread here means it was
    // stopped but never joined; never join ourselves.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    else if (thread_.joinable())
        thread_.detach();
}

const CLASSINFO* ZvSeratoDecoder::classInfo() const { return &classRecord; }

ZvSeratoDecoder* ZvSeratoDecoder::setSampleRate(uint32_t rate)
{
    assert(!isRunning());
    ring_.resize(kRingSize, AUDIODATA{0, 0.0f});
    sampleRateKHz_ = static_cast<float>(rate) / 1000.0f;
    return this;
}

uint32_t ZvSeratoDecoder::sampleRateHz() const noexcept
{
    return ZvDecoderRateHz(sampleRateKHz_);
}

bool ZvSeratoDecoder::startThread()
{
    if (isRunning())
        return true;
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(startMutex_);
        startWanted_ = true;
    }
    // The worker keeps the decoder alive: after a start that timed out it is detached.
    retain();
    try {
        thread_ = std::thread([this] {
            threadMain();
            release();
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(startMutex_);
        startWanted_ = false;
        release();
        return false;
    }
    std::unique_lock lock(startMutex_);
    if (started_.wait_for(lock, kStartTimeout, [this] { return isRunning(); }))
        return true;
    // A worker that starts later sees startWanted_ cleared and ends at once.
    startWanted_ = false;
    lock.unlock();
    thread_.detach();
    return false;
}

bool ZvSeratoDecoder::stopThread()
{
    if (running_.exchange(false, std::memory_order_acq_rel)) {
        if (thread_.joinable())
            thread_.join();
        writePosition_.store(0, std::memory_order_release);
        readPosition_.store(0, std::memory_order_release);
    }
    return true;
}

void ZvSeratoDecoder::threadMain()
{
    {
        std::lock_guard lock(startMutex_);
        if (!startWanted_)
            return;
        startWanted_ = false;
        running_.store(true, std::memory_order_release);
    }
    started_.notify_all();
    while (isRunning()) {
        if (drainPending() == 0)
            std::this_thread::sleep_for(kWorkerSleep);
    }
}

bool ZvSeratoDecoder::pushAudio(const float* samples, int32_t count, float speed) noexcept
{
    if (!running_.load(std::memory_order_acquire))
        return false;
    lastSpeed_.store(speed, std::memory_order_relaxed);
    if (count <= 0 || ring_.empty())
        return valid_.load(std::memory_order_relaxed);
    const int8_t direction = speed < 0.0f ? -1 : 1;
    const int64_t start = writePosition_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
        ring_[static_cast<size_t>((start + i) & (kRingSize - 1))] = AUDIODATA{direction, samples[i]};
    writePosition_.store(start + count, std::memory_order_release);
    return valid_.load(std::memory_order_relaxed);
}

int32_t ZvSeratoDecoder::drainPending() noexcept
{
    const int64_t written = writePosition_.load(std::memory_order_acquire);
    const int64_t read = readPosition_.load(std::memory_order_relaxed);
    if (written <= read + kReadLag)
        return 0;
    const int64_t pending = written - read - kReadLag;
    if (pending > kMaxBacklog) {
        readPosition_.store(written - kReadLag, std::memory_order_release);
        return -1;
    }
    const auto count = static_cast<int32_t>(pending);
    const auto index = static_cast<int32_t>(((read % kRingSize) + kRingSize) % kRingSize);
    readPosition_.store(read + count, std::memory_order_release);
    if (index + count <= kRingSize) {
        decodeBits(ring_.data() + index, count);
    } else {
        const int32_t first = kRingSize - index;
        decodeBits(ring_.data() + index, first);
        decodeBits(ring_.data(), count - first);
    }
    return count;
}

void ZvSeratoDecoder::decodeBits(const AUDIODATA* entries, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        const AUDIODATA& entry = entries[i];
        if (entry.direction != direction_) {
            restartCycles();
            hitCount_ = 0;
            missCount_ = 0;
            direction_ = entry.direction;
        }
        const float s = static_cast<float>(direction_) * polarity_ * entry.sample;
        // A stretch without a cycle (a paused player, a lifted needle on a quiet input) ends
        // the pass: what follows may be anywhere on the medium.
        if (samplesInCycle_ < longestCycleSamples() && ++samplesInCycle_ == longestCycleSamples())
            restartCycles();
        if (previousSample_ <= 0.0f && s > 0.0f) {
            samplesInCycle_ = 0;
            const float amplitude = maxSample_ - minSample_;
            if (cycleCount_ != kRegisterBits)
                ++cycleCount_;
            if (amplitude > kMinimumAmplitude && previousAmplitude_ > kMinimumAmplitude) {
                if (cycleCount_ == kRegisterBits) {
                    const float ratio = amplitude / previousAmplitude_;
                    if (ratio < kZeroRatio)
                        bit_ = 0;
                    else if (ratio > kOneRatio)
                        bit_ = 1;
                    // A kept bit is only this pass's once a ratio has decided one.
                    bitOfThisPass_ = bitOfThisPass_ || ratio < kZeroRatio || ratio > kOneRatio;
                    shiftRegister_ = ((shiftRegister_ & 0x1FFFFFFu) << 1) + static_cast<uint32_t>(bit_);
                    if (bitOfThisPass_)
                        registerBits_ = std::min(registerBits_ + 1, kRegisterBits);
                    // Until the register holds bits of this pass only, its older bits name the
                    // place where the last pass ended.
                    if (cdMode_)
                        applyCdRule();
                    else if (registerBits_ == kRegisterBits)
                        applyVinylRule();
                }
            } else {
                restartCycles();
            }
            previousAmplitude_ = amplitude;
            maxSample_ = 0.0f;
            minSample_ = 0.0f;
        }
        if (s > maxSample_)
            maxSample_ = s;
        else if (s < minSample_)
            minSample_ = s;
        previousSample_ = s;
    }
}

int32_t ZvSeratoDecoder::longestCycleSamples() const noexcept
{
    return std::max(1, static_cast<int32_t>(kLongestCycleMs * sampleRateKHz_));
}

void ZvSeratoDecoder::restartCycles() noexcept
{
    cycleCount_ = 0;
    registerBits_ = 0;
    bitOfThisPass_ = false;
    cdTrackCount_ = 0;
}

void ZvSeratoDecoder::applyCdRule() noexcept
{
    // Forward play looks in both families, backward play in family 2 only.
    struct Family
    {
        int32_t family;
        std::span<const ZvPositionEntry> found[kShifts];
    };
    Family families[2];
    int32_t familyCount = 0;
    // While a track holds the lock only its own next lookup is made; should it fail, the next
    // cycle looks everywhere again.
    const auto locked = std::find_if(cdTracks_.begin(), cdTracks_.begin() + cdTrackCount_,
                                     [](const CdTrack& t) { return t.locked; });
    const bool holding = locked != cdTracks_.begin() + cdTrackCount_;
    const int32_t heldShift = holding ? (locked->shift == 0 ? kShifts - 1 : locked->shift - 1) : 0;
    const auto lookIn = [&](int32_t family, ZvPositionTable which) {
        Family& f = families[familyCount++];
        f.family = family;
        if (holding && locked->family != family)
            return;
        const auto table = tables_.table(which);
        // A shift reads older bits only: it needs fewer of them from this pass.
        for (int32_t shift = 0; shift < kShifts; ++shift)
            if (registerBits_ >= kRegisterBits - shift && (!holding || shift == heldShift))
                f.found[shift] = ZvEqualPositionRange(table, (shiftRegister_ << shift) & kKeyMask, kKeyMask);
    };
    if (direction_ > 0) {
        lookIn(1, ZvPositionTable::SeratoCdFamily1);
        lookIn(2, ZvPositionTable::SeratoCdFamily2Forward);
    } else {
        lookIn(2, ZvPositionTable::SeratoCdFamily2Reverse);
    }
    const auto familyOf = [&](int32_t family) -> const Family* {
        for (int32_t i = 0; i < familyCount; ++i)
            if (families[i].family == family)
                return &families[i];
        return nullptr;
    };

    // Follow each track: the same entry one shift lower, or after shift 0 the next entry.
    const int32_t previousCount = cdTrackCount_;
    cdTrackCount_ = 0;
    for (int32_t i = 0; i < previousCount; ++i) {
        CdTrack track = cdTracks_[static_cast<size_t>(i)];
        const Family* family = familyOf(track.family);
        if (!family)
            continue;
        const bool nextEntry = track.shift == 0;
        const int32_t shift = nextEntry ? kShifts - 1 : track.shift - 1;
        const ZvPositionEntry* match = nullptr;
        for (const ZvPositionEntry& entry : family->found[shift]) {
            const int32_t step = entry.position - track.entryPosition;
            if (nextEntry ? step >= kCdNextEntryMin && step <= kCdNextEntryMax : step == 0) {
                match = &entry;
                break;
            }
        }
        if (!match)
            continue;
        track.entryPosition = match->position;
        track.shift = shift;
        track.advances += nextEntry ? 1 : 0;
        ++track.hits;
        track.extraHistory = ZvSeratoExtraHistory(*match);
        cdTracks_[static_cast<size_t>(cdTrackCount_++)] = track;
    }
    const int32_t followed = cdTrackCount_;

    // Every other place the lookups name starts a track, as far as there is room.
    for (int32_t f = 0; f < familyCount && !holding; ++f) {
        for (int32_t shift = 0; shift < kShifts; ++shift) {
            for (const ZvPositionEntry& entry : families[f].found[shift]) {
                if (cdTrackCount_ == kMaxCdTracks)
                    break;
                const auto begin = cdTracks_.begin();
                const bool known = std::any_of(begin, begin + followed, [&](const CdTrack& t) {
                    return t.family == families[f].family && t.shift == shift && t.entryPosition == entry.position;
                });
                if (!known)
                    cdTracks_[static_cast<size_t>(cdTrackCount_++)] =
                        CdTrack{families[f].family, entry.position, shift, 0, 1, ZvSeratoExtraHistory(entry), false};
            }
        }
    }

    // A track whose history is unique on the disc gives the position. Should noise let two
    // qualify, the one already accepted is kept, and otherwise neither.
    CdTrack* chosen = nullptr;
    int32_t qualified = 0;
    for (int32_t i = 0; i < followed; ++i) {
        CdTrack& track = cdTracks_[static_cast<size_t>(i)];
        const bool unique = track.extraHistory < kSeratoNeverUnique &&
                            kCdKeptSteps * track.advances >= track.extraHistory + kCdUniqueMarginBits;
        if (track.hits < kCdHitsNeeded || !unique)
            continue;
        ++qualified;
        if (!chosen || track.locked)
            chosen = &track;
    }
    if (!chosen || (qualified > 1 && !chosen->locked))
        return;
    for (int32_t i = 0; i < cdTrackCount_; ++i)
        cdTracks_[static_cast<size_t>(i)].locked = false;
    chosen->locked = true;
    const int32_t l = chosen->entryPosition - chosen->shift;
    int32_t accepted;
    if (chosen->family == 1)
        accepted = l + kCdFamily1Offset;
    else
        accepted = kCdFamily2Base + (direction_ > 0 ? l + kCdFamily2ForwardOffset : kCdFamily2ReverseOrigin - l);
    position_.store(accepted, std::memory_order_relaxed);
    valid_.store(true, std::memory_order_relaxed);
}

void ZvSeratoDecoder::applyVinylRule() noexcept
{
    int32_t lookup = lookupShifted(shiftRegister_, 0);
    if (lookup == -1) {
        lastPosition1_ = 0;
        lastPosition2_ = 0;
        hitCount_ = 0;
        return;
    }
    if (lookup == lastPosition1_ + 1)
        hitCount_ = std::min(hitCount_ + 1, kVinylHitsNeeded);
    if (hitCount_ == kVinylHitsNeeded) {
        sideCount_ = std::clamp(sideCount_ + (lookup >= kSideBoundary ? 1 : -1), -kSideLimit, kSideLimit);
        const bool sideA = sideCount_ <= -kSideLock && lookup < kSideBoundary;
        const bool sideB = sideCount_ >= kSideLock && lookup > kSideBoundary;
        if (sideA || sideB) {
            if (lookup == lastPosition2_ + 4) {
                missCount_ = 0;
                if (direction_ < 0)
                    lookup = (sideCount_ <= -kSideLock ? kSideAReverseOrigin : kSideBReverseOrigin) - lookup;
                const int32_t accepted =
                    direction_ == -1 ? static_cast<int32_t>(static_cast<float>(lookup) - kReverseLagMs) : lookup;
                position_.store(accepted, std::memory_order_relaxed);
                valid_.store(true, std::memory_order_relaxed);
            }
            lastPosition2_ = lookup;
        }
        hitCount_ = kVinylHitsNeeded - 1;
    } else {
        missCount_ = std::min(missCount_ + 1, kMissLimit);
        if (missCount_ == kMissLimit) {
            if (std::fabs(lastSpeed_.load(std::memory_order_relaxed)) < kPolarityCheckSpeed)
                polarity_ = -polarity_;
            missCount_ = 0;
            valid_.store(false, std::memory_order_relaxed);
        }
    }
    lastPosition1_ = lookup;
}

int32_t ZvSeratoDecoder::lookupPosition(uint32_t code, int32_t family) const noexcept
{
    ZvPositionTable which;
    if (cdMode_) {
        if (family == 1 && direction_ > 0)
            which = ZvPositionTable::SeratoCdFamily1;
        else if (family == 2)
            which = direction_ > 0 ? ZvPositionTable::SeratoCdFamily2Forward : ZvPositionTable::SeratoCdFamily2Reverse;
        else
            return -1;
    } else {
        which = direction_ < 0 ? ZvPositionTable::SeratoVinylReverse : ZvPositionTable::SeratoVinylForward;
    }
    return ZvSearchPositionTable(tables_.table(which), code & kKeyMask, kKeyMask);
}

int32_t ZvSeratoDecoder::lookupShifted(uint32_t code, int32_t family) const noexcept
{
    // A shifted code stands for a later window, so its hit is moved back by the shift. The
    // miss test follows the subtraction: a miss of the first shift answers -2.
    int32_t result = lookupPosition(code, family);
    if (result != -1)
        return result;
    for (uint32_t shift = 1; shift < 3; ++shift) {
        result = lookupPosition(code << shift, family) - static_cast<int32_t>(shift);
        if (result != -1)
            return result;
    }
    return lookupPosition(code << 3, family) - 3;
}

} // namespace Zelvora::Vinyl
