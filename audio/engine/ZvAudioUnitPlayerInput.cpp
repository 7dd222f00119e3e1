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
#include <cmath>
#include <cstring>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;

namespace {

constexpr float kScratchGain = 0.0005f * 1.5f;
constexpr int32_t kMaxStages = 6;
constexpr int32_t kSmallBufferFrames = 81;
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
    const int32_t mode = pitch_->mode();
    if (scratchActive_)
        scratchSpeed(frames, mode);
    else
        inertiaSpeed(frames, mode);
}

void ZvAudioUnitPlayer::scratchSpeed(uint32_t, int32_t mode) noexcept
{
    if (mode == 4)
        return;
    if (mode == 2) {
        pitch_->setPitch(jogSpeed_ * pitchBend_, false);
        return;
    }
    const bool resamplerPath = !keyScratchPath();
    const int64_t position = transport_->currentPosition();
    const int32_t transportMode = transport_->mode();
    const int64_t loopLength = transport_->loopEnd() - transport_->loopStart();
    const bool loopCase = (transportMode == Audio::ZvTransport::kModeLoop ||
                           transportMode == Audio::ZvTransport::kModePlayToPoint) &&
                          loopLength > 0;
    double difference = 0.0;
    if (loopCase) {
        const int64_t targetMod = floorMod(static_cast<int64_t>(scratchTarget_), loopLength);
        const int64_t positionMod = floorMod(position, loopLength);
        const int64_t d = targetMod - positionMod;
        const int64_t half = loopLength / 2;
        const int64_t p = scratchDifference_;
        auto near = [&](int64_t candidate) { return std::llabs(p - candidate) <= half; };
        const int64_t second = p < 0 ? d - loopLength : p > 0 ? d + loopLength : d;
        const int64_t third = p < 0 ? d + loopLength : p > 0 ? d - loopLength : d;
        int64_t c = third;
        if (near(d))
            c = d;
        else if (near(second))
            c = second;
        if (resamplerPath && !near(d))
            scratchTarget_ = float(targetMod);
        scratchDifference_ = c;
        difference = double(c);
    } else {
        if (resamplerPath) {
            if (realignScratch_) {
                scratchTarget_ = float(position);
                realignScratch_ = false;
            }
            if (scratchRelease_) {
                scratchRelease_ = false;
                scratchTarget_ = float(double(position) + double(pitchValue_) / 0.00075);
            }
        }
        difference = appliedDirection_ == -1.0f ? double(position) - scratchTarget_
                                                : double(scratchTarget_) - double(position);
    }

    if (!resamplerPath) {
        Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
        baseTempo_ = static_cast<float>(difference * kScratchGain);
        if (stretcher) {
            if (mode == 1)
                stretcher->setSpeed(hqSelected_ ? tempo_ * baseTempo_ + 1.0f : baseTempo_ + 1.0f);
            else
                stretcher->setSpeed(baseTempo_);
        }
        if (tempoBend_ * tempo_ < 0.0f)
            baseTempo_ = -baseTempo_;
        if (position == 0)
            baseTempo_ = 0.0f;
        return;
    }

    auto g = static_cast<float>(difference * kScratchGain);
    if (loopCase) {
        if (mode == 1 && (!jogScratchMode_ || appliedDirection_ != 1.0f))
            g = pitchBend_ - 1.0f;
        jogSpeed_ = g;
    } else if (mode == 1) {
        const float distance = std::fabs(jogSpeed_ - g);
        if (distance < smoothingFloor_ || !jogScratchMode_) {
            smoothingCoefficient_ = std::min(smoothingCoefficient_ + 0.00025f, 0.995f);
            if (smoothingCoefficient_ > 0.992f)
                smoothingFloor_ = 0.5f;
        } else {
            smoothingFloor_ = std::max(smoothingFloor_ - 0.01f, 0.05f);
            smoothingCoefficient_ = std::max(smoothingCoefficient_ - 0.005f, 0.5f);
        }
        if (!jogScratchMode_ && smoothingCoefficient_ > 0.992f) {
            const float centre = pitchValue_ * pitchBend_ - 1.0f;
            jogSpeed_ = std::clamp(jogSpeed_, centre - 0.001f, centre + 0.001f);
        }
        const float old = jogSpeed_;
        jogSpeed_ = jogSpeed_ * smoothingCoefficient_ + (1.0f - smoothingCoefficient_) * g;
        if (!(old > -1.02f && old < -0.98f) && smoothingCoefficient_ > 0.992f && std::fabs(jogSpeed_ - old) > 0.01f)
            jogSpeed_ = old + (jogSpeed_ > old ? 0.01f : -0.01f);
    } else {
        jogSpeed_ = g;
    }

    if (mode == 1) {
        if (jogCountdown_ > 0) {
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
                if (holdCounter_ < 4)
                    ++holdCounter_;
                if (holdCounter_ >= 2) {
                    jogSpeed_ = -1.0f;
                    pitch_->setPitch(0.0f, false);
                }
            }
        } else {
            pitch_->setPitch((jogSpeed_ + 1.0f) * appliedDirection_, false);
        }
    } else {
        pitch_->setPitch(jogSpeed_, false);
    }
    lastScratchTarget_ = scratchTarget_;
    if (pitchValue_ * pitchBend_ < 0.0f)
        jogSpeed_ = -jogSpeed_;
    if (position == 0)
        jogSpeed_ = 0.0f;
}

