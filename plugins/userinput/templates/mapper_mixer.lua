-- {|Torvex template version:1.01|}
-- {|Torvex template start|}
-------------------------------------------------------
-- Section mixer: volumes, crossfader and channel routing
-------------------------------------------------------

-- Engine events: name = {parameter or property, scope, element}
-- [Torvex events start]
-- OnMixer_AssignCrossFadeA		= {zvx.MixerParameter_AssignCrossFadeA, zvx.Scope_Input, 0}
-- OnMixer_AssignCrossFadeB		= {zvx.MixerParameter_AssignCrossFadeB, zvx.Scope_Input, 0}
-- OnMixer_Cue		= {zvx.MixerParameter_Cue, zvx.Scope_Input, 0}
-- OnMixer_VstByPass		= {zvx.MixerParameter_VstByPass, zvx.Scope_Input, 0}
-- OnMixer_VstEdit		= {zvx.MixerParameter_VstEdit, zvx.Scope_Input, 0}
-- OnMixer_CrossFade		= {zvx.MixerParameter_Crossfade, zvx.Scope_Global, 0}
-- OnMixer_CrossFadePoint		= {zvx.MixerParameter_CrossFadePoint, zvx.Scope_Global, 0}
-- OnMixer_CuePgmCrossFade		= {zvx.MixerParameter_CuePgmCrossfade, zvx.Scope_Global, 0}
-- OnMixer_OverloadWarning		= {zvx.MixerParameter_OverloadWarning, zvx.Scope_Global, 0}
-- OnMixer_SampleRate		= {zvx.MixerParameter_SampleRate, zvx.Scope_Global, 0}
-- OnMixer_SliceOverload		= {zvx.MixerParameter_SliceOverload, zvx.Scope_Global, 0}
-- OnMixer_CurrentRewireDevice		= {zvx.MixerProperty_CurrentRewireDevice, zvx.Scope_Global, 0}
-- OnMixer_CurrentSoundcardDevice		= {zvx.MixerProperty_CurrentSoundcardDevice, zvx.Scope_Global, 0}
-- OnMixer_ExternalMixer		= {zvx.MixerProperty_ExternalMixer, zvx.Scope_Global, 0}
-- OnMixer_InputPreFaderPlayer1		= {zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 0}
-- OnMixer_InputPostFaderPlayer1		= {zvx.MixerParameter_InputPostFaderVolume, zvx.Scope_Input, 0}
-- OnMixer_InputVolumePlayer1		= {zvx.MixerParameter_InputVolume, zvx.Scope_Input, 0}
-- OnMixer_InputPreFaderPlayer2		= {zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 1}
-- OnMixer_InputPostFaderPlayer2		= {zvx.MixerParameter_InputPostFaderVolume, zvx.Scope_Input, 1}
-- OnMixer_InputVolumePlayer2		= {zvx.MixerParameter_InputVolume, zvx.Scope_Input, 1}
-- OnMixer_InputPreFaderPlayer3		= {zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 2}
-- OnMixer_InputPostFaderPlayer3		= {zvx.MixerParameter_InputPostFaderVolume, zvx.Scope_Input, 2}
-- OnMixer_InputVolumePlayer3		= {zvx.MixerParameter_InputVolume, zvx.Scope_Input, 2}
-- OnMixer_InputPreFaderCasePlayer		= {zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 3}
-- OnMixer_InputPostFaderCasePlayer		= {zvx.MixerParameter_InputPostFaderVolume, zvx.Scope_Input, 3}
-- OnMixer_InputVolumeCasePlayer		= {zvx.MixerParameter_InputVolume, zvx.Scope_Input, 3}
-- OnMixer_OutputVolumeMain		= {zvx.MixerParameter_OutputVolume, zvx.Scope_Input, 0}
-- OnMixer_OutputVolumeBooth		= {zvx.MixerParameter_OutputVolume, zvx.Scope_Input, 1}
-- OnMixer_OutputVolumeAux1		= {zvx.MixerParameter_OutputVolume, zvx.Scope_Input, 2}
-- OnMixer_OutputVolumeAux2		= {zvx.MixerParameter_OutputVolume, zvx.Scope_Input, 3}
-- OnMixer_OutputVolumeHeadphones		= {zvx.MixerParameter_OutputVolume, zvx.Scope_Input, 4}
-- [Torvex events end]

-- A script with the extension "lua" and the prefix "mapper_" is parsed for functions;
-- the word "section_" names the section.
section_mixer = {}

local function getMixer(parameter, scope, channel)
	return InputLib.GetScheduledParameter(zvx.ID_Mixer, parameter, scope, channel)
end

local function setMixer(parameter, scope, channel, value)
	InputLib.ScheduleParameter(zvx.ID_Mixer, parameter, scope, channel, value, 0)
end

