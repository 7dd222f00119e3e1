/*
 * Turns a deck's stereo timecode signal into speed packets, track positions and browse requests
 * for the player. `process` conditions the samples, cuts them into 64-sample blocks for the
 * timecode engine, and derives one gated speed and one position reading from the results. A
 * position goes to the player after two successive readings agree, and mainly while a settle
 * window is open, so steady playing follows the speed alone. Readings in the record's zones are
 * counted as track steps instead. Steps and loads cross to the GUI thread through atomics and are
 * carried out by `loadSelectedTrack`. `init` must run before `process`, and whoever calls the
 * setters or `init` must keep `process` out meanwhile.
 */
#include "plugins/vinyl/deck/ZvVinylDecoder.h"

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvAlignedAlloc.h"
#include "plugins/vinyl/timecode/TimecodeEngine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace Zelvora::Vinyl {

using AudioUnit::ZvAudioUnit;
using namespace Zelvora::Timecode;

namespace {

constexpr double kNominalTurntableSpeed = 33.3;
constexpr float kChannelHeadroom = 0.9f;
// Compared with the sum over both channels of one block: 0.15 over 128 samples is a mean of about
// 0.0012.
constexpr float kSilenceSum = 0.15f;
constexpr float kStillSpeed = 0.05f;
constexpr int32_t kSilenceCountLimit = 100;
constexpr double kGoodQuality = 0.5;
constexpr float kWeakLevel = 0.025f;
constexpr float kMovingSpeed = 0.1f;
constexpr float kSpeedJump = 0.25f;
constexpr float kFastLevel = 0.25f;
constexpr float kFastSpeed = 2.0f;
constexpr float kSpeedLimit = 10.0f;
// Two successive readings must lie closer than this, in milliseconds of record time.
constexpr int32_t kPairSpread = 50;
constexpr float kPairQuality = 0.8f;
// Counted in blocks: 200 blocks of 64 frames are 12800 frames, about 0.29 s at 44.1 kHz.
constexpr int32_t kSettleWindow = 200;
constexpr int32_t kBackwardTolerance = 20;
// Engine positions are code frames; these turn them into record milliseconds.
constexpr double kMsPerCodeFrame = 0.011609977324263039 * 1000.0;
constexpr double kMsPerCdCodeFrame = 0.005804988662131519 * 1000.0;
constexpr int32_t kCdReadingOffset = 3200;
// The deck starts sounding three seconds after the needle's reading.
constexpr float kLeadInMs = 3000.0f;
constexpr int32_t kCdFormat = 5;
// Formats 0 to 6 take their reading from the engine's block positions; higher ones need a decoder
// of their own.
constexpr int32_t kLastEngineFormat = 6;
constexpr double kQualitySlope = 0.5;

ZvAudioUnit* controllerOf(ZvInputHost* host, uint32_t element) noexcept
{
    if (!host || !host->graph())
        return nullptr;
    return host->graph()->controller(element);
}

} // namespace

void ZvVinylDecoder::AlignedFree::operator()(float* block) const noexcept { ZvAlignedFree(block); }

ZvVinylDecoder::ZvVinylDecoder() = default;

// The Serato worker is stopped before anything is torn down.
ZvVinylDecoder::~ZvVinylDecoder()
{
    stopSerato();
    releaseEngine();
}

// Clearing the pointer makes a repeat call harmless and turns `process` into a no-op until a new
// engine exists.
void ZvVinylDecoder::releaseEngine() noexcept
{
    if (engine_)
        TimecodeEngine_free(engine_);
    engine_ = nullptr;
}

void ZvVinylDecoder::stopSerato()
{
    if (seratoDecoder_)
        seratoDecoder_->stopThread();
}

