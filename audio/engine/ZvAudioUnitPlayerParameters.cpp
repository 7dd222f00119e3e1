// The deck player's parameters 0-49 (global scope): what each answers and what setting it does
// to the unit, its transport, resampler, stretchers and the master clock.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/codecs/ZvDecoderCache.h"
#include "audio/dsp/ZvPitch.h"
#include "audio/dsp/ZvTimeStretch.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::AudioUnit {

namespace {

int64_t trunc64(float value) noexcept
{
    if (!(std::fabs(value) < 9.0e18f))
        return 0;
    return static_cast<int64_t>(value);
}

} // namespace

bool ZvAudioUnitPlayer::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != kZvAudioUnitScopeGlobal || !value)
        return false;
    Lock guard(renderLock_);
    return readParameter(id, element, value);
}

bool ZvAudioUnitPlayer::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (scope != kZvAudioUnitScopeGlobal)
        return false;
    Lock guard(renderLock_);
    return writeParameter(id, element, value);
}

Dsp::ZvTimeStretchBase* ZvAudioUnitPlayer::selectedStretcher() const noexcept
{
    if (hqSelected_)
        return hqStretch_.get();
    return stretch_.get();
}

int64_t ZvAudioUnitPlayer::halfBeatSnap(int64_t target, int64_t from) const noexcept
{
    const int32_t fpb = transport_ ? transport_->beatLength() : 0;
    if (fpb <= 0)
        return target;
    const double half = double(fpb) * 0.5;
    const double diff = double(target - from);
    const auto k = static_cast<int64_t>(diff < 0.0 ? std::trunc(diff / half - 0.5) : std::trunc(diff / half + 0.5));
    return static_cast<int64_t>(half * double(k)) + from;
}

