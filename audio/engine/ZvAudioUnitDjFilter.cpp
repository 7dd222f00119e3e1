/*
 * Filters the audio that another unit renders, in one of seven filter modes or not at all in mode
 * 0, and crossfades when the mode changes. Controlling threads store settings in atomics and set a
 * bit in configurationRequests_; render takes the bits on the audio thread and designs the filters
 * there, between slices. For each slice the input writes straight into the caller's memory, and
 * crossfadeSlice and filterSlice then work on it in place. The bank holds two filter sets that
 * take turns, one in force and one fading in. A rate change swaps in a whole new bank, and
 * renderCount_ tells the controlling thread when the old one can be freed.
 */
#include "audio/engine/ZvAudioUnitDjFilter.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/dsp/ZvFilterSection.h"
#include "audio/engine/ZvBufferListOps.h"
#include "audio/engine/ZvChannelConfiguration.h"
#include "foundation/ZvNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace Zelvora::AudioUnit {

using Audio::ZvBufferList;
using Audio::ZvBufferRecord;

namespace {

// The longest call that is filtered. The scratch buffers hold this many frames, so render hands a
// longer call to the input and leaves the result unfiltered.
constexpr uint32_t kMaxFrames = 8192;
// One request bit for each mode: bits 0 to 7, so 255.
constexpr uint32_t kAllModes = (1u << ZvAudioUnitDjFilter::kModeCount) - 1;

// Every band is designed as a second-order section pair ("order" 2); the second number picks
// the alignment: 3 for the pass and shelf kinds, 0 for the peak, 4 for the band-pass.
constexpr int32_t kBandOrder = 2;
constexpr int32_t kPassAlignment = 3;
constexpr int32_t kPeakAlignment = 0;
constexpr int32_t kBandPassAlignment = 4;

// Copies `frames` frames of each of the first `count` buffers of `from` into `to`.
void copySlice(const ZvBufferList* from, ZvBufferList* to, uint32_t count, uint32_t frames) noexcept
{
    // A null pointer on either side leaves that buffer as it was. Nothing checks `count` here, so
    // callers pass the smaller count of the two lists.
    for (uint32_t i = 0; i < count; ++i) {
        const ZvBufferRecord& source = from->buffers[i];
        if (source.data && to->buffers[i].data)
            std::memcpy(to->buffers[i].data, source.data, frames * floatFrameBytes(source));
    }
}

// The lower bound wins when the range is empty, that is when `highest` lies below `lowest`, as a
// low-pass ceiling can at low rates. The order of min and max is what gives that result.
float limited(float value, float lowest, float highest) noexcept
{
    return std::max(lowest, std::min(value, highest));
}

// The highest low-pass corner a mode may ask for at `sampleRate`.
float lowPassCeiling(uint32_t sampleRate) noexcept
{
    // Signed arithmetic, so that a rate under 8000 gives a negative ceiling instead of wrapping to
    // a huge one. 44100 gives 18050 and 48000 gives 20000; 6000 gives -1000, for which `limited`
    // answers its lower bound.
    return static_cast<float>(int64_t(sampleRate / 2) - 4000);
}

} // namespace

const CLASSINFO* ZvAudioUnitDjFilter::classInfo() const { return &classRecord; }

// Cuts to whole steps from 1 to 120, so 59.9 becomes 59. The negated test sends NaN to step 1
// together with everything below 1, and both ends are settled before the cast, which is undefined
// for floats outside the integer's range.
int32_t ZvAudioUnitDjFilter::stepForValue(float value) noexcept
{
    if (!(value >= 1.0f))
        return 1;
    if (value >= 120.0f)
        return 120;
    return static_cast<int32_t>(std::floor(value));
}

float ZvAudioUnitDjFilter::frequencyForStep(int32_t step) noexcept
{
    static const double low = std::log10(20.0);
    static const double high = std::log10(22000.0);
    const double hz = std::pow(10.0, low + static_cast<double>(step) * (high - low) / 120.0);
    // The power lands a hair below whole tenths (22000 comes out as 21999.999...); the guard
    // keeps those on their tenth instead of cutting them to the one below.
    return static_cast<float>(std::floor(hz * 10.0 + 1e-6) / 10.0);
}