// Rebuilds everything that depends on rate or size and restarts position tracking, while user
// settings such as gain, balance and format survive. If a buffer can't be allocated it throws with
// the engine already released, so `process` then does nothing.
void ZvVinylDecoder::init(int32_t frameCount, int32_t sampleRate, ZvInputHost* host,
                          const ZvPositionTableProvider& tables)
{
    assert(frameCount > 0 && sampleRate > 0);
    host_ = host;
    tables_ = &tables;
    releaseEngine();
    sampleRate_ = sampleRate;
    sampleRateKHz_ = static_cast<float>(sampleRate) / 1000.0f;
    frameCapacity_ = frameCount;
    channelA_.reset(static_cast<float*>(ZvAlignedCalloc(static_cast<size_t>(frameCount), sizeof(float))));
    channelB_.reset(static_cast<float*>(ZvAlignedCalloc(static_cast<size_t>(frameCount), sizeof(float))));
    if (!channelA_ || !channelB_)
        throw std::bad_alloc();
    // The extra entry is for the block completed from samples left by the previous call. With 1024
    // frames and 63 left over, 1087 samples still give 16 blocks, within the 17 entries.
    blockCapacity_ = frameCount / kVinylBlockFrames + 1;
    blockSpeeds_.assign(static_cast<size_t>(blockCapacity_), 0.0);
    blockQualities_.assign(static_cast<size_t>(blockCapacity_), 0.0);
    blockPositions_.assign(static_cast<size_t>(blockCapacity_), 0.0);
    pendingCount_ = 0;
    settleBlocks_ = 0;
    candidatePosition_ = 0;
    positionSent_ = false;
    engine_ = TimecodeEngine_create(std::min(frameCount, kTimecodeMaxFramesPerCall), sampleRate);
    // Smooths quality over about 40 ms, stepping once per block: at 44.1 kHz there are some 689
    // blocks a second, which gives a coefficient near 0.964. The level coefficient below steps
    // once per sample, over about 200 ms.
    qualityCoefficient_ = static_cast<float>(std::exp(-1.0 / (0.04 * (sampleRate / kVinylBlockFrames))));
    qualityLevel_ = 0.0f;
    levelCoefficient_ = static_cast<float>(std::exp(-1.0 / (0.2 * sampleRate)));
    levelA_.store(0.0f, std::memory_order_relaxed);
    levelB_.store(0.0f, std::memory_order_relaxed);
    // Must come after the engine is created, since it returns early without one and the new engine
    // has yet to get its type and threshold.
    setFormat();
    TimecodeEngine_setQualitySlope(engine_, kQualitySlope);
}

// Forgets the signal's history, including half-filled blocks and a waiting load request, for when
// the deck gets another input. Engine, format and user settings stay.
void ZvVinylDecoder::reset()
{
    qualityLevel_ = 0.0f;
    levelA_.store(0.0f, std::memory_order_relaxed);
    levelB_.store(0.0f, std::memory_order_relaxed);
    speed_ = 0.0f;
    shownSpeed_.store(0.0f, std::memory_order_relaxed);
    absoluteValue_.store(-1.0, std::memory_order_relaxed);
    browseArmed_ = false;
    loadPending_.store(false, std::memory_order_release);
    positionSent_ = false;
    pendingCount_ = 0;
    settleBlocks_ = 0;
    candidatePosition_ = 0;
    std::fill(blockSpeeds_.begin(), blockSpeeds_.end(), 0.0);
    std::fill(blockQualities_.begin(), blockQualities_.end(), 0.0);
    std::fill(blockPositions_.begin(), blockPositions_.end(), 0.0);
}

// Copies a format's table row into the engine and the working fields. Called from `setFormat`,
// which has set the zones to 0 beforehand.
void ZvVinylDecoder::applyFormatRow(const ZvVinylFormat& row)
{
    if (row.absolute == ZvAbsoluteSource::None)
        absoluteMode.store(false, std::memory_order_relaxed);
    const bool absolute = absoluteMode.load(std::memory_order_relaxed);
    TimecodeEngine_setType(engine_, row.engineType);
    swapChannels_ = row.swapChannels;
    // Scales engine speed to the turntable's own speed: at 33.3 rpm the ratio is 1, at 45 rpm it
    // is 0.74.
    speedFactor_ = kNominalTurntableSpeed / turntableSpeed * row.speedFactor;
    // The engine decodes positions only for formats that name it as source; the Serato and
    // VirtualDj decoders do it for theirs.
    TimecodeEngine_enableAbsolute(engine_, row.absolute == ZvAbsoluteSource::Engine && absolute);
    meterGainA_ = row.meterGainA;
    meterGainB_ = row.meterGainB;
    // In relative mode the zones keep the 0 that `setFormat` gave them, which `runZones` takes as
    // no zone.
    if (absolute) {
        forwardZone_ = row.forwardZone;
        backZone_ = row.backZone;
    }
    zoneThreshold_ = row.zoneThreshold;
    loadLimit_ = row.loadLimit;
}

