/*
 * Drives a sound device as an audio unit: the device calls soundcardRender each cycle, and
 * fillOutputs asks one converter per output buffer for samples. The converters call back into
 * supplySourceFrames, which runs renderGraph to fill a shared mix. Renderers that want recorded
 * input call render during the same cycle. The control thread changes formats, converters and
 * routing under configLock_ and renderLock_, while the audio thread merely tries renderLock_.
 * Starting and stopping complete when the device's report changes the condition of runLock_, so a
 * device must be adopted before start.
 */
#include "audio/engine/ZvAudioUnitSoundcard.h"

#include "audio/dsp/ZvAudioFormat.h"
#include "audio/engine/ZvAudioUnitParameterEventList.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <cassert>
#include <algorithm>
#include <cstring>
#include <thread>

namespace Zelvora::AudioUnit {

using Audio::ZvAudioBuffers;
using Audio::ZvAudioConverter;
using Audio::ZvBufferList;
using Audio::ZvStreamDescription;
using Soundcard::ZvSoundcard;

namespace {

// Seconds that start, stop and the destructor wait for the device to report its new state before
// they give up.
constexpr double kStartStopTimeout = 10.0;
// setStreamFormat wants these three flags together and ignores extra ones. The mix therefore has
// one buffer per channel, which lets renderGraph treat bytesPerPacket as the size of one sample in
// one buffer.
constexpr uint32_t kRequiredFlags =
    Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked | Audio::kZvFormatFlagIsNonInterleaved;

// True while the calling thread is inside a device cycle of some soundcard unit: waiting for the
// cycle to end from there would wait for itself.
thread_local bool tInCycle = false;

// A list for record-only cycles of a unit without output channels: renderers get no buffers.
ZvBufferList gEmptyList{0, {{0, 0, nullptr}}};

// The time one device buffer lasts, from whole buffers per second (44100 Hz at 512 frames gives
// 1/86 s), as the load meter has always measured it. A buffer of 0 frames has no period; one
// longer than a second uses its true length rather than dividing by zero.
double periodFor(uint32_t rate, uint32_t frames) noexcept
{
    if (frames == 0 || rate == 0)
        return 0.0;
    // Integer division is intended: 44100 / 512 is 86, not 86.13. With 88200 frames at 44100 Hz it
    // yields 0, so the true length of 2.0 s is returned instead.
    const uint32_t perSecond = rate / frames;
    return perSecond ? 1.0 / perSecond : double(frames) / rate;
}

// Sums channels over the buffers, so two stereo buffers and one mono buffer give 5. Null buffers
// or a missing list count as 0, which callers take to mean that the device lacks that direction.
uint32_t totalChannels(ZvAudioBuffers* buffers)
{
    if (!buffers || !buffers->bufferList())
        return 0;
    uint32_t total = 0;
    const ZvBufferList* list = buffers->bufferList();
    for (uint32_t i = 0; i < list->count; ++i)
        total += list->buffers[i].channels;
    return total;
}

ZvObjectPtr<ZvNumber> number(uint32_t value)
{
    return ZvNumber::numberWithInt(static_cast<int32_t>(value));
}

// Returns false for null or for an object that is not a number, and then leaves *out untouched.
bool numberValue(ZvObject* value, uint32_t* out)
{
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return false;
    *out = static_cast<ZvNumber*>(value)->unsignedIntValue();
    return true;
}

} // namespace

const CLASSINFO* ZvAudioUnitSoundcard::classInfo() const { return &classRecord; }

ZvAudioUnitSoundcard* ZvAudioUnitSoundcard::alloc()
{
    return ZvNew("ZvAudioUnitSoundcard::alloc", [] { return new ZvAudioUnitSoundcard; });
}

ZvAudioUnitSoundcard* ZvAudioUnitSoundcard::initWithWindow(int64_t windowHandle, const ZvDictionary* description)
{
    windowHandle_ = windowHandle;
    // The lock has to exist before a device is opened, because the start and stop reports use it
    // without testing for null. It begins as stopped, which is what selectDevice requires.
    runLock_ = Threads::ZvConditionLock::conditionLockWithCondition(kConditionStopped);
    if (!runLock_)
        return ZvFailInit(this);
    // Declared outside the block so that the default description stays alive while the raw
    // description pointer refers to it.
    ZvObjectPtr<ZvDictionary> fallback;
    if (!description) {
        fallback = ZvSoundcard::defaultDeviceDescription();
        description = fallback.get();
    }
    if (!selectDevice(description))
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvAudioUnitSoundcard> ZvAudioUnitSoundcard::soundcardUnit(int64_t windowHandle,
                                                                     const ZvDictionary* description)
{
    return ZvObjectPtr<ZvAudioUnitSoundcard>::adopt(alloc()->initWithWindow(windowHandle, description));
}

ZvAudioUnitSoundcard::~ZvAudioUnitSoundcard()
{
    // The audio thread must have left the unit before anything it uses goes: stop the device
    // (with this unit still its delegate, since back ends render without testing for one), wait
    // for the stop, and only then let go of it. Listeners are not told during teardown.
    tearingDown_.store(true);
    if (soundcard_) {
        // Either sign is enough to stop: the device may already be running although its start
        // report has not yet reached runLock_, or have ceased running before its stop report
        // arrived.
        if (soundcard_->isRunning() || isRunningNow()) {
            soundcard_->stop();
            if (runLock_) {
                ZvObjectPtr<ZvDate> deadline = ZvDate::dateWithTimeIntervalSinceNow(kStartStopTimeout);
                // A successful wait returns with the lock held, so it is released at once. The
                // lock guards nothing here; it carries the stop report from soundcardDidStop.
                if (runLock_->lockWhenConditionBeforeDate(kConditionStopped, deadline.get()))
                    runLock_->unlock();
            }
        }
        releaseDevice();
    }
}

bool ZvAudioUnitSoundcard::isRunningNow() const noexcept
{
    // Follows the device's reports, not the calls made to it: between soundcard_->start() and
    // soundcardDidStart this still returns false.
    return runLock_ && runLock_->condition() == kConditionRunning;
}

// Harmless to call repeatedly, as the failure paths do, because it returns early once soundcard_
// is null. The delegate is cleared before the reference is dropped, since someone else may still
// hold the device.
void ZvAudioUnitSoundcard::releaseDevice()
{
    if (!soundcard_)
        return;
    // A device still running would go on calling this unit after it has let go.
    if (soundcard_->isRunning())
        soundcard_->stop();
    soundcard_->setDelegate(nullptr);
    soundcard_ = nullptr;
}

// ---- Device selection and configuration (GUI thread).

bool ZvAudioUnitSoundcard::selectDevice(const ZvDictionary* description)
{
    // Swapping devices replaces the mix and the converters, so it is refused until the stop report
    // has come in.
    if (isRunningNow())
        return false;
    // Keeps the old description alive past the reset of openedDescription_ below, for the second
    // attempt if the new device cannot be adopted.
    ZvObjectPtr<ZvDictionary> previous = openedDescription_;
    // The old device is let go before the new one is opened, so the two are not held at once even
    // when both descriptions name the same hardware.
    releaseDevice();
    openedDescription_ = nullptr;

    ZvObjectPtr<ZvDictionary> wanted = description ? ZvDictionary::dictionaryWithDictionary(description) : nullptr;
    if (adoptDevice(ZvSoundcard::soundcardWithDescription(wanted.get(), windowHandle_))) {
        openedDescription_ = wanted;
        return true;
    }
    // The program must not fall silent because a new choice failed: the device that played
    // before is opened again, once, and the choice is still reported as failed.
    releaseDevice();
    if (previous && adoptDevice(ZvSoundcard::soundcardWithDescription(previous.get(), windowHandle_)))
        openedDescription_ = previous;
    else
        releaseDevice();
    return false;
}

// Takes a device that is already open. Unlike selectDevice it does not reopen the previous one on
// failure: the unit is then left without a device and without a description.
bool ZvAudioUnitSoundcard::useDevice(ZvObjectPtr<ZvSoundcard> device)
{
    if (isRunningNow() || !device)
        return false;
    releaseDevice();
    // Has to be read before the std::move below, which leaves device empty.
    ZvObjectPtr<ZvDictionary> description = device->deviceDescription();
    if (!adoptDevice(std::move(device))) {
        releaseDevice();
        openedDescription_ = nullptr;
        return false;
    }
    openedDescription_ = description;
    return true;
}

// Connects the device and derives both stream formats from its sample rate. On a failure after the
// null test the device stays attached with this unit as its delegate, so callers must follow a
// false result with releaseDevice.
bool ZvAudioUnitSoundcard::adoptDevice(ZvObjectPtr<ZvSoundcard> device)
{
    if (!device)
        return false;
    device->setDelegate(this);
    soundcard_ = std::move(device);
    // Frames and period are read before the formats are set and the listeners told, so a listener
    // that asks for the maximum frames gets the new device's value.
    readDeviceFrames();
    ZvStreamDescription description = Audio::kZvDefaultStreamDescription;
    description.sampleRate = soundcard_->sampleRate();
    // Both sides start from the default description at the device's rate. setStreamFormat fills in
    // the channel counts itself, so the ones in the default do not matter.
    if (!setStreamFormat(kZvAudioUnitScopeInput, 0, description) ||
        !setStreamFormat(kZvAudioUnitScopeOutput, 0, description))
        return false;
    propertyListeners().notify(this, kPropertyDevice, kZvAudioUnitScopeGlobal, 0);
    propertyListeners().notify(this, kZvAudioUnitPropertyMaximumFrames, kZvAudioUnitScopeGlobal, 0);
    return true;
}

// Copies the buffer size and its period into atomics, so that the audio thread can read them
// without a lock or a call into the device.
void ZvAudioUnitSoundcard::readDeviceFrames()
{
    if (!soundcard_)
        return;
    const uint32_t frames = soundcard_->bufferFrames();
    deviceFrames_.store(frames);
    period_.store(periodFor(soundcard_->sampleRate(), frames));
}

void ZvAudioUnitSoundcard::deviceChannelTotals(uint32_t* outputChannels, uint32_t* inputChannels)
{
    *outputChannels = soundcard_ ? totalChannels(soundcard_->outputBuffers().get()) : 0;
    *inputChannels = soundcard_ ? totalChannels(soundcard_->inputBuffers().get()) : 0;
}

// The unit's input scope describes the mix sent to the device's outputs, and its output scope
// describes what is read from the device's inputs. The caller's channel count is replaced by the
// device's: a mono description on a stereo output becomes a two-channel mix.
bool ZvAudioUnitSoundcard::setStreamFormat(uint32_t scope, uint32_t element, const ZvStreamDescription& description)
{
    if (element != 0 || description.formatId != Audio::kZvFormatLinearPcm ||
        (description.formatFlags & kRequiredFlags) != kRequiredFlags)
        return false;
    uint32_t outputChannels = 0;
    uint32_t inputChannels = 0;
    deviceChannelTotals(&outputChannels, &inputChannels);
    if (scope == kZvAudioUnitScopeInput) {
        ZvStreamDescription format = description;
        format.channelsPerFrame = outputChannels;
        // The mix is allocated before the locks are taken, so a failure leaves the old state
        // intact and the audio thread is shut out for a shorter time.
        ZvObjectPtr<ZvAudioBuffers> mix;
        if (outputChannels != 0) {
            mix = ZvAudioBuffers::buffersWithFormat(format, kMixFrames);
            if (!mix)
                return false;
        }
        // configLock_ protects readers such as getProperty, and renderLock_ keeps the device cycle
        // out. A cycle that arrives meanwhile fails its try_lock and plays silence. scoped_lock
        // takes the two without risk of deadlock.
        std::scoped_lock guard(configLock_, renderLock_);
        inputFormat_ = format;
        if (outputChannels != 0) {
            mixBuffers_ = std::move(mix);
            // Setting the input format resets routing to the identity, for example 0, 1, 2, 3 for
            // four outputs. Custom routing has to be set again after a format or device change.
            channelRouting_.resize(outputChannels);
            for (uint32_t i = 0; i < outputChannels; ++i)
                channelRouting_[i] = static_cast<int32_t>(i);
            rebuildOutputConvertersLocked();
        }
    } else if (scope == kZvAudioUnitScopeOutput) {
        std::scoped_lock guard(configLock_, renderLock_);
        outputFormat_ = description;
        outputFormat_.channelsPerFrame = inputChannels;
        if (inputChannels != 0)
            rebuildInputConvertersLocked();
    } else {
        return false;
    }
    // The guards above have gone out of scope by now, so a listener may call getProperty, which
    // takes configLock_ itself.
    propertyListeners().notify(this, kZvAudioUnitPropertyStreamFormat, scope, 0);
    return true;
}

// Needs both locks held by the caller, and inputFormat_ and channelRouting_ already up to date.
// The new set is built locally and moved in whole.
void ZvAudioUnitSoundcard::rebuildOutputConvertersLocked()
{
    ZvObjectPtr<ZvAudioBuffers> outputs = soundcard_ ? soundcard_->outputBuffers() : nullptr;
    if (!outputs || !outputs->bufferList() || outputs->numberOfBuffers() == 0)
        return;
    Converters converters;
    const uint32_t count = outputs->numberOfBuffers();
    converters.reserve(count);
    for (uint32_t b = 0; b < count; ++b) {
        ZvStreamDescription format{};
        soundcard_->outputFormat(b, &format);
        ZvObjectPtr<ZvAudioConverter> converter = ZvAudioConverter::converterWithFormats(inputFormat_, format);
        // A buffer whose format cannot be converted to stays silent rather than failing the
        // whole device.
        if (converter)
            converter->setDelegate(this);
        // A null converter is stored too, so that index i stays the number of the device buffer.
        // fillOutputs pairs the two by that index.
        converters.push_back(std::move(converter));
    }
    outputConverters_ = std::move(converters);
    mixTaken_.assign(outputConverters_.size(), 0);
    applyChannelMapsLocked();
}

// Deals the flat routing table out to the converters in buffer order. With two stereo buffers and
// routing 2, 3, 0, 1 the first converter gets 2, 3 and the second 0, 1. Device channels beyond the
// end of the table keep -1, so no mix channel is assigned to them.
void ZvAudioUnitSoundcard::applyChannelMapsLocked()
{
    uint32_t first = 0;
    std::vector<int32_t> map;
    for (auto& converter : outputConverters_) {
        if (!converter)
            continue;
        const uint32_t channels = converter->destinationFormat().channelsPerFrame;
        map.assign(channels, -1);
        for (uint32_t i = 0; i < channels; ++i)
            if (first + i < channelRouting_.size())
                map[i] = channelRouting_[first + i];
        converter->setChannelMap(map.data(), static_cast<uint32_t>(map.size() * sizeof(int32_t)));
        first += channels;
    }
}

// Builds one mono converter per device input channel and notes which buffer it reads. A stereo
// buffer followed by a mono one gives three converters and the buffer table 0, 0, 1. Both locks
// must be held by the caller.
void ZvAudioUnitSoundcard::rebuildInputConvertersLocked()
{
    ZvObjectPtr<ZvAudioBuffers> inputs = soundcard_ ? soundcard_->inputBuffers() : nullptr;
    Converters converters;
    std::vector<uint32_t> bufferOfConverter;
    if (inputs && inputs->bufferList()) {
        const ZvBufferList* list = inputs->bufferList();
        for (uint32_t b = 0; b < list->count; ++b) {
            ZvStreamDescription format{};
            soundcard_->inputFormat(b, &format);
            ZvStreamDescription mono = outputFormat_;
            mono.channelsPerFrame = 1;
            for (uint32_t j = 0; j < format.channelsPerFrame; ++j) {
                ZvObjectPtr<ZvAudioConverter> converter = ZvAudioConverter::converterWithFormats(format, mono);
                if (converter) {
                    converter->setDelegate(this);
                    // The converter reads the whole interleaved buffer but delivers one channel,
                    // so its single map entry names channel j within that buffer, not across the
                    // device.
                    const int32_t channel = static_cast<int32_t>(j);
                    converter->setChannelMap(&channel, sizeof channel);
                }
                // Pushed even when null, so that converter numbers keep matching device channel
                // numbers and both vectors stay the same length.
                converters.push_back(std::move(converter));
                bufferOfConverter.push_back(b);
            }
        }
    }
    inputConverters_ = std::move(converters);
    inputConverterBuffer_ = std::move(bufferOfConverter);
}

// ---- Running (GUI thread) and the device's reports.

bool ZvAudioUnitSoundcard::start()
{
    // Fails when already running or without a device. Otherwise it returns true once
    // soundcardDidStart has set the running condition, and false if the device refuses or its
    // report does not arrive in time.
    if (isRunningNow() || !soundcard_)
        return false;
    if (!soundcard_->start())
        return false;
    ZvObjectPtr<ZvDate> deadline = ZvDate::dateWithTimeIntervalSinceNow(kStartStopTimeout);
    if (!runLock_->lockWhenConditionBeforeDate(kConditionRunning, deadline.get()))
        return false;
    runLock_->unlock();
    return true;
}

bool ZvAudioUnitSoundcard::stop()
{
    // Mirror of start: refused unless running, then blocks until soundcardDidStop sets the stopped
    // condition or the timeout passes.
    if (!isRunningNow() || !soundcard_)
        return false;
    soundcard_->stop();
    ZvObjectPtr<ZvDate> deadline = ZvDate::dateWithTimeIntervalSinceNow(kStartStopTimeout);
    if (!runLock_->lockWhenConditionBeforeDate(kConditionStopped, deadline.get()))
        return false;
    runLock_->unlock();
    return true;
}

void ZvAudioUnitSoundcard::showControlPanel()
{
    if (soundcard_)
        soundcard_->showControlPanel();
}

void ZvAudioUnitSoundcard::setRunning(bool running)
{
    if (soundcard_)
        soundcard_->setRunning(running);
}

void ZvAudioUnitSoundcard::soundcardBufferSizeChanged(ZvSoundcard* soundcard)
{
    if (!soundcard)
        return;
    const uint32_t frames = soundcard->bufferFrames();
    deviceFrames_.store(frames);
    period_.store(periodFor(soundcard->sampleRate(), frames));
    // The atomics above are updated even during teardown; just the notification is held back,
    // because listeners should not be handed a unit that is being destroyed.
    if (!tearingDown_.load())
        propertyListeners().notify(this, kZvAudioUnitPropertyMaximumFrames, kZvAudioUnitScopeGlobal, 0);
}

void ZvAudioUnitSoundcard::soundcardSampleRateChanged(ZvSoundcard* soundcard)
{
    if (!soundcard)
        return;
    const uint32_t rate = soundcard->sampleRate();
    period_.store(periodFor(rate, deviceFrames_.load()));
    // While running, only the period follows the new rate, and the formats and converters in use
    // by the audio thread stay as they are. When stopped, both sides take the new rate and
    // rebuild.
    if (!isRunningNow()) {
        {
            // The inner block ends the locks before the notification that follows, so a listener
            // can read the new format without blocking on this thread.
            std::scoped_lock guard(configLock_, renderLock_);
            inputFormat_.sampleRate = rate;
            rebuildOutputConvertersLocked();
        }
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeInput, 0);
        {
            std::scoped_lock guard(configLock_, renderLock_);
            outputFormat_.sampleRate = rate;
            rebuildInputConvertersLocked();
        }
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeOutput, 0);
    }
    propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, kZvAudioUnitScopeGlobal, 0);
}

