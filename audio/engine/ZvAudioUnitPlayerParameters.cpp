// The deck player's parameters 0-49 (global scope): what each answers and what setting it does
// to the unit, its transport, resampler, stretchers and the master clock; and how a set made
// on a controlling thread reaches the render without the render ever waiting for it.
#include "audio/engine/ZvAudioUnitPlayer.h"

#include "audio/codecs/ZvDecoderCache.h"
#include "audio/dsp/ZvPitch.h"
#include "audio/dsp/ZvTimeStretch.h"
#include "audio/engine/ZvAudioUnitClock.h"
#include "audio/engine/ZvDecompressor.h"
#include "audio/engine/ZvTransport.h"

#include <cassert>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace Zelvora::AudioUnit {

namespace {

int64_t trunc64(float value) noexcept
{
    if (!(std::fabs(value) < 9.0e18f))
        return 0;
    return static_cast<int64_t>(value);
}

// Ranges of the speed factors: tempo, tempo bend and base tempo; pitch, pitch bend and jog
// speed.
constexpr float kTempoLimit = 4.0f;
// A count of frames or lines a rounding error short of a whole one counts as whole.
constexpr double kRoundingSlack = 1.0e-6;
constexpr float kPitchLimit = 40.0f;
// Transposition in semitones.
constexpr float kLowestTransposition = -96.0f;
constexpr float kHighestTransposition = 24.0f;
constexpr float kLargestInertia = 2.0f;
// Output gains at or below this are silence.
constexpr float kSilentGainDb = -70.0f;
// How closely the motorized jog follows its target in jog-scratch mode.
constexpr float kJogScratchSmoothing = 0.75f;
// After a direction change the platter follows quickly at first.
constexpr float kDirectionChangeSmoothing = 0.9f;
constexpr float kDirectionChangeFloor = 0.05f;
// A synced start corrects its phase gently for ten seconds, a new grid phase fast for one.
constexpr int32_t kGentleSyncFrames = 441000;
constexpr int32_t kFastSyncFrames = 44100;
// A pitch bend beyond this is a fast search: the deck is turned down.
constexpr float kSearchBend = 5.0f;
constexpr float kSearchGain = 0.3f;
// Pitch bends above this take effect at once rather than smoothed.
constexpr float kImmediateBend = 0.8f;
// Elements of the pitch bend: a smoothed bend, and the resampler's speed factor.
constexpr uint32_t kBendSmoothed = 1;
constexpr uint32_t kBendSpeedFactor = 2;
// Elements of the volume switch: its target and its step.
constexpr uint32_t kVolumeTarget = 0;
constexpr uint32_t kVolumeStep = 1;

// The volume switch's gain step per sample: 0.009375 for a value of 0 down to 0.0015625 for 1.
float volumeSwitchStep(float value) noexcept
{
    return (1.0f - std::min(std::fabs(value), 1.0f)) * 0.00078125f * 10.0f + 0.0015625f;
}

float transpositionRatio(float semitones) noexcept
{
    return std::pow(2.0f, std::clamp(semitones, kLowestTransposition, kHighestTransposition) / 12.0f);
}

float outputGain(float decibels) noexcept { return static_cast<float>(std::pow(10.0, double(decibels) * 0.05)); }

float gainInDecibels(float gain) noexcept { return gain == 0.0f ? kSilentGainDb : amplitudeToDecibels(gain); }

} // namespace

thread_local const ZvAudioUnitPlayer* ZvAudioUnitPlayer::lockHolder_ = nullptr;
thread_local int32_t ZvAudioUnitPlayer::ownerRenderDepth_ = 0;

