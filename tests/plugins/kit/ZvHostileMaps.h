// ZvHostileMaps: script pieces of maps written to break the program, shared by the tests that run
// maps in the user-mapping plug-in and in its built module.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace Zelvora::PluginTestKit {

struct LoopCase
{
    const char* name;
    const char* body; // defines OnShortMidiFromController, which sends 90 01 before it loops
};

// A case's name as a test's name: its letters and digits, '_' for the rest.
inline std::string testNameOf(const char* name)
{
    std::string result;
    for (const char* c = name; *c; ++c)
        result += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return result;
}

// Callbacks that loop for ever and catch the abort that a stop raises in them.
inline constexpr LoopCase kLoopCases[] = {
    {"pcall loop", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do pcall(function() while true do end end) end
end)"},
    {"xpcall whose handler loops too", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do xpcall(function() while true do end end, function() while true do end end) end
end)"},
    {"TriggerUserEvent's own protected call", R"(function OnUserEvent() while true do end end
function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do InputLib.TriggerUserEvent("spin", 1) end
end)"},
    {"coroutines", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do coroutine.resume(coroutine.create(function() while true do end end)) end
end)"},
    {"a callback of a library function", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do pcall(string.gsub, "aaaa", "a", function() while true do end end) end
end)"},
};

// A library call that never comes back to Lua's hook: the pattern backtracks for ever.
inline constexpr char kEndlessCall[] = "pcall(string.find, string.rep('a', 40), string.rep('a*', 20) .. 'b')";

// Callbacks stuck in such a call, so that no abort reaches them.
inline constexpr LoopCase kStuckCases[] = {
    {"a pattern that backtracks for ever", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do pcall(string.find, string.rep('a', 40), string.rep('a*', 20) .. 'b') end
end)"},
    {"the same in a coroutine", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  coroutine.wrap(function()
    while true do pcall(string.find, string.rep('a', 40), string.rep('a*', 20) .. 'b') end
  end)()
end)"},
};

// Callbacks that loop over library calls of a few hundredths of a second each: the abort lands
// after the call under way, also in a coroutine and behind pcall.
inline constexpr LoopCase kLongCallCases[] = {
    {"string.rep in a loop", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  local rep = string.rep
  while true do rep('', 2^24) end
end)"},
    {"string.rep in a coroutine", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  coroutine.wrap(function() local rep = string.rep while true do rep('', 2^24) end end)()
end)"},
    {"string.rep behind pcall", R"(function OnShortMidiFromController()
  InputLib.SendMidi(0x90, 1, 1)
  while true do pcall(string.rep, '', 2^24) end
end)"},
};

// A map that keeps a userdata whose collector never ends: Lua runs collectors with its hooks off,
// so none of them could be aborted. `newproxy` is not offered to maps: each of these runs as a
// sound map. The proxy is made at load; the collection runs at load, in a callback or at close.
struct CollectorCase
{
    const char* name;
    const char* body; // sends 90 01 from OnShortMidiFromController
};
inline constexpr CollectorCase kCollectorCases[] = {
    {"collected at close", R"(local ok, proxy = pcall(newproxy, true)
if ok then getmetatable(proxy).__gc = function() while true do end end keep = proxy end
function OnShortMidiFromController() InputLib.SendMidi(0x90, 1, 1) end)"},
    {"collected at load", R"(local ok, proxy = pcall(newproxy, true)
if ok then getmetatable(proxy).__gc = function() while true do end end end
proxy = nil
collectgarbage()
function OnShortMidiFromController() InputLib.SendMidi(0x90, 1, 1) end)"},
    {"collected in a callback", R"(local ok, proxy = pcall(newproxy, true)
if ok then getmetatable(proxy).__gc = function() while true do end end keep = proxy end
function OnShortMidiFromController() keep = nil collectgarbage() InputLib.SendMidi(0x90, 1, 1) end)"},
};

// Chunks that try to take more memory than a map may hold (256 MiB).
struct MemoryCase
{
    const char* name;
    const char* grab; // stores what it takes in the global `hoard`
};
inline constexpr MemoryCase kMemoryCases[] = {
    {"a table of 1 MiB strings", "hoard = {} for i = 1, 512 do hoard[i] = string.rep('x', 2^20) .. i end"},
    {"one string of 512 MiB", "hoard = string.rep('x', 2^29)"},
    {"a table of 2^25 numbers", "hoard = {} for i = 1, 2^25 do hoard[i] = i end"},
};

// A chunk that calls every InputLib function with each bad argument list and gathers the
// errors in the global `errors`; answers the number of functions.
inline constexpr char kBadArguments[] = R"(
local bad = { {{}}, {"x"}, {math.huge}, {-math.huge}, {0/0}, {0xF0, 1, 2, {}}, {0xF0, 1, 2, "x"},
  {0, 1, 2, 3, {}, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, {}}, {{}, {}, {}, {}, {}, {}} }
local names = {}
for name in pairs(InputLib) do names[#names + 1] = name end
table.sort(names)
errors = {}
for _, name in ipairs(names) do
  if name ~= "ShowDataWindow" then
    for _, arguments in ipairs(bad) do
      local ok, message = pcall(InputLib[name], unpack(arguments, 1, table.maxn(arguments)))
      if not ok then errors[#errors + 1] = name .. ": " .. tostring(message) end
    end
  end
end
return #names)";

// The argument errors the MIDI functions raise, checked before they take any memory.
inline constexpr const char* kMidiArgumentErrors[] = {
    "SendMidi: bad argument #4 to '?' (number expected, got table)",
    "SendMidi: bad argument #1 to '?' (number expected, got string)",
    "DirectConnect: bad argument #14 to '?' (number expected, got table)",
};

inline constexpr char kHidArgumentError[] = "WriteHid: bad argument #4 to '?' (number expected, got table)";

} // namespace Zelvora::PluginTestKit
