// The frame of the tests that drive a plug-in module loaded from its file: the module, a driver
// from its export and the fake host, and Qt's loop run while a test waits for what the module
// posted to its main thread. Whatever the module was handed of the test's back ends is taken
// back before the module goes.
#pragma once

#include "contract/ZvInputDriver.h"
#include "platform/PlatformHid.h"
#include "platform/PlatformMidi.h"
#include "tests/plugins/kit/ZvFakeInputHost.h"
#include "tests/plugins/kit/ZvLoadedModule.h"
#include "tests/plugins/kit/ZvModuleLoadingTest.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ModulesTest {

// Waits for `condition` while Qt's loop runs what the module posted to its main thread.
bool pumpUntil(const std::function<bool()>& condition, double seconds = 20.0);

class ModuleTest : public Zelvora::PluginTestKit::ZvModuleLoadingTest
{
protected:
    void load(const char* path);
    void makeDriver();
    // Hands the module the test's MIDI back end (the module's own setter).
    void shareMidi(std::shared_ptr<Platform::MidiBackend> backend);
    // Hands the module the test's HID back end (the module's own back-end slot).
    void shareHid(Platform::HidBackend* backend);

    void TearDown() override;

    Zelvora::PluginTestKit::ZvFakeControllerUnit& deck(uint32_t element) { return host.controller(element); }
    Zelvora::PluginTestKit::ZvFakeControllerUnit& library() { return host.controller(3); }
    Zelvora::PluginTestKit::ZvFakeControllerUnit& master() { return host.controller(5); }

    // Unloaded last: the host may hold objects the module made.
    std::unique_ptr<Zelvora::PluginTestKit::ZvLoadedModule> module;
    Zelvora::PluginTestKit::ZvFakeInputHost host;
    ZvInputDriver* driver = nullptr;
    void (*midiSetter)(std::shared_ptr<Platform::MidiBackend>) = nullptr;
    Platform::HidBackend** hidSlot = nullptr;
};

} // namespace ModulesTest
