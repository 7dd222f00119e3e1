// ZvEnumerator: the iteration interface shared by arrays, dictionaries and directory
// listings. nextObject answers borrowed pointers, then null at the end.
#pragma once

#include "foundation/ZvObject.h"

namespace Zelvora {

class ZvArray;
class ZvMutableArray;

class ZvEnumerator : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvEnumerator", &ZvObject::classRecord};

    // A new array of the objects that remain; the enumerator is exhausted afterwards.
    virtual ZvObjectPtr<ZvMutableArray> allObjects();
    // The next object (not retained for the caller), or null when exhausted.
    virtual ZvObject* nextObject() = 0;

    const CLASSINFO* classInfo() const override;
    ~ZvEnumerator() override;

protected:
    ZvEnumerator() = default;
};

} // namespace Zelvora