float ZvAudioUnitDjFilter::mixForAmount(float amount) noexcept
{
    if (amount >= 1.0f)
        return 1.0f;
    return 1.0f - std::pow(10.0f, -70.0f * 0.05f * amount);
}

// These pairs are the ones resetSettings gives modes 3 and 4; keep the two places alike.
ZvAudioUnitDjFilter::ZvAudioUnitDjFilter()
{
    modes_[3].frequency.store(18000.0f, std::memory_order_relaxed);
    modes_[3].step.store(119, std::memory_order_relaxed);
    modes_[4].frequency.store(100.0f, std::memory_order_relaxed);
    modes_[4].step.store(1, std::memory_order_relaxed);
}

// There is no wait for a render here, so rendering has to have ended before the unit goes away.
ZvAudioUnitDjFilter::~ZvAudioUnitDjFilter() { delete bank_.exchange(nullptr); }

ZvAudioUnitDjFilter* ZvAudioUnitDjFilter::alloc() { return ZvNew("ZvAudioUnitDjFilter::alloc", [] { return new ZvAudioUnitDjFilter; }); }

// The view gets room for 0 frames because its records are pointed at the caller's memory slice by
// slice; only the scratch buffers hold audio. A bank already in place is deleted without
// waitForRenderToPass, so this belongs before the first render.
ZvAudioUnitDjFilter* ZvAudioUnitDjFilter::init()
{
    const Audio::ZvStreamDescription& format = Audio::kZvDefaultStreamDescription;
    std::lock_guard guard(formatLock_);
    outputView_ = Audio::ZvAudioBuffers::buffersWithFormat(format, 0);
    scratchBuffers_ = Audio::ZvAudioBuffers::buffersWithFormat(format, kMaxFrames);
    std::unique_ptr<ZvDjFilterBank> bank = ZvDjFilterBank::bankWithFormat(format, nextGeneration_++);
    if (!outputView_ || !scratchBuffers_ || !bank)
        return ZvFailInit(this);
    format_ = format;
    // The number of records in the view, and so the most buffers renderInput ever passes to the
    // input.
    channels_ = outputView_->numberOfBuffers();
    sampleRate_.store(format.sampleRate);
    delete bank_.exchange(bank.release());
    return this;
}

ZvObjectPtr<ZvAudioUnitDjFilter> ZvAudioUnitDjFilter::djFilterUnit()
{
    return ZvObjectPtr<ZvAudioUnitDjFilter>::adopt(alloc()->init());
}

// ---- Properties

