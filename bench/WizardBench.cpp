// The mapping wizard on Qt's offscreen platform, on a map of 200 named controls and 400
// assignments: selecting the map (read back, step-1 lists refilled), one Assign (the map's
// control sections rewritten, step-2 lists refilled) and one "Apply map" into a running
// controller instance. Runs in a private home.
#include "bench/BenchHome.h"
#include "platform/PlatformMidi.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/wizard/ZvMappingWizard.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using namespace Zelvora::PluginTestKit;
namespace fs = std::filesystem;

namespace {

// At namespace scope, so it is constructed during static initialisation, before a benchmark body
// runs and Rig's constructor deletes the map folder.
const BenchHome privateHome;

// With 400 assignments dealt out over 200 controls, each entry of the control list is referenced
// twice.
constexpr int32_t kControls = 200;
constexpr int32_t kAssignments = 400;

// The first call builds the application and later Rigs get the same one. QApplication keeps
// references to argc and argv, so both are static, and the final 0 to setenv leaves a platform
// already set in the environment in force.
QApplication& application()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_wizard";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Used both as the fake backend's source and as the name in the map's header: the two have to
// agree for the map's instance to find its port.
constexpr char kBigPort[] = "Big Port";

// The driver with its wizard open on the map "Big" (MIDI; without its port no instance runs).
class Rig
{
public:
    explicit Rig(bool portPresent = false)
    {
        application();
        if (portPresent) midi->addSource(kBigPort);
        Platform::setMidiBackend(midi);
        std::error_code ignored;
        // Each Rig starts without the Big.lua of the one before. The error_code overload reports
        // failure without throwing.
        fs::remove_all(ZvInputDriverUser::mapFolderPath(), ignored);
        driverObject = ZvMakeInputDriver<ZvInputDriverUser>(ZvLibraryServices::foundationAndMidiNotifier);
        driver = static_cast<ZvInputDriverUser*>(static_cast<ZvInputDriverBase*>(driverObject));
        auto made = std::make_unique<ZvMappingWizard>(*driver);
        // The raw pointer is taken before the move: from setWizard on, the driver holds the wizard
        // and Rig merely borrows it.
        wizard = made.get();
        driver->setWizard(std::move(made));
        driver->start(&host);
        wizard->openWizard();
        makeBigMap();
    }
    ~Rig()
    {
        // The driver is stopped while the host and the MIDI backend are still in place; its
        // reference is given up next, and the backend is withdrawn last.
        driver->stop(&host);
        driverObject->release();
        Platform::setMidiBackend(nullptr);
    }

    void makeBigMap()
    {
        ZvWizardState& state = wizard->state();
        const auto path = stringFromUtf8(ZvInputDriverUser::mapFolderPath() + "/Big.lua");
        state.generator->createMapFromTemplate(path.get());
        ZvMapHeader header;
        header.resetScalars();
        state.generator->openMap(path.get(), &header);
        // Set after openMap, which receives the header's address and so could overwrite earlier
        // values.
        header.Type = ZvMapTypeMidi;
        header.Enabled = true;
        header.Name = stringFromUtf8(kBigPort);
        state.generator->writeMapHeader(true, header);
        state.selectedInputType = ZvMapTypeMidi;
        for (int32_t at = 0; at < kControls; ++at) {
            ZvAssignedControl control;
            control.code0 = at % 2 ? 0xB0 : 0x90;
            control.code = at;
            control.value2 = 0x7F;
            control.controlType = at % 2 ? ZvControlTypeKnob : ZvControlTypeButton;
            control.name = stringFromUtf8("Control" + std::to_string(at) + "_1");
            state.insertAssignedControl(control);
        }
        for (int32_t at = 0; at < kAssignments; ++at) {
            // Assignment 203 takes list entry 3 again, but with sectionIdx 3 where assignment 3
            // had 1, so the two uses of one control fall in different sections. The list must
            // already hold kControls entries for this index to be in range.
            const ZvAssignedControl& control = state.assignedControls[size_t(at % kControls)];
            ZvMapEntry entry;
            entry.section = stringFromUtf8("players");
            entry.sectionIdx = 1 + at % 3;
            entry.shiftCode = stringFromUtf8("<None>");
            // The control with code 199 gives "Knob:B0 000C7 7F name:Control199_1", 34 characters,
            // well inside the buffer; snprintf would cut a longer one short.
            char reference[96];
            std::snprintf(reference, sizeof reference, "%s:%02X %05X %02X name:%s",
                          control.controlType == ZvControlTypeKnob ? "Knob" : "Button", control.code0, control.code,
                          control.value2, utf8Of(control.name.get()).c_str());
            entry.controlName = stringFromUtf8(reference);
            entry.functionName = stringFromUtf8(at % 2 ? "Play" : "Cue");
            state.assignments.push_back(entry);
        }
        state.generator->rewriteControlSections(header, state.assignedControls, state.assignments,
                                                state.directConnectLines);
        state.generator->updateManualEntries(header, state.manualEntries, state.assignments);
        // Comes after the file is written, since selectMap looks "Big" up in a combo box of this
        // page.
        wizard->refillPageLists(0);
    }

