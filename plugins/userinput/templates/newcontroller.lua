-- {|Torvex template version:1.00|}
-- {|Torvex template start|}
-------------------------------------------------------
-- Header section used by Torvex to autodetect controller
-------------------------------------------------------
-- [Header start]
-- The kind of input: ControllerInputMidi or ControllerInputHid
-- Type:(null)
-- The MIDI port, or HID product, this map is for
-- Name:(null)
-- The MIDI input port when it differs from the output port
-- InputName:(null)
-- Port names of up to four controllers of the same kind (older systems)
-- Name1XP:(null)
-- Name2XP:(null)
-- Name3XP:(null)
-- Name4XP:(null)
-- Version of the script interface; maps load from 10000 to 19999
-- InterfaceVersion:0
-- USB vendor and product id of a HID device, four hexadecimal digits
-- VendorId:FFFF
-- ProductId:FFFF
-- 1 loads the map at start, 0 leaves it off
-- Enabled:1
-- 1 drops data that repeats the previous data
-- IgnoreRepeats:0
-- HID noise filter: byte index and range pairs, comma separated; 0 for none
-- DataFilter:0
-- HID buttons: 1 when a pressed button clears its bit
-- ButtonInverted:0
-- HID jog wheel: largest raw value before it wraps (0 means 255)
-- JogwheelMaxValue:0
-- HID jog wheel: index of the byte that carries the direction
-- JogwheelDirIdx:0
-- MIDI: 1 takes data on every channel
-- MidiOmni:0
-- 1 ignores which of several identical controllers sent the data
-- InstanceOmni:0
-- Jog wheel steps per turn, 16 to 5000
-- JogwheelResolution: 200
-- Input configuration of each control type (0 normal)
-- KnobConfig:0
-- PanKnobConfig:0
-- SwitchConfig:0
-- SliderConfig:0
-- SliderWithCenterConfig:0
-- JogwheelConfig:0
-- RotaryConfig:0
-- [Header end]
-------------------------------------------------------

-- The functions Torvex calls, keyed by the callback names of engineparams.lua
local TorvexCallbacks = {
	[zvx.OnShortMidiFromController] = "OnShortMidiFromController",
	[zvx.OnSysexMidiFromController] = "OnSysexMidiFromController",
	[zvx.OnHidDataFromController] = "OnHidDataFromController",
	[zvx.OnAppStart] = "OnAppStart",
	[zvx.OnAppShutDown] = "OnAppShutDown",
	[zvx.OnParameterChange] = "OnParameterChange",
	[zvx.OnPropertyChange] = "OnPropertyChange",
	[zvx.OnIdle] = "OnIdle",
	[zvx.OnUserEvent] = "OnUserEvent"
}
InputLib.Init(TorvexCallbacks)

-- [Assigned HidOldData start]
-- [Assigned HidOldData end]

-- [Assigned Ctrl names start]
-- [Assigned Ctrl names end]

-- [Assigned Manual entries names start]
-- [Assigned Manual entries names end]

-- [Lookup table for hid ctrls start]
-- [Lookup table for hid ctrls end]

-- [Lookup table for midi ctrls start]
-- [Lookup table for midi ctrls end]

-- [Lookup table for Manual entries start]
-- [Lookup table for Manual entries end]

-- [Lookup table for RegisterTorvexOnEvents start]
-- [Lookup table for RegisterTorvexOnEvents end]

-- [Lookup table for TorvexOnEvents start]
-- [Lookup table for TorvexOnEvents end]

-- [Functions called from Torvex start]
function OnSysexMidiFromController(InstanceId, timestamp, manufactuersid, numdta, d0)
	-- the data bytes not sent are nil
end
-------------------------------
function zvx.OnShortMidiFromController(InstanceId, timestamp, status, data1, data2)
end
-------------------------------
-- Only forwards, so that a reload can replace zvx.OnShortMidiFromController
function OnShortMidiFromController(InstanceId, timestamp, status, data1, data2)
	zvx.OnShortMidiFromController(InstanceId, timestamp, status, data1, data2)
