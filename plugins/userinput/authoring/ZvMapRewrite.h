// The one way a map script is changed: its lines are read, edited into a new text, and the new
// text replaces the map through a temporary file in the map's folder (written, flushed to disk,
// renamed over the map). Every writer of map scripts goes through rewriteMap; a failure leaves
// the map byte for byte as it was and no temporary file behind. Stateless; the wizard calls it
// on its GUI thread.
//
//     const ZvMarkerPair header[] = {{"[Header start]", "[Header end]"}};
//     rewriteMap(path, header, [](std::string_view line, std::string& out) {
//         appendScriptLine(out, line); });
#pragma once

#include "plugins/userinput/ZvReplacementFile.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvora::UserInput {

// The work file of every map rewrite, next to the map.
inline constexpr char kMapRewriteFileName[] = "tmpCtrlfile.$$$";

// A generated section's start and end texts (found by substring).
struct ZvMarkerPair
{
    std::string_view start;
    std::string_view end;
};

// Calls `visit` with each line of a script text: split at LF, every CR dropped; a last line
// without LF is a line; lines keep any length and any bytes. A line is valid during its call.
void forEachScriptLine(std::string_view bytes, const std::function<void(std::string_view line)>& visit);
// The same lines, kept.
std::vector<std::string> splitScriptLines(std::string_view bytes);

// The whole file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes);

// Appends the line and CR LF.
void appendScriptLine(std::string& out, std::string_view line);

// Edits the map line by line: `edit` gets each line (without its line end) and appends what
// takes its place (zero or more lines, each through appendScriptLine). Refuses (false, map
// unchanged) a map that cannot be read and a map in which one of `sections` starts without
// ending after it. The new text replaces the map as replaceFileContents does, through
// kMapRewriteFileName.
using ZvMapLineEditor = std::function<void(std::string_view line, std::string& out)>;
bool rewriteMap(const std::string& mapPath, std::span<const ZvMarkerPair> sections, const ZvMapLineEditor& edit);

} // namespace Zelvora::UserInput
