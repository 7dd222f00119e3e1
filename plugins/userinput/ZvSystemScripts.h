// The system scripts every map loads before itself: their built-in templates, the version rule
// that replaces outdated copies, the template writer, and the generated engine constants of
// "engineparams.lua".
#pragma once

#include "contract/ZvInputDriver.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Zelvora::UserInput {

struct ZvSystemScript
{
    const char* fileName;
    int32_t resourceId;
    int32_t requiredMajor;
    int32_t requiredMinor;
    int32_t progress; // the progress bar after the file was written
};

inline constexpr int32_t kEngineParamsResource = 130;
inline constexpr ZvSystemScript kSystemScripts[] = {
    {"newcontroller.lua", 128, 1, 0, 15},     {"engineparams.lua", kEngineParamsResource, 1, 0, 30},
    {"engineutils.lua", 131, 1, 0, 45},       {"mapper_players.lua", 133, 1, 0, 60},
    {"mapper_recordcase.lua", 134, 1, 0, 75}, {"mapper_mastersection.lua", 135, 1, 0, 80},
    {"mapper_mixer.lua", 136, 1, 1, 90},      {"events_libutils.lua", 137, 1, 0, 100},
};

inline constexpr char kTemplateVersionMarker[] = "{|Torvex template version:";
inline constexpr char kTemplateEndMarker[] = "{|Torvex template end|}";

// The built-in template of a resource id; empty when there is none.
std::string_view templateResource(int32_t resourceId);

// The version a system script declares in its first 101 lines: (major, minor), (0, 0) when no
// version line is found. False when the file does not open.
bool readTemplateVersion(const std::string& path, int32_t& major, int32_t& minor);

// Deletes the file when it declares a version older than (major, minor), compared as a pair.
// A file that is missing or does not open is left alone.
void removeOutdatedScript(const std::string& path, int32_t major, int32_t minor);

// Writes the template text up to and including its end marker, then CR LF, as a
// ZvReplacementFile named "<file name>.new". False when the template is missing, has no end
// marker or the file cannot be written.
bool writeTemplateFile(const std::string& path, int32_t resourceId);

// The property-name rows of "engineparams.lua", in file order.
struct ZvPropertyName
{
    const char* name;
    int32_t id;
};
std::basic_string_view<ZvPropertyName> propertyNameTable();

// The generated lines of "engineparams.lua": one "zvx.<name> = <id>" line per property row, then
// the parameters of the controllers 2, 3, 4 and 5 with their descriptions as comments; every line
// ends in CR LF.
std::string engineParameterLines(AudioUnit::ZvAudioUnitGraph* graph);

} // namespace Zelvora::UserInput
