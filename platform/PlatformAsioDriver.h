// The ASIO-shaped driver interface: what an audio driver offers a host (initialisation, channel
// and buffer queries, double buffers, start and stop) and the records and callbacks they pass.
// A driver object is made through the driver class table (PlatformAsioClassTable.h) and owned
// by the host's reference; the host calls it from its controlling thread, the driver calls the
// host's callbacks from its own audio thread.
#pragma once

#include "platform/PlatformAsioUnknown.h"

#include <cstddef>
#include <cstdint>

namespace Platform {

// Results of driver operations.
inline constexpr int32_t kAsioOk = 0;
inline constexpr int32_t kAsioNotPresent = -1000;     // no such device or driver (also: none loaded)
inline constexpr int32_t kAsioHardwareFault = -999;
inline constexpr int32_t kAsioInvalidParameter = -998;
inline constexpr int32_t kAsioInvalidMode = -997;     // wrong state for the call
inline constexpr int32_t kAsioNotAdvancing = -996;    // the sample position is not moving
inline constexpr int32_t kAsioNoClock = -995;         // the sample rate is not available
inline constexpr int32_t kAsioNoMemory = -994;

// Sample types of a channel (AsioChannelInfo::sampleType).
enum AsioSampleType : int32_t {
    kAsioInt16Msb = 0,
    kAsioInt24Msb = 1,        // packed in 3 bytes
    kAsioInt32Msb = 2,
    kAsioFloat32Msb = 3,
    kAsioFloat64Msb = 4,
    kAsioInt32Msb16 = 8,      // 32-bit containers with 16, 18, 20 and 24 valid bits
    kAsioInt32Msb18 = 9,
    kAsioInt32Msb20 = 10,
    kAsioInt32Msb24 = 11,
    kAsioInt16Lsb = 16,
    kAsioInt24Lsb = 17,
    kAsioInt32Lsb = 18,
    kAsioFloat32Lsb = 19,
    kAsioFloat64Lsb = 20,
    kAsioInt32Lsb16 = 24,
    kAsioInt32Lsb18 = 25,
    kAsioInt32Lsb20 = 26,
    kAsioInt32Lsb24 = 27,
};

// Selectors of the host's message callback.
enum AsioMessageSelector : int32_t {
    kAsioSelectorSupported = 1,   // value: a selector; answer 1 when the host handles it
    kAsioEngineVersion = 2,       // answer the host's interface version
    kAsioResetRequest = 3,        // the driver wants to be closed and opened again
    kAsioBufferSizeChange = 4,    // value: the new buffer size
    kAsioResyncRequest = 5,       // the driver lost samples
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,    // the host takes bufferSwitchTimeInfo
};

// Selectors of the driver's `future` operation.
inline constexpr int32_t kAsioFutureEnableTimeCodeRead = 1;
inline constexpr int32_t kAsioFutureDisableTimeCodeRead = 2;

// What the host hands to `initDriver` and gets back. On 64-bit the reference is a full 64-bit
// value, so the record is 176 bytes.
struct AsioDriverInfo
{
    int32_t version;           // in: the host's interface version
    int32_t driverVersion;     // out
    char name[32];             // out
    char errorMessage[124];    // out
    int64_t systemReference;   // in: the host's main window handle
};
static_assert(sizeof(AsioDriverInfo) == 176);
static_assert(offsetof(AsioDriverInfo, systemReference) == 168);

struct AsioChannelInfo
{
    int32_t channel;           // in: the channel's number within its direction
    int32_t isInput;           // in: 1 for an input
    int32_t isActive;          // out: 1 while buffers exist for it
    int32_t channelGroup;      // out
    int32_t sampleType;        // out: an AsioSampleType
    char name[32];             // out
};

// One channel's double buffer, as the host asks for it in `createBuffers`.
struct AsioBufferInfo
{
    int32_t isInput;           // in
    int32_t channelNumber;     // in
    void* buffers[2];          // out: half 0 and half 1
};

// Bits of AsioTimeInfo::flags.
inline constexpr uint32_t kAsioSystemTimeValid = 1;
inline constexpr uint32_t kAsioSamplePositionValid = 2;

// The time of a buffer switch.
struct AsioTimeInfo
{
    double speed;              // 1.0 when running at the nominal rate
    int64_t systemTime;        // nanoseconds on the system's monotonic clock
    int64_t samplePosition;    // frames since the stream started
    double sampleRate;
    uint32_t flags;
    int32_t reserved[3];
};

// The host's callbacks, registered with `createBuffers`; all run on the driver's thread.
struct AsioCallbacks
{
    // Half `index` of every buffer is ready: inputs hold new samples, outputs are to be filled.
    void (*bufferSwitch)(int32_t index, int32_t directProcess);
    void (*sampleRateDidChange)(double rate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* option);
    // As bufferSwitch, with the switch's time; answers a time record or null.
    AsioTimeInfo* (*bufferSwitchTimeInfo)(AsioTimeInfo* time, int32_t index, int32_t directProcess);
};

struct AsioClockSource
{
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    int32_t isCurrentSource;
    char name[32];
};

// The driver. Every operation answers kAsioOk or an error result unless it says otherwise.
class AsioDriver : public AsioUnknown
{
public:
    // Opens the device; true when the driver is ready. `systemReference` is the host window.
    virtual bool init(int64_t systemReference) noexcept = 0;
    virtual void driverName(char name[32]) noexcept = 0;
    virtual int32_t driverVersion() noexcept = 0;
    // Why the last operation failed.
    virtual void errorMessage(char text[124]) noexcept = 0;
    virtual int32_t start() noexcept = 0;
    // Returns after the last buffer switch has finished.
    virtual int32_t stop() noexcept = 0;
    virtual int32_t channels(int32_t* inputs, int32_t* outputs) noexcept = 0;
    virtual int32_t latencies(int32_t* input, int32_t* output) noexcept = 0;
    virtual int32_t bufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                               int32_t* granularity) noexcept = 0;
    virtual int32_t canSampleRate(double rate) noexcept = 0;
    virtual int32_t sampleRate(double* rate) noexcept = 0;
    virtual int32_t setSampleRate(double rate) noexcept = 0;
    virtual int32_t clockSources(AsioClockSource* sources, int32_t* count) noexcept = 0;
    virtual int32_t setClockSource(int32_t index) noexcept = 0;
    // Audio thread safe: the frames played since start and the system time of that frame.
    virtual int32_t samplePosition(int64_t* position, int64_t* systemTime) noexcept = 0;
    virtual int32_t channelInfo(AsioChannelInfo* info) noexcept = 0;
    virtual int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                  const AsioCallbacks* callbacks) noexcept = 0;
    virtual int32_t disposeBuffers() noexcept = 0;
    virtual int32_t controlPanel() noexcept = 0;
    virtual int32_t future(int32_t selector, void* option) noexcept = 0;
    // The host has filled the outputs of the current half; kAsioNotPresent when the driver does
    // not take this call.
    virtual int32_t outputReady() noexcept = 0;
};

// Bytes of one sample of a type; 0 for a type without a fixed size here (the 64-bit floats).
constexpr uint32_t asioSampleBytes(int32_t sampleType) noexcept
{
    switch (sampleType) {
    case kAsioInt16Msb:
    case kAsioInt16Lsb:
        return 2;
    case kAsioInt24Msb:
    case kAsioInt24Lsb:
        return 3;
    case kAsioInt32Msb:
    case kAsioFloat32Msb:
    case kAsioInt32Msb16:
    case kAsioInt32Msb18:
    case kAsioInt32Msb20:
    case kAsioInt32Msb24:
    case kAsioInt32Lsb:
    case kAsioFloat32Lsb:
    case kAsioInt32Lsb16:
    case kAsioInt32Lsb18:
    case kAsioInt32Lsb20:
    case kAsioInt32Lsb24:
        return 4;
    default:
        return 0;
    }
}

// Copies `text` into a fixed field, cut to fit and always zero-terminated.
inline void copyAsioText(char* field, std::size_t fieldSize, const char* text) noexcept
{
    std::size_t length = 0;
    while (text[length] && length + 1 < fieldSize)
        ++length;
    for (std::size_t i = 0; i < length; ++i)
        field[i] = text[i];
    field[length] = 0;
}

} // namespace Platform