void ZvAudioUnitPlayer::inertiaSpeed(uint32_t frames, int32_t mode) noexcept
{
    const float inertia = mode == 3 ? 1.0f : scratchInertia_;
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
    if (inertia == 0.0f) {
        if (mode != 2 || !resamplerPath)
            speed = 1.0f;
        resume();
    } else {
        const float step = (2.1f - inertia) * float(frames) * 0.0000521f;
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
    if (mode == 2)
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
        return readStuddered(frames, list);
    }

    float direction = pitch_->currentPitch();
    Dsp::ZvTimeStretchBase* stretcher = selectedStretcher();
    if (pitch_->mode() == 1 && scratchActive_) {
        if (tsRunning_ && stretcher)
            direction *= stretcher->speed();
    } else {
        direction *= appliedDirection_;
        if (tsRunning_ && stretcher)
            direction *= stretcher->speed();
    }
    setTransportDirection(signOf(direction));
    const uint32_t got = stretchPull(frames, list, hqSelected_);
    if (got < frames)
        silenceList(list, got, frames - got, kMonoFrameBytes);
    return got;
}

uint32_t ZvAudioUnitPlayer::readStuddered(uint32_t frames, ZvBufferList* list) noexcept
{
    ZvBufferList* view = inputList_->bufferList();
    uint32_t done = 0;
    while (done < frames) {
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
            const auto back = static_cast<int32_t>(std::trunc((1.0 - std::fabs(double(studderSpeed_))) * 3000.0));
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
    const uint32_t count = stretchData_.count();
    for (uint32_t c = 0; c < count; ++c) {
        TSDATA& record = stretchData_[c];
        record.pending = 0;
        record.buffered = kStandardHop;
        std::memset(record.store, 0, kStandardHop * sizeof(float));
        record.readOffset = 0;
        record.stage = std::max(record.stagesPerStep - 1, 0);
        record.handshake = 0;
    }
}

void ZvAudioUnitPlayer::readSilenced(uint32_t, ZvBufferList* list, uint32_t remaining) noexcept
{
    ZvBufferList* view = inputList_->bufferList();
    const uint32_t count = std::min(view->count, list->count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* data = static_cast<float*>(list->buffers[i].data);
        const uint32_t capacity = list->buffers[i].byteSize / sizeof(float);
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
        const uint32_t produced = stretcher->process(0, output);
        stretchData_[0].produced = int32_t(produced);
        return;
    }
    const uint8_t operations = highQuality ? kHighQualityStages[stages][stage] : kStandardStages[stages][stage];
    if (operations & kPrepare)
        stretchData_[0].produced = int32_t(stretcher->prepareStep());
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

uint32_t ZvAudioUnitPlayer::stretchPull(uint32_t frames, ZvBufferList* list, bool highQuality) noexcept
{
    const uint32_t channels = std::min<uint32_t>(stretchData_.count(), list->count);
    for (;;) {
        if (!(tsRunning_ && staggerCounter_ >= 0)) {
            if (tsEnabled_ && staggerCounter_ == stretchSlot_) {
                tsRunning_ = true;
                if (!keyScratchDisabled_)
                    pitch_->setValueQueueEnabled(false);
                continue;
            }
            return transport_->read(frames, list, frames);
        }
        if (channels == 0)
            return transport_->read(frames, list, frames);
        TSDATA& first = stretchData_[0];
        if (first.stage == 0) {
            if (!tsEnabled_) {
                tsRunning_ = false;
                if (!scratchActive_)
                    pitch_->setMode(3);
                pitch_->setValueQueueEnabled(true);
                continue;
            }
            if (hqRequested_ != hqSelected_) {
                hqSelected_ = hqRequested_;
                highQuality = hqSelected_;
            }
        }
        break;
    }

    Dsp::ZvTimeStretchBase* stretcher = highQuality ? static_cast<Dsp::ZvTimeStretchBase*>(hqStretch_.get())
                                                    : static_cast<Dsp::ZvTimeStretchBase*>(stretch_.get());
    TSDATA* records = stretchData_.data();
    for (uint32_t c = 0; c < channels; ++c) {
        auto* data = static_cast<float*>(list->buffers[c].data);
        records[c].output = data;
    }

    if (records[0].stage == 0) {
        if (bufferSizeChanged_ || renderSize_ == 0) {
            renderSize_ = std::max<uint32_t>(frames, 1);
            bufferSizeChanged_ = false;
        }
        int32_t stages = int32_t(stretcher->hopSize() / renderSize_);
        if (stages > 1 && int32_t(frames) > records[0].buffered)
            stages = 0;
        stages = std::min(stages, kMaxStages);
        const bool small = renderSize_ < uint32_t(kSmallBufferFrames);
        for (uint32_t c = 0; c < channels; ++c) {
            records[c].stagesPerStep = stages;
            records[c].smallBuffer = small ? 1 : 0;
        }
        stretcher->setSpeed(baseTempo_ * tempo_ * tempoBend_);
        stretcher->setTranspose(transposeRatio_);
        if (!transport_->playRequested()) {
            if (resetPending_)
                return transport_->read(frames, list, frames);
            readSilenced(frames, list, frames);
            return frames;
        }
    }

    uint32_t wanted = frames;
    uint32_t delivered = 0;
    while (wanted > 0) {
        const int32_t stages = records[0].stagesPerStep;
        const int32_t stage = records[0].stage;
        const bool last = stages <= 1 || stage >= stages - 1;
        // The step's last stage overwrites the stretcher's output: only once the store is empty.
        if (!last || records[0].buffered == 0) {
            if (resetPending_) {
                stretcher->reset();
                for (uint32_t c = 0; c < channels; ++c) {
                    std::memset(records[c].store, 0, 8192 * sizeof(float));
                    records[c].buffered = 0;
                    records[c].readOffset = 0;
                }
                resetPending_ = false;
            }
            runStretchStage(stretcher, highQuality, stages, std::max(stage, 0));
            if (last) {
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
            } else {
                for (uint32_t c = 0; c < channels; ++c)
                    records[c].stage = stage + 1;
            }
        }
        const uint32_t available = uint32_t(std::max(records[0].buffered, 0));
        const uint32_t d = std::min(wanted, available);
        if (d == 0)
            break;
        const bool fade = !transport_->playRequested() && !resetPending_ && d == available && d >= 32;
        for (uint32_t c = 0; c < channels; ++c) {
            TSDATA& record = records[c];
            if (record.output) {
                float* out = record.output + delivered;
                std::memcpy(out, record.store + record.readOffset, d * sizeof(float));
                if (fade) {
                    const uint32_t length = d >= 128 ? 128 : d >= 64 ? 64 : 32;
                    const float step = 1.0f / float(length);
                    float gain = 1.0f;
                    for (uint32_t i = d - length; i < d; ++i) {
                        gain = std::max(gain - step, 0.0f);
                        out[i] *= gain;
                    }
                }
            }
            record.readOffset += int32_t(d);
            record.buffered -= int32_t(d);
        }
        wanted -= d;
        delivered += d;
    }
    return delivered;
}

int64_t ZvAudioUnitPlayer::snappedLoopPoint() noexcept
{
    const int64_t loopPoint = transportDirection_ >= 0 ? transport_->loopStart() : transport_->loopEnd();
    return transport_->quantizedJumpTarget(loopPoint);
}

} // namespace Zelvora::AudioUnit
