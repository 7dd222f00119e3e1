#include "library/ZvPlaylist.h"

namespace Zelvora::Recordcase {

const CLASSINFO* ZvPlaylist::classInfo() const { return &classRecord; }

} // namespace Zelvora::Recordcase