void ZvAudioUnitSoundcard::soundcardDidStart(ZvSoundcard*)
{
    // Taking the lock and releasing it with a new condition is what wakes a thread waiting in
    // start.
    runLock_->lock();
    runLock_->unlockWithCondition(kConditionRunning);
    if (!tearingDown_.load())
        propertyListeners().notify(this, kZvAudioUnitPropertyRunning, kZvAudioUnitScopeGlobal, 0);
}

void ZvAudioUnitSoundcard::soundcardDidStop(ZvSoundcard*)
{
    // Releases whoever waits in stop or in the destructor, and makes isRunningNow return false
    // from here on.
    runLock_->lock();
    runLock_->unlockWithCondition(kConditionStopped);
    if (!tearingDown_.load())
        propertyListeners().notify(this, kZvAudioUnitPropertyRunning, kZvAudioUnitScopeGlobal, 0);
}

// ---- Renderers and input.

void ZvAudioUnitSoundcard::waitForCycleEnd() const noexcept
{
    if (tInCycle)
        return;
    // The counter is odd during a cycle and even between cycles, since soundcardRender adds one on
    // entry and one on exit. An even value means there is nothing to wait for.
    const uint64_t seen = cycleSequence_.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0)
        return;
    // Waits for a change, not for an even value: having seen 7, it may return at 8 or at 9. A
    // cycle that began later has already read the new pointers, and waiting for even could miss
    // the short gaps between cycles.
    while (cycleSequence_.load(std::memory_order_seq_cst) == seen)
        std::this_thread::yield();
}

