// The mixer controller's vocabulary shared by the program and its input plug-ins: its
// parameter ids (65000-65020) and its property ids (65000-65008). The numbers are fixed: maps,
// stored settings and plug-ins built elsewhere rely on them.
#pragma once

#include <cstdint>

enum ZvMixerParameter : uint32_t {
    MixerParameter_SliceTime = 65000,
    MixerParameter_SlicePercentage = 65001,
    MixerParameter_OverloadWarning = 65002,
    MixerParameter_SliceOverload = 65003,
    MixerParameter_VstEdit = 65004,
    MixerParameter_VstByPass = 65005,
    MixerParameter_InputVolume = 65006,
    MixerParameter_InputVolumeLinear = 65007,
    MixerParameter_InputPreFaderVolumeLinear = 65008,
    MixerParameter_InputPreFaderVolume = 65009,
    MixerParameter_InputPostFaderVolumeLinear = 65010,
    MixerParameter_InputPostFaderVolume = 65011,
    MixerParameter_OutputVolume = 65012,
    MixerParameter_OutVolumeLinear = 65013,
    MixerParameter_SampleRate = 65014,
    MixerParameter_Cue = 65015,
    MixerParameter_CuePgmCrossfade = 65016,
    MixerParameter_Crossfade = 65017,
    MixerParameter_CrossFadePoint = 65018,
    MixerParameter_AssignCrossFadeA = 65019,
    MixerParameter_AssignCrossFadeB = 65020,
};

// 65006 and 65008 are not answered by this program's mixer.
enum ZvMixerProperty : uint32_t {
    MixerProperty_AvailableBusAssignments = 65000,
    MixerProperty_BusAssignment = 65001,
    MixerProperty_ExternalMixer = 65002,
    MixerProperty_VstPlugIn = 65003,
    MixerProperty_NumVstPlugIns = 65004,
    MixerProperty_AsioControlPanel = 65005,
    MixerProperty_AvailableRewireDevices = 65006,
    MixerProperty_CurrentSoundcardDevice = 65007,
    MixerProperty_CurrentRewireDevice = 65008,
};