local function pressed(paramValue)
	return paramValue ~= nil and paramValue ~= 0
end

-- Volumes in dB: -90 is silence, audible levels run from -44.5 up to maxValue - 45. Setting maps
-- 0 to silence and the rest of 0..1 onto the audible range; a step moves 0.5 dB, a step up from
-- silence goes to -44.0 and a step down past the quietest level goes to silence.
local function doSetVolume(parameter, channel, step, paramValue, maxValue)
	if paramValue == nil then
		return
	end
	if step == nil then
		local volume = -90.0
		if paramValue ~= 0 then
			volume = maxValue * paramValue - 45.0
		end
		setMixer(parameter, zvx.Scope_Input, channel, volume)
		return
	end
	if step == 0 then
		return
	end
	local volume = getMixer(parameter, zvx.Scope_Input, channel)
	if volume <= -90.0 and step > 0 then
		volume = -44.0
	else
		volume = volume + 0.5 * step
	end
	if volume > maxValue - 45 then
		volume = maxValue - 45
	end
	if volume <= -45.0 then
		volume = -90.0
	end
	setMixer(parameter, zvx.Scope_Input, channel, volume)
end

local function setFader(parameter, paramValue)
	if paramValue ~= nil then
		setMixer(parameter, zvx.Scope_Global, 0, 100.0 * paramValue)
	end
end

local function stepFader(parameter, step)
	if step == nil or step == 0 then
		return
	end
	local value = getMixer(parameter, zvx.Scope_Global, 0) + step
	if value > 100 then
		value = 100
	elseif value < -100 then
		value = -100
	end
	setMixer(parameter, zvx.Scope_Global, 0, value)
end

-- Crossfade assignment and channel cue: Set writes the value, Toggle flips it on a press.
local function setChannelSwitch(parameter, channel, paramValue)
	if paramValue ~= nil then
		setMixer(parameter, zvx.Scope_Input, channel, paramValue)
	end
end

local function toggleChannelSwitch(parameter, channel, paramValue)
	if pressed(paramValue) then
		setMixer(parameter, zvx.Scope_Input, channel, 1 - getMixer(parameter, zvx.Scope_Input, channel))
	end
end

local function isExternalMixerOn()
	local current = InputLib.GetProperty(zvx.ID_Mixer, zvx.MixerProperty_ExternalMixer, zvx.Scope_Global, 0)
	return current == true or current == 1
end

-- The functions a control can be assigned to
function section_mixer.DecreaseAux1Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the first auxiliary volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 2, -1, paramValue, 45)
end

function section_mixer.DecreaseAux2Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the second auxiliary volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 3, -1, paramValue, 45)
end

function section_mixer.DecreaseBoothVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the booth volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 1, -1, paramValue, 45)
end

function section_mixer.DecreaseCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the crossfader back by one on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		stepFader(zvx.MixerParameter_Crossfade, -1)
	end
end

function section_mixer.DecreaseCrossFadePoint(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the crossfader curve point back by one on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		stepFader(zvx.MixerParameter_CrossFadePoint, -1)
	end
end

function section_mixer.DecreaseCuePgmCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the headphones cue/program mix back by one on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		stepFader(zvx.MixerParameter_CuePgmCrossfade, -1)
	end
end

function section_mixer.DecreaseHeadphonesVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the headphones volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 4, -1, paramValue, 45)
end

function section_mixer.DecreaseInputVolumePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the channel volume of deck 1 by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 0, -1, paramValue, 51)
end

function section_mixer.DecreaseInputVolumePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the channel volume of deck 2 by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 1, -1, paramValue, 51)
end

function section_mixer.DecreaseInputVolumePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the channel volume of deck 3 by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 2, -1, paramValue, 51)
end

function section_mixer.DecreaseInputVolumeCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the channel volume of the pre-listen player by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 3, -1, paramValue, 51)
end

function section_mixer.DecreaseMainVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the main volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 0, -1, paramValue, 45)
end

function section_mixer.EnableExternalMixer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Sets the external mixer mode: off for the value 1, on for any other.
-- Mapper:Info end
	InputLib.SetProperty(zvx.ID_Mixer, zvx.MixerProperty_ExternalMixer, zvx.Scope_Global, 0, paramValue ~= 1)
end

function section_mixer.IncreaseAux1Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the first auxiliary volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 2, 1, paramValue, 45)
end

function section_mixer.IncreaseAux2Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the second auxiliary volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 3, 1, paramValue, 45)
end

function section_mixer.IncreaseBoothVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the booth volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 1, 1, paramValue, 45)
end

function section_mixer.IncreaseCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the crossfader by one on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		stepFader(zvx.MixerParameter_Crossfade, 1)
	end
end

