/*
 * Manages the Lua system scripts on disk: it reads the version a copy declares, deletes copies
 * that are too old, writes fresh ones from built-in templates and generates the lines that give
 * engine ids their script names. removeOutdatedScript relies on readTemplateVersion and only
 * deletes; putting a new copy in place is a separate call to writeTemplateFile, which goes through
 * ZvReplacementFile. engineParameterLines builds its text in memory from a fixed property table
 * and from what the controllers of the graph report, and leaves writing it to the caller.
 */
#include "plugins/userinput/ZvSystemScripts.h"

#include "audio/engine/ZvAudioUnit.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMasterIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/ZvReplacementFile.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/templates/ZvScriptTemplates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace Zelvora::UserInput {

namespace {

// The marker is looked for in this many lines at most; a version declared further down counts as
// not found, which reads as 0.0.
constexpr int kVersionSearchLines = 101;
// The engine's deck (whose table all decks share), library, mixer and master.
constexpr uint32_t kParameterControllers[] = {2, 3, 4, 5};

// Each name reaches the scripts as text, in the form "zvx.<name>", so changing a string here
// breaks maps that use it. The numbers come from the contract headers and follow them when they
// change. The order of the rows is the order of the generated lines.
constexpr ZvPropertyName kPropertyNames[] = {
    {"MasterProperty_ClockUnit", MasterProperty_ClockUnit},
    {"MixerProperty_AvailableBusAssignments", MixerProperty_AvailableBusAssignments},
    {"MixerProperty_BusAssignment", MixerProperty_BusAssignment},
    {"MixerProperty_ExternalMixer", MixerProperty_ExternalMixer},
    {"MixerProperty_VstPlugIn", MixerProperty_VstPlugIn},
    {"MixerProperty_NumVstPlugIns", MixerProperty_NumVstPlugIns},
    {"MixerProperty_AsioControlPanel", MixerProperty_AsioControlPanel},
    {"MixerProperty_AvailableRewireDevices", MixerProperty_AvailableRewireDevices},
    {"MixerProperty_CurrentSoundcardDevice", MixerProperty_CurrentSoundcardDevice},
    {"MixerProperty_CurrentRewireDevice", MixerProperty_CurrentRewireDevice},
    {"PlayerProperty_Track", PlayerProperty_Track},
    {"PlayerProperty_NotifyToInputPlugins_LoadReady", PlayerProperty_NotifyToInputPlugins_LoadReady},
    {"PlayerProperty_NotifyToInputPlugins_PlayerUnloaded", PlayerProperty_NotifyToInputPlugins_PlayerUnloaded},
    {"PlayerProperty_VstPlugIn", PlayerProperty_VstPlugIn},
    {"PlayerProperty_ClockUnit", PlayerProperty_ClockUnit},
    {"PlayerProperty_BeatLength", PlayerProperty_BeatLength},
    {"PlayerProperty_DspSlot", PlayerProperty_DspSlot},
    {"PlayerProperty_ActiveCueName", PlayerProperty_ActiveCueName},
    {"PlayerProperty_MoveCueListEntry", PlayerProperty_MoveCueListEntry},
    {"PlayerProperty_CueName", PlayerProperty_CueName},
    {"PlayerProperty_CueNames", PlayerProperty_CueNames},
    {"PlayerProperty_BrakeStepSize", PlayerProperty_BrakeStepSize},
    {"PlayerProperty_DragStepSize", PlayerProperty_DragStepSize},
    {"PlayerProperty_AutoplayMixEndSec", PlayerProperty_AutoplayMixEndSec},
    {"PlayerProperty_AutoplayFadeOutLength", PlayerProperty_AutoplayFadeOutLength},
    {"PlayerProperty_DetectedTrackLength", PlayerProperty_DetectedTrackLength},
    {"PlayerProperty_EstimtedTrackLength", PlayerProperty_EstimtedTrackLength},
    {"PlayerProperty_Bpm", PlayerProperty_Bpm},
    {"LibraryProperty_AddToLibrary", LibraryProperty_AddToLibrary},
    {"LibraryProperty_AddToWaitList", LibraryProperty_AddToWaitList},
    {"LibraryProperty_RequestAutoReScan", LibraryProperty_RequestAutoReScan},
    {"LibraryProperty_AddToStaticPlayList", LibraryProperty_AddToStaticPlayList},
    {"LibraryProperty_CreateGroup", LibraryProperty_CreateGroup},
    {"LibraryProperty_DeleteGroup", LibraryProperty_DeleteGroup},
    {"LibraryProperty_CreateStaticPlayListFromFilenames", LibraryProperty_CreateStaticPlayListFromFilenames},
    {"LibraryProperty_MoveStaticListTrack", LibraryProperty_MoveStaticListTrack},
    {"LibraryProperty_MoveWaitListTrack", LibraryProperty_MoveWaitListTrack},
    {"LibraryProperty_RemoveFromStaticPlayList", LibraryProperty_RemoveFromStaticPlayList},
    {"LibraryProperty_AddSmartList", LibraryProperty_AddSmartList},
    {"LibraryProperty_RemoveFromWaitList", LibraryProperty_RemoveFromWaitList},
    {"LibraryProperty_DeleteStaticPlaylist", LibraryProperty_DeleteStaticPlaylist},
    {"LibraryProperty_DeleteSmartPlaylist", LibraryProperty_DeleteSmartPlaylist},
    {"LibraryProperty_RescanPlaylist", LibraryProperty_RescanPlaylist},
    {"LibraryProperty_RemoveTracksInPlayListFromDatabase", LibraryProperty_RemoveTracksInPlayListFromDatabase},
    {"LibraryProperty_RenamePlaylist", LibraryProperty_RenamePlaylist},
    {"LibraryProperty_MoveCurrentQuerieTo", LibraryProperty_MoveCurrentQuerieTo},
    {"LibraryProperty_RemoveFromLibrary", LibraryProperty_RemoveFromLibrary},
    {"LibraryProperty_StartStopScan", LibraryProperty_StartStopScan},
    {"LibraryProperty_StopScan", LibraryProperty_StopScan},
    {"LibraryProperty_StartBackgroundScan", LibraryProperty_StartBackgroundScan},
    {"LibraryProperty_RebuildColumnHeader", LibraryProperty_RebuildColumnHeader},
    {"LibraryProperty_TrackSortFieldName", LibraryProperty_TrackSortFieldName},
    {"LibraryProperty_TrackSortDescending", LibraryProperty_TrackSortDescending},
    {"LibraryProperty_SelectedPlaylist", LibraryProperty_SelectedPlaylist},
    {"LibraryProperty_LibraryFileName", LibraryProperty_LibraryFileName},
    {"LibraryProperty_CurrentPlayListQuerie", LibraryProperty_CurrentPlayListQuerie},
    {"LibraryProperty_CurrentPlayListQuerieType", LibraryProperty_CurrentPlayListQuerieType},
    {"LibraryProperty_PlaylistNames", LibraryProperty_PlaylistNames},
    {"LibraryProperty_Playlists", LibraryProperty_Playlists},
    {"LibraryProperty_StaticPlaylists", LibraryProperty_StaticPlaylists},
    {"LibraryProperty_TrackTableFieldNames", LibraryProperty_TrackTableFieldNames},
    {"LibraryProperty_TrackTableFieldTypes", LibraryProperty_TrackTableFieldTypes},
    {"LibraryProperty_SelectedTrack", LibraryProperty_SelectedTrack},
    {"LibraryProperty_SelectedWaitlistTrack", LibraryProperty_SelectedWaitlistTrack},
    {"LibraryProperty_SelectedTrackFromWaitlistOrTrackList", LibraryProperty_SelectedTrackFromWaitlistOrTrackList},
    {"LibraryProperty_AutoplayFadeOutLength", LibraryProperty_AutoplayFadeOutLength},
    {"LibraryProperty_AutoplayMixEndSec", LibraryProperty_AutoplayMixEndSec},
    {"LibraryProperty_MatchOnLoadPercentDiff", LibraryProperty_MatchOnLoadPercentDiff},
    {"LibraryProperty_MatchOnLoadInAutoplayOnly", LibraryProperty_MatchOnLoadInAutoplayOnly},
    {"LibraryProperty_NextTrackLoad", LibraryProperty_NextTrackLoad},
    {"LibraryProperty_AutoPlayCurrentViewMode", LibraryProperty_AutoPlayCurrentViewMode},
    {"LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease", LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease},
    {"LibraryProperty_TextSearchFieldNames", LibraryProperty_TextSearchFieldNames},
    {"LibraryProperty_AutoSelectAllTracksOnSearch", LibraryProperty_AutoSelectAllTracksOnSearch},
    {"LibraryProperty_RebuildFreeTextSearchTable", LibraryProperty_RebuildFreeTextSearchTable},
    {"LibraryProperty_DeleteDeadTrackLinks", LibraryProperty_DeleteDeadTrackLinks},
    {"LibraryProperty_FontSize", LibraryProperty_FontSize},
    {"LibraryProperty_PlayedTrackFadeTime", LibraryProperty_PlayedTrackFadeTime},
    {"LibraryProperty_CasePlayerTrack", LibraryProperty_CasePlayerTrack},
    {"LibraryProperty_PlayerFocusColor", LibraryProperty_PlayerFocusColor},
    {"LibraryProperty_RequestDeviceAddedNotification", LibraryProperty_RequestDeviceAddedNotification},
    {"LibraryProperty_SortPlaylists", LibraryProperty_SortPlaylists},
    {"LibraryProperty_ScanForMusic", LibraryProperty_ScanForMusic},
    {"LibraryProperty_ParseFileNameType", LibraryProperty_ParseFileNameType},
    {"LibraryProperty_AutoPlayMinimumRepeatTime", LibraryProperty_AutoPlayMinimumRepeatTime},
    {"LibraryProperty_ExcludeFromAutoplay", LibraryProperty_ExcludeFromAutoplay},
};
// Stops the build when a row is added or lost by accident; change the number together with the
// table.
static_assert(std::size(kPropertyNames) == 86);

// Anything but a decimal digit counts as 0. leadingNumber tests the character first, so it passes
// digits only.
int32_t digitValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// atoi over a few characters: leading digits only.
int32_t leadingNumber(const std::string& text, size_t at, size_t count)
{
    // Stops at `count` characters, at the end of the text or at the first non-digit, whichever
    // comes first. A start beyond the end of the text gives 0, so callers need not check the
    // length of the line.
    int32_t value = 0;
    for (size_t k = at; k < at + count && k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
        value = value * 10 + digitValue(text[k]);
    return value;
}

} // namespace

std::string_view templateResource(int32_t resourceId)
{
    return scriptTemplate(resourceId);
}

// The first line with the marker decides, even when no digits follow it; later lines are not
// looked at.
bool readTemplateVersion(const std::string& path, int32_t& major, int32_t& minor)
{
    // Set before the file is opened, so the caller has (0, 0) on a false result as well.
    major = 0;
    minor = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    for (int lines = 0; lines < kVersionSearchLines; ++lines) {
        ZvObjectPtr<ZvString> text = readLine(file);
        if (!text) break;
        const std::string line = utf8Of(text.get());
        const size_t at = line.find(kTemplateVersionMarker);
        if (at == std::string::npos) continue;
        // sizeof counts the terminating zero of the marker, hence the minus one; `digits` is the
        // first character after the marker.
        const size_t digits = at + sizeof(kTemplateVersionMarker) - 1;
        // The layout is fixed: one digit for the major version, one separator of any kind, then up
        // to two digits for the minor version. "1.10" gives (1, 10), while "1.1" and "1.01" both
        // give (1, 1). A blank right after the marker makes the major version 0.
        major = leadingNumber(line, digits, 1);
        minor = leadingNumber(line, digits + 2, 2);
        break;
    }
    std::fclose(file);
    return true;
}

void removeOutdatedScript(const std::string& path, int32_t major, int32_t minor)
{
    int32_t fileMajor = 0;
    int32_t fileMinor = 0;
    // A file that cannot be opened must not be taken for version 0.0, which would count as
    // outdated.
    if (!readTemplateVersion(path, fileMajor, fileMinor)) return;
    // The minor versions matter only when the major ones are equal. With 1.1 required, a file at
    // 1.0 is deleted, while 1.1 and 2.0 stay. A file without a version line reads as 0.0 and is
    // deleted too, unless 0.0 is what is required.
    if (fileMajor < major || (fileMajor == major && fileMinor < minor)) {
        // The overload with an error code does not throw; when the deletion fails, the old file
        // simply stays and the caller is not told.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

bool writeTemplateFile(const std::string& path, int32_t resourceId)
{
    const std::string_view text = templateResource(resourceId);
    // This test and the marker test below come before the temporary file is created, so a missing
    // or incomplete template leaves an existing script as it is.
    if (text.size() < 2) return false;
    const size_t end = text.find(kTemplateEndMarker);
    if (end == std::string_view::npos) return false;
    // Whatever follows the first end marker in the resource is cut off; the marker itself is kept,
    // again without its terminating zero.
    const std::string_view body = text.substr(0, end + sizeof(kTemplateEndMarker) - 1);
    // For "engineutils.lua" the temporary file is "engineutils.lua.new" in the same folder.
    const std::string name = std::filesystem::path(path).filename().string() + ".new";
    ZvReplacementFile replacement(path, name);
    // The chain stops at the first step that fails, and commit runs only after both writes
    // succeeded. The line break is added here because the body ends right at the marker.
    return replacement.open() && replacement.write(body) && replacement.write("\r\n") && replacement.commit();
}

// The string view serves as a pointer with a count. The table is static, so the view stays valid
// for the whole run, but no terminating row follows the last one.
std::basic_string_view<ZvPropertyName> propertyNameTable()
{
    return {kPropertyNames, std::size(kPropertyNames)};
}

std::string engineParameterLines(AudioUnit::ZvAudioUnitGraph* graph)
{
    std::string lines;
    for (const ZvPropertyName& row : kPropertyNames)
        lines += "zvx." + std::string(row.name) + " = " + std::to_string(row.id) + "\r\n";
    // Without a graph the property lines alone are a valid result, not an error.
    if (!graph) return lines;
    for (uint32_t element : kParameterControllers) {
        AudioUnit::ZvAudioUnit* controller = graph->controller(element);
        // A graph may lack one of the controllers; the others are still listed.
        if (!controller) continue;
        // No count is asked for: the index runs up until getParameterInfo returns false. The
        // variables are declared inside the loop so that a description cannot carry over to a
        // parameter that has none.
        for (uint32_t index = 0;; ++index) {
            uint32_t id = 0;
            uint32_t unitCode = 0;
            uint32_t flags = 0;
            uint32_t scope = 0;
            float minimum = 0.0f;
            float maximum = 0.0f;
            float defaultValue = 0.0f;
            ZvObjectPtr<ZvString> name;
            ZvObjectPtr<ZvString> description;
            if (!controller->getParameterInfo(index, &id, &name, &unitCode, &minimum, &maximum, &defaultValue, &flags,
                                              &scope, &description))
                break;
            // An id of 0 marks a row to leave out, not the end of the list, so the loop goes on
            // with the next index.
            if (id == 0) continue;
            if (description) {
                std::string comment = utf8Of(description.get());
                // The first line break leaves an empty line above the comment. The blank after the
                // dashes also matters: a description starting with "[[" would otherwise open a Lua
                // block comment.
                lines += "\r\n-- ";
                for (char c : comment) {
                    // Each further line needs its own dashes, or Lua would run it as code. The
                    // description "a\nb" becomes the two lines "-- a" and "-- b".
                    if (c == '\n')
                        lines += "\r\n-- ";
                    else
                        lines += c;
                }
                lines += "\r\n";
            }
            // The id is written as a signed number, so 4294967295 appears as -1.
            lines += "zvx." + utf8Of(name.get()) + " = " + std::to_string(int32_t(id)) + "\r\n";
            // An empty line closes the deck's controller-facing parameters.
            if (id == PlayerParameter_HL_AudioDumpEffect) lines += "\r\n";
        }
    }
    return lines;
}

} // namespace Zelvora::UserInput
