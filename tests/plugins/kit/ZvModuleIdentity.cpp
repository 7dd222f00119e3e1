/*
 * Loads a plug-in module, makes its driver through the exported function, and checks interface,
 * name and idle state before and after nothing else but the caller's own checks have run.
 */
#include "tests/plugins/kit/ZvMidiControllerTest.h"

#include "contract/ZvInputDriver.h"
#include "foundation/ZvString.h"

#include <dlfcn.h>

namespace Zelvora::PluginTestKit {

void expectModuleIdentity(const char* path, const std::u16string& name,
                          const std::function<void(ZvInputDriver&)>& more)
{
    // Declared first, so it is destroyed last, after the module is closed.
    ZvGuiThreadStandIn gui;
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto make = reinterpret_cast<ZvNewInputDriverFunction>(dlsym(module, kZvNewInputDriverSymbol));
    ASSERT_NE(make, nullptr);
    Platform::AsioUnknown* object = make();
    ASSERT_NE(object, nullptr);
    void* out = nullptr;
    ASSERT_EQ(object->queryInterface(kZvInputDriverInterfaceId, &out), 0);
    EXPECT_EQ(out, object);
    // Gives back the reference queryInterface() added; the one from make() keeps the driver alive
    // for the checks below.
    object->release();

    auto* driver = static_cast<ZvInputDriver*>(object);
    ZvObjectPtr<ZvString> driverName;
    driver->name(&driverName);
    ASSERT_TRUE(driverName);
    EXPECT_EQ(std::u16string(driverName->wideChars(), driverName->length()), name);
    EXPECT_FALSE(driver->isRunning());
    ZvObjectPtr<ZvArray> settings;
    driver->settings(&settings);
    EXPECT_FALSE(settings);
    if (more)
        more(*driver);
    // A count of 0 shows that the last reference is gone, which must come before dlclose() unmaps
    // the driver's code. So the extra checks must not keep a reference.
    EXPECT_EQ(object->release(), 0u);
    dlclose(module);
}

} // namespace Zelvora::PluginTestKit
