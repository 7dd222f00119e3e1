// What the framework's test plug-ins ask of the test program that loads them and tell it. The
// program defines and exports these; a module finds them at run time by name.
#pragma once

extern "C" {
// One thing the driver did or read ("start", "destroyed", "settings ...").
using TestFrameworkEventFunction = void (*)(const char* stem, const char* event);
// True when the next driver of this module file should fail its init.
using TestFrameworkFailInitFunction = bool (*)(const char* stem);
}

inline constexpr const char* kTestFrameworkEventSymbol = "torvexFrameworkTestEvent";
inline constexpr const char* kTestFrameworkFailInitSymbol = "torvexFrameworkTestFailInit";
