/*
 * Plays 16-bit stereo sound by letting a delegate fill four buffers in rotation and writing them
 * to an ALSA device. `start` allocates the buffers, opens the device and arms a one-shot timer;
 * each tick runs `pump`, which writes out what is waiting and refills the buffers that have
 * finished playing, and then arms the next tick unless a stop was requested. The buffer states and
 * the pending queue have no lock: they belong to the timer while it runs, so `stop` must end the
 * timer before it drains and closes the device. Two atomic flags carry the handshake between the
 * threads.
 */
#include "audio/engine/ZvSoundcardMme.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "audio/engine/ZvSoundcardTimer.h"
#include "audio/engine/ZvSoundcardDirectX.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvSleep.h"
#include "foundation/ZvString.h"
#include "platform/PlatformAlsaDevices.h"
#include "platform/PlatformAlsaPcm.h"
#include "platform/PlatformTimer.h"

#include <algorithm>
#include <cerrno>

namespace Zelvora::Soundcard {

using Audio::ZvAudioBuffers;
using Audio::ZvStreamDescription;

namespace {

constexpr uint32_t kDevicePeriodFrames = 256;
// One-shot, so that a slow tick is not overlapped by the next: `tick` arms its successor only
// after `pump` has returned.
constexpr uint32_t kTimerFlags = Platform::kTimerOneShot | Platform::kTimerKillSynchronous;
constexpr double kPollSeconds = 0.01;
// Beyond the queued buffers' own length, how long `stop` lets a device take to play them.
constexpr double kDrainMarginSeconds = 1.0;

ZvObjectPtr<ZvString> text(const char16_t* units)
{
    return ZvString::stringWithWideChars(units);
}

// The number is written with at least two digits, so device 3 gets the id "03". `initWithDevice`
// reads it back with `intValue`, which is how a listed entry leads to its device again.
ZvObjectPtr<ZvDictionary> mmeEntry(const Platform::AlsaPcmDevice& device, uint32_t number)
{
    ZvObjectPtr<ZvString> product = ZvString::stringWithUTF8String(device.description.c_str());
    ZvObjectPtr<ZvMutableDictionary> entry = ZvMutableDictionary::dictionaryWithCapacity(3);
    entry->setObjectForKey(ZvString::stringWithFormat(u"MME %S", product).get(), text(kZvDriverNameKey).get());
    entry->setObjectForKey(ZvString::stringWithFormat(u"%02u", number).get(), text(kZvDriverIdKey).get());
    entry->setObjectForKey(ZvNumber::numberWithInt(kZvDriverTypeMme).get(), text(kZvDriverTypeKey).get());
    return entry;
}

} // namespace

const CLASSINFO* ZvSoundcardMme::classInfo() const
{
    return &classRecord;
}

// Two channels of 16 bits make 4 bytes a frame, and a packet is one frame. The buffer sizes and
// write offsets below are computed from these 4 bytes.
ZvSoundcardMme::ZvSoundcardMme()
    : pcm_(std::make_unique<Platform::AlsaPcm>()),
      description_{kInitialRate, Audio::kZvFormatLinearPcm,
                   Audio::kZvFormatFlagIsSignedInteger | Audio::kZvFormatFlagIsPacked, 4, 1, 4, 2, 16, 0}
{
}

ZvSoundcardMme* ZvSoundcardMme::alloc()
{
    return ZvNew("ZvSoundcardMme::alloc", [] { return new ZvSoundcardMme; });
}

ZvSoundcardMme* ZvSoundcardMme::initWithDevice(const ZvDictionary* device)
{
    if (!device)
        return ZvFailInit(this);
    // No frames are asked for, because `pump` points the list's record at the memory of a header
    // before each render.
    outputs_ = ZvAudioBuffers::buffersWithFormat(description_, 0);
    if (!outputs_)
        return ZvFailInit(this);
    ZvObject* id = device->objectForKey(text(kZvDriverIdKey).get());
    // The class is checked before the cast below, since the caller's dictionary may hold another
    // kind of object under this key.
    if (!id || !id->isKindOfClass(&ZvString::classRecord))
        return ZvFailInit(this);
    deviceNumber_ = static_cast<const ZvString*>(id)->intValue();
    if (deviceNumber_ < 0)
        return ZvFailInit(this);
    return this;
}

ZvObjectPtr<ZvSoundcard> ZvSoundcardMme::soundcardWithDescription(const ZvDictionary* device, int64_t)
{
    return ZvObjectPtr<ZvSoundcard>::adopt(alloc()->initWithDevice(device));
}

ZvObjectPtr<ZvDictionary> ZvSoundcardMme::availableDevices(int64_t, uint32_t driverMode)
{
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(10);
    if (driverMode != kZvDriverModeList)
        return devices;
    const auto outputs = Platform::alsaPcmDevices(Platform::AlsaDirection::Playback);
    for (uint32_t number = 0; number < outputs.size(); ++number) {
        ZvObjectPtr<ZvDictionary> entry = mmeEntry(outputs[number], number);
        devices->setObjectForKey(entry.get(), entry->objectForKey(text(kZvDriverNameKey).get()));
    }
    return devices;
}

// The devices are listed afresh on each call, so the stored number names whatever device holds
// that position now.
ZvObjectPtr<ZvDictionary> ZvSoundcardMme::deviceDictionary()
{
    const auto outputs = Platform::alsaPcmDevices(Platform::AlsaDirection::Playback);
    if (deviceNumber_ < 0 || uint32_t(deviceNumber_) >= outputs.size())
        return ZvDictionary::dictionary();
    return mmeEntry(outputs[uint32_t(deviceNumber_)], uint32_t(deviceNumber_));
}

bool ZvSoundcardMme::start()
{
    if (!stopped_.load())
        return true;
    // Cleared before anything can fail: `stop` returns at once while `stopped_` is set, so the
    // failure paths below could not clean up through it otherwise.
    stopped_.store(false);
    stopRequest_.store(false);

    const uint32_t frameBytes = description_.bytesPerFrame;
    // 2048 frames of 4 bytes make 8192 bytes for each buffer. The positions are reset because
    // `end` counted frames of an earlier opening of the device.
    for (Header& header : headers_) {
        header.data = static_cast<uint8_t*>(ZvAlignedAlloc(size_t(frameBytes) * currentFrames_));
        if (!header.data)
            ZvFatalOutOfMemory("ZvSoundcardMme::start");
        header.bytes = frameBytes * currentFrames_;
        header.queued = false;
        header.unwritten = 0;
        header.end = 0;
    }
    pendingCount_ = 0;

    // The device by its number in today's listing; one that is gone plays through the default.
    const auto outputs = Platform::alsaPcmDevices(Platform::AlsaDirection::Playback);
    int result = uint32_t(deviceNumber_) < outputs.size()
                     ? pcm_->open(outputs[uint32_t(deviceNumber_)].name.c_str(), Platform::AlsaDirection::Playback)
                     : -ENODEV;
    // A device another program holds is not swapped for another one.
    if (result != 0 && result != -EBUSY && result != -EAGAIN)
        result = pcm_->open(Platform::kAlsaDefaultPcmName, Platform::AlsaDirection::Playback);
    const bool opened = result == 0;
    // Room for all four buffers, so that the first tick queues them whole.
    if (!opened
        || !pcm_->configure(description_.sampleRate, description_.channelsPerFrame, currentFrames_ * kHeaderCount,
                            kDevicePeriodFrames)) {
        stop();
        return false;
    }

    if (!beginTimerResolution(description_.sampleRate, kMinimumFrames, &timerResolution_)) {
        stop();
        return false;
    }
    resolutionBegun_ = true;
    timerPeriod_ = halfBufferPeriodMs(description_.sampleRate, currentFrames_);
    spin_.store(0);
    // The timer gets a bare pointer to this object, so the object has to outlive it; both `stop`
    // and the destructor end the timer before the buffers go.
    const uint32_t id = Platform::timerSetEvent(timerPeriod_, 0, timerProc, this, kTimerFlags);
    if (id == 0) {
        stop();
        return false;
    }
    timerId_.store(id);
    notifyDidStart();
    return true;
}

void ZvSoundcardMme::killTimer() noexcept
{
    killTimerTicks(timerId_);
}

// `spin_` is the flag `tick` holds around `pump`. It is claimed after the kill so that no refill
// is in progress when the caller goes on to touch the buffers, then put back to 0 for the next
// start. The resolution request is ended even when no timer was armed, as after a failed start.
void ZvSoundcardMme::endTimer() noexcept
{
    if (timerId_.load() != 0) {
        killTimer();
        takePump(spin_);
        spin_.store(0);
    }
    endTimerResolution(&resolutionBegun_, timerResolution_);
}

// A buffer is busy while frames of it are unwritten or the play position is short of its end. With
// an end of 4096, position 4095 still counts as playing and 4096 does not.
bool ZvSoundcardMme::isPlaying(const Header& header, uint64_t playPosition) const noexcept
{
    return header.queued && (header.unwritten > 0 || playPosition < header.end);
}

void ZvSoundcardMme::closeDevice() noexcept
{
    if (!pcm_->isOpen())
        return;
    // The queued buffers play out before the device closes; a device that stalls is given
    // their length and a second more.
    const double limit = ZvTimeNow() + double(currentFrames_) * kHeaderCount / description_.sampleRate
                         + kDrainMarginSeconds;
    // With the timer ended, this loop takes over its flushing, since a buffer the device took only
    // in part must still be written. For 2048 frames at 44100 Hz the limit is 8192 / 44100 + 1,
    // about 1.19 seconds.
    for (;;) {
        flushQueued();
        const uint64_t position = pcm_->playPosition();
        const bool playing = std::any_of(std::begin(headers_), std::end(headers_),
                                         [&](const Header& header) { return isPlaying(header, position); });
        if (!playing || ZvTimeNow() > limit)
            break;
        Threads::sleepForTimeInterval(kPollSeconds);
    }
    pcm_->close();
    for (Header& header : headers_)
        header.queued = false;
    pendingCount_ = 0;
}

// Called once the device is closed, because writes read from this memory. Clearing `bytes` makes
// `headerBytes` answer 0 while stopped.
void ZvSoundcardMme::freeBlocks() noexcept
{
    for (Header& header : headers_) {
        ZvAlignedFree(header.data);
        header.data = nullptr;
        header.bytes = 0;
    }
}

void ZvSoundcardMme::stop()
{
    if (stopped_.load())
        return;
    if (timerId_.load() != 0) {
        // The timer acknowledges by setting stopped; one that does not within the bound is
        // ended all the same below (the kill waits for a tick under way).
        stopRequest_.store(true);
        const double limit = ZvTimeNow() + kStopAcknowledgeSeconds;
        while (!stopped_.load() && ZvTimeNow() < limit)
            Threads::sleepForTimeInterval(kPollSeconds);
    }
    // Set even without an acknowledgement, so that a late tick returns at its first check instead
    // of rendering.
    stopped_.store(true);
    endTimer();
    stopRequest_.store(false);
    // The order matters: draining runs `flushQueued`, which the timer must no longer be running at
    // the same time, and it reads the blocks that are freed next.
    closeDevice();
    freeBlocks();
    notifyDidStop();
}

// Turns false as soon as the tick acknowledges a stop request, which is before the device has
// drained and closed.
bool ZvSoundcardMme::isRunning()
{
    return !stopped_.load();
}

ZvObjectPtr<ZvArray> ZvSoundcardMme::availableSampleRates()
{
    return timerPacedRates();
}

uint32_t ZvSoundcardMme::sampleRate()
{
    return description_.sampleRate;
}

bool ZvSoundcardMme::setSampleRate(uint32_t rate)
{
    return setTimerPacedRate(*this, description_.sampleRate, rate, [this] { notifySampleRateChanged(); });
}

uint32_t ZvSoundcardMme::maximumBufferFrames()
{
    return kMaximumFrames;
}

uint32_t ZvSoundcardMme::minimumBufferFrames()
{
    return kMinimumFrames;
}

uint32_t ZvSoundcardMme::bufferFrames()
{
    return currentFrames_;
}

// The size may change only while stopped, because `start` sizes the blocks from it. A request for
// 100 frames becomes 256 and one for 5000 becomes 4096; a request that clamps to the current size
// returns without a notification.
bool ZvSoundcardMme::setBufferFrames(uint32_t frames)
{
    frames = std::max(std::min(frames, kMaximumFrames), kMinimumFrames);
    if (frames == currentFrames_)
        return true;
    return changeStopped(*this, [&] {
        currentFrames_ = frames;
        notifyBufferSizeChanged();
    });
}

ZvObjectPtr<ZvAudioBuffers> ZvSoundcardMme::outputBuffers()
{
    return outputs_;
}

void ZvSoundcardMme::outputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (description)
        *description = description_;
}

