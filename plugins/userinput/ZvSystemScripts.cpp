#include "plugins/userinput/ZvSystemScripts.h"

#include "audio/engine/ZvAudioUnit.h"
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

constexpr int kVersionSearchLines = 101;
// The engine's deck (whose table all decks share), library, mixer and master.
constexpr uint32_t kParameterControllers[] = {2, 3, 4, 5};
// An empty line follows this parameter.
constexpr uint32_t kLastFilterParameter = 64531;

constexpr ZvPropertyName kPropertyNames[] = {
    {"MasterProperty_ClockUnit", 64000},
    {"MixerProperty_AvailableBusAssignments", 65000},
    {"MixerProperty_BusAssignment", 65001},
    {"MixerProperty_ExternalMixer", 65002},
    {"MixerProperty_VstPlugIn", 65003},
    {"MixerProperty_NumVstPlugIns", 65004},
    {"MixerProperty_AsioControlPanel", 65005},
    {"MixerProperty_AvailableRewireDevices", 65006},
    {"MixerProperty_CurrentSoundcardDevice", 65007},
    {"MixerProperty_CurrentRewireDevice", 65008},
    {"PlayerProperty_Track", 66000},
    {"PlayerProperty_NotifyToInputPlugins_LoadReady", 66011},
    {"PlayerProperty_NotifyToInputPlugins_PlayerUnloaded", 66017},
    {"PlayerProperty_VstPlugIn", 66001},
    {"PlayerProperty_ClockUnit", 66002},
    {"PlayerProperty_BeatLength", 66003},
    {"PlayerProperty_DspSlot", 66004},
    {"PlayerProperty_ActiveCueName", 66005},
    {"PlayerProperty_MoveCueListEntry", 66006},
    {"PlayerProperty_CueName", 66007},
    {"PlayerProperty_CueNames", 66008},
    {"PlayerProperty_BrakeStepSize", 66009},
    {"PlayerProperty_DragStepSize", 66010},
    {"PlayerProperty_AutoplayMixEndSec", 66012},
    {"PlayerProperty_AutoplayFadeOutLength", 66013},
    {"PlayerProperty_DetectedTrackLength", 66014},
    {"PlayerProperty_EstimtedTrackLength", 66015},
    {"PlayerProperty_Bpm", 66016},
    {"LibraryProperty_AddToLibrary", 67000},
    {"LibraryProperty_AddToWaitList", 67001},
    {"LibraryProperty_RequestAutoReScan", 67002},
    {"LibraryProperty_AddToStaticPlayList", 67003},
    {"LibraryProperty_CreateGroup", 67004},
    {"LibraryProperty_DeleteGroup", 67005},
    {"LibraryProperty_CreateStaticPlayListFromFilenames", 67006},
    {"LibraryProperty_MoveStaticListTrack", 67007},
    {"LibraryProperty_MoveWaitListTrack", 67008},
    {"LibraryProperty_RemoveFromStaticPlayList", 67009},
    {"LibraryProperty_AddSmartList", 67010},
    {"LibraryProperty_RemoveFromWaitList", 67011},
    {"LibraryProperty_DeleteStaticPlaylist", 67012},
    {"LibraryProperty_DeleteSmartPlaylist", 67013},
    {"LibraryProperty_RescanPlaylist", 67014},
    {"LibraryProperty_RemoveTracksInPlayListFromDatabase", 67015},
    {"LibraryProperty_RenamePlaylist", 67016},
    {"LibraryProperty_MoveCurrentQuerieTo", 67017},
    {"LibraryProperty_RemoveFromLibrary", 67018},
    {"LibraryProperty_StartStopScan", 67019},
    {"LibraryProperty_StopScan", 67020},
    {"LibraryProperty_StartBackgroundScan", 67021},
    {"LibraryProperty_RebuildColumnHeader", 67022},
    {"LibraryProperty_TrackSortFieldName", 67023},
    {"LibraryProperty_TrackSortDescending", 67024},
    {"LibraryProperty_SelectedPlaylist", 67025},
    {"LibraryProperty_LibraryFileName", 67026},
    {"LibraryProperty_CurrentPlayListQuerie", 67027},
    {"LibraryProperty_CurrentPlayListQuerieType", 67028},
    {"LibraryProperty_PlaylistNames", 67029},
    {"LibraryProperty_Playlists", 67030},
    {"LibraryProperty_StaticPlaylists", 67031},
    {"LibraryProperty_TrackTableFieldNames", 67032},
    {"LibraryProperty_TrackTableFieldTypes", 67033},
    {"LibraryProperty_SelectedTrack", 67034},
    {"LibraryProperty_SelectedWaitlistTrack", 67035},
    {"LibraryProperty_SelectedTrackFromWaitlistOrTrackList", 67036},
    {"LibraryProperty_AutoplayFadeOutLength", 67039},
    {"LibraryProperty_AutoplayMixEndSec", 67040},
    {"LibraryProperty_MatchOnLoadPercentDiff", 67041},
    {"LibraryProperty_MatchOnLoadInAutoplayOnly", 67042},
    {"LibraryProperty_NextTrackLoad", 67043},
    {"LibraryProperty_AutoPlayCurrentViewMode", 67044},
    {"LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease", 67045},
    {"LibraryProperty_TextSearchFieldNames", 67046},
    {"LibraryProperty_AutoSelectAllTracksOnSearch", 67047},
    {"LibraryProperty_RebuildFreeTextSearchTable", 67048},
    {"LibraryProperty_DeleteDeadTrackLinks", 67049},
    {"LibraryProperty_FontSize", 67050},
    {"LibraryProperty_PlayedTrackFadeTime", 67051},
    {"LibraryProperty_CasePlayerTrack", 67052},
    {"LibraryProperty_PlayerFocusColor", 67053},
    {"LibraryProperty_RequestDeviceAddedNotification", 67054},
    {"LibraryProperty_SortPlaylists", 67055},
    {"LibraryProperty_ScanForMusic", 67056},
    {"LibraryProperty_ParseFileNameType", 67057},
    {"LibraryProperty_AutoPlayMinimumRepeatTime", 67058},
    {"LibraryProperty_ExcludeFromAutoplay", 67059},
};
static_assert(std::size(kPropertyNames) == 86);