bool ZvAudioUnitPlayer::readParameter(uint32_t id, uint32_t element, float* value)
{
    const bool started = bool(transport_) && bool(pitch_);
    switch (id) {
    case PlayUnitParameter_Position:
        if (!started)
            *value = 0.0f;
        else if (studderSpeed_ == 1.0f)
            *value = static_cast<float>(transport_->currentPosition() + int64_t(stretchLatency_));
        else
            *value = static_cast<float>(studderAnchor_);
        return true;
    case PlayUnitParameter_Tempo:
        *value = tempo_;
        return true;
    case PlayUnitParameter_TempoBend:
        *value = tempoBend_;
        return true;
    case PlayUnitParameter_Pitch:
        *value = pitchValue_;
        return true;
    case PlayUnitParameter_PitchBend:
        *value = pitchBend_;
        return true;
    case PlayUnitParameter_ClockTempo:
        if (!clock_ || clockElement_ < 0)
            return false;
        return clock_->getParameter(ZvAudioUnitClock::kParameterUserValue, kZvAudioUnitScopeGlobal,
                                    uint32_t(clockElement_), value);
    case PlayUnitParameter_ClockSlot:
        *value = float(clockElement_);
        return true;
    case PlayUnitParameter_Studder:
        *value = studderSpeed_;
        return true;
    case PlayUnitParameter_StudderStep:
        *value = float(studderAccumulator_);
        return true;
    case PlayUnitParameter_Transpose:
        *value = 12.0f * std::log2(transposeRatio_);
        return true;
    case PlayUnitParameter_JogScratchMode:
        *value = jogScratchMode_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_JogScratch:
        *value = started && pitch_->mode() == 0 && scratchActive_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_MotorizedScratch:
        *value = started && (pitch_->mode() == 1 || pitch_->mode() == 2) && scratchActive_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_MouseScratch:
        *value = started && pitch_->mode() == 3 && scratchActive_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_VinylScratch:
        *value = started && pitch_->mode() == 4 && scratchActive_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_ScratchActive:
        *value = started && scratchActive_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_VinylScratchSpeed:
        *value = vinylSpeed();
        return true;
    case PlayUnitParameter_ScratchPosition:
        *value = scratchTarget_;
        return true;
    case PlayUnitParameter_Run:
        *value = started && transport_->playRequested() ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_PlayMode:
        *value = float(playMode_);
        return true;
    case PlayUnitParameter_LoopStart:
        *value = started ? float(transport_->loopStart()) : 0.0f;
        return true;
    case PlayUnitParameter_LoopEnd:
        *value = started ? float(transport_->loopEnd()) : 0.0f;
        return true;
    case PlayUnitParameter_BeatGridPhase:
        *value = started ? transport_->beatOffset() : 0.0f;
        return true;
    case PlayUnitParameter_FramesPerBeat:
        *value = started ? float(transport_->beatLength()) : 0.0f;
        return true;
    case PlayUnitParameter_SyncToMaster:
        *value = syncToMaster_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_SyncCorrection:
        *value = syncToMaster_ ? syncCorrection_ : 0.0f;
        return true;
    case PlayUnitParameter_PhaseLock:
        *value = phaseLockPending_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_OutputGainDb:
        *value = outputGain_ == 0.0f ? -70.0f : amplitudeToDecibels(outputGain_);
        return true;
    case PlayUnitParameter_ReSync:
        *value = resyncPending_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_NearestBeat:
        if (!started) {
            *value = 0.0f;
            return true;
        }
        if (element == 1)
            *value = float(transport_->snapToBeat(trunc64(*value)));
        else
            *value = float(transport_->snapToBeat(transport_->currentPosition() + int64_t(stretchLatency_)));
        return true;
    case PlayUnitParameter_MixOutPosition: {
        if (!started) {
            *value = 0.0f;
            return true;
        }
        const double lead = double(format_.sampleRate) * double(mixOutLead_.load());
        const double from = std::max(0.0, double(transport_->frameCount()) - lead) + double(stretchLatency_);
        *value = float(transport_->snapToBeat(static_cast<int64_t>(from)));
        return true;
    }
    case PlayUnitParameter_Direction:
        *value = float(direction_);
        return true;
    case PlayUnitParameter_BaseTempo:
        *value = baseTempo_;
        return true;
    case PlayUnitParameter_JogSpeed:
        *value = jogSpeed_;
        return true;
    case PlayUnitParameter_KeyScratchDisabled:
        *value = keyScratchDisabled_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_ScratchInertia:
        *value = scratchInertia_;
        return true;
    case PlayUnitParameter_ScratchMuteRev:
        *value = started && scratchMuteRev_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_TimeStretchEnabled:
        *value = tsEnabled_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_HqTimeStretch:
        *value = hqRequested_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_QuantizeDisabled:
        *value = quantizeDisabled_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_PitchFade:
        *value = started ? pitch_->fadeStep() : 0.0f;
        return true;
    case PlayUnitParameter_PitchFadeLevel:
        *value = started ? pitch_->fadeLevel() : 0.0f;
        return true;
    case PlayUnitParameter_TotalFrames:
        *value = started ? float(transport_->frameCount()) : 0.0f;
        return true;
    case PlayUnitParameter_VolumeSwitch:
        *value = element == 0 ? volumeTarget_ : element == 1 ? volumeStep_ : 0.0f;
        return true;
    case PlayUnitParameter_IsLoaded:
        *value = decompressor_ && decompressor_->isLoaded() ? 1.0f : 0.0f;
        return true;
    default:
        *value = 0.0f;
        return false;
    }
}

