// The deck controller's static parameter table, which lists its parameters in the order
// plug-ins enumerate them; the ids themselves are in contract/ZvPlayerIds.h.
#pragma once

#include "app/ZvParameterList.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

// The library parameters and master parameters a deck drives or reads.
inline constexpr uint32_t kLibraryParameterTrackStep = 66000;
inline constexpr uint32_t kLibraryParameterTrackPageStep = 66008;
inline constexpr uint32_t kLibraryParameterAutoPlay = 66020;
inline constexpr uint32_t kMasterParameterBeatsReadOnly = 67003;

// 130 rows and the terminating row.
inline constexpr uint32_t kPlayerParameterRows = 130;
extern const ZvParameterTableRow gPlayerParameterTable[kPlayerParameterRows + 1];
