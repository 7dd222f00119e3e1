/*
 * Plays 16-bit audio through an ALSA PCM device, paced by a timer. start configures the ring,
 * fills it with silence and arms a one-shot timer; a tick runs pump, which asks writableBytes for
 * the room, renders through the delegate whenever the last buffer is used up, passes the frames to
 * writeBlock, and then the tick arms its successor. While the timer runs, a new buffer size
 * reaches it only through requestedFrames_, and a stop through stopRequest_ and spin_. A device
 * has to be opened by initWithDevice before start can succeed, and the timer must end before the
 * ring is dropped.
 */
#include "audio/engine/ZvSoundcardDirectX.h"

#include "audio/engine/ZvSoundcardBackEnds.h"
#include "audio/engine/ZvSoundcardTimer.h"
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
#include <cstring>

namespace Zelvora::Soundcard {

using Audio::ZvAudioBuffers;
using Audio::ZvStreamDescription;

namespace {

constexpr int kOpenTries = 5;
constexpr double kOpenRetrySeconds = 0.5;
// The device's own period: short, so its cursor moves finely; the timer sets the pace.
constexpr uint32_t kDevicePeriodFrames = 256;
// One-shot, so the next tick is armed only after the current pump is done. The real distance
// between ticks is therefore the period plus the time spent rendering, which the lead kept in the
// ring has to cover.
constexpr uint32_t kTimerFlags = Platform::kTimerOneShot | Platform::kTimerKillSynchronous;

ZvObjectPtr<ZvString> text(const char16_t* units)
{
    return ZvString::stringWithWideChars(units);
}

ZvObjectPtr<ZvString> utf8(const std::string& value)
{
    return ZvString::stringWithUTF8String(value.c_str());
}

// Answers null for a missing key and for a value of another class alike, so a number stored under
// "DriverID" counts as no ID at all.
const ZvString* stringForKey(const ZvDictionary* dictionary, const char16_t* key)
{
    ZvObject* value = dictionary->objectForKey(text(key).get());
    if (!value || !value->isKindOfClass(&ZvString::classRecord))
        return nullptr;
    return static_cast<const ZvString*>(value);
}

// Opens `name`, trying a busy device five times half a second apart. A name that names no
// device (a GUID stored on another system, a card since unplugged) opens ALSA's default device
// instead; a device that stays busy opens nothing. Answers the name opened, empty for none.
std::string openWithFallback(Platform::AlsaPcm& pcm, const std::string& name, Platform::AlsaDirection direction)
{
    enum class Outcome
    {
        Opened,
        Busy,
        Missing,
    };
    auto tryOpen = [&](const std::string& candidate) {
        for (int attempt = 0; attempt < kOpenTries; ++attempt) {
            const int result = pcm.open(candidate.c_str(), direction);
            if (result == 0)
                return Outcome::Opened;
            // Only these two errors are worth waiting out. Anything else counts as a missing
            // device at once, which lets the caller's name fall back to the default without delay.
            if (result != -EBUSY && result != -EAGAIN)
                return Outcome::Missing;
            // No sleep after the last try: five tries sleep four times, so a busy device blocks
            // the calling thread for about two seconds.
            if (attempt + 1 < kOpenTries)
                Threads::sleepForTimeInterval(kOpenRetrySeconds);
        }
        return Outcome::Busy;
    };
    // An empty name, which alsaPcmNameForDriverId gives for an ID it cannot convert, skips the
    // tries and goes straight to the default device.
    const Outcome outcome = name.empty() ? Outcome::Missing : tryOpen(name);
    if (outcome == Outcome::Opened)
        return name;
    // The name comparison keeps a default device that has just failed from being tried a second
    // time. A busy default reached through the fallback adds its own two seconds of waiting.
    if (outcome == Outcome::Missing && name != Platform::kAlsaDefaultPcmName
        && tryOpen(Platform::kAlsaDefaultPcmName) == Outcome::Opened)
        return Platform::kAlsaDefaultPcmName;
    return {};
}

// The capture key is left out for a null or empty ID, because initWithDevice takes the mere
// presence of a string under that key as a request to open a capture device.
ZvObjectPtr<ZvMutableDictionary> makeEntry(const ZvString* name, const ZvString* id, const ZvString* captureId)
{
    ZvObjectPtr<ZvMutableDictionary> entry = ZvMutableDictionary::dictionaryWithCapacity(4);
    entry->setObjectForKey(const_cast<ZvString*>(name), text(kZvDriverNameKey).get());
    entry->setObjectForKey(const_cast<ZvString*>(id), text(kZvDriverIdKey).get());
    if (captureId && captureId->length() > 0)
        entry->setObjectForKey(const_cast<ZvString*>(captureId), text(kZvDriverDxCaptureIdKey).get());
    entry->setObjectForKey(ZvNumber::numberWithInt(kZvDriverTypeDirectSound).get(), text(kZvDriverTypeKey).get());
    return entry;
}

ZvObjectPtr<ZvDictionary> primaryEntry()
{
    // The same ID serves both directions: alsaPcmNameForDriverId turns it into ALSA's default
    // name, which is then opened once for playback and once for capture.
    ZvObjectPtr<ZvString> zero = text(kZvPrimaryDeviceGuid);
    return makeEntry(text(u"Primary Sound Driver").get(), zero.get(), zero.get());
}

} // namespace

uint32_t halfBufferPeriodMs(uint32_t rate, uint32_t frames) noexcept
{
    if (rate == 0)
        return 1;
    const long double period = (1000.0L / rate) * frames * 0.5L;
    // The cast cuts the fraction off: 64 frames at 44100 Hz last 1.45 ms, half of that is 0.73,
    // which becomes 0 and is then raised to 1. A period of 0 never leaves this function.
    const uint32_t whole = uint32_t(period);
    return whole ? whole : 1;
}

uint32_t timerResolutionMs(uint32_t rate, uint32_t minimumFrames, uint32_t capsMin, uint32_t capsMax) noexcept
{
    uint32_t resolution = halfBufferPeriodMs(rate, minimumFrames);
    resolution = std::max(resolution, capsMin);
    // The upper cap is applied last, so it wins if the two caps contradict each other.
    resolution = std::min(resolution, capsMax);
    return resolution;
}

std::string alsaPcmNameForDriverId(const ZvString* driverId)
{
    if (!driverId)
        return {};
    if (driverId->isEqualToStringIgnoringCase(text(kZvPrimaryDeviceGuid).get()))
        return Platform::kAlsaDefaultPcmName;
    const char* name = const_cast<ZvString*>(driverId)->UTF8String(true);
    return name ? std::string(name) : std::string();
}

const CLASSINFO* ZvSoundcardDirectX::classInfo() const
{
    return &classRecord;
}

// Two bytes per sample make a stereo frame 4 bytes, and ringBytes 4096 * 4 * 2 = 32768. The PCM
// object is created here unopened, so the other methods can use ring_ without a null check.
ZvSoundcardDirectX::ZvSoundcardDirectX(uint32_t channels)
    : description_{kInitialRate, Audio::kZvFormatLinearPcm,
                   Audio::kZvFormatFlagIsSignedInteger | Audio::kZvFormatFlagIsPacked,
                   2 * channels, 1, 2 * channels, channels, 16, 0},
      ring_(std::make_unique<Platform::AlsaPcm>())
{
}

ZvSoundcardDirectX* ZvSoundcardDirectX::alloc()
{
    return ZvNew("ZvSoundcardDirectX::alloc", [] { return new ZvSoundcardDirectX(2); });
}

ZvSoundcardDirectX* ZvSoundcardDirectX::initWithDevice(const ZvDictionary* device, int64_t ownerWindow)
{
    return initWithDevice(device, ownerWindow, true);
}

ZvSoundcardDirectX* ZvSoundcardDirectX::initWithDevice(const ZvDictionary* device, int64_t ownerWindow,
                                                               bool withCapture)
{
    if (!device || !ownerWindow)
        return ZvFailInit(this);
    // Allocated once for the largest size. A later change of buffer size only alters the byteSize
    // of the record, so the timer thread has nothing to reallocate.
    outputs_ = ZvAudioBuffers::buffersWithFormat(description_, kMaximumFrames);
    if (!outputs_)
        return ZvFailInit(this);
    const ZvString* id = stringForKey(device, kZvDriverIdKey);
    if (!id)
        return ZvFailInit(this);
    // Keeps the name that really opened, not the one asked for; after a fallback, deviceDictionary
    // therefore reports the primary device.
    deviceName_ = openWithFallback(*ring_, alsaPcmNameForDriverId(id), Platform::AlsaDirection::Playback);
    if (deviceName_.empty())
        return ZvFailInit(this);
    if (withCapture) {
        if (const ZvString* captureId = stringForKey(device, kZvDriverDxCaptureIdKey)) {
            auto capture = std::make_unique<Platform::AlsaPcm>();
            if (!openWithFallback(*capture, alsaPcmNameForDriverId(captureId), Platform::AlsaDirection::Capture)
                     .empty()) {
                inputs_ = ZvAudioBuffers::buffersWithFormat(description_, kMaximumFrames);
                // capture_ is set only once both the device and its buffer exist. The other
                // methods test capture_ alone and then use inputs_ unchecked, so this order must
                // hold. A failure here costs the inputs, not the whole back end.
                if (inputs_)
                    capture_ = std::move(capture);
            }
        }
    }
    return this;
}

ZvObjectPtr<ZvSoundcard> ZvSoundcardDirectX::soundcardWithDescription(const ZvDictionary* device,
                                                                         int64_t ownerWindow)
{
    return ZvObjectPtr<ZvSoundcard>::adopt(alloc()->initWithDevice(device, ownerWindow));
}

ZvObjectPtr<ZvString> ZvSoundcardDirectX::matchCaptureDevice(
    const ZvString* description, const std::vector<Platform::AlsaPcmDevice>& captureDevices)
{
    // The description is all that ties the two directions together. Two identical cards with the
    // same description both get the first one's capture device.
    for (const Platform::AlsaPcmDevice& capture : captureDevices) {
        if (utf8(capture.description)->isEqualToStringIgnoringCase(description))
            return utf8(capture.name);
    }
    return nullptr;
}

ZvObjectPtr<ZvDictionary> ZvSoundcardDirectX::enumerateDevice(
    const Platform::AlsaPcmDevice& device, const std::vector<Platform::AlsaPcmDevice>& captureDevices)
{
    ZvObjectPtr<ZvString> description = utf8(device.description);
    ZvObjectPtr<ZvString> captureId = matchCaptureDevice(description.get(), captureDevices);
    return makeEntry(ZvString::stringWithFormat(u"DIRECTX %S", description).get(), utf8(device.name).get(),
                     captureId.get());
}

ZvObjectPtr<ZvDictionary> ZvSoundcardDirectX::availableDevices(int64_t, uint32_t driverMode)
{
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(10);
    if (driverMode != kZvDriverModeList)
        return devices;
    devices->setObjectForKey(primaryEntry().get(), text(u"Primary Sound Driver").get());
    const auto captureDevices = Platform::alsaPcmDevices(Platform::AlsaDirection::Capture);
    for (const Platform::AlsaPcmDevice& device : Platform::alsaPcmDevices(Platform::AlsaDirection::Playback)) {
        // ALSA's default device is the primary one, listed above under its own name.
        if (device.name == Platform::kAlsaDefaultPcmName)
            continue;
        ZvObjectPtr<ZvDictionary> entry = enumerateDevice(device, captureDevices);
        // Keyed by the display name, so playback devices with equal descriptions share one key and
        // cannot both be listed.
        devices->setObjectForKey(entry.get(), entry->objectForKey(text(kZvDriverNameKey).get()));
    }
    return devices;
}

ZvObjectPtr<ZvDictionary> ZvSoundcardDirectX::deviceDictionary()
{
    if (deviceName_ == Platform::kAlsaDefaultPcmName)
        return primaryEntry();
    // The devices are listed afresh on each call, so one unplugged since it was opened yields
    // null.
    for (const Platform::AlsaPcmDevice& device : Platform::alsaPcmDevices(Platform::AlsaDirection::Playback)) {
        if (device.name == deviceName_)
            return enumerateDevice(device, Platform::alsaPcmDevices(Platform::AlsaDirection::Capture));
    }
    return nullptr;
}

bool ZvSoundcardDirectX::prefillRing() noexcept
{
    // The ring starts as silence that plays: the timer writes behind it once the play cursor
    // has moved far enough. The output buffer is zeroed for it; nothing renders yet.
    Audio::ZvBufferList* list = outputs_->bufferList();
    // The last pump may have left a smaller size here, so the record is set to the full 4096 * 4 =
    // 16384 bytes before it is cleared.
    list->buffers[0].byteSize = kMaximumFrames * description_.bytesPerFrame;
    outputs_->clear();
    // The device may have granted less than the 8192 frames asked for. With the full size the loop
    // writes twice 4096 frames; a write that takes nothing ends it, and a partly filled ring still
    // counts as success.
    const uint32_t ringFrames = std::min(kMaximumFrames * 2, ring_->deviceBufferFrames());
    uint32_t written = 0;
    while (written < ringFrames) {
        const uint32_t taken = ring_->write(list->buffers[0].data, std::min(ringFrames - written, kMaximumFrames));
        if (taken == 0)
            break;
        written += taken;
    }
    return written > 0;
}

bool ZvSoundcardDirectX::start()
{
    // A running device is left alone, and the delegate gets no second soundcardDidStart.
    if (isRunning())
        return true;
    if (!ring_->isOpen())
        return false;
    const uint32_t rate = description_.sampleRate;
    const uint32_t channels = description_.channelsPerFrame;
    // The device's buffer is the ring: two maximum buffers.
    if (!ring_->configure(rate, channels, kMaximumFrames * 2, kDevicePeriodFrames)) {
        // Safe to use for cleanup at each failure below: timerStarted_ is still false, so the
        // delegate hears of no stop for a start it was never told about.
        stop();
        return false;
    }
    // Marks the last buffer as used up, so that leftovers from before the stop are not played.
    consumedFrames_ = currentFrames_;
    writeCursor_ = 0;
    if (capture_) {
        // A capture device that cannot record this format is dropped for good.
        if (capture_->configure(rate, channels, kMaximumFrames * 2, kDevicePeriodFrames)) {
            // A capture stream that cannot be linked to the ring has to be started on its own; a
            // linked one must wait for the ring.
            if (!capture_->linkTo(*ring_))
                capture_->start();
        } else {
            capture_.reset();
        }
    }
    // Writing the silence starts the ring, and a linked capture stream with it.
    if (!prefillRing() || !ring_->start() || !ring_->isRunning()) {
        stop();
        return false;
    }

    // Asked for the smallest buffer rather than the current one, so the resolution still suits a
    // size chosen while the timer runs.
    if (!beginTimerResolution(rate, kMinimumFrames, &timerResolution_)) {
        stop();
        return false;
    }
    resolutionBegun_ = true;
    timerPeriod_.store(halfBufferPeriodMs(rate, currentFrames_));
    // These flags are reset before the timer is armed, because the first tick may run before
    // timerSetEvent returns; a stop request left over from last time would make it quit without
    // re-arming.
    stopRequest_.store(false);
    spin_.store(0);
    const uint32_t id = Platform::timerSetEvent(timerPeriod_.load(), 0, timerProc, this, kTimerFlags);
    if (id == 0) {
        stop();
        return false;
    }
    timerId_.store(id);
    timerStarted_ = true;
    notifyDidStart();
    return true;
}

void ZvSoundcardDirectX::killTimer() noexcept
{
    // A tick that had already passed its stop check re-arms once more.
    killTimerTicks(timerId_);
}

bool ZvSoundcardDirectX::endTimer() noexcept
{
    // Raised before the kill, so that a tick under way sees it and does not arm a successor.
    stopRequest_.store(true);
    const bool wasStarted = timerStarted_;
    if (timerStarted_) {
        killTimer();
        // The pump is done once the flag is ours.
        takePump(spin_);
        // Cleared so that a repeated stop, or the destructor after a stop, finds nothing to end
        // and the delegate is told only once.
        timerStarted_ = false;
    }
    endTimerResolution(&resolutionBegun_, timerResolution_);
    spin_.store(0);
    return wasStarted;
}

void ZvSoundcardDirectX::stop()
{
    // The timer ends first, so no pump is writing to the ring or reading the capture device when
    // they are dropped.
    if (endTimer())
        notifyDidStop();
    if (capture_)
        capture_->drop();
    ring_->drop();
}

void ZvSoundcardDirectX::releaseRing() noexcept
{
    ring_->unconfigure();
}

bool ZvSoundcardDirectX::isRunning()
{
    return ring_->isRunning();
}

ZvObjectPtr<ZvArray> ZvSoundcardDirectX::availableSampleRates()
{
    return timerPacedRates();
}

uint32_t ZvSoundcardDirectX::sampleRate()
{
    return description_.sampleRate;
}

bool ZvSoundcardDirectX::setSampleRate(uint32_t rate)
{
    return setTimerPacedRate(*this, description_.sampleRate, rate, [this] { notifySampleRateChanged(); });
}

uint32_t ZvSoundcardDirectX::maximumBufferFrames()
{
    return kMaximumFrames;
}

uint32_t ZvSoundcardDirectX::minimumBufferFrames()
{
    return kMinimumFrames;
}

uint32_t ZvSoundcardDirectX::bufferFrames()
{
    return requestedFrames_.load();
}

bool ZvSoundcardDirectX::setBufferFrames(uint32_t frames)
{
    frames = std::max(std::min(frames, kMaximumFrames), kMinimumFrames);
    // Compared with the request rather than the size in force, so that a second request made
    // before the timer applied the first one is not lost.
    if (frames == requestedFrames_.load())
        return true;
    // Stored before the notification, since the delegate answers it by reading bufferFrames, which
    // returns this value.
    requestedFrames_.store(frames);
    notifyBufferSizeChanged();
    return true;
}

ZvObjectPtr<ZvAudioBuffers> ZvSoundcardDirectX::outputBuffers()
{
    return outputs_;
}

void ZvSoundcardDirectX::outputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (description)
        *description = description_;
}

ZvObjectPtr<ZvAudioBuffers> ZvSoundcardDirectX::inputBuffers()
{
    // Follows capture_ rather than inputs_: a capture device dropped by start leaves its buffer
    // behind, but the inputs are gone for the caller.
    return capture_ ? inputs_ : nullptr;
}

void ZvSoundcardDirectX::inputChannelFormat(uint32_t, ZvStreamDescription* description)
{
    if (capture_ && description)
        *description = description_;
}

void ZvSoundcardDirectX::timerProc(uint32_t, void* user)
{
    static_cast<ZvSoundcardDirectX*>(user)->tick();
}

void ZvSoundcardDirectX::tick() noexcept
{
    if (stopRequest_.load())
        return;
    // The flag is held for the length of the pump. If endTimer already owns it, the exchange
    // answers 1 and this tick renders nothing.
    if (spin_.exchange(1) == 0) {
        pump();
        spin_.store(0);
    }
    // Checked again: a stop that began during the pump must not find a new timer armed
    // after it has killed this one (it kills that one too, but need not wait for it).
    if (stopRequest_.load())
        return;
    const uint32_t id = Platform::timerSetEvent(timerPeriod_.load(), 0, timerProc, this, kTimerFlags);
    timerId_.store(id);
}

void ZvSoundcardDirectX::pump() noexcept
{
    const uint32_t requested = requestedFrames_.load();
    if (requested != currentFrames_) {
        currentFrames_ = requested;
        // When the size shrinks, say from 2048 to 1024 with 1500 frames consumed, the count drops
        // to 1024 and a new buffer is rendered at once. Unclamped, the unsigned subtraction below
        // would wrap round.
        consumedFrames_ = std::min(consumedFrames_, currentFrames_);
        timerPeriod_.store(halfBufferPeriodMs(description_.sampleRate, currentFrames_));
    }
    const uint32_t frameBytes = description_.bytesPerFrame;
    uint32_t writable = writableBytes();
    while (writable > 0) {
        // Rendering happens only on a whole-buffer boundary; a partly written buffer is carried
        // over to the next tick through consumedFrames_.
        if (consumedFrames_ == currentFrames_) {
            Audio::ZvBufferList* outputs = outputs_->bufferList();
            outputs->buffers[0].byteSize = currentFrames_ * frameBytes;
            Audio::ZvBufferList* inputs = nullptr;
            if (capture_) {
                inputs = inputs_->bufferList();
                inputs->buffers[0].byteSize = currentFrames_ * frameBytes;
            }
            const double now = ZvTimeNow();
            delegate()->soundcardRender(inputs, now, outputs, now, this);
            consumedFrames_ = 0;
        }
        const uint32_t bytes = std::min((currentFrames_ - consumedFrames_) * frameBytes, writable);
        writeBlock(bytes);
        // Counts the bytes offered, not those the ring took, so the loop ends even when the device
        // accepts nothing. Frames it refused stay unconsumed and are offered again.
        writable -= bytes;
    }
}

uint32_t ZvSoundcardDirectX::writableBytes() noexcept
{
    if (!ring_->isRunning())
        return 0;
    const uint32_t frameBytes = description_.bytesPerFrame;
    const uint64_t played = ring_->playPosition();
    const uint64_t written = ring_->framesWritten();
    // The play position may have passed the last frame written; the min then makes the lead 0
    // instead of a huge unsigned number.
    const uint64_t lead = (written - std::min(played, written)) * frameBytes;
    // Nothing is written while the lead exceeds two buffers. With 2048 frames the limit is 16384
    // bytes, so the 32768 bytes of silence from start must half play out, about 93 ms at 44100 Hz,
    // before the first render. With 64 frames the minimum lead applies and the limit is 384 * 4 *
    // 2 = 3072 bytes.
    if (lead > uint64_t(std::max(currentFrames_, kMinimumLeadFrames)) * frameBytes * 2)
        return 0;
    const uint64_t free = lead < ringBytes() ? ringBytes() - lead : 0;
    // At most two buffers per tick. With 2048 frames and a lead of 12000 bytes, 20768 are free and
    // 16384 are granted, which raises the lead to 28384.
    return uint32_t(std::min<uint64_t>(free, uint64_t(currentFrames_) * frameBytes * 2));
}

void ZvSoundcardDirectX::writeBlock(uint32_t bytes) noexcept
{
    const uint32_t frameBytes = description_.bytesPerFrame;
    const uint32_t frames = bytes / frameBytes;
    const uint32_t offset = consumedFrames_ * frameBytes;
    auto* output = static_cast<uint8_t*>(outputs_->bufferList()->buffers[0].data) + offset;
    const uint32_t taken = ring_->write(output, frames);
    if (capture_ && taken > 0) {
        // The same span of the capture stream goes to the inputs; what it has not recorded yet
        // is silence.
        auto* input = static_cast<uint8_t*>(inputs_->bufferList()->buffers[0].data) + offset;
        // Reads as many frames as were just played, at the same offset, so the delegate's next
        // render receives input that lines up with the output buffer before it. If 512 frames were
        // taken and 500 recorded, the last 12 frames, 48 bytes, are zeroed.
        const uint32_t recorded = capture_->read(input, taken);
        if (recorded < taken)
            std::memset(input + recorded * frameBytes, 0, (taken - recorded) * frameBytes);
    }
    consumedFrames_ += taken;
    writeCursor_ = (writeCursor_ + taken * frameBytes) % ringBytes();
}

ZvSoundcardDirectX::~ZvSoundcardDirectX()
{
    // The owner stops the device before its last release; a timer left armed would call into
    // freed memory, so it is ended here all the same (without telling the delegate).
    endTimer();
    capture_.reset();
    ring_.reset();
}

// The factory's and the listing's entry points.
ZvObjectPtr<ZvSoundcard> directXSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle)
{
    return ZvSoundcardDirectX::soundcardWithDescription(description, windowHandle);
}

ZvObjectPtr<ZvDictionary> directXAvailableDevices(int64_t windowHandle, uint32_t driverMode)
{
    return ZvSoundcardDirectX::availableDevices(windowHandle, driverMode);
}

} // namespace Zelvora::Soundcard
