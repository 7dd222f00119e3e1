// The deck player's render cycle on the audio thread: scheduled parameters at slice
// boundaries, the speed of each slice, beat sync to the master clock, the studder anchor, the
// resampler pulling the input side, and the click-free volume switch.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/dsp/ZvPitch.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvTransport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;

namespace {

// Tempos are compared to a hundredth of a beat per minute.
constexpr double kTempoResolution = 100.00499725341797;
constexpr float kStandardHopFrames = 938.0f;
// Each of the deck's buffers holds one channel of floats, whatever its record says.
constexpr uint32_t kMonoFrameBytes = sizeof(float);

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
    std::unique_lock<std::recursive_mutex> guard(renderLock_, std::try_to_lock);
    if (!guard.owns_lock() || !transport_ || !pitch_ || !sliceView_) {
        silenceList(buffers, 0, frames, kMonoFrameBytes);
        return;
    }
    // Setters see the deck rendering and queue their requests for it.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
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
            transport_->beatLength() != 0) {
            beatSync(sliceFrames);
        } else {
            appliedDirection_ = float(direction_);
            syncCorrection_ = 0.0f;
            if (transport_->mode() != playMode_)
                transport_->setMode(playMode_);
        }
        keepStudderAnchor();
        const uint32_t got = pitch_->process(sliceFrames, slice);
        if (got < sliceFrames) {
            silenceList(slice, got, sliceFrames - got, kMonoFrameBytes);
        }
        volumeSwitch(slice, sliceFrames);
        // Buffers past the unit's channels get silence.
        for (uint32_t i = shared; i < buffers->count; ++i)
            silenceRecord(buffers->buffers[i], start, sliceFrames, kMonoFrameBytes);
    }
    parameterEvents().endRender();
    // The view keeps no pointer into the caller's memory between renders.
    for (uint32_t i = 0; i < viewCount; ++i) {
        slice->buffers[i].data = nullptr;
        slice->buffers[i].byteSize = 0;
    }
    publishParameters();
    lockHolder_ = outerHolder;
}