    void selectMap(const QString& name)
    {
        auto* maps = wizardControl<QComboBox>(wizard->page(0), 1100);
        const int32_t at = maps->findText(name);
        maps->setCurrentIndex(at);
        // Qt emits activated for a user's choice, not for setCurrentIndex, so the signal is raised
        // by hand to make the wizard react.
        emit maps->activated(at);
    }

    // Members are destroyed after the destructor's body, in reverse order, so the host and the
    // backend outlive the driver's stop and this one goes last.
    ZvGuiThreadStandIn gui;
    std::shared_ptr<Platform::FakeMidiBackend> midi = std::make_shared<Platform::FakeMidiBackend>();
    ZvFakeInputHost host;
    Platform::AsioUnknown* driverObject = nullptr;
    ZvInputDriverUser* driver = nullptr;
    ZvMappingWizard* wizard = nullptr;
};

void BM_SelectBigMap(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        rig.selectMap(QStringLiteral("Big"));
        // Guards the timing: a selection that loaded nothing, or added to the old list, would not
        // leave exactly 400. SkipWithError does not leave the loop, hence the break.
        if (rig.wizard->state().assignments.size() != size_t(kAssignments)) {
            state.SkipWithError("map not read back");
            break;
        }
        state.PauseTiming();
        // Deselects untimed, so that every timed pass goes from no map to "Big".
        rig.selectMap(QStringLiteral("<None selected>"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectBigMap)->Unit(benchmark::kMillisecond);

void BM_AssignOnBigMap(benchmark::State& state)
{
    Rig rig;
    rig.selectMap(QStringLiteral("Big"));
    rig.wizard->tabControl()->setCurrentIndex(1);
    QWidget* step2 = rig.wizard->page(1);
    auto* sections = wizardControl<QComboBox>(step2, 1138);
    sections->setCurrentIndex(sections->findText(QStringLiteral("player(2)")));
    emit sections->activated(sections->currentIndex());
    auto* controls = wizardControl<QListWidget>(step2, 1136);
    auto* functions = wizardControl<QListWidget>(step2, 1137);
    for (auto _ : state) {
        state.PauseTiming();
        // Chosen anew on each pass, because an Assign refills the step-2 lists.
        controls->setCurrentRow(3);
        functions->setCurrentItem(functions->findItems(QStringLiteral("TimeStretchOnOff"), Qt::MatchExactly).value(0));
        state.ResumeTiming();
        rig.wizard->route(ZvWizardWindow::step2, 1120, kClicked);
        state.PauseTiming();
        auto& list = rig.wizard->state().assignments;
        if (list.size() != size_t(kAssignments) + 1) {
            state.SkipWithError("not assigned");
            break;
        }
        // Back to 400: the next Assign rewrites the whole map anyway.
        list.erase(std::find_if(list.begin(), list.end(), [](const ZvMapEntry& entry) {
            // The map was built with just "Play" and "Cue", so this name singles out the
            // assignment just added.
            return utf8Of(entry.functionName.get()) == "TimeStretchOnOff";
        }));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AssignOnBigMap)->Unit(benchmark::kMillisecond);

void BM_ApplyMapOnBigMap(benchmark::State& state)
{
    Rig rig(true);
    int32_t loaded = 0;
    // The handler captures a local by reference, so it has to be removed before this function
    // returns.
    setMessageBoxAsker([&loaded](const ZvMessageBoxRequest& request) {
        loaded += utf8Of(request.text) == "Map loaded." ? 1 : 0;
        return true;
    });
    rig.selectMap(QStringLiteral("Big"));
    rig.wizard->tabControl()->setCurrentIndex(1);
    if (rig.driver->instanceCount() != 1) state.SkipWithError("the map's instance does not run");
    for (auto _ : state) rig.wizard->route(ZvWizardWindow::step2, 1121, kClicked);
    // Each routed click must have produced one "Map loaded." message; a pass that failed early
    // would otherwise count as a fast one.
    if (loaded != int32_t(state.iterations())) state.SkipWithError("the map was not loaded every time");
    setMessageBoxAsker(nullptr);
}
BENCHMARK(BM_ApplyMapOnBigMap)->Unit(benchmark::kMillisecond);

} // namespace
