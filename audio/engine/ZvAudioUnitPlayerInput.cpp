// The deck player's input side, all on the audio thread inside render: the speed of each slice
// (scratching, jog, inertia back to normal speed), the resampler's input from the transport
// with the studder effect, and key lock through a time stretcher whose steps are spread over
// several render calls so that no single buffer pays for a whole transform step.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/dsp/ZvPitch.h"
#include "audio/dsp/ZvTimeStretch.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvTransport.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;

namespace {

// The jog speed for each frame between the scratch target and the position.
constexpr float kScratchGain = 0.0005f * 1.5f;
// A released scratch leaves at the pitch's speed: its target runs this far ahead per unit of
// pitch.
constexpr double kReleaseLead = 0.00075;

// The motorized platter's smoothing: it settles by kSettleStep a slice up to
// kSettledSmoothing, loosens by kLoosenStep down to kLoosestSmoothing while the platter is
// moved, and counts as settled above kSettledAbove.
constexpr float kSettleStep = 0.00025f;
constexpr float kLoosenStep = 0.005f;
constexpr float kLoosestSmoothing = 0.5f;
constexpr float kSettledAbove = 0.992f;
// The jog-speed change that counts as the platter being moved: kWideFloor once settled,
// narrowing by kFloorStep a slice to kNarrowFloor while it is moved.
constexpr float kWideFloor = 0.5f;
constexpr float kFloorStep = 0.01f;
constexpr float kNarrowFloor = 0.05f;
// Settled, the platter keeps within kCentreTolerance of the pitch and changes by at most
// kLargestSettledChange a slice, except near full reverse (kReverseLow to kReverseHigh).
constexpr float kCentreTolerance = 0.001f;
constexpr float kLargestSettledChange = 0.01f;
constexpr float kReverseLow = -1.02f;
constexpr float kReverseHigh = -0.98f;
// Under key lock a platter held still for this many slices stops the deck; the count goes on
// to kHeldCountLimit so that a short touch does not release it at once.
constexpr int32_t kHeldSlices = 2;
constexpr int32_t kHeldCountLimit = 4;

// Back to normal speed after a scratch: the step per frame is (kInertiaBase - inertia) x
// kInertiaStepPerFrame; beyond twice normal speed (either way) it falls exponentially.
constexpr float kInertiaBase = 2.1f;
constexpr float kInertiaStepPerFrame = 0.0000521f;

constexpr int32_t kMaxStages = 6;
// Buffers shorter than this run the stretcher in small-buffer mode.
constexpr int32_t kSmallBufferFrames = 81;
static_assert(ZvAudioUnitPlayer::kTailFrames == Audio::ZvTransport::kFadeFrames,
              "key lock fades as the transport does");
// Each of the deck's buffers holds one channel of floats, whatever its record says.
constexpr uint32_t kMonoFrameBytes = sizeof(float);

// The stretcher's operations, one bit each, and what each render call of a step runs.
enum StageOperation : uint8_t {
    kPrepare = 1,
    kAnalyse = 2,
    kFindPeaks = 4,
    kTrackPeaks = 8,
    kLockPhases = 16,
    kTranspose = 32,
    kSynthesise = 64,
};
constexpr uint8_t kStandardStages[kMaxStages + 1][kMaxStages] = {
    {},
    {},
    {kPrepare | kAnalyse | kFindPeaks, kTrackPeaks | kTranspose | kSynthesise},
    {kPrepare | kAnalyse, kFindPeaks | kTrackPeaks, kTranspose | kSynthesise},
    {kPrepare, kAnalyse, kFindPeaks | kTrackPeaks, kTranspose | kSynthesise},
    {kPrepare, kAnalyse, kFindPeaks | kTrackPeaks, kTranspose, kSynthesise},
    {kPrepare, kAnalyse, kFindPeaks, kTrackPeaks, kTranspose, kSynthesise},
};
constexpr uint8_t kHighQualityStages[kMaxStages + 1][kMaxStages] = {
    {},
    {},
    {kPrepare | kAnalyse | kFindPeaks, kTrackPeaks | kLockPhases | kTranspose | kSynthesise},
    {kPrepare | kAnalyse, kFindPeaks | kTrackPeaks, kLockPhases | kTranspose | kSynthesise},
    {kPrepare | kAnalyse, kFindPeaks, kTrackPeaks | kLockPhases, kTranspose | kSynthesise},
    {kPrepare, kAnalyse, kFindPeaks | kTrackPeaks, kLockPhases | kTranspose, kSynthesise},
    {kPrepare, kAnalyse, kFindPeaks, kTrackPeaks | kLockPhases, kTranspose, kSynthesise},
};

int32_t signOf(float value) noexcept { return value < 0.0f ? -1 : 1; }

int64_t floorMod(int64_t value, int64_t modulus) noexcept
{
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

} // namespace

// ---- Speed

void ZvAudioUnitPlayer::speedPass(uint32_t frames) noexcept
{
    const PitchMode mode = pitchMode();
    if (scratchActive_)
        scratchSpeed(frames, mode);
    else
        inertiaSpeed(frames, mode);
}

void ZvAudioUnitPlayer::scratchSpeed(uint32_t, PitchMode mode) noexcept
{
    // Timecode vinyl drives the resampler through its queue; a platter that reports its own
    // speed plays at that speed.
    if (mode == PitchMode::VinylScratch)
        return;
    if (mode == PitchMode::PlatterSpeed) {
        pitch_->setPitch(jogSpeed_ * pitchBend_, false);
        return;
    }
    const bool resamplerPath = !keyScratchPath();
    // The scratch holds and moves the deck from where it is heard. Under key scratch that is
    // the frame the next step starts at: the frames stored before it were made at the speed
    // before, and a speed set from them would overshoot and swing back.
    const int64_t position = resamplerPath ? heardPosition() : nextStepHeard();
    const int32_t transportMode = transport_->mode();
    const int64_t loopLength = transport_->loopEnd() - transport_->loopStart();
    const bool inLoop = (transportMode == Audio::ZvTransport::kModeLoop ||
                         transportMode == Audio::ZvTransport::kModePlayToPoint) &&
                        loopLength > 0;
    const double difference = inLoop ? scratchDifferenceInLoop(position, loopLength, resamplerPath)
                                     : scratchDifferenceFrom(position, resamplerPath);

    if (!resamplerPath) {
        keyLockScratch(difference, mode, position);
        return;
    }

    auto targetSpeed = static_cast<float>(difference * kScratchGain);
    if (inLoop) {
        if (mode == PitchMode::MotorizedScratch && (!jogScratchMode_ || appliedDirection_ != 1.0f))
            targetSpeed = pitchBend_ - 1.0f;
        jogSpeed_ = targetSpeed;
    } else if (mode == PitchMode::MotorizedScratch) {
        smoothMotorizedJog(targetSpeed);
    } else {
        jogSpeed_ = targetSpeed;
    }

    if (mode == PitchMode::MotorizedScratch)
        sendMotorizedSpeed();
    else
        pitch_->setPitch(jogSpeed_, false);
    lastScratchTarget_ = scratchTarget_;
    if (pitchValue_ * pitchBend_ < 0.0f)
        jogSpeed_ = -jogSpeed_;
    if (position == 0)
        jogSpeed_ = 0.0f;
}

double ZvAudioUnitPlayer::scratchDifferenceInLoop(int64_t position, int64_t loopLength, bool resamplerPath) noexcept
{
    // Within the loop, the way to the target is the one nearest the last slice's, so the
    // scratch follows the target across the loop's seam.
    const int64_t targetInLoop = floorMod(static_cast<int64_t>(scratchTarget_), loopLength);
    const int64_t positionInLoop = floorMod(position, loopLength);
    const int64_t direct = targetInLoop - positionInLoop;
    const int64_t halfLoop = loopLength / 2;
    const int64_t previous = scratchDifference_;
    auto nearPrevious = [&](int64_t candidate) { return std::llabs(previous - candidate) <= halfLoop; };
    const int64_t sameWay = previous < 0 ? direct - loopLength : previous > 0 ? direct + loopLength : direct;
    const int64_t otherWay = previous < 0 ? direct + loopLength : previous > 0 ? direct - loopLength : direct;
    int64_t chosen = otherWay;
    if (nearPrevious(direct))
        chosen = direct;
    else if (nearPrevious(sameWay))
        chosen = sameWay;
    if (resamplerPath && !nearPrevious(direct))
        scratchTarget_ = float(targetInLoop);
    scratchDifference_ = chosen;
    return double(chosen);
}

double ZvAudioUnitPlayer::scratchDifferenceFrom(int64_t position, bool resamplerPath) noexcept
{
    if (resamplerPath) {
        if (realignScratch_) {
            scratchTarget_ = float(position);
            realignScratch_ = false;
        }
        if (scratchRelease_) {
            scratchRelease_ = false;
            scratchTarget_ = float(double(position) + double(pitchValue_) / kReleaseLead);
        }
    }
    return appliedDirection_ == -1.0f ? double(position) - scratchTarget_ : double(scratchTarget_) - double(position);
}

void ZvAudioUnitPlayer::keyLockScratch(double difference, PitchMode mode, int64_t position) noexcept
{
    Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
    baseTempo_ = static_cast<float>(difference * kScratchGain);
    if (stretcher) {
        if (mode == PitchMode::MotorizedScratch)
            stretcher->setSpeed(hqSelected_ ? tempo_ * baseTempo_ + 1.0f : baseTempo_ + 1.0f);
        else
            stretcher->setSpeed(baseTempo_);
    }
    if (tempoBend_ * tempo_ < 0.0f)
        baseTempo_ = -baseTempo_;
    if (position == 0)
        baseTempo_ = 0.0f;
}

void ZvAudioUnitPlayer::smoothMotorizedJog(float targetSpeed) noexcept
{
    const float change = std::fabs(jogSpeed_ - targetSpeed);
    if (change < smoothingFloor_ || !jogScratchMode_) {
        smoothingCoefficient_ = std::min(smoothingCoefficient_ + kSettleStep, kSettledSmoothing);
        if (smoothingCoefficient_ > kSettledAbove)
            smoothingFloor_ = kWideFloor;
    } else {
        smoothingFloor_ = std::max(smoothingFloor_ - kFloorStep, kNarrowFloor);
        smoothingCoefficient_ = std::max(smoothingCoefficient_ - kLoosenStep, kLoosestSmoothing);
    }
    const bool settled = smoothingCoefficient_ > kSettledAbove;
    if (!jogScratchMode_ && settled) {
        const float centre = pitchValue_ * pitchBend_ - 1.0f;
        jogSpeed_ = std::clamp(jogSpeed_, centre - kCentreTolerance, centre + kCentreTolerance);
    }
    const float before = jogSpeed_;
    jogSpeed_ = jogSpeed_ * smoothingCoefficient_ + (1.0f - smoothingCoefficient_) * targetSpeed;
    const bool nearFullReverse = before > kReverseLow && before < kReverseHigh;
    if (!nearFullReverse && settled && std::fabs(jogSpeed_ - before) > kLargestSettledChange)
        jogSpeed_ = before + (jogSpeed_ > before ? kLargestSettledChange : -kLargestSettledChange);
}

void ZvAudioUnitPlayer::sendMotorizedSpeed() noexcept
{
    if (jogCountdown_ > 0) {
        // Just after a tempo or pitch change the platter's speed is taken as it is.
        --jogCountdown_;
        const float speed = jogSpeed_ + 1.0f;
        pitch_->setPitch(tsRunning_ ? speed : speed * appliedDirection_, false);
    } else if (tsRunning_) {
        if (scratchTarget_ != lastScratchTarget_) {
            if (holdCounter_ < 1)
                pitch_->setPitch(jogSpeed_ + 1.0f, false);
            else
                --holdCounter_;
        } else {
            // The platter is held still: after a few slices the deck stops with it.
            if (holdCounter_ < kHeldCountLimit)
                ++holdCounter_;
            if (holdCounter_ >= kHeldSlices) {
                jogSpeed_ = -1.0f;
                pitch_->setPitch(0.0f, false);
            }
        }
    } else {
        pitch_->setPitch((jogSpeed_ + 1.0f) * appliedDirection_, false);
    }
}

void ZvAudioUnitPlayer::inertiaSpeed(uint32_t frames, PitchMode mode) noexcept
{
    const float inertia = mode == PitchMode::MouseScratch ? 1.0f : scratchInertia_;
    const bool resamplerPath = !keyScratchPath();
    float& speed = resamplerPath ? jogSpeed_ : baseTempo_;
    if (speed == 1.0f)
        return;
    const int64_t position = transport_->currentPosition();
    auto resume = [&] {
        if (resamplerPath && tsSuspended_) {
            tsSuspended_ = false;
            writeParameter(PlayUnitParameter_TimeStretchEnabled, 0, 1.0f);
        }
    };
    // A locked deck is back at the master's tempo at once.
    if (inertia == 0.0f || syncToMaster_) {
        if (mode != PitchMode::PlatterSpeed || !resamplerPath)
            speed = 1.0f;
        resume();
    } else {
        const float step = (kInertiaBase - inertia) * float(frames) * kInertiaStepPerFrame;
        if (speed < 1.0f) {
            speed = speed < -2.0f ? speed - 2.0f * step * speed : speed + step;
            speed = std::min(speed, 1.0f);
            if (position == 0)
                speed = 1.0f;
        } else {
            speed = speed > 2.0f ? speed - 2.0f * step * speed : speed - step;
            speed = std::max(speed, 1.0f);
        }
        if (std::fabs(speed - 1.0f) <= 2.0f * step) {
            speed = 1.0f;
            resume();
        }
    }
    if (!resamplerPath) {
        if (Dsp::ZvTimeStretchBase* stretcher = selectedStretcher())
            stretcher->setSpeed(baseTempo_);
        return;
    }
    if (mode == PitchMode::PlatterSpeed)
        pitch_->setPitch(pitchBend_ * pitchValue_, false);
    else
        pitch_->setPitch(pitchValue_ * jogSpeed_ * pitchBend_, false);
}

// ---- Input

uint32_t ZvAudioUnitPlayer::supplyFrames(uint32_t frames, ZvBufferList* list, Dsp::ZvDsp* sender) noexcept
{
    if (!transport_ || !list)
        return 0;
    if (++staggerCounter_ > 9)
        staggerCounter_ = 0;
    if (syncToMaster_ && !scratchActive_)
        jogSpeed_ = 1.0f;

    if (sender && (sender == stretch_.get() || sender == hqStretch_.get())) {
        auto* stretcher = static_cast<Dsp::ZvTimeStretchBase*>(sender);
        const float speed = stretcher->speed();
        if (speed != 0.0f)
            setTransportDirection(signOf(speed * appliedDirection_ * pitch_->currentPitch()));
        // The stretcher keeps its own history, so it asks only for the frames that are new.
        const uint32_t got = transport_->read(frames, list, frames);
        if (got < frames)
            silenceList(list, got, frames - got, kMonoFrameBytes);
        return std::min(got, frames);
    }

    if (studderSpeed_ != 1.0f) {
        float sign = pitch_->currentPitch() * studderSpeed_;
        if (tsRunning_)
            sign *= tempo_ * tempoBend_;
        setTransportDirection(signOf(sign));
        const uint32_t done = readStuddered(frames, list);
        mixTail(list, done);
        return done;
    }

    float direction = pitch_->currentPitch();
    Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
    if (pitchMode() == PitchMode::MotorizedScratch && scratchActive_) {
        if (tsRunning_ && stretcher)
            direction *= stretcher->speed();
    } else {
        direction *= appliedDirection_;
        if (tsRunning_ && stretcher)
            direction *= stretcher->speed();
    }
    setTransportDirection(signOf(direction));
    const uint32_t got = hqSelected_ ? stretchPullHq(frames, list) : stretchPull(frames, list);
    if (got < frames)
        silenceList(list, got, frames - got, kMonoFrameBytes);
    mixTail(list, got);
    return got;
}

uint32_t ZvAudioUnitPlayer::readStuddered(uint32_t frames, ZvBufferList* list) noexcept
{
    // A stopped deck reads silence (or its stop's fade) and stays where it stands: only frames
    // played count towards the studder's jumps.
    if (!transport_->playRequested())
        return transport_->read(frames, list, frames);
    ZvBufferList* view = inputList_->bufferList();
    uint32_t done = 0;
    while (done < frames) {
        assert(studderCounter_ >= 0 && studderCounter_ < kStudderFrames);
        const uint32_t piece = std::min<uint32_t>(frames - done, uint32_t(kStudderFrames - studderCounter_));
        const uint32_t count = std::min(view->count, list->count);
        for (uint32_t i = 0; i < count; ++i) {
            auto* data = static_cast<float*>(list->buffers[i].data);
            view->buffers[i].data = data ? data + done : nullptr;
            view->buffers[i].byteSize = data ? piece * uint32_t(sizeof(float)) : 0;
        }
        const uint32_t got = transport_->read(piece, view, piece);
        if (got == 0)
            break;
        done += got;
        studderCounter_ += int32_t(got);
        if (studderCounter_ >= kStudderFrames) {
            const auto back = static_cast<int32_t>(std::trunc((1.0 - std::fabs(double(studderSpeed_))) * double(kStudderFrames)));
            transport_->nudge(int64_t(studderAccumulator_) - back);
            if (studderAccumulator_ != 0) {
                studderAnchor_ = transport_->currentPosition() + kStudderFrames;
                studderAccumulator_ = 0;
            }
            studderCounter_ = 0;
        }
    }
    for (uint32_t i = 0; i < view->count; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
    return done;
}

// ---- Key lock

void ZvAudioUnitPlayer::resetStretchRecords() noexcept
{
    // Nothing stored: the next step starts the stretcher afresh and is heard at once.
    const uint32_t count = stretchData_.count();
    for (uint32_t c = 0; c < count; ++c) {
        TSDATA& record = stretchData_[c];
        record.pending = 0;
        record.buffered = 0;
        record.readOffset = 0;
        record.stage = 0;
        record.handshake = 0;
    }
    stretchPrimed_ = false;
}

void ZvAudioUnitPlayer::primeStretcher(Dsp::ZvTimeStretchBase* stretcher, uint32_t channels) noexcept
{
    const int64_t heard = transport_->currentPosition();
    const auto lead = int64_t(stretcher->startLead());
    assert(lead <= kStretchStartRoom);
    transport_->setPendingPosition(transportDirection_ < 0 ? heard + lead : heard - lead);
    stretcher->prime();
    resetStretchRecords();
    // The first step is made whole in this call, so that its output is there at once.
    for (uint32_t c = 0; c < channels; ++c)
        stretchData_[c].stagesPerStep = 0;
    storeSource_ = heard;
    storeRate_ = 0.0f;
    resetPending_ = false;
    stretchPrimed_ = true;
    // The transport's fade in falls in the frames the priming drops: the first frames heard
    // fade in here, from silence unless a tail of the sound before fades out.
    if (tailPosition_ >= kTailFrames) {
        stretchTail_->clear();
        tailPosition_ = 0;
    }
}

void ZvAudioUnitPlayer::noteStepSource(const Dsp::ZvTimeStretchBase* stretcher, int64_t from) noexcept
{
    // Also a step made as the transport stops goes on from the frames read before: its first
    // frames, a stop's tail, are heard and count.
    const int64_t direction = transportDirection_ < 0 ? -1 : 1;
    stepSource_ = from - direction * int64_t(stretcher->latency());
    stepRate_ = float(direction) * stretcher->absoluteSpeed();
}

int64_t ZvAudioUnitPlayer::heardPosition() const noexcept
{
    if (!transport_)
        return 0;
    // Until key lock starts afresh (at a jump, a start, a switch), its sound goes on from the
    // store; otherwise the transport reads what is heard.
    if (!tsRunning_ || !stretchPrimed_ || stretchData_.count() == 0)
        return transport_->currentPosition();
    return storeSource_ + std::llround(double(storeRate_) * double(stretchData_[0].readOffset));
}

int64_t ZvAudioUnitPlayer::reportedPosition() const noexcept
{
    // A deck sent somewhere is there.
    if (transport_ && transport_->jumpPending())
        return heardPosition();
    return playingPosition();
}

int64_t ZvAudioUnitPlayer::playingPosition() const noexcept
{
    const int64_t heard = heardPosition();
    // A standing deck is where it stands; a scratch or a studder sets its own pace.
    if (!transport_ || !pitch_ || !transport_->playRequested() || scratchActive_ || studderSpeed_ != 1.0f)
        return heard;
    // Under key lock the resampler's input is the store's, one frame for storeRate_ of the track.
    const bool stretched = tsRunning_ && stretchPrimed_ && stretchData_.count() != 0;
    const double rate = stretched ? double(storeRate_) : double(transportDirection_);
    return heard - std::llround(double(pitch_->inputAhead()) * rate);
}

int64_t ZvAudioUnitPlayer::nextStepHeard() const noexcept
{
    const Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
    if (!tsRunning_ || !stretchPrimed_ || !stretcher)
        return heardPosition();
    return transport_->currentPosition() - int64_t(transportDirection_) * int64_t(stretcher->latency());
}

void ZvAudioUnitPlayer::jumpHeard(int64_t frame) noexcept
{
    if (tsRunning_ && stretchPrimed_) {
        if (Dsp::ZvTimeStretchBase* stretcher = selectedStretcher())
            takeStretchTail(stretcher, hqSelected_, stretchData_.count());
        resetStretchRecords();
    }
    transport_->setPendingPosition(frame);
}

void ZvAudioUnitPlayer::handOverToDirect() noexcept
{
    Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
    if (!tsRunning_ || !stretchPrimed_ || !stretcher)
        return;
    // The transport's own crossfade would fade out what it read ahead, not what is heard.
    const int64_t heard = heardPosition();
    takeStretchTail(stretcher, hqSelected_, stretchData_.count());
    transport_->moveTo(heard);
    resetStretchRecords();
}

void ZvAudioUnitPlayer::takeDirectTail() noexcept
{
    if (!transport_->playRequested() || tailPosition_ < kTailFrames)
        return;
    const int64_t at = transport_->currentPosition();
    transport_->read(kTailFrames, stretchTail_->bufferList(), kTailFrames);
    transport_->setPendingPosition(at);
    tailPosition_ = 0;
}

void ZvAudioUnitPlayer::finishSpeedHandover() noexcept
{
    if (!speedHandover_)
        return;
    speedHandover_ = false;
    if (!scratchActive_)
        pitch_->setPitch(resamplerSyncSpeed(), true);
}

void ZvAudioUnitPlayer::takeStretchTail(Dsp::ZvTimeStretchBase* stretcher, bool highQuality,
                                        uint32_t channels) noexcept
{
    TSDATA* records = stretchData_.data();
    ZvBufferList* tail = stretchTail_->bufferList();
    const uint32_t count = std::min(channels, tail->count);
    const float* window = transport_->fadeWindow();
    // A tail still fading out goes on fading out under the new one.
    const uint32_t under = tailPosition_;
    uint32_t taken = 0;
    // One step's stages at most make more once the store runs out.
    for (int32_t turns = 0; taken < kTailFrames && turns <= kMaxStages;) {
        const auto available = uint32_t(std::max(records[0].buffered, 0));
        if (available == 0) {
            runStretchStageOnce(stretcher, highQuality, channels);
            ++turns;
            continue;
        }
        const uint32_t frames = std::min(kTailFrames - taken, available);
        for (uint32_t c = 0; c < count; ++c) {
            auto* out = static_cast<float*>(tail->buffers[c].data);
            const float* from = records[c].store + records[c].readOffset;
            for (uint32_t i = 0; i < frames; ++i) {
                const uint32_t t = taken + i;
                const uint32_t u = under + t;
                out[t] = u < kTailFrames ? from[i] * window[u] + out[u] * window[kTailFrames + u] : from[i];
            }
        }
        for (uint32_t c = 0; c < channels; ++c) {
            records[c].readOffset += int32_t(frames);
            records[c].buffered -= int32_t(frames);
        }
        taken += frames;
    }
    for (uint32_t c = 0; c < count; ++c) {
        auto* out = static_cast<float*>(tail->buffers[c].data);
        for (uint32_t t = taken; t < kTailFrames; ++t) {
            const uint32_t u = under + t;
            out[t] = u < kTailFrames ? out[u] * window[kTailFrames + u] : 0.0f;
        }
    }
    tailPosition_ = 0;
}

void ZvAudioUnitPlayer::stopStretchedSound(Dsp::ZvTimeStretchBase* stretcher, bool highQuality,
                                           uint32_t channels) noexcept
{
    takeStretchTail(stretcher, highQuality, channels);
    const int64_t stand = heardPosition();
    resetStretchRecords();
    transport_->setPendingPosition(stand);
}

void ZvAudioUnitPlayer::mixTail(ZvBufferList* list, uint32_t frames) noexcept
{
    if (tailPosition_ >= kTailFrames || !stretchTail_ || frames == 0)
        return;
    const ZvBufferList* tail = stretchTail_->bufferList();
    const float* window = transport_->fadeWindow();
    const uint32_t from = tailPosition_;
    const uint32_t k = std::min(frames, kTailFrames - from);
    const uint32_t count = std::min(list->count, tail->count);
    for (uint32_t b = 0; b < count; ++b) {
        auto* out = static_cast<float*>(list->buffers[b].data);
        const auto* old = static_cast<const float*>(tail->buffers[b].data);
        if (!out || !old)
            continue;
        const uint32_t n = std::min(k, list->buffers[b].byteSize / uint32_t(sizeof(float)));
        for (uint32_t i = 0; i < n; ++i)
            out[i] = out[i] * window[from + i] + old[from + i] * window[kTailFrames + from + i];
    }
    tailPosition_ = from + k;
}

void ZvAudioUnitPlayer::readSilenced(uint32_t frames, ZvBufferList* list, uint32_t remaining) noexcept
{
    ZvBufferList* view = inputList_->bufferList();
    const uint32_t count = std::min(view->count, list->count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* data = static_cast<float*>(list->buffers[i].data);
        // The resampler's ring holds more than it asks for: the frames asked for are silenced.
        const uint32_t capacity = std::min<uint32_t>(frames, list->buffers[i].byteSize / sizeof(float));
        const uint32_t r = std::min(remaining, capacity);
        view->buffers[i].data = data ? data + (capacity - r) : nullptr;
        view->buffers[i].byteSize = data ? r * uint32_t(sizeof(float)) : 0;
    }
    resetPending_ = true;
    transport_->read(remaining, view, remaining);
    for (uint32_t i = 0; i < count; ++i) {
        if (view->buffers[i].data)
            std::memset(view->buffers[i].data, 0, view->buffers[i].byteSize);
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
}

void ZvAudioUnitPlayer::runStretchStage(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, int32_t stages,
                                        int32_t stage) noexcept
{
    const uint32_t channels = stretcher->channelCount();
    ZvBufferList* output = stretchOutput_->bufferList();
    if (stages <= 1) {
        const int64_t from = transport_->currentPosition();
        const uint32_t produced = stretcher->process(0, output);
        stretchData_[0].produced = int32_t(produced);
        noteStepSource(stretcher, from);
        return;
    }
    assert(stages <= kMaxStages && stage >= 0 && stage < stages);
    const uint8_t operations = highQuality ? kHighQualityStages[stages][stage] : kStandardStages[stages][stage];
    if (operations & kPrepare) {
        const int64_t from = transport_->currentPosition();
        stretchData_[0].produced = int32_t(stretcher->prepareStep());
        noteStepSource(stretcher, from);
    }
    if (operations & kAnalyse)
        stretcher->analyseChannels(0, channels);
    if (operations & kFindPeaks)
        stretcher->findPeaks(0, channels);
    if (operations & kTrackPeaks)
        stretcher->trackPeaks(0, channels);
    if ((operations & kLockPhases) && highQuality)
        static_cast<Dsp::ZvHqTimeStretch*>(stretcher)->lockPhases();
    if (operations & kTranspose)
        stretcher->transposeChannels(0, channels);
    if (operations & kSynthesise)
        stretcher->synthesiseChannels(output, 0, channels);
}

ZvAudioUnitPlayer::StretchRoute ZvAudioUnitPlayer::stretchRoute(const ZvBufferList* list) noexcept
{
    const uint32_t channels = std::min<uint32_t>(stretchData_.count(), list->count);
    for (;;) {
        if (!(tsRunning_ && staggerCounter_ >= 0)) {
            // Key lock starts at this deck's stagger slot, so that the decks do not all start
            // their steps in the same render call.
            if (tsEnabled_ && staggerCounter_ == stretchSlot_) {
                tsRunning_ = true;
                resetStretchRecords();
                takeDirectTail();
                finishSpeedHandover();
                if (!keyScratchDisabled_)
                    pitch_->setValueQueueEnabled(false);
                continue;
            }
            return StretchRoute::Direct;
        }
        if (channels == 0)
            return StretchRoute::Direct;
        if (stretchData_[0].stage == 0) {
            // Between steps key lock may stop, and the quality may change.
            if (!tsEnabled_) {
                Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
                if (stretchPrimed_ && stretcher && !transport_->playRequested())
                    stopStretchedSound(stretcher, hqSelected_, channels);
                handOverToDirect();
                tsRunning_ = false;
                resetStretchRecords();
                finishSpeedHandover();
                if (!scratchActive_)
                    setPitchMode(PitchMode::MouseScratch);
                pitch_->setValueQueueEnabled(true);
                continue;
            }
            if (hqSelected_ != hqRequested_ && stretchPrimed_) {
                // The other stretcher starts afresh from what is heard.
                jumpHeard(heardPosition());
            }
            hqSelected_ = hqRequested_;
        }
        return hqSelected_ ? StretchRoute::HighQuality : StretchRoute::Standard;
    }
}

uint32_t ZvAudioUnitPlayer::stretchPull(uint32_t frames, ZvBufferList* list) noexcept
{
    switch (stretchRoute(list)) {
    case StretchRoute::Direct:
        return transport_->read(frames, list, frames);
    case StretchRoute::HighQuality:
        return stretchPullHq(frames, list);
    case StretchRoute::Standard:
        break;
    }
    return pullThroughStretcher(stretch_.get(), false, frames, list);
}

uint32_t ZvAudioUnitPlayer::stretchPullHq(uint32_t frames, ZvBufferList* list) noexcept
{
    switch (stretchRoute(list)) {
    case StretchRoute::Direct:
        return transport_->read(frames, list, frames);
    case StretchRoute::Standard:
        return stretchPull(frames, list);
    case StretchRoute::HighQuality:
        break;
    }
    return pullThroughStretcher(hqStretch_.get(), true, frames, list);
}

bool ZvAudioUnitPlayer::planStretchStep(Dsp::ZvTimeStretchBase* stretcher, uint32_t frames, uint32_t channels) noexcept
{
    TSDATA* records = stretchData_.data();
    if (bufferSizeChanged_ || renderSize_ == 0) {
        renderSize_ = std::max<uint32_t>(frames, 1);
        bufferSizeChanged_ = false;
    }
    // A step spread over as many render calls as its hop covers; whole when the caller wants
    // more than the store holds.
    int32_t stages = int32_t(stretcher->hopSize() / renderSize_);
    if (stages > 1 && int32_t(frames) > records[0].buffered)
        stages = 0;
    stages = std::min(stages, kMaxStages);
    const bool small = renderSize_ < uint32_t(kSmallBufferFrames);
    for (uint32_t c = 0; c < channels; ++c) {
        records[c].stagesPerStep = stages;
        records[c].smallBuffer = small ? 1 : 0;
    }
    stretcher->setSpeed(baseTempo_ * tempo_ * tempoBend_ * syncTempoFactor_);
    stretcher->setTranspose(transposeRatio_);
    return transport_->playRequested();
}

void ZvAudioUnitPlayer::runStretchStageOnce(Dsp::ZvTimeStretchBase* stretcher, bool highQuality,
                                            uint32_t channels) noexcept
{
    TSDATA* records = stretchData_.data();
    const int32_t stages = records[0].stagesPerStep;
    const int32_t stage = records[0].stage;
    const bool last = stages <= 1 || stage >= stages - 1;
    // The step's last stage overwrites the stretcher's output: only once the store is empty.
    if (last && records[0].buffered != 0)
        return;
    // A stop's reset is done by the priming that starts the next step (primeStretcher).
    assert(!resetPending_);
    runStretchStage(stretcher, highQuality, stages, std::max(stage, 0));
    if (!last) {
        for (uint32_t c = 0; c < channels; ++c)
            records[c].stage = stage + 1;
        return;
    }
    storeSource_ = stepSource_;
    storeRate_ = stepRate_;
    // The step is done: its output becomes every channel's store.
    const int32_t produced = std::clamp(records[0].produced, 0, int32_t(kStretchStoreFrames));
    const ZvBufferList* output = stretchOutput_->bufferList();
    for (uint32_t c = 0; c < channels; ++c) {
        const auto* hop = c < output->count ? static_cast<const float*>(output->buffers[c].data) : nullptr;
        if (hop)
            std::memcpy(records[c].store, hop, size_t(produced) * sizeof(float));
        else
            std::memset(records[c].store, 0, size_t(produced) * sizeof(float));
        records[c].readOffset = 0;
        records[c].buffered = produced;
        records[c].stage = 0;
    }
}

uint32_t ZvAudioUnitPlayer::pullThroughStretcher(Dsp::ZvTimeStretchBase* stretcher, bool highQuality, uint32_t frames,
                                                 ZvBufferList* list) noexcept
{
    const uint32_t channels = std::min<uint32_t>(stretchData_.count(), list->count);
    TSDATA* records = stretchData_.data();
    for (uint32_t c = 0; c < channels; ++c)
        records[c].output = static_cast<float*>(list->buffers[c].data);

    if (stretchPrimed_ && !transport_->playRequested())
        stopStretchedSound(stretcher, highQuality, channels);
    if (records[0].stage == 0 && !planStretchStep(stretcher, frames, channels)) {
        // Stopped at a step boundary: the input the stretcher would have taken is read and
        // silenced, and the stretcher starts afresh.
        if (resetPending_)
            return transport_->read(frames, list, frames);
        readSilenced(frames, list, frames);
        return frames;
    }
    if (!stretchPrimed_)
        primeStretcher(stretcher, channels);

    uint32_t wanted = frames;
    uint32_t delivered = 0;
    while (wanted > 0) {
        runStretchStageOnce(stretcher, highQuality, channels);
        const uint32_t available = uint32_t(std::max(records[0].buffered, 0));
        const uint32_t count = std::min(wanted, available);
        // A caller that wants more than its planned share gets the step's remaining stages now
        // rather than a gap; only a whole step that made nothing ends the call.
        if (count == 0 && records[0].stage != 0)
            continue;
        if (count == 0)
            break;
        for (uint32_t c = 0; c < channels; ++c)
            deliverFromStore(records[c], delivered, count);
        wanted -= count;
        delivered += count;
    }
    return delivered;
}

void ZvAudioUnitPlayer::deliverFromStore(TSDATA& record, uint32_t offset, uint32_t count) noexcept
{
    assert(record.readOffset >= 0 && uint32_t(record.readOffset) + count <= kStretchStoreFrames);
    if (record.output)
        std::memcpy(record.output + offset, record.store + record.readOffset, count * sizeof(float));
    record.readOffset += int32_t(count);
    record.buffered -= int32_t(count);
}

int64_t ZvAudioUnitPlayer::snappedLoopPoint() noexcept
{
    const int64_t loopPoint = transportDirection_ >= 0 ? transport_->loopStart() : transport_->loopEnd();
    return transport_->quantizedJumpTarget(loopPoint, transport_->currentPosition(), lockedLineShift());
}

} // namespace Zelvora::AudioUnit
