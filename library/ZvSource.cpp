/*
 * Holds the class record answer and destructor shared by playlist sources.
 */
#include "library/ZvSource.h"

#include "library/ZvPlaylist.h"

namespace Zelvora::Recordcase {

const CLASSINFO* ZvSource::classInfo() const { return &classRecord; }

ZvSource::~ZvSource() = default;

} // namespace Zelvora::Recordcase