bool ZvAudioUnitSoundcard::setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input)
{
    if (scope != kZvAudioUnitScopeInput || element != 0)
        return false;
    // The pointer is exchanged first and the wait comes second. In the other order a cycle could
    // start in between and still pick up the old renderer. After the wait the caller, if outside a
    // cycle, may destroy the old one.
    inputRenderer_.store(input, std::memory_order_seq_cst);
    waitForCycleEnd();
    return true;
}

bool ZvAudioUnitSoundcard::addRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer)
{
    if (scope != kZvAudioUnitScopeGlobal || element != 0)
        return false;
    // A renderer already in the list is not added twice, so it is not rendered twice per piece;
    // the call still returns true.
    renderers_.update([renderer](std::vector<ZvAudioUnitRenderer*>& list) {
        if (std::find(list.begin(), list.end(), renderer) == list.end())
            list.push_back(renderer);
    });
    return true;
}

bool ZvAudioUnitSoundcard::removeRenderer(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* renderer)
{
    if (scope != kZvAudioUnitScopeGlobal || element != 0)
        return false;
    bool found = false;
    // The new list is published whole; update returns once no walk is still in the removed
    // renderer, and the cycle wait covers a renderer still running from that walk's cycle.
    renderers_.update([renderer, &found](std::vector<ZvAudioUnitRenderer*>& list) {
        auto at = std::find(list.begin(), list.end(), renderer);
        if (at != list.end()) {
            list.erase(at);
            found = true;
        }
    });
    if (found)
        waitForCycleEnd();
    return found;
}