// Applies the current format, mode, turntable speed and threshold together, so each setter that
// changes one of them calls it. Decoders the format no longer needs are dropped first, even when
// there is no engine to set up.
void ZvVinylDecoder::setFormat()
{
    forwardZone_ = 0;
    backZone_ = 0;
    zoneState_ = 0;
    const bool serato = format == 30 || format == 31;
    if (!serato && seratoDecoder_) {
        // The worker has to end before the decoder it runs on is destroyed.
        seratoDecoder_->stopThread();
        seratoDecoder_.reset();
    }
    const ZvVinylFormat* row = ZvFindVinylFormat(format);
    if (format == kVinylFormatNone || (row && row->absolute != ZvAbsoluteSource::VirtualDj))
        virtualDjDecoder_.reset();
    if (format == kVinylFormatNone || !engine_)
        return;
    // A code without a table row leaves the engine type as it was and updates the threshold alone.
    if (!row) {
        TimecodeEngine_setLevelThreshold(engine_, thresholdDb);
        return;
    }
    const auto rate = static_cast<uint32_t>(sampleRate_);
    if (serato) {
        // Stopped before mode and settings change, and started again after `applyFormatRow`. The
        // decoder itself is kept unless the sample rate differs.
        if (seratoDecoder_)
            seratoDecoder_->stopThread();
        if (!seratoDecoder_ || seratoDecoder_->sampleRateHz() != rate) {
            seratoDecoder_ = ZvSeratoDecoder::create(*tables_);
            seratoDecoder_->setSampleRate(rate);
        }
        seratoDecoder_->setMode(format == 31);
    } else if (row->absolute == ZvAbsoluteSource::VirtualDj) {
        if (!virtualDjDecoder_ || virtualDjDecoder_->sampleRateHz() != rate) {
            virtualDjDecoder_ = ZvVirtualDjDecoder::create(*tables_);
            virtualDjDecoder_->setSampleRate(rate);
        }
    }
    applyFormatRow(*row);
    // The start waits at most a second; a deck without its worker gets no positions.
    if (serato)
        seratoDecoder_->startThread();
    TimecodeEngine_setLevelThreshold(engine_, thresholdDb);
}

// `resultCount` goes in as the room in the result arrays and comes back as the number of blocks
// measured.
void ZvVinylDecoder::runEngine(const float* left, const float* right, int32_t frames, double* speeds,
                               double* qualities, double* positions, int32_t* resultCount) noexcept
{
    TimecodeEngine_process(engine_, left, right, frames, speeds, qualities, positions, resultCount);
}

// Passes channel B to the format's own decoder, with the engine's speed before `speedFactor_` is
// applied. In relative mode or with timecode off, nothing is handed over.
void ZvVinylDecoder::handOffToDecoder(float* samples, int32_t count, double speed) noexcept
{
    if (!absoluteMode.load(std::memory_order_relaxed) || !timecodeOn.load(std::memory_order_relaxed))
        return;
    bool good = true;
    if ((format == 30 || format == 31) && seratoDecoder_)
        good = seratoDecoder_->pushAudio(samples, count, static_cast<float>(speed));
    else if (format == 40 && virtualDjDecoder_)
        good = virtualDjDecoder_->decode(samples, count, static_cast<float>(speed));
    // A failed decode reopens the settle window, so the player's position is checked again once
    // readings return.
    if (!good)
        settleBlocks_ = 0;
}

