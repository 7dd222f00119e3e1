-- {|Torvex template version:1.00|}
-- {|Torvex template start|}
-- Event utilities: display, LED, turntable and player-state functions for handlers of engine
-- events. The wizard shows the "-- Mapper:Show" blocks of every "events_" script on its third
-- page as help; each block describes the function below it with an example call.
-- Display ids count from 0; a player id counts from 1 (nil means the active deck).

zvxLibUtils = {}
zvxLibUtils.oldSamplePos = {}
zvxLibUtils.oldBpm = {}
zvxLibUtils.oldBpmTimeStamp = {}
zvxLibUtils.oldBlinkPlayOnPauseTimeStamp = {}
zvxLibUtils.playLedIsOn = {}
zvxLibUtils.startMidiCh = 0

local LED_Cue = 0
local LED_Play = 0
-- Display refreshes of tempo and blinking, in seconds
local kRefreshInterval = 0.5

-- The deck's element: the active deck for nil, else playerId made active.
local function playerElement(playerId)
	if playerId == nil then
		playerId = InputLib.GetActivePlayer()
	else
		InputLib.SetActivePlayer(playerId)
	end
	return zvx.ID_Player1 + playerId - 1
end

local function getPlayer(playerId, parameter, element)
	return InputLib.GetScheduledParameter(playerElement(playerId), parameter, zvx.Scope_Global, element)
end

local function setPlayer(playerId, parameter, element, value)
	InputLib.ScheduleParameter(playerElement(playerId), parameter, zvx.Scope_Global, element, value, 0)
end

local function getDisplayPlayer(displayId, parameter)
	return InputLib.GetScheduledParameter(zvx.ID_Player1 + displayId, parameter, zvx.Scope_Global, 0)
end

local function display(displayId, action, value)
	InputLib.DisplayOut(displayId, action, value, zvxLibUtils.startMidiCh)
end

-- Mapper:Show
-- zvxLibUtils.RegisterControl(modelId, startMidiCh)
-- Registers the hardware model for LED and display output and sets it up.
-- Example: zvxLibUtils.RegisterControl(DN_HC4500, 1)
function zvxLibUtils.RegisterControl(modelId, startMidiCh)
	if startMidiCh > 0 then
		zvxLibUtils.startMidiCh = startMidiCh - 1
	else
		zvxLibUtils.startMidiCh = 0
	end
	InputLib.RegisterControl(modelId, startMidiCh)
	local channel = zvxLibUtils.startMidiCh
	if modelId == DN_S1200 or modelId == DN_S3700 then
		-- asks for the slider positions
		InputLib.SendMidi(0xB0 + channel, 0x4A, 0x3C)
	elseif modelId == DN_HD2500 or modelId == DN_HC4500 or modelId == DN_HS5500 then
		InputLib.SendMidi(0xB0 + channel, 0x4A, 0x3C)
		InputLib.SendMidi(0xB0 + channel + 1, 0x4A, 0x3C)
	end
	if modelId == DN_S1200 then
		LED_Cue = DNS1200_LED_Cue
		LED_Play = DNS1200_LED_Play
	elseif modelId == DN_S3700 then
		LED_Cue = DNS3700_LED_Cue
		LED_Play = DNS3700_LED_Play
	elseif modelId == DN_HD2500 then
		LED_Cue = DNHD2500_LED_Cue
		LED_Play = DNHD2500_LED_Play
	elseif modelId == DN_HC4500 then
		LED_Cue = DNHC4500_LED_Cue
		LED_Play = DNHC4500_LED_Play
	elseif modelId == DN_HS5500 then
		LED_Cue = DNHS5500_LED_Cue
		LED_Play = DNHS5500_LED_Play
	elseif modelId == DN_SC2000 then
		LED_Cue = DNSC2000_LED_Cue
		LED_Play = DNSC2000_LED_Play
	elseif modelId == DN_HC1000S then
		LED_Play = DNHC1000S_LED_Cue1
	elseif modelId == PCDJ_Dac3 then
		-- clears both sides of the display, then resets it (it sends its slider positions)
		InputLib.WriteHid(0x00, 0x99, 0x01, 0x00)
		InputLib.WriteHid(0x00, 0x99, 0x02, 0x00)
		InputLib.WriteHid(0x00, 0x99, 0x00, 0x00)
		LED_Cue = DAC3_LED_Cue
		LED_Play = DAC3_LED_Play
	end