// ---- Properties and parameters.

ZvObjectPtr<ZvObject>& ZvAudioUnitSoundcard::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                         uint32_t element)
{
    const bool global = scope == kZvAudioUnitScopeGlobal && element == 0;
    const bool side = (scope == kZvAudioUnitScopeInput || scope == kZvAudioUnitScopeOutput) && element == 0;
    ZvStreamDescription input;
    ZvStreamDescription output;
    {
        // The formats are copied under the lock and the switch then works on the copies.
        // renderLock_ is left alone, so reading a property does not cost the device a cycle.
        std::lock_guard guard(configLock_);
        input = inputFormat_;
        output = outputFormat_;
    }
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        if (global) {
            value = soundcard_ ? number(soundcard_->sampleRate()) : nullptr;
            return value;
        }
        if (scope == kZvAudioUnitScopeInput && element == 0) {
            value = number(input.sampleRate);
            return value;
        }
        break;
    case kZvAudioUnitPropertyStreamFormat:
        if (side) {
            value = Audio::ZvAudioFormat::formatWithDescription(scope == kZvAudioUnitScopeInput ? input : output);
            return value;
        }
        break;
    case kZvAudioUnitPropertyElementCount:
        if (side) {
            // A side has one element if the device has channels in that direction, otherwise none.
            const uint32_t channels = (scope == kZvAudioUnitScopeInput ? input : output).channelsPerFrame;
            value = number(channels ? 1 : 0);
            return value;
        }
        break;
    case kZvAudioUnitPropertyMaximumFrames:
        if (global) {
            value = number(deviceFrames_.load());
            return value;
        }
        break;
    case kZvAudioUnitPropertyChannelConfiguration: {
        // Other scopes get null directly, without asking the base class as the neighbouring cases
        // do.
        if (!global) {
            value = nullptr;
            return value;
        }
        uint32_t outputChannels = 0;
        uint32_t inputChannels = 0;
        deviceChannelTotals(&outputChannels, &inputChannels);
        ZvObjectPtr<ZvMutableDictionary> configuration = ZvMutableDictionary::dictionaryWithCapacity(2);
        // In and out are seen from the unit: what goes into it is played on the device's outputs,
        // so the device's output count is stored under the in key and its input count under the
        // out key.
        configuration->setObjectForKey(number(outputChannels).get(), AUInChannelsKey());
        configuration->setObjectForKey(number(inputChannels).get(), AUOutChannelsKey());
        value = configuration;
        return value;
    }
    case kZvAudioUnitPropertySupportedSampleRates:
        if (global) {
            value = soundcard_ ? ZvObjectPtr<ZvObject>(soundcard_->sampleRates()) : nullptr;
            return value;
        }
        break;
    case kZvAudioUnitPropertyLargestRenderFrames:
    case kPropertyMaximumDeviceFrames:
    case kPropertyMinimumDeviceFrames:
        // On the global scope these report the device's own buffer limits. On the input and output
        // scopes all three answer kMixFrames, the largest piece the graph is asked to render at
        // once.
        if (global) {
            if (!soundcard_)
                value = nullptr;
            else if (id == kPropertyMinimumDeviceFrames)
                value = number(soundcard_->minimumBufferFrames());
            else
                value = number(soundcard_->maximumBufferFrames());
            return value;
        }
        if (side) {
            value = number(kMixFrames);
            return value;
        }
        break;
    case kZvAudioUnitPropertyRunning:
        if (global) {
            value = ZvNumber::numberWithBool(isRunningNow());
            return value;
        }
        break;
    case kPropertyDevice:
        if (global) {
            value = soundcard_ ? ZvObjectPtr<ZvObject>(soundcard_->deviceDescription()) : nullptr;
            return value;
        }
        break;
    case kPropertyChannelRouting:
        if (global) {
            // Taken afresh, because the guard around the format copies ended with its block;
            // routing is read directly from the member.
            std::lock_guard guard(configLock_);
            value = ZvData::dataWithBytes(channelRouting_.data(),
                                          static_cast<uint32_t>(channelRouting_.size() * sizeof(int32_t)));
            return value;
        }
        break;
    default:
        break;
    }
    return ZvAudioUnit::getProperty(value, id, scope, element);
}

