// The deck player's render cycle on the audio thread: scheduled parameters at slice
// boundaries, the speed of each slice, beat sync to the master clock, the studder anchor, the
// resampler pulling the input side, and the click-free volume switch.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/dsp/ZvPitch.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvTransport.h"

#include <cassert>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;

namespace {

// Tempos are compared to a hundredth of a beat per minute.
constexpr double kTempoResolution = 100.00499725341797;
// Each of the deck's buffers holds one channel of floats, whatever its record says.
constexpr uint32_t kMonoFrameBytes = sizeof(float);
// Below this a sample counts as silence (the transport's silence is dither far below it).
constexpr float kQuietLevel = 1.0e-6f;

// ---- Beat sync tuning; phases and errors are in half beats.
// Playing backwards the grid's phase is read from the other side of the half beat.
constexpr float kBackwardsPhaseShift = 1.1f;
// A negative phase is moved just short of a whole half beat.
constexpr float kJustUnderAHalfBeat = 0.99999f;
// A reverse roll starts only this late in the deck's half beat, so it begins on the beat.
constexpr float kReverseRollPhase = 0.9f;
// A direction change is taken while the master is in the middle of its half beat.
constexpr float kDirectionWindowStart = 0.45f;
constexpr float kDirectionWindowEnd = 0.55f;
// Larger phase errors are corrected no faster than this one.
constexpr float kLargestPhaseError = 0.15f;
// The correction per half beat of error: kGainFloor for slices of kGainFrames or more, more
// for shorter slices, which correct more often.
constexpr float kGainFloor = 0.02f;
constexpr uint32_t kGainFrames = 2048;
constexpr float kGainSlope = 0.13f;
constexpr float kGainPerFrame = 0.0004882f;
// Loops shorter than this many beats are left alone: a correction would smear them.
constexpr float kShortLoopBeats = 0.6f;
// The one-off push after a tempo change, and the error below which it ends.
constexpr float kResyncKick = 0.1f;
constexpr float kKickEndsBelow = 0.05f;
// Speed corrections: after a beat-grid phase change, after a synced start, and otherwise.
constexpr float kFastLimit = 0.05f;
constexpr float kGentleLimit = 0.005f;
constexpr float kNormalLimit = 0.015f;
// A device buffer is never longer than this.
constexpr double kLongestBufferSeconds = 0.25;
// While the master takes the deck's phase, the deck corrects only this gently.
constexpr float kPhaseLockLimit = 0.008f;
// Catching up after a move: the correction per half beat of error (a deck a tenth of a half
// beat off corrects at the fast limit, and the rest of the way within about a second), and
// the error below which the usual correction takes over.
constexpr float kCatchUpGain = 0.5f;
constexpr float kCaughtUp = 0.02f;

// Half beats from one line the lock counts by to the next: a beat where the grid knows its beats.
float halfBeatsPerLine(const Audio::ZvTransport& transport) noexcept
{
    return transport.knowsBeats() ? 2.0f : 1.0f;
}

} // namespace

void ZvAudioUnitPlayer::setTransportDirection(int32_t direction) noexcept
{
    if (direction == 0)
        return;
    transportDirection_ = direction > 0 ? 1 : -1;
    transport_->setDirection(transportDirection_);
}