bool ZvAudioUnitPlayer::writeParameter(uint32_t id, uint32_t element, float value)
{
    const bool started = bool(transport_) && bool(pitch_);
    // Ids that work on the transport or the resampler are refused on a unit not started.
    switch (id) {
    case PlayUnitParameter_Position:
    case PlayUnitParameter_Pitch:
    case PlayUnitParameter_PitchBend:
    case PlayUnitParameter_Studder:
    case PlayUnitParameter_StudderStep:
    case PlayUnitParameter_JogScratch:
    case PlayUnitParameter_MotorizedScratch:
    case PlayUnitParameter_MouseScratch:
    case PlayUnitParameter_VinylScratch:
    case PlayUnitParameter_VinylScratchSpeed:
    case PlayUnitParameter_VinylSpeedPacket:
    case PlayUnitParameter_JumpBeats:
    case PlayUnitParameter_Run:
    case PlayUnitParameter_LoopStart:
    case PlayUnitParameter_LoopEnd:
    case PlayUnitParameter_JogSpeed:
    case PlayUnitParameter_ScratchMuteRev:
    case PlayUnitParameter_TimeStretchEnabled:
    case PlayUnitParameter_PitchFade:
        if (!started)
            return false;
        break;
    default:
        break;
    }

    switch (id) {
    case PlayUnitParameter_Position:
        seekTo(value);
        return true;
    case PlayUnitParameter_Tempo:
        tempo_ = std::clamp(value, -4.0f, 4.0f);
        jogCountdown_ = 100;
        realignScratch_ = true;
        if (tsEnabled_)
            reportEffectiveTempo();
        return true;
    case PlayUnitParameter_TempoBend:
        tempoBend_ = std::clamp(value, -4.0f, 4.0f);
        return true;
    case PlayUnitParameter_Pitch:
    case PlayUnitParameter_PitchBend:
    case PlayUnitParameter_JogSpeed:
        setPitchFamily(id, element, value);
        return true;
    case PlayUnitParameter_Studder:
        setStudder(value);
        return true;
    case PlayUnitParameter_StudderStep:
        if (transport_->mode() != Audio::ZvTransport::kModePlay)
            transport_->setMode(Audio::ZvTransport::kModePlay);
        studderAccumulator_ += static_cast<int32_t>(std::trunc(value));
        return true;
    case PlayUnitParameter_Transpose: {
        const float semitones = std::clamp(value, -96.0f, 24.0f);
        transposeRatio_ = std::pow(2.0f, semitones / 12.0f);
        return true;
    }
    case PlayUnitParameter_JogScratchMode: {
        const bool on = value == 1.0f;
        if (on == jogScratchMode_)
            return true;
        jogScratchMode_ = value > 0.0f;
        if (jogScratchMode_) {
            smoothingCoefficient_ = 0.75f;
        } else {
            smoothingCoefficient_ = 0.995f;
            jogSpeed_ = pitchValue_ - 1.0f;
        }
        return true;
    }
    case PlayUnitParameter_JogScratch:
    case PlayUnitParameter_MotorizedScratch:
    case PlayUnitParameter_MouseScratch:
    case PlayUnitParameter_VinylScratch:
        changeScratchMode(id, element, value);
        return true;
    case PlayUnitParameter_VinylScratchSpeed:
        setVinylSpeed(element, value);
        return true;
    case PlayUnitParameter_VinylSpeedPacket:
        if (keyScratchPath())
            writeParameter(PlayUnitParameter_BaseTempo, element, value);
        else
            pitch_->queueValue(value);
        return true;
    case PlayUnitParameter_ScratchPosition:
        scratchTarget_ = std::max(0.0f, value);
        if (value == -1.0f && !tsRunning_)
            scratchRelease_ = true;
        return true;
    case PlayUnitParameter_AddToScratchPosition:
        if (tsRunning_)
            scratchTarget_ += tempo_ * value * tempoBend_;
        else
            scratchTarget_ += pitchBend_ * value;
        return true;
    case PlayUnitParameter_JumpBeats: {
        const int32_t fpb = transport_->beatLength();
        if (value != 0.0f && fpb != 0)
            transport_->nudge(static_cast<int64_t>(std::trunc(double(fpb) * double(value))));
        return true;
    }
    case PlayUnitParameter_Run:
        if (syncToMaster_ && !quantizeDisabled_ && value == 1.0f)
            gentleGainFrames_ = 441000;
        transport_->setPlaying(value != 0.0f, false);
        return true;
    case PlayUnitParameter_PlayMode:
        setPlayMode(value);
        return true;
    case PlayUnitParameter_LoopStart:
        transport_->setLoopStart(trunc64(value));
        return true;
    case PlayUnitParameter_LoopEnd:
        transport_->setLoopEnd(trunc64(value));
        return true;
    case PlayUnitParameter_PinBlock:
        if (value >= 0.0f && cache_)
            cache_->pinBlockAt(trunc64(value));
        return true;
    case PlayUnitParameter_UnpinBlock:
        if (value >= 0.0f && cache_)
            cache_->unpinBlockAt(trunc64(value));
        return true;
    case PlayUnitParameter_BeatGridPhase:
        if (transport_)
            transport_->setBeatOffset(value);
        fastGainFrames_ = 44100;
        return true;
    case PlayUnitParameter_SyncToMaster:
        syncToMaster_ = value == 1.0f;
        return true;
    case PlayUnitParameter_PhaseLock:
        phaseLockPending_ = value == 1.0f;
        return true;
    case PlayUnitParameter_OutputGainDb:
        outputGain_ = static_cast<float>(std::pow(10.0, double(value) * 0.05));
        if (pitch_)
            pitch_->setGain(value <= -70.0f ? 0.0f : outputGain_);
        return true;
    case PlayUnitParameter_ReSync:
        resyncPending_ = value == 1.0f;
        return true;
    case PlayUnitParameter_Direction: {
        const auto d = static_cast<int32_t>(std::trunc(std::clamp(value, -1.0f, 1.0f)));
        if (d != direction_) {
            smoothingFloor_ = 0.05f;
            smoothingCoefficient_ = 0.9f;
        }
        direction_ = d;
        return true;
    }
    case PlayUnitParameter_BaseTempo:
        baseTempo_ = std::clamp(value, -4.0f, 4.0f);
        return true;
    case PlayUnitParameter_KeyScratchDisabled:
        keyScratchDisabled_ = value > 0.0f;
        if (pitch_)
            pitch_->setValueQueueEnabled(keyScratchDisabled_);
        return true;
    case PlayUnitParameter_ScratchInertia:
        scratchInertia_ = std::clamp(value, 0.0f, 2.0f);
        return true;
    case PlayUnitParameter_ScratchMuteRev:
        scratchMuteRev_ = value > 0.0f;
        pitch_->setFilterIndexDecay(scratchMuteRev_);
        return true;
    case PlayUnitParameter_TimeStretchEnabled:
        switchTimeStretch(value);
        return true;
    case PlayUnitParameter_HqTimeStretch:
        hqRequested_ = value == 1.0f;
        if (!tsRunning_)
            hqSelected_ = hqRequested_;
        return true;
    case PlayUnitParameter_QuantizeDisabled:
        // The transport keeps no quantize switch of its own; the unit's flag steers every snap.
        quantizeDisabled_ = value > 0.0f;
        return true;
    case PlayUnitParameter_PitchFade:
        if (studderSpeed_ == 1.0f)
            pitch_->startFade(value);
        return true;
    case PlayUnitParameter_VolumeSwitch:
        if (element == 0)
            volumeTarget_ = value == 0.0f ? 0.0f : 1.0f;
        else if (element == 1)
            volumeStep_ = (1.0f - std::min(std::fabs(value), 1.0f)) * 0.00078125f * 10.0f + 0.0015625f;
        return true;
    default:
        return false;
    }
}