ZvObjectPtr<ZvObject>& ZvAudioUnitDjFilter::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                        uint32_t element)
{
    if (scope == kZvAudioUnitScopeOutput && element == 0 &&
        (id == kZvAudioUnitPropertySampleRate || id == kZvAudioUnitPropertyStreamFormat)) {
        // Only the copy is made under the lock; the answer is built after it. The call can still
        // wait for a rate change in progress, as setProperty keeps this lock until the render has
        // passed.
        Audio::ZvStreamDescription format;
        {
            std::lock_guard guard(formatLock_);
            format = format_;
        }
        if (id == kZvAudioUnitPropertySampleRate)
            value = ZvNumber::numberWithInt(static_cast<int32_t>(format.sampleRate));
        else
            value = Audio::ZvAudioFormat::formatWithDescription(format);
        return value;
    }
    if (id == kZvAudioUnitPropertyElementCount && scope != kZvAudioUnitScopeOutput) {
        value = ZvNumber::numberWithInt(1);
        return value;
    }
    if (id == kZvAudioUnitPropertyChannelConfiguration && scope == kZvAudioUnitScopeGlobal && element == 0) {
        value = channelConfiguration(ZvNumber::numberWithUnsignedInt(0).get(),
                                     ZvNumber::numberWithUnsignedInt(2).get());
        return value;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

// Only the rate can be set. The view and the scratch buffers are sized in channels and frames, not
// in time, so the bank alone has to be made anew. When that fails, the old rate and filters stay
// in force.
bool ZvAudioUnitDjFilter::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    if (id != kZvAudioUnitPropertySampleRate || scope != kZvAudioUnitScopeOutput || element != 0)
        return false;
    auto* number = dynamic_cast<ZvNumber*>(value);
    // A rate of 0 has no filters and no frame period.
    if (!number || number->intValue() <= 0)
        return false;
    const auto rate = static_cast<uint32_t>(number->intValue());
    {
        // Held across the wait too, so two rate changes never interleave.
        std::lock_guard guard(formatLock_);
        Audio::ZvStreamDescription format = format_;
        format.sampleRate = rate;
        // Made here, off the audio thread; the audio thread designs the mode in force on it.
        std::unique_ptr<ZvDjFilterBank> bank = ZvDjFilterBank::bankWithFormat(format, nextGeneration_++);
        if (!bank)
            return false;
        format_ = format;
        // A copy of the rate for setParameter, which reads it without formatLock_. render takes
        // the rate from the bank it loaded instead, so a design always matches its filters.
        sampleRate_.store(rate);
        // The exchange has to come before the wait: a render that starts later can then load only
        // the new bank. `old` is declared after the guard, so it is freed before the lock is let
        // go.
        std::unique_ptr<ZvDjFilterBank> old(bank_.exchange(bank.release()));
        waitForRenderToPass();
        // `old` is freed here, on this thread.
    }
    // Told outside the lock, because a listener that reads the rate back lands in getProperty,
    // which takes formatLock_ itself.
    propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
    return true;
}

// Scope and element are not looked at. The input is kept as a bare pointer; once this returns, no
// render still uses the previous one, so its owner can let it go. Null makes render write silence.
bool ZvAudioUnitDjFilter::setInput(uint32_t, uint32_t, ZvAudioUnitRenderer* input)
{
    input_.store(input);
    waitForRenderToPass();
    return true;
}

void ZvAudioUnitDjFilter::waitForRenderToPass() const noexcept
{
    // A render that began before the caller's exchange shows an odd count; one that begins
    // after it sees the new value. So only the count seen here has to move on.
    const uint64_t seen = renderCount_.load();
    if ((seen & 1) == 0)
        return;
    // Any movement of the count ends the wait, so back-to-back renders cannot prolong it: 7 seen
    // ends at 8, or at 9 if the next render has begun. Called from inside a render this would spin
    // forever. The count, bank_ and input_ use the default sequentially consistent order on
    // purpose: with a weaker one a render could load the old pointer while its odd count was not
    // yet visible here.
    while (renderCount_.load() == seen)
        std::this_thread::yield();
}

// ---- Parameters

bool ZvAudioUnitDjFilter::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    // A wrong scope or a null pointer leaves the value alone, while an unknown id or a mode out of
    // range writes 0; both answer false.
    if (scope != kZvAudioUnitScopeGlobal || !value)
        return false;
    constexpr auto relaxed = std::memory_order_relaxed;
    // The range test relies on the ids from frequency to amount being consecutive.
    if (id >= kParameterFrequency && id <= kParameterAmount) {
        // Only records 0 to 7 exist.
        if (element >= uint32_t(kModeCount)) {
            *value = 0.0f;
            return false;
        }
        const ModeRecord& mode = modes_[element];
        switch (id) {
        case kParameterFrequency: *value = mode.frequency.load(relaxed); break;
        case kParameterStep: *value = static_cast<float>(mode.step.load(relaxed)); break;
        case kParameterGain: *value = mode.gain.load(relaxed); break;
        case kParameterWidth: *value = mode.width.load(relaxed); break;
        default: *value = mode.amount.load(relaxed); break;
        }
        return true;
    }
    switch (id) {
    case kParameterMode: *value = static_cast<float>(requestedMode_.load(relaxed)); return true;
    case kParameterMidGain: *value = midGain_.load(relaxed); return true;
    case kParameterHighGain: *value = highGain_.load(relaxed); return true;
    case kParameterMidFrequency: *value = midFrequency_.load(relaxed); return true;
    case kParameterHighFrequency: *value = highFrequency_.load(relaxed); return true;
    case kParameterMidStep: *value = static_cast<float>(midStep_.load(relaxed)); return true;
    case kParameterHighStep: *value = static_cast<float>(highStep_.load(relaxed)); return true;
    // Answers the switch as requested, which differs from the one in force until the crossfade to
    // it has ended. The three ids have to stay consecutive, as their distance from the first picks
    // the bit: 1, 2 or 4.
    case kParameterLowKill:
    case kParameterMidKill:
    case kParameterHighKill: {
        const int32_t bit = 1 << (id - kParameterLowKill);
        *value = (requestedKillFlags_.load(relaxed) & bit) ? 1.0f : 0.0f;
        return true;
    }
    default:
        *value = 0.0f;
        return false;
    }
}

