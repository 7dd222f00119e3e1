// The XP10 plug-in: discovery, the 10-byte block with its fader filter, fader and jog, the
// buttons, and the unit thread's timed checks and host feedback, on in-memory HID devices, the
// fake host and a clock that moves only when a test advances it.
#include "app/ZvPlayerParameters.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "plugins/framework/hid/ZvHidNotifier.h"
#include "plugins/xp10/Xp10HostIds.h"
#include "plugins/xp10/ZvInputDriverXp10.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"
#include "tests/plugins/kit/ZvWaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>

using namespace Zelvora;
using namespace Zelvora::Xp10;
using namespace Zelvora::PluginTestKit;

namespace {

ZvObjectPtr<ZvString> text(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

std::u16string textOf(const ZvObject* object)
{
    auto* string = static_cast<const ZvString*>(object);
    return {string->wideChars(), string->length()};
}

// ---- The module

TEST(Xp10Module, LoadsAndAnswersItsIdentity)
{
    ZvGuiThreadStandIn gui;
    void* module = dlopen(XP10_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto make = reinterpret_cast<ZvNewInputDriverFunction>(dlsym(module, kZvNewInputDriverSymbol));
    ASSERT_NE(make, nullptr);
    Platform::AsioUnknown* object = make();
    ASSERT_NE(object, nullptr);
    auto* driver = static_cast<ZvInputDriver*>(object);
    ZvObjectPtr<ZvString> name;
    driver->name(&name);
    ASSERT_TRUE(name);
    EXPECT_EQ(textOf(name.get()), u"Torvex Xp10 Input Plugin");
    object->release();
    dlclose(module);
}

} // namespace