bool ZvAudioUnitSoundcard::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    if (element != 0)
        return false;
    uint32_t amount = 0;
    switch (id) {
    case kZvAudioUnitPropertySampleRate:
        if (!numberValue(value, &amount))
            return false;
        // The global scope changes the device's own rate and returns its answer. The unit's
        // formats are not touched here; they follow in soundcardSampleRateChanged.
        if (scope == kZvAudioUnitScopeGlobal)
            return soundcard_ && soundcard_->setSampleRate(amount);
        if (scope != kZvAudioUnitScopeInput && scope != kZvAudioUnitScopeOutput)
            return false;
        // The input and output rates can be set only while stopped, since changing them replaces
        // the converters that a cycle would be using.
        if (isRunningNow())
            return false;
        {
            std::scoped_lock guard(configLock_, renderLock_);
            if (scope == kZvAudioUnitScopeInput) {
                inputFormat_.sampleRate = amount;
                rebuildOutputConvertersLocked();
            } else {
                outputFormat_.sampleRate = amount;
                rebuildInputConvertersLocked();
            }
        }
        propertyListeners().notify(this, kZvAudioUnitPropertySampleRate, scope, 0);
        return true;
    case kZvAudioUnitPropertyMaximumFrames: {
        if (scope != kZvAudioUnitScopeGlobal || !soundcard_ || !numberValue(value, &amount))
            return false;
        // The device's own answer: a back end that cannot change its size says so.
        const bool done = soundcard_->setBufferFrames(amount);
        // Read back whether or not the change was accepted, so that deviceFrames_ and the period
        // match what the device now uses.
        readDeviceFrames();
        return done;
    }
    case kPropertyDevice: {
        if (scope != kZvAudioUnitScopeGlobal || isRunningNow())
            return false;
        // Null is let through and reaches selectDevice as a null description; an object that is
        // not a dictionary is refused before the current device is released.
        if (value && !value->isKindOfClass(&ZvDictionary::classRecord))
            return false;
        return selectDevice(static_cast<ZvDictionary*>(value));
    }
    case kPropertyChannelRouting: {
        if (scope != kZvAudioUnitScopeGlobal || isRunningNow())
            return false;
        if (!value || !value->isKindOfClass(&ZvData::classRecord))
            return false;
        const auto* data = static_cast<ZvData*>(value);
        // Trailing bytes that do not make a whole entry are dropped, so 10 bytes give two entries.
        // The bytes are copied with memcpy, which does not depend on their alignment, and copying
        // happens before the locks are taken.
        std::vector<int32_t> routing(data->length() / sizeof(int32_t));
        if (!routing.empty())
            std::memcpy(routing.data(), data->bytes(), routing.size() * sizeof(int32_t));
        std::scoped_lock guard(configLock_, renderLock_);
        channelRouting_ = std::move(routing);
        // Routing changes only the maps, so the converters themselves are kept. A table shorter
        // than the device's channel count is accepted and leaves the remaining channels at -1.
        applyChannelMapsLocked();
        return true;
    }
    default:
        return false;
    }
}

