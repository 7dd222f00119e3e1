// Where the library controller answers each of its ids. Input plug-ins reach the library from
// their own threads, while the GUI thread selects lists, sorts, edits and imports: every id the
// controller answers has one row here, and the controller's dispatch decides by that row alone
// whether the caller's thread may do the work or must hand it to the GUI thread. An id without
// a row gets the default answer of every audio unit, so an id cannot be answered without
// saying where.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "contract/ZvLibraryIds.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

enum class ZvAnsweredOn : uint8_t {
    // No such operation: the audio unit's default answer.
    Nowhere,
    // On the caller's thread: the work reads only data kept under a lock or atomic, or posts
    // to the GUI thread without waiting.
    AnyThread,
    // On the GUI thread, the caller waiting for the answer (at once on the GUI thread). The
    // wait is bounded and refused while the controller or the input plug-ins stop.
    GuiThread,
};

enum class ZvLibraryIdKind : uint8_t {
    // Read by getProperty, written by setProperty.
    Property,
    // Read by getParameter (and getScheduledParameter), written by scheduleParameters
    // (setParameterAtOffset). setParameter itself runs on whatever thread applies the queued
    // events, the audio thread among them, so it never waits: it only posts.
    Parameter,
};

struct ZvLibraryIdPolicy
{
    ZvLibraryIdKind kind;
    uint32_t id;
    ZvAnsweredOn read;
    ZvAnsweredOn write;
};

