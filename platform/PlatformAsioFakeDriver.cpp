/*
 * Answers the driver operations from the setup of a shared device and plays the host's audio clock
 * on request. A host calls createBuffers, which allocates both halves of each channel and copies
 * the callbacks, and then start, which arms the clock. The test's runBufferSwitches goes through
 * the device to its newest driver, which fills the inputs, calls the host and advances the
 * position. The device outlives its drivers through shared ownership, so call names and counters
 * can still be read after the host has released the driver. Two mutexes are in play: the device's
 * for the call list and driver link, the driver's for a switch under way.
 */
#include "platform/PlatformAsioFakeDriver.h"

#include "platform/PlatformAsioClassTable.h"

#include <cstring>
#include <new>

namespace Platform {

// The driver object a host gets from the class table. Most operations follow one pattern: record
// the name, return the configured error if there is one, and only then touch the outputs, so a
// failing call leaves them as they were.
class AsioFakeDriver final : public AsioUnknownObject<AsioDriver>
{
public:
    AsioFakeDriver(const ClassId& classId, std::shared_ptr<AsioFakeDevice> device)
        : AsioUnknownObject<AsioDriver>(classId), device_(std::move(device))
    {
        device_->liveDrivers_.fetch_add(1);
        std::lock_guard lock(device_->mutex_);
        // The newest driver takes over the link, so the device's clock and messages go to it even
        // while an older one is still alive.
        device_->driver_ = this;
    }

    ~AsioFakeDriver() override
    {
        device_->running_.store(false);
        {
            std::lock_guard lock(device_->mutex_);
            // An older driver may be destroyed after a newer one has taken the link; clearing it
            // without this test would cut the newer driver off from the device.
            if (device_->driver_ == this)
                device_->driver_ = nullptr;
        }
        device_->liveDrivers_.fetch_sub(1);
    }

