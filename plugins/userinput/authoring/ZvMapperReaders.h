// What the system scripts offer the mapping wizard, read from their marker comments: the mapper
// scripts' sections, functions, DirectConnect definitions, events and help blocks (operations
// of ZvLuaCodeGenerator), and the help blocks of the event-utility scripts. Read-only; GUI
// thread.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <string>
#include <string_view>
#include <vector>

namespace Zelvora::UserInput {

// The system-script folder below a map folder.
inline constexpr char kSystemFolderName[] = "ZvSystem";
inline constexpr char kMapperPrefix[] = "MAPPER_";
inline constexpr char kEventsPrefix[] = "EVENTS_";

// The names of the scripts in `folder` whose upper-cased name begins with `upperPrefix` and
// whose name ends with "lua" (case-sensitive): the installed system scripts in installation
// order first, then the others in name order. A folder's listing order is not stable, the
// wizard's lists must be.
std::vector<std::string> systemScriptNames(const std::string& folder, std::string_view upperPrefix);

// The path of a section's mapper script in `folder`: "mapper_<section>.lua", or the listed
// script of that section whose prefix is written in other letters; empty when there is none.
std::string mapperScriptPath(const std::string& folder, std::string_view section);

// The "-- Mapper:Show" blocks of every event-utility script in the system-script folder: the
// lines after each marker line up to and including the next line starting with "function",
// each ended with CR LF, one more CR LF after each block. Empty when one of the scripts cannot
// be read.
ZvObjectPtr<ZvString> eventUtilsText(const std::string& systemFolder);

} // namespace Zelvora::UserInput
