// ZvHidPluginFixture: the frame of a HID controller plug-in's tests: a library reference, the
// in-memory HID devices, a plug-in clock that moves only when the test advances it, the fake
// host and a fresh driver; plus the helpers that read what the plug-in wrote to the fake
// controllers. A unit type used with settle/advance answers passes() (its thread's loop count).
//
//     class Dac3Test : public ZvHidPluginFixture<ZvInputDriverDac3> { ... };
//     node = addDevice(0x0925, 0x1234, descriptor);  driver->start(&host);
//     advance(unit, 0.41);                          // the 0.4 s steps run for both decks
#pragma once

#include "plugins/framework/ZvInputDriverBase.h"
#include "platform/PlatformHid.h"
#include "tests/plugins/kit/ZvFakeControllerUnit.h"
#include "tests/plugins/kit/ZvFakeInputHost.h"
#include "tests/plugins/kit/ZvGuiThreadStandIn.h"
#include "tests/plugins/kit/ZvSteppedPluginClock.h"
#include "tests/plugins/kit/ZvWaitUntil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Zelvora::PluginTestKit {

// The writes of one id, in order.
inline std::vector<ParameterWrite> writesOf(const ZvFakeControllerUnit& unit, uint32_t id)
{
    std::vector<ParameterWrite> found;
    for (const ParameterWrite& write : unit.writes())
        if (write.id == id)
            found.push_back(write);
    return found;
}

// The value of the id's last write; none when it was never written.
inline std::optional<float> lastWrite(const ZvFakeControllerUnit& unit, uint32_t id)
{
    const auto found = writesOf(unit, id);
    if (found.empty())
        return std::nullopt;
    return found.back().value;
}

inline std::vector<float> valuesOf(const std::vector<ParameterWrite>& writes)
{
    std::vector<float> values;
    for (const ParameterWrite& write : writes)
        values.push_back(write.value);
    return values;
}

template <class Driver>
class ZvHidPluginFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        driverObject = ZvMakeInputDriver<Driver>(ZvLibraryServices::foundation);
        ASSERT_NE(driverObject, nullptr);
        driver = static_cast<Driver*>(driverObject);
        driver->resetSettings();
    }

    void TearDown() override
    {
        if (driver) {
            driver->stop(&host);
            driver->resetSettings();
            driverObject->release();
        }
    }

    std::string addDevice(uint16_t vendor, uint16_t product, std::vector<uint8_t> descriptor)
    {
        Platform::HidNodeInfo info;
        info.vendorId = vendor;
        info.productId = product;
        info.productName = "controller";
        info.reportDescriptor = std::move(descriptor);
        return hid.addDevice(std::move(info));
    }

    // Lets the unit thread run five passes: it takes its posted calls at the top of each, and a
    // step that falls due runs within four.
    template <class Unit>
    static void settle(Unit& unit)
    {
        const uint64_t passes = unit.passes();
        EXPECT_TRUE(waitUntil([&] { return unit.passes() >= passes + 5; }));
    }

    // Moves the clock on and lets the steps that fell due run.
    template <class Unit>
    void advance(Unit& unit, double seconds)
    {
        clock.advance(seconds);
        settle(unit);
    }

    // A button change as the unit's decoder hands it on.
    template <class Unit>
    static void press(Unit& unit, int32_t element, int32_t byteNumber, uint8_t mask)
    {
        unit.dispatchControl(element, true, byteNumber, mask);
    }

    template <class Unit>
    static void release(Unit& unit, int32_t element, int32_t byteNumber, uint8_t mask)
    {
        unit.dispatchControl(element, false, byteNumber, mask);
    }

    ZvFakeControllerUnit& deck(uint32_t element) { return host.controller(element); }
    ZvFakeControllerUnit& library() { return host.controller(3); }
    ZvFakeControllerUnit& mixer() { return host.controller(4); }
    ZvFakeControllerUnit& master() { return host.controller(5); }

    ZvGuiThreadStandIn gui;
    Platform::HidFakeBackend hid;
    ZvSteppedPluginClock clock{1000.0, ZvClockSleep::waits};
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    Driver* driver = nullptr;
    std::string node;
};

} // namespace Zelvora::PluginTestKit
