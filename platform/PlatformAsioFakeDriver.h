// An in-memory ASIO-shaped driver for tests, registered in the same class table as the real
// drivers. Its device (AsioFakeDevice) is owned by the test through a shared pointer and says
// what the driver answers; its clock is deterministic: buffer switches happen only when the
// test asks for them, on the thread that asks. The device's operations are safe on any thread.
#pragma once

#include "platform/PlatformAsioDriver.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class AsioFakeDevice
{
public:
    // What the driver reports; set before the driver is made (read by every driver operation).
    struct Setup
    {
        std::string name = "Fake ASIO";
        int32_t version = 7;
        std::vector<int32_t> outputTypes{kAsioFloat32Lsb, kAsioFloat32Lsb};  // one per output
        std::vector<int32_t> inputTypes{kAsioFloat32Lsb, kAsioFloat32Lsb};   // one per input
        int32_t minimumFrames = 64;
        int32_t maximumFrames = 4096;
        int32_t preferredFrames = 256;
        int32_t granularity = -1;
        double sampleRate = 48000.0;
        bool factoryMakesDriver = true;       // false: the class cannot be made
        bool initSucceeds = true;
        std::string initError = "The fake device is switched off";
        // Results of the operations, to make one of them fail.
        int32_t bufferSizeResult = kAsioOk;
        int32_t channelsResult = kAsioOk;
        int32_t createBuffersResult = kAsioOk;
        int32_t channelInfoResult = kAsioOk;
        int32_t sampleRateResult = kAsioOk;
        int32_t setSampleRateResult = kAsioOk;
        int32_t startResult = kAsioOk;
        int32_t outputReadyResult = kAsioOk;
        int32_t samplePositionResult = kAsioOk;
        int32_t controlPanelResult = kAsioOk;
        // Deliver bufferSwitchTimeInfo (when the host says it takes it) instead of bufferSwitch.
        bool useTimeInfo = false;
    };

    Setup setup;

    // The operations the driver was asked for, in order ("init", "start", ...); the ones a
    // buffer switch makes (sample position, output ready) are only counted.
    std::vector<std::string> calls() const;
    void clearCalls();
    int32_t outputReadyCalls() const noexcept { return outputReadyCalls_.load(); }
    int32_t samplePositionCalls() const noexcept { return samplePositionCalls_.load(); }
    // Driver objects alive now.
    int32_t liveDrivers() const noexcept { return liveDrivers_.load(); }
    bool isRunning() const noexcept { return running_.load(); }
    // The system reference the driver was initialised with.
    int64_t systemReference() const noexcept { return systemReference_.load(); }

    // The deterministic clock: delivers `count` buffer switches on the calling thread, halves
    // 0, 1, 0, ... from the start, the sample position advancing by the buffer size each time.
    // Before each switch the input buffers of the half are filled with inputSample(...); the
    // host's output samples stay in the buffers for outputBuffer(). Answers the switches
    // delivered: none while the driver is not started.
    int32_t runBufferSwitches(int32_t count);
    // The half the last switch delivered (-1 before any).
    int32_t lastHalf() const noexcept { return lastHalf_.load(); }
    // The value written into input channel `channel` at frame `frame` of a switch whose first
    // frame has sample position `position`, in the channel's sample type (float types: a value
    // in [-1, 1); integer types: its bytes). Tests use it to check what the host received.
    static float inputSample(int32_t channel, int64_t position, int32_t frame) noexcept;

    // The double buffer the host got for a channel (null when none).
    void* buffer(bool isInput, int32_t channel, int32_t half) const;

    // Calls the host's message and sample-rate callbacks as the driver would; the message's
    // answer, or 0 without buffers.
    int32_t sendMessage(int32_t selector, int32_t value);
    void announceSampleRate(double rate);

private:
    friend class AsioFakeDriver;

    void record(const char* call);

    mutable std::mutex mutex_;                  // guards calls_ and the driver link
    std::vector<std::string> calls_;
    class AsioFakeDriver* driver_ = nullptr;    // the newest live driver
    std::atomic<int32_t> liveDrivers_{0};
    std::atomic<int32_t> outputReadyCalls_{0};
    std::atomic<int32_t> samplePositionCalls_{0};
    std::atomic<bool> running_{false};
    std::atomic<int64_t> systemReference_{0};
    std::atomic<int32_t> lastHalf_{-1};
};

// Registers a fake driver class under `name`, with the device that its drivers use. False when
// the class table refuses it (see registerAsioClass). unregisterAsioClass removes it.
bool registerAsioFakeDriver(const ClassId& classId, std::u16string_view name, std::shared_ptr<AsioFakeDevice> device);

} // namespace Platform
