// What the input-plug-in test modules ask of the test program that loads them, and tell it:
// the behaviour of the driver a module file stands for (keyed by the file's name without its
// extensions) and every call the driver receives. The test program defines these functions and
// exports them; a module finds them at run time, so one module file copied under several names
// gives several plug-ins.
#pragma once

extern "C" {

struct TestDriverConfig
{
    const char* name;      // the plug-in's name
    const char* menuTitle; // null: no menu item
    bool startResult;
    bool stopResult;
    bool running;           // isRunning
    const char* claimId;    // claimed on start when set
    const char* checkId;    // start records whether this id is claimed
    const char* matchId;    // matchesDevice answers true for this id only
    bool restartOnTick;     // tick asks the host to restart every plug-in
    bool keepWindowOpen;    // showWindow leaves a window that holds the driver
    const char* settings[9]; // flat key, value, ..., ended by null; all null: no settings
};

// The configuration for a module file's stem; null when the test set none (defaults apply).
using TestDriverConfigFunction = const TestDriverConfig* (*)(const char* stem);
// One call the driver received ("start", "stop", "tick", "destroyed", ...).
using TestDriverEventFunction = void (*)(const char* stem, const char* event);
// A window the driver left open: `close` (the module's code) closes it.
using TestDriverWindowFunction = void (*)(const char* stem, void (*close)(void* window), void* window);

} // extern "C"

inline constexpr const char* kTestDriverConfigSymbol = "torvexTestDriverConfig";
inline constexpr const char* kTestDriverEventSymbol = "torvexTestDriverEvent";
inline constexpr const char* kTestDriverWindowSymbol = "torvexTestDriverWindow";
