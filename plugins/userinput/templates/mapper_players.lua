-- {|Torvex template version:1.00|}
-- {|Torvex template start|}
-------------------------------------------------------
-- Section players: the functions of the three decks
-------------------------------------------------------

-- Engine events of the decks: name = {parameter or property, scope, element}
-- [Torvex events start]
-- OnPlayer_ActiveCue		= {zvx.PlayerParameter_ActiveCue, zvx.Scope_Global, 0}
-- OnPlayer_ActiveCueAndLoopMode		= {zvx.PlayerParameter_ActiveCueAndLoopMode, zvx.Scope_Global, 0}
-- OnPlayer_ActiveCueAndPosition		= {zvx.PlayerParameter_ActiveCueAndPosition, zvx.Scope_Global, 0}
-- OnPlayer_AddCueAtPosition		= {zvx.PlayerParameter_AddCueAtPosition, zvx.Scope_Global, 0}
-- OnPlayer_BeatSyncedRun		= {zvx.PlayerParameter_BeatSyncedRun, zvx.Scope_Global, 0}
-- OnPlayer_Cue		= {zvx.PlayerParameter_Cue, zvx.Scope_Global, 0}
-- OnPlayer_CueCount		= {zvx.PlayerParameter_CueCount, zvx.Scope_Global, 0}
-- OnPlayer_CueLength		= {zvx.PlayerParameter_CueLength, zvx.Scope_Global, 0}
-- OnPlayer_CuePlayMode		= {zvx.PlayerParameter_CuePlayMode, zvx.Scope_Global, 0}
-- OnPlayer_CuePosition		= {zvx.PlayerParameter_CuePosition, zvx.Scope_Global, 0}
-- OnPlayer_ClearCue		= {zvx.PlayerParameter_ClearCue, zvx.Scope_Global, 0}
-- OnPlayer_CopyActiveCueToIndex		= {zvx.PlayerParameter_CopyActiveCueToIndex, zvx.Scope_Global, 0}
-- OnPlayer_DeleteCueAtIndex		= {zvx.PlayerParameter_DeleteCueAtIndex, zvx.Scope_Global, 0}
-- OnPlayer_Direction		= {zvx.PlayerParameter_Direction, zvx.Scope_Global, 0}
-- OnPlayer_FilterAmplitude		= {zvx.PlayerParameter_FilterAmplitude, zvx.Scope_Global, 0}
-- OnPlayer_FilterAmplitudeHigh		= {zvx.PlayerParameter_FilterAmplitudeHigh, zvx.Scope_Global, 0}
-- OnPlayer_FilterAmplitudeMid		= {zvx.PlayerParameter_FilterAmplitudeMid, zvx.Scope_Global, 0}
-- OnPlayer_FilterBandWidth		= {zvx.PlayerParameter_FilterBandWidth, zvx.Scope_Global, 0}
-- OnPlayer_FilterFreq		= {zvx.PlayerParameter_FilterFreq, zvx.Scope_Global, 0}
-- OnPlayer_FilterFreqHigh		= {zvx.PlayerParameter_FilterFreqHigh, zvx.Scope_Global, 0}
-- OnPlayer_FilterFreqIdx		= {zvx.PlayerParameter_FilterFreqIdx, zvx.Scope_Global, 0}
-- OnPlayer_FilterFreqIdxHigh		= {zvx.PlayerParameter_FilterFreqIdxHigh, zvx.Scope_Global, 0}
-- OnPlayer_FilterFreqIdxMid		= {zvx.PlayerParameter_FilterFreqIdxMid, zvx.Scope_Global, 0}
-- OnPlayer_FilterFreqMid		= {zvx.PlayerParameter_FilterFreqMid, zvx.Scope_Global, 0}
-- OnPlayer_FilterType		= {zvx.PlayerParameter_FilterType, zvx.Scope_Global, 0}
-- OnPlayer_FilterWetLevel		= {zvx.PlayerParameter_FilterWetLevel, zvx.Scope_Global, 0}
-- OnPlayer_JogScratchModeOn		= {zvx.PlayerParameter_JogScratchModeOn, zvx.Scope_Global, 0}
-- OnPlayer_JogScratchOn		= {zvx.PlayerParameter_JogScratchOn, zvx.Scope_Global, 0}
-- OnPlayer_JogMotorAssistedScratchOn		= {zvx.PlayerParameter_JogScratchModeOn, zvx.Scope_Global, 1}
-- OnPlayer_JogMotorDirectScratchOn		= {zvx.PlayerParameter_JogMotorizedScratchOn, zvx.Scope_Global, 1}
-- OnPlayer_JumpBeatAndSetCue		= {zvx.PlayerParameter_JumpBeatAndSetCue, zvx.Scope_Global, 0}
-- OnPlayer_JumpBeatBack		= {zvx.PlayerParameter_JumpBeatBack, zvx.Scope_Global, 0}
-- OnPlayer_JumpBeatForward		= {zvx.PlayerParameter_JumpBeatForward, zvx.Scope_Global, 0}
-- OnPlayer_JumpToAutoCue		= {zvx.PlayerParameter_JumpToAutoCue, zvx.Scope_Global, 0}
-- OnPlayer_KeyScratchDisabled		= {zvx.PlayerParameter_KeyScratchDisabled, zvx.Scope_Global, 0}
-- OnPlayer_LoopEndAtCurrentPosition		= {zvx.PlayerParameter_LoopEndAtCurrentPosition, zvx.Scope_Global, 0}
-- OnPlayer_LoopStartAtCurrentPosition		= {zvx.PlayerParameter_LoopStartAtCurrentPosition, zvx.Scope_Global, 0}
-- OnPlayer_Make4BeatLoop		= {zvx.PlayerParameter_Make4BeatLoopCueAtCurrentPosition, zvx.Scope_Global, 0}
-- OnPlayer_MatchToPlayer		= {zvx.PlayerParameter_MatchToPlayer, zvx.Scope_Global, 0}
-- OnPlayer_MouseScratchOn		= {zvx.PlayerParameter_MouseScratchOn, zvx.Scope_Global, 0}
-- OnPlayer_MoveCueWithBeats		= {zvx.PlayerParameter_MoveCueWithBeats, zvx.Scope_Global, 0}
-- OnPlayer_MoveCueWithSamples		= {zvx.PlayerParameter_MoveCueWithSamples, zvx.Scope_Global, 0}
-- OnPlayer_OutputGainInDb		= {zvx.PlayerParameter_OutputGainInDb, zvx.Scope_Global, 0}
-- OnPlayer_Pitch		= {zvx.PlayerParameter_Pitch, zvx.Scope_Global, 0}
-- OnPlayer_PitchBend		= {zvx.PlayerParameter_PitchBend, zvx.Scope_Global, 0}
-- OnPlayer_PlayMode		= {zvx.PlayerParameter_PlayMode, zvx.Scope_Global, 0}
-- OnPlayer_Position		= {zvx.PlayerParameter_Position, zvx.Scope_Global, 0}
-- OnPlayer_PunchInCue		= {zvx.PlayerParameter_PunchInCue, zvx.Scope_Global, 0}
-- OnPlayer_QuantizeDisabled		= {zvx.PlayerParameter_QuantizeDisabled, zvx.Scope_Global, 0}
-- OnPlayer_ReLoop		= {zvx.PlayerParameter_ReLoop, zvx.Scope_Global, 0}
-- OnPlayer_ReSyncToMaster		= {zvx.PlayerParameter_ReSyncToMaster, zvx.Scope_Global, 0}
-- OnPlayer_Run		= {zvx.PlayerParameter_Run, zvx.Scope_Global, 0}
-- OnPlayer_ScratchInertia		= {zvx.PlayerParameter_ScratchInertia, zvx.Scope_Global, 0}
-- OnPlayer_ScratchMuteRev		= {zvx.PlayerParameter_ScratchMuteRev, zvx.Scope_Global, 0}
-- OnPlayer_StartBrake		= {zvx.PlayerParameter_StartBrake, zvx.Scope_Global, 0}
-- OnPlayer_StartDrag		= {zvx.PlayerParameter_StartDrag, zvx.Scope_Global, 0}
-- OnPlayer_Studder		= {zvx.PlayerParameter_Studder, zvx.Scope_Global, 0}
-- OnPlayer_StudderStep		= {zvx.PlayerParameter_StudderStep, zvx.Scope_Global, 0}
-- OnPlayer_SyncToMaster		= {zvx.PlayerParameter_SyncToMaster, zvx.Scope_Global, 0}
-- OnPlayer_Tempo		= {zvx.PlayerParameter_Tempo, zvx.Scope_Global, 0}
-- OnPlayer_TempoBend		= {zvx.PlayerParameter_TempoBend, zvx.Scope_Global, 0}
-- OnPlayer_TimeStretchEnabled		= {zvx.PlayerParameter_TimeStretchEnabled, zvx.Scope_Global, 0}
-- OnPlayer_TotalFrames		= {zvx.PlayerParameter_TotalFrames, zvx.Scope_Global, 0}
-- OnPlayer_TrackLoaded		= {zvx.PlayerProperty_NotifyToInputPlugins_LoadReady, zvx.Scope_Global, 0}
-- OnPlayer_TrackUnLoaded		= {zvx.PlayerProperty_NotifyToInputPlugins_PlayerUnloaded, zvx.Scope_Global, 0}
-- OnPlayer_Transpose		= {zvx.PlayerParameter_Transpose, zvx.Scope_Global, 0}
-- OnPlayer_TurnTableMotorOn		= {zvx.PlayerParameter_HL_JogControlMotorized, zvx.Scope_Global, 2}
-- OnPlayer_TurnTableSpeed		= {zvx.PlayerParameter_HL_JogControlMotorized, zvx.Scope_Global, 3}
-- OnPlayer_TurnTableMotorDirection		= {zvx.PlayerParameter_HL_JogControlMotorized, zvx.Scope_Global, 4}
-- OnPlayer_TurnTableDisableStartupDelay		= {zvx.PlayerParameter_HL_JogControlMotorized, zvx.Scope_Global, 5}
-- OnPlayer_TurnTableScratchOn		= {zvx.PlayerParameter_HL_JogControlMotorized, zvx.Scope_Global, 6}
-- OnPlayer_TurnTableScratchEnabled		= {zvx.PlayerParameter_HL_JogControlMotorized, zvx.Scope_Global, 9}
-- OnPlayer_VinylScratchOn		= {zvx.PlayerParameter_VinylScratchOn, zvx.Scope_Global, 0}
-- OnPlayer_VolumeSwitchEffect		= {zvx.PlayerParameter_VolumeSwitchEffect, zvx.Scope_Global, 0}
-- OnPlayer_VstByPass1		= {zvx.PlayerParameter_VstByPass1, zvx.Scope_Global, 0}
-- OnPlayer_VstByPass2		= {zvx.PlayerParameter_VstByPass2, zvx.Scope_Global, 0}
-- OnPlayer_VstEdit1		= {zvx.PlayerParameter_VstEdit1, zvx.Scope_Global, 0}
-- OnPlayer_VstEdit2		= {zvx.PlayerParameter_VstEdit2, zvx.Scope_Global, 0}
-- OnPlayer_VstSelect		= {zvx.PlayerParameter_VstSelect, zvx.Scope_Global, 0}
-- OnPlayer_HL_ActivatePlayer		= {zvx.PlayerParameter_HL_ActivePlayer, zvx.Scope_Global, 0}
-- OnPlayer_HL_ActivateMidiLayer		= {zvx.PlayerParameter_HL_ActiveMidiLayer, zvx.Scope_Global, 0}
-- OnPlayer_HL_AudioBrakeEffect		= {zvx.PlayerParameter_HL_AudioBrakeEffect, zvx.Scope_Global, 0}
-- OnPlayer_HL_AudioDumpEffect		= {zvx.PlayerParameter_HL_AudioDumpEffect, zvx.Scope_Global, 0}
-- OnPlayer_HL_BendPlus		= {zvx.PlayerParameter_HL_BendPlus, zvx.Scope_Global, 0}
-- OnPlayer_HL_BendMinus		= {zvx.PlayerParameter_HL_BendMinus, zvx.Scope_Global, 0}
-- OnPlayer_HL_ChangeLoopSizeInMilliSec		= {zvx.PlayerParameter_HL_ChangeLoopSizeInMilliSec, zvx.Scope_Global, 0}
-- OnPlayer_HL_ChangeLoopSizeInSteps		= {zvx.PlayerParameter_HL_ChangeLoopSizeInSteps, zvx.Scope_Global, 0}
-- OnPlayer_HL_CrateLoop		= {zvx.PlayerParameter_HL_CrateLoop, zvx.Scope_Global, 4}
-- OnPlayer_HL_Cue		= {zvx.PlayerParameter_HL_Cue, zvx.Scope_Global, 0}
-- OnPlayer_HL_DeleteHotCue		= {zvx.PlayerParameter_HL_DeleteHotCue, zvx.Scope_Global, 0}
-- OnPlayer_HL_ExitReloop		= {zvx.PlayerParameter_HL_ExitReloop, zvx.Scope_Global, 0}
-- OnPlayer_HL_FastForward		= {zvx.PlayerParameter_HL_FastForward, zvx.Scope_Global, 0}
-- OnPlayer_HL_FastReverse		= {zvx.PlayerParameter_HL_FastReverse, zvx.Scope_Global, 0}
-- OnPlayer_HL_JogScratchOnOff		= {zvx.PlayerParameter_HL_JogScratchOnOff, zvx.Scope_Global, 0}
-- OnPlayer_HL_JogFilterOnOff		= {zvx.PlayerParameter_HL_JogFilterOnOff, zvx.Scope_Global, 0}
-- OnPlayer_HL_JogWheelResolution		= {zvx.PlayerParameter_HL_JogWheelResolution, zvx.Scope_Global, 0}
-- OnPlayer_HL_JogBendModeOnOff		= {zvx.PlayerParameter_HL_JogBendModeOnOff, zvx.Scope_Global, 0}
-- OnPlayer_HL_JogBendStrength		= {zvx.PlayerParameter_HL_JogBendStrength, zvx.Scope_Global, 0}
-- OnPlayer_HL_LoopIn		= {zvx.PlayerParameter_HL_LoopIn, zvx.Scope_Global, 0}
-- OnPlayer_HL_LoopOut		= {zvx.PlayerParameter_HL_LoopOut, zvx.Scope_Global, 0}
-- OnPlayer_HL_MoveLoopInMilliSec		= {zvx.PlayerParameter_HL_MoveLoopInMilliSec, zvx.Scope_Global, 0}
-- OnPlayer_HL_MoveLoopInHalfBeats		= {zvx.PlayerParameter_HL_MoveLoopInHalfBeats, zvx.Scope_Global, 0}
-- OnPlayer_HL_PitchRange		= {zvx.PlayerParameter_HL_PitchRange, zvx.Scope_Global, 0}
-- OnPlayer_HL_Pitch		= {zvx.PlayerParameter_HL_Pitch, zvx.Scope_Global, 0}
-- OnPlayer_HL_Play		= {zvx.PlayerParameter_HL_Play, zvx.Scope_Global, 0}
-- OnPlayer_HL_SliderUnSynced		= {zvx.PlayerParameter_HL_Speed, zvx.Scope_Global, 1}
-- OnPlayer_HL_Speed		= {zvx.PlayerParameter_HL_Speed, zvx.Scope_Global, 0}
-- OnPlayer_HL_TempoRange		= {zvx.PlayerParameter_HL_TempoRange, zvx.Scope_Global, 0}
-- OnPlayer_HL_Tempo		= {zvx.PlayerParameter_HL_Tempo, zvx.Scope_Global, 0}
-- OnPlayer_HL_TriggerHotCue		= {zvx.PlayerParameter_HL_TriggerHotCue, zvx.Scope_Global, 0}
-- [Torvex events end]

-- A script with the extension "lua" and the prefix "mapper_" is parsed for functions;
-- the word "section_" names the section.
section_players = {}

-- The deck a function works on: the active deck for nil, else playerId (1 to 3), made active.
local function resolvePlayer(playerId)
	if playerId == nil then
		return InputLib.GetActivePlayer()
	end
	InputLib.SetActivePlayer(playerId)
	return playerId
end

local function getParam(player, parameter, element)
	return InputLib.GetScheduledParameter(zvx.ID_Player1 + player - 1, parameter, zvx.Scope_Global, element)
end

local function setParam(player, parameter, element, value)
	InputLib.ScheduleParameter(zvx.ID_Player1 + player - 1, parameter, zvx.Scope_Global, element, value, 0)
end

-- -1 for a missing value, a release when checkDownState is true, or an empty deck; else the deck.
local function checkLoadedAndButtonDown(paramValue, playerId, checkDownState)
	if paramValue == nil or (checkDownState and paramValue == 0) then
		return -1
	end
	local player = resolvePlayer(playerId)
	if getParam(player, zvx.PlayerParameter_TrackIsLoaded, 0) == 0 then
		return -1
	end
	return player
end

local function isRunning(player)
	return getParam(player, zvx.PlayerParameter_Run, 0) == 1
end

local function writeValue(paramValue, playerId, parameter, element, factor)
	if paramValue == nil then
		return
	end
	setParam(resolvePlayer(playerId), parameter, element, paramValue * factor)
end

-- On a press: 1 minus the current value.
local function toggle(paramValue, playerId, parameter, element)
	if paramValue == nil or paramValue == 0 then
		return
	end
	local player = resolvePlayer(playerId)
	setParam(player, parameter, element, 1 - getParam(player, parameter, element))
end

local function filterTypeOf(player)
	return getParam(player, zvx.PlayerParameter_FilterType, 0)
end

-- On a press: the filter type, or none when it already is that type.
local function switchFilter(paramValue, playerId, filterType)
	if paramValue == nil or paramValue == 0 then
		return
	end
	local player = resolvePlayer(playerId)
	if filterTypeOf(player) == filterType then
		setParam(player, zvx.PlayerParameter_FilterType, 0, zvx.NoFilter)
	else
		setParam(player, zvx.PlayerParameter_FilterType, 0, filterType)
	end
end

-- The element a filter setting is written at: the filter type for the plain setting while a
-- filter is on, the tone control for its Mid and High settings; nil when it does not apply.
local function filterElement(player, toneControlOnly)
	local filterType = filterTypeOf(player)
	if toneControlOnly then
		if filterType == zvx.Eq3Band then
			return zvx.Eq3Band
		end
		return nil
	end
	if filterType ~= zvx.NoFilter then
		return filterType
	end
	return nil
end

local function setFilterValue(paramValue, playerId, parameter, toneControlOnly, offset, scale)
	if paramValue == nil then
		return
	end
	local player = resolvePlayer(playerId)
	local element = filterElement(player, toneControlOnly)
	if element ~= nil then
		setParam(player, parameter, element, offset + scale * paramValue)
	end
end

-- current + step * scale, written only from low to high.
local function stepFilterValue(paramValue, playerId, parameter, toneControlOnly, scale, low, high)
	if paramValue == nil then
		return
	end
	local player = resolvePlayer(playerId)
	local element = filterElement(player, toneControlOnly)
	if element == nil then
		return
	end
	local value = getParam(player, parameter, element) + paramValue * scale
	if value >= low and value <= high then
		setParam(player, parameter, element, value)
	end
end

-- Pitch, or tempo while time-stretching, by steps of 0.1 per cent of the range.
local function doStepSpeed(playerId, step)
	local player = resolvePlayer(playerId)
	local parameter = zvx.PlayerParameter_HL_Pitch
	if getParam(player, zvx.PlayerParameter_TimeStretchEnabled, 0) == 1 then
		parameter = zvx.PlayerParameter_HL_Tempo
	end
	local value = getParam(player, parameter, 0) + step * 0.001
	if value >= -1.0 and value <= 1.0 then
		setParam(player, parameter, 0, value)
	end
end

local function doSetPlayerTranspose(paramValue, playerId, step)
	if paramValue == nil then
		return
	end
	local player = resolvePlayer(playerId)
	if step == nil then
		setParam(player, zvx.PlayerParameter_Transpose, 0, paramValue * 24)
		return
	end
	if paramValue == 0 then
		return
	end
	local value = getParam(player, zvx.PlayerParameter_Transpose, 0) + step
	if value > 24 then
		value = 24
	elseif value < -24 then
		value = -24
	end
	setParam(player, zvx.PlayerParameter_Transpose, 0, value)
end

-- While the deck runs: the jump parameter held for the press; stopped: a jump that sets the cue.
local function jumpBeat(paramValue, playerId, parameter, amount, signedAmount)
	local player = checkLoadedAndButtonDown(paramValue, playerId, false)
	if player == -1 then
		return
	end
	if isRunning(player) then
		if paramValue ~= 0 then
			setParam(player, parameter, 0, amount)
		else
			setParam(player, parameter, 0, 0)
		end
	elseif paramValue ~= 0 then
		setParam(player, zvx.PlayerParameter_JumpBeatAndSetCue, 0, signedAmount)
	end
end

local function matchToPlayer(paramValue, playerId, target)
	local player = checkLoadedAndButtonDown(paramValue, playerId, true)
	if player ~= -1 then
		setParam(player, zvx.PlayerParameter_MatchToPlayer, 1, target)
	end
end

local function pressed(paramValue)
	return paramValue ~= nil and paramValue ~= 0
end

function section_players.AppStarted()
	for player = 1, 3 do
		setParam(player, zvx.PlayerParameter_ScratchInertia, 0, 1.0)
	end
end

function section_players.OnIdle(InstanceId, timeStamp)
end

-- The functions a control can be assigned to
-- Mapper:DirectConnect section_players.ActivatePlayer1,zvx.PlayerParameter_HL_ActivePlayer,zvx.Scope_Global,0,0.0
function section_players.ActivatePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Makes deck 1 the active deck.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.ActivatePlayer2,zvx.PlayerParameter_HL_ActivePlayer,zvx.Scope_Global,0,1.0
function section_players.ActivatePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Makes deck 2 the active deck.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.ActivatePlayer3,zvx.PlayerParameter_HL_ActivePlayer,zvx.Scope_Global,0,2.0
function section_players.ActivatePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Makes deck 3 the active deck.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.ActivateMidiLayer1,zvx.PlayerParameter_HL_ActiveMidiLayer,zvx.Scope_Global,0,0.0
function section_players.ActivateMidiLayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Selects MIDI layer 1.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.ActivateMidiLayer2,zvx.PlayerParameter_HL_ActiveMidiLayer,zvx.Scope_Global,0,1.0
function section_players.ActivateMidiLayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Selects MIDI layer 2.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.ActivateMidiLayer3,zvx.PlayerParameter_HL_ActiveMidiLayer,zvx.Scope_Global,0,2.0
function section_players.ActivateMidiLayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Selects MIDI layer 3.
-- Mapper:Info end
end

function section_players.AudioEffectBrake(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Brakes the deck like a turntable.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_AudioBrakeEffect, 0, 1)
end

function section_players.AudioEffectDump(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Dump effect while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_AudioDumpEffect, 0, 1)
end

function section_players.BendPlusAutoIncSlow(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends up, growing slowly while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendPlus, 1, 1)
end

function section_players.BendMinusAutoIncSlow(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends down, growing slowly while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendMinus, 1, 1)
end

function section_players.BendPlusAutoIncMedium(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends up, growing at medium speed while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendPlus, 3, 1)
end

function section_players.BendMinusAutoIncMedium(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends down, growing at medium speed while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendMinus, 3, 1)
end

function section_players.BendPlusAutoIncFast(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends up, growing fast while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendPlus, 7, 1)
end

function section_players.BendMinusAutoIncFast(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends down, growing fast while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendMinus, 7, 1)
end

function section_players.BendPlusStatic(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends up by a fixed amount while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendPlus, 0, 1)
end

function section_players.BendMinusStatic(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bends down by a fixed amount while held.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_BendMinus, 0, 1)
end

function section_players.ChangeLoopSizeWithOneMilliSec(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Changes the loop size by 1 ms per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ChangeLoopSizeInMilliSec, 1, 1)
end

function section_players.ChangeLoopSizeWithFiveMilliSec(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Changes the loop size by 5 ms per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ChangeLoopSizeInMilliSec, 5, 1)
end

function section_players.ChangeLoopSizeWithTenMilliSec(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Changes the loop size by 10 ms per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ChangeLoopSizeInMilliSec, 10, 1)
end

function section_players.ChangeLoopSize2XorDiv2(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Doubles (positive steps) or halves (negative steps) the loop.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ChangeLoopSizeInSteps, 1, 1)
end

function section_players.ChangeLoopSize2X(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Doubles the loop size.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ChangeLoopSizeInSteps, 1, 1)
end

function section_players.ChangeLoopSizeDiv2(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Halves the loop size.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ChangeLoopSizeInSteps, 1, -1)
end

function section_players.CrateLoopFourBeatsLong(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Creates a loop of 4 beats.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_CrateLoop, 4, 1)
end

function section_players.CrateLoopEightBeatsLong(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Creates a loop of 8 beats.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_CrateLoop, 8, 1)
end

function section_players.CrateLoopSixteenBeatsLong(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Creates a loop of 16 beats.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_CrateLoop, 16, 1)
end

-- Mapper:DirectConnect section_players.Cue,zvx.PlayerParameter_HL_Cue,zvx.Scope_Global,0
function section_players.Cue(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Cue button of the deck.
-- Mapper:Info end
end

function section_players.DecreaseSpeed(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the speed by 0.5 per cent of the range.
-- Mapper:Info end
	if pressed(paramValue) then
		doStepSpeed(playerId, -5)
	end
end

function section_players.DecreaseTranspose(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Transposes down by a semitone.
-- Mapper:Info end
	doSetPlayerTranspose(paramValue, playerId, -1)
end

-- Mapper:DirectConnect section_players.DeleteHotCue0,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,0
function section_players.DeleteHotCue0(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 0.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue1,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,1
function section_players.DeleteHotCue1(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 1.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue2,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,2
function section_players.DeleteHotCue2(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 2.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue3,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,3
function section_players.DeleteHotCue3(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 3.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue4,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,4
function section_players.DeleteHotCue4(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 4.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue5,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,5
function section_players.DeleteHotCue5(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 5.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue6,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,6
function section_players.DeleteHotCue6(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 6.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue7,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,7
function section_players.DeleteHotCue7(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 7.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue8,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,8
function section_players.DeleteHotCue8(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 8.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue9,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,9
function section_players.DeleteHotCue9(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 9.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.DeleteHotCue10,zvx.PlayerParameter_HL_DeleteHotCue,zvx.Scope_Global,10
function section_players.DeleteHotCue10(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Deletes hot cue 10.
-- Mapper:Info end
end

function section_players.ExitReloop(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Leaves the loop, or enters it again.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_ExitReloop, 0, 1)
end

function section_players.FastForward(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Fast forward while held; a tap jumps ahead.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_FastForward, 0, 1)
end

function section_players.FastReverse(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Fast reverse while held; a tap jumps back.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_FastReverse, 0, 1)
end

function section_players.FilterKillHighOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Kills the high band, or brings it back.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_FilterKillHigh, 0)
end

function section_players.FilterKillLowOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Kills the low band, or brings it back.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_FilterKillLow, 0)
end

function section_players.FilterKillMidOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Kills the mid band, or brings it back.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_FilterKillMid, 0)
end

function section_players.FilterLoShelfOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the low shelf filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.LowShelf)
end

function section_players.FilterHighShelfOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the high shelf filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.HighShelf)
end

function section_players.FilterLoPassOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the low pass filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.LowPass)
end

function section_players.FilterHighPassOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the high pass filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.HighPass)
end

function section_players.FilterEqOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the equaliser filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.Eq)
end

function section_players.FilterBandPassOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the band pass filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.BandPass)
end

function section_players.FilterToneControlOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the tone control filter on, or the filter off.
-- Mapper:Info end
	switchFilter(paramValue, playerId, zvx.Eq3Band)
end

function section_players.FilterAmplitude(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Amplitude of the filter, -16 to +16 dB.
-- Mapper:Info end
	setFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterAmplitude, false, -16, 32)
end

function section_players.FilterAmplitudeMid(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Amplitude of the mid band of the tone control, -16 to +16 dB.
-- Mapper:Info end
	setFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterAmplitudeMid, true, -16, 32)
end

function section_players.FilterAmplitudeHigh(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Amplitude of the high band of the tone control, -16 to +16 dB.
-- Mapper:Info end
	setFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterAmplitudeHigh, true, -16, 32)
end

function section_players.FilterFreq(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Frequency of the filter.
-- Mapper:Info end
	setFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterFreqIdx, false, 1, 119)
end

function section_players.FilterFreqMid(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Frequency of the mid band of the tone control.
-- Mapper:Info end
	setFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterFreqIdxMid, true, 1, 119)
end

function section_players.FilterFreqHigh(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Frequency of the high band of the tone control.
-- Mapper:Info end
	setFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterFreqIdxHigh, true, 1, 119)
end

function section_players.FilterStepAmplitude(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the amplitude of the filter by 0.5 dB.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterAmplitude, false, 0.5, -15.4, 15.4)
end

function section_players.FilterStepAmplitudeMid(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the amplitude of the mid band of the tone control by 0.5 dB.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterAmplitudeMid, true, 0.5, -15.4, 15.4)
end

function section_players.FilterStepAmplitudeHigh(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the amplitude of the high band of the tone control by 0.5 dB.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterAmplitudeHigh, true, 0.5, -15.4, 15.4)
end

function section_players.FilterStepBandWidth(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the band width of the tone control.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterBandWidth, true, 0.05, 0.1, 10.0)
end

function section_players.FilterStepFreq(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the frequency of the filter.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterFreqIdx, false, 1, 1, 119)
end

function section_players.FilterStepFreqMid(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the frequency of the mid band of the tone control.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterFreqIdxMid, true, 1, 1, 119)
end

function section_players.FilterStepFreqHigh(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the frequency of the high band of the tone control.
-- Mapper:Info end
	stepFilterValue(paramValue, playerId, zvx.PlayerParameter_FilterFreqIdxHigh, true, 1, 1, 119)
end

function section_players.FilterStepWet(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the wet level of the filter by 0.04.
-- Mapper:Info end
	if paramValue == nil then
		return
	end
	local player = resolvePlayer(playerId)
	local element = filterElement(player, false)
	if element == nil then
		return
	end
	local value = getParam(player, zvx.PlayerParameter_FilterWetLevel, element) + paramValue * 0.04
	-- a step that just passes an end stops at it
	if value > 0 and value < 0.04 then
		value = 0
	elseif value > 1 and value < 1.04 then
		value = 1
	end
	if value >= 0 and value <= 1 then
		setParam(player, zvx.PlayerParameter_FilterWetLevel, element, value)
	end
end

function section_players.IncreaseSpeed(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the speed by 0.5 per cent of the range.
-- Mapper:Info end
	if pressed(paramValue) then
		doStepSpeed(playerId, 5)
	end
end

function section_players.IncreaseTranspose(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Transposes up by a semitone.
-- Mapper:Info end
	doSetPlayerTranspose(paramValue, playerId, 1)
end

function section_players.JogBendModeOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the jog wheel between bend and its other mode.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_HL_JogBendModeOnOff, 0)
end

-- Mapper:DirectConnect section_players.JogControlLevel0,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,0
function section_players.JogControlLevel0(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 0.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel1,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,1
function section_players.JogControlLevel1(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 1.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel2,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,2
function section_players.JogControlLevel2(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 2.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel3,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,3
function section_players.JogControlLevel3(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 3.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel4,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,4
function section_players.JogControlLevel4(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 4.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel5,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,5
function section_players.JogControlLevel5(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 5.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel6,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,6
function section_players.JogControlLevel6(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 6.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogControlLevel7,zvx.PlayerParameter_HL_JogControl,zvx.Scope_Global,7
function section_players.JogControlLevel7(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Jog wheel at control level 7.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogMotorVinyl,zvx.PlayerParameter_HL_JogControlMotorized,zvx.Scope_Global,0
function section_players.JogMotorVinyl(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Motorised jog wheel in vinyl mode.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogMotorPlatter,zvx.PlayerParameter_HL_JogControlMotorized,zvx.Scope_Global,1
function section_players.JogMotorPlatter(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Motorised jog wheel in platter mode.
-- Mapper:Info end
end

function section_players.JogMuteOnReverse(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Mutes the sound while the jog wheel turns backwards.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_ScratchMuteRev, 0, 1)
end

function section_players.JogFilterNone(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: None.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 0, 1)
end

function section_players.JogFilterLowShelf(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: LowShelf.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 1, 1)
end

function section_players.JogFilterHighShelf(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: HighShelf.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 2, 1)
end

function section_players.JogFilterLowPass(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: LowPass.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 3, 1)
end

function section_players.JogFilterHighPass(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: HighPass.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 4, 1)
end

function section_players.JogFilterEqBand(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: EqBand.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 5, 1)
end

function section_players.JogFilterBandPass(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: BandPass.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 6, 1)
end

function section_players.JogFilterToneControl(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- The jog wheel drives the filter: ToneControl.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_JogFilterOnOff, 7, 1)
end

-- Mapper:DirectConnect section_players.JogScratchOnOff,zvx.PlayerParameter_HL_JogScratchOnOff,zvx.Scope_Global,0
function section_players.JogScratchOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Jog wheel scratches while the value is 1.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogScratchOff,zvx.PlayerParameter_HL_JogScratchOnOff,zvx.Scope_Global,0,0.0
function section_players.JogScratchOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Jog wheel stops scratching.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.JogScratchOn,zvx.PlayerParameter_HL_JogScratchOnOff,zvx.Scope_Global,0,1.0
function section_players.JogScratchOn(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Jog wheel scratches.
-- Mapper:Info end
end

function section_players.JogToggleMotorStartDelay(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the motor start delay of a motorised jog wheel.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_HL_JogControlMotorized, 5)
end

function section_players.JumpBeatBack(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Jumps a beat back; a stopped deck moves its cue.
-- Mapper:Info end
	jumpBeat(paramValue, playerId, zvx.PlayerParameter_JumpBeatBack, 1.0, -1.0)
end

function section_players.JumpBeatForward(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Jumps a beat forward; a stopped deck moves its cue.
-- Mapper:Info end
	jumpBeat(paramValue, playerId, zvx.PlayerParameter_JumpBeatForward, 1.0, 1.0)
end

function section_players.JumpHalfBeatBack(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Jumps half a beat back; a stopped deck moves its cue.
-- Mapper:Info end
	jumpBeat(paramValue, playerId, zvx.PlayerParameter_JumpBeatBack, 0.5, -0.5)
end

function section_players.JumpHalfBeatForward(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Jumps half a beat forward; a stopped deck moves its cue.
-- Mapper:Info end
	jumpBeat(paramValue, playerId, zvx.PlayerParameter_JumpBeatForward, 0.5, 0.5)
end

function section_players.Load(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Loads the selected track onto a deck that is not playing.
-- Mapper:Info end
	if not pressed(paramValue) then
		return
	end
	local player = resolvePlayer(playerId)
	if isRunning(player) then
		return
	end
	local track = InputLib.GetProperty(zvx.ID_Library, zvx.LibraryProperty_SelectedTrackFromWaitlistOrTrackList, zvx.Scope_Global, 0)
	-- with nothing selected the deck keeps its track
	if track ~= nil then
		InputLib.SetProperty(zvx.ID_Player1 + player - 1, zvx.PlayerProperty_Track, zvx.Scope_Global, 0, track)
	end
end

function section_players.LoopIn(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the loop start.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_LoopIn, 0, 1)
end

function section_players.LoopOut(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the loop end.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_LoopOut, 0, 1)
end

function section_players.MatchToPlayer1(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the deck to deck 1.
-- Mapper:Info end
	matchToPlayer(paramValue, playerId, 1)
end

function section_players.MatchToPlayer2(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the deck to deck 2.
-- Mapper:Info end
	matchToPlayer(paramValue, playerId, 2)
end

function section_players.MatchToPlayer3(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the deck to deck 3.
-- Mapper:Info end
	matchToPlayer(paramValue, playerId, 3)
end

function section_players.MatchToRunningPlayer(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the deck to the first other deck that runs.
-- Mapper:Info end
	if not pressed(paramValue) then
		return
	end
	local player = resolvePlayer(playerId)
	local target = 1
	if player == 1 then
		target = 2
	end
	for other = 1, 3 do
		if other ~= player and isRunning(other) then
			target = other
			break
		end
	end
	setParam(player, zvx.PlayerParameter_MatchToPlayer, 1, target)
end

function section_players.MoveLoopOneMilliSec(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Moves the loop by 1 ms per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_MoveLoopInMilliSec, 1, 1)
end

function section_players.MoveLoopFiveMilliSec(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Moves the loop by 5 ms per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_MoveLoopInMilliSec, 5, 1)
end

function section_players.MoveLoopOneHalfBeat(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Moves the loop by half a beat per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_MoveLoopInHalfBeats, 1, 1)
end

function section_players.MoveLoopOneBeat(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Moves the loop by a beat per step.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_MoveLoopInHalfBeats, 2, 1)
end

function section_players.PitchRange4(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the pitch range to 4 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_PitchRange, 0, 0.04)
end

function section_players.PitchRange8(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the pitch range to 8 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_PitchRange, 0, 0.08)
end

function section_players.PitchRange16(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the pitch range to 16 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_PitchRange, 0, 0.16)
end

function section_players.PitchRange24(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the pitch range to 24 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_PitchRange, 0, 0.24)
end

function section_players.PitchRange50(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the pitch range to 50 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_PitchRange, 0, 0.5)
end

function section_players.PitchRange100(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the pitch range to 100 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_PitchRange, 0, 1.0)
end

-- Mapper:DirectConnect section_players.Pitch,zvx.PlayerParameter_HL_Pitch,zvx.Scope_Global,0
function section_players.Pitch(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: SliderWithCenter, Slider
-- Pitch over the set range, -1 to +1.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.Play,zvx.PlayerParameter_HL_Play,zvx.Scope_Global,0
function section_players.Play(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Play button of the deck.
-- Mapper:Info end
end

function section_players.ResetPitchToZero(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets pitch to zero.
-- Mapper:Info end
	if pressed(paramValue) then
		setParam(resolvePlayer(playerId), zvx.PlayerParameter_HL_Pitch, 0, 0)
	end
end

function section_players.ResetSpeedToZero(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets speed to zero.
-- Mapper:Info end
	if pressed(paramValue) then
		setParam(resolvePlayer(playerId), zvx.PlayerParameter_HL_Speed, 0, 0)
	end
end

function section_players.ResetTempoToZero(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets tempo to zero.
-- Mapper:Info end
	if pressed(paramValue) then
		setParam(resolvePlayer(playerId), zvx.PlayerParameter_HL_Tempo, 0, 0)
	end
end

function section_players.ResetTranposeToZero(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets transpose to zero.
-- Mapper:Info end
	if pressed(paramValue) then
		setParam(resolvePlayer(playerId), zvx.PlayerParameter_Transpose, 0, 0)
	end
end

function section_players.ReTriggFromCue(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- In stutter mode: plays again from the cue.
-- Mapper:Info end
	local player = checkLoadedAndButtonDown(paramValue, playerId, true)
	if player ~= -1 and getParam(player, zvx.PlayerParameter_Studder, 0) == 1.0 then
		setParam(player, zvx.PlayerParameter_PitchFadeStep, 0, 0)
		setParam(player, zvx.PlayerParameter_Position, 0, getParam(player, zvx.PlayerParameter_CuePosition, 0))
		setParam(player, zvx.PlayerParameter_Run, 0, 1)
	end
end

function section_players.SetFilterKillHigh(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Kills the high band while the value is 1.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_FilterKillHigh, 0, 1)
end

function section_players.SetFilterKillLow(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Kills the low band while the value is 1.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_FilterKillLow, 0, 1)
end

function section_players.SetFilterKillMid(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Kills the mid band while the value is 1.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_FilterKillMid, 0, 1)
end

function section_players.SetSliderSpeedToUnSynced(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Frees the speed slider from the synced speed.
-- Mapper:Info end
	if paramValue ~= nil then
		setParam(resolvePlayer(playerId), zvx.PlayerParameter_HL_Speed, 1, 1.0)
	end
end

-- Mapper:DirectConnect section_players.SetSpeedUsingRange100Percent,zvx.PlayerParameter_HL_Speed,zvx.Scope_Global,2
function section_players.SetSpeedUsingRange100Percent(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: SliderWithCenter, Slider
-- Speed over the whole range, ignoring the set range.
-- Mapper:Info end
end

function section_players.SetTranspose(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Transposes by -24 to +24 semitones.
-- Mapper:Info end
	doSetPlayerTranspose(paramValue, playerId, nil)
end

-- Mapper:DirectConnect section_players.Speed,zvx.PlayerParameter_HL_Speed,zvx.Scope_Global,0
function section_players.Speed(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: SliderWithCenter, Slider
-- Speed over the set range, -1 to +1.
-- Mapper:Info end
end

function section_players.StepActiveCue(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the active cue; never below the first.
-- Mapper:Info end
	if paramValue == nil then
		return
	end
	local player = resolvePlayer(playerId)
	local cue = getParam(player, zvx.PlayerParameter_ActiveCue, 0) + paramValue
	if cue >= 0 then
		setParam(player, zvx.PlayerParameter_ActiveCue, 0, cue)
	end
end

function section_players.StepSpeed(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the speed by 0.1 per cent of the range per step.
-- Mapper:Info end
	if pressed(paramValue) then
		doStepSpeed(playerId, paramValue)
	end
end

function section_players.StepTranspose(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Transposes by a semitone per step.
-- Mapper:Info end
	doSetPlayerTranspose(paramValue, playerId, paramValue)
end

function section_players.TempoRange4(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the tempo range to 4 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_TempoRange, 0, 0.04)
end

function section_players.TempoRange8(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the tempo range to 8 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_TempoRange, 0, 0.08)
end

function section_players.TempoRange16(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the tempo range to 16 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_TempoRange, 0, 0.16)
end

function section_players.TempoRange24(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the tempo range to 24 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_TempoRange, 0, 0.24)
end

function section_players.TempoRange50(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the tempo range to 50 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_TempoRange, 0, 0.5)
end

function section_players.TempoRange100(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sets the tempo range to 100 per cent.
-- Mapper:Info end
	writeValue(paramValue, playerId, zvx.PlayerParameter_HL_TempoRange, 0, 1.0)
end

-- Mapper:DirectConnect section_players.Tempo,zvx.PlayerParameter_HL_Tempo,zvx.Scope_Global,0
function section_players.Tempo(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: SliderWithCenter, Slider
-- Tempo over the set range, -1 to +1.
-- Mapper:Info end
end

function section_players.TimeStretchOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches time-stretching on or off.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_TimeStretchEnabled, 0)
end

function section_players.ToggleLockToMaster(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Locks the deck to the master tempo, or frees it.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_SyncToMaster, 0)
end

function section_players.TogglePlayDirection(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Reverses the play direction of a running deck.
-- Mapper:Info end
	local player = checkLoadedAndButtonDown(paramValue, playerId, true)
	if player ~= -1 and isRunning(player) then
		setParam(player, zvx.PlayerParameter_Direction, 0, -1 * getParam(player, zvx.PlayerParameter_Direction, 0))
	end
end

function section_players.ToggleQuantizeMode(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches quantizing on or off.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_QuantizeDisabled, 0)
end

function section_players.ToggleScratchInertia(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches scratch inertia on or off.
-- Mapper:Info end
	if not pressed(paramValue) then
		return
	end
	local player = resolvePlayer(playerId)
	if getParam(player, zvx.PlayerParameter_ScratchInertia, 0) > 0 then
		setParam(player, zvx.PlayerParameter_ScratchInertia, 0, 0.0)
	else
		setParam(player, zvx.PlayerParameter_ScratchInertia, 0, 1.0)
	end
end

function section_players.ToggleVinylMode(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches vinyl control on or off.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_VinylScratchOn, 0)
end

-- Mapper:DirectConnect section_players.TriggerHotCue0,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,0
function section_players.TriggerHotCue0(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 0.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue1,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,1
function section_players.TriggerHotCue1(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 1.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue2,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,2
function section_players.TriggerHotCue2(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 2.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue3,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,3
function section_players.TriggerHotCue3(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 3.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue4,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,4
function section_players.TriggerHotCue4(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 4.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue5,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,5
function section_players.TriggerHotCue5(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 5.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue6,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,6
function section_players.TriggerHotCue6(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 6.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue7,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,7
function section_players.TriggerHotCue7(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 7.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue8,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,8
function section_players.TriggerHotCue8(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 8.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue9,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,9
function section_players.TriggerHotCue9(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 9.
-- Mapper:Info end
end

-- Mapper:DirectConnect section_players.TriggerHotCue10,zvx.PlayerParameter_HL_TriggerHotCue,zvx.Scope_Global,10
function section_players.TriggerHotCue10(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Triggers hot cue 10.
-- Mapper:Info end
end

function section_players.UnLoad(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Unloads a deck that is not playing.
-- Mapper:Info end
	if not pressed(paramValue) then
		return
	end
	local player = resolvePlayer(playerId)
	if not isRunning(player) then
		InputLib.SetProperty(zvx.ID_Player1 + player - 1, zvx.PlayerProperty_Track, zvx.Scope_Global, 0, nil)
	end
end

function section_players.Vst1EffectOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bypasses the first VST effect, or brings it back.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_VstByPass1, 0)
end

function section_players.Vst2EffectOnOff(paramValue, playerId) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Bypasses the second VST effect, or brings it back.
-- Mapper:Info end
	toggle(paramValue, playerId, zvx.PlayerParameter_VstByPass2, 0)
end

-- {|Torvex template end|}