namespace {

// Ids a get answers with true; the others answer 0 and false.
bool readable(uint32_t id) noexcept
{
    switch (id) {
    case ZvAudioUnitPlayer::PlayUnitParameter_VinylSpeedPacket:
    case ZvAudioUnitPlayer::PlayUnitParameter_AddToScratchPosition:
    case ZvAudioUnitPlayer::PlayUnitParameter_JumpBeats:
    case ZvAudioUnitPlayer::PlayUnitParameter_PinBlock:
    case ZvAudioUnitPlayer::PlayUnitParameter_UnpinBlock:
        return false;
    default:
        return id <= ZvAudioUnitPlayer::PlayUnitParameter_IsLoaded;
    }
}

// Ids a set answers with false whatever the state.
bool settable(uint32_t id) noexcept
{
    switch (id) {
    case ZvAudioUnitPlayer::PlayUnitParameter_ClockTempo:
    case ZvAudioUnitPlayer::PlayUnitParameter_ClockSlot:
    case ZvAudioUnitPlayer::PlayUnitParameter_ScratchActive:
    case ZvAudioUnitPlayer::PlayUnitParameter_FramesPerBeat:
    case ZvAudioUnitPlayer::PlayUnitParameter_SyncCorrection:
    case ZvAudioUnitPlayer::PlayUnitParameter_NearestBeat:
    case ZvAudioUnitPlayer::PlayUnitParameter_MixOutPosition:
    case ZvAudioUnitPlayer::PlayUnitParameter_PitchFadeLevel:
    case ZvAudioUnitPlayer::PlayUnitParameter_TotalFrames:
    case ZvAudioUnitPlayer::PlayUnitParameter_IsLoaded:
        return false;
    default:
        return id <= ZvAudioUnitPlayer::PlayUnitParameter_IsLoaded;
    }
}

// Ids that work on the transport or the resampler: refused on a unit not started.
bool needsStart(uint32_t id) noexcept
{
    switch (id) {
    case ZvAudioUnitPlayer::PlayUnitParameter_Position:
    case ZvAudioUnitPlayer::PlayUnitParameter_Pitch:
    case ZvAudioUnitPlayer::PlayUnitParameter_PitchBend:
    case ZvAudioUnitPlayer::PlayUnitParameter_Studder:
    case ZvAudioUnitPlayer::PlayUnitParameter_StudderStep:
    case ZvAudioUnitPlayer::PlayUnitParameter_JogScratch:
    case ZvAudioUnitPlayer::PlayUnitParameter_MotorizedScratch:
    case ZvAudioUnitPlayer::PlayUnitParameter_MouseScratch:
    case ZvAudioUnitPlayer::PlayUnitParameter_VinylScratch:
    case ZvAudioUnitPlayer::PlayUnitParameter_VinylScratchSpeed:
    case ZvAudioUnitPlayer::PlayUnitParameter_VinylSpeedPacket:
    case ZvAudioUnitPlayer::PlayUnitParameter_JumpBeats:
    case ZvAudioUnitPlayer::PlayUnitParameter_Run:
    case ZvAudioUnitPlayer::PlayUnitParameter_LoopStart:
    case ZvAudioUnitPlayer::PlayUnitParameter_LoopEnd:
    case ZvAudioUnitPlayer::PlayUnitParameter_JogSpeed:
    case ZvAudioUnitPlayer::PlayUnitParameter_ScratchMuteRev:
    case ZvAudioUnitPlayer::PlayUnitParameter_TimeStretchEnabled:
    case ZvAudioUnitPlayer::PlayUnitParameter_PitchFade:
        return true;
    default:
        return false;
    }
}

uint64_t packReadBack(uint64_t request, float value) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (request << 32) | bits;
}

int64_t nowNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sets and clears the thread that holds the render lock for the unit.
class HolderScope
{
public:
    HolderScope(const ZvAudioUnitPlayer*& holder, const ZvAudioUnitPlayer* unit) noexcept
        : holder_(holder), previous_(holder)
    {
        holder_ = unit;
    }
    ~HolderScope() { holder_ = previous_; }
    HolderScope(const HolderScope&) = delete;
    HolderScope& operator=(const HolderScope&) = delete;

private:
    const ZvAudioUnitPlayer*& holder_;
    const ZvAudioUnitPlayer* previous_;
};

// Marks a setter that holds the render lock in the stead of a render that has gone quiet.
class StandInScope
{
public:
    explicit StandInScope(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true, std::memory_order_release); }
    ~StandInScope() { flag_.store(false, std::memory_order_release); }
    StandInScope(const StandInScope&) = delete;
    StandInScope& operator=(const StandInScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

} // namespace

uint32_t ZvAudioUnitPlayer::publishedSlot(uint32_t id, uint32_t element) noexcept
{
    if (id == PlayUnitParameter_VolumeSwitch && element == kVolumeStep)
        return kPublishedSlots - 1;
    if (id == PlayUnitParameter_NearestBeat && element == kNearestWholeBeatElement)
        return kPublishedSlots - 2;
    return id;
}

