// What the mapping wizard reads when it refills its assignment lists (the mapper scripts' sections
// and every section's functions) and when it opens a map of 400 assignments and 50 events (the
// lookup tables, the manual-entry names and the event sections). Targets: 20 ms each.
#include "foundation/ZvFoundation.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Zelvora;
using namespace Zelvora::UserInput;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Keep this a multiple of four: bigMap writes kAssignments / 4 controls with four calls each, and
// the read-back check expects exactly this many entries.
constexpr int kAssignments = 400;
// Each event is written twice, once in the registration table and once in the handler table, under
// the same number.
constexpr int kEvents = 50;
constexpr int kManualEntries = 40;

// Declared first in each benchmark, so it is destroyed last, after the generator and the strings
// have gone.
struct Foundation
{
    Foundation() { ZvFoundationInitialize(); }
    ~Foundation() { ZvFoundationTerminate(); }
};

// A map folder with the installed system scripts and one map, removed afterwards.
struct MapFolder
{
    MapFolder()
    {
        // The process id keeps runs at the same time apart. Both benchmarks use the same path, one
        // after the other, as each removes the folder when it ends.
        folder = fs::temp_directory_path() / ("map-readers-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder / "ZvSystem");
        for (const ZvSystemScript& script : kSystemScripts) {
            const std::string_view text = templateResource(script.resourceId);
            // Binary mode writes the line ends as given. The temporary stream closes at the end of
            // the statement, so the script is complete on disk before anything reads it.
            std::ofstream(folder / "ZvSystem" / script.fileName, std::ios::binary) << text << "\r\n";
        }
    }
    ~MapFolder() { fs::remove_all(folder); }

    fs::path folder;
};

// Builds the map text section by section, each between its own start and end marker comments. The
// counts come from the constants above, so the caller knows what must be read back.
std::string bigMap()
{
    std::string map = "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- [Header end]\r\n"
                      "-- [Assigned Manual entries names start]\r\nzvx.MANUALTABLE =\r\n\t{\r\n";
    for (int entry = 0; entry < kManualEntries; ++entry) {
        char line[96];
        // The entry number appears as decimal in the name and as two hex digits in the value:
        // entry 10 becomes ENTRY_M10 = 0x0B00A7F.
        std::snprintf(line, sizeof(line), "\tENTRY_M%d\t= 0x0B0%02X7F,  -- data2 127 \r\n", entry, entry);
        map += line;
    }
    map += "\t}\r\n-- [Assigned Manual entries names end]\r\n-- [Lookup table for midi ctrls start]\r\n"
           "zvx.lookup_MidiCtrls =\r\n\t{\r\n";
    for (int control = 0; control < kAssignments / 4; ++control) {
        map += "\t[zvx.CTRLTABLE.BUTTON_C" + std::to_string(control) + "] = function(param)\r\n"
               "\t\tif (true) then -- Shiftcode:00 00000 00 name:<None>\r\n";
        // The section cycles 1, 2, 3, 1 over the four calls. The control code uses control % 10 to
        // stay one digit, so control 23 has code 0B03 but keeps its full name C23.
        for (int call = 0; call < 4; ++call)
            map += "\t\t\tsection_players.Play(param," + std::to_string(call % 3 + 1) +
                   ") -- ctrl in:BUTTON:90 0B0" + std::to_string(control % 10) + "0 00 name:C" +
                   std::to_string(control) + " sectionIdx:" + std::to_string(call % 3 + 1) + "\r\n";
        map += "\t\tend -- Shiftcode\r\n\tend,\r\n";
    }
    map += "\t}\r\n-- [Lookup table for midi ctrls end]\r\n-- [Lookup table for RegisterTorvexOnEvents start]\r\n"
           "zvx.lookup_RegisterTorvexOnEvents =\r\n\t{\r\n";
    for (int event = 0; event < kEvents; ++event)
        map += "\t[\"OnPlayer_E" + std::to_string(event) + "\"] = function(sectionId,remove)\r\n"
               "\t\tif (remove) then\r\n\t\t\tInputLib.RemoveListenEvent(zvx.ParamType,sectionId,zvx.PlayerParameter_E" +
               std::to_string(event) + ",zvx.Scope_Global,0)\r\n\t\telse\r\n"
               "\t\t\tInputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.PlayerParameter_E" +
               std::to_string(event) + ",zvx.Scope_Global,0)\r\n\t\tend\r\n\tend,\r\n";
    map += "\t}\r\n-- [Lookup table for RegisterTorvexOnEvents end]\r\n-- [Lookup table for TorvexOnEvents start]\r\n"
           "zvx.lookup_OnTorvexParameterEvents =\r\n\t{\r\n";
    // The names must match the registration table above: parameter E7 here carries
    // "Assigned:OnPlayer_E7", the key written there for event 7.
    for (int event = 0; event < kEvents; ++event)
        map += "\t[zvx.PlayerParameter_E" + std::to_string(event) +
               " * 0x1000 + 0x100 * 0 + 0] = function(sectionId,value) -- Assigned:OnPlayer_E" +
               std::to_string(event) + "\r\n\t\tif value > 0 then\r\n\t\t\tInputLib.SendMidi(0x90+sectionId,0x01,0x7F)\r\n"
               "\t\tend\r\n\tend, -- End:Events\r\n";
    map += "\t}\r\n-- [Lookup table for TorvexOnEvents end]\r\n";
    return map;
}

void BM_AssignmentListsRefill(benchmark::State& state)
{
    Foundation foundation;
    MapFolder maps;
    const fs::path map = maps.folder / "pad.lua";
    // A header alone is enough, because this benchmark reads the mapper functions and not the
    // map's assignments.
    std::ofstream(map, std::ios::binary) << "-- [Header start]\r\n-- Type:ControllerInputMidi\r\n-- [Header end]\r\n";
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    generator->openMap(stringFromUtf8(map.string()).get(), nullptr);
    size_t functions = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        // Reset on each pass, so the total is that of one pass; without it 50 passes would add up
        // to 13,000 instead of 260.
        functions = 0;
        for (const ZvObjectPtr<ZvString>& section : generator->mapperNames()) {
            std::vector<ZvObjectPtr<ZvString>> definitions;
            functions += generator->mapperFunctions(section.get(), definitions).size();
        }
        // With manual time only this span counts. Each section's definitions are freed inside the
        // inner loop, so that cost is part of it.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    // A different count means a different amount of work, so the run is reported as an error and
    // not as a speed.
    if (functions != 260) state.SkipWithError("the installed mappers did not give their 260 functions");
    state.counters["functions"] = double(functions);
}
BENCHMARK(BM_AssignmentListsRefill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ReadBackMapOf400AssignmentsAnd50Events(benchmark::State& state)
{
    Foundation foundation;
    MapFolder maps;
    const fs::path map = maps.folder / "big.lua";
    std::ofstream(map, std::ios::binary) << bigMap();
    ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
    ZvMapHeader header;
    // Opening is done once, outside the timing; the header it is given is then passed to the
    // lookup-table and manual-entry readers on each pass.
    generator->openMap(stringFromUtf8(map.string()).get(), &header);
    size_t assignments = 0;
    size_t events = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        std::vector<ZvMapEntry> entries;
        std::vector<ZvObjectPtr<ZvString>> connections;
        generator->readLookupTables(header, entries, connections);
        std::vector<ZvAssignedControl> manual;
        generator->readManualEntryNames(header, manual);
        std::vector<ZvObjectPtr<ZvString>> eventLines;
        std::vector<ZvLuaFunctionText> handlers;
        generator->readEventSections(eventLines, handlers);
        // Taken while the result vectors are still alive, so freeing them at the end of the pass
        // is not timed.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        assignments = entries.size();
        events = eventLines.size();
    }
    // Checks the last pass: 100 controls with 4 calls give 400 entries, and there must be 50 event
    // lines. Manual entries and handlers are read but not counted.
    if (assignments != size_t(kAssignments) || events != size_t(kEvents))
        state.SkipWithError("the map did not read back whole");
}
BENCHMARK(BM_ReadBackMapOf400AssignmentsAnd50Events)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