end

-- Mapper:Show
-- zvxLibUtils.DisplayTitleArtist(displayId)
-- Shows the artist and title of the deck's track, or two empty rows.
-- Example: zvxLibUtils.DisplayTitleArtist(0)
function zvxLibUtils.DisplayTitleArtist(displayId)
	local track = InputLib.GetProperty(zvx.ID_Player1 + displayId, zvx.PlayerProperty_Track, zvx.Scope_Global, 0)
	local target = zvxLibUtils.startMidiCh + displayId
	if track == nil then
		zvxLibUtils.Text("", "", target)
	else
		zvxLibUtils.Text(track.Artist or "", track.Title or "", target)
	end
end

-- Mapper:Show
-- zvxLibUtils.DisplayTrackTime(displayId, showRemain, showScratch)
-- Shows the play time (or the remaining time) and the progress bar when the position changed.
-- Example: zvxLibUtils.DisplayTrackTime(0, true, false)
function zvxLibUtils.DisplayTrackTime(displayId, showRemain, showScratch)
	local position = getDisplayPlayer(displayId, zvx.PlayerParameter_Position) - zvx.PreZeroPosSize
	if zvxLibUtils.oldSamplePos[displayId] == position then
		return
	end
	zvxLibUtils.oldSamplePos[displayId] = position
	local length = getDisplayPlayer(displayId, zvx.PlayerParameter_TotalFrames) - zvx.PreZeroPosSize
	if position < 0 then
		position = 0
	end
	if length < 0 then
		length = 0
	end
	if showScratch then
		display(displayId, zvx.DispScratch, position)
	end
	local progress = 0
	if showRemain then
		position = length - position
		if length > 0 then
			progress = position / length * 100
		end
		display(displayId, zvx.DispProgBarInverted, progress)
	else
		if length > 0 then
			progress = position / length * 100
		end
		display(displayId, zvx.DispProgBarNormal, progress)
	end
	display(displayId, zvx.DispTime, position)
end

-- Mapper:Show
-- zvxLibUtils.DisplayPitch(displayId, value)
-- Shows a speed ratio (1.0 nominal) as the pitch in per cent.
-- Example: zvxLibUtils.DisplayPitch(0, Value)
function zvxLibUtils.DisplayPitch(displayId, value)
	display(displayId, zvx.DispPitch, (value - 1) * 100)
end

-- Mapper:Show
-- zvxLibUtils.DisplayBpm(displayId, timeStamp)
-- Shows the deck's tempo when it changed, at most twice a second.
-- Example: zvxLibUtils.DisplayBpm(0, timeStamp)
function zvxLibUtils.DisplayBpm(displayId, timeStamp)
	local last = zvxLibUtils.oldBpmTimeStamp[displayId + 1]
	if last ~= nil and timeStamp - last < kRefreshInterval then
		return
	end
	zvxLibUtils.oldBpmTimeStamp[displayId + 1] = timeStamp
	local bpm = getDisplayPlayer(displayId, zvx.PlayerParameter_Bpm)
	if zvxLibUtils.oldBpm[displayId] ~= bpm then
		zvxLibUtils.oldBpm[displayId] = bpm
		display(displayId, zvx.DispBpm, bpm)
	end
end