ZvObjectPtr<ZvAudioBuffers> ZvSoundcardMme::inputBuffers()
{
    return nullptr;
}

void ZvSoundcardMme::inputChannelFormat(uint32_t, ZvStreamDescription*) {}

void ZvSoundcardMme::timerProc(uint32_t, void* user)
{
    static_cast<ZvSoundcardMme*>(user)->tick();
}

void ZvSoundcardMme::tick() noexcept
{
    if (stopped_.load())
        return;
    // If the flag is already taken, this tick skips the refill rather than wait, and a later tick
    // does the work.
    if (spin_.exchange(1) == 0) {
        pump();
        spin_.store(0);
    }
    if (stopRequest_.load()) {
        // Acknowledged by not re-arming: `stop` kills whatever id is left.
        stopped_.store(true);
        stopRequest_.store(false);
        return;
    }
    // The period counts from here, after the refill, so the time between ticks is the period plus
    // the time `pump` took.
    timerId_.store(Platform::timerSetEvent(timerPeriod_, 0, timerProc, this, kTimerFlags));
}

// Stops at the first buffer the device does not take whole, because writing a later one would play
// it out of order. The rest of that buffer goes out on a later call.
void ZvSoundcardMme::flushQueued() noexcept
{
    const uint32_t frameBytes = description_.bytesPerFrame;
    while (pendingCount_ > 0) {
        Header& header = headers_[pending_[0]];
        // Skips the frames already taken: with 8192 bytes and 548 frames unwritten, the offset is
        // (2048 - 548) * 4 = 6000 bytes.
        const uint32_t offset = (header.bytes / frameBytes - header.unwritten) * frameBytes;
        const uint32_t taken = pcm_->write(header.data + offset, header.unwritten);
        header.unwritten -= taken;
        if (header.unwritten > 0)
            return;
        // The total written so far is the position at which this buffer's last frame has been
        // played. Counting from 0 with 2048-frame buffers, the first four end at 2048, 4096, 6144
        // and 8192.
        header.end = pcm_->framesWritten();
        std::copy(pending_ + 1, pending_ + pendingCount_, pending_);
        --pendingCount_;
    }
}