// Reads the meters that measureLoad maintains. Scope and element are ignored, and an unknown id or
// a null target returns false.
bool ZvAudioUnitSoundcard::getParameter(uint32_t id, uint32_t, uint32_t, float* value)
{
    if (!value)
        return false;
    switch (id) {
    case kParameterLoad:
        *value = static_cast<float>(load_.load());
        return true;
    case kParameterLoadPercent: {
        // Load is a time in seconds, so the percentage is taken against the buffer period: 1/344 s
        // of work in a 1/86 s buffer gives 25. The period is read once, so the test and the
        // division use the same value.
        const double period = period_.load();
        *value = period > 0.0 ? static_cast<float>(load_.load() / period * 100.0) : 0.0f;
        return true;
    }
    case kParameterOverload:
        *value = overload_.load() ? 1.0f : 0.0f;
        return true;
    case kParameterSpike:
        *value = spike_.load() ? 1.0f : 0.0f;
        return true;
    default:
        return false;
    }
}

// Setting a meter means resetting it, whatever value is passed. Clearing the overload flag also
// restarts the load average from zero; clearing the spike flag leaves the average alone.
bool ZvAudioUnitSoundcard::setParameter(uint32_t id, uint32_t, uint32_t, float)
{
    switch (id) {
    case kParameterOverload:
        overload_.store(false);
        load_.store(0.0);
        return true;
    case kParameterSpike:
        spike_.store(false);
        return true;
    default:
        return false;
    }
}

// ---- The device cycle (audio thread).

void ZvAudioUnitSoundcard::soundcardRender(ZvBufferList* inputs, double, ZvBufferList* outputs, double outputTime,
                                           ZvSoundcard*) noexcept
{
    // Makes the counter odd before a renderer pointer is read. With sequentially consistent order,
    // a thread that has swapped a pointer either sees this cycle and waits, or the cycle sees the
    // new pointer.
    cycleSequence_.fetch_add(1, std::memory_order_seq_cst);
    tInCycle = true;
    // Units scheduled from inside the cycle (renderers driving decks) never wait on their lists.
    const ZvAudioUnitParameterEventList::RenderThreadScope renderThread;
    // The audio thread does not block on the control thread: if the lock is taken, the cycle gives
    // up its sound instead of missing its deadline.
    if (!renderLock_.try_lock()) {
        // A configuration change holds the unit: the device plays silence this cycle.
        if (outputs)
            for (uint32_t i = 0; i < outputs->count; ++i)
                if (outputs->buffers[i].data)
                    std::memset(outputs->buffers[i].data, 0, outputs->buffers[i].byteSize);
    } else {
        double started = 0.0;
        // One cycle in eleven is timed, which keeps clock calls rare. A count of 0 further down
        // marks the cycle being timed, because the increment makes it at least 1 in the others.
        if (++callCount_ > 10) {
            callCount_ = 0;
            started = clock_();
        }
        cycleTime_ = outputTime;
        cycleInput_ = inputs;
        servingInput_ = false;
        renderedThisCycle_ = false;
        const uint32_t frames = deviceFrames_.load(std::memory_order_relaxed);
        if (outputs) {
            fillOutputs(outputs, frames, outputTime);
        } else if (inputs) {
            // A device that only records still runs the graph, so pullers of its input get
            // their data, in pieces the mix can hold.
            for (uint32_t done = 0; done < frames;) {
                const uint32_t piece = std::min(frames - done, kMixFrames);
                renderedThisCycle_ = false;
                currentConverter_ = -1;
                // Later pieces carry later times: with 512 frames done at 44100 Hz, the piece
                // starts about 11.6 ms after outputTime. A rate of 0 adds nothing instead of
                // dividing by zero.
                cycleTime_ = outputTime + (inputFormat_.sampleRate ? double(done) / inputFormat_.sampleRate : 0.0);
                // With no list to fill, this call just runs the graph. Clearing renderedThisCycle_
                // and setting the converter to -1 beforehand makes it render a fresh piece each
                // time round.
                supplySourceFrames(nullptr, nullptr, piece, 0);
                done += piece;
            }
        }
        if (callCount_ == 0)
            measureLoad(started);
        // The input buffers belong to the device and are good for this cycle only. Clearing the
        // pointer makes render do nothing when called outside a cycle.
        cycleInput_ = nullptr;
        renderLock_.unlock();
    }
    tInCycle = false;
    // Comes after the lock is released and the renderers have returned, because a thread in
    // waitForCycleEnd goes on as soon as this value changes.
    cycleSequence_.fetch_add(1, std::memory_order_seq_cst);
}

