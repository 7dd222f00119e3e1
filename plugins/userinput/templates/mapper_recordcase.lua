-- {|Torvex template version:1.00|}
-- {|Torvex template start|}
-------------------------------------------------------
-- Section recordcase: the library and its pre-listen player
-------------------------------------------------------

-- Engine events: name = {parameter or property, scope, element}
-- [Torvex events start]
-- OnRecCase_AddCurrentTrackSelectionToWaitList		= {zvx.LibraryParameter_AddCurrentTrackSelectionToWaitList, zvx.Scope_Global, 0}
-- OnRecCase_ApplySearchFilter		= {zvx.LibraryParameter_ApplySearchFilter, zvx.Scope_Global, 0}
-- OnRecCase_AddToLibrary		= {zvx.LibraryProperty_AddToLibrary, zvx.Scope_Global, 0}
-- OnRecCase_AddToWaitList		= {zvx.LibraryProperty_AddToWaitList, zvx.Scope_Global, 0}
-- OnRecCase_AddToStaticPlayList		= {zvx.LibraryProperty_AddToStaticPlayList, zvx.Scope_Global, 0}
-- OnRecCase_AddSmartList		= {zvx.LibraryProperty_AddSmartList, zvx.Scope_Global, 0}
-- OnRecCase_AutoPlayEnable		= {zvx.LibraryParameter_AutoPlay, zvx.Scope_Global, 0}
-- OnRecCase_CaseplayerPlayPause		= {zvx.LibraryParameter_Run, zvx.Scope_Global, 0}
-- OnRecCase_CasePlayerStop		= {zvx.LibraryParameter_Stop, zvx.Scope_Global, 0}
-- OnRecCase_CreateGroup		= {zvx.LibraryProperty_CreateGroup, zvx.Scope_Global, 0}
-- OnRecCase_CreateStaticPlayListFromFilenames		= {zvx.LibraryProperty_CreateStaticPlayListFromFilenames, zvx.Scope_Global, 0}
-- OnRecCase_DeleteCurrentTrackSelectionFromWaitList		= {zvx.LibraryParameter_DeleteCurrentTrackSelectionFromWaitList, zvx.Scope_Global, 0}
-- OnRecCase_DeleteGroup		= {zvx.LibraryProperty_DeleteGroup, zvx.Scope_Global, 0}
-- OnRecCase_DeleteSmartPlaylist		= {zvx.LibraryProperty_DeleteSmartPlaylist, zvx.Scope_Global, 0}
-- OnRecCase_DeleteStaticPlaylist		= {zvx.LibraryProperty_DeleteStaticPlaylist, zvx.Scope_Global, 0}
-- OnRecCase_FastFwd		= {zvx.LibraryParameter_FastFwd, zvx.Scope_Global, 0}
-- OnRecCase_FastRev		= {zvx.LibraryParameter_FastRev, zvx.Scope_Global, 0}
-- OnRecCase_FocusTrackList		= {zvx.LibraryParameter_FocusTrackList, zvx.Scope_Global, 0}
-- OnRecCase_FocusWaitSmartList		= {zvx.LibraryParameter_FocusWaitSmartList, zvx.Scope_Global, 0}
-- OnRecCase_GroupCollapseExpand		= {zvx.LibraryParameter_PlayListExpandCollapseGroup, zvx.Scope_Global, 0}
-- OnRecCase_MixNow		= {zvx.LibraryParameter_MixNow, zvx.Scope_Global, 0}
-- OnRecCase_MoveCurrentQuerie		= {zvx.LibraryProperty_MoveCurrentQuerieTo, zvx.Scope_Global, 0}
-- OnRecCase_MoveStaticListTrack		= {zvx.LibraryProperty_MoveStaticListTrack, zvx.Scope_Global, 0}
-- OnRecCase_MoveWaitListTrack		= {zvx.LibraryProperty_MoveWaitListTrack, zvx.Scope_Global, 0}
-- OnRecCase_PageStep		= {zvx.LibraryParameter_TrackPageStep, zvx.Scope_Global, 0}
-- OnRecCase_PlaylistStep		= {zvx.LibraryParameter_PlayListStep, zvx.Scope_Global, 0}
-- OnRecCase_RemoveFromLibrary		= {zvx.LibraryProperty_RemoveFromLibrary, zvx.Scope_Global, 0}
-- OnRecCase_RemoveFromStaticPlayList		= {zvx.LibraryProperty_RemoveFromStaticPlayList, zvx.Scope_Global, 0}
-- OnRecCase_RemoveFromWaitList		= {zvx.LibraryProperty_RemoveFromWaitList, zvx.Scope_Global, 0}
-- OnRecCase_RemoveTracksInPlayListFromDatabase		= {zvx.LibraryProperty_RemoveTracksInPlayListFromDatabase, zvx.Scope_Global, 0}
-- OnRecCase_RenamePlaylist		= {zvx.LibraryProperty_RenamePlaylist, zvx.Scope_Global, 0}
-- OnRecCase_RescanPlaylist		= {zvx.LibraryProperty_RescanPlaylist, zvx.Scope_Global, 0}
-- OnRecCase_ToggleFocusWaitlistTracks		= {zvx.LibraryParameter_ToggleFocusWaitlistTracks, zvx.Scope_Global, 0}
-- OnRecCase_ToggleSmartList		= {zvx.LibraryParameter_ToggleSmartList, zvx.Scope_Global, 0}
-- OnRecCase_ToggleWaitlist		= {zvx.LibraryParameter_ToggleWaitlist, zvx.Scope_Global, 0}
-- OnRecCase_TrackStep		= {zvx.LibraryParameter_TrackStep, zvx.Scope_Global, 0}
-- [Torvex events end]

