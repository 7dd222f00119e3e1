// readMapHeader: the header block of a map script ("[Header start]" .. "[Header end]" within the
// first 100 lines) into a ZvMapHeader. Used by the user driver's start for every map it finds.
#pragma once

#include "plugins/framework/ZvMappingRecords.h"

namespace Zelvora {

// True when the path ends in "txt" or "lua", the file opens and "[Header start]" is among its
// first 100 lines. The scalars are reset first; strings keep what they held unless a line sets
// them (and only after a "-- Type:" line set the type).
bool readMapHeader(const ZvString* path, ZvMapHeader& header);

} // namespace Zelvora
