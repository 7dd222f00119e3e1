/*
 * Sets up a driver over simulated ports and undoes that set-up again, for fixtures that run the
 * real unit thread. The discovering flag, raised by start(), decides whether a sleep on the
 * stepped clock lets the simulated units answer. firstRingSegment() goes the whole way from start
 * through registration to reading back what was drawn.
 */
#include "tests/plugins/denon/DenonPluginFixture.h"

namespace Zelvora::Denon::Testing {

ZvObjectPtr<ZvString> text(const std::u16string& value)
{
    return ZvString::stringWithCharacters(value.data(), uint32_t(value.size()));
}

DenonSimulatedUnit simulated(const std::string& name, uint8_t model)
{
    DenonSimulatedUnit unit;
    unit.inputName = name;
    unit.model = model;
    return unit;
}

DenonUnitThreadTest::DenonUnitThreadTest()
{
    clock.setRealPause(kRealPause);
    clock.onSleep([this] {
        if (discovering)
            simulator.answerQueries();
    });
    Hid::ZvSetUsbDevicePathsForTesting(std::vector<std::u16string>{kDenonPath});
    driverObject = ZvMakeInputDriver<ZvInputDriverDnHc4500>(ZvLibraryServices::foundation);
    driver = static_cast<ZvInputDriverDnHc4500*>(driverObject);
    driver->resetSettings();
}

DenonUnitThreadTest::~DenonUnitThreadTest()
{
    // Work the units posted to the GUI thread runs while their host is still there.
    gui.drain();
    // Stopping comes first, so that settings written by the stop are cleared by the reset as well.
    driver->stop(&host);
    driver->resetSettings();
    driverObject->release();
    Hid::ZvSetUsbDevicePathsForTesting(std::nullopt);
}

int32_t DenonUnitThreadTest::firstRingSegment(const std::string& name, uint8_t model)
{
    ZvInputHardwareDnHc4500& unit = start(simulated(name, model));
    host.controller(0).setValue(PlayerParameter_Position, 0, 0, kPositionFrames);
    unit.deck(0).trackLoaded = true;
    run(unit);
    int32_t led = -1;
    const bool drawn = gui.drainUntil([&] {
        for (const Bytes& message : messages()) {
            // Lit numbers up to 33 are passed over as not belonging to the ring; if nothing above
            // them lights in time, -1 is returned.
            if (message[0] == 0xB0 && message[1] == kSegmentOn && message[2] > 33) {
                led = message[2];
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(drawn);
    return led;
}

} // namespace Zelvora::Denon::Testing
