// Whether two tracks the program hands over are the same file. Kept in a file of its own: the
// track class is the program's, and a sanitized build must not ask for its type information,
// which only the program's library carries.
#pragma once

#include "foundation/ZvObject.h"

namespace Zelvora::Denon {

// Two tracks are the same when their full paths are; objects that are not tracks only when
// they are one object.
bool denonSameTrack(ZvObject* a, ZvObject* b);

} // namespace Zelvora::Denon
