/*
 * Scans the mapper and event scripts in the system folder beside the edited map and turns their
 * marker comments into name lists and help text. Each generator method starts from mapPath(),
 * derives the system folder from it, lets mapperScriptPath find a section's file where one is
 * needed, and passes the loaded bytes to forEachScriptLine with a lambda. The lambdas hold their
 * parsing state in local flags, so nothing is carried over to the next call. A missing map, script
 * or section gives an empty result, except in mapperInfo, which answers "(Empty)".
 */
#include "plugins/userinput/authoring/ZvMapperReaders.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvFileManager.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include <algorithm>
#include <iterator>

namespace Zelvora {

using namespace UserInput;

namespace {

constexpr std::string_view kScriptSuffix = "lua";
constexpr std::string_view kShowMarker = "-- Mapper:Show";
constexpr std::string_view kDirectConnectMarker = "-- Mapper:DirectConnect";
constexpr std::string_view kInfoStart = "-- Mapper:Info start";
constexpr std::string_view kInfoEnd = "-- Mapper:Info end";
constexpr std::string_view kEventsStart = "-- [Torvex events start]";
constexpr std::string_view kEventsEnd = "-- [Torvex events end]";
constexpr std::string_view kEmptyInfo = "(Empty)";
constexpr std::string_view kUserEventInfo = "Works on all control types\r\nTriggers the system.OnUserEvent\r\n";
// A help line starts with the comment's two hyphens and a space.
constexpr size_t kCommentPrefixLength = 3;
// An event line starts with "-- " before its name.
constexpr size_t kEventNameStart = 3;

// A missing file manager or an unreadable folder gives an empty list, so callers cannot tell
// either from a folder without scripts. Listing elements that are not strings are skipped.
std::vector<std::string> listedNames(const std::string& folder)
{
    std::vector<std::string> names;
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!files) return names;
    ZvObjectPtr<ZvArray> listing = files->directoryContentsAtPath(stringFromUtf8(folder).get());
    if (!listing) return names;
    for (uint32_t index = 0; index < listing->count(); ++index) {
        if (const auto* name = dynamic_cast<const ZvString*>(listing->objectAtIndex(index)))
            names.push_back(utf8Of(name));
    }
    return names;
}

// Where an installed script stands in the installation; past the end for the user's own.
size_t installationRank(const std::string& name)
{
    // The comparison is exact, letter case included. A name that is not in the table gets the
    // table's size as its rank, which is larger than the rank of any installed script.
    const auto found = std::find_if(std::begin(kSystemScripts), std::end(kSystemScripts),
                                    [&name](const ZvSystemScript& script) { return name == script.fileName; });
    return size_t(std::distance(std::begin(kSystemScripts), found));
}

// The section of a mapper script's file name: the rest after the prefix, without extension.
std::string sectionOfScript(std::string_view name)
{
    // The name must be at least as long as the prefix, or substr throws; callers pass names that
    // systemScriptNames has already matched. "mapper_Mixer.lua" gives "Mixer", and
    // "mapper_a.b.lua" gives "a.b" because the last dot counts. With a dot at position 0, as in
    // "mapper_.lua", the rest stays ".lua" instead of becoming empty.
    std::string_view rest = name.substr(std::string_view(kMapperPrefix).size());
    const size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos && dot > 0) rest = rest.substr(0, dot);
    return std::string(rest);
}

std::string systemFolderOfMap(const std::string& mapPath)
{
    return folderOfPath(mapPath) + "/" + kSystemFolderName;
}

bool readScript(const std::string& path, std::string& bytes)
{
    // An empty path is how mapperScriptPath reports that no script was found, so it counts as a
    // failed read here.
    return !path.empty() && readWholeFile(path, bytes);
}

} // namespace