void ZvAudioUnitPlayer::seekTo(float frame)
{
    const int64_t latency = stretchLatency_;
    if (syncToMaster_ && transport_->playRequested() &&
        (trunc64(frame) == transport_->loopStart() || trunc64(frame) == transport_->loopEnd())) {
        if (clock_ && bpm_.load() != 0.0f) {
            realignPending_ = true;
            scratchTarget_ = float(transport_->currentPosition());
        }
        return;
    }
    const float request = std::max(0.0f, frame - float(latency));
    int64_t target = trunc64(request);
    if (transport_->playRequested() && !quantizeDisabled_ && bpm_.load() != 0.0f && !scratchActive_ &&
        transport_->beatLength() != 0) {
        const int64_t snapped = transport_->snapToBeat(trunc64(request));
        target = halfBeatSnap(snapped, transport_->currentPosition());
    }
    transport_->setPendingPosition(target);
    scratchTarget_ = float(transport_->currentPosition());
}

void ZvAudioUnitPlayer::setStudder(float value)
{
    appliedDirection_ = 1.0f;
    direction_ = 1;
    if (!transport_->playRequested() && studderSpeed_ == 1.0f && value == 0.0f) {
        transport_->setPendingPosition(transport_->currentPosition() - kStudderFrames);
        studderAccumulator_ = 0;
    }
    studderSpeed_ = value;
    if (value == 0.0f)
        studderAccumulator_ = 0;
    if (value == 1.0f)
        studderCounter_ = 0;
    else if (transport_->mode() != Audio::ZvTransport::kModePlay)
        transport_->setMode(Audio::ZvTransport::kModePlay);
}

