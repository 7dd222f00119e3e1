// ZvMidiControllerTest: the fixture of the MIDI controller plug-ins' tests (Ion, Hercules): the
// test thread as the GUI thread, the simulated ports, a stepped clock, the fake host and a fresh
// driver, with the controller's USB device among the present ones. The unit's timed work reads
// the stepped clock and sleeps for real, so a test moves time with clock.advance() and waits
// for the unit thread's passes.
//
//     class IonTest : public ZvMidiControllerTest<ZvInputDriverIon> {
//         IonTest() : ZvMidiControllerTest(kIonPath) {}
//     };
#pragma once

#include "tests/plugins/kit/ZvPluginTestKit.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvUsbDevicePaths.h"
#include "plugins/framework/midicontroller/ZvMidiControllerDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Zelvora::PluginTestKit {

inline constexpr char16_t kOtherUsbDevicePath[] =
    u"\\\\?\\usb#vid_046d&pid_c52b#0002#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

template <class Driver>
class ZvMidiControllerTest : public ::testing::Test
{
protected:
    explicit ZvMidiControllerTest(std::u16string devicePath) : devicePath_(std::move(devicePath)) {}

    void SetUp() override
    {
        Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kOtherUsbDevicePath, devicePath_});
        driverObject = ZvMakeInputDriver<Driver>(ZvLibraryServices::foundation);
        ASSERT_NE(driverObject, nullptr);
        driver = static_cast<Driver*>(driverObject);
    }

    void TearDown() override
    {
        if (driver) {
            driver->stop(&host);
            driverObject->release();
        }
        Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
    }

    ZvMidiControllerUnit& baseUnit() { return *driver->unitAtIndex(0); }

    bool waitFor(const std::function<bool()>& condition) { return gui.drainUntil(condition, 20.0); }

    // The unit thread has run at least `count` more passes (posted calls run before a pass).
    bool waitPasses(uint64_t count)
    {
        const uint64_t target = baseUnit().passes() + count;
        return waitFor([&] { return baseUnit().passes() >= target; });
    }

    // Waits, without running the GUI thread's calls, until the input is open.
    bool waitForOpenInput(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!simulator.isInputOpen(name) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return simulator.isInputOpen(name);
    }

    // Stop while the unit waits for the GUI thread to register its events: returns at once.
    void expectStopBeforeRegistrationReturnsAtOnce(const std::string& name)
    {
        ASSERT_TRUE(waitForOpenInput(name));
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(driver->stop(&host));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
        gui.drain();
        EXPECT_EQ(deck(0).listenerCount(), 0);
    }

    // Waits until the started unit has set itself up.
    void waitForUnitSetUp()
    {
        ASSERT_EQ(driver->unitCount(), 1u);
        ASSERT_TRUE(waitFor([&] { return baseUnit().eventsRegistered() && baseUnit().passes() > 0; }));
    }

    // A track on the deck, reported as the program does, and the unit's LED work for it done.
    void loadTrack(uint32_t number, ZvObject* track)
    {
        deck(number).setPropertyValue(PlayerProperty_Track, 0, 0, track);
        deck(number).raiseProperty(PlayerProperty_NotifyToInputPlugins_LoadReady, 0, 0);
        ASSERT_TRUE(waitFor([&] { return baseUnit().deckState(int32_t(number)).trackLoaded.load(); }));
        ASSERT_TRUE(waitPasses(2));
    }
    void loadTrack(uint32_t number) { loadTrack(number, ZvNumber::numberWithInt(int32_t(number) + 1).get()); }

    void unloadTrack(uint32_t number)
    {
        deck(number).setPropertyValue(PlayerProperty_Track, 0, 0, nullptr);
        deck(number).raiseProperty(PlayerProperty_Track, 0, 0);
        ASSERT_TRUE(waitFor([&] { return !baseUnit().deckState(int32_t(number)).trackLoaded.load(); }));
        ASSERT_TRUE(waitPasses(2));
    }

    ZvFakeControllerUnit& deck(uint32_t number) { return host.controller(number); }
    ZvFakeControllerUnit& library() { return host.controller(3); }
    ZvFakeControllerUnit& mixer() { return host.controller(4); }
    ZvFakeControllerUnit& master() { return host.controller(5); }

    ZvGuiThreadStandIn gui;
    ZvMidiControllerSimulator simulator;
    ZvSteppedPluginClock clock;
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    Driver* driver = nullptr;

private:
    std::u16string devicePath_;
};

} // namespace Zelvora::PluginTestKit
