/*
 * Mixes the channels of the input buses into the output channels through a matrix of crosspoints,
 * with gains and switches for crosspoints, buses and the master, and peak meters before and after
 * the bus and master gains. A render fills the bus buffers for the whole block, then mixes it in
 * the slices the parameter event list hands out. Calls that change the shape of buses or matrix
 * take controlLock_ first, then renderLock_; the render only tries renderLock_ and never waits.
 * Gains, switches and meter levels are single atomic words, so setting or reading them needs no
 * render lock.
 */
#include "audio/engine/ZvAudioUnitMatrixMixer.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvChannelConfiguration.h"
#include "foundation/ZvNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Audio::ZvBufferRecord;

namespace {

constexpr uint32_t kSampleBytes = sizeof(float);
// An input format must have all three bits set: setStreamFormat masks with this value and compares
// the result with it, so additional flags are accepted.
constexpr uint32_t kRequiredFlags = Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked |
                                    Audio::kZvFormatFlagIsNonInterleaved;
// The largest gain change per frame, 0.015625; a ramp from 0 to 1 needs at least 64 frames to
// arrive by itself.
constexpr float kRampLimit = 1.0f / 64.0f;

// The unit whose render runs on this thread, if any. Parameter calls made by the event list
// during that render already hold the render lock and must not take the control lock.
thread_local const ZvAudioUnitMatrixMixer* tRenderingUnit = nullptr;

// Marks a unit as rendering on this thread for the length of a scope. The former mark is kept and
// put back, because a bus renderer may itself be a mixer whose render runs inside this one.
// Clearing the mark to null instead would send the outer unit's later parameter calls to the
// control lock.
class RenderingMark
{
public:
    explicit RenderingMark(const ZvAudioUnitMatrixMixer* unit) noexcept : previous_(tRenderingUnit)
    {
        tRenderingUnit = unit;
    }
    ~RenderingMark() { tRenderingUnit = previous_; }
    RenderingMark(const RenderingMark&) = delete;
    RenderingMark& operator=(const RenderingMark&) = delete;

private:
    const ZvAudioUnitMatrixMixer* previous_;
};

// Single words shared with the audio thread.
float loadShared(float& word) noexcept { return std::atomic_ref<float>(word).load(std::memory_order_relaxed); }
bool loadShared(bool& word) noexcept { return std::atomic_ref<bool>(word).load(std::memory_order_relaxed); }
// Relaxed order keeps each word whole but orders nothing around it, so no other data may be
// published by way of these stores.
void storeShared(float& word, float value) noexcept
{
    std::atomic_ref<float>(word).store(value, std::memory_order_relaxed);
}
void storeShared(bool& word, bool value) noexcept
{
    std::atomic_ref<bool>(word).store(value, std::memory_order_relaxed);
}

// Zero has no finite logarithm, so silence reads as the floor, which gainOf turns back into
// exactly 0.
float decibelsOf(float gain) noexcept { return gain == 0.0f ? ZvAudioUnitMatrixMixer::kDecibelFloor : amplitudeToDecibels(gain); }

// Raises ten to the power of decibels / 20: 0 gives 1 and 20 gives 10. At or below the floor the
// result is exactly 0, so the lowest setting is real silence and not a very small gain.
float gainOf(float decibels) noexcept
{
    if (decibels <= ZvAudioUnitMatrixMixer::kDecibelFloor)
        return 0.0f;
    const auto exponent = static_cast<float>(static_cast<double>(decibels) * 0.05);
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

// ---- Vector helpers: through the process's vector maths, plain loops before it exists.

float peak(const float* samples, uint32_t frames) noexcept
{
    float level = 0.0f;
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->maximumMagnitude(samples, 1, &level, frames);
        return level;
    }
    for (uint32_t i = 0; i < frames; ++i)
        level = std::max(level, std::fabs(samples[i]));
    return level;
}

void zero(float* samples, uint32_t frames) noexcept
{
    const float nothing = 0.0f;
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->fill(&nothing, samples, 1, frames);
        return;
    }
    std::fill_n(samples, frames, nothing);
}

void copyScaled(const float* source, float gain, float* target, uint32_t frames) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->multiplyScalar(source, 1, &gain, target, 1, frames);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
        target[i] = source[i] * gain;
}

void addInto(const float* source, float* target, uint32_t frames) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->add(target, 1, source, 1, target, 1, frames);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
        target[i] += source[i];
}