    bool init(int64_t systemReference) noexcept override
    {
        device_->record("init");
        // Stored before the result is decided, so a test can check the reference even when init is
        // set up to fail.
        device_->systemReference_.store(systemReference);
        return device_->setup.initSucceeds;
    }
    void driverName(char name[32]) noexcept override
    {
        device_->record("driverName");
        copyAsioText(name, 32, device_->setup.name.c_str());
    }
    int32_t driverVersion() noexcept override
    {
        device_->record("driverVersion");
        return device_->setup.version;
    }
    void errorMessage(char text[124]) noexcept override
    {
        device_->record("errorMessage");
        // The text is the configured init error whichever operation failed last, cut to 123
        // characters and the terminator.
        copyAsioText(text, 124, device_->setup.initError.c_str());
    }
    int32_t start() noexcept override
    {
        device_->record("start");
        if (device_->setup.startResult != kAsioOk)
            return device_->setup.startResult;
        // Buffers must exist first: halves_ is empty until createBuffers has run and again after
        // disposeBuffers.
        if (halves_.empty())
            return kAsioInvalidMode;
        // A restart begins again at frame 0 and half 0. Both are reset before running_ is set, so
        // a clock thread that sees the flag also sees the reset values.
        position_ = 0;
        half_ = 0;
        device_->running_.store(true);
        return kAsioOk;
    }
    int32_t stop() noexcept override
    {
        device_->record("stop");
        // Cleared before the lock is taken: a switch already under way finishes, and the next one
        // finds the flag down and delivers nothing.
        device_->running_.store(false);
        // The clock runs on the test's thread; a stop from another thread waits for a switch
        // under way, as a real driver does.
        std::lock_guard lock(switchMutex_);
        return kAsioOk;
    }
    int32_t channels(int32_t* inputs, int32_t* outputs) noexcept override
    {
        device_->record("channels");
        if (device_->setup.channelsResult != kAsioOk)
            return device_->setup.channelsResult;
        *inputs = int32_t(device_->setup.inputTypes.size());
        *outputs = int32_t(device_->setup.outputTypes.size());
        return kAsioOk;
    }
    // Both latencies are the preferred size from the setup, not the size the host passed to
    // createBuffers.
    int32_t latencies(int32_t* input, int32_t* output) noexcept override
    {
        device_->record("latencies");
        *input = *output = device_->setup.preferredFrames;
        return kAsioOk;
    }
    int32_t bufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) noexcept override
    {
        device_->record("bufferSize");
        if (device_->setup.bufferSizeResult != kAsioOk)
            return device_->setup.bufferSizeResult;
        *minimum = device_->setup.minimumFrames;
        *maximum = device_->setup.maximumFrames;
        *preferred = device_->setup.preferredFrames;
        *granularity = device_->setup.granularity;
        return kAsioOk;
    }
    int32_t canSampleRate(double rate) noexcept override
    {
        device_->record("canSampleRate");
        // Exactly one rate is accepted, compared without tolerance: with 48000.0 set up, 44100.0
        // answers kAsioNoClock.
        return rate == device_->setup.sampleRate ? kAsioOk : kAsioNoClock;
    }
    int32_t sampleRate(double* rate) noexcept override
    {
        device_->record("sampleRate");
        if (device_->setup.sampleRateResult != kAsioOk)
            return device_->setup.sampleRateResult;
        *rate = device_->setup.sampleRate;
        return kAsioOk;
    }
    // Accepts the configured rate and refuses others; the setup is never changed, so sampleRate
    // keeps its answer.
    int32_t setSampleRate(double rate) noexcept override
    {
        device_->record("setSampleRate");
        if (device_->setup.setSampleRateResult != kAsioOk)
            return device_->setup.setSampleRateResult;
        return rate == device_->setup.sampleRate ? kAsioOk : kAsioNoClock;
    }
    int32_t clockSources(AsioClockSource* sources, int32_t* count) noexcept override
    {
        device_->record("clockSources");
        *count = 0;
        return kAsioOk;
    }
    int32_t setClockSource(int32_t) noexcept override
    {
        device_->record("setClockSource");
        return kAsioOk;
    }
    int32_t samplePosition(int64_t* position, int64_t* systemTime) noexcept override
    {
        // Counted with an atomic instead of recorded, so a call from inside a buffer switch takes
        // no lock and does not lengthen the call list.
        device_->samplePositionCalls_.fetch_add(1);
        if (device_->setup.samplePositionResult != kAsioOk)
            return device_->setup.samplePositionResult;
        *position = position_;
        // The clock is the sample count: a switch's time is its first frame's time.
        *systemTime = int64_t(double(position_) * 1e9 / device_->setup.sampleRate);
        return kAsioOk;
    }
    int32_t channelInfo(AsioChannelInfo* info) noexcept override
    {
        device_->record("channelInfo");
        if (device_->setup.channelInfoResult != kAsioOk)
            return device_->setup.channelInfoResult;
        const std::vector<int32_t>& types = info->isInput ? device_->setup.inputTypes : device_->setup.outputTypes;
        // Channels are numbered from 0 within their direction, so the upper bound is that of the
        // list just chosen. The sign is tested first, because a negative number cast to size_t
        // would become huge.
        if (info->channel < 0 || size_t(info->channel) >= types.size())
            return kAsioInvalidParameter;
        info->isActive = halves_.empty() ? 0 : 1;
        info->channelGroup = 0;
        info->sampleType = types[size_t(info->channel)];
        // Names count from 1: input channel 0 is "In 1", output channel 1 is "Out 2".
        std::string name = std::string(info->isInput ? "In " : "Out ") + std::to_string(info->channel + 1);
        copyAsioText(info->name, sizeof info->name, name.c_str());
        return kAsioOk;
    }
    int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                          const AsioCallbacks* callbacks) noexcept override
    {
        device_->record("createBuffers");
        if (device_->setup.createBuffersResult != kAsioOk)
            return device_->setup.createBuffersResult;
        // A second set needs disposeBuffers first; replacing the halves here would leave the host
        // with pointers to freed memory.
        if (!halves_.empty())
            return kAsioInvalidMode;
        frames_ = bufferSize;
        // The callbacks are copied, so the host's record need not outlive this call.
        callbacks_ = *callbacks;
        channels_.clear();
        for (int32_t i = 0; i < count; ++i) {
            const std::vector<int32_t>& types =
                infos[i].isInput ? device_->setup.inputTypes : device_->setup.outputTypes;
            if (infos[i].channelNumber < 0 || size_t(infos[i].channelNumber) >= types.size())
                return kAsioInvalidParameter;
            // 8 bytes per sample covers every type, the 64-bit floats included.
            for (int half = 0; half < 2; ++half) {
                // One vector for each half, so 256 frames take 2048 bytes whatever the sample
                // type. When halves_ grows, its inner vectors are moved and keep their storage, so
                // pointers handed out earlier stay valid. The 0xEE filling makes samples nobody
                // has written distinguishable from silence.
                halves_.emplace_back(size_t(bufferSize) * 8, uint8_t(0xEE));
                infos[i].buffers[half] = halves_.back().data();
            }
            channels_.push_back({infos[i].isInput != 0, infos[i].channelNumber,
                                 types[size_t(infos[i].channelNumber)], infos[i].buffers[0], infos[i].buffers[1]});
        }
        // Time info is used only if the setup wants it, the host knows the selector and the host
        // then agrees to it. The tests stop at the first failure, so asioMessage is not called at
        // all when useTimeInfo is false. The host receives these messages while still inside its
        // own createBuffers call.
        timeInfo_ = device_->setup.useTimeInfo &&
                    callbacks_.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    callbacks_.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        return kAsioOk;
    }
    int32_t disposeBuffers() noexcept override
    {
        device_->record("disposeBuffers");
        if (halves_.empty())
            return kAsioInvalidMode;
        // Frees the sample memory, which ends the life of the pointers given to the host and of
        // those returned by buffer(). Channels hold copies of these pointers and are cleared with
        // it.
        halves_.clear();
        channels_.clear();
        return kAsioOk;
    }
    int32_t controlPanel() noexcept override
    {
        device_->record("controlPanel");
        return device_->setup.controlPanelResult;
    }
    int32_t future(int32_t selector, void*) noexcept override
    {
        // Only the selector that disables time code reading gets its own entry in the call list;
        // every selector is accepted and the option is left alone.
        device_->record(selector == kAsioFutureDisableTimeCodeRead ? "future(2)" : "future");
        return kAsioOk;
    }
    int32_t outputReady() noexcept override
    {
        device_->outputReadyCalls_.fetch_add(1);
        return device_->setup.outputReadyResult;
    }

    // Delivers up to `count` switches and returns how many were made; a stop in between ends the
    // loop early, and a count of zero or less gives 0.
    int32_t runBufferSwitches(int32_t count)
    {
        int32_t delivered = 0;
        for (int32_t n = 0; n < count; ++n) {
            // Locked anew for each switch, so that a stop waiting on another thread can get in
            // between two of them. The flag is read under the lock: once stop has returned, no
            // further switch starts until the next start.
            std::lock_guard lock(switchMutex_);
            if (!device_->running_.load())
                break;
            fillInputs();
            // Published before the callback, so the host's code can already ask the device which
            // half is current.
            device_->lastHalf_.store(half_);
            if (timeInfo_) {
                AsioTimeInfo time{};
                time.speed = 1.0;
                time.samplePosition = position_;
                // For example, position 256 at 48000 Hz gives 5333333 ns, the fraction being cut
                // off. samplePosition uses the same formula, so both report the same time for a
                // switch.
                time.systemTime = int64_t(double(position_) * 1e9 / device_->setup.sampleRate);
                time.sampleRate = device_->setup.sampleRate;
                time.flags = kAsioSystemTimeValid | kAsioSamplePositionValid;
                callbacks_.bufferSwitchTimeInfo(&time, half_, 0);
            } else {
                callbacks_.bufferSwitch(half_, 0);
            }
            // Advanced only after the callback, so a samplePosition call from within it answers
            // the first frame of the current switch. With 256 frames, successive switches start at
            // 0, 256 and 512 on halves 0, 1 and 0.
            position_ += frames_;
            half_ ^= 1;
            ++delivered;
        }
        return delivered;
    }

    // Finds a channel by direction and number, since inputs and outputs both count from 0. Only
    // the lowest bit of `half` counts; the result is null for a channel the host did not ask for.
    void* buffer(bool isInput, int32_t channel, int32_t half) const
    {
        for (const Channel& entry : channels_) {
            if (entry.isInput == isInput && entry.number == channel)
                return entry.halves[half & 1];
        }
        return nullptr;
    }

    int32_t sendMessage(int32_t selector, int32_t value)
    {
        // The callbacks start out null, so a message sent before createBuffers answers 0 instead
        // of calling through a null pointer.
        return callbacks_.asioMessage ? callbacks_.asioMessage(selector, value, nullptr, nullptr) : 0;
    }
    void announceSampleRate(double rate)
    {
        if (callbacks_.sampleRateDidChange)
            callbacks_.sampleRateDidChange(rate);
    }