void ZvAudioUnitSoundcard::fillOutputs(ZvBufferList* outputs, uint32_t frames, double time) noexcept
{
    // Device buffers beyond the converters have no source and are silenced. The smaller count also
    // keeps the index inside both arrays if the device passes fewer buffers than were configured.
    const uint32_t count = std::min<uint32_t>(outputs->count, static_cast<uint32_t>(outputConverters_.size()));
    for (uint32_t i = count; i < outputs->count; ++i)
        if (outputs->buffers[i].data)
            std::memset(outputs->buffers[i].data, 0, outputs->buffers[i].byteSize);
    // The graph renders at most the mix's frames at a time; every converter takes each piece
    // before the next one is rendered.
    for (uint32_t done = 0; done < frames;) {
        // If the mix held 512 frames, a device buffer of 1200 would be filled in pieces of 512,
        // 512 and 176.
        const uint32_t piece = std::min(frames - done, kMixFrames);
        renderedThisCycle_ = false;
        std::fill(mixTaken_.begin(), mixTaken_.end(), uint8_t(0));
        cycleTime_ = time + (inputFormat_.sampleRate ? double(done) / inputFormat_.sampleRate : 0.0);
        for (uint32_t i = 0; i < count; ++i) {
            Audio::ZvBufferRecord& record = outputs->buffers[i];
            ZvAudioConverter* converter = outputConverters_[i].get();
            if (!record.data)
                continue;
            // In linear PCM a packet is one frame, so bytesPerPacket is the step between frames in
            // this device buffer.
            const uint32_t frameBytes = converter ? converter->destinationFormat().bytesPerPacket : 0;
            const uint64_t begin = uint64_t(done) * frameBytes;
            // Without a usable converter the whole buffer is silenced. A buffer that is shorter
            // than the cycle's frames and already full is merely skipped, so its samples are kept.
            if (!converter || frameBytes == 0 || begin >= record.byteSize) {
                if (!converter || frameBytes == 0)
                    std::memset(record.data, 0, record.byteSize);
                continue;
            }
            // Limits the piece to what is left in the buffer: with 8-byte frames, 512 frames need
            // 4096 bytes, but if 1000 remain the converter is asked for 125 frames.
            const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(piece) * frameBytes,
                                                                          record.byteSize - begin));
            ZvBufferList one{1, {{record.channels, room, static_cast<char*>(record.data) + begin}}};
            currentConverter_ = static_cast<int32_t>(i);
            // The converter fetches its source through supplySourceFrames on this same thread, and
            // currentConverter_ tells that method who is asking.
            const uint32_t produced = converter->fillBuffers(&one, room / frameBytes, 0);
            // What the graph did not supply is silence, not the last cycle's samples.
            if (uint64_t(produced) * frameBytes < room)
                std::memset(static_cast<char*>(record.data) + begin + uint64_t(produced) * frameBytes, 0,
                            room - uint64_t(produced) * frameBytes);
        }
        done += piece;
    }
    currentConverter_ = -1;
}

uint32_t ZvAudioUnitSoundcard::supplySourceFrames(ZvAudioConverter*, ZvBufferList* bufferList, uint32_t frames,
                                                  uint32_t) noexcept
{
    // Input and output converters share this callback, and the flag tells them apart. For input,
    // the device's own buffer is lent by pointer without copying, picked by inputBufferIndex_,
    // which render sets before each fill.
    if (servingInput_) {
        if (!bufferList || !cycleInput_ || inputBufferIndex_ >= cycleInput_->count)
            return 0;
        const Audio::ZvBufferRecord& source = cycleInput_->buffers[inputBufferIndex_];
        for (uint32_t b = 0; b < bufferList->count; ++b) {
            bufferList->buffers[b].byteSize = source.byteSize;
            bufferList->buffers[b].data = source.data;
        }
        return frames;
    }
    frames = std::min(frames, kMixFrames);
    // One render per piece serves every converter; a converter that comes back for more within
    // the same piece (a resampling one) gets the frames that follow, not the same ones again.
    bool again = currentConverter_ >= 0 && size_t(currentConverter_) < mixTaken_.size() &&
                 mixTaken_[size_t(currentConverter_)] != 0;
    if (!renderedThisCycle_ || again) {
        if (again) {
            // Moves the time on by the frames rendered last: after 256 frames at 48000 Hz the next
            // render starts about 5.3 ms later. Clearing the marks lets the new mix count as not
            // yet taken.
            cycleTime_ += inputFormat_.sampleRate ? double(mixFrames_) / inputFormat_.sampleRate : 0.0;
            std::fill(mixTaken_.begin(), mixTaken_.end(), uint8_t(0));
        }
        renderGraph(frames, cycleTime_);
    }
    if (currentConverter_ >= 0 && size_t(currentConverter_) < mixTaken_.size())
        mixTaken_[size_t(currentConverter_)] = 1;
    // A converter that shares an existing render gets no more than it holds: if 256 frames were
    // rendered and 300 are requested, 256 are supplied.
    const uint32_t supplied = std::min(frames, mixFrames_);
    if (bufferList && mixBuffers_) {
        const ZvBufferList* mix = mixBuffers_->bufferList();
        const uint32_t bytes = supplied * inputFormat_.bytesPerPacket;
        // The converter is pointed at the mix's own memory, so the data must stay unchanged until
        // it has been consumed. Buffers the mix has no counterpart for get a size of 0.
        for (uint32_t k = 0; k < bufferList->count; ++k) {
            if (k < mix->count) {
                bufferList->buffers[k].data = mix->buffers[k].data;
                bufferList->buffers[k].byteSize = bytes;
            } else {
                bufferList->buffers[k].byteSize = 0;
            }
        }
    }
    return supplied;
}