void ZvSoundcardMme::pump() noexcept
{
    flushQueued();
    // Read once for the whole pass; a buffer that finishes during the renders below is picked up
    // by the next tick.
    const uint64_t position = pcm_->playPosition();
    const uint32_t frameBytes = description_.bytesPerFrame;
    Audio::ZvBufferList* outputs = outputs_->bufferList();
    for (uint32_t index = 0; index < kHeaderCount; ++index) {
        Header& header = headers_[index];
        if (isPlaying(header, position))
            continue;
        // The delegate renders straight into the buffer the device has finished with.
        outputs->buffers[0].byteSize = header.bytes;
        outputs->buffers[0].data = header.data;
        const double now = ZvTimeNow();
        delegate()->soundcardRender(nullptr, now, outputs, now, this);
        header.queued = true;
        header.unwritten = header.bytes / frameBytes;
        // The queue cannot overflow its four entries: a header with unwritten frames counts as
        // playing and is passed over above, so no index is in it twice. Buffers play in the order
        // they were rendered, not by index: if 3 and 0 are both free, 0 is rendered and queued
        // first.
        pending_[pendingCount_++] = index;
        flushQueued();
    }
}

ZvSoundcardMme::~ZvSoundcardMme()
{
    // The owner stops the device before its last release; a timer left armed would call into
    // freed memory, so it is ended here all the same (without telling the delegate).
    if (!stopped_.load()) {
        // Unlike `stop`, this closes the device without playing out the queued buffers.
        stopped_.store(true);
        endTimer();
        pcm_->close();
    }
    freeBlocks();
}

// The factory's and the listing's entry points.
ZvObjectPtr<ZvSoundcard> mmeSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle)
{
    return ZvSoundcardMme::soundcardWithDescription(description, windowHandle);
}

ZvObjectPtr<ZvDictionary> mmeAvailableDevices(int64_t windowHandle, uint32_t driverMode)
{
    return ZvSoundcardMme::availableDevices(windowHandle, driverMode);
}

} // namespace Zelvora::Soundcard