void ZvAudioUnitPlayer::beatSync(uint32_t frames) noexcept
{
    const float fpb = float(transport_->beatLength());
    const int64_t p = std::max<int64_t>(transport_->currentPosition(), 0);
    const float bpm = bpm_.load(std::memory_order_relaxed);
    const uint32_t element = uint32_t(clockElement_);

    // 1. Tempo match.
    const float deck = pitchValue_ * (tsEnabled_ ? tempo_ : 1.0f) * bpm;
    float master = 0.0f;
    clock_->getParameter(ZvAudioUnitClock::kParameterTempo, kZvAudioUnitScopeGlobal, 0, &master);
    if (static_cast<int64_t>(double(master) * kTempoResolution) != static_cast<int64_t>(double(deck) * kTempoResolution)) {
        if (tsEnabled_) {
            if (pitchValue_ * bpm != 0.0f)
                tempo_ = master / (pitchValue_ * bpm);
        } else if (bpm != 0.0f) {
            pitchValue_ = master / bpm;
        }
        resyncPending_ = true;
        clock_->setParameter(ZvAudioUnitClock::kParameterUserValue, kZvAudioUnitScopeGlobal, element, master);
    }

    // 2, 3.
    const float s = tempo_ * pitchValue_;
    auto halfBeats = [this] {
        ZvAudioUnitTimeInfo info{ZvAudioUnitClock::kTimeHalfBeats, 0.0};
        if (clockTime_)
            clockTime_->getTimeInfo(ZvAudioUnitClock::kTimeHalfBeats, &info);
        return info.value;
    };
    double H = halfBeats();
    if (tsEnabled_)
        H = (double(float(fpb * float(H) * 0.5f)) - kStandardHopFrames) / fpb * 2.0;

    // 4. The deck's phase in half-beats from the nearest grid line.
    float d = 0.0f;
    if (s != 0.0f) {
        const auto g = transport_->snapToBeat(int64_t(uint32_t(p)));
        const float scale = std::fabs(s);
        d = 2.0f * ((float(p) / scale) / (fpb / scale) - (float(g) / scale) / (fpb / scale));
    }
    // 5.
    if (phaseLockPending_) {
        clock_->setParameter(ZvAudioUnitClock::kParameterBeats, kZvAudioUnitScopeGlobal, 0, d * 0.5f);
        H = halfBeats();
        if (tsEnabled_)
            H = (double(float(fpb * float(H) * 0.5f)) - kStandardHopFrames) / fpb * 2.0;
    }
    // 6, 7.
    if (s < 0.0f)
        d = std::fmod(1.1f - d, 1.0f);
    const auto f = static_cast<float>(H - std::trunc(H));
    if (d < 0.0f)
        d += 0.99999f;

    // 8. Realign after a seek to a loop point.
    if (realignPending_) {
        const int64_t loopPoint = transportDirection_ >= 0 ? transport_->loopStart() : transport_->loopEnd();
        transport_->setPendingPosition(transport_->quantizedJumpTarget(loopPoint));
        realignPending_ = false;
    }
    // 9. Play-mode change in time.
    if (playMode_ != transport_->mode() && !(playMode_ == Audio::ZvTransport::kModeReverseRoll && d <= 0.9f)) {
        if (!transport_->quantizeDisabled() && playMode_ == Audio::ZvTransport::kModeLoop && fpb > 0.0f)
            transport_->setPendingPosition(snappedLoopPoint());
        transport_->setMode(playMode_);
    }
    // 10-12.
    float e = f - d;
    if (float(direction_) != appliedDirection_ && f > 0.45f && f <= 0.55f)
        appliedDirection_ = float(direction_);
    if (e >= 0.5f)
        e -= 1.0f;
    else if (e < -0.5f)
        e += 1.0f;
    // 13, 14.
    const float gain = frames > 2048 ? 0.02f : 0.02f + float(2048 - frames) * 0.13f * 0.0004882f;
    e = std::clamp(e, -0.15f, 0.15f);

    // 15-17.
    const int64_t loopLength = transport_->loopEnd() - transport_->loopStart();
    if (transport_->mode() == Audio::ZvTransport::kModeLoop && fpb * 0.6f > float(loopLength)) {
        syncCorrection_ = 0.0f;
    } else {
        if (resyncPending_) {
            syncKick_ = e < 0.0f ? -0.1f : 0.1f;
            resyncPending_ = false;
        }
        if (syncKick_ != 0.0f) {
            syncCorrection_ = syncKick_;
            if (e > 0.0f && e < 0.05f)
                syncKick_ = 0.0f;
        } else {
            float limit = 0.015f;
            if (fastGainFrames_ > 0) {
                limit = 0.05f;
                fastGainFrames_ -= int32_t(frames);
            } else if (gentleGainFrames_ > 0) {
                limit = 0.005f;
                gentleGainFrames_ -= int32_t(frames);
            }
            const float c = std::clamp(e * gain, -limit, limit);
            const bool jump = (c == -limit && syncCorrection_ == limit) || (c == limit && syncCorrection_ == -limit);
            if (!phaseLockPending_ && !jump)
                syncCorrection_ = c;
        }
    }
    // 18.
    if (phaseLockPending_) {
        if (std::fabs(syncCorrection_) > 0.008f)
            syncCorrection_ = std::clamp(syncCorrection_, -0.008f, 0.008f);
        else
            phaseLockPending_ = false;
    }
    // 19.
    if (scratchActive_ || quantizeDisabled_ || !transport_->playRequested())
        syncCorrection_ = 0.0f;
    // 20.
    const float speed = jogSpeed_ * pitchValue_ * pitchBend_ + syncCorrection_;
    if (scratchActive_ && pitch_->mode() == 4)
        pitch_->setSpeedFactor(speed);
    else
        pitch_->setPitch(speed, !transport_->playRequested());
}

void ZvAudioUnitPlayer::keepStudderAnchor() noexcept
{
    const int64_t p = transport_->currentPosition();
    if (studderSpeed_ == 1.0f) {
        studderAnchor_ = p;
        return;
    }
    if (studderSpeed_ > 0.0f) {
        if (p > studderAnchor_)
            studderAnchor_ = p;
    } else if (p + kStudderFrames < studderAnchor_) {
        studderAnchor_ = p + kStudderFrames;
    }
    const auto low = [](int64_t v) { return int64_t(uint32_t(v)); };
    if (std::llabs(low(studderAnchor_) - low(p)) > 6000)
        studderAnchor_ = p;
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
