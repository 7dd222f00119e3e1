/*
 * Turns a stream of samples into a record position. decode() tracks the extremes between zero
 * crossings, makes bits by comparing each with the one before, and shifts them into one register
 * per kind. Once enough half cycles of usable level have followed one another, each full cycle
 * triggers lookupAndCount(), which publishes a position only after several lookups agree and may
 * turn the polarity round when they keep failing.
 */
#include "plugins/vinyl/decoders/ZvVirtualDjDecoder.h"

#include "foundation/ZvFatal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zelvora::Vinyl {

namespace {

constexpr float kZeroRatio = 0.75f;
constexpr float kOneRatio = 1.25f;
constexpr float kWeakLevel = 0.001f;
constexpr int32_t kHitsNeeded = 3;
constexpr int32_t kLookupSpread = 4;
constexpr int32_t kMissLimit = 500;
constexpr float kPolarityCheckSpeed = 2.0f;
constexpr int32_t kReverseOrigin = 717847;
// The tables' positions lead the deck's by this many milliseconds.
constexpr int32_t kPositionOffset = 3270;

} // namespace

ZvObjectPtr<ZvVirtualDjDecoder> ZvVirtualDjDecoder::create(const ZvPositionTableProvider& tables)
{
    return ZvObjectPtr<ZvVirtualDjDecoder>::adopt(
        ZvNew("ZvVirtualDjDecoder::create", [&tables] { return new ZvVirtualDjDecoder(tables); }));
}

const CLASSINFO* ZvVirtualDjDecoder::classInfo() const { return &classRecord; }

ZvVirtualDjDecoder* ZvVirtualDjDecoder::setSampleRate(uint32_t rate)
{
    sampleRateKHz_ = static_cast<float>(rate) / 1000.0f;
    return this;
}

uint32_t ZvVirtualDjDecoder::sampleRateHz() const noexcept
{
    return ZvDecoderRateHz(sampleRateKHz_);
}

// Both extremes have the same sign, so the ratio is not negative. A trough of -0.6 after one of
// -1.0 gives 0.6 and bit 0; the other way round gives about 1.67 and bit 1.
int32_t ZvVirtualDjDecoder::decideBit(float ratio, int32_t previousBit) noexcept
{
    if (ratio < kZeroRatio)
        return 0;
    if (ratio > kOneRatio)
        return 1;
    return previousBit;
}

bool ZvVirtualDjDecoder::decode(float* samples, int32_t count, float speed) noexcept
{
    bool result = true;
    if (count <= 0)
        return true;
    const int32_t direction = speed < 0.0f ? -1 : 1;
    // The registers keep their old bits, but resetting the half-cycle count holds back lookups
    // until 32 new half cycles have replaced them. direction_ starts at 0, so the first call takes
    // this branch too.
    if (direction != direction_) {
        halfCycleCount_ = 0;
        hitCount_ = 0;
        missCount_ = 0;
    }
    direction_ = direction;
    for (int32_t i = 0; i < count; ++i) {
        const float s = static_cast<float>(direction_) * polarity_ * samples[i];
        samples[i] = s;
        // By this fall through zero the positive half after the trough is over, so trough_ is
        // final and can be cleared for the negative half starting here.
        if (previousSample_ > 0.0f && s <= 0.0f) {
            if (previousTrough_ != 0.0f) {
                if (halfCycleCount_ != kHalfCyclesNeeded)
                    ++halfCycleCount_;
                troughBit_ = decideBit(trough_ / previousTrough_, troughBit_);
                troughRegister_ = ((troughRegister_ << 1) & 0xFFFFu) + static_cast<uint32_t>(troughBit_);
            }
            if (trough_ > -kWeakLevel)
                halfCycleCount_ = 0;
            previousTrough_ = trough_;
            trough_ = 0.0f;
        }
        if (previousSample_ <= 0.0f && s > 0.0f) {
            if (previousPeak_ != 0.0f) {
                if (halfCycleCount_ != kHalfCyclesNeeded)
                    ++halfCycleCount_;
                peakBit_ = decideBit(peak_ / previousPeak_, peakBit_);
                peakRegister_ = ((peakRegister_ << 1) & 0xFFFFu) + static_cast<uint32_t>(peakBit_);
            }
            if (peak_ < kWeakLevel)
                halfCycleCount_ = 0;
            previousPeak_ = peak_;
            peak_ = 0.0f;
        }
        // With the count full, peak_ is zero only at the rise that has just cleared it. The lookup
        // therefore runs once per cycle, and must come before the new sample goes into peak_.
        if (halfCycleCount_ == kHalfCyclesNeeded && peak_ == 0.0f && !lookupAndCount(speed))
            result = false;
        if (s > peak_)
            peak_ = s;
        else if (s < trough_)
            trough_ = s;
        previousSample_ = s;
    }
    return result;
}

// From a fresh decoder, lookups 1000 to 1003 raise hitCount_ to 3, but lastAccepted_ is still 0,
// so 1003 is only remembered; 1004 then stores 1004 + 3270 = 4274. hitCount_ drops back to 2 after
// each acceptance, so one further close lookup is enough to go on. A code missing from the table
// changes no state.
bool ZvVirtualDjDecoder::lookupAndCount(float speed) noexcept
{
    const int32_t found = lookupPosition((troughRegister_ << 16) | peakRegister_);
    if (found == -1)
        return true;
    bool result = true;
    if (std::abs(lastLookup_ - found) <= kLookupSpread)
        hitCount_ = std::min(hitCount_ + 1, kHitsNeeded);
    if (hitCount_ == kHitsNeeded) {
        if (std::abs(lastAccepted_ - lastLookup_) <= kLookupSpread) {
            missCount_ = 0;
            position_.store((direction_ < 0 ? kReverseOrigin - found : found) + kPositionOffset,
                            std::memory_order_relaxed);
        }
        lastAccepted_ = found;
        hitCount_ = kHitsNeeded - 1;
    } else {
        missCount_ = std::min(missCount_ + 1, kMissLimit);
        // Misses add up until a position is stored, even with hits between them. At the limit the
        // caller is told, and at low speed the polarity flips from the next sample on.
        if (missCount_ == kMissLimit) {
            if (std::fabs(speed) < kPolarityCheckSpeed)
                polarity_ = -polarity_;
            missCount_ = 0;
            result = false;
        }
    }
    lastLookup_ = found;
    return result;
}

int32_t ZvVirtualDjDecoder::lookupPosition(uint32_t code) const noexcept
{
    const auto which = direction_ < 0 ? ZvPositionTable::VirtualDjReverse : ZvPositionTable::VirtualDjForward;
    return ZvSearchPositionTable(tables_.table(which), code, 0xFFFFFFFFu);
}

} // namespace Zelvora::Vinyl
