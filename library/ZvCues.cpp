#include "library/ZvCues.h"

#include "library/ZvCueLibrary.h"

namespace Zelvora::Recordcase {

ZvObjectPtr<ZvCues> ZvCues::cuesForTrack(int64_t trackKey, Database::ZvDatabase* database)
{
    return ZvObjectPtr<ZvCues>::adopt(ZvCueLibrary::alloc()->initWithTrackKey(trackKey, database));
}

const CLASSINFO* ZvCues::classInfo() const { return &classRecord; }

} // namespace Zelvora::Recordcase