// The slice of a caller buffer as one channel of floats, or null when it cannot hold it.
float* sliceOf(ZvBufferRecord& record, uint32_t start, uint32_t frames) noexcept
{
    // The size needed runs from the start of the buffer to the end of the slice: start 256 with
    // 256 frames needs 512 * 4 = 2048 bytes.
    if (!record.data || uint64_t(start + frames) * kSampleBytes > record.byteSize)
        return nullptr;
    return static_cast<float*>(record.data) + start;
}

// One meter channel takes the level `level` of the last `frames` frames. The render is the
// only writer; panels read the words at any time.
void updateMeter(VULEVELS& meter, float level, uint32_t frames) noexcept
{
    const auto n = static_cast<float>(frames);
    // The fast level follows a rise at once, cut off at 3.5, and falls in proportion to the frames
    // passed, so the speed hardly depends on how a block is sliced. With 512 frames the factor is
    // 1 - 0.1024 = 0.8976.
    float fast = loadShared(meter.fastLevel);
    if (fast > level)
        fast *= 1.0f - 0.0002f * n;
    else
        fast = std::min(level, 3.5f);
    storeShared(meter.fastLevel, fast);

    float hold = loadShared(meter.holdLevel);
    float rate = loadShared(meter.releaseRate);
    // Only a strictly higher peak restarts the hold; one that merely equals it lets the release go
    // on.
    if (hold < level) {
        // A negative rate is the hold: it has to climb past zero before the level falls.
        rate = -0.00005f;
        hold = std::min(level, 3.5f);
    } else {
        // At 1.6e-9 per frame the climb from -0.00005 to zero takes 31250 frames. From there the
        // level falls faster and faster until the rate has reached 0.0002, where its growth stops.
        if (rate < 0.0002f)
            rate += 1.6e-9f * n;
        if (rate > 1e-10f)
            hold *= 1.0f - (rate + 5e-6f) * n;
    }
    storeShared(meter.releaseRate, rate);
    storeShared(meter.holdLevel, hold);
}

void copyMeters(ZvBuffer<VULEVELS>& to, const ZvBuffer<VULEVELS>& from)
{
    to.assign(from.data(), from.count());
}

} // namespace

// ---- ZvMatrixMixerInputBus

ZvMatrixMixerInputBus::ZvMatrixMixerInputBus() : format(Audio::kZvDefaultStreamDescription) {}

// Reads gain and on as plain words, so no other thread may write them during the copy. setBusCount
// meets this by resizing the buses with both locks held.
ZvMatrixMixerInputBus::ZvMatrixMixerInputBus(const ZvMatrixMixerInputBus& other)
    : format(other.format), buffers(other.buffers), renderer(other.renderer), gain(other.gain), on(other.on)
{
    copyMeters(meters[0], other.meters[0]);
    copyMeters(meters[1], other.meters[1]);
}

ZvMatrixMixerInputBus& ZvMatrixMixerInputBus::operator=(const ZvMatrixMixerInputBus& other)
{
    // Without this the meters would be assigned from their own storage.
    if (this == &other)
        return *this;
    format = other.format;
    buffers = other.buffers;
    renderer = other.renderer;
    gain = other.gain;
    copyMeters(meters[0], other.meters[0]);
    copyMeters(meters[1], other.meters[1]);
    on = other.on;
    return *this;
}

// ---- ZvAudioUnitMatrixMixer

const CLASSINFO* ZvAudioUnitMatrixMixer::classInfo() const { return &classRecord; }

ZvAudioUnitMatrixMixer::ZvAudioUnitMatrixMixer() = default;

// Members go in reverse order: the matrix, the buses and the meters; the listeners and the
// event list go with the shared base.
ZvAudioUnitMatrixMixer::~ZvAudioUnitMatrixMixer() = default;

ZvAudioUnitMatrixMixer* ZvAudioUnitMatrixMixer::alloc() { return ZvNew("ZvAudioUnitMatrixMixer::alloc", [] { return new ZvAudioUnitMatrixMixer; }); }

// Sets the default output format and gives each of the two master meter sets one meter per output
// channel. The matrix is not sized here; that happens in resizeCrosspoints when a stream format is
// set.
ZvAudioUnitMatrixMixer* ZvAudioUnitMatrixMixer::init()
{
    std::lock_guard control(controlLock_);
    std::lock_guard render(renderLock_);
    outputFormat_ = Audio::kZvDefaultStreamDescription;
    masterMeters_[0].setLength(outputFormat_.channelsPerFrame);
    masterMeters_[1].setLength(outputFormat_.channelsPerFrame);
    return this;
}

