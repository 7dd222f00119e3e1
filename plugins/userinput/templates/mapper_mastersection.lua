-- {|Torvex template version:1.00|}
-- {|Torvex template start|}
-------------------------------------------------------
-- Section mastersection: the master tempo
-------------------------------------------------------

-- Engine events: name = {parameter or property, scope, element}
-- [Torvex events start]
-- OnMaster_Bpm		= {zvx.MasterParameter_Bpm, zvx.Scope_Global, 0}
-- OnMaster_MatchMasterToPlayer		= {zvx.MasterParameter_MatchMasterToPlayer, zvx.Scope_Global, 0}
-- [Torvex events end]

-- A script with the extension "lua" and the prefix "mapper_" is parsed for functions;
-- the word "section_" names the section.
section_mastersection = {}

-- The functions a control can be assigned to
function section_mastersection.DecreaseMasterBpm(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Lowers the master tempo by 0.5 BPM.
-- Mapper:Info end
	if paramValue ~= nil and paramValue ~= 0 then
		section_mastersection.StepMasterBpm(-1)
	end
end

function section_mastersection.IncreaseMasterBpm(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Raises the master tempo by 0.5 BPM.
-- Mapper:Info end
	if paramValue ~= nil and paramValue ~= 0 then
		section_mastersection.StepMasterBpm(1)
	end
end

function section_mastersection.MatchMasterToPLayer1(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the master tempo to deck 1.
-- Mapper:Info end
	InputLib.ScheduleParameter(zvx.ID_Master, zvx.MasterParameter_MatchMasterToPlayer, zvx.Scope_Global, 0, paramValue, 0)
end

function section_mastersection.MatchMasterToPLayer2(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the master tempo to deck 2.
-- Mapper:Info end
	InputLib.ScheduleParameter(zvx.ID_Master, zvx.MasterParameter_MatchMasterToPlayer, zvx.Scope_Global, 1, paramValue, 0)
end

function section_mastersection.MatchMasterToPLayer3(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Button
-- Matches the master tempo to deck 3.
-- Mapper:Info end
	InputLib.ScheduleParameter(zvx.ID_Master, zvx.MasterParameter_MatchMasterToPlayer, zvx.Scope_Global, 2, paramValue, 0)
end

function section_mastersection.SetMasterBpm(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Knob, Slider
-- Sets the master tempo, 1 to 240 BPM.
-- Mapper:Info end
	InputLib.ScheduleParameter(zvx.ID_Master, zvx.MasterParameter_Bpm, zvx.Scope_Global, 0, 1 + 239 * paramValue, 0)
end

function section_mastersection.StepMasterBpm(paramValue) -- Mapper:Show
-- Mapper:Info start
-- Type: Rotary, Jogwheel
-- Steps the master tempo by 0.5 BPM per step, between 1 and 240.
-- Mapper:Info end
	local bpm = InputLib.GetScheduledParameter(zvx.ID_Master, zvx.MasterParameter_Bpm, zvx.Scope_Global, 0) + paramValue * 0.5
	if bpm > 1 and bpm < 240 then
		InputLib.ScheduleParameter(zvx.ID_Master, zvx.MasterParameter_Bpm, zvx.Scope_Global, 0, bpm, 0)
	end
end

-- {|Torvex template end|}