bool ZvAudioUnitDjFilter::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    // NaN is refused up front because the gains are stored without limits and would carry it into
    // a filter design.
    if (scope != kZvAudioUnitScopeGlobal || std::isnan(value))
        return false;
    constexpr auto relaxed = std::memory_order_relaxed;
    switch (id) {
    // The cast cuts towards zero, so 6.9 asks for mode 6. The request is only stored; render
    // compares it with activeMode_ and starts the crossfade.
    case kParameterMode:
        requestedMode_.store(static_cast<int32_t>(limited(value, 0.0f, 7.0f)), relaxed);
        return true;
    case kParameterFrequency:
    case kParameterMidFrequency:
    case kParameterHighFrequency:
        // Frequencies follow their steps; setting one directly changes nothing.
        return true;
    case kParameterLowKill:
    case kParameterMidKill:
    case kParameterHighKill: {
        // Kill switches count only while mode 7 is in force; otherwise the value is dropped,
        // though the answer is still true. activeMode_ becomes 7 only when the crossfade into it
        // ends, so a switch sent right after choosing mode 7 is dropped as well.
        if (activeMode_.load(relaxed) != 7)
            return true;
        const int32_t bit = 1 << (id - kParameterLowKill);
        // Changed atomically, so two threads that move different switches cannot undo each other's
        // bit.
        if (value != 0.0f)
            requestedKillFlags_.fetch_or(bit, relaxed);
        else
            requestedKillFlags_.fetch_and(~bit, relaxed);
        return true;
    }
    case kParameterStep:
    case kParameterGain:
    case kParameterWidth:
    case kParameterAmount:
    case kParameterMidGain:
    case kParameterHighGain:
    case kParameterMidStep:
    case kParameterHighStep:
        break;
    default:
        return false;
    }
    // Mode 0 has no filter and takes no settings. The mid and high parameters pass this test too,
    // although each has a single value: their element only picks the mode to design again, and
    // only the design of mode 7 reads them.
    if (element < 1 || element >= uint32_t(kModeCount))
        return false;
    const auto mode = static_cast<int32_t>(element);
    ModeRecord& record = modes_[mode];
    switch (id) {
    case kParameterStep: {
        const int32_t step = stepForValue(value);
        record.step.store(step, relaxed);
        record.frequency.store(frequencyForStep(step), relaxed);
        break;
    }
    case kParameterGain:
        record.gain.store(value, relaxed);
        break;
    case kParameterWidth:
        record.width.store(limited(value, 0.1f, 10.0f), relaxed);
        break;
    case kParameterAmount: {
        const float amount = limited(value, 0.0f, 1.0f);
        record.amount.store(amount, relaxed);
        // filterSlice ramps to this target over the next slice it filters, so the mix never jumps.
        record.targetMix.store(mixForAmount(amount), relaxed);
        return true;  // the mix needs no new design
    }
    case kParameterMidGain:
        midGain_.store(value, relaxed);
        break;
    case kParameterHighGain:
        highGain_.store(value, relaxed);
        break;
    case kParameterMidStep: {
        const int32_t step = stepForValue(value);
        midStep_.store(step, relaxed);
        midFrequency_.store(frequencyForStep(step), relaxed);
        break;
    }
    default: {  // kParameterHighStep
        const int32_t step = stepForValue(value);
        highStep_.store(step, relaxed);
        highFrequency_.store(frequencyForStep(step), relaxed);
        break;
    }
    }
    // The limits show in the settings at once; the design follows on the audio thread.
    applyLimits(mode, activeKillFlags_.load(relaxed), sampleRate_.load(relaxed));
    requestConfiguration(mode);
    return true;
}

// ---- Designs

void ZvAudioUnitDjFilter::requestConfiguration(int32_t mode) noexcept
{
    // Set after the settings are stored: the render that takes the bit then sees them. Several
    // changes between two slices end in a single design.
    configurationRequests_.fetch_or(1u << mode);
}

