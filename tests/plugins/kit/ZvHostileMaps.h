// ZvHostileMaps: script pieces of maps written to break the program, shared by the tests that run
// maps in the user-mapping plug-in and in its built module.
#pragma once

#include <cctype>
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
