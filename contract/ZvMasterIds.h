// The master controller's vocabulary shared by the program and its input plug-ins: its
// parameter ids (67000-67005) and its one property id (64000). The numbers are fixed: maps,
// stored settings and plug-ins built elsewhere rely on them.
#pragma once

#include <cstdint>

enum ZvMasterParameter : uint32_t {
    MasterParameter_Bpm = 67000,
    MasterParameter_BpmPlayer = 67001,
    MasterParameter_HalfBeatIndicator = 67002,
    MasterParameter_Beats_ReadOnly = 67003,
    MasterParameter_MatchMasterToPlayer = 67004,
    MasterParameter_DspOverload = 67005,
};

enum ZvMasterProperty : uint32_t {
    MasterProperty_ClockUnit = 64000,
};