bool ZvAudioUnitPlayer::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (scope != kZvAudioUnitScopeGlobal || !value)
        return false;
    if (lockHolder_ == this)
        return readParameter(id, element, value);
    switch (id) {
    case PlayUnitParameter_ClockTempo: {
        std::lock_guard objects(objectsMutex_);
        if (!clock_ || clockElement_ < 0)
            return false;
        return clock_->getParameter(ZvAudioUnitClock::kParameterUserValue, kZvAudioUnitScopeGlobal,
                                    uint32_t(clockElement_.load()), value);
    }
    case PlayUnitParameter_NearestBeat:
        if (element == 1 && ownerRenderDepth_ > 0) {
            // On the audio thread: search only when no other thread holds the grid; else the
            // caller's frame stays as it is.
            std::unique_lock<std::recursive_mutex> guard(renderLock_, std::try_to_lock);
            if (!guard.owns_lock())
                return true;
            HolderScope holder(lockHolder_, this);
            return readParameter(id, element, value);
        }
        if (element == 1) {
            *value = searchGridFor(*value);
            return true;
        }
        break;
    case PlayUnitParameter_TotalFrames: {
        // The decoder cache keeps its length in an atomic of its own.
        std::lock_guard objects(objectsMutex_);
        *value = ready_.load() && cache_ ? float(cache_->frameCount()) : 0.0f;
        return true;
    }
    case PlayUnitParameter_IsLoaded: {
        std::lock_guard objects(objectsMutex_);
        *value = decompressor_ && decompressor_->isLoaded() ? 1.0f : 0.0f;
        return true;
    }
    case PlayUnitParameter_VolumeSwitch:
        if (element > kVolumeStep) {
            *value = 0.0f;
            return true;
        }
        break;
    default:
        break;
    }
    if (!readable(id)) {
        *value = 0.0f;
        return false;
    }
    const uint32_t slot = publishedSlot(id, element);
    const uint64_t readBack = readBack_[slot].load(std::memory_order_acquire);
    const auto request = uint32_t(readBack >> 32);
    const auto applied = uint32_t(requestsApplied_.load(std::memory_order_acquire));
    if (request != 0 && int32_t(request - applied) > 0) {
        const auto bits = uint32_t(readBack);
        std::memcpy(value, &bits, sizeof(bits));
        return true;
    }
    if (ownerRenderDepth_ == 0)
        awaitRequests();
    *value = published_[slot].load(std::memory_order_acquire);
    return true;
}

bool ZvAudioUnitPlayer::beginOwnerRender() noexcept
{
    // Gets on this thread never wait from here on, even when the unit is busy elsewhere.
    ++ownerRenderDepth_;
    if (!renderLock_.try_lock())
        return false;
    ownerOuterHolder_ = lockHolder_;
    lockHolder_ = this;
    applyRequests();
    return true;
}

void ZvAudioUnitPlayer::endOwnerRender(bool held) noexcept
{
    --ownerRenderDepth_;
    if (!held)
        return;
    publishParameters();
    lockHolder_ = ownerOuterHolder_;
    renderLock_.unlock();
}

bool ZvAudioUnitPlayer::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (scope != kZvAudioUnitScopeGlobal)
        return false;
    if (lockHolder_ == this)
        return writeParameter(id, element, value);
    if (!settable(id))
        return false;
    if (id == PlayUnitParameter_PinBlock || id == PlayUnitParameter_UnpinBlock) {
        // The cache pins on the owner's thread; nothing of the render is involved.
        std::lock_guard objects(objectsMutex_);
        if (value >= 0.0f && cache_) {
            if (id == PlayUnitParameter_PinBlock)
                cache_->pinBlockAt(trunc64(value));
            else
                cache_->unpinBlockAt(trunc64(value));
        }
        return true;
    }
    if (ready_.load() && renderIsActive())
        return enqueueRequest(id, element, value);
    // Nothing renders: apply it here, after what is still queued.
    Lock guard(renderLock_);
    HolderScope holder(lockHolder_, this);
    StandInScope standIn(standingIn_);
    applyRequests();
    const bool done = writeParameter(id, element, value);
    publishParameters();
    return done;
}