function section_mixer.IncreaseCuePgmCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the headphones cue/program mix by one on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		stepFader(zvx.MixerParameter_CuePgmCrossfade, 1)
	end
end

function section_mixer.IncreaseCrossFadePoint(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Moves the crossfader curve point by one on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		stepFader(zvx.MixerParameter_CrossFadePoint, 1)
	end
end

function section_mixer.IncreaseHeadphonesVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the headphones volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 4, 1, paramValue, 45)
end

function section_mixer.IncreaseInputVolumeCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the channel volume of the pre-listen player by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 3, 1, paramValue, 51)
end

function section_mixer.IncreaseInputVolumePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the channel volume of deck 1 by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 0, 1, paramValue, 51)
end

function section_mixer.IncreaseInputVolumePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the channel volume of deck 2 by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 1, 1, paramValue, 51)
end

function section_mixer.IncreaseInputVolumePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the channel volume of deck 3 by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 2, 1, paramValue, 51)
end

function section_mixer.IncreaseMainVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the main volume by 0.5 dB on the press and on the release.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 0, 1, paramValue, 45)
end

function section_mixer.SetAssignCrossfadeAcaseplayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns the pre-listen player to crossfader side A while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 3, paramValue)
end

function section_mixer.SetAssignCrossfadeAplayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns deck 1 to crossfader side A while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 0, paramValue)
end

function section_mixer.SetAssignCrossfadeAplayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns deck 2 to crossfader side A while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 1, paramValue)
end

function section_mixer.SetAssignCrossfadeAplayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns deck 3 to crossfader side A while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 2, paramValue)
end

function section_mixer.SetAssignCrossfadeBcaseplayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns the pre-listen player to crossfader side B while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 3, paramValue)
end

function section_mixer.SetAssignCrossfadeBplayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns deck 1 to crossfader side B while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 0, paramValue)
end

function section_mixer.SetAssignCrossfadeBplayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns deck 2 to crossfader side B while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 1, paramValue)
end

function section_mixer.SetAssignCrossfadeBplayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Assigns deck 3 to crossfader side B while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 2, paramValue)
end

function section_mixer.SetAux1Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the first auxiliary volume.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 2, nil, paramValue, 45)
end

function section_mixer.SetAux2Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the second auxiliary volume.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 3, nil, paramValue, 45)
end

function section_mixer.SetBoothVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the booth volume.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 1, nil, paramValue, 45)
end

function section_mixer.SetChannelCueCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Sends the pre-listen player to the headphones while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_Cue, 3, paramValue)
end

function section_mixer.SetChannelCuePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Sends deck 1 to the headphones while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_Cue, 0, paramValue)
end

function section_mixer.SetChannelCuePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Sends deck 2 to the headphones while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_Cue, 1, paramValue)
end

function section_mixer.SetChannelCuePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button, Switch
-- Sends deck 3 to the headphones while the value is 1.
-- Mapper:Info end
	setChannelSwitch(zvx.MixerParameter_Cue, 2, paramValue)
end

function section_mixer.SetCuePgmCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the headphones cue/program mix.
-- Mapper:Info end
	setFader(zvx.MixerParameter_CuePgmCrossfade, paramValue)
end

function section_mixer.SetCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the crossfader.
-- Mapper:Info end
	setFader(zvx.MixerParameter_Crossfade, paramValue)
end

function section_mixer.SetCrossFadePoint(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the crossfader curve point.
-- Mapper:Info end
	setFader(zvx.MixerParameter_CrossFadePoint, paramValue)
end

function section_mixer.SetHeadphonesVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the headphones volume.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 4, nil, paramValue, 45)
end

function section_mixer.SetVolumeCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the channel volume of the pre-listen player.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 3, nil, paramValue, 51)
end

function section_mixer.SetVolumePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the channel volume of deck 1.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 0, nil, paramValue, 51)
end

function section_mixer.SetVolumePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the channel volume of deck 2.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 1, nil, paramValue, 51)
end

function section_mixer.SetVolumePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the channel volume of deck 3.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 2, nil, paramValue, 51)
end

function section_mixer.SetPreVolumeCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the pre-fader gain of the pre-listen player, 0 to 12 dB.
-- Mapper:Info end
	if paramValue ~= nil then
		setMixer(zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 3, paramValue * 12.0)
	end
end

function section_mixer.SetPreVolumePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the pre-fader gain of deck 1, 0 to 12 dB.
-- Mapper:Info end
	if paramValue ~= nil then
		setMixer(zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 0, paramValue * 12.0)
	end
end

function section_mixer.SetPreVolumePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the pre-fader gain of deck 2, 0 to 12 dB.
-- Mapper:Info end
	if paramValue ~= nil then
		setMixer(zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 1, paramValue * 12.0)
	end
end

