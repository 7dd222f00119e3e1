/*
 * Loads a plug-in module, creates its driver and plants the test's MIDI and HID back ends through
 * the module's internal symbols. load() must come first, as the other helpers go through the
 * loaded module; TearDown() stops and releases the driver before it withdraws the back ends.
 */
#include "tests/plugins/modules/ModuleDriverFixture.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace ModulesTest {

bool pumpUntil(const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // Past the deadline a last check still counts a condition met during the final sleep.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ModuleTest::load(const char* path)
{
    module = std::make_unique<Zelvora::PluginTestKit::ZvLoadedModule>(path);
    // A failed ASSERT leaves only this helper, so callers need ASSERT_NO_FATAL_FAILURE to end the
    // test.
    ASSERT_TRUE(module->isOpen()) << path;
}

void ModuleTest::makeDriver()
{
    driver = module->newDriver();
    ASSERT_NE(driver, nullptr);
    driver->resetSettings();
}

void ModuleTest::shareMidi(std::shared_ptr<Platform::MidiBackend> backend)
{
    using Setter = void (*)(std::shared_ptr<Platform::MidiBackend>);
    // The cast is unchecked: Setter must match the signature in the string.
    auto* setter = reinterpret_cast<Setter>(
        module->internalSymbol("Platform::setMidiBackend(std::shared_ptr<Platform::MidiBackend>)"));
    ASSERT_NE(setter, nullptr) << "the module's MIDI back end";
    setter(std::move(backend));
    midiSetter = setter;
}

void ModuleTest::shareHid(Platform::HidBackend* backend)
{
    hidSlot = module->internal<Platform::HidBackend*>("Platform::(anonymous namespace)::currentBackend");
    ASSERT_NE(hidSlot, nullptr) << "the module's HID back end";
    *hidSlot = backend;
}

void ModuleTest::TearDown()
{
    // What the module posted to its main thread runs while the host is still there.
    QCoreApplication::processEvents();
    // Null if a test never made the driver or released it itself.
    if (driver) {
        driver->stop(&host);
        driver->resetSettings();
        EXPECT_EQ(driver->release(), 0u);
    }
    if (midiSetter)
        midiSetter(nullptr);
    if (hidSlot)
        *hidSlot = nullptr;
}

} // namespace ModulesTest
