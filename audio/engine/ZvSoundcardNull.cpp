/*
 * Stands in for a sound device by calling the delegate at the pace of real playback from a thread
 * of its own. `start` creates the thread with this object as its delegate and waits until
 * `threadWillStart` reports it; `threadMain` then runs the render loop until `stop` clears
 * `running_` and joins the thread. The loop reads the rate and the buffer size once on entry, so
 * both setters stop a running device and start it again for a change to take effect. The buffers
 * are made once, for the largest size, and survive those restarts.
 */
#include "audio/engine/ZvSoundcardNull.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformTimer.h"

#include <algorithm>

namespace Zelvora::Soundcard {

using Audio::ZvAudioBuffers;
using Audio::ZvStreamDescription;

namespace {

// Two channels of non-interleaved float: each buffer is one mono channel.
constexpr ZvStreamDescription kStereoDescription{
    44100,
    Audio::kZvFormatLinearPcm,
    Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked | Audio::kZvFormatFlagIsNonInterleaved,
    8,
    1,
    8,
    2,
    32,
    0,
};
// One 32-bit float sample, which is a whole frame when a buffer carries a single channel.
constexpr uint32_t kBytesPerChannelFrame = 4;

ZvObjectPtr<ZvString> text(const char16_t* units)
{
    return ZvString::stringWithWideChars(units);
}

} // namespace

const CLASSINFO* ZvSoundcardNull::classInfo() const
{
    return &classRecord;
}

ZvSoundcardNull* ZvSoundcardNull::alloc()
{
    return ZvNew("ZvSoundcardNull::alloc", [] { return new ZvSoundcardNull; });
}

ZvSoundcardNull* ZvSoundcardNull::init()
{
    ZvStreamDescription description = kStereoDescription;
    description.sampleRate = rate_.load();
    // Room for 4096 frames, 16384 bytes a channel, so `setBufferFrames` never has to reallocate.
    outputs_ = ZvAudioBuffers::buffersWithFormat(description, kMaximumFrames);
    inputs_ = ZvAudioBuffers::buffersWithFormat(description, kMaximumFrames);
    if (!outputs_ || !inputs_)
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvSoundcard> ZvSoundcardNull::soundcardWithDescription(const ZvDictionary*, int64_t)
{
    return ZvObjectPtr<ZvSoundcard>::adopt(alloc()->init());
}

ZvObjectPtr<ZvDictionary> ZvSoundcardNull::silentDeviceDictionary()
{
    ZvObjectPtr<ZvMutableDictionary> device = ZvMutableDictionary::dictionaryWithCapacity(3);
    device->setObjectForKey(text(u"No Sound").get(), text(kZvDriverNameKey).get());
    device->setObjectForKey(text(u"No Sound").get(), text(kZvDriverIdKey).get());
    device->setObjectForKey(ZvNumber::numberWithInt(kZvDriverTypeSilent).get(), text(kZvDriverTypeKey).get());
    return device;
}

ZvObjectPtr<ZvDictionary> ZvSoundcardNull::availableDevices(int64_t, uint32_t)
{
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(1);
    // The key is the same text as the entry's driver name, as in the listing of the hardware
    // devices.
    devices->setObjectForKey(silentDeviceDictionary().get(), text(u"No Sound").get());
    return devices;
}

ZvObjectPtr<ZvDictionary> ZvSoundcardNull::deviceDictionary()
{
    return silentDeviceDictionary();
}

bool ZvSoundcardNull::start()
{
    // `thread_` is what marks the device as running, here and in `isRunning`; `running_` only
    // tells the loop when to end.
    if (thread_)
        return true;
    // Set before the thread exists, so a stop right after start always ends the loop.
    running_.store(true);
    threadStarted_.store(false);
    thread_ = Threads::ZvThread::detachNewThread(this, nullptr);
    if (!thread_) {
        // Taken back so that the flag does not claim a loop that was never started.
        running_.store(false);
        return false;
    }
    // Checks every 10 ms for the flag `threadWillStart` sets. The loop does not wait for
    // `notifyDidStart`, so a first render may come before it.
    while (!threadStarted_.load())
        Threads::ZvThread::sleepForTimeInterval(0.01);
    notifyDidStart();
    return true;
}

// The flag is cleared before the join, which would otherwise wait for a loop that never ends.
// Moving `thread_` out leaves the device marked as stopped, and a second call has no thread to
// join. The join can take the rest of a period, about 23 ms at 1024 frames and 44100 Hz, as the
// loop may be asleep.
void ZvSoundcardNull::stop()
{
    running_.store(false);
    if (ZvObjectPtr<Threads::ZvThread> thread = std::move(thread_))
        thread->join();
    notifyDidStop();
}

bool ZvSoundcardNull::isRunning()
{
    return thread_ != nullptr;
}

ZvObjectPtr<ZvArray> ZvSoundcardNull::availableSampleRates()
{
    // These references keep the two numbers alive while the array is built from bare pointers.
    ZvObjectPtr<ZvNumber> rates[] = {ZvNumber::numberWithInt(44100), ZvNumber::numberWithInt(48000)};
    ZvObject* objects[] = {rates[0].get(), rates[1].get()};
    return ZvArray::arrayWithObjects(objects, 2);
}

uint32_t ZvSoundcardNull::sampleRate()
{
    return rate_.load();
}

bool ZvSoundcardNull::setSampleRate(uint32_t rate)
{
    if (rate != 44100 && rate != 48000)
        return false;
    // Noted before `stop`, which clears the state it is read from. On a running device the
    // delegate hears of the stop, then the new rate, then the start.
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    rate_.store(rate);
    notifySampleRateChanged();
    if (wasRunning)
        start();
    return true;
}

uint32_t ZvSoundcardNull::maximumBufferFrames()
{
    return kMaximumFrames;
}

uint32_t ZvSoundcardNull::minimumBufferFrames()
{
    return kMinimumFrames;
}

uint32_t ZvSoundcardNull::bufferFrames()
{
    return frames_.load();
}

bool ZvSoundcardNull::setBufferFrames(uint32_t frames)
{
    // A request for 10 frames becomes 64 and one for 10000 becomes 4096. When the result is the
    // current size nothing restarts and nobody is notified, unlike a repeated rate in
    // `setSampleRate`.
    frames = std::max(std::min(frames, kMaximumFrames), kMinimumFrames);
    if (frames == frames_.load())
        return true;
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    frames_.store(frames);
    notifyBufferSizeChanged();
    if (wasRunning)
        start();
    return true;
}

ZvObjectPtr<ZvAudioBuffers> ZvSoundcardNull::outputBuffers()
{
    return outputs_;
}

// Describes one buffer instead of the stereo pair: the shared description has 8 bytes a frame for
// two channels, and this one has 4 bytes for one channel, at the current rate.
ZvStreamDescription ZvSoundcardNull::channelDescription() const noexcept
{
    ZvStreamDescription description = kStereoDescription;
    description.sampleRate = rate_.load();
    description.channelsPerFrame = 1;
    description.bytesPerFrame = kBytesPerChannelFrame;
    description.bytesPerPacket = kBytesPerChannelFrame;
    return description;
}

void ZvSoundcardNull::outputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (description)
        *description = channelDescription();
}

ZvObjectPtr<ZvAudioBuffers> ZvSoundcardNull::inputBuffers()
{
    return inputs_;
}

void ZvSoundcardNull::inputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (description)
        *description = channelDescription();
}