ZvObjectPtr<ZvAudioUnitMatrixMixer> ZvAudioUnitMatrixMixer::matrixMixer()
{
    return ZvObjectPtr<ZvAudioUnitMatrixMixer>::adopt(alloc()->init());
}

// True only on the thread that is inside this unit's render. While a nested mixer renders on that
// thread, the mark names the nested one and this answers false.
bool ZvAudioUnitMatrixMixer::renderingHere() const noexcept { return tRenderingUnit == this; }

// ---- Properties

ZvObjectPtr<ZvObject>& ZvAudioUnitMatrixMixer::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id,
                                                           uint32_t scope, uint32_t element)
{
    // The format and bus count are copied under the control lock, which suffices because their
    // writers hold it too. The answer is built after the lock is released, so no object is created
    // while it is held. An id or scope not handled below goes on to the base class.
    const bool output = scope == kZvAudioUnitScopeOutput && element == 0;
    Audio::ZvStreamDescription description{};
    bool busFound = false;
    uint32_t busCount = 0;
    {
        std::lock_guard control(controlLock_);
        busCount = static_cast<uint32_t>(buses_.size());
        if (scope == kZvAudioUnitScopeInput && element < busCount) {
            busFound = true;
            description = buses_[element].format;
        } else if (output) {
            description = outputFormat_;
        }
    }
    const bool known = busFound || output;
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        if (known) {
            value = ZvNumber::numberWithInt(static_cast<int32_t>(description.sampleRate));
            return value;
        }
        break;
    case kZvAudioUnitPropertyStreamFormat:
        if (known) {
            value = Audio::ZvAudioFormat::formatWithDescription(description);
            return value;
        }
        break;
    case kZvAudioUnitPropertyElementCount:
        if (scope == kZvAudioUnitScopeInput && element == 0) {
            value = ZvNumber::numberWithInt(static_cast<int32_t>(busCount));
            return value;
        }
        if (output) {
            value = ZvNumber::numberWithInt(1);
            return value;
        }
        break;
    case kZvAudioUnitPropertyChannelConfiguration:
        if (scope == kZvAudioUnitScopeGlobal && element == 0) {
            // -1 for both: any number of channels in and out.
            auto anyCount = ZvNumber::numberWithInt(-1);
            value = channelConfiguration(anyCount.get(), anyCount.get());
            return value;
        }
        break;
    case kPropertyMetersBeforeGain:
    case kPropertyMetersAfterGain:
        if (known) {
            const bool before = id == kPropertyMetersBeforeGain;
            const std::atomic<bool>& flag = busFound ? (before ? inputMetersPre_ : inputMetersPost_)
                                                     : (before ? outputMetersPre_ : outputMetersPost_);
            value = ZvNumber::numberWithBool(flag.load(std::memory_order_relaxed));
            return value;
        }
        break;
    case kPropertyDecibelFloor:
        if (scope == kZvAudioUnitScopeGlobal) {
            value = ZvNumber::numberWithFloat(kDecibelFloor, 2);
            return value;
        }
        break;
    default:
        break;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitMatrixMixer::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    // The cast gives null both for a null value and for an object of another class; the cases that
    // need a number then refuse the call.
    auto* number = dynamic_cast<ZvNumber*>(value);
    switch (id) {
    case kZvAudioUnitPropertySampleRate: {
        if (!number)
            return false;
        const uint32_t rate = number->unsignedIntValue();
        {
            std::lock_guard control(controlLock_);
            // The render never reads the rate, so it is written without the render lock.
            if (scope == kZvAudioUnitScopeInput && element < buses_.size())
                buses_[element].format.sampleRate = rate;
            else if (scope == kZvAudioUnitScopeOutput && element == 0)
                outputFormat_.sampleRate = rate;
            else
                return false;
        }
        // Told after the lock is released, since a listener may read the new rate back through
        // getProperty, which takes the same lock.
        propertyListeners().notify(this, id, scope, element);
        return true;
    }
    case kZvAudioUnitPropertyStreamFormat:
        return setStreamFormat(scope, element, value);
    case kZvAudioUnitPropertyElementCount:
        if (scope != kZvAudioUnitScopeInput || element != 0)
            return false;
        return setBusCount(value);
    case kPropertyMetersBeforeGain:
    case kPropertyMetersAfterGain: {
        if (!number)
            return false;
        const bool enabled = number->boolValue();
        const bool before = id == kPropertyMetersBeforeGain;
        if (scope == kZvAudioUnitScopeInput) {
            {
                std::lock_guard control(controlLock_);
                if (element >= buses_.size())
                    return false;
            }
            // One flag serves every bus.
            (before ? inputMetersPre_ : inputMetersPost_).store(enabled, std::memory_order_relaxed);
            propertyListeners().notify(this, id, scope, element);
            return true;
        }
        if (scope == kZvAudioUnitScopeOutput && element == 0) {
            (before ? outputMetersPre_ : outputMetersPost_).store(enabled, std::memory_order_relaxed);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// Fits meters, buffers and matrix to a new format under both locks, so a render meets either the
// old shape or the new one. Returns false and changes nothing when the value is no format, has too
// many channels, cannot be read by the mix, or names a bus, element or scope that does not exist.
bool ZvAudioUnitMatrixMixer::setStreamFormat(uint32_t scope, uint32_t element, ZvObject* value)
{
    auto* format = dynamic_cast<Audio::ZvAudioFormat*>(value);
    if (!format)
        return false;
    const Audio::ZvStreamDescription description = *format->streamDescription();
    if (description.channelsPerFrame > kMaximumChannels)
        return false;
    std::vector<CrosspointRow> removedRows;

    if (scope == kZvAudioUnitScopeInput) {
        // The mix reads 32-bit float samples, one buffer per channel; any other sample size
        // would make the bus buffers too small for the frames it reads.
        if (description.formatId != Audio::kZvFormatLinearPcm ||
            (description.formatFlags & kRequiredFlags) != kRequiredFlags || description.bitsPerChannel != 32 ||
            description.bytesPerPacket != kSampleBytes)
            return false;
        {
            // A first look, only to refuse a bad element before memory for kMaximumFrames is
            // allocated. The lock is released again, so the result may be out of date once the
            // buffers exist.
            std::lock_guard control(controlLock_);
            if (element >= buses_.size())
                return false;
        }
        // Made before any lock is taken, so the render is held only for the swap.
        auto buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, kMaximumFrames);
        if (!buffers)
            ZvFatalOutOfMemory("matrix mixer bus buffers");
        {
            std::lock_guard control(controlLock_);
            // The buses may have changed while the buffers were made.
            if (element >= buses_.size())
                return false;
            // Waits for a running render to finish. A render that starts while this is held finds
            // the lock taken and puts out silence, so the work below is kept short.
            std::lock_guard render(renderLock_);
            ZvMatrixMixerInputBus& bus = buses_[element];
            bus.format = description;
            bus.meters[0].setLength(description.channelsPerFrame);
            bus.meters[1].setLength(description.channelsPerFrame);
            std::swap(bus.buffers, buffers);
            resizeCrosspoints(removedRows);
        }
        // The old buffers and rows are freed here, off the audio thread and outside the locks.
        buffers = nullptr;
        removedRows.clear();
        propertyListeners().notify(this, kZvAudioUnitPropertyStreamFormat, scope, element);
        return true;
    }

    if (scope == kZvAudioUnitScopeOutput) {
        if (element != 0)
            return false;
        {
            std::lock_guard control(controlLock_);
            std::lock_guard render(renderLock_);
            outputFormat_ = description;
            masterMeters_[0].setLength(description.channelsPerFrame);
            masterMeters_[1].setLength(description.channelsPerFrame);
            resizeCrosspoints(removedRows);
        }
        removedRows.clear();
        propertyListeners().notify(this, kZvAudioUnitPropertyStreamFormat, scope, element);
        return true;
    }
    return false;
}

// Fits the matrix to one row per input channel, with the buses laid end to end, and one column per
// output channel. The caller holds both locks. Buses of 2, 1 and 2 channels give rows 0-1, 2 and
// 3-4. Settings stay with the row number, so changing one bus's channel count shifts the rows that
// the buses after it use.
void ZvAudioUnitMatrixMixer::resizeCrosspoints(std::vector<CrosspointRow>& removedRows)
{
    size_t inputs = 0;
    for (const auto& bus : buses_)
        inputs += bus.channels();
    // Moving the surplus rows out first leaves only emptied rows for the resize to destroy, so
    // their storage is not freed while the render is kept out.
    if (crosspoints_.size() > inputs) {
        removedRows.assign(std::make_move_iterator(crosspoints_.begin() + static_cast<std::ptrdiff_t>(inputs)),
                           std::make_move_iterator(crosspoints_.end()));
    }
    crosspoints_.resize(inputs);
    // Points that already exist keep their gains and switch; added ones begin at gain 0 and
    // switched off, so a new channel is not heard until it is routed.
    for (auto& row : crosspoints_)
        row.resize(outputFormat_.channelsPerFrame, Crosspoint{0.0f, 0.0f, false});
}

// Grows or shrinks the list of buses. An added bus starts with the default stream description and
// gets its buffers when setStreamFormat is called for it. A count below zero or above
// kMaximumBuses is refused.
bool ZvAudioUnitMatrixMixer::setBusCount(ZvObject* value)
{
    auto* number = dynamic_cast<ZvNumber*>(value);
    if (!number)
        return false;
    const int32_t count = number->intValue();
    if (count < 0 || static_cast<uint32_t>(count) > kMaximumBuses)
        return false;
    std::vector<ZvObjectPtr<Audio::ZvAudioBuffers>> removedBuffers;
    // Reserved for the largest possible count, so the moves below never allocate while the render
    // is locked out.
    removedBuffers.reserve(kMaximumBuses);
    {
        std::lock_guard control(controlLock_);
        std::lock_guard render(renderLock_);
        // Only the crosspoints follow the formats; the bus count leaves the matrix as it is.
        for (size_t i = static_cast<size_t>(count); i < buses_.size(); ++i)
            removedBuffers.push_back(std::move(buses_[i].buffers));
        buses_.resize(static_cast<size_t>(count));
        // Kept as long as buses_, because mixSlice indexes both with the same number; mixSlice
        // overwrites the entries before it reads them.
        sliceBusOn_.resize(static_cast<size_t>(count), 1);
    }
    removedBuffers.clear();
    propertyListeners().notify(this, kZvAudioUnitPropertyElementCount, kZvAudioUnitScopeInput, 0);
    return true;
}

// ---- Parameters

bool ZvAudioUnitMatrixMixer::readMeter(ZvBuffer<VULEVELS>* meters, uint32_t id, float* value) noexcept
{
    // The thousands pick the quantity and the rest the channel. Id 3001 gives kind 3, channel 1
    // and which 2: the fast level after the gain, in decibels. Id 6002 gives kind 6, channel 2 and
    // which 1: the hold level before the gain, as a plain factor.
    const uint32_t kind = id / 1000;  // 1 ... 8
    const uint32_t channel = id % 1000;
    const bool decibels = kind <= 4;
    const uint32_t which = (kind - 1) % 4;  // pre fast, pre hold, post fast, post hold
    ZvBuffer<VULEVELS>& meter = meters[which / 2];
    // A channel the format does not have reads as silence and still counts as a successful read.
    if (channel >= meter.count()) {
        *value = decibels ? kDecibelFloor : 0.0f;
        return true;
    }
    VULEVELS& levels = meter[channel];
    const float level = loadShared(which % 2 == 0 ? levels.fastLevel : levels.holdLevel);
    *value = decibels ? decibelsOf(level) : level;
    return true;
}

// Called with the control lock held or from inside this unit's render. Buses and matrix change
// size only under both locks, so either one keeps the indexing below valid. An id the scope does
// not know sets the value to 0 and fails; an unknown scope, bus or crosspoint fails and leaves the
// value untouched.
bool ZvAudioUnitMatrixMixer::readParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    const bool meterId = id >= kParameterPreFastDecibels && id < kParameterPostHold + 1000;
    switch (scope) {
    case kZvAudioUnitScopeGlobal: {
        if (id > kParameterSwitch) {
            *value = 0.0f;
            return false;
        }
        // The upper 16 bits are the input channel counted across all buses, the lower 16 the
        // output channel: element 0x00030001 is input channel 3 into output 1.
        const uint32_t row = element >> 16;
        const uint32_t column = element & 0xFFFF;
        if (row >= crosspoints_.size() || column >= crosspoints_[row].size())
            return false;
        Crosspoint& point = crosspoints_[row][column];
        // The gain asked for is reported, even while mixChannel has not yet brought the sounding
        // gain up to it.
        const float target = loadShared(point.targetGain);
        if (id == kParameterGainDecibels)
            *value = decibelsOf(target);
        else if (id == kParameterGain)
            *value = target;
        else
            *value = loadShared(point.on) ? 1.0f : 0.0f;
        return true;
    }
    case kZvAudioUnitScopeInput: {
        if (id > kParameterSwitch && !meterId) {
            *value = 0.0f;
            return false;
        }
        if (element >= buses_.size())
            return false;
        ZvMatrixMixerInputBus& bus = buses_[element];
        if (meterId)
            return readMeter(bus.meters, id, value);
        const float gain = loadShared(bus.gain);
        if (id == kParameterGainDecibels)
            *value = decibelsOf(gain);
        else if (id == kParameterGain)
            *value = gain;
        else
            *value = loadShared(bus.on) ? 1.0f : 0.0f;
        return true;
    }
    case kZvAudioUnitScopeOutput: {
        if (meterId)
            return readMeter(masterMeters_, id, value);
        const float gain = masterGain_.load(std::memory_order_relaxed);
        switch (id) {
        case kParameterGainDecibels:
            *value = decibelsOf(gain);
            return true;
        case kParameterGain:
            *value = gain;
            return true;
        case kParameterSwitch:
            *value = masterOn_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
            return true;
        default:
            // An unknown id is refused like in the other scopes, never reported as read.
            *value = 0.0f;
            return false;
        }
    }
    default:
        return false;
    }
}

bool ZvAudioUnitMatrixMixer::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    if (!value)
        return false;
    // The render thread must not wait for the control lock: a controlling thread may hold it while
    // waiting for the render lock this render owns, and neither would go on.
    if (renderingHere())
        return readParameter(id, scope, element, value);
    std::lock_guard control(controlLock_);
    return readParameter(id, scope, element, value);
}

// Sets one gain or switch, under the same locking rule as readParameter. Bus and master gains act
// in full from the next slice that loads them, while a crosspoint gain is a target that is
// approached gradually.
bool ZvAudioUnitMatrixMixer::writeParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (id > kParameterSwitch)
        return false;  // unknown, or a read-only meter
    // Decibels become a factor here, so only linear gains are stored and both gain ids write the
    // same word.
    const float gain = id == kParameterGainDecibels ? gainOf(value) : value;
    switch (scope) {
    case kZvAudioUnitScopeGlobal: {
        const uint32_t row = element >> 16;
        const uint32_t column = element & 0xFFFF;
        if (row >= crosspoints_.size() || column >= crosspoints_[row].size())
            return false;
        Crosspoint& point = crosspoints_[row][column];
        // Any value other than 0 switches on. A gain changes only targetGain; currentGain belongs
        // to mixChannel, which needs the difference between the two for its ramp.
        if (id == kParameterSwitch)
            storeShared(point.on, value != 0.0f);
        else
            storeShared(point.targetGain, gain);
        return true;
    }
    case kZvAudioUnitScopeInput: {
        if (element >= buses_.size())
            return false;
        ZvMatrixMixerInputBus& bus = buses_[element];
        if (id == kParameterSwitch)
            storeShared(bus.on, value != 0.0f);
        else
            storeShared(bus.gain, gain);
        return true;
    }
    case kZvAudioUnitScopeOutput:
        if (id == kParameterSwitch)
            masterOn_.store(value != 0.0f, std::memory_order_relaxed);
        else
            masterGain_.store(gain, std::memory_order_relaxed);
        return true;
    default:
        return false;
    }
}