int32_t digitValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// atoi over a few characters: leading digits only.
int32_t leadingNumber(const std::string& text, size_t at, size_t count)
{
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

bool readTemplateVersion(const std::string& path, int32_t& major, int32_t& minor)
{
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
        const size_t digits = at + sizeof(kTemplateVersionMarker) - 1;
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
    if (!readTemplateVersion(path, fileMajor, fileMinor)) return;
    if (fileMajor < major || (fileMajor == major && fileMinor < minor)) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

bool writeTemplateFile(const std::string& path, int32_t resourceId)
{
    const std::string_view text = templateResource(resourceId);
    if (text.size() < 2) return false;
    const size_t end = text.find(kTemplateEndMarker);
    if (end == std::string_view::npos) return false;
    const std::string_view body = text.substr(0, end + sizeof(kTemplateEndMarker) - 1);
    const std::string name = std::filesystem::path(path).filename().string() + ".new";
    ZvReplacementFile replacement(path, name);
    return replacement.open() && replacement.write(body) && replacement.write("\r\n") && replacement.commit();
}

std::basic_string_view<ZvPropertyName> propertyNameTable()
{
    return {kPropertyNames, std::size(kPropertyNames)};
}

std::string engineParameterLines(AudioUnit::ZvAudioUnitGraph* graph)
{
    std::string lines;
    for (const ZvPropertyName& row : kPropertyNames)
        lines += "zvx." + std::string(row.name) + " = " + std::to_string(row.id) + "\r\n";
    if (!graph) return lines;
    for (uint32_t element : kParameterControllers) {
        AudioUnit::ZvAudioUnit* controller = graph->controller(element);
        if (!controller) continue;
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
            if (id == 0) continue;
            if (description) {
                std::string comment = utf8Of(description.get());
                lines += "\r\n-- ";
                for (char c : comment) {
                    if (c == '\n')
                        lines += "\r\n-- ";
                    else
                        lines += c;
                }
                lines += "\r\n";
            }
            lines += "zvx." + utf8Of(name.get()) + " = " + std::to_string(int32_t(id)) + "\r\n";
            if (id == kLastFilterParameter) lines += "\r\n";
        }
    }
    return lines;
}

} // namespace Zelvora::UserInput
