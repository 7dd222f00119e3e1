// ZvHidPluginFixture: the frame of a HID controller plug-in's tests: a library reference, the
// in-memory HID devices, a plug-in clock that moves only when the test advances it, the fake
// host and a fresh driver; plus the helpers that read what the plug-in wrote to the fake
// controllers. A unit type used with settle/advance answers passes() (its thread's loop count);
// the checks of behaviour the HID deck controllers share want jogMoved(element, step) too.
//
//     class Dac3Test : public ZvHidPluginFixture<ZvInputDriverDac3> { ... };
//     node = addDevice(0x0925, 0x1234, descriptor);  driver->start(&host);
//     advance(unit, 0.41);                          // the 0.4 s steps run for both decks
#pragma once

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/framework/hid/ZvHidNotifier.h"
#include "platform/PlatformHid.h"
#include "tests/plugins/kit/ZvFakeControllerUnit.h"
#include "tests/plugins/kit/ZvFakeInputHost.h"
#include "tests/plugins/kit/ZvGuiThreadStandIn.h"
#include "tests/plugins/kit/ZvHidControllerNode.h"
#include "tests/plugins/kit/ZvSteppedPluginClock.h"
#include "tests/plugins/kit/ZvWaitUntil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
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
        return addHidController(hid, vendor, product, std::move(descriptor));
    }

    // The driver's answer for each device path; no path matches nothing.
    void expectMatchesDevices(const std::vector<std::pair<std::u16string, bool>>& cases)
    {
        for (const auto& [path, expected] : cases) {
            ZvObjectPtr<ZvString> id = ZvString::stringWithCharacters(path.data(), uint32_t(path.size()));
            EXPECT_EQ(driver->matchesDevice(id.get()), expected) << std::string(path.begin(), path.end());
        }
        EXPECT_FALSE(driver->matchesDevice(nullptr));
    }

    // Marks the present device of these ids at `index` as claimed by another program.
    void claimDevice(uint16_t vendor, uint16_t product, uint32_t index)
    {
        ZvObjectPtr<ZvArray> paths = Hid::ZvHidNotifier::devices(0, 0, vendor, product, false);
        ASSERT_TRUE(paths);
        ASSERT_LT(index, paths->count());
        auto* path = static_cast<const ZvString*>(paths->objectAtIndex(index));
        host.markClaimed(std::u16string(path->wideChars(), path->length()));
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

    // Deck 0 (its track loaded by the caller) bends while playing and jogged; the bend ends a
    // quarter second after the last jog step.
    template <class Unit>
    void expectBendEndsAQuarterSecondAfterTheLastStep(Unit& unit)
    {
        deck(0).setValue(PlayerParameter_Run, 0, 0, 1.0f);
        deck(0).setValue(PlayerParameter_Studder, 0, 0, 1.0f);
        unit.jogMoved(0, 1);
        clock.advance(0.01);
        unit.jogMoved(0, 1);
        ASSERT_GT(lastWrite(deck(0), PlayerParameter_PitchBend).value_or(0.0f), 1.0f);
        advance(unit, 0.2);
        EXPECT_GT(*lastWrite(deck(0), PlayerParameter_PitchBend), 1.0f);
        advance(unit, 0.1);
        ASSERT_TRUE(waitUntil([&] { return *lastWrite(deck(0), PlayerParameter_PitchBend) == 1.0f; }));
    }

    // Deck 0's sync button (byte and mask of its control state) held for over one and a half
    // seconds turns sync on and gives the master (its tempo parameter is the plug-in's id) the
    // deck's tempo.
    template <class Unit>
    void expectSyncHeldLongTurnsSyncOn(Unit& unit, int32_t byteNumber, uint8_t mask, uint32_t masterBpm)
    {
        deck(0).setValue(PlayerParameter_Bpm, 0, 0, 124.0f);
        press(unit, 0, byteNumber, mask);
        advance(unit, 1.0);
        EXPECT_FALSE(lastWrite(deck(0), PlayerParameter_SyncToMaster));
        advance(unit, 0.6);
        ASSERT_TRUE(waitUntil([&] { return lastWrite(deck(0), PlayerParameter_SyncToMaster).has_value(); }));
        EXPECT_EQ(*lastWrite(deck(0), PlayerParameter_SyncToMaster), 1.0f);
        EXPECT_EQ(lastWrite(master(), masterBpm), 124.0f);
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
