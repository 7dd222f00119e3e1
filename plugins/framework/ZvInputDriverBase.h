// ZvInputDriverBase: the base of every input plug-in's driver class: the driver interface the
// program calls (first base, so a pointer to the driver is a pointer to the interface) on a
// foundation object, with the identity operations over the object's retain count. A driver made
// by ZvMakeInputDriver holds one library reference (ZvInitializer) and gives it back when it is
// destroyed.
//
//     class ZvInputDriverHercules final : public ZvInputDriverBase { ... };
//     ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
//     {
//         return ZvMakeInputDriver<ZvInputDriverHercules>(ZvLibraryServices::foundationAndMidiNotifier);
//     }
#pragma once

#include "contract/ZvInputDriver.h"
#include "foundation/ZvObject.h"
#include "plugins/framework/ZvInitializer.h"

#include <cstdint>
#include <span>

// Marks the one symbol a plug-in module exports.
#define ZV_INPUT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace Zelvora {

// The interface's release under another name: the foundation object's release has the same
// signature with another result, so a driver cannot override both in one class.
class ZvInputDriverIdentity : public ZvInputDriver
{
public:
    uint32_t release() noexcept final { return releaseDriver(); }

protected:
    virtual uint32_t releaseDriver() noexcept = 0;
};

class ZvInputDriverBase : public ZvInputDriverIdentity, public ZvObject
{
public:
    // The driver or IUnknown identifier: one more reference, this driver, 0. Any other:
    // null and 0x80004002.
    int32_t queryInterface(const Platform::ClassId& interfaceId, void** object) noexcept override;
    // Retains; the retain count afterwards.
    uint32_t addRef() noexcept override;

    // The work after construction; false makes the factory give null.
    virtual bool init() { return true; }

    ~ZvInputDriverBase() override;

protected:
    ZvInputDriverBase() = default;

    // Releases; the count read before, minus one: 0 exactly when this destroyed the driver.
    uint32_t releaseDriver() noexcept override;

private:
    friend Platform::AsioUnknown* ZvNewInputDriver(ZvLibraryServices services, ZvInputDriverBase* (*make)());
    bool holdsLibraryReference_ = false;
};

// What NewInputDriver does: takes a library reference, makes the driver and runs its init; on
// failure the driver and the reference are given back and the answer is null. The reference
// belongs to the driver from then on.
Platform::AsioUnknown* ZvNewInputDriver(ZvLibraryServices services, ZvInputDriverBase* (*make)());

// True when the device identifier (a USB device path) holds one of `ids`, letter case ignored;
// false for a null identifier. What matchesDevice answers for a controller plug-in.
bool ZvDeviceIdMatches(const ZvString* deviceId, std::span<const char16_t* const> ids);
inline bool ZvDeviceIdMatches(const ZvString* deviceId, const char16_t* id)
{
    return ZvDeviceIdMatches(deviceId, std::span<const char16_t* const>(&id, 1));
}

template <class Driver>
Platform::AsioUnknown* ZvMakeInputDriver(ZvLibraryServices services)
{
    return ZvNewInputDriver(services, []() -> ZvInputDriverBase* { return new Driver; });
}

} // namespace Zelvora
