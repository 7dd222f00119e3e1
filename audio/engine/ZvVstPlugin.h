// ZvVstEffect: the record a VST 2 effect plug-in hands to its host, the function types it
// carries and the requests this program makes of it. The plug-in owns the record; the host
// reads it from whichever thread calls the plug-in. Shared by the host and by plug-ins built
// here, so it needs nothing but standard headers. Laid out as a 64-bit plug-in lays it out:
// the pointer fields of the 32-bit record become 8 bytes wide, and the offsets are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Zelvora::AudioUnit {

struct ZvVstEffect;

// The host's answer to a plug-in's request (the plug-in calls it with the same arguments as
// the dispatcher below).
using ZvVstHostCallback = intptr_t (*)(ZvVstEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                       void* pointer, float option);
// Requests to the plug-in (open, close, rate, block size, ...).
using ZvVstDispatcher = intptr_t (*)(ZvVstEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                     void* pointer, float option);
// Processes `frames` frames from the input channel pointers to the output channel pointers.
using ZvVstProcess = void (*)(ZvVstEffect* effect, float** inputs, float** outputs, int32_t frames);
using ZvVstSetParameter = void (*)(ZvVstEffect* effect, int32_t index, float value);
using ZvVstGetParameter = float (*)(ZvVstEffect* effect, int32_t index);
// The exported entry point ("VSTPluginMain", or "main" in older plug-ins): a new effect record,
// or null.
using ZvVstEntryPoint = ZvVstEffect* (*)(ZvVstHostCallback host);

// The characters "VstP": an effect record begins with them.
inline constexpr int32_t kZvVstMagic = 0x56737450;
// Bits of ZvVstEffect::flags: the effect draws an editor window of its own; processReplacing
// may be called.
inline constexpr int32_t kZvVstFlagHasEditor = 0x01;
inline constexpr int32_t kZvVstFlagCanReplace = 0x10;

// Dispatcher opcodes this host sends.
inline constexpr int32_t kZvVstOpcodeOpen = 0;
inline constexpr int32_t kZvVstOpcodeClose = 1;
inline constexpr int32_t kZvVstOpcodeSetSampleRate = 10;   // option: the rate as float
inline constexpr int32_t kZvVstOpcodeSetBlockSize = 11;    // value: the largest frame count
inline constexpr int32_t kZvVstOpcodeMainsChanged = 12;    // value: 1 on, 0 off
// Texts of parameter `index`, written into a 256-byte buffer (pointer) the host cleared: its
// unit ("dB"), its value as the effect shows it ("-6.0"), its name ("Gain"). An effect may fill
// the whole buffer, so the host ends the text itself before reading it.
inline constexpr int32_t kZvVstOpcodeParameterLabel = 6;
inline constexpr int32_t kZvVstOpcodeParameterDisplay = 7;
inline constexpr int32_t kZvVstOpcodeParameterName = 8;
inline constexpr int32_t kZvVstTextBufferSize = 256;
// The effect's own editor. Rectangle: pointer is a ZvVstEditorRect** that the effect points at
// its rectangle (answer non-zero when it did). Open: pointer is the parent window (an X11 window
// id here). Close and idle take nothing; idle lets the editor redraw, called every few
// milliseconds from the GUI thread while it is open.
inline constexpr int32_t kZvVstOpcodeEditorRect = 13;
inline constexpr int32_t kZvVstOpcodeEditorOpen = 14;
inline constexpr int32_t kZvVstOpcodeEditorClose = 15;
inline constexpr int32_t kZvVstOpcodeEditorIdle = 19;

// Host callback opcode the host answers, and its answer.
inline constexpr int32_t kZvVstHostOpcodeVersion = 1;
inline constexpr intptr_t kZvVstHostVersion = 2300;

// The exported names of the entry point, tried in this order.
inline constexpr const char* kZvVstEntryPointName = "VSTPluginMain";
inline constexpr const char* kZvVstLegacyEntryPointName = "main";

// The editor's size as the effect reports it, in pixels.
struct ZvVstEditorRect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(ZvVstEditorRect) == 8);

struct ZvVstEffect
{
    int32_t magic;                       // kZvVstMagic
    ZvVstDispatcher dispatcher;
    ZvVstProcess process;                // accumulating: adds into the outputs
    ZvVstSetParameter setParameter;
    ZvVstGetParameter getParameter;
    int32_t reservedCount;               // not read by this host
    int32_t numParameters;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;                       // kZvVstFlag... bits
    // Fields this host never reads, sized and placed as a plug-in writes them.
    intptr_t reservedWords[2];
    int32_t reservedValues[3];
    float reservedRatio;
    void* pluginObject;                  // the plug-in's own
    void* hostObject;                    // the host's own; this host leaves it null
    int32_t reservedIdentity[2];
    ZvVstProcess processReplacing;       // overwrites the outputs
};

static_assert(sizeof(void*) == 8, "the effect record is laid out for 64-bit plug-ins");
static_assert(std::is_standard_layout_v<ZvVstEffect>);
static_assert(offsetof(ZvVstEffect, magic) == 0);
static_assert(offsetof(ZvVstEffect, dispatcher) == 8);
static_assert(offsetof(ZvVstEffect, process) == 16);
static_assert(offsetof(ZvVstEffect, setParameter) == 24);
static_assert(offsetof(ZvVstEffect, getParameter) == 32);
static_assert(offsetof(ZvVstEffect, numParameters) == 44);
static_assert(offsetof(ZvVstEffect, numInputs) == 48);
static_assert(offsetof(ZvVstEffect, numOutputs) == 52);
static_assert(offsetof(ZvVstEffect, flags) == 56);
static_assert(offsetof(ZvVstEffect, pluginObject) == 96);
static_assert(offsetof(ZvVstEffect, processReplacing) == 120);
static_assert(sizeof(ZvVstEffect) == 128);

} // namespace Zelvora::AudioUnit
