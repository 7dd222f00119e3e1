// The deck controller's static parameter table, which lists its parameters in the order
// plug-ins enumerate them; the ids themselves are in contract/ZvPlayerIds.h.
#pragma once

#include "app/ZvParameterList.h"
#include "contract/ZvPlayerIds.h"

#include <cstdint>

// 130 rows and the terminating row.
inline constexpr uint32_t kPlayerParameterRows = 130;
extern const ZvParameterTableRow gPlayerParameterTable[kPlayerParameterRows + 1];