function section_mixer.SetPreVolumePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the pre-fader gain of deck 3, 0 to 12 dB.
-- Mapper:Info end
	if paramValue ~= nil then
		setMixer(zvx.MixerParameter_InputPreFaderVolume, zvx.Scope_Input, 2, paramValue * 12.0)
	end
end

function section_mixer.SetPostVolumeCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the post-fader volume of the pre-listen player.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputPostFaderVolume, 3, nil, paramValue, 51)
end

function section_mixer.SetPostVolumePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the post-fader volume of deck 1.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputPostFaderVolume, 0, nil, paramValue, 51)
end

function section_mixer.SetPostVolumePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the post-fader volume of deck 2.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputPostFaderVolume, 1, nil, paramValue, 51)
end

function section_mixer.SetPostVolumePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the post-fader volume of deck 3.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputPostFaderVolume, 2, nil, paramValue, 51)
end

function section_mixer.SetMainVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the main volume.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 0, nil, paramValue, 45)
end

function section_mixer.StepAux1Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the first auxiliary volume by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 2, paramValue, paramValue, 45)
end

function section_mixer.StepAux2Volume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the second auxiliary volume by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 3, paramValue, paramValue, 45)
end

function section_mixer.StepBoothVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the booth volume by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 1, paramValue, paramValue, 45)
end

function section_mixer.StepCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the crossfader, -100 to 100.
-- Mapper:Info end
	stepFader(zvx.MixerParameter_Crossfade, paramValue)
end

function section_mixer.StepCrossFadePoint(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the crossfader curve point, -100 to 100.
-- Mapper:Info end
	stepFader(zvx.MixerParameter_CrossFadePoint, paramValue)
end

function section_mixer.StepCuePgmCrossFade(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the headphones cue/program mix, -100 to 100.
-- Mapper:Info end
	stepFader(zvx.MixerParameter_CuePgmCrossfade, paramValue)
end

function section_mixer.StepHeadphonesVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the headphones volume by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 4, paramValue, paramValue, 45)
end

function section_mixer.StepInputVolumeCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the channel volume of the pre-listen player by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 3, paramValue, paramValue, 51)
end

function section_mixer.StepInputVolumePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the channel volume of deck 1 by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 0, paramValue, paramValue, 51)
end

function section_mixer.StepInputVolumePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the channel volume of deck 2 by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 1, paramValue, paramValue, 51)
end

function section_mixer.StepInputVolumePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the channel volume of deck 3 by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_InputVolume, 2, paramValue, paramValue, 51)
end

function section_mixer.StepMainVolume(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the main volume by 0.5 dB per step.
-- Mapper:Info end
	doSetVolume(zvx.MixerParameter_OutputVolume, 0, paramValue, paramValue, 45)
end

function section_mixer.ToggleAssignCrossfadeAcaseplayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns the pre-listen player to crossfader side A, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 3, paramValue)
end

function section_mixer.ToggleAssignCrossfadeAplayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns deck 1 to crossfader side A, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 0, paramValue)
end

function section_mixer.ToggleAssignCrossfadeAplayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns deck 2 to crossfader side A, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 1, paramValue)
end

function section_mixer.ToggleAssignCrossfadeAplayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns deck 3 to crossfader side A, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeA, 2, paramValue)
end

function section_mixer.ToggleAssignCrossfadeBcaseplayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns the pre-listen player to crossfader side B, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 3, paramValue)
end

function section_mixer.ToggleAssignCrossfadeBplayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns deck 1 to crossfader side B, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 0, paramValue)
end

function section_mixer.ToggleAssignCrossfadeBplayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns deck 2 to crossfader side B, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 1, paramValue)
end

function section_mixer.ToggleAssignCrossfadeBplayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Assigns deck 3 to crossfader side B, or frees it.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_AssignCrossFadeB, 2, paramValue)
end

function section_mixer.ToggleChannelCueCasePlayer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sends the pre-listen player to the headphones, or stops.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_Cue, 3, paramValue)
end

function section_mixer.ToggleChannelCuePlayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sends deck 1 to the headphones, or stops.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_Cue, 0, paramValue)
end

function section_mixer.ToggleChannelCuePlayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sends deck 2 to the headphones, or stops.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_Cue, 1, paramValue)
end

function section_mixer.ToggleChannelCuePlayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Sends deck 3 to the headphones, or stops.
-- Mapper:Info end
	toggleChannelSwitch(zvx.MixerParameter_Cue, 2, paramValue)
end

function section_mixer.ToggleExternalMixer(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Switches the external mixer mode on a press.
-- Mapper:Info end
	if pressed(paramValue) then
		InputLib.SetProperty(zvx.ID_Mixer, zvx.MixerProperty_ExternalMixer, zvx.Scope_Global, 0, not isExternalMixerOn())
	end
end

-- {|Torvex template end|}