namespace UserInput {

std::vector<std::string> systemScriptNames(const std::string& folder, std::string_view upperPrefix)
{
    std::vector<std::string> names;
    for (std::string& name : listedNames(folder)) {
        // The size test must come first: for a name shorter than the suffix the unsigned
        // subtraction would wrap and substr would throw.
        const bool suffix = name.size() >= kScriptSuffix.size() &&
                            std::string_view(name).substr(name.size() - kScriptSuffix.size()) == kScriptSuffix;
        if (suffix && beginsWith(upperCased(name), upperPrefix)) names.push_back(std::move(name));
    }
    // Names outside the installation table share one rank, so they fall through to the comparison
    // by name. Installed scripts have different ranks unless the table repeats a name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const size_t rankA = installationRank(a);
        const size_t rankB = installationRank(b);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    return names;
}

std::string mapperScriptPath(const std::string& folder, std::string_view section)
{
    const std::string exact = "mapper_" + std::string(section) + ".lua";
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (files && files->fileExistsAtPath(stringFromUtf8(folder + "/" + exact).get())) return folder + "/" + exact;
    // When the exact spelling does not exist, this accepts a listed name that differs in letter
    // case only, and then requires the section itself to match exactly. For section "Mixer" that
    // admits "MAPPER_Mixer.lua" but not "mapper_MIXER.lua".
    for (const std::string& name : systemScriptNames(folder, kMapperPrefix)) {
        if (upperCased(name) == upperCased(exact) && sectionOfScript(name) == section) return folder + "/" + name;
    }
    return {};
}

ZvObjectPtr<ZvString> eventUtilsText(const std::string& systemFolder)
{
    std::string text;
    for (const std::string& name : systemScriptNames(systemFolder, kEventsPrefix)) {
        std::string bytes;
        // One unreadable script discards the text already gathered from the others, so the caller
        // gets either the blocks of all scripts or nothing.
        if (!readWholeFile(systemFolder + "/" + name, bytes)) return ZvString::string();
        // Declared inside the loop, so a block left open at the end of one script does not run on
        // into the next. The marker line switches the flag and is not copied itself.
        bool inBlock = false;
        forEachScriptLine(bytes, [&](std::string_view line) {
            if (!inBlock) {
                inBlock = beginsWith(line, kShowMarker);
                return;
            }
            appendScriptLine(text, line);
            // The function line has already been appended at this point, so the block ends after
            // it and the function's body is left out.
            if (beginsWith(line, "function")) {
                text.append("\r\n");
                inBlock = false;
            }
        });
    }
    return stringFromUtf8(text);
}

} // namespace UserInput

std::vector<ZvObjectPtr<ZvString>> ZvLuaCodeGenerator::mapperNames() const
{
    const std::string path = mapPath();
    if (path.empty()) return {};
    std::vector<std::string> sections;
    for (const std::string& name : systemScriptNames(systemFolderOfMap(path), kMapperPrefix))
        sections.push_back(sectionOfScript(name));
    return stringList(sections);
}

std::vector<ZvObjectPtr<ZvString>> ZvLuaCodeGenerator::mapperFunctions(
    const ZvString* section, std::vector<ZvObjectPtr<ZvString>>& definitions) const
{
    const std::string path = mapPath();
    if (path.empty() || !section) return {};
    const std::string sectionName = utf8Of(section);
    std::string bytes;
    if (!readScript(mapperScriptPath(systemFolderOfMap(path), sectionName), bytes)) return {};
    // The prefix ties a match to this section: functions that the script defines for other
    // sections are passed over.
    const std::string prefix = "function section_" + sectionName + ".";
    std::vector<std::string> functions;
    forEachScriptLine(bytes, [&](std::string_view line) {
        if (beginsWith(line, kDirectConnectMarker)) {
            // Definitions are appended without clearing the caller's vector, and the text after
            // the marker is kept as it stands, leading blank included.
            definitions.push_back(stringFromUtf8(std::string(line.substr(kDirectConnectMarker.size()))));
        } else if (beginsWith(line, prefix) && contains(line, kShowMarker)) {
            // For section "Mixer" the prefix has 23 characters; in "function
            // section_Mixer.SetVolume(v) -- Mapper:Show" the parenthesis is at 32, so 9
            // characters, "SetVolume", are taken. A parenthesis within the prefix itself, from an
            // odd section name, would make the length wrap, hence the lower bound.
            const size_t open = line.find('(');
            if (open != std::string_view::npos && open >= prefix.size())
                functions.emplace_back(line.substr(prefix.size(), open - prefix.size()));
        }
    });
    return stringList(functions);
}