// Called on the controlling thread and again on the audio thread. The limited frequency is written
// back while the step stays as set: at 44100, step 120 in mode 3 reads back as 18050 instead of
// 22000. A corner lowered for a small rate therefore stays low until its step is set again or the
// settings are reset. In mode 7 the high corner is limited only when killed, since only then is it
// a low-pass.
void ZvAudioUnitDjFilter::applyLimits(int32_t mode, int32_t killFlags, uint32_t sampleRate) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    switch (mode) {
    case 3: {
        const float hz = limited(modes_[3].frequency.load(relaxed), 20.0f, lowPassCeiling(sampleRate));
        modes_[3].frequency.store(hz, relaxed);
        break;
    }
    case 6:
        modes_[6].frequency.store(std::max(modes_[6].frequency.load(relaxed), 50.0f), relaxed);
        break;
    case 7:
        if (killFlags & kKillHigh)
            highFrequency_.store(limited(highFrequency_.load(relaxed), 20.0f, lowPassCeiling(sampleRate)), relaxed);
        break;
    default:
        break;
    }
}

// Called by render alone, so a filter is never designed while it runs. The limits are applied
// again because the rate or the kill flags may have changed since the setting was stored. Modes 1
// to 6 design the single band, mode 7 the three bands.
void ZvAudioUnitDjFilter::configure(ZvDjFilterBank::FilterSet& set, int32_t mode, int32_t killFlags,
                                    uint32_t sampleRate) noexcept
{
    using namespace Dsp;
    constexpr auto relaxed = std::memory_order_relaxed;
    if (mode < 1 || mode >= kModeCount)
        return;
    applyLimits(mode, killFlags, sampleRate);
    const ModeRecord& record = modes_[mode];
    const float hz = record.frequency.load(relaxed);
    const float gain = record.gain.load(relaxed);
    const float width = record.width.load(relaxed);
    if (mode < 7) {
        ZvFilterBand* band = set.single->band(0);
        switch (mode) {
        case 1: band->setup(kBandOrder, kPassAlignment, kZvFilterLowShelf, hz, gain, 0.0f); break;
        case 2: band->setup(kBandOrder, kPassAlignment, kZvFilterHighShelf, hz, gain, 0.0f); break;
        case 3: band->setup(kBandOrder, kPassAlignment, kZvFilterLowPass, hz, 0.0f, 0.0f); break;
        case 4: band->setup(kBandOrder, kPassAlignment, kZvFilterHighPass, hz, 0.0f, 0.0f); break;
        case 5: band->setup(kBandOrder, kPeakAlignment, kZvFilterPeaking, hz, gain, width); break;
        // The band-pass gets four times the stored width, so the settable range of 0.1 to 10
        // becomes 0.4 to 40.
        default: band->setup(kBandOrder, kBandPassAlignment, kZvFilterBandPass, hz, 0.0f, 4.0f * width); break;
        }
        return;
    }
    ZvFilter& filter = *set.triple;
    // A killed low or high band turns from a shelf into a pass filter at the same corner, which
    // cuts the band away and ignores its gain. The mid band, having a neighbour on each side,
    // stays a peak and gets a gain of -30 instead.
    if (killFlags & kKillLow)
        filter.band(0)->setup(kBandOrder, kPassAlignment, kZvFilterHighPass, hz, 0.0f, 0.0f);
    else
        filter.band(0)->setup(kBandOrder, kPassAlignment, kZvFilterLowShelf, hz, gain, 0.0f);
    filter.band(1)->setup(kBandOrder, kPeakAlignment, kZvFilterPeaking, midFrequency_.load(relaxed),
                          (killFlags & kKillMid) ? -30.0f : midGain_.load(relaxed), width);
    if (killFlags & kKillHigh)
        filter.band(2)->setup(kBandOrder, kPassAlignment, kZvFilterLowPass, highFrequency_.load(relaxed), 0.0f, 0.0f);
    else
        filter.band(2)->setup(kBandOrder, kPassAlignment, kZvFilterHighShelf, highFrequency_.load(relaxed),
                              highGain_.load(relaxed), 0.0f);
}