namespace ZvLibraryIdPolicies {

using enum ZvAnsweredOn;
constexpr auto P = ZvLibraryIdKind::Property;
constexpr auto Q = ZvLibraryIdKind::Parameter;

// The pre-listen player's property 4007, which the controller passes on.
inline constexpr uint32_t preListenProperty4007 = 4007;

inline constexpr ZvLibraryIdPolicy table[] = {
    // The pre-listen player's own properties, passed on: the player keeps them under its locks.
    // Setting the sample rate drops the pre-listen track.
    {P, Zelvora::AudioUnit::kZvAudioUnitPropertySampleRate, AnyThread, GuiThread},
    {P, Zelvora::AudioUnit::kZvAudioUnitPropertyStreamFormat, AnyThread, Nowhere},
    {P, Zelvora::AudioUnit::kZvAudioUnitPropertyElementCount, AnyThread, Nowhere},
    {P, Zelvora::AudioUnit::kZvAudioUnitPropertyRunning, AnyThread, Nowhere},
    {P, preListenProperty4007, AnyThread, Nowhere},
    // Commands: they change the lists, the tables and the view.
    {P, LibraryProperty_AddToLibrary, Nowhere, GuiThread},
    {P, LibraryProperty_AddToWaitList, Nowhere, GuiThread},
    {P, LibraryProperty_RequestAutoReScan, Nowhere, GuiThread},
    {P, LibraryProperty_AddToStaticPlayList, Nowhere, GuiThread},
    {P, LibraryProperty_CreateGroup, Nowhere, GuiThread},
    {P, LibraryProperty_DeleteGroup, Nowhere, GuiThread},
    {P, LibraryProperty_CreateStaticPlayListFromFilenames, Nowhere, GuiThread},
    {P, LibraryProperty_MoveStaticListTrack, Nowhere, GuiThread},
    {P, LibraryProperty_MoveWaitListTrack, Nowhere, GuiThread},
    {P, LibraryProperty_RemoveFromStaticPlayList, Nowhere, GuiThread},
    {P, LibraryProperty_AddSmartList, Nowhere, GuiThread},
    {P, LibraryProperty_RemoveFromWaitList, Nowhere, GuiThread},
    {P, LibraryProperty_DeleteStaticPlaylist, Nowhere, GuiThread},
    {P, LibraryProperty_DeleteSmartPlaylist, Nowhere, GuiThread},
    {P, LibraryProperty_RescanPlaylist, Nowhere, GuiThread},
    {P, LibraryProperty_RemoveTracksInPlayListFromDatabase, Nowhere, GuiThread},
    {P, LibraryProperty_RenamePlaylist, Nowhere, GuiThread},
    {P, LibraryProperty_MoveCurrentQuerieTo, Nowhere, GuiThread},
    {P, LibraryProperty_RemoveFromLibrary, Nowhere, GuiThread},
    {P, LibraryProperty_StartStopScan, Nowhere, GuiThread},
    {P, LibraryProperty_StopScan, Nowhere, GuiThread},
    {P, LibraryProperty_StartBackgroundScan, Nowhere, GuiThread},
    {P, LibraryProperty_RebuildColumnHeader, Nowhere, GuiThread},
    // The current list's fields, which the model replaces as the GUI thread selects and sorts.
    {P, LibraryProperty_TrackSortFieldName, GuiThread, GuiThread},
    {P, LibraryProperty_TrackSortDescending, GuiThread, GuiThread},
    // The model, the path and the track table's columns are replaced under a lock; selecting a
    // list only posts.
    {P, LibraryProperty_SelectedPlaylist, AnyThread, AnyThread},
    {P, LibraryProperty_LibraryFileName, AnyThread, Nowhere},
    {P, LibraryProperty_CurrentPlayListQuerie, GuiThread, Nowhere},
    {P, LibraryProperty_CurrentPlayListQuerieType, GuiThread, Nowhere},
    // Read from the library file over the GUI thread's connection, which a location check
    // replaces.
    {P, LibraryProperty_PlaylistNames, GuiThread, Nowhere},
    {P, LibraryProperty_Playlists, GuiThread, Nowhere},
    {P, LibraryProperty_StaticPlaylists, GuiThread, Nowhere},
    {P, LibraryProperty_TrackTableFieldNames, AnyThread, Nowhere},
    {P, LibraryProperty_TrackTableFieldTypes, AnyThread, Nowhere},
    // The view's focused rows.
    {P, LibraryProperty_SelectedTrack, GuiThread, Nowhere},
    {P, LibraryProperty_SelectedWaitlistTrack, GuiThread, Nowhere},
    {P, LibraryProperty_SelectedTrackFromWaitlistOrTrackList, GuiThread, Nowhere},
    // Accepted and nothing happens.
    {P, 67037, Nowhere, AnyThread},
    {P, 67038, Nowhere, AnyThread},
    // The settings are atomic; setting one marks the settings changed and tells the listeners.
    {P, LibraryProperty_AutoplayFadeOutLength, AnyThread, GuiThread},
    {P, LibraryProperty_AutoplayMixEndSec, AnyThread, GuiThread},
    {P, LibraryProperty_MatchOnLoadPercentDiff, AnyThread, GuiThread},
    {P, LibraryProperty_MatchOnLoadInAutoplayOnly, AnyThread, GuiThread},
    {P, LibraryProperty_NextTrackLoad, AnyThread, GuiThread},
    {P, LibraryProperty_AutoPlayCurrentViewMode, AnyThread, GuiThread},
    {P, LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease, AnyThread, GuiThread},
    // The recordcase hands out the columns it holds under its lock; setting them writes the file.
    {P, LibraryProperty_TextSearchFieldNames, AnyThread, GuiThread},
    {P, LibraryProperty_AutoSelectAllTracksOnSearch, AnyThread, GuiThread},
    {P, LibraryProperty_RebuildFreeTextSearchTable, Nowhere, GuiThread},
    {P, LibraryProperty_DeleteDeadTrackLinks, AnyThread, GuiThread},
    // The view's own settings.
    {P, LibraryProperty_FontSize, GuiThread, GuiThread},
    {P, LibraryProperty_PlayedTrackFadeTime, GuiThread, GuiThread},
    {P, LibraryProperty_CasePlayerTrack, AnyThread, GuiThread},
    // The colours are atomic; the view gets its colour through a post.
    {P, LibraryProperty_PlayerFocusColor, AnyThread, AnyThread},
    {P, LibraryProperty_RequestDeviceAddedNotification, Nowhere, GuiThread},
    {P, LibraryProperty_SortPlaylists, AnyThread, GuiThread},
    {P, LibraryProperty_ScanForMusic, Nowhere, GuiThread},
    {P, LibraryProperty_ParseFileNameType, AnyThread, GuiThread},
    {P, LibraryProperty_AutoPlayMinimumRepeatTime, AnyThread, GuiThread},
    // Named, but neither read nor written here.
    {P, LibraryProperty_ExcludeFromAutoplay, Nowhere, Nowhere},
    {P, LibraryProperty_RereadTags, Nowhere, GuiThread},
    {P, 67061, Nowhere, AnyThread},
    {P, LibraryProperty_CheckLibraryLocation, Nowhere, GuiThread},

    // View gestures post to the GUI thread; the pre-listen transport goes to the player, which
    // keeps its events under its lock; the flags read are atomic.
    {Q, LibraryParameter_TrackStep, Nowhere, AnyThread},
    {Q, LibraryParameter_PlayListStep, Nowhere, AnyThread},
    {Q, LibraryParameter_PlayListExpandCollapseGroup, Nowhere, AnyThread},
    {Q, LibraryParameter_ToggleWaitlist, Nowhere, AnyThread},
    {Q, LibraryParameter_ToggleSmartList, Nowhere, AnyThread},
    {Q, LibraryParameter_FocusTrackList, Nowhere, AnyThread},
    // Whether the side list has the focus is the view's.
    {Q, LibraryParameter_FocusWaitSmartList, GuiThread, AnyThread},
    {Q, LibraryParameter_ToggleFocusWaitlistTracks, Nowhere, AnyThread},
    {Q, LibraryParameter_TrackPageStep, Nowhere, AnyThread},
    {Q, LibraryParameter_AddCurrentTrackSelectionToWaitList, Nowhere, AnyThread},
    {Q, LibraryParameter_DeleteCurrentTrackSelectionFromWaitList, Nowhere, AnyThread},
    {Q, LibraryParameter_ApplySearchFilter, Nowhere, AnyThread},
    {Q, LibraryParameter_AllTrackSearchPending, AnyThread, AnyThread},
    {Q, LibraryParameter_Run, AnyThread, AnyThread},
    {Q, LibraryParameter_Stop, Nowhere, AnyThread},
    {Q, LibraryParameter_FastFwd, Nowhere, AnyThread},
    {Q, LibraryParameter_FastRev, Nowhere, AnyThread},
    {Q, LibraryParameter_Position, AnyThread, AnyThread},
    {Q, LibraryParameter_TotalFrames, AnyThread, AnyThread},
    // The switch reads the view and the decks. Off the GUI thread, switching on waits for
    // its answer there; switching off is posted there and never waited for.
    {Q, LibraryParameter_AutoPlay, AnyThread, GuiThread},
    {Q, LibraryParameter_MixNow, AnyThread, AnyThread},
    {Q, LibraryParameter_SortPlaylists, Nowhere, AnyThread},
};

// The row of (kind, id); null for none.
constexpr const ZvLibraryIdPolicy* find(ZvLibraryIdKind kind, uint32_t id)
{
    for (const ZvLibraryIdPolicy& row : table)
        if (row.kind == kind && row.id == id)
            return &row;
    return nullptr;
}

constexpr ZvAnsweredOn readOf(ZvLibraryIdKind kind, uint32_t id)
{
    const ZvLibraryIdPolicy* row = find(kind, id);
    return row ? row->read : Nowhere;
}

constexpr ZvAnsweredOn writeOf(ZvLibraryIdKind kind, uint32_t id)
{
    const ZvLibraryIdPolicy* row = find(kind, id);
    return row ? row->write : Nowhere;
}

constexpr bool eachRowOnce()
{
    for (size_t i = 0; i < std::size(table); ++i)
        for (size_t j = i + 1; j < std::size(table); ++j)
            if (table[i].kind == table[j].kind && table[i].id == table[j].id)
                return false;
    return true;
}
static_assert(eachRowOnce(), "one row per id and kind");

// Every id the plug-ins are given has a row. An id without one fails the build in the
// instantiation of publishedIdHasARow, whose arguments name it.
template <ZvLibraryIdKind kind, uint32_t id>
constexpr bool publishedIdHasARow()
{
    static_assert(find(kind, id) != nullptr, "a published library id without a row in this table");
    return true;
}
template <ZvLibraryIdKind kind, const auto& ids, size_t... index>
constexpr bool eachPublishedIdHasARow(std::index_sequence<index...>)
{
    return (publishedIdHasARow<kind, uint32_t(ids[index])>() && ...);
}
static_assert(eachPublishedIdHasARow<P, kZvLibraryPropertyIds>(
    std::make_index_sequence<std::size(kZvLibraryPropertyIds)>()));
static_assert(eachPublishedIdHasARow<Q, kZvLibraryParameterIds>(
    std::make_index_sequence<std::size(kZvLibraryParameterIds)>()));

inline std::span<const ZvLibraryIdPolicy> all() { return table; }

} // namespace ZvLibraryIdPolicies