void ZvAudioUnitSoundcard::renderGraph(uint32_t frames, double time) noexcept
{
    assert(frames <= kMixFrames);
    ZvBufferList* list = &gEmptyList;
    // The byte sizes are set again for each render, because the list is shared and the previous
    // piece may have been shorter.
    if (mixBuffers_) {
        list = mixBuffers_->bufferList();
        const uint32_t bytes = frames * inputFormat_.bytesPerPacket;
        for (uint32_t k = 0; k < list->count; ++k) {
            list->buffers[k].byteSize = bytes;
            // A graph without renderers plays silence, not what the mix held before.
            if (list->buffers[k].data)
                std::memset(list->buffers[k].data, 0, bytes);
        }
    }
    // The renderers and then the input renderer receive the same list, so the input runs last and
    // finds in the buffers what the others wrote.
    renderers_.forEach([&](ZvAudioUnitRenderer* renderer) { renderer->render(time, 0, frames, list); });
    if (ZvAudioUnitRenderer* input = inputRenderer_.load(std::memory_order_seq_cst))
        input->render(time, 0, frames, list);
    // Recorded for supplySourceFrames, which uses it to limit what it hands out and to advance the
    // time for a further render.
    mixFrames_ = frames;
    renderedThisCycle_ = true;
}

void ZvAudioUnitSoundcard::useClock(Clock clock) noexcept
{
    // Null restores the standard clock, so the audio thread can call clock_ without testing it.
    clock_ = clock ? clock : &ZvTimeNow;
}

// Takes the time from the start of the cycle to now and blends it into a running average.
// Differences of 1e-8 s or less, including negative ones, are discarded.
void ZvAudioUnitSoundcard::measureLoad(double started) noexcept
{
    double elapsed = clock_() - started;
    if (elapsed <= 1e-8)
        return;
    const double period = period_.load(std::memory_order_relaxed);
    double load = load_.load(std::memory_order_relaxed);
    if (load > 0.0) {
        // Compares with the unlimited time, so it must precede the clamp below. With a period of
        // 11.6 ms and an average of 4 ms, a cycle of 20 ms exceeds 17.4 ms and sets the flag.
        if (period > 0.0 && load / period > 0.2 && elapsed > 1.5 * period)
            spike_.store(true, std::memory_order_relaxed);
        // One very slow cycle (a page fault, a preemption) moves the average only a little.
        if (elapsed / load > 3.0)
            elapsed = 1.1 * load;
    }
    // Continuing with an average of 4 ms, the 20 ms cycle was cut to 4.4 ms, so the result is 3.6
    // + 0.44 = 4.04 ms instead of 5.6 ms.
    load = 0.9 * load + 0.1 * elapsed;
    load_.store(load, std::memory_order_relaxed);
    // The flag stays set until setParameter clears it, even if the load falls again, so a slow
    // poll still notices the overload.
    if (load > period)
        overload_.store(true, std::memory_order_relaxed);
}

// ---- Serving the device input to a puller (audio thread, inside a cycle).

void ZvAudioUnitSoundcard::render(double, uint32_t, uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!cycleInput_ || cycleInput_->count == 0 || !buffers)
        return;
    // Switches supplySourceFrames from the mix to the device input. This call may be nested inside
    // an output converter's fill, so the flag has to be cleared again before returning, or that
    // converter would be fed input samples.
    servingInput_ = true;
    const uint32_t converters = static_cast<uint32_t>(inputConverters_.size());
    const Audio::ZvBufferRecord& firstInput = cycleInput_->buffers[0];
    auto fill = [&](uint32_t converterIndex, Audio::ZvBufferRecord& target) {
        ZvAudioConverter* converter = inputConverters_[converterIndex].get();
        if (!converter)
            return;
        // The record is copied into a one-buffer list, so a size the converter writes there does
        // not alter the puller's own record.
        ZvBufferList one{1, {target}};
        converter->fillBuffers(&one, frames, 0);
    };
    // For example, one stereo device buffer pulled into two mono buffers: converters 0 and 1 both
    // read buffer 0 and take one channel each.
    if (cycleInput_->count == 1 && firstInput.channels > 1 && buffers->count == firstInput.channels) {
        // One interleaved device buffer pulled as separate channels.
        inputBufferIndex_ = 0;
        for (uint32_t i = 0; i < buffers->count && i < converters; ++i)
            fill(i, buffers->buffers[i]);
    } else {
        // Converter i reads the device channel numbered i across the input buffers, so several
        // multi-channel buffers still line up with the puller's buffers.
        for (uint32_t i = 0; i < buffers->count && i < converters; ++i) {
            Audio::ZvBufferRecord& target = buffers->buffers[i];
            if (!target.data || target.byteSize == 0)
                continue;
            // With a stereo and a mono device buffer, converter 2 reads buffer 1. Puller buffers
            // without data are skipped yet keep their number, so the ones after them still get
            // their own channel.
            inputBufferIndex_ = inputConverterBuffer_[i];
            fill(i, target);
        }
    }
    servingInput_ = false;
}

} // namespace Zelvora::AudioUnit
