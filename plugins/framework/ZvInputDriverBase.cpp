/*
 * Gives plug-in drivers their identity operations and their creation sequence. ZvNewInputDriver
 * starts the library, constructs the driver, passes the library reference to it and then runs
 * init. From there the driver's retain count decides its life, and its destructor gives the
 * library reference back.
 */
#include "plugins/framework/ZvInputDriverBase.h"

#include "plugins/framework/ZvPluginFunctions.h"
#include "foundation/ZvString.h"

namespace Zelvora {

int32_t ZvInputDriverBase::queryInterface(const Platform::ClassId& interfaceId, void** object) noexcept
{
    if (!object)
        return Platform::kResultNullPointer;
    if (isEqualIID(interfaceId, kZvInputDriverInterfaceId) || isEqualIID(interfaceId, Platform::kUnknownInterfaceId)) {
        addRef();
        *object = static_cast<ZvInputDriver*>(this);
        return Platform::kResultOk;
    }
    *object = nullptr;
    return Platform::kResultNoInterface;
}

uint32_t ZvInputDriverBase::addRef() noexcept
{
    retain();
    return uint32_t(retainCount());
}

uint32_t ZvInputDriverBase::releaseDriver() noexcept
{
    // Read before releasing, because the object may be destroyed by the release and its count
    // can't be read afterwards.
    const int32_t before = retainCount();
    ZvObject::release();
    return uint32_t(before - 1);
}

ZvInputDriverBase::~ZvInputDriverBase()
{
    if (holdsLibraryReference_)
        ZvInitializer::shared().release();
}

Platform::AsioUnknown* ZvNewInputDriver(ZvLibraryServices services, ZvInputDriverBase* (*make)())
{
    // Taken before make runs, so the driver's constructor already finds the foundation started.
    ZvInitializer::shared().retain(services);
    ZvInputDriverBase* driver = make ? make() : nullptr;
    if (!driver) {
        ZvInitializer::shared().release();
        return nullptr;
    }
    // Set before init, so a driver that fails there returns the reference in its destructor;
    // releasing it here as well would count it down twice.
    driver->holdsLibraryReference_ = true;
    if (!driver->init()) {
        // The driver's destruction gives the library reference back.
        static_cast<ZvInputDriver*>(driver)->release();
        return nullptr;
    }
    return static_cast<ZvInputDriver*>(driver);
}

bool ZvDeviceIdMatches(const ZvString* deviceId, std::span<const char16_t* const> ids)
{
    if (!deviceId)
        return false;
    // Both sides are uppercased and the id may stand anywhere in the path: "vid_06f8" is found in
    // "hid#VID_06F8&pid_b105".
    ZvObjectPtr<ZvString> upper = deviceId->uppercaseString();
    for (const char16_t* id : ids) {
        if (upper->rangeOfString(ZvString::stringWithWideChars(id)->uppercaseString().get()).length != 0)
            return true;
    }
    return false;
}

} // namespace Zelvora