// Runs on the audio thread when a crossfade starts, before the incoming filter is designed, so
// frequencies and gains sent ahead of a mode change are replaced by these. Widths and amounts
// survive. When only the kill switches change, the corners, mid and high gains and switches of
// mode 7 are kept.
void ZvAudioUnitDjFilter::resetSettings(bool modeChanges) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    for (int32_t m = 0; m < kModeCount; ++m)
        modes_[m].gain.store(0.0f, relaxed);
    for (int32_t m : {0, 1, 2, 5, 6}) {
        modes_[m].frequency.store(1000.0f, relaxed);
        modes_[m].step.store(60, relaxed);
    }
    modes_[3].frequency.store(18000.0f, relaxed);
    modes_[3].step.store(119, relaxed);
    modes_[4].frequency.store(100.0f, relaxed);
    modes_[4].step.store(1, relaxed);
    if (!modeChanges)
        return;
    modes_[7].frequency.store(70.0f, relaxed);
    modes_[7].step.store(21, relaxed);
    midFrequency_.store(1000.0f, relaxed);
    midStep_.store(60, relaxed);
    highFrequency_.store(6500.0f, relaxed);
    highStep_.store(99, relaxed);
    midGain_.store(0.0f, relaxed);
    highGain_.store(0.0f, relaxed);
    requestedKillFlags_.store(0, relaxed);
    activeKillFlags_.store(0, relaxed);
}

// ---- Render (audio thread)

ZvBufferList* ZvAudioUnitDjFilter::renderInput(ZvAudioUnitRenderer* input, double time, uint32_t flags,
                                              uint32_t start, uint32_t frames, ZvBufferList* buffers) noexcept
{
    // Aims the view's records at the caller's memory, `start` frames in, so the input writes in
    // place and nothing is copied. At 8 bytes a frame, a slice starting at frame 128 begins 1024
    // bytes in. Caller buffers beyond channels_ are silenced over the same frames. The view
    // returned is valid until the next call aims it elsewhere.
    ZvBufferList* view = outputView_->bufferList();
    const uint32_t shared = std::min(channels_, buffers->count);
    for (uint32_t i = 0; i < shared; ++i) {
        const ZvBufferRecord& target = buffers->buffers[i];
        const uint64_t bytes = floatFrameBytes(target);
        ZvBufferRecord& record = view->buffers[i];
        record.channels = target.channels;
        record.data = target.data ? static_cast<char*>(target.data) + start * bytes : nullptr;
        record.byteSize = static_cast<uint32_t>(frames * bytes);
    }
    view->count = shared;
    input->render(time, flags, frames, view);
    for (uint32_t i = shared; i < buffers->count; ++i)
        silenceRecord(buffers->buffers[i], start, frames);
    return view;
}

void ZvAudioUnitDjFilter::crossfadeSlice(ZvDjFilterBank& bank, ZvBufferList* slice, uint32_t frames) noexcept
{
    // Runs before filterSlice, so the copy taken here is the input as rendered. Both use the same
    // scratch buffers, one after the other. The list's count is narrowed while the incoming filter
    // runs, so that it processes only what was copied, and is put back afterwards.
    ZvBufferList* copy = scratchBuffers_->bufferList();
    const uint32_t scratchCount = copy->count;
    const uint32_t count = std::min(slice->count, scratchCount);
    copySlice(slice, copy, count, frames);
    copy->count = count;
    // Fading to mode 0 fades to the input itself; no filter of that set is designed for it.
    if (crossfadeMode_ != 0) {
        // activeSet_ is flipped with an exclusive-or while the other set is asked for as
        // activeSet_ + 1; the two agree as long as set() goes by the lowest bit of its index.
        ZvDjFilterBank::FilterSet& incoming = bank.set(activeSet_ + 1);
        (crossfadeMode_ == 7 ? incoming.triple : incoming.single)->processInPlace(frames, copy);
    }
    copy->count = scratchCount;

    // The share rises by 3 dB a slice from -30 dB and is constant within one: step 0 gives 0, step
    // 1 about 0.045, step 5 about 0.18 and step 10 would give 1. The length of the fade thus
    // depends on the slices, not on time.
    const int32_t s = crossfadeStep_;
    const float share = s == 0 ? 0.0f : std::pow(10.0f, (static_cast<float>(s) * 0.1f * 30.0f - 30.0f) * 0.05f);
    for (uint32_t i = 0; i < count; ++i) {
        auto* out = static_cast<float*>(slice->buffers[i].data);
        const auto* in = static_cast<const float*>(copy->buffers[i].data);
        if (!out)
            continue;
        const uint32_t samples = frames * std::max<uint32_t>(slice->buffers[i].channels, 1);
        scaleSamples(out, samples, 1.0f - share);
        addScaledSamples(in, share, out, samples);
    }
    // The last slice of the fade hands over mode, kill flags and set together, so the next slice
    // finds the incoming filter in force with its history intact.
    if (++crossfadeStep_ == kCrossfadeSlices) {
        activeMode_.store(crossfadeMode_);
        activeKillFlags_.store(crossfadeKillFlags_);
        activeSet_ ^= 1;
    }
}

