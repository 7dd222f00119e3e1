// ZvAsioHost: the process-wide host side of the ASIO drivers: the one driver list, the one
// current driver, and operations that forward to that driver or answer kAsioNotPresent (-1000)
// with neutral outputs when none is loaded. Used by the ASIO back end on the thread that drives
// it (the GUI thread); only samplePosition and outputReady are also called from the driver's
// audio thread, which is why the current driver is an atomic pointer.
#pragma once

#include "audio/engine/ZvAsioHostDriverList.h"
#include "platform/PlatformAsioDriver.h"

#include <cstdint>

namespace Zelvora::Soundcard {

class ZvAsioHost
{
public:
    // The host's own answer when no driver is loaded.
    static constexpr int32_t kNoDriver = Platform::kAsioNotPresent;

    ZvAsioHost() = delete;

    // Makes the driver list on first use, then opens the driver listed under `name` and makes
    // it current (see ZvAsioDriverList::loadDriver). True when it is now open and current.
    static bool loadDriver(const char* name);
    // The list (borrowed), null before the first loadDriver or after destroyDriverList.
    static ZvAsioDriverList* driverList() noexcept;
    // Teardown: releases every open driver and the list; no driver is current afterwards.
    static void destroyDriverList();
    // The loaded driver (borrowed), or null.
    static Platform::AsioDriver* currentDriver() noexcept;

    // Sets the record's driver version to 0 and name to "No ASIO Driver"; without a driver
    // answers -1000. Otherwise runs the driver's init with the record's system reference:
    // ready: error message "No ASIO Driver Error", the driver's name and version, 0; refused:
    // the driver's error message, the driver stops being current (the list keeps it open), -1000.
    static int32_t initDriver(Platform::AsioDriverInfo* info);
    // Closes the current driver through the list; none is current afterwards. 0.
    static int32_t exitDriver();

    static int32_t start();
    static int32_t stop();
    static int32_t controlPanel();
    static int32_t disposeBuffers();
    // Audio thread safe.
    static int32_t outputReady() noexcept;
    // Without a driver both are 0.
    static int32_t channelCounts(int32_t* inputs, int32_t* outputs);
    // Without a driver all four are 0.
    static int32_t bufferSizes(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity);
    static int32_t sampleRate(double* rate);
    static int32_t setSampleRate(double rate);
    // Audio thread safe.
    static int32_t samplePosition(int64_t* position, int64_t* systemTime) noexcept;
    // Without a driver: group -1, sample type 0, name "None".
    static int32_t channelInfo(Platform::AsioChannelInfo* info);
    // Without a driver both buffer pointers of every record are cleared.
    static int32_t createBuffers(Platform::AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                 const Platform::AsioCallbacks* callbacks);
    static int32_t future(int32_t selector, void* option);
};

} // namespace Zelvora::Soundcard