bool ZvAudioUnitMatrixMixer::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (renderingHere())
        return writeParameter(id, scope, element, value);
    std::lock_guard control(controlLock_);
    return writeParameter(id, scope, element, value);
}

bool ZvAudioUnitMatrixMixer::setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input)
{
    if (scope != kZvAudioUnitScopeInput)
        return false;
    std::lock_guard control(controlLock_);
    if (element >= buses_.size())
        return false;
    // Taking the render lock means that once this returns, no render of this unit still calls the
    // former renderer. With null the bus plays silence.
    std::lock_guard render(renderLock_);
    buses_[element].renderer = input;
    return true;
}

// ---- Render

void ZvAudioUnitMatrixMixer::render(double sampleTime, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept
{
    // Without a list there is nowhere to write, and the buses are not pulled either.
    if (!buffers)
        return;
    // The audio thread must not wait for a controlling thread, so a block that meets a change of
    // buses, formats or inputs is given up as silence. Holding the lock to the end keeps buses and
    // matrix in shape for the whole block.
    std::unique_lock guard(renderLock_, std::try_to_lock);
    // Bus buffers hold kMaximumFrames; a longer request is outside the contract.
    if (!guard.owns_lock() || frames > kMaximumFrames) {
        for (uint32_t k = 0; k < buffers->count; ++k)
            silenceRecord(buffers->buffers[k], 0, frames);
        return;
    }
    // Set before the event list runs, so that the parameter changes it makes on this unit go past
    // the control lock.
    RenderingMark mark(this);

    // Each bus is pulled once for the whole block before any slice is mixed, so parameter events
    // cut up only the mix and never the calls to the renderers.
    for (size_t i = 0; i < buses_.size(); ++i) {
        ZvMatrixMixerInputBus& bus = buses_[i];
        ZvBufferList* list = bus.buffers ? bus.buffers->bufferList() : nullptr;
        if (!list)
            continue;
        // Set anew for each block, as the size depends on its length: 512 frames of 4 bytes give
        // 2048.
        for (uint32_t b = 0; b < list->count; ++b)
            list->buffers[b].byteSize = frames * bus.format.bytesPerPacket;
        if (bus.renderer) {
            bus.renderer->render(sampleTime, static_cast<uint32_t>(i), frames, list);
        } else {
            // Without a renderer the bus is silent, never a replay of what it last held.
            for (uint32_t b = 0; b < list->count; ++b)
                if (list->buffers[b].data)
                    zero(static_cast<float*>(list->buffers[b].data), frames);
        }
    }

    // Slices may have different lengths. Gains and switches are loaded anew in each, so a change
    // made between two slices is heard from the second one on.
    parameterEvents().beginRender(frames);
    uint32_t start = 0;
    uint32_t sliceFrames = 0;
    while (parameterEvents().nextRenderSlice(&start, &sliceFrames, this))
        mixSlice(start, sliceFrames, buffers);
    parameterEvents().endRender();
}

void ZvAudioUnitMatrixMixer::mixSlice(uint32_t start, uint32_t frames, ZvBufferList* buffers) noexcept
{
    // mixChannel divides by the frame count and then marks the gain change as done, so an empty
    // slice would use up a ramp without playing it.
    if (frames == 0)
        return;
    const bool inputPre = inputMetersPre_.load(std::memory_order_relaxed);
    const bool inputPost = inputMetersPost_.load(std::memory_order_relaxed);

    // Bus gains go on once per bus channel, in place, so crosspoints only copy or scale.
    for (size_t i = 0; i < buses_.size(); ++i) {
        ZvMatrixMixerInputBus& bus = buses_[i];
        // Switch and gain are read once, so all channels of the bus get the same values for this
        // slice even if a controlling thread changes them meanwhile.
        const bool on = loadShared(bus.on);
        const float gain = loadShared(bus.gain);
        // Kept for the output loop, which would otherwise read the switch again for each output
        // and could mix the bus into some outputs but not others.
        sliceBusOn_[i] = on ? 1 : 0;
        ZvBufferList* list = bus.buffers ? bus.buffers->bufferList() : nullptr;
        if (!list)
            continue;
        const uint32_t channels = std::min(bus.channels(), list->count);
        for (uint32_t c = 0; c < channels; ++c) {
            if (!list->buffers[c].data)
                continue;
            // Only the frames of this slice are touched. The gain is applied in place, so a frame
            // scaled twice would carry the gain squared.
            float* samples = static_cast<float*>(list->buffers[c].data) + start;
            float level = 0.0f;
            // The scan over the samples is skipped when neither meter set is switched on.
            if (inputPre || inputPost)
                level = peak(samples, frames);
            if (inputPre && c < bus.meters[0].count())
                updateMeter(bus.meters[0][c], level, frames);
            // A bus that is off is left unscaled, as the output loop does not read its samples.
            if (on && gain != 1.0f)
                scaleSamples(samples, frames, gain);
            // Derived from the level before the gain instead of a second scan: a peak of 0.8 at
            // gain 0.5 shows 0.4, and a bus that is off shows 0.
            if (inputPost && c < bus.meters[1].count())
                updateMeter(bus.meters[1][c], level * (on ? gain : 0.0f), frames);
        }
    }

    const bool outputPre = outputMetersPre_.load(std::memory_order_relaxed);
    const bool outputPost = outputMetersPost_.load(std::memory_order_relaxed);
    // Limited by both the caller's list and the output format, since meters and matrix columns
    // exist only for the format's channels.
    const uint32_t outputs = std::min(buffers->count, outputFormat_.channelsPerFrame);
    for (uint32_t k = 0; k < outputs; ++k) {
        float* target = sliceOf(buffers->buffers[k], start, frames);
        if (!target) {
            silenceRecord(buffers->buffers[k], start, frames);
            continue;
        }
        // While first is true nothing has been mixed into the target, so the next source
        // overwrites it instead of being added. Clearing the target does not end that state;
        // zeroed only prevents clearing it again for each further crosspoint that is off.
        bool first = true;
        bool zeroed = false;
        // Counts through the channels of all buses as their formats state them, with or without
        // buffers, to stay in step with the rows of resizeCrosspoints. After a bus of 2 channels,
        // the first channel of the next bus is row 2.
        uint32_t inputChannel = 0;
        for (size_t i = 0; i < buses_.size(); ++i) {
            ZvMatrixMixerInputBus& bus = buses_[i];
            ZvBufferList* list = bus.buffers ? bus.buffers->bufferList() : nullptr;
            const bool busOn = sliceBusOn_[i] != 0;
            for (uint32_t c = 0; c < bus.channels(); ++c, ++inputChannel) {
                // A bus without buffers, or a channel the matrix has no row for yet, counts as
                // a crosspoint that is off.
                const float* source = nullptr;
                if (list && c < list->count && list->buffers[c].data)
                    source = static_cast<const float*>(list->buffers[c].data) + start;
                Crosspoint* point = nullptr;
                if (inputChannel < crosspoints_.size() && k < crosspoints_[inputChannel].size())
                    point = &crosspoints_[inputChannel][k];
                const bool mixed = source && point && busOn && loadShared(point->on);
                if (!mixed) {
                    if (first && !zeroed) {
                        zero(target, frames);
                        zeroed = true;
                    }
                    continue;
                }
                mixChannel(source, target, *point, frames, first);
                first = false;
            }
        }
        // Nothing reached this output: it is silence, not what the caller left in it.
        if (first && !zeroed)
            zero(target, frames);

        // Measured on the finished mix before the master gain, so the first meter set shows the
        // sum of the crosspoints even when the master is off.
        float level = 0.0f;
        if (outputPre || outputPost)
            level = peak(target, frames);
        if (outputPre && k < masterMeters_[0].count())
            updateMeter(masterMeters_[0][k], level, frames);
        const bool masterOn = masterOn_.load(std::memory_order_relaxed);
        const float masterGain = masterGain_.load(std::memory_order_relaxed);
        // The master switch clears the target only after the peak was taken. A gain of exactly 1
        // leaves the samples as they are.
        if (!masterOn)
            zero(target, frames);
        else if (masterGain != 1.0f)
            scaleSamples(target, frames, masterGain);
        // Calculated like the bus meters: a mix peaking at 0.5 with master gain 2 shows 1, and 0
        // when the master is off.
        if (outputPost && k < masterMeters_[1].count())
            updateMeter(masterMeters_[1][k], level * (masterOn ? masterGain : 0.0f), frames);
    }
    // The output format has no crosspoints or meters for these.
    for (uint32_t k = outputs; k < buffers->count; ++k)
        silenceRecord(buffers->buffers[k], start, frames);
}

// Writes or adds one input channel to one output at the crosspoint's gain, ramping when the gain
// has changed. The frame count must not be 0. Only the render moves currentGain, so it needs no
// atomic access.
void ZvAudioUnitMatrixMixer::mixChannel(const float* source, float* target, Crosspoint& point, uint32_t frames,
                                        bool first) noexcept
{
    // Read once, so the comparison, the ramp and the final assignment agree even if a new target
    // arrives meanwhile.
    const float targetGain = loadShared(point.targetGain);
    // Exact comparison works because the end of a ramp copies the target itself into currentGain.
    if (point.currentGain == targetGain) {
        // With a steady gain, the first source replaces what the caller left in the target and
        // later ones are added. A gain of exactly 1 needs no multiplication, so it is a plain copy
        // or sum.
        if (first) {
            if (targetGain == 1.0f)
                std::memcpy(target, source, size_t(frames) * kSampleBytes);
            else
                copyScaled(source, targetGain, target, frames);
        } else {
            if (targetGain == 1.0f)
                addInto(source, target, frames);
            else
                addScaledSamples(source, targetGain, target, frames);
        }
        return;
    }
    // A gain change is spread over the slice, at most 1/64 per frame, so a switch never
    // clicks; whatever is left jumps at the slice's end.
    const float step = std::clamp((targetGain - point.currentGain) / static_cast<float>(frames), -kRampLimit,
                                  kRampLimit);
    // The step comes before the sample, so the last frame carries the full target: 0 to 0.04 over
    // 4 frames plays 0.01, 0.02, 0.03, 0.04. From 0 to 1 over 32 frames the step is cut from 1/32
    // to 1/64, the ramp ends at 0.5, and the next slice starts at 1.
    float gain = point.currentGain;
    for (uint32_t i = 0; i < frames; ++i) {
        gain = gain + step;
        target[i] = first ? source[i] * gain : source[i] * gain + target[i];
    }
    // The target is stored instead of the summed gain, whose rounding error could keep the
    // comparison above from ever matching.
    point.currentGain = targetGain;
}

} // namespace Zelvora::AudioUnit