// Runs on the audio thread, without allocating buffers. Calls larger than the capacity given to
// `init` are dropped whole. Metering, tracking and speed display go on with timecode off; `on`
// holds back what would reach the player or the library.
void ZvVinylDecoder::process(ZvAudioUnit* deck, const float* first, const float* second, uint32_t frameCount,
                             int32_t /*deckIndex*/) noexcept
{
    if (!engine_ || static_cast<int64_t>(frameCount) > frameCapacity_)
        return;
    const auto frames = static_cast<int32_t>(frameCount);
    const bool on = timecodeOn.load(std::memory_order_relaxed);

    // Conditioning.
    const float* inputA = swapChannels_ ? second : first;
    const float* inputB = swapChannels_ ? first : second;
    // Balance lowers one side and never raises the other: 0.5 halves A and leaves B, -0.5 does the
    // reverse. A and B are meant after the swap.
    const float attenA = balance >= 0.0f ? 1.0f - balance : 1.0f;
    const float attenB = balance < 0.0f ? 1.0f + balance : 1.0f;
    const float scaleA = preAmp * gain * attenA * kChannelHeadroom;
    const float scaleB = preAmp * gain * attenB * kChannelHeadroom;
    float levelA = levelA_.load(std::memory_order_relaxed);
    float levelB = levelB_.load(std::memory_order_relaxed);
    float sum = 0.0f;
    float* channelA = channelA_.get();
    float* channelB = channelB_.get();
    for (int32_t i = 0; i < frames; ++i) {
        channelA[i] = inputA[i] * scaleA;
        channelB[i] = inputB[i] * scaleB;
        const float meterA = std::fabs(meterGainA_ * channelA[i]);
        const float meterB = std::fabs(meterGainB_ * channelB[i]);
        // Moves the level a small fraction of the way to the new sample, so a click hardly shows
        // while a steady signal is reached in a few hundred milliseconds.
        levelA = meterA + (levelA - meterA) * levelCoefficient_;
        levelB = meterB + (levelB - meterB) * levelCoefficient_;
        // The silence test looks at the first 64 samples of the call, which makes its limit
        // independent of the buffer size.
        if (i < kVinylBlockFrames)
            sum += std::fabs(channelA[i]) + std::fabs(channelB[i]);
    }

    // Silence.
    if ((frames == 0 || sum < kSilenceSum) && std::fabs(speed_) < kStillSpeed) {
        // `speed_` still holds the previous call's value here, so a record that was moving isn't
        // taken for silent at once. The count stops at 100 and is used up later by readings in the
        // back zone.
        if (silenceCount_ != kSilenceCountLimit)
            ++silenceCount_;
        // A level of exactly 0 makes the gate below force the speed to 0.
        levelA = 0.0f;
        levelB = 0.0f;
        zoneCounter_ = 0;
    }
    levelA_.store(levelA, std::memory_order_relaxed);
    levelB_.store(levelB, std::memory_order_relaxed);

    // Blocks of 64 samples; an incomplete one waits for the next call.
    if (pendingCount_ > 0 && pendingCount_ + frames < kVinylBlockFrames) {
        // With 40 samples waiting and 10 arriving there are still just 50, so they are stored and
        // no result is produced.
        std::memcpy(pendingA_ + pendingCount_, channelA, sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(pendingB_ + pendingCount_, channelB, sizeof(float) * static_cast<size_t>(frames));
        pendingCount_ += frames;
        return;
    }
    int32_t offset = 0;
    int32_t skipped = 0;
    if (pendingCount_ > 0) {
        // Completes the waiting block from the start of the new samples: with 40 waiting, 24 are
        // taken. It is measured first, because its samples are the oldest and the buffer is needed
        // again for the new remainder.
        skipped = kVinylBlockFrames - pendingCount_;
        std::memcpy(pendingA_ + pendingCount_, channelA, sizeof(float) * static_cast<size_t>(skipped));
        std::memcpy(pendingB_ + pendingCount_, channelB, sizeof(float) * static_cast<size_t>(skipped));
        int32_t results = 1;
        runEngine(pendingA_, pendingB_, kVinylBlockFrames, blockSpeeds_.data(), blockQualities_.data(),
                  blockPositions_.data(), &results);
        if (results > 0)
            handOffToDecoder(pendingB_, kVinylBlockFrames, blockSpeeds_[static_cast<size_t>(results - 1)]);
        pendingCount_ = 0;
        // The next results are written behind this one, so the arrays stay in time order.
        offset = std::max(results, 0);
    }
    const int32_t remaining = frames - skipped;
    // Of 1024 frames with 24 already used, 1000 remain: 15 whole blocks and 40 samples kept for
    // the next call.
    const int32_t leftover = remaining % kVinylBlockFrames;
    const int32_t wholeBlocks = remaining / kVinylBlockFrames;
    std::memcpy(pendingA_, channelA + frames - leftover, sizeof(float) * static_cast<size_t>(leftover));
    std::memcpy(pendingB_, channelB + frames - leftover, sizeof(float) * static_cast<size_t>(leftover));
    pendingCount_ = leftover;
    int32_t results = 0;
    if (wholeBlocks > 0) {
        results = std::min(wholeBlocks, blockCapacity_ - offset);
        runEngine(channelA + skipped, channelB + skipped, kVinylBlockFrames * wholeBlocks, blockSpeeds_.data() + offset,
                  blockQualities_.data() + offset, blockPositions_.data() + offset, &results);
        results = std::max(results, 0);
        if (results > 0)
            handOffToDecoder(channelB + skipped, kVinylBlockFrames * wholeBlocks,
                             blockSpeeds_[static_cast<size_t>(offset + results - 1)]);
    }
    const int32_t total = offset + results;
    // Too few samples for a block, or no result from the engine: speed and tracking stay as they
    // were.
    if (total == 0)
        return;

    // Speed packets, one per block in block order.
    int32_t slowest = 0;
    for (int32_t i = 0; i < total; ++i) {
        const double quality = blockQualities_[static_cast<size_t>(i)];
        const auto magnitude = static_cast<float>(std::fabs(quality));
        qualityLevel_ = magnitude + (qualityLevel_ - magnitude) * qualityCoefficient_;
        if (on && deck) {
            // A block of poor quality still sends a packet, with speed 0, so the player gets one
            // for every measured block.
            const double packet = quality > kGoodQuality ? blockSpeeds_[static_cast<size_t>(i)] * speedFactor_ : 0.0;
            deck->setParameterAtOffset(::PlayerParameter_AddVinylSpeedPacket, 0, 0, static_cast<float>(packet), 0);
        }
        // The slowest block stands for the call, so a single block with a spike does not raise the
        // speed: 1.02, 0.98 and 1.30 give 0.98.
        if (std::fabs(blockSpeeds_[static_cast<size_t>(i)]) < std::fabs(blockSpeeds_[static_cast<size_t>(slowest)]))
            slowest = i;
    }
    speed_ = static_cast<float>(blockSpeeds_[static_cast<size_t>(slowest)] * speedFactor_);

    // Gating.
    const float magnitude = std::fabs(speed_);
    // Rejects speeds the signal does not support: movement on a weak signal, silence, a jump of
    // more than 0.25, or more than double speed without a strong level. The jump test needs a
    // nonzero last output, so after 1.0 a change to 1.4 gives 0 once and is accepted on the next
    // call.
    if (((levelA < kWeakLevel || levelB < kWeakLevel) && magnitude > kMovingSpeed) || levelA == 0.0f ||
        (lastOutputSpeed_ != 0.0f && std::fabs(speed_ - lastOutputSpeed_) > kSpeedJump) ||
        ((levelA < kFastLevel || levelB < kFastLevel) && magnitude > kFastSpeed)) {
        speed_ = 0.0f;
        candidatePosition_ = 0;
    } else {
        speed_ = std::clamp(speed_, -kSpeedLimit, kSpeedLimit);
    }
    lastOutputSpeed_ = speed_;
    shownSpeed_.store(speed_, std::memory_order_relaxed);
    absoluteValue_.store(engine_ ? Timecode::TimecodeEngine_absoluteValue(engine_) : -1.0, std::memory_order_relaxed);

    // Reading and pair test.
    const int32_t reading = currentReading(total);
    readings_[readingIndex_] = reading;
    // The array holds the last two readings and the index flips at the end of the call, so this is
    // the previous one.
    const int32_t other = readings_[1 - readingIndex_];
    // At good quality, 12000 followed by 12023 is accepted. 12050 is too far away, and 12000 again
    // shows no progress, as when a decoder has nothing new or the record stands still.
    if (std::abs(reading - other) < kPairSpread && reading != other && qualityLevel_ > kPairQuality) {
        const int32_t stateBefore = zoneState_;
        // Zones count in absolute mode and below the load limit; readings from the limit on are
        // track positions.
        const bool zonesApply = loadLimit_ != 0 && absoluteMode.load(std::memory_order_relaxed) && reading < loadLimit_;
        if (zonesApply)
            runZones(reading);
        if (!zonesApply || zoneState_ == 0) {
            if (stateBefore != 0) {
                zoneCounter_ = 0;
                zoneState_ = 0;
            }
            // While the window is open, each accepted reading becomes a candidate. When it closes,
            // `positionSent_` is cleared, so the last reading can correct the position once more.
            // After that no candidates arise until something reopens the window.
            if (settleBlocks_ < kSettleWindow) {
                settleBlocks_ += total;
                if (settleBlocks_ >= kSettleWindow)
                    positionSent_ = false;
                // 0 means no candidate, so a negative reading sends nothing.
                candidatePosition_ = std::max(reading, 0);
            } else {
                candidatePosition_ = 0;
            }
        } else {
            // A reading inside a zone is for browsing and must not move the track.
            candidatePosition_ = 0;
            if (settleBlocks_ < kSettleWindow) {
                // The forward zone steps no tracks; it just holds back the position.
                if (zoneState_ == 1 || zoneState_ == 2) {
                    zoneState_ = 0;
                } else if (zoneState_ == 3 || zoneState_ == 4) {
                    // A needle set down in the back zone after silence steps nothing at once.
                    if (silenceCount_ > 0 && format <= kLastEngineFormat) {
                        // Each accepted reading uses up one count of silence, so after a long
                        // pause up to 100 readings pass before stepping starts.
                        --silenceCount_;
                    } else {
                        const int32_t step = zoneState_ == 3 ? 1 : -1;
                        // Forward adds and backward subtracts. With a threshold of 10, ten forward
                        // readings in a row give one step to the next track, and turning back
                        // undoes counts already made.
                        zoneCounter_ += step;
                        if (zoneCounter_ == step * zoneThreshold_) {
                            zoneCounter_ = 0;
                            if (on)
                                pendingTrackSteps_.fetch_add(step, std::memory_order_acq_rel);
                            // A track has been stepped to, so the next reading outside the zones
                            // asks for it to be loaded.
                            browseArmed_ = true;
                            zoneState_ = 0;
                        }
                    }
                }
            }
        }
        if (candidatePosition_ != 0)
            sendPosition(deck);
    }

    readingIndex_ = 1 - readingIndex_;
    // A change of direction reopens the window and allows a new position at once. Speed 0 counts
    // as forward, so stopping from forward play is no change, while stopping from reverse is one.
    if ((speed_ < 0.0f) != (previousSpeed_ < 0.0f)) {
        settleBlocks_ = 0;
        positionSent_ = false;
    }
    previousSpeed_ = speed_;
}

// Takes the call's last block, the most recent position, and gives it in milliseconds. For formats
// 0 to 4 and 6, code frame 100 gives 1160; for format 5 it gives 3200 + 580 = 3780. Formats
// without a source give 0 every time, which the pair test rejects as unchanged.
int32_t ZvVinylDecoder::currentReading(int32_t total) const noexcept
{
    const double position = blockPositions_[static_cast<size_t>(total - 1)];
    if (format >= 0 && format <= kLastEngineFormat && format != kCdFormat)
        return position > 0.0 ? static_cast<int32_t>(position * kMsPerCodeFrame) : 0;
    if (format == kCdFormat)
        return kCdReadingOffset + static_cast<int32_t>(position * kMsPerCdCodeFrame);
    if ((format == 30 || format == 31) && seratoDecoder_)
        return seratoDecoder_->position();
    if (format == 40 && virtualDjDecoder_)
        return virtualDjDecoder_->position();
    return 0;
}

// Sets the state to 1 or 2 in the forward zone and 3 or 4 in the back zone, the even ones for
// backward movement. Both tests are strict, so a reading exactly on a border lies outside.
void ZvVinylDecoder::runZones(int32_t reading) noexcept
{
    if (forwardZone_ != 0 && forwardZone_ < reading && reading < backZone_) {
        zoneState_ = speed_ < 0.0f ? 2 : 1;
    } else if (backZone_ != 0 && reading > backZone_) {
        zoneState_ = speed_ < 0.0f ? 4 : 3;
    } else {
        // The needle has left the zones after a track step: the load is requested once, and
        // disarming prevents a repeat on the next reading.
        if (browseArmed_) {
            browseArmed_ = false;
            loadPending_.store(true, std::memory_order_release);
        }
        zoneState_ = 0;
    }
}

// Sends a candidate to a running player, at most once until `positionSent_` is cleared. The
// candidate is used up whether or not it is sent.
void ZvVinylDecoder::sendPosition(ZvAudioUnit* deck) noexcept
{
    const int32_t candidate = candidatePosition_;
    const int32_t previous = previousCandidate_;
    const bool on = timecodeOn.load(std::memory_order_relaxed);
    // A crossing changes sides; a candidate exactly on the limit lies past it, as it does for
    // the position sent.
    if (on && loadLimit_ != 0 && (previous < loadLimit_) != (candidate < loadLimit_))
        loadPending_.store(true, std::memory_order_release);
    // A step back of 20 ms or more is held for one call: from 5000, 4985 passes and 4970 does not.
    // As 4970 is then remembered, the next reading near it passes.
    if (previous - candidate < kBackwardTolerance && on && !positionSent_ && deck) {
        float running = 0.0f;
        uint32_t runOffset = 0;
        deck->getScheduledParameter(::PlayerParameter_Run, 0, 0, &running, &runOffset);
        if (running == 1.0f) {
            // Track time starts at the load limit: with a limit of 60000, a reading of 75000 is 15
            // s into the track, or 661500 frames at 44.1 kHz.
            const int32_t relative = candidate >= loadLimit_ ? candidate - loadLimit_ : candidate;
            const auto frames = static_cast<int64_t>(static_cast<float>(relative) * sampleRateKHz_);
            float pitch = 0.0f;
            uint32_t pitchOffset = 0;
            deck->getScheduledParameter(::PlayerParameter_Pitch, 0, 0, &pitch, &pitchOffset);
            const auto played = static_cast<int64_t>(std::fabs(pitch) * kNominalTurntableSpeed / turntableSpeed *
                                                     static_cast<double>(frames));
            // Takes off the lead-in and the user's start offset. At pitch 1 and 33.3 rpm, 661500
            // frames less 3 s and a 1 s offset leave 485100.
            const auto position = static_cast<int64_t>(static_cast<double>(played) -
                                                       sampleRateKHz_ * kLeadInMs -
                                                       static_cast<double>(startOffsetSeconds) * sampleRateKHz_ * 1000.0);
            if (position > 0) {
                positionSent_ = true;
                deck->setParameterAtOffset(::PlayerParameter_Position, 0, 0, static_cast<float>(position),
                                           pitchOffset);
            } else {
                // Still before the track's start: the player is held at 0. The window stays open
                // and `positionSent_` false, so later readings try again until the start is
                // passed.
                deck->setParameterAtOffset(::PlayerParameter_Position, 0, 0, 0.0f, pitchOffset);
                settleBlocks_ = 0;
            }
        }
    }
    previousCandidate_ = candidate;
    candidatePosition_ = 0;
}

// Carries out on the GUI thread what `process` could only request. The exchanges take each request
// exactly once, even if the audio thread adds another meanwhile.
void ZvVinylDecoder::loadSelectedTrack(int32_t deckIndex)
{
    ZvAudioUnit* library = controllerOf(host_, kLibraryElement);
    // Steps first, so that the load below picks the track they lead to. A count of 3 sends three
    // single steps forward, and without a library the steps are dropped.
    for (int32_t steps = pendingTrackSteps_.exchange(0, std::memory_order_acq_rel); steps != 0;
         steps += steps > 0 ? -1 : 1) {
        if (library)
            library->setParameterAtOffset(::LibraryParameter_TrackStep, 0, 0, steps > 0 ? 1.0f : -1.0f, 0);
    }
    if (!loadPending_.exchange(false, std::memory_order_acq_rel))
        return;
    // The load request is already taken, so one that finds timecode switched off is discarded and
    // doesn't fire later.
    if (!timecodeOn.load(std::memory_order_relaxed) || !library)
        return;
    ZvAudioUnit* deck = controllerOf(host_, static_cast<uint32_t>(deckIndex));
    if (!deck)
        return;
    ZvObjectPtr<ZvObject> track;
    library->getProperty(track, LibraryProperty_SelectedTrack, 0, 0);
    // With nothing selected the deck keeps its current track.
    if (track)
        deck->setProperty(::PlayerProperty_Track, 0, 0, track.get());
}

} // namespace Zelvora::Vinyl
