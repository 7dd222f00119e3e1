#include "plugins/denon/DenonTrackPaths.h"

#include "foundation/ZvString.h"
#include "library/ZvTrack.h"

#include <cstring>

namespace Zelvora::Denon {

namespace {

// By name: a module's own class records never match the program's.
bool isTrack(const ZvObject* object)
{
    for (const CLASSINFO* record = object ? object->classInfo() : nullptr; record; record = record->superclass) {
        if (record->className && std::strcmp(record->className, Recordcase::ZvTrack::classRecord.className) == 0)
            return true;
    }
    return false;
}

} // namespace

bool denonSameTrack(ZvObject* a, ZvObject* b)
{
    if (!isTrack(a) || !isTrack(b))
        return a == b;
    const ZvObjectPtr<ZvString> first = static_cast<Recordcase::ZvTrack*>(a)->path();
    const ZvObjectPtr<ZvString> second = static_cast<Recordcase::ZvTrack*>(b)->path();
    return first && second && first->length() > 0 && first->isEqualToString(second.get());
}

} // namespace Zelvora::Denon