bool ZvAudioUnitPlayer::enqueueRequest(uint32_t id, uint32_t element, float value)
{
    if (needsStart(id) && !ready_.load())
        return false;
    for (;;) {
        {
            std::lock_guard queue(requestMutex_);
            const uint64_t queued = requestsQueued_.load(std::memory_order_relaxed);
            if (queued - requestsApplied_.load(std::memory_order_acquire) < kRequestSlots) {
                requests_[queued % kRequestSlots] = {id, element, value};
                float readBack = 0.0f;
                if (readBackValue(id, element, value, &readBack))
                    readBack_[publishedSlot(id, element)].store(packReadBack(uint32_t(queued + 1), readBack),
                                                                 std::memory_order_release);
                requestsQueued_.store(queued + 1, std::memory_order_release);
                return true;
            }
        }
        // Full: the render takes the whole queue at its next slice, unless it has gone quiet.
        if (!renderIsActive()) {
            Lock guard(renderLock_);
            HolderScope holder(lockHolder_, this);
            StandInScope standIn(standingIn_);
            applyRequests();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

void ZvAudioUnitPlayer::applyRequests() noexcept
{
    uint64_t applied = requestsApplied_.load(std::memory_order_relaxed);
    const uint64_t queued = requestsQueued_.load(std::memory_order_acquire);
    if (applied == queued)
        return;
    // A setter never runs more than the queue's slots ahead of what is applied.
    assert(queued - applied <= kRequestSlots);
    while (applied != queued) {
        const ParameterRequest request = requests_[applied % kRequestSlots];
        if (request.id == kGridHandOverRequest) {
            takeHandedOverGrid();
        } else if (request.id == kGridSearchRequest) {
            float frame = request.value;
            readParameter(PlayUnitParameter_NearestBeat, 1, &frame);
            gridSearchAnswer_.store(frame, std::memory_order_relaxed);
        } else if (!needsStart(request.id) || (transport_ && pitch_)) {
            writeParameter(request.id, request.element, request.value);
        }
        ++applied;
    }
    // Published before the count, so a get that sees the count sees what the requests did.
    publishParameters();
    requestsApplied_.store(applied, std::memory_order_release);
}

void ZvAudioUnitPlayer::publishParameters() noexcept
{
    for (uint32_t id = 0; id <= PlayUnitParameter_IsLoaded; ++id) {
        // Read live by gets: the clock, the cache, the worker; and never published by the unit.
        if (id == PlayUnitParameter_ClockTempo || id == PlayUnitParameter_TotalFrames ||
            id == PlayUnitParameter_IsLoaded || !readable(id))
            continue;
        float value = 0.0f;
        readParameter(id, 0, &value);
        published_[id].store(value, std::memory_order_release);
    }
    float step = 0.0f;
    readParameter(PlayUnitParameter_VolumeSwitch, kVolumeStep, &step);
    published_[kPublishedSlots - 1].store(step, std::memory_order_release);
    float beat = 0.0f;
    readParameter(PlayUnitParameter_NearestBeat, kNearestWholeBeatElement, &beat);
    published_[kPublishedSlots - 2].store(beat, std::memory_order_release);
}

float ZvAudioUnitPlayer::searchGridFor(float frame)
{
    // The grid is the render's: the render searches it for this thread, in order with the
    // sets queued before, so that this thread never holds what a playing deck needs.
    std::lock_guard search(gridSearchMutex_);
    if (!enqueueRequest(kGridSearchRequest, 0, frame))
        return frame;
    awaitRequests();
    return gridSearchAnswer_.load(std::memory_order_relaxed);
}

bool ZvAudioUnitPlayer::renderIsActive() const noexcept
{
    const int64_t last = lastRenderNanos_.load(std::memory_order_acquire);
    if (last == 0)
        return false;
    // A few buffers without a render means the soundcard has stopped pulling the deck.
    const int64_t quiet = 50'000'000 + 3 * renderPeriodNanos_.load(std::memory_order_relaxed);
    return nowNanos() - last < quiet;
}

void ZvAudioUnitPlayer::awaitRequests()
{
    const uint64_t wanted = requestsQueued_.load(std::memory_order_acquire);
    while (requestsApplied_.load(std::memory_order_acquire) < wanted) {
        if (!renderIsActive()) {
            Lock guard(renderLock_);
            HolderScope holder(lockHolder_, this);
            StandInScope standIn(standingIn_);
            applyRequests();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool ZvAudioUnitPlayer::readBackValue(uint32_t id, uint32_t element, float value, float* readBack) const noexcept
{
    switch (id) {
    case PlayUnitParameter_Tempo:
    case PlayUnitParameter_TempoBend:
    case PlayUnitParameter_BaseTempo:
        *readBack = std::clamp(value, -kTempoLimit, kTempoLimit);
        return true;
    case PlayUnitParameter_Pitch:
    case PlayUnitParameter_JogSpeed:
        *readBack = std::clamp(value, -kPitchLimit, kPitchLimit);
        return true;
    case PlayUnitParameter_PitchBend:
        *readBack = element == kBendSpeedFactor ? 1.0f : std::clamp(value, -kPitchLimit, kPitchLimit);
        return true;
    case PlayUnitParameter_Studder:
        *readBack = value;
        return true;
    case PlayUnitParameter_Transpose:
        *readBack = 12.0f * std::log2(transpositionRatio(value));
        return true;
    case PlayUnitParameter_ScratchPosition:
        *readBack = std::max(0.0f, value);
        return true;
    case PlayUnitParameter_Run:
    case PlayUnitParameter_ScratchMuteRev:
    case PlayUnitParameter_KeyScratchDisabled:
    case PlayUnitParameter_TimeStretchEnabled:
    case PlayUnitParameter_QuantizeDisabled:
        *readBack = (id == PlayUnitParameter_Run ? value != 0.0f : value > 0.0f) ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_SyncToMaster:
    case PlayUnitParameter_PhaseLock:
    case PlayUnitParameter_ReSync:
    case PlayUnitParameter_HqTimeStretch:
        *readBack = value == 1.0f ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_PlayMode:
        *readBack = std::trunc(value);
        return true;
    case PlayUnitParameter_BeatGridPhase:
        *readBack = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
        return true;
    case PlayUnitParameter_OutputGainDb:
        *readBack = gainInDecibels(outputGain(value));
        return true;
    case PlayUnitParameter_Direction:
        *readBack = float(static_cast<int32_t>(std::trunc(std::clamp(value, -1.0f, 1.0f))));
        return true;
    case PlayUnitParameter_ScratchInertia:
        *readBack = std::clamp(value, 0.0f, kLargestInertia);
        return true;
    case PlayUnitParameter_VolumeSwitch:
        if (element == kVolumeTarget)
            *readBack = value == 0.0f ? 0.0f : 1.0f;
        else if (element == kVolumeStep)
            *readBack = volumeSwitchStep(value);
        else
            return false;
        return true;
    default:
        // Position, loop points, scratch modes, jog-scratch mode and the rest depend on the
        // transport or the resampler: a get waits until the render has applied them.
        return false;
    }
}

ZvAudioUnitPlayer::PitchMode ZvAudioUnitPlayer::pitchMode() const noexcept
{
    return static_cast<PitchMode>(pitch_->mode());
}

void ZvAudioUnitPlayer::setPitchMode(PitchMode mode) noexcept
{
    pitch_->setMode(static_cast<int32_t>(mode));
}

bool ZvAudioUnitPlayer::scratchModeOf(uint32_t id, PitchMode mode) noexcept
{
    switch (id) {
    case PlayUnitParameter_JogScratch:
        return mode == PitchMode::JogScratch;
    case PlayUnitParameter_MotorizedScratch:
        return mode == PitchMode::MotorizedScratch || mode == PitchMode::PlatterSpeed;
    case PlayUnitParameter_MouseScratch:
        return mode == PitchMode::MouseScratch;
    case PlayUnitParameter_VinylScratch:
        return mode == PitchMode::VinylScratch;
    default:
        return false;
    }
}

Dsp::ZvTimeStretchBase* ZvAudioUnitPlayer::selectedStretcher() const noexcept
{
    if (hqSelected_)
        return hqStretch_.get();
    return stretch_.get();
}

bool ZvAudioUnitPlayer::readParameter(uint32_t id, uint32_t element, float* value)
{
    const bool started = bool(transport_) && bool(pitch_);
    switch (id) {
    case PlayUnitParameter_Position:
        if (!started)
            *value = 0.0f;
        else if (studderSpeed_ == 1.0f)
            *value = static_cast<float>(reportedPosition());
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
    case PlayUnitParameter_MotorizedScratch:
    case PlayUnitParameter_MouseScratch:
    case PlayUnitParameter_VinylScratch:
        *value = started && scratchActive_ && scratchModeOf(id, pitchMode()) ? 1.0f : 0.0f;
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
        *value = started ? static_cast<float>(transport_->beatLength()) : 0.0f;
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
        *value = gainInDecibels(outputGain_);
        return true;
    case PlayUnitParameter_ReSync:
        *value = resyncPending_ ? 1.0f : 0.0f;
        return true;
    case PlayUnitParameter_NearestBeat:
        if (!started) {
            *value = element == kNearestWholeBeatElement ? -1.0f : 0.0f;
            return true;
        }
        if (element == 1)
            *value = float(transport_->snapToBeat(trunc64(*value)));
        else if (element == kNearestWholeBeatElement)
            *value = transport_->knowsBeats() ? float(transport_->snapToWholeBeat(reportedPosition())) : -1.0f;
        else
            *value = float(transport_->snapToBeat(reportedPosition()));
        return true;
    case PlayUnitParameter_MixOutPosition: {
        if (!started) {
            *value = 0.0f;
            return true;
        }
        // The beat nearest the mix-out lead before the track's end.
        const double lead = double(format_.sampleRate) * double(mixOutLead_.load());
        const double from = std::max(0.0, double(transport_->frameCount()) - lead);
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
        *value = element == kVolumeTarget ? volumeTarget_ : element == kVolumeStep ? volumeStep_ : 0.0f;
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
    if (needsStart(id) && !started)
        return false;

    switch (id) {
    case PlayUnitParameter_Position:
        seekTo(value);
        return true;
    case PlayUnitParameter_Tempo:
        tempo_ = std::clamp(value, -kTempoLimit, kTempoLimit);
        jogCountdown_ = kJogCountdownSlices;
        realignScratch_ = true;
        if (tsEnabled_)
            reportEffectiveTempo();
        return true;
    case PlayUnitParameter_TempoBend:
        tempoBend_ = std::clamp(value, -kTempoLimit, kTempoLimit);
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
    case PlayUnitParameter_Transpose:
        transposeRatio_ = transpositionRatio(value);
        return true;
    case PlayUnitParameter_JogScratchMode:
        setJogScratchMode(value);
        return true;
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
    case PlayUnitParameter_JumpBeats:
        jumpBeats(value);
        return true;
    case PlayUnitParameter_Run:
        if (syncToMaster_ && !quantizeDisabled_ && value == 1.0f)
            gentleGainFrames_ = kGentleSyncFrames;
        if (value == 1.0f && !transport_->playRequested())
            catchUpWithMaster();
        // A standing deck's resampler holds the silence it read ahead; a start plays from the
        // position at once, as a quantized start has placed it. Within a buffer or so of a stop
        // it still holds the sound before the stop, which plays out instead of being cut.
        if (value != 0.0f && !transport_->playRequested() && quietFrames_ >= kQuietFramesToRestart)
            pitch_->reset();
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
        fastGainFrames_ = kFastSyncFrames;
        return true;
    case PlayUnitParameter_SyncToMaster:
        syncToMaster_ = value == 1.0f;
        // What a move left for the lock to do goes with it: locked again while it plays, the
        // deck is pulled in as any deck locked while playing.
        if (!syncToMaster_) {
            phaseJumpPending_ = false;
            catchUpFrames_ = 0;
        }
        return true;
    case PlayUnitParameter_PhaseLock:
        phaseLockPending_ = value == 1.0f;
        return true;
    case PlayUnitParameter_OutputGainDb:
        outputGain_ = outputGain(value);
        if (pitch_)
            pitch_->setGain(value <= kSilentGainDb ? 0.0f : outputGain_);
        return true;
    case PlayUnitParameter_ReSync:
        resyncPending_ = value == 1.0f;
        return true;
    case PlayUnitParameter_Direction: {
        const auto direction = static_cast<int32_t>(std::trunc(std::clamp(value, -1.0f, 1.0f)));
        if (direction != direction_) {
            smoothingFloor_ = kDirectionChangeFloor;
            smoothingCoefficient_ = kDirectionChangeSmoothing;
        }
        direction_ = direction;
        return true;
    }
    case PlayUnitParameter_BaseTempo:
        baseTempo_ = std::clamp(value, -kTempoLimit, kTempoLimit);
        return true;
    case PlayUnitParameter_KeyScratchDisabled:
        keyScratchDisabled_ = value > 0.0f;
        if (pitch_)
            pitch_->setValueQueueEnabled(keyScratchDisabled_);
        return true;
    case PlayUnitParameter_ScratchInertia:
        scratchInertia_ = std::clamp(value, 0.0f, kLargestInertia);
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
        // The unit keeps its own flag for the sync rules; the transport's decides every snap.
        quantizeDisabled_ = value > 0.0f;
        if (transport_)
            transport_->setQuantizeDisabled(quantizeDisabled_);
        return true;
    case PlayUnitParameter_PitchFade:
        if (studderSpeed_ == 1.0f)
            pitch_->startFade(value);
        return true;
    case PlayUnitParameter_VolumeSwitch:
        if (element == kVolumeTarget)
            volumeTarget_ = value == 0.0f ? 0.0f : 1.0f;
        else if (element == kVolumeStep)
            volumeStep_ = volumeSwitchStep(value);
        return true;
    default:
        return false;
    }
}

void ZvAudioUnitPlayer::setJogScratchMode(float value)
{
    const bool on = value == 1.0f;
    if (on == jogScratchMode_)
        return;
    jogScratchMode_ = value > 0.0f;
    if (jogScratchMode_) {
        smoothingCoefficient_ = kJogScratchSmoothing;
    } else {
        smoothingCoefficient_ = kSettledSmoothing;
        jogSpeed_ = pitchValue_ - 1.0f;
    }
}

void ZvAudioUnitPlayer::seekTo(float frame)
{
    if (syncToMaster_ && transport_->playRequested() &&
        (trunc64(frame) == transport_->loopStart() || trunc64(frame) == transport_->loopEnd())) {
        if (clock_ && bpm_.load() != 0.0f) {
            realignPending_ = true;
            scratchTarget_ = float(heardPosition());
        }
        return;
    }
    // With key lock or without, the jump goes from the frame heard to the frame asked for.
    const int64_t request = trunc64(std::max(0.0f, frame));
    int64_t target = request;
    if (transport_->playRequested() && !transport_->quantizeDisabled() && bpm_.load() != 0.0f && !scratchActive_ &&
        transport_->beatLength() > 0.0)
        target = transport_->quantizedJumpTarget(transport_->snapToBeat(request), heardPosition(), lockedLineShift());
    jumpHeard(target);
    scratchTarget_ = float(heardPosition());
}

void ZvAudioUnitPlayer::jumpBeats(float value)
{
    if (value == 0.0f || !(transport_->beatLength() > 0.0))
        return;
    // Beats counted on the grid's lines (at the beat length where there are none), so that a
    // jump keeps the deck's phase in the beat however far it goes and however the lines bend; a
    // locked deck's phase is where the lock holds it.
    const double perBeat = transport_->linesPerBeat();
    const int64_t heard = heardPosition();
    const double from = transport_->linesAt(heard) + lockedLineShift();
    const double lines = double(value) * perBeat * double(transportDirection_);
    double to = from + lines;
    // A playing deck's jump back keeps its phase: where it would leave the track, it goes back
    // by the whole beats that fit (a standing deck's stops at the first frame).
    if (transport_->playRequested() && lines < 0.0 && transport_->positionAtLines(to) < double(kLeadInFrames)) {
        const double fit = std::floor(std::max(from - transport_->linesAt(kLeadInFrames), 0.0) / perBeat + kRoundingSlack);
        to = from - fit * perBeat;
    }
    // Whole frames towards the deck, as the jump has always been cut.
    const double frames = transport_->positionAtLines(to) - double(heard);
    const auto moved = static_cast<int64_t>(std::trunc(frames + (frames < 0.0 ? -kRoundingSlack : kRoundingSlack)));
    // Key lock jumps from what is heard, as a seek does.
    if (tsRunning_ && stretchPrimed_)
        jumpHeard(std::max<int64_t>(heard + moved, 0));
    else
        transport_->nudge(moved * transportDirection_);
}

void ZvAudioUnitPlayer::setStudder(float value)
{
    appliedDirection_ = 1.0f;
    direction_ = 1;
    if (!transport_->playRequested() && studderSpeed_ == 1.0f && value == 0.0f) {
        transport_->setPendingPosition(transport_->currentPosition() - kStudderFrames);
        studderAccumulator_ = 0;
    }
    // The studder reads the transport directly: under key lock its start and end are jumps to
    // the frame heard, key lock's sound and the direct sound fading into each other.
    if (tsRunning_ && studderSpeed_ == 1.0f && value != 1.0f) {
        handOverToDirect();
    } else if (tsRunning_ && studderSpeed_ != 1.0f && value == 1.0f) {
        takeDirectTail();
        resetStretchRecords();
    }
    // A studder that ends while the deck stands (a grab of a standing deck let go) leaves the
    // deck where it is heard to be: the anchor, moved by the steps it has not taken yet.
    if (studderSpeed_ != 1.0f && value == 1.0f && !transport_->playRequested()) {
        transport_->setPendingPosition(studderAnchor_ + int64_t(transportDirection_) * studderAccumulator_);
        studderAccumulator_ = 0;
    }
    if (studderSpeed_ != 1.0f && value == 1.0f)
        catchUpWithMaster();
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
    value = std::clamp(value, -kPitchLimit, kPitchLimit);
    const PitchMode mode = pitchMode();
    const bool smoothedBend = id == PlayUnitParameter_PitchBend && element == kBendSmoothed;
    const bool motorizedPitch = scratchActive_ && mode == PitchMode::MotorizedScratch && !jogScratchMode_;
    if (id == PlayUnitParameter_JogSpeed) {
        jogSpeed_ = value;
        if (value == 1.0f && tsSuspended_) {
            tsSuspended_ = false;
            writeParameter(PlayUnitParameter_TimeStretchEnabled, 0, 1.0f);
        }
        reportEffectiveTempo();
    } else if (id == PlayUnitParameter_PitchBend && element == kBendSpeedFactor) {
        jogSpeed_ = 1.0f;
        pitchBend_ = 1.0f;
        pitch_->setSpeedFactor(value);
        scratchTarget_ = float(heardPosition());
    } else if (id == PlayUnitParameter_PitchBend) {
        pitchBend_ = value;
        if (motorizedPitch) {
            jogSpeed_ = pitchValue_ * pitchBend_;
            smoothingCoefficient_ = kSettledSmoothing;
        }
        if (std::fabs(pitchBend_) == 1.0f)
            pitch_->setGain(outputGain_);
        else if (std::fabs(pitchBend_) > kSearchBend)
            pitch_->setGain(outputGain_ * kSearchGain);
    } else {
        pitchValue_ = value;
        if (scratchActive_ && mode == PitchMode::VinylScratch)
            pitch_->setSpeedFactor(pitchValue_);
        if (motorizedPitch) {
            jogCountdown_ = kJogCountdownSlices;
            jogSpeed_ = pitchValue_ - 1.0f;
            smoothingCoefficient_ = kSettledSmoothing;
        }
        reportEffectiveTempo();
    }

    // The new speed: at once while stopped; smoothed while scratching or for a smoothed bend.
    const float speed = jogSpeed_ * pitchValue_ * pitchBend_;
    const bool bendImmediate = id == PlayUnitParameter_PitchBend && pitchBend_ > kImmediateBend;
    if (!transport_->playRequested())
        pitch_->setPitch(speed, true);
    else if (smoothedBend || scratchActive_) {
        if (scratchActive_ && mode == PitchMode::PlatterSpeed && !smoothedBend)
            pitch_->setPitch(jogSpeed_ * pitchBend_, bendImmediate);
        else
            pitch_->setPitch(speed, false);
    } else
        pitch_->setPitch(speed, bendImmediate);
}

void ZvAudioUnitPlayer::changeScratchMode(uint32_t id, uint32_t element, float value)
{
    const bool on = value == 1.0f;
    // Leaving vinyl: the deck keeps the speed the record had.
    if (value == 0.0f && pitchMode() == PitchMode::VinylScratch && !keyScratchPath()) {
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
    PitchMode mode = PitchMode::MouseScratch;
    switch (id) {
    case PlayUnitParameter_JogScratch:
        mode = PitchMode::JogScratch;
        break;
    case PlayUnitParameter_MotorizedScratch:
        if (element == 1) {
            mode = PitchMode::PlatterSpeed;
        } else {
            jogSpeed_ = 0.0f;
            mode = PitchMode::MotorizedScratch;
        }
        break;
    case PlayUnitParameter_MouseScratch:
        mode = PitchMode::MouseScratch;
        break;
    default:
        pitch_->setValueQueueEnabled(keyScratchPath() ? false : scratchActive_);
        mode = PitchMode::VinylScratch;
        break;
    }
    setPitchMode(mode);

    if (keyScratchPath()) {
        // Key scratch: the stretcher stays in the chain and mutes while going backwards.
        if (Dsp::ZvTimeStretchBase* stretcher = selectedStretcher())
            stretcher->startFade(scratchActive_ && scratchMuteRev_ ? 1 : 0);
        // A grab starts key lock afresh where the deck is heard, as a jump does: what it had
        // made at the speed before would carry the deck past the grab.
        if (scratchActive_)
            jumpHeard(heardPosition());
    } else if (tsRunning_ && keyScratchDisabled_ && scratchActive_ &&
               (mode == PitchMode::MouseScratch || mode == PitchMode::JogScratch)) {
        // Key lock is switched off for the scratch and back on when the platter is at speed.
        tsSuspended_ = true;
        writeParameter(PlayUnitParameter_TimeStretchEnabled, 0, 0.0f);
    } else {
        pitch_->setFilterIndexDecay(scratchActive_ && scratchMuteRev_);
    }
    if (scratchActive_) {
        // A grab holds the deck where it is heard (under key lock the transport reads ahead).
        scratchTarget_ = float(heardPosition());
        lastScratchTarget_ = scratchTarget_;
    } else {
        reportEffectiveTempo();
        catchUpWithMaster();
    }
}

void ZvAudioUnitPlayer::setVinylSpeed(uint32_t element, float value)
{
    const PitchMode mode = pitchMode();
    if (mode == PitchMode::PlatterSpeed && element == 1) {
        writeParameter(PlayUnitParameter_JogSpeed, 0, value);
        pitch_->setPitch(value, true);
        if (value == 0.0f)
            scratchActive_ = true;
    } else if (scratchActive_ && mode == PitchMode::PlatterSpeed) {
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
    const PitchMode mode = pitchMode();
    if (!scratchActive_ || (mode != PitchMode::PlatterSpeed && mode != PitchMode::VinylScratch))
        return 1.0f;
    if (keyScratchPath())
        return baseTempo_;
    if (mode == PitchMode::VinylScratch) {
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
    const bool enabled = value > 0.0f;
    if (syncToMaster_ && enabled != tsEnabled_) {
        // A locked deck keeps its speed and only its key changes: key lock takes the speed in
        // the tempo and plays the track's own key, without key lock the pitch takes it.
        if (enabled) {
            tempo_ = pitchValue_;
            pitchValue_ = 1.0f;
        } else {
            pitchValue_ *= tempo_;
            tempo_ = 1.0f;
        }
        speedHandover_ = true;
        // Switched back before key lock stopped (or started): the resampler plays the sound the
        // new share is for already.
        if (enabled == tsRunning_)
            finishSpeedHandover();
    }
    // The deck stays where it is heard: the stretcher starts from there (and stops there) at
    // its next step, fading as the transport does.
    tsEnabled_ = enabled;
    reportTempoWithJogSpeed();
}

} // namespace Zelvora::AudioUnit