void ZvAudioUnitPlayer::setPitchFamily(uint32_t id, uint32_t element, float value)
{
    value = std::clamp(value, -40.0f, 40.0f);
    const int32_t mode = pitch_->mode();
    if (id == PlayUnitParameter_JogSpeed) {
        jogSpeed_ = value;
        if (value == 1.0f && tsSuspended_) {
            tsSuspended_ = false;
            writeParameter(PlayUnitParameter_TimeStretchEnabled, 0, 1.0f);
        }
        reportEffectiveTempo();
    } else if (id == PlayUnitParameter_PitchBend && element == 2) {
        jogSpeed_ = 1.0f;
        pitchBend_ = 1.0f;
        pitch_->setSpeedFactor(value);
        scratchTarget_ = float(transport_->currentPosition());
    } else if (id == PlayUnitParameter_PitchBend) {
        pitchBend_ = value;
        if (scratchActive_ && mode == 1 && !jogScratchMode_) {
            jogSpeed_ = pitchValue_ * pitchBend_;
            smoothingCoefficient_ = 0.995f;
        }
        if (std::fabs(pitchBend_) == 1.0f)
            pitch_->setGain(outputGain_);
        else if (std::fabs(pitchBend_) > 5.0f)
            pitch_->setGain(outputGain_ * 0.3f);
    } else {
        pitchValue_ = value;
        if (scratchActive_ && mode == 4)
            pitch_->setSpeedFactor(pitchValue_);
        if (scratchActive_ && mode == 1 && !jogScratchMode_) {
            jogCountdown_ = 100;
            jogSpeed_ = pitchValue_ - 1.0f;
            smoothingCoefficient_ = 0.995f;
        }
        reportEffectiveTempo();
    }

    const float product = jogSpeed_ * pitchValue_ * pitchBend_;
    const bool bendImmediate = id == PlayUnitParameter_PitchBend && pitchBend_ > 0.8f;
    if (!transport_->playRequested())
        pitch_->setPitch(product, true);
    else if ((id == PlayUnitParameter_PitchBend && element == 1) || scratchActive_) {
        if (scratchActive_ && mode == 2 && !(id == PlayUnitParameter_PitchBend && element == 1))
            pitch_->setPitch(jogSpeed_ * pitchBend_, bendImmediate);
        else
            pitch_->setPitch(product, false);
    } else
        pitch_->setPitch(product, bendImmediate);
}

