-- {|Torvex template version:1.00|}
-- {|Torvex template start|}
-- Engine utilities: the HID byte parsers the generated callbacks call, and the MIDI value
-- converters of the generated MIDI table. A parser calls lookUpTable[tblIdx](id, value).

zvxUtil = {}
zvxUtil.jogSectionInitDone = {}

function zvxUtil.ParseManualEntries(startByte, endByte, instanceId, lookUpTable, inData)
	if lookUpTable == nil then
		return
	end
	for i = startByte, endByte do
		if inData[i] ~= nil and lookUpTable[i] ~= nil then
			lookUpTable[i](inData[i] + instanceId * 0x10000, inData[i])
		end
	end
end

-- Every changed bit is a button: down when its bit is clear (downState 0) or set (otherwise).
function zvxUtil.ParseButtonByte(instanceId, lookUpTable, tblIdx, newByte, oldByte, downState)
	if lookUpTable == nil then
		return
	end
	local changed = InputLib.BitXor(newByte, oldByte)
	if changed == 0 or lookUpTable[tblIdx] == nil then
		return
	end
	for bit = 0, 7 do
		local mask = InputLib.BitLShift(1, bit)
		if InputLib.BitAnd(changed, mask) ~= 0 then
			local isSet = InputLib.BitAnd(newByte, mask) ~= 0
			local down = 0
			if (downState == 0 and not isSet) or (downState ~= 0 and isSet) then
				down = 1
			end
			lookUpTable[tblIdx](mask + instanceId * 0x10000, down)
		end
	end
end

function zvxUtil.ParseValueByte(instanceId, lookUpTable, tblIdx, newByte, oldByte)
	if lookUpTable == nil or InputLib.BitXor(newByte, oldByte) == 0 or lookUpTable[tblIdx] == nil then
		return
	end
	lookUpTable[tblIdx](tblIdx - 1 + instanceId * 0x10000, newByte / 255)
end

function zvxUtil.AppStarted()
	zvxUtil.jogSectionInitDone = {}
end

-- The signed step of a jog byte that wraps at maxValue (0 counts as 255). The first call of a
-- section after the start only learns the position.
function zvxUtil.ParseJogByte(sectionId, instanceId, lookUpTable, tblIdx, newByte, oldByte, maxValue)
	if lookUpTable == nil or InputLib.BitXor(newByte, oldByte) == 0 or lookUpTable[tblIdx] == nil then
		return
	end
	if maxValue == 0 then
		maxValue = 255
	end
	local diff = newByte - oldByte
	if diff > maxValue / 2 then
		diff = -(oldByte + (maxValue - newByte) + 1)
	elseif diff < -maxValue / 2 then
		diff = newByte + (maxValue - oldByte) + 1
	end
	if zvxUtil.jogSectionInitDone[sectionId] == nil then
		zvxUtil.jogSectionInitDone[sectionId] = true
		return
	end
	lookUpTable[tblIdx](tblIdx - 1 + instanceId * 0x10000, diff)
end

function zvxUtil.ParseCenterValueByte(instanceId, lookUpTable, tblIdx, newByte, oldByte)
	if lookUpTable == nil or InputLib.BitXor(newByte, oldByte) == 0 or lookUpTable[tblIdx] == nil then
		return
	end
	local value = 0
	if newByte ~= 127 and newByte ~= 128 then
		value = (newByte / 255.0) * 2.0 - 1.0
	end
	lookUpTable[tblIdx](tblIdx - 1 + instanceId * 0x10000, value)
end

function zvxUtil.ConvertMidiToRotaryStep(param)
	if param > 0x40 then
		return param - 128
	end
	return param + 1
end

function zvxUtil.ConvertMidiToButton(param)
	if param ~= 0 then
		return 1
	end
	return 0
end

function zvxUtil.ConvertMidiToJogStep(param)
	return param - 64
end

function zvxUtil.ConvertMidi14BitToFloat(d1, d2)
	return InputLib.BitOr(InputLib.BitLShift(d2, 7), d1) / 16384.0
end

function zvxUtil.ConvertMidi14BitToCenterFloat(d1, d2)
	return zvxUtil.ConvertMidi14BitToFloat(d1, d2) * 2.0 - 1.0
end

function zvxUtil.ConvertMidi7BitToFloat(param)
	return param * 0.007875
end

function zvxUtil.ConvertMidi7BitToCenterFloat(param)
	return (param * 0.007875) * 2.0 - 1.0
end

function zvxUtil.OnIdle(InstanceId, timeStamp)
end

-- {|Torvex template end|}