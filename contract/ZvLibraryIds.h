// The library controller's vocabulary shared by the program and its input plug-ins: its
// parameter ids (66000-66021 and 67055) and its property ids (67000-67062). The numbers are
// fixed: maps, stored settings and plug-ins built elsewhere rely on them.
//
// Each id is named once, in one of the two lists below; its enum and the array of every id
// are made from that list, and the controller's table of where each id is answered is checked
// against the arrays when it is compiled: an id without a row stops the build. Add an id to
// its list, as X(name, number), nowhere else.
#pragma once

#include <cstdint>

// One list entry as an enumerator and as an element of the array of every id.
#define ZV_LIBRARY_ID_ENUMERATOR(name, number) name = (number),
#define ZV_LIBRARY_ID_ELEMENT(name, number) name,
// The enum `Enum` of a list's ids and the array `every` of them all, made from the same list.
// The enum has no body written out, so there is no place to add an id beside the list.
#define ZV_DECLARE_LIBRARY_IDS(Enum, every, LIST) \
    enum Enum : uint32_t { LIST(ZV_LIBRARY_ID_ENUMERATOR) }; \
    inline constexpr Enum every[] = {LIST(ZV_LIBRARY_ID_ELEMENT)};

#define ZV_LIBRARY_PARAMETER_IDS(X) \
    X(LibraryParameter_TrackStep, 66000) \
    X(LibraryParameter_PlayListStep, 66001) \
    X(LibraryParameter_PlayListExpandCollapseGroup, 66002) \
    X(LibraryParameter_ToggleWaitlist, 66003) \
    X(LibraryParameter_ToggleSmartList, 66004) \
    X(LibraryParameter_FocusTrackList, 66005) \
    X(LibraryParameter_FocusWaitSmartList, 66006) \
    X(LibraryParameter_ToggleFocusWaitlistTracks, 66007) \
    X(LibraryParameter_TrackPageStep, 66008) \
    X(LibraryParameter_AddCurrentTrackSelectionToWaitList, 66009) \
    X(LibraryParameter_DeleteCurrentTrackSelectionFromWaitList, 66010) \
    X(LibraryParameter_ApplySearchFilter, 66011) \
    X(LibraryParameter_AllTrackSearchPending, 66012) \
    X(LibraryParameter_Run, 66013) \
    X(LibraryParameter_Stop, 66014) \
    X(LibraryParameter_FastFwd, 66015) \
    X(LibraryParameter_FastRev, 66016) \
    X(LibraryParameter_Position, 66018) \
    X(LibraryParameter_TotalFrames, 66019) \
    X(LibraryParameter_AutoPlay, 66020) \
    X(LibraryParameter_MixNow, 66021) \
    X(LibraryParameter_SortPlaylists, 67055)

// 67026-67036 are read-only; 67037, 67038 and 67061 are accepted and do nothing.
#define ZV_LIBRARY_PROPERTY_IDS(X) \
    X(LibraryProperty_AddToLibrary, 67000) \
    X(LibraryProperty_AddToWaitList, 67001) \
    X(LibraryProperty_RequestAutoReScan, 67002) \
    X(LibraryProperty_AddToStaticPlayList, 67003) \
    X(LibraryProperty_CreateGroup, 67004) \
    X(LibraryProperty_DeleteGroup, 67005) \
    X(LibraryProperty_CreateStaticPlayListFromFilenames, 67006) \
    X(LibraryProperty_MoveStaticListTrack, 67007) \
    X(LibraryProperty_MoveWaitListTrack, 67008) \
    X(LibraryProperty_RemoveFromStaticPlayList, 67009) \
    X(LibraryProperty_AddSmartList, 67010) \
    X(LibraryProperty_RemoveFromWaitList, 67011) \
    X(LibraryProperty_DeleteStaticPlaylist, 67012) \
    X(LibraryProperty_DeleteSmartPlaylist, 67013) \
    X(LibraryProperty_RescanPlaylist, 67014) \
    X(LibraryProperty_RemoveTracksInPlayListFromDatabase, 67015) \
    X(LibraryProperty_RenamePlaylist, 67016) \
    X(LibraryProperty_MoveCurrentQuerieTo, 67017) \
    X(LibraryProperty_RemoveFromLibrary, 67018) \
    X(LibraryProperty_StartStopScan, 67019) \
    X(LibraryProperty_StopScan, 67020) \
    X(LibraryProperty_StartBackgroundScan, 67021) \
    X(LibraryProperty_RebuildColumnHeader, 67022) \
    X(LibraryProperty_TrackSortFieldName, 67023) \
    X(LibraryProperty_TrackSortDescending, 67024) \
    X(LibraryProperty_SelectedPlaylist, 67025) \
    X(LibraryProperty_LibraryFileName, 67026) \
    X(LibraryProperty_CurrentPlayListQuerie, 67027) \
    X(LibraryProperty_CurrentPlayListQuerieType, 67028) \
    X(LibraryProperty_PlaylistNames, 67029) \
    X(LibraryProperty_Playlists, 67030) \
    X(LibraryProperty_StaticPlaylists, 67031) \
    X(LibraryProperty_TrackTableFieldNames, 67032) \
    X(LibraryProperty_TrackTableFieldTypes, 67033) \
    X(LibraryProperty_SelectedTrack, 67034) \
    X(LibraryProperty_SelectedWaitlistTrack, 67035) \
    X(LibraryProperty_SelectedTrackFromWaitlistOrTrackList, 67036) \
    X(LibraryProperty_AutoplayFadeOutLength, 67039) \
    X(LibraryProperty_AutoplayMixEndSec, 67040) \
    X(LibraryProperty_MatchOnLoadPercentDiff, 67041) \
    X(LibraryProperty_MatchOnLoadInAutoplayOnly, 67042) \
    X(LibraryProperty_NextTrackLoad, 67043) \
    X(LibraryProperty_AutoPlayCurrentViewMode, 67044) \
    X(LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease, 67045) \
    X(LibraryProperty_TextSearchFieldNames, 67046) \
    X(LibraryProperty_AutoSelectAllTracksOnSearch, 67047) \
    X(LibraryProperty_RebuildFreeTextSearchTable, 67048) \
    X(LibraryProperty_DeleteDeadTrackLinks, 67049) \
    X(LibraryProperty_FontSize, 67050) \
    X(LibraryProperty_PlayedTrackFadeTime, 67051) \
    X(LibraryProperty_CasePlayerTrack, 67052) \
    X(LibraryProperty_PlayerFocusColor, 67053) \
    X(LibraryProperty_RequestDeviceAddedNotification, 67054) \
    X(LibraryProperty_SortPlaylists, 67055) \
    X(LibraryProperty_ScanForMusic, 67056) \
    X(LibraryProperty_ParseFileNameType, 67057) \
    X(LibraryProperty_AutoPlayMinimumRepeatTime, 67058) \
    X(LibraryProperty_ExcludeFromAutoplay, 67059) \
    X(LibraryProperty_RereadTags, 67060) \
    X(LibraryProperty_CheckLibraryLocation, 67062)

ZV_DECLARE_LIBRARY_IDS(ZvLibraryParameter, kZvLibraryParameterIds, ZV_LIBRARY_PARAMETER_IDS)
ZV_DECLARE_LIBRARY_IDS(ZvLibraryProperty, kZvLibraryPropertyIds, ZV_LIBRARY_PROPERTY_IDS)
