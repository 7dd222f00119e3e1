// The wizard's callback test run on a map of 100 named and assigned buttons with two running
// instances (one per input of the pad): the map's callbacks rewritten, its lookup tables read
// back, the callback script written and run in both instances in turn. Target: below 50 ms.
// Runs in the private home of the authoring benchmarks.
#include "platform/PlatformMidi.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/authoring/ZvWizardInstances.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace Zelvora::PluginTestKit;
namespace fs = std::filesystem;

namespace {

// Control numbers run from 0x09000 to 0x09063 and names from B0 to B99.
constexpr int32_t kButtons = 100;

ZvObjectPtr<ZvString> utf8(const std::string& text)
{
    return ZvString::stringWithUTF8String(text.c_str());
}

void BM_CallbackTestRunWithTwoInstances(benchmark::State& state)
{
    // Declared ahead of the host and the driver, so it outlives both and can still be drained
    // during the teardown.
    ZvGuiThreadStandIn gui;
    ZvFakeInputHost host;
    auto midi = std::make_shared<Platform::FakeMidiBackend>();
    // The fake backend has to be in place before the driver starts, as its two ports are the
    // inputs the map runs on.
    Platform::setMidiBackend(midi);
    midi->addSource("Pad");
    midi->addSource("Pad"); // "MIDIIN2 (Pad)"
    std::error_code ignored;
    // Maps left by an earlier run would change the instance count checked below; the error code
    // keeps a failed removal from throwing.
    fs::remove_all(ZvInputDriverUser::mapFolderPath(), ignored);
    fs::create_directories(ZvInputDriverUser::mapFolderPath());
    Platform::AsioUnknown* object = ZvMakeInputDriver<ZvInputDriverUser>(ZvLibraryServices::foundationAndMidiNotifier);
    auto* driver = static_cast<ZvInputDriverUser*>(static_cast<ZvInputDriverBase*>(object));
    driver->start(&host); // installs the template
    // Stopped again because the map is still to be written; the later start picks it up.
    driver->stop(&host);

    ZvWizardState wizard;
    wizard.open();
    ZvMapHeader header;
    const ZvObjectPtr<ZvString> path = utf8(ZvInputDriverUser::mapFolderPath() + "/Pad.lua");
    // Each step runs only if the one before it succeeded, and openMap fills the header that is
    // then adjusted and written back.
    bool ready = wizard.generator->createMapFromTemplate(path.get()) && wizard.generator->openMap(path.get(), &header);
    header.Type = ZvMapTypeMidi;
    header.Name = utf8("MIDIIN2 (Pad)");
    ready = ready && wizard.generator->writeMapHeader(true, header) && wizard.selectMap(path.get(), header);
    for (int32_t at = 0; at < kButtons; ++at) {
        char line[64];
        // The text repeats the numbers of the control inserted next: for at = 10 it reads
        // "Button:90 0900A 7F name:B10". The longest line has 27 characters, well within the
        // buffer.
        std::snprintf(line, sizeof line, "Button:90 %05X 7F name:B%d", 0x09000 + at, at);
        wizard.insertAssignedControl({0x90, 0x09000 + at, 0x7F, utf8("B" + std::to_string(at)), ZvControlTypeButton});
        wizard.insertAssignment({0, utf8("players"), utf8("<None>"), utf8(line), utf8("Play")});
    }
    // Up to here the buttons exist only in the wizard's lists; this puts them in the map file, so
    // it must precede the start.
    ready = ready && wizard.generator->rewriteControlSections(header, wizard.assignedControls, wizard.assignments,
                                                              wizard.directConnectLines);
    if (!ready || !driver->start(&host) || driver->instanceCount() != 2) {
        state.SkipWithError("the two instances did not start");
    } else {
        driver->setWizardOpen(true);
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            runCallbackTest(*driver, wizard, header);
            // Only the test run is timed; every iteration reuses the same wizard state and header.
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        driver->setWizardOpen(false);
    }
    driver->stop(&host);
    gui.drain();
    object->release();
    Platform::setMidiBackend(nullptr);
}
BENCHMARK(BM_CallbackTestRunWithTwoInstances)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
