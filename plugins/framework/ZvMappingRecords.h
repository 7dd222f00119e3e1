// The records the user-mapping driver and the mapping wizard exchange about a map script: its
// header, the entries of its lookup tables, its named controls and its generated functions;
// the two orders of named controls, the control-name check and the line reader of map and
// system scripts. Value types: strings are shared on copy (retained), released on destruction.
#pragma once

#include "foundation/ZvMutableString.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <cstdio>

namespace Zelvora {

// Map types as the header stores them.
enum ZvMapType : int32_t
{
    ZvMapTypeNone = 0,
    ZvMapTypeMidi = 1, // "ControllerInputMidi"
    ZvMapTypeHid = 2,  // "ControllerInputHid"
};

// Control classes of a named control.
enum ZvControlType : int32_t
{
    ZvControlTypeNone = -1,
    ZvControlTypeButton = 0,           // "BUTTON_"
    ZvControlTypeKnob = 1,             // "KNOB_"
    ZvControlTypePanKnob = 2,          // "PANKNOB_"
    ZvControlTypeSwitch = 3,           // "SWITCH_"
    ZvControlTypeSlider = 4,           // "SLIDER_"
    ZvControlTypeSliderWithCenter = 5, // "SLIDERWITHCENTER_"
    ZvControlTypeJogwheel = 6,         // "JOGWHEEL_"
    ZvControlTypeRotary = 7,           // "ROTARY_"
};

inline constexpr int32_t kZvDefaultJogwheelResolution = 200;

// The header of one map script; the field names are its keys.
struct ZvMapHeader
{
    ZvObjectPtr<ZvString> VendorId;         // hexadecimal; "(null)" for MIDI maps
    ZvObjectPtr<ZvString> ProductId;
    ZvObjectPtr<ZvString> InterfaceVersion; // decimal; instances only for 10000..19999
    ZvObjectPtr<ZvString> Name;             // the input's name
    ZvObjectPtr<ZvString> InputName;        // "(null)" when none
    ZvObjectPtr<ZvString> Name1XP;
    ZvObjectPtr<ZvString> Name2XP;
    ZvObjectPtr<ZvString> Name3XP;
    ZvObjectPtr<ZvString> Name4XP;
    int32_t Type = ZvMapTypeNone;
    int32_t xpNameIndex = 0;                // 1..4: which XP name the writer fills; 0 none
    bool Enabled = false;
    bool IgnoreRepeats = true;
    ZvObjectPtr<ZvString> DataFilter;
    int32_t ButtonInverted = 0;
    int32_t KnobConfig = 0;
    int32_t PanKnobConfig = 0;
    int32_t SwitchConfig = 0;
    int32_t RotaryConfig = 0;
    int32_t SliderConfig = 0;
    int32_t SliderWithCenterConfig = 0;
    int32_t JogwheelConfig = 0;
    int32_t JogwheelMaxValue = 0;
    int32_t JogwheelDirIdx = 0;
    int32_t JogwheelResolution = kZvDefaultJogwheelResolution;
    bool MidiOmni = false;
    bool InstanceOmni = false;

    // The scalar values a header reader starts from; the strings are left as they are.
    void resetScalars() noexcept;
};

// One entry of a map's lookup tables.
struct ZvMapEntry
{
    int32_t sectionIdx = 0;
    ZvObjectPtr<ZvString> section;      // "system" for a user-event trigger
    ZvObjectPtr<ZvString> shiftCode;    // "<None>" outside a shift block
    ZvObjectPtr<ZvString> controlName;
    ZvObjectPtr<ZvString> functionName;
};

// One named control of a map.
struct ZvAssignedControl
{
    int32_t code0 = 0;  // MIDI: the status byte; HID: the byte index
    int32_t code = 0;   // the control's code
    int32_t value2 = 0; // MIDI: data2; HID: the cookie
    ZvObjectPtr<ZvString> name;
    int32_t controlType = ZvControlTypeNone;
};

// One generated script function: the table key it is stored under and its text.
struct ZvLuaFunctionText
{
    ZvObjectPtr<ZvString> key;
    ZvObjectPtr<ZvMutableString> body;
};

struct ZvStringPair
{
    ZvObjectPtr<ZvString> first;
    ZvObjectPtr<ZvString> second;
};

// Named controls of a HID map: by control type, then cookie, then byte index.
bool isHidControlBefore(const ZvAssignedControl& a, const ZvAssignedControl& b) noexcept;
// Named controls of a MIDI map: by control type, then code.
bool isMidiControlBefore(const ZvAssignedControl& a, const ZvAssignedControl& b) noexcept;

// True when `name` can be part of a Lua identifier: one or more of A-Z, a-z, 0-9 and "_", not
// starting with a digit. `startsWithDigit` (when given) tells the caller why a name with a
// leading digit was refused.
bool isValidControlName(const ZvString* name, bool* startsWithDigit) noexcept;

// The next line of `file`, decoded as UTF-8, without its CR and LF characters; a last line
// without a line feed is still a line, and so is a line of any length. Null at the end of the
// file (nothing left to read) or when reading fails.
ZvObjectPtr<ZvString> readLine(std::FILE* file);

} // namespace Zelvora