-- Mapper:Show
-- zvxLibUtils.DisplayBlinkPlayOnPause(displayId, timeStamp)
-- Blinks the play LED twice a second while the deck is paused.
-- Example: zvxLibUtils.DisplayBlinkPlayOnPause(0, timeStamp)
function zvxLibUtils.DisplayBlinkPlayOnPause(displayId, timeStamp)
	if getDisplayPlayer(displayId, zvx.PlayerParameter_PlayerIsPaused) ~= 1 then
		return
	end
	local last = zvxLibUtils.oldBlinkPlayOnPauseTimeStamp[displayId + 1]
	if last ~= nil and timeStamp - last < kRefreshInterval then
		return
	end
	zvxLibUtils.oldBlinkPlayOnPauseTimeStamp[displayId + 1] = timeStamp
	if zvxLibUtils.playLedIsOn[displayId + 1] then
		zvxLibUtils.playLedIsOn[displayId + 1] = false
		zvxLibUtils.LedOnOff(LED_Play, displayId, 0)
	else
		zvxLibUtils.playLedIsOn[displayId + 1] = true
		zvxLibUtils.LedOnOff(LED_Cue, displayId, 0)
		zvxLibUtils.LedOnOff(LED_Play, displayId, 1)
	end
end

-- Mapper:Show
-- zvxLibUtils.IsPlayerLoaded(playerId)
-- 1 when the deck holds a track.
-- Example: if zvxLibUtils.IsPlayerLoaded(1) == 1 then ... end
function zvxLibUtils.IsPlayerLoaded(playerId)
	return getPlayer(playerId, zvx.PlayerParameter_TrackIsLoaded, 0)
end

-- Mapper:Show
-- zvxLibUtils.PlayerCueCount(playerId)
-- The number of cues of the deck's track.
-- Example: local count = zvxLibUtils.PlayerCueCount(1)
function zvxLibUtils.PlayerCueCount(playerId)
	return getPlayer(playerId, zvx.PlayerParameter_CueCount, 0)
end

-- Mapper:Show
-- zvxLibUtils.PlayerGetActiveCue(playerId)
-- The index of the deck's active cue.
-- Example: local cue = zvxLibUtils.PlayerGetActiveCue(1)
function zvxLibUtils.PlayerGetActiveCue(playerId)
	return getPlayer(playerId, zvx.PlayerParameter_ActiveCue, 0)
end

-- Mapper:Show
-- zvxLibUtils.IsPlayerRunning(playerId)
-- 1 while the deck plays.
-- Example: if zvxLibUtils.IsPlayerRunning(nil) == 1 then ... end
function zvxLibUtils.IsPlayerRunning(playerId)
	return getPlayer(playerId, zvx.PlayerParameter_Run, 0)
end

-- Mapper:Show
-- zvxLibUtils.PlayerCueInUse(idx, playerId)
-- 1 when the cue memory idx of the deck holds a cue.
-- Example: zvxLibUtils.PlayerCueInUse(3, 1)
function zvxLibUtils.PlayerCueInUse(idx, playerId)
	return getPlayer(playerId, zvx.PlayerParameter_CueMemInUse, idx)
end

-- Mapper:Show
-- zvxLibUtils.SetSliderUnsynced(isUnsynced, playerId)
-- Frees the speed slider from the synced speed (1) or ties it to it (0).
-- Example: zvxLibUtils.SetSliderUnsynced(1, 2)
function zvxLibUtils.SetSliderUnsynced(isUnsynced, playerId)
	setPlayer(playerId, zvx.PlayerParameter_HL_Speed, 1, isUnsynced)
end

-- Mapper:Show
-- zvxLibUtils.IsSliderUnSynced(playerId)
-- 1 while the speed slider is free of the synced speed.
-- Example: zvxLibUtils.IsSliderUnSynced(2)
function zvxLibUtils.IsSliderUnSynced(playerId)
	return getPlayer(playerId, zvx.PlayerParameter_HL_Speed, 1)
end

-- Mapper:Show
-- zvxLibUtils.GetSliderSpeedUnsyncState(playerId)
-- The unsynced state of the speed slider, as IsSliderUnSynced.
-- Example: local state = zvxLibUtils.GetSliderSpeedUnsyncState(nil)
function zvxLibUtils.GetSliderSpeedUnsyncState(playerId)
	return getPlayer(playerId, zvx.PlayerParameter_HL_Speed, 1)
end