// Filters the slice in place and blends the input back in by the mode's mix. The target is loaded
// once, so a change arriving during the slice is left for the next one and cannot bend the ramp
// halfway.
void ZvAudioUnitDjFilter::filterSlice(ZvDjFilterBank& bank, int32_t mode, uint32_t setIndex, ZvBufferList* slice,
                                      uint32_t frames) noexcept
{
    ModeRecord& record = modes_[mode];
    ZvDjFilterBank::FilterSet& set = bank.set(setIndex);
    Dsp::ZvFilter& filter = mode == 7 ? *set.triple : *set.single;
    const float current = record.currentMix.load(std::memory_order_relaxed);
    const float target = record.targetMix.load(std::memory_order_relaxed);
    if (current == target && current == 1.0f) {
        filter.processInPlace(frames, slice);
        return;
    }
    // A dry copy only while some of the input is heard.
    ZvBufferList* dry = scratchBuffers_->bufferList();
    const uint32_t count = std::min(slice->count, dry->count);
    copySlice(slice, dry, count, frames);
    filter.processInPlace(frames, slice);
    const float wetScale = mode == 6 ? 2.5f : 1.0f;
    for (uint32_t i = 0; i < count; ++i) {
        auto* out = static_cast<float*>(slice->buffers[i].data);
        const auto* in = static_cast<const float*>(dry->buffers[i].data);
        if (!out)
            continue;
        const uint32_t channels = std::max<uint32_t>(slice->buffers[i].channels, 1);
        if (current == target) {
            scaleSamples(out, frames * channels, current * wetScale);
            addScaledSamples(in, 1.0f - current, out, frames * channels);
            continue;
        }
        // The ramp runs over this slice, so it meets the target where the slice ends.
        const float step = (target - current) / static_cast<float>(frames);
        // From 0 to 1 over 4 frames the mix is 0.25, 0.5, 0.75 and 1; all channels of a frame
        // share one value.
        float mix = current;
        for (uint32_t f = 0; f < frames; ++f) {
            mix += step;
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t k = f * channels + c;
                out[k] = out[k] * mix * wetScale + in[k] * (1.0f - mix);
            }
        }
    }
    // Stores the target itself, not the summed mix, whose rounding could keep the equality tests
    // above from ever holding.
    if (current != target)
        record.currentMix.store(target, std::memory_order_relaxed);
}

void ZvAudioUnitDjFilter::render(double sampleTime, uint32_t flags, uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!buffers)
        return;
    // Seen by waitForRenderToPass: the bank and input loaded below stay alive until the count
    // moves on again at the end.
    renderCount_.fetch_add(1);
    ZvDjFilterBank* bank = bank_.load();
    ZvAudioUnitRenderer* input = input_.load();
    // This early exit and the next leave the parameter events alone, but each still moves
    // renderCount_ on: a count left odd would keep waitForRenderToPass spinning.
    if (!input) {
        for (uint32_t i = 0; i < buffers->count; ++i)
            silenceRecord(buffers->buffers[i], 0, frames);
        renderCount_.fetch_add(1);
        return;
    }
    if (!bank || frames > kMaxFrames) {
        input->render(sampleTime, flags, frames, buffers);
        renderCount_.fetch_add(1);
        return;
    }
    // A number is compared, not the pointer, because a new bank may get the address of one already
    // freed.
    if (bank->generation() != bankGeneration_) {
        // New filters for a new rate: design what is in use on them before the next slice.
        bankGeneration_ = bank->generation();
        configurationRequests_.fetch_or(kAllModes);
    }
    constexpr auto relaxed = std::memory_order_relaxed;
    const double secondsPerFrame = bank->secondsPerFrame();
    double time = sampleTime;
    uint32_t start = 0;
    uint32_t length = 0;
    parameterEvents().beginRender(frames);
    while (parameterEvents().nextRenderSlice(&start, &length, this)) {
        const int32_t active = activeMode_.load(relaxed);
        const int32_t requested = requestedMode_.load(relaxed);
        bool crossfading = crossfadeStep_ < kCrossfadeSlices;
        const ModeRecord& record = modes_[active];
        // Both mixes have to be 0, so a ramp down to 0 is finished before the filter is left out.
        // Design requests are not taken in a bypassed slice; they wait for the next filtered one.
        const bool bypass = !crossfading && requested == active &&
                            (active == 0 || (record.currentMix.load(relaxed) == 0.0f &&
                                             record.targetMix.load(relaxed) == 0.0f));
        if (bypass) {
            // Nothing to filter: one render call straight into the caller's buffers.
            if (start == 0 && length == frames)
                input->render(time, flags, frames, buffers);
            else
                renderInput(input, time, flags, start, length, buffers);
            time += static_cast<double>(length) * secondsPerFrame;
            continue;
        }
        ZvBufferList* slice = renderInput(input, time, flags, start, length, buffers);
        time += static_cast<double>(length) * secondsPerFrame;

        // Takes all bits at once before designing, so a setting that arrives during the design
        // sets its bit again and is picked up by a later slice.
        if (const uint32_t requests = configurationRequests_.exchange(0)) {
            // Settings of modes not in use are only stored; a mode change designs them anew.
            if (active >= 1 && (requests & (1u << active)))
                configure(bank->set(activeSet_), active, activeKillFlags_.load(relaxed), bank->sampleRate());
            if (crossfading && crossfadeMode_ != 0 && (requests & (1u << crossfadeMode_)))
                configure(bank->set(activeSet_ + 1), crossfadeMode_, crossfadeKillFlags_, bank->sampleRate());
        }

        // A change is looked at only when no fade runs; one asked for during a fade waits for its
        // end, and only the latest request then counts. A new kill setting in mode 7 also fades,
        // from one set's three bands to the other's.
        int32_t requestedKills = requestedKillFlags_.load(relaxed);
        if (!crossfading && (requested != active || (active == 7 && requestedKills != activeKillFlags_.load(relaxed)))) {
            const bool modeChanges = requested != active;
            resetSettings(modeChanges);
            // The local copy was read before resetSettings cleared the switches, so it has to be
            // cleared as well.
            if (modeChanges)
                requestedKills = 0;
            crossfadeStep_ = 0;
            crossfadeMode_ = requested;
            crossfadeKillFlags_ = requestedKills;
            if (requested != 0) {
                ZvDjFilterBank::FilterSet& incoming = bank->set(activeSet_ + 1);
                // The set last played long ago; its history belongs to other audio.
                (requested == 7 ? incoming.triple : incoming.single)->reset();
                configure(incoming, requested, requestedKills, bank->sampleRate());
            }
            crossfading = true;
        }

        // The mode in force when the slice began filters all of it; a crossfade that ends
        // in this slice hands over from the next one.
        const uint32_t sliceSet = activeSet_;
        if (crossfading)
            crossfadeSlice(*bank, slice, length);
        if (active >= 1)
            filterSlice(*bank, active, sliceSet, slice, length);
    }
    parameterEvents().endRender();
    // The view keeps no pointer into the caller's memory between renders.
    ZvBufferList* view = outputView_->bufferList();
    // renderInput may have cut the count to a shorter caller list; it is restored first so that
    // the loop clears all records.
    view->count = channels_;
    for (uint32_t i = 0; i < view->count; ++i) {
        view->buffers[i].data = nullptr;
        view->buffers[i].byteSize = 0;
    }
    // Has to stay last: from here on a waiting thread may free the bank or let go of the input.
    renderCount_.fetch_add(1);
}

} // namespace Zelvora::AudioUnit