std::vector<ZvObjectPtr<ZvString>> ZvLuaCodeGenerator::mapperEvents(const ZvString* section,
                                                                    std::vector<ZvObjectPtr<ZvString>>& eventLines) const
{
    const std::string path = mapPath();
    if (path.empty() || !section) return {};
    std::string bytes;
    if (!readScript(mapperScriptPath(systemFolderOfMap(path), utf8Of(section)), bytes)) return {};
    std::vector<std::string> events;
    bool inBlock = false;
    bool ended = false;
    forEachScriptLine(bytes, [&](std::string_view rawLine) {
        // The lambda cannot stop the line walk, so after the end marker it ignores the remaining
        // lines.
        if (ended) return;
        const std::string line = withoutTabs(rawLine);
        // Tested before the start marker and regardless of inBlock: an end marker anywhere in a
        // line finishes the reading, even when no block has been opened.
        if (contains(line, kEventsEnd)) {
            ended = true;
        } else if (beginsWith(line, kEventsStart)) {
            inBlock = true;
        } else if (inBlock && contains(line, "-- On")) {
            // In "-- OnPlay = {" the assignment is at 10, so the 7 characters from position 3 are
            // taken and trimmed to "OnPlay". A line without "= {", or with it before position 3,
            // is skipped; the subtraction below would otherwise wrap.
            const size_t assignment = line.find("= {");
            if (assignment == std::string::npos || assignment < kEventNameStart) return;
            events.emplace_back(trimmed(std::string_view(line).substr(kEventNameStart, assignment - kEventNameStart)));
            // Pushed together with the name, so names and lines correspond by index provided the
            // caller passed an empty vector.
            eventLines.push_back(stringFromUtf8(line));
        }
    });
    return stringList(events);
}

ZvObjectPtr<ZvString> ZvLuaCodeGenerator::mapperInfo(const ZvString* functionReference) const
{
    if (!functionReference) return stringFromUtf8(std::string(kEmptyInfo));
    const std::string reference = utf8Of(functionReference);
    // Answered before the map is looked at, so this help appears even when no map is open.
    if (contains(reference, "TriggerUserEvent")) return stringFromUtf8(std::string(kUserEventInfo));
    const std::string path = mapPath();
    const size_t dot = reference.find('.');
    std::string bytes;
    // The tests run from left to right: the dot is checked before it is used to cut the section,
    // so "Mixer.SetVolume" looks up the script of "Mixer".
    if (path.empty() || dot == std::string::npos ||
        !readScript(mapperScriptPath(systemFolderOfMap(path), std::string_view(reference).substr(0, dot)), bytes))
        return stringFromUtf8(std::string(kEmptyInfo));
    // The parenthesis keeps "Mixer.Set" from matching "Mixer.SetVolume(". The text is searched for
    // anywhere in the line, which is why the "function section_" in front does not matter.
    const std::string definition = reference + "(";
    enum class Reading { searching, definitionFound, collecting, done };
    Reading state = Reading::searching;
    std::string info(kEmptyInfo);
    forEachScriptLine(bytes, [&](std::string_view line) {
        switch (state) {
        case Reading::searching:
            if (contains(line, definition)) state = Reading::definitionFound;
            break;
        case Reading::definitionFound:
            if (contains(line, kInfoStart)) {
                // Drops the "(Empty)" default, so a help block without lines gives empty text.
                info.clear();
                state = Reading::collecting;
            } else {
                // The help block has to start on the line right after the match. Any other line
                // returns to searching, unless it matches the definition itself and so gets the
                // same chance.
                state = contains(line, definition) ? Reading::definitionFound : Reading::searching;
            }
            break;
        case Reading::collecting:
            if (contains(line, kInfoEnd)) {
                state = Reading::done;
            } else {
                // A line shorter than the comment's prefix (a bare "--") is an empty help line.
                appendScriptLine(info, line.substr(std::min(line.size(), kCommentPrefixLength)));
            }
            break;
        case Reading::done:
            break;
        }
    });
    return stringFromUtf8(info);
}

} // namespace Zelvora