// Runs on the new thread and releases `start` from its wait.
void ZvSoundcardNull::threadWillStart(Threads::ZvThread*)
{
    threadStarted_.store(true);
}

void ZvSoundcardNull::threadDidFinish(Threads::ZvThread*) {}

// Returning from here ends the thread's work, which is what lets the join in `stop` finish.
void ZvSoundcardNull::threadMain(ZvObject*)
{
    Threads::ZvThread::setPriority(4);
    renderLoop();
}

void ZvSoundcardNull::renderLoop() noexcept
{
    const uint32_t frames = frames_.load();
    const uint32_t rate = rate_.load();
    // Buffers per second as a whole number (44100 / 1024 = 43), as the engine's period is
    // computed; a buffer longer than a second falls back to its true duration.
    const uint32_t perSecond = rate / frames;
    // 43 buffers a second give 23,255,813 ns, slightly longer than the exact 23,219,955 ns of 1024
    // frames at 44100 Hz.
    const int64_t interval = perSecond ? 1'000'000'000LL / perSecond : int64_t(frames) * 1'000'000'000LL / rate;
    // Each record holds exactly the frames of one call, as the delegate expects them: the
    // buffers were made for the maximum, so this never points past their memory.
    const uint32_t bytes = frames * kBytesPerChannelFrame;
    Audio::ZvBufferList* outputs = outputs_->bufferList();
    // Nothing here writes samples to the inputs; only their sizes are set.
    Audio::ZvBufferList* inputs = inputs_->bufferList();

    int64_t deadline = Platform::monotonicNanoseconds();
    // Checked once a period, so a stop during the sleep ends the loop without another render.
    while (running_.load(std::memory_order_acquire)) {
        // The sizes are set again on each pass because the delegate is handed these records and
        // could have changed them. For 1024 frames each is 4096 bytes.
        for (uint32_t i = 0; i < outputs->count; ++i)
            outputs->buffers[i].byteSize = bytes;
        for (uint32_t i = 0; i < inputs->count; ++i)
            inputs->buffers[i].byteSize = bytes;
        const double now = ZvTimeNow();
        // Read each time: an owner that let go of this device is not called again.
        if (ZvSoundcardDelegate* target = delegate())
            target->soundcardRender(inputs, now, outputs, now, this);
        // Absolute deadlines keep the average rate; a late render resynchronises instead of
        // bursting to catch up.
        deadline += interval;
        const int64_t current = Platform::monotonicNanoseconds();
        // With a 23 ms period and a render begun at 0, one that takes 10 ms sleeps until 23 and
        // the next is due at 46. One that takes 30 ms moves the deadline from 23 to 30, so the
        // next render begins at once and later deadlines count from there.
        if (deadline < current)
            deadline = current;
        Platform::sleepUntilNanoseconds(deadline);
    }
}

// The factory's and the listing's entry points.
ZvObjectPtr<ZvSoundcard> nullSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle)
{
    return ZvSoundcardNull::soundcardWithDescription(description, windowHandle);
}

ZvObjectPtr<ZvDictionary> nullAvailableDevices(int64_t windowHandle, uint32_t driverMode)
{
    return ZvSoundcardNull::availableDevices(windowHandle, driverMode);
}

} // namespace Zelvora::Soundcard