void ZvAudioUnitPlayer::changeScratchMode(uint32_t id, uint32_t element, float value)
{
    const bool on = value == 1.0f;
    if (value == 0.0f && pitch_->mode() == 4 && !keyScratchPath()) {
        pitchValue_ = pitch_->speedFactor() * pitch_->currentPitch();
        pitch_->setPitch(pitchValue_, true);
    }
    if (on == scratchActive_)
        return;
    if (id != PlayUnitParameter_MotorizedScratch && transport_->mode() == Audio::ZvTransport::kModeReverseRoll) {
        transport_->setMode(Audio::ZvTransport::kModePlay);
        playMode_ = 0;
    }
    scratchDifference_ = 0;
    holdCounter_ = 0;
    scratchActive_ = value > 0.0f;
    if (!scratchActive_)
        pitch_->setSpeedFactor(1.0f);
    int32_t mode = 3;
    switch (id) {
    case PlayUnitParameter_JogScratch:
        mode = 0;
        break;
    case PlayUnitParameter_MotorizedScratch:
        if (element == 1) {
            mode = 2;
        } else {
            jogSpeed_ = 0.0f;
            mode = 1;
        }
        break;
    case PlayUnitParameter_MouseScratch:
        mode = 3;
        break;
    default:
        pitch_->setValueQueueEnabled(keyScratchPath() ? false : scratchActive_);
        mode = 4;
        break;
    }
    pitch_->setMode(mode);

    if (keyScratchPath()) {
        if (Dsp::ZvTimeStretchBase* stretcher = selectedStretcher())
            stretcher->startFade(scratchActive_ && scratchMuteRev_ ? 1 : 0);
    } else if (tsRunning_ && keyScratchDisabled_ && scratchActive_ && (mode == 3 || mode == 0)) {
        tsSuspended_ = true;
        writeParameter(PlayUnitParameter_TimeStretchEnabled, 0, 0.0f);
    } else {
        pitch_->setFilterIndexDecay(scratchActive_ && scratchMuteRev_);
    }
    if (scratchActive_) {
        scratchTarget_ = float(transport_->currentPosition());
        lastScratchTarget_ = scratchTarget_;
    } else {
        reportEffectiveTempo();
    }
}

void ZvAudioUnitPlayer::setVinylSpeed(uint32_t element, float value)
{
    const int32_t mode = pitch_->mode();
    if (mode == 2 && element == 1) {
        writeParameter(PlayUnitParameter_JogSpeed, 0, value);
        pitch_->setPitch(value, true);
        if (value == 0.0f)
            scratchActive_ = true;
    } else if (scratchActive_ && mode == 2) {
        if (keyScratchPath()) {
            writeParameter(PlayUnitParameter_BaseTempo, element, value);
            if (jogSpeed_ != 1.0f)
                writeParameter(PlayUnitParameter_JogSpeed, 0, 1.0f);
        } else {
            writeParameter(PlayUnitParameter_JogSpeed, element, value);
        }
    }
}

float ZvAudioUnitPlayer::vinylSpeed() const
{
    if (!pitch_)
        return 1.0f;
    const int32_t mode = pitch_->mode();
    if (!scratchActive_ || (mode != 2 && mode != 4))
        return 1.0f;
    if (keyScratchPath())
        return baseTempo_;
    if (mode == 4) {
        const float current = pitch_->currentPitch();
        return current != 0.0f ? pitch_->speedFactor() * current : pitch_->speedFactor();
    }
    return jogSpeed_;
}

void ZvAudioUnitPlayer::setPlayMode(float value)
{
    if (!transport_)
        return;
    if (value == 2.0f) {
        transport_->resetLoopProgress();
        // The transport itself notes a start before the loop end when it takes loop mode.
    }
    if (value == 3.0f) {
        direction_ = 1;
        appliedDirection_ = 1.0f;
    }
    playMode_ = static_cast<int32_t>(std::trunc(value));
}

void ZvAudioUnitPlayer::switchTimeStretch(float value)
{
    jogSpeed_ = 1.0f;
    baseTempo_ = 1.0f;
    const bool on = value > 0.0f;
    const int64_t latency = Dsp::kZvTimeStretchLatency;
    if (!transport_->playRequested()) {
        const int64_t position = transport_->currentPosition();
        if (on && !tsEnabled_)
            transport_->setPendingPosition(std::max<int64_t>(position - latency, 0));
        else if (!on && tsEnabled_ && position >= latency)
            transport_->setPendingPosition(position + latency);
    }
    tsEnabled_ = on;
    stretchLatency_ = on ? uint32_t(latency) : 0;
    reportEffectiveTempo();
}

} // namespace Zelvora::AudioUnit