end
-------------------------------
function zvx.OnHidDataFromController(InstanceId, cookie, numdta, d00)
end
-------------------------------
-- A HID transfer carries at most fifty data bytes
function OnHidDataFromController(InstanceId, cookie, numdta, d00, d01, d02, d03, d04, d05, d06, d07, d08, d09, d10, d11, d12, d13, d14, d15, d16, d17, d18, d19, d20, d21, d22, d23, d24, d25, d26, d27, d28, d29, d30, d31, d32, d33, d34, d35, d36, d37, d38, d39, d40, d41, d42, d43, d44, d45, d46, d47, d48, d49)
	zvx.OnHidDataFromController(InstanceId, cookie, numdta, d00, d01, d02, d03, d04, d05, d06, d07, d08, d09, d10, d11, d12, d13, d14, d15, d16, d17, d18, d19, d20, d21, d22, d23, d24, d25, d26, d27, d28, d29, d30, d31, d32, d33, d34, d35, d36, d37, d38, d39, d40, d41, d42, d43, d44, d45, d46, d47, d48, d49)
end
-------------------------------
function OnIdle(InstanceId, timeStamp)
	section_players.OnIdle(InstanceId, timeStamp)
	zvxUtil.OnIdle(InstanceId, timeStamp)
	if zvx.lookup_OnTorvexSystemEvents ~= nil and zvx.lookup_OnTorvexSystemEvents[zvx.System_Idle] ~= nil then
		zvx.lookup_OnTorvexSystemEvents[zvx.System_Idle](InstanceId, timeStamp)
	end
end
-------------------------------
function OnParameterChange(InstanceId, id, parameterId, Scope, Element, Value)
	if zvx.lookup_OnTorvexParameterEvents ~= nil then
		local lookupId = parameterId * 0x1000 + Scope * 0x100 + Element
		local handler = zvx.lookup_OnTorvexParameterEvents[lookupId]
		if handler ~= nil then
			handler(id, Value)
		end
	end
end
-------------------------------
function OnPropertyChange(InstanceId, id, propertyId, Scope, Element)
	if zvx.lookup_OnTorvexPropertyEvents ~= nil then
		local lookupId = propertyId * 0x1000 + Scope * 0x100 + Element
		local handler = zvx.lookup_OnTorvexPropertyEvents[lookupId]
		if handler ~= nil then
			handler(id)
		end
	end
end
-------------------------------
function zvx.RegisterDirectConnections()
-- [Register DirectConnect start]
	InputLib.DirectConnect() -- Name:<None> This clears the list
-- [Register DirectConnect end]
end
-------------------------------
function OnAppStart(InstanceId)
	zvxUtil.AppStarted()
	section_players.AppStarted()
	zvx.RegisterDirectConnections()
	if zvx.Run_RegisterTorvexOnEvents ~= nil then
		zvx.Run_RegisterTorvexOnEvents(false)
	end
	if zvx.lookup_OnTorvexSystemEvents ~= nil and zvx.lookup_OnTorvexSystemEvents[zvx.System_AppStart] ~= nil then
		zvx.lookup_OnTorvexSystemEvents[zvx.System_AppStart](InstanceId)
	end
end
-------------------------------
function OnAppShutDown(InstanceId)
	if zvx.lookup_OnTorvexSystemEvents ~= nil and zvx.lookup_OnTorvexSystemEvents[zvx.System_AppShutDown] ~= nil then
		zvx.lookup_OnTorvexSystemEvents[zvx.System_AppShutDown](InstanceId)
	end
	if zvx.Run_RegisterTorvexOnEvents ~= nil then
		zvx.Run_RegisterTorvexOnEvents(true)
	end
end
-------------------------------
function OnUserEvent(Instance, ControlId, Param)
	if zvx.lookup_OnTorvexSystemEvents ~= nil and zvx.lookup_OnTorvexSystemEvents[zvx.System_UserEvent] ~= nil then
		return zvx.lookup_OnTorvexSystemEvents[zvx.System_UserEvent](Instance, ControlId, Param)
	end
end
-- [Functions called from Torvex end]
-- {|Torvex template end|}