-- Mapper:Show
-- zvxLibUtils.LedOnOff(ledId, displayId, On)
-- Switches a LED on (On is 1) or off.
-- Example: zvxLibUtils.LedOnOff(DNHC4500_LED_Play, 0, 1)
function zvxLibUtils.LedOnOff(ledId, displayId, On)
	if On == 1 then
		display(displayId, zvx.LedOn, ledId)
	else
		display(displayId, zvx.LedOff, ledId)
	end
end

-- Mapper:Show
-- zvxLibUtils.LedBlink(ledId, displayId)
-- Makes a LED blink.
-- Example: zvxLibUtils.LedBlink(DNHC4500_LED_Cue, 0)
function zvxLibUtils.LedBlink(ledId, displayId)
	display(displayId, zvx.LedBlink, ledId)
end

-- Mapper:Show
-- zvxLibUtils.SymbolOnOff(symbolId, displayId, On)
-- Shows a display symbol (On is 1) or hides it.
-- Example: zvxLibUtils.SymbolOnOff(DNHC4500_DISP_Bpm, 0, 1)
function zvxLibUtils.SymbolOnOff(symbolId, displayId, On)
	if On == 1 then
		display(displayId, zvx.DispSymbolOn, symbolId)
	else
		display(displayId, zvx.DispSymbolOff, symbolId)
	end
end

-- Mapper:Show
-- zvxLibUtils.SymbolBlink(symbolId, displayId)
-- Makes a display symbol blink.
-- Example: zvxLibUtils.SymbolBlink(DNHC4500_DISP_Remain, 0)
function zvxLibUtils.SymbolBlink(symbolId, displayId)
	display(displayId, zvx.DispSymbolBlink, symbolId)
end

-- Mapper:Show
-- zvxLibUtils.TurnTableMotorOnOff(playerId, on)
-- Starts (1) or stops (0) the motor of a motorised turntable; stopping also ends motor scratching.
-- Example: zvxLibUtils.TurnTableMotorOnOff(1, 1)
function zvxLibUtils.TurnTableMotorOnOff(playerId, on)
	setPlayer(playerId, zvx.PlayerParameter_HL_JogControlMotorized, 2, on)
	if on == 0 then
		setPlayer(playerId, zvx.PlayerParameter_JogMotorizedScratchOn, 1, 0.0)
	end
end

-- Mapper:Show
-- zvxLibUtils.TurnTableMotorSpeed(playerId, speed)
-- Sets the turntable motor speed, 0.0 to 2.0 (1.0 nominal).
-- Example: zvxLibUtils.TurnTableMotorSpeed(1, 1.0)
function zvxLibUtils.TurnTableMotorSpeed(playerId, speed)
	setPlayer(playerId, zvx.PlayerParameter_HL_JogControlMotorized, 3, speed)
end

-- Mapper:Show
-- zvxLibUtils.TurnTableDirection(playerId, dir)
-- Sets the turntable direction: 0 forward, 1 reverse.
-- Example: zvxLibUtils.TurnTableDirection(1, 0)
function zvxLibUtils.TurnTableDirection(playerId, dir)
	setPlayer(playerId, zvx.PlayerParameter_HL_JogControlMotorized, 4, dir)
end

-- Mapper:Show
-- zvxLibUtils.TurnTableMotorStartDelay(playerId, on)
-- Switches the motor start delay on (1) or off (0).
-- Example: zvxLibUtils.TurnTableMotorStartDelay(1, 1)
function zvxLibUtils.TurnTableMotorStartDelay(playerId, on)
	setPlayer(playerId, zvx.PlayerParameter_HL_JogControlMotorized, 5, 1 - on)
end

-- Mapper:Show
-- zvxLibUtils.TurnTableEnableMotor(playerId, enable)
-- Enables (1) or disables (0) the motor control of the deck.
-- Example: zvxLibUtils.TurnTableEnableMotor(1, 1)
function zvxLibUtils.TurnTableEnableMotor(playerId, enable)
	setPlayer(playerId, zvx.PlayerParameter_HL_JogControlMotorized, 9, enable)
end

