// ZvInputPluginInstance: one loaded input plug-in, its module and the driver interface it gave,
// held by value in the input server's list. Moving an instance hands both over and clears the
// source. GUI thread.
#pragma once

#include "contract/ZvInputDriver.h"
#include "platform/PlatformModule.h"

class ZvInputPluginInstance
{
public:
    ZvInputPluginInstance() = default;
    // Takes over the module and the driver's reference.
    ZvInputPluginInstance(Platform::ModuleHandle module, ZvInputDriver* driver) noexcept;
    ZvInputPluginInstance(ZvInputPluginInstance&& other) noexcept;
    ZvInputPluginInstance& operator=(ZvInputPluginInstance&& other) noexcept;
    ZvInputPluginInstance(const ZvInputPluginInstance&) = delete;
    ZvInputPluginInstance& operator=(const ZvInputPluginInstance&) = delete;

    // Unloads when it can (see tryUnload); otherwise drops the reference and leaves the module
    // loaded for good, because the driver's leftovers still run its code.
    virtual ~ZvInputPluginInstance();

    ZvInputDriver* driver() const noexcept { return driver_; }
    bool isLoaded() const noexcept { return driver_ != nullptr; }

    // Releases the driver and frees the module, but only when nothing else holds the driver
    // (a window, thread or timer it made): freeing the module then would pull its code from
    // under them. True when unloaded (also when nothing was loaded); false leaves both held,
    // so a later call can try again.
    bool tryUnload() noexcept;

private:
    Platform::ModuleHandle module_ = nullptr;
    ZvInputDriver* driver_ = nullptr; // one reference
};