-- A script with the extension "lua" and the prefix "mapper_" is parsed for functions;
-- the word "section_" names the section.
section_recordcase = {}

local function setLibrary(parameter, value)
	InputLib.ScheduleParameter(zvx.ID_Library, parameter, zvx.Scope_Global, 0, value, 0)
end

local function getLibrary(parameter)
	return InputLib.GetScheduledParameter(zvx.ID_Library, parameter, zvx.Scope_Global, 0)
end

-- The functions a control can be assigned to
function section_recordcase.AddSelectedTracksToWaitList(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Adds the selected tracks to the wait list.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_AddCurrentTrackSelectionToWaitList, 1)
end

function section_recordcase.DeleteSelectedTracksFromWaitList(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes the selected tracks from the wait list and focuses the track list.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_DeleteCurrentTrackSelectionFromWaitList, 1.0)
	setLibrary(zvx.LibraryParameter_FocusTrackList, 1.0)
end

function section_recordcase.FastFwd(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Fast forward of the pre-listen player.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_FastFwd, paramValue)
end

function section_recordcase.FastRev(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Fast reverse of the pre-listen player.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_FastRev, paramValue)
end

function section_recordcase.FocusTrackList(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Focuses the track list.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_FocusTrackList, 1)
end

function section_recordcase.FocusWaitSmartList(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Focuses the wait or smart list.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_FocusWaitSmartList, 1)
end

function section_recordcase.PlayPause(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Plays or pauses the selected track in the pre-listen player.
-- Mapper:Info end
	if paramValue == nil or paramValue == 0 then
		return
	end
	local playing = InputLib.GetProperty(zvx.ID_Library, zvx.LibraryProperty_CasePlayerTrack, zvx.Scope_Global, 0)
	local selected = InputLib.GetProperty(zvx.ID_Library, zvx.LibraryProperty_SelectedTrack, zvx.Scope_Global, 0)
	if playing ~= nil and selected ~= nil and playing.Path == selected.Path then
		setLibrary(zvx.LibraryParameter_Run, 1 - getLibrary(zvx.LibraryParameter_Run))
	elseif selected ~= nil then
		InputLib.SetProperty(zvx.ID_Library, zvx.LibraryProperty_CasePlayerTrack, zvx.Scope_Global, 0, selected)
	end
end

function section_recordcase.StepRecordcasePlayList(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps through the play lists.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_PlayListStep, paramValue)
end

function section_recordcase.StepRecordcaseTrack(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps through the tracks.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_TrackStep, paramValue)
end

function section_recordcase.Stop(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Stops the pre-listen player.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_Stop, 1)
end

function section_recordcase.ToggleExpandCollapseGroup(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Expands or collapses the selected group.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_PlayListExpandCollapseGroup, 1)
end

function section_recordcase.ToggleFocusWaitlist(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the focus between the wait list and the tracks.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_ToggleFocusWaitlistTracks, 1)
end

function section_recordcase.ToggleSmartview(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Shows or hides the smart lists.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_ToggleSmartList, 1)
end

function section_recordcase.ToggleWaitlist(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Shows or hides the wait list.
-- Mapper:Info end
	setLibrary(zvx.LibraryParameter_ToggleWaitlist, 1)
end

-- {|Torvex template end|}