-- Mapper:Show
-- zvxLibUtils.Digit(idx, value, displayId)
-- Shows two digits (value -9 to 99) at position idx.
-- Example: zvxLibUtils.Digit(0, 12, 0)
function zvxLibUtils.Digit(idx, value, displayId)
	InputLib.DisplayOut(displayId, zvx.DispDigit, idx, value)
end

-- Mapper:Show
-- zvxLibUtils.TrackNum(value, displayId)
-- Shows a track number, -99 to 999 (-101 blank, -100 a line).
-- Example: zvxLibUtils.TrackNum(7, 0)
function zvxLibUtils.TrackNum(value, displayId)
	display(displayId, zvx.DispTrackNum, value)
end

-- Mapper:Show
-- zvxLibUtils.NormalProgress(value, displayId)
-- Shows the progress bar filled from the left, 0 to 100.
-- Example: zvxLibUtils.NormalProgress(50, 0)
function zvxLibUtils.NormalProgress(value, displayId)
	display(displayId, zvx.DispProgBarNormal, value)
end

-- Mapper:Show
-- zvxLibUtils.InvertedProgress(value, displayId)
-- Shows the progress bar filled from the right, 0 to 100.
-- Example: zvxLibUtils.InvertedProgress(50, 0)
function zvxLibUtils.InvertedProgress(value, displayId)
	display(displayId, zvx.DispProgBarInverted, value)
end

-- Mapper:Show
-- zvxLibUtils.Pitch(value, displayId)
-- Shows a pitch in per cent, -999.99 to 999.99.
-- Example: zvxLibUtils.Pitch(-2.5, 0)
function zvxLibUtils.Pitch(value, displayId)
	display(displayId, zvx.DispPitch, value)
end

-- Mapper:Show
-- zvxLibUtils.Bpm(value, displayId)
-- Shows a tempo, 0 to 999.99 BPM.
-- Example: zvxLibUtils.Bpm(128.0, 0)
function zvxLibUtils.Bpm(value, displayId)
	display(displayId, zvx.DispBpm, value)
end

-- Mapper:Show
-- zvxLibUtils.Time(value, displayId)
-- Shows a sample position in the track as a time.
-- Example: zvxLibUtils.Time(44100, 0)
function zvxLibUtils.Time(value, displayId)
	display(displayId, zvx.DispTime, value)
end

-- Mapper:Show
-- zvxLibUtils.Text(row1, row2, displayId)
-- Shows two rows of text.
-- Example: zvxLibUtils.Text("Hello", "World", 0)
function zvxLibUtils.Text(row1, row2, displayId)
	InputLib.DisplayOut(displayId, zvx.DispText, row1, 0)
	InputLib.DisplayOut(displayId, zvx.DispText, row2, 1)
end

-- Mapper:Show
-- zvxLibUtils.HelloWorld()
-- Shows a message box. The InputLib functions a script may call:
--   InputLib.ScheduleParameter(element, parameterId, scope, element, value, delay)
--   InputLib.GetScheduledParameter(element, parameterId, scope, element)
--   InputLib.SetProperty(element, propertyId, scope, element, value)
--   InputLib.GetProperty(element, propertyId, scope, element)
--   InputLib.SetActivePlayer(playerId), InputLib.GetActivePlayer()
--   InputLib.BitAnd(a, b), InputLib.BitOr(a, b), InputLib.BitXor(a, b), InputLib.BitLShift(a, bits)
--   InputLib.SendMidi(status, data1, data2), InputLib.WriteHid(byte, ...)
--   InputLib.DisplayOut(displayId, action, value, startMidiCh)
--   InputLib.RegisterControl(modelId, startMidiCh)
--   InputLib.AddListenEvent(type, element, id, scope, element), InputLib.RemoveListenEvent(...)
--   InputLib.TriggerUserEvent(name, parameter), InputLib.GetShiftKey()
--   InputLib.ShowMessageBox(text)
-- Example: zvxLibUtils.HelloWorld()
function zvxLibUtils.HelloWorld()
	InputLib.ShowMessageBox("Hello world")
end

-- {|Torvex template end|}