private:
    // One channel the host asked for, with its sample type noted at creation. The pointers refer
    // into halves_ and own nothing.
    struct Channel
    {
        bool isInput;
        int32_t number;
        int32_t type;
        void* halves[2];
    };

    // Writes the test signal into the current half of the input channels, one sample per frame
    // without gaps. Runs under switchMutex_ just before the host is called; output channels are
    // skipped so the host's samples stay readable.
    void fillInputs() noexcept
    {
        for (const Channel& channel : channels_) {
            if (!channel.isInput)
                continue;
            uint8_t* bytes = static_cast<uint8_t*>(channel.halves[half_]);
            uint32_t size = asioSampleBytes(channel.type);
            for (int32_t frame = 0; frame < frames_; ++frame) {
                float value = AsioFakeDevice::inputSample(channel.number, position_, frame);
                if (channel.type == kAsioFloat32Lsb) {
                    std::memcpy(bytes + size_t(frame) * 4, &value, 4);
                } else if (size != 0) {
                    // Integer types: the value's top bytes, little-endian, as the test expects.
                    int32_t sample = int32_t(value * 2147483647.0f);
                    // Takes the top `size` bytes of the 32-bit value, lowest first. For 0.25 the
                    // value is 0x20000000; a 16-bit channel shifts by 16 and then 24 and stores 00
                    // 20. The signal stays within 0.75 of zero, so the conversion to int32_t
                    // cannot overflow.
                    for (uint32_t b = 0; b < size; ++b)
                        bytes[size_t(frame) * size + b] = uint8_t(uint32_t(sample) >> (8 * (4 - size + b)));
                }
            }
        }
    }

    std::shared_ptr<AsioFakeDevice> device_;
    // Held for a whole switch, callback included. It is separate from the device's mutex, which
    // record takes when the host calls driver operations from its callback.
    std::mutex switchMutex_;
    // Owns the sample memory, two entries per channel; being empty is also the state "no buffers"
    // that the other operations test.
    std::vector<std::vector<uint8_t>> halves_;
    std::vector<Channel> channels_;
    AsioCallbacks callbacks_{};
    bool timeInfo_ = false;
    int32_t frames_ = 0;
    int64_t position_ = 0;
    int32_t half_ = 0;
};

// Returns a copy made under the lock, so the caller can read it while the driver records more
// calls.
std::vector<std::string> AsioFakeDevice::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void AsioFakeDevice::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void AsioFakeDevice::record(const char* call)
{
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
}

int32_t AsioFakeDevice::runBufferSwitches(int32_t count)
{
    AsioFakeDriver* driver;
    {
        std::lock_guard lock(mutex_);
        // Only the link is read under the lock. Host callbacks may call driver operations that
        // record themselves, and holding this non-recursive mutex across the switch would deadlock
        // them.
        driver = driver_;
    }
    return driver ? driver->runBufferSwitches(count) : 0;
}

float AsioFakeDevice::inputSample(int32_t channel, int64_t position, int32_t frame) noexcept
{
    // A ramp per channel that never repeats within a few buffers, exact in float.
    int64_t n = (position + frame) % 1024;
    // For channel 0, n = 768 gives 256 / 1024 = 0.25. Other channels share one signal, the ramp
    // with 0.25 added at even n and subtracted at odd n, so channel 1 at n = 768 gives 0.5. Mixing
    // up channel 0 with another one therefore shows in every frame.
    return float(n - 512) / 1024.0f + (channel == 0 ? 0.0f : 0.25f) * (n % 2 == 0 ? 1.0f : -1.0f);
}

void* AsioFakeDevice::buffer(bool isInput, int32_t channel, int32_t half) const
{
    std::lock_guard lock(mutex_);
    // The lock can be kept here, because the lookup calls neither the host nor record.
    return driver_ ? driver_->buffer(isInput, channel, half) : nullptr;
}

int32_t AsioFakeDevice::sendMessage(int32_t selector, int32_t value)
{
    AsioFakeDriver* driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    return driver ? driver->sendMessage(selector, value) : 0;
}

void AsioFakeDevice::announceSampleRate(double rate)
{
    AsioFakeDriver* driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    if (driver)
        driver->announceSampleRate(rate);
}

bool registerAsioFakeDriver(const ClassId& classId, std::u16string_view name, std::shared_ptr<AsioFakeDevice> device)
{
    if (!device)
        return false;
    // The factory holds its own reference to the device, so the device lives as long as the
    // registration or a driver made from it.
    return registerAsioClass(classId, name, [classId, device]() -> AsioUnknown* {
        // Read at each creation, so a test can make the class fail or work again after registering
        // it.
        if (!device->setup.factoryMakesDriver)
            return nullptr;
        // The new object starts with one reference, which passes to the caller; null stands for a
        // failed allocation.
        return new (std::nothrow) AsioFakeDriver(classId, device);
    });
}

} // namespace Platform