void ZvAudioUnitPlayer::render(double sampleTime, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept
{
    (void)flags;
    if (!buffers)
        return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::unique_lock<std::recursive_mutex> guard(renderLock_, std::try_to_lock);
    if (!guard.owns_lock() || !transport_ || !pitch_ || !sliceView_) {
        // A late render met a setter standing in for it: the render is back, so the setters
        // queue for it again instead of taking the lock from every buffer after.
        if (!guard.owns_lock() && standingIn_.load(std::memory_order_acquire))
            lastRenderNanos_.store(now, std::memory_order_release);
        silenceList(buffers, 0, frames, kMonoFrameBytes);
        return;
    }
    // Setters see the deck rendering and queue their requests for it.
    lastRenderNanos_.store(now, std::memory_order_release);
    if (format_.sampleRate != 0)
        renderPeriodNanos_.store(int64_t(frames) * 1'000'000'000 / int64_t(format_.sampleRate),
                                 std::memory_order_relaxed);
    const ZvAudioUnitPlayer* outerHolder = lockHolder_;
    lockHolder_ = this;
    lastSampleTime_ = sampleTime;
    largestFrames_ = std::max(largestFrames_, frames);

    ZvBufferList* slice = sliceView_->bufferList();
    const uint32_t viewCount = slice->count;
    const uint32_t shared = std::min(viewCount, buffers->count);
    parameterEvents().beginRender(frames);
    uint32_t start = 0;
    uint32_t sliceFrames = 0;
    while (parameterEvents().nextRenderSlice(&start, &sliceFrames, this)) {
        assert(start + sliceFrames <= frames);
        sliceStart_ = start;
        applyRequests();
        for (uint32_t i = 0; i < shared; ++i) {
            auto* data = static_cast<float*>(buffers->buffers[i].data);
            slice->buffers[i].data = data ? data + start : nullptr;
            slice->buffers[i].byteSize = data ? sliceFrames * uint32_t(sizeof(float)) : 0;
        }
        for (uint32_t i = shared; i < viewCount; ++i) {
            slice->buffers[i].data = nullptr;
            slice->buffers[i].byteSize = 0;
        }

        speedPass(sliceFrames);
        if (syncToMaster_ && bpm_.load(std::memory_order_relaxed) != 0.0f && clockElement_ != -1 && clock_ &&
            transport_->beatLength() > 0.0) {
            beatSync(sliceFrames);
        } else {
            appliedDirection_ = float(direction_);
            syncCorrection_ = 0.0f;
            syncTempoFactor_ = 1.0f;
            if (transport_->mode() != playMode_)
                transport_->setMode(playMode_);
        }
        keepStudderAnchor();
        const uint32_t got = pitch_->process(sliceFrames, slice);
        if (got < sliceFrames) {
            silenceList(slice, got, sliceFrames - got, kMonoFrameBytes);
        }
        noteQuietFrames(slice, sliceFrames);
        volumeSwitch(slice, sliceFrames);
        // Buffers past the unit's channels get silence.
        for (uint32_t i = shared; i < buffers->count; ++i)
            silenceRecord(buffers->buffers[i], start, sliceFrames, kMonoFrameBytes);
    }
    parameterEvents().endRender();
    sliceStart_ = 0;
    // The view keeps no pointer into the caller's memory between renders.
    for (uint32_t i = 0; i < viewCount; ++i) {
        slice->buffers[i].data = nullptr;
        slice->buffers[i].byteSize = 0;
    }
    publishParameters();
    lockHolder_ = outerHolder;
}

void ZvAudioUnitPlayer::noteQuietFrames(const ZvBufferList* slice, uint32_t frames) noexcept
{
    if (transport_->playRequested()) {
        quietFrames_ = 0;
        return;
    }
    // The silent frames at the end of the slice, in every channel.
    uint32_t quiet = frames;
    for (uint32_t b = 0; b < slice->count; ++b) {
        const auto* data = static_cast<const float*>(slice->buffers[b].data);
        if (!data)
            continue;
        const uint32_t n = std::min(frames, slice->buffers[b].byteSize / uint32_t(sizeof(float)));
        uint32_t run = 0;
        while (run < n && std::fabs(data[n - 1 - run]) < kQuietLevel)
            ++run;
        quiet = std::min(quiet, run + (frames - n));
    }
    quietFrames_ = quiet == frames ? std::min(quietFrames_ + frames, kQuietFramesToRestart) : quiet;
}

void ZvAudioUnitPlayer::beatSync(uint32_t frames) noexcept
{
    const auto beatLength = static_cast<float>(transport_->beatLength());
    const int64_t position = std::max<int64_t>(reportedPosition(), 0);

    const bool keyMoved = matchMasterTempo();

    // Where the master and the deck are within their beats, in half beats: a whole beat where
    // the grid knows its beats, so that beats meet the master's beats and not its off-beats;
    // a half beat where only the grid's half beats are known.
    const float span = halfBeatsPerLine(*transport_);
    const float deckSpeed = tempo_ * pitchValue_;
    double masterHalfBeats = masterPosition();
    float deckPhase = phaseFromGrid(position, deckSpeed);
    if (phaseLockPending_) {
        // The master clock takes this deck's phase, as at the start of the buffer it counts to.
        clock_->setParameter(ZvAudioUnitClock::kParameterBeats, kZvAudioUnitScopeGlobal, 0,
                             float(double(deckPhase) * 0.5 - beatsIntoBuffer()));
        masterHalfBeats = masterPosition();
    }
    if (deckSpeed < 0.0f)
        deckPhase = std::fmod(span + kBackwardsPhaseShift - 1.0f - deckPhase, span);
    const auto masterPhase = static_cast<float>(masterHalfBeats - span * std::floor(masterHalfBeats / span));
    // The master within its half beat, for what is timed by half beats.
    const float masterHalfPhase = masterPhase - std::trunc(masterPhase);
    if (deckPhase < 0.0f)
        deckPhase += span - 1.0f + kJustUnderAHalfBeat;

    if (realignPending_) {
        // A cue to a loop point while syncing lands a whole number of beats away (half beats
        // where the grid knows no beats), where the lock holds the deck.
        const int64_t loopPoint = transportDirection_ >= 0 ? transport_->loopStart() : transport_->loopEnd();
        transport_->setPendingPosition(transport_->quantizedJumpTarget(loopPoint, transport_->currentPosition(), lockedLineShift()));
        realignPending_ = false;
    }
    changePlayModeInTime(deckPhase - std::trunc(deckPhase), beatLength);

    float phaseError = masterPhase - deckPhase;
    // A new direction is taken in the middle of the master's half beat.
    if (float(direction_) != appliedDirection_ && masterHalfPhase > kDirectionWindowStart &&
        masterHalfPhase <= kDirectionWindowEnd)
        appliedDirection_ = float(direction_);
    // The nearer way round: an error of 0.7 half beats is one of -0.3 (over a whole beat, one
    // of 1.4 half beats is one of -0.6).
    if (phaseError >= 0.5f * span)
        phaseError -= span;
    else if (phaseError < -0.5f * span)
        phaseError += span;
    const bool jumped = phaseJumpPending_ && jumpIntoPhase(phaseError, deckSpeed);
    correctPhase(phaseError, frames, beatLength);
    // The jump has made the error good: corrected for it as well, the slice would play it off
    // again, by a share of its length (a millisecond of a 1,024-frame slice, more under key lock).
    // The catch-up takes what the jump leaves from the next slice on.
    if (jumped)
        syncCorrection_ = 0.0f;

    // Nothing to correct while scratching, with quantize off or with the deck stopped.
    if (scratchActive_ || quantizeDisabled_ || !transport_->playRequested())
        syncCorrection_ = 0.0f;
    // Key lock keeps the key: its share of the correction goes to the stretcher's next step.
    const float ownSpeed = jogSpeed_ * pitchValue_ * pitchBend_;
    syncTempoFactor_ = stretcherTakesCorrection() && ownSpeed != 0.0f ? 1.0f + syncCorrection_ / ownSpeed : 1.0f;
    const float speed = resamplerSyncSpeed();
    if (scratchActive_ && pitchMode() == PitchMode::VinylScratch)
        pitch_->setSpeedFactor(speed);
    else if (!speedHandover_)
        // A locked deck is at the master's tempo at once, also after a grab or a start: a
        // glide back to it would leave it behind the master's beat.
        pitch_->setPitch(speed, keyMoved || !transport_->playRequested() || !scratchActive_);
}

bool ZvAudioUnitPlayer::stretcherTakesCorrection() const noexcept
{
    // The studder and a scratch play at the resampler's speed, and so does the deck while key
    // lock has yet to start or to stop.
    return tsRunning_ && tsEnabled_ && !scratchActive_ && studderSpeed_ == 1.0f;
}

float ZvAudioUnitPlayer::resamplerSyncSpeed() const noexcept
{
    const float ownSpeed = jogSpeed_ * pitchValue_ * pitchBend_;
    return stretcherTakesCorrection() ? ownSpeed : ownSpeed + syncCorrection_;
}

void ZvAudioUnitPlayer::catchUpWithMaster() noexcept
{
    if (syncToMaster_) {
        catchUpFrames_ = kCatchUpFrames;
        phaseJumpPending_ = true;
    }
}

bool ZvAudioUnitPlayer::jumpIntoPhase(float phaseError, float deckSpeed) noexcept
{
    // Not before the deck plays: the start itself is the move.
    if (!transport_->playRequested())
        return false;
    phaseJumpPending_ = false;
    // Without quantize the lock keeps the tempo only; a deck whose phase the master takes, one
    // held or studdering, one playing backwards or in a loop stays where it is.
    if (quantizeDisabled_ || phaseLockPending_ || scratchActive_ || studderSpeed_ != 1.0f || deckSpeed <= 0.0f ||
        transportDirection_ < 0 || transport_->mode() == Audio::ZvTransport::kModeLoop || !(transport_->beatLength() > 0.0))
        return false;
    if (std::fabs(phaseError) < kCaughtUp)
        return false;
    // The error is in half beats of the track, counted on its lines.
    const int64_t heard = heardPosition();
    const double lines = transport_->linesAt(heard) + double(phaseError) / double(halfBeatsPerLine(*transport_));
    const auto target = std::max<int64_t>(std::llround(transport_->positionAtLines(lines)), 0);
    // Key lock jumps from what is heard, as a seek does.
    if (tsRunning_ && stretchPrimed_)
        jumpHeard(target);
    else
        transport_->nudge((target - heard) * transportDirection_);
    return true;
}

double ZvAudioUnitPlayer::lockedLineShift() const noexcept
{
    // Only a deck the lock holds: synced with quantize, playing forwards at its own pace, its
    // phase not taken by the master, and not in a loop too short to correct.
    if (!syncToMaster_ || quantizeDisabled_ || phaseLockPending_ || scratchActive_ || studderSpeed_ != 1.0f ||
        transportDirection_ < 0 || !clock_ || clockElement_ == -1 || bpm_.load(std::memory_order_relaxed) == 0.0f ||
        !(transport_->beatLength() > 0.0) || !transport_->playRequested() || !transport_->hasGrid())
        return 0.0;
    const float deckSpeed = tempo_ * pitchValue_;
    const int64_t loopLength = transport_->loopEnd() - transport_->loopStart();
    if (deckSpeed <= 0.0f || (transport_->mode() == Audio::ZvTransport::kModeLoop &&
                              transport_->beatLength() * double(kShortLoopBeats) > double(loopLength)))
        return 0.0;
    // The error the lock reads (see beatSync), from where the deck will play once a jump
    // already under way is made.
    const double span = halfBeatsPerLine(*transport_);
    const double master = masterPosition();
    const double masterPhase = master - span * std::floor(master / span);
    double deckPhase = phaseFromGrid(std::max<int64_t>(playingPosition(), 0), deckSpeed);
    if (deckPhase < 0.0)
        deckPhase += span;
    double error = masterPhase - deckPhase;
    if (error >= 0.5 * span)
        error -= span;
    else if (error < -0.5 * span)
        error += span;
    return error / span;
}

bool ZvAudioUnitPlayer::matchMasterTempo() noexcept
{
    const float bpm = bpm_.load(std::memory_order_relaxed);
    const float deckTempo = pitchValue_ * (tsEnabled_ ? tempo_ : 1.0f) * bpm;
    float masterTempo = 0.0f;
    clock_->getParameter(ZvAudioUnitClock::kParameterTempo, kZvAudioUnitScopeGlobal, 0, &masterTempo);
    const bool tempoDiffers = static_cast<int64_t>(double(masterTempo) * kTempoResolution) !=
                              static_cast<int64_t>(double(deckTempo) * kTempoResolution);
    // Key lock plays the track's own key: a pitch that a sync without key lock, or the track
    // before, left behind goes back to 1.
    const bool keyMoved = tsEnabled_ && pitchValue_ > 0.0f && pitchValue_ != 1.0f && bpm != 0.0f;
    if (!tempoDiffers && !keyMoved)
        return false;
    // Key lock takes the master's tempo in the stretcher, otherwise the pitch follows it.
    if (tsEnabled_) {
        if (keyMoved)
            pitchValue_ = 1.0f;
        if (pitchValue_ * bpm != 0.0f)
            tempo_ = masterTempo / (pitchValue_ * bpm);
    } else if (bpm != 0.0f) {
        pitchValue_ = masterTempo / bpm;
    }
    if (tempoDiffers)
        resyncPending_ = true;
    clock_->setParameter(ZvAudioUnitClock::kParameterUserValue, kZvAudioUnitScopeGlobal, uint32_t(clockElement_),
                         masterTempo);
    return keyMoved;
}

double ZvAudioUnitPlayer::masterPosition() const noexcept
{
    ZvAudioUnitTimeInfo info{ZvAudioUnitClock::kTimeHalfBeats, 0.0};
    if (clockTime_)
        clockTime_->getTimeInfo(ZvAudioUnitClock::kTimeHalfBeats, &info);
    return info.value + 2.0 * beatsIntoBuffer();
}

double ZvAudioUnitPlayer::beatsIntoBuffer() const noexcept
{
    if (!clockTime_ || format_.sampleRate == 0)
        return 0.0;
    ZvAudioUnitTimeInfo counted{ZvAudioUnitClock::kTimeHost, 0.0};
    clockTime_->getTimeInfo(ZvAudioUnitClock::kTimeHost, &counted);
    // Every unit passes on its render's time moved by the frames before the slice it renders.
    const double seconds = lastSampleTime_ + double(sliceStart_) / double(format_.sampleRate) - counted.value;
    // Only within the buffer the clock has counted to; a render timed apart from the clock (or
    // before it has counted) reads the clock as it stands.
    if (counted.value == 0.0 || seconds <= 0.0 || seconds > kLongestBufferSeconds)
        return 0.0;
    float tempo = 0.0f;
    clockTime_->getParameter(ZvAudioUnitClock::kParameterTempo, kZvAudioUnitScopeGlobal, 0, &tempo);
    return seconds * double(tempo) / 60.0;
}

float ZvAudioUnitPlayer::phaseFromGrid(int64_t position, float deckSpeed) const noexcept
{
    if (deckSpeed == 0.0f || !transport_->hasGrid())
        return 0.0f;
    // The way from the line before the deck to the next, as a jump counts it, from the nearer
    // of the two.
    const double lines = transport_->linesAt(position);
    const double span = halfBeatsPerLine(*transport_);
    double phase = span * (lines - std::floor(lines));
    if (phase >= 0.5 * span)
        phase -= span;
    return static_cast<float>(phase);
}

void ZvAudioUnitPlayer::changePlayModeInTime(float deckPhase, float beatLength) noexcept
{
    if (playMode_ == transport_->mode())
        return;
    if (playMode_ == Audio::ZvTransport::kModeReverseRoll && deckPhase <= kReverseRollPhase)
        return;
    if (!transport_->quantizeDisabled() && playMode_ == Audio::ZvTransport::kModeLoop && beatLength > 0.0f)
        transport_->setPendingPosition(snappedLoopPoint());
    transport_->setMode(playMode_);
}

void ZvAudioUnitPlayer::correctPhase(float phaseError, uint32_t frames, float beatLength) noexcept
{
    const int64_t loopLength = transport_->loopEnd() - transport_->loopStart();
    if (transport_->mode() == Audio::ZvTransport::kModeLoop && beatLength * kShortLoopBeats > float(loopLength)) {
        syncCorrection_ = 0.0f;
    } else {
        const float nearer = phaseError;
        phaseError = std::clamp(phaseError, -kLargestPhaseError, kLargestPhaseError);
        if (resyncPending_) {
            syncKick_ = phaseError < 0.0f ? -kResyncKick : kResyncKick;
            resyncPending_ = false;
        }
        if (syncKick_ != 0.0f) {
            syncCorrection_ = syncKick_;
            // An error of exactly 0 ends it too: a deck whose phase the master has just taken
            // sees no other, and would otherwise hold the master's beat for as long as it stands.
            if (phaseError >= 0.0f && phaseError < kKickEndsBelow)
                syncKick_ = 0.0f;
        } else {
            float limit = kFastLimit;
            float correction = 0.0f;
            if (catchUpFrames_ > 0 && !phaseLockPending_ && transport_->playRequested()) {
                // Moved off the beat: back on it within a few beats, the whole error at once.
                catchUpFrames_ -= int32_t(frames);
                correction = std::clamp(nearer * kCatchUpGain, -limit, limit);
                if (std::fabs(nearer) < kCaughtUp)
                    catchUpFrames_ = 0;
            } else {
                const float gain = frames > kGainFrames
                                       ? kGainFloor
                                       : kGainFloor + float(kGainFrames - frames) * kGainSlope * kGainPerFrame;
                limit = correctionLimit(frames);
                correction = std::clamp(phaseError * gain, -limit, limit);
            }
            // Never from one limit straight to the other within one slice: through none. Held
            // at the old limit it would drift the deck the long way round.
            const bool acrossLimits = (correction == -limit && syncCorrection_ == limit) ||
                                      (correction == limit && syncCorrection_ == -limit);
            if (!phaseLockPending_)
                syncCorrection_ = acrossLimits ? 0.0f : correction;
        }
    }
    if (phaseLockPending_) {
        if (std::fabs(syncCorrection_) > kPhaseLockLimit)
            syncCorrection_ = std::clamp(syncCorrection_, -kPhaseLockLimit, kPhaseLockLimit);
        else
            phaseLockPending_ = false;
    }
}

float ZvAudioUnitPlayer::correctionLimit(uint32_t frames) noexcept
{
    if (fastGainFrames_ > 0) {
        fastGainFrames_ -= int32_t(frames);
        return kFastLimit;
    }
    if (gentleGainFrames_ > 0) {
        gentleGainFrames_ -= int32_t(frames);
        return kGentleLimit;
    }
    return kNormalLimit;
}

void ZvAudioUnitPlayer::keepStudderAnchor() noexcept
{
    // The frame heard: under key lock the transport reads ahead of it until a studder starts.
    const int64_t position = heardPosition();
    if (studderSpeed_ == 1.0f) {
        studderAnchor_ = position;
        return;
    }
    if (studderSpeed_ > 0.0f) {
        if (position > studderAnchor_)
            studderAnchor_ = position;
    } else if (position + kStudderFrames < studderAnchor_) {
        studderAnchor_ = position + kStudderFrames;
    }
    // An anchor further away than two studder lengths is stale (a jump): it starts afresh.
    const auto low = [](int64_t frame) { return int64_t(uint32_t(frame)); };
    if (std::llabs(low(studderAnchor_) - low(position)) > 2 * kStudderFrames)
        studderAnchor_ = position;
}

void ZvAudioUnitPlayer::volumeSwitch(ZvBufferList* slice, uint32_t frames) noexcept
{
    if (volumeGain_ == 1.0f && volumeTarget_ == 1.0f)
        return;
    const float start = volumeGain_;
    const float target = volumeTarget_;
    const float step = volumeStep_;
    float reached = start;
    for (uint32_t b = 0; b < slice->count; ++b) {
        auto* data = static_cast<float*>(slice->buffers[b].data);
        if (!data || slice->buffers[b].byteSize == 0)
            continue;
        const uint32_t n = std::min(frames, slice->buffers[b].byteSize / uint32_t(sizeof(float)));
        float g = start;
        if (target > g) {
            for (uint32_t i = 0; i < n; ++i) {
                data[i] *= g;
                g = g < target ? g + step : target;
            }
        } else if (target == g) {
            scaleSamples(data, n, g);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                data[i] *= g;
                g = g > target ? g - step : target;
            }
        }
        reached = g;
    }
    volumeGain_ = reached;
}

} // namespace Zelvora::AudioUnit
