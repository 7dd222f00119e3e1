// Learn mode: one controller message through the wizard's detection and feedback on a map of
// 200 named controls and 400 assignments (a turned knob sends about 100 messages a second).
#include "foundation/ZvData.h"
#include "plugins/userinput/authoring/ZvControlDetection.h"
#include "tests/plugins/kit/ZvPluginTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

constexpr int32_t kControls = 200;
constexpr int32_t kAssignments = 400;

ZvObjectPtr<ZvString> text(const std::string& value)
{
    return ZvString::stringWithUTF8String(value.c_str());
}

std::string knobLine(int32_t control)
{
    char line[32];
    // The mask keeps the number within a seven-bit data byte, so it prints as exactly two hex
    // digits: 127 gives "B0 0B07F 00".
    std::snprintf(line, sizeof line, "B0 0B0%02X 00", control & 0x7F);
    return line;
}

// Argument 0: a knob of the map turned (its lines sit deep in the lists); 1: a control the map
// lacks, which scans every list to its end.
void BM_HandleLearnData(benchmark::State& state)
{
    PluginTestKit::ZvGuiThreadStandIn gui;
    std::vector<ZvObjectPtr<ZvString>> savedNames;
    std::vector<ZvObjectPtr<ZvString>> controllerNames;
    std::vector<ZvMapEntry> assignments;
    for (int32_t control = 0; control < kControls; ++control) {
        // Knob numbers run backwards, so control 0 gets 7F and control 127 gets 00. The remaining
        // 72 controls get note lines, such as "90 09128 7F" for control 128, which no message here
        // matches.
        const std::string code = control < 128 ? knobLine(127 - control) : "90 09" + std::to_string(control) + " 7F";
        savedNames.push_back(text(code + " name:Control" + std::to_string(control) + "_0"));
        controllerNames.push_back(text("Knob: Control" + std::to_string(control) + "_0 (" + code + ")"));
    }
    for (int32_t at = 0; at < kAssignments; ++at) {
        const int32_t control = at % kControls;
        ZvMapEntry entry;
        entry.section = text("deck");
        // Each control is assigned twice, 200 entries apart: first without a shift, then with one.
        // Control 127 therefore stands at entries 127 and 327.
        entry.shiftCode = text(at < kControls ? "<None>" : "90 09001");
        entry.controlName = controllerNames[size_t(control)];
        entry.functionName = text("Function" + std::to_string(at));
        assignments.push_back(entry);
    }
    ZvLearnState learn;
    ZvLearnSettings settings;
    settings.dataType = settings.selectedDataType = ZvControlTypeKnob;
    settings.learning = true;
    ZvMapHeader config;
    const ZvObjectPtr<ZvString> shift = text("<None>");
    const ZvLearnLists lists{savedNames, controllerNames, assignments, shift.get(), kAssignments * 4};
    ZvObjectPtr<ZvData> sender = ZvData::dataWithBytes("A", 1);
    const uint8_t data1 = state.range(0) == 0 ? 0x00 : 0x7F;
    // The status byte is what makes the second case unknown: the map has a knob 7F, but under B0,
    // and no line starts with B5.
    const uint8_t status = state.range(0) == 0 ? 0xB0 : 0xB5;
    uint8_t value = 0;
    for (auto _ : state) {
        // The value steps through 0 to 127 and starts over without a jump, as the byte's own wrap
        // at 256 is a multiple of 128. Building the message and its record is part of the measured
        // time.
        const uint8_t message[] = {status, data1, uint8_t(value++ & 0x7F)};
        const ZvLearnRecord record{sender.get(), 0, 1, 0xFFFF, ZvData::dataWithBytes(message, 3)};
        ZvLearnOutcome outcome = handleLearnData(learn, settings, config, lists, record);
        // Once a learn ends, it is started again at once, so later passes still measure a message
        // in learn mode rather than one arriving after it.
        if (outcome.learnEnded) {
            settings.learning = true;
            beginLearn(learn, ZvControlTypeKnob);
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.SetLabel(state.range(0) == 0 ? "known knob" : "unknown control");
}
BENCHMARK(BM_HandleLearnData)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
