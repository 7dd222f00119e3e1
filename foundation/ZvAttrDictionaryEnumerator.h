// ZvAttrDictionaryEnumerator: the value enumerator of an attribute dictionary, answering the
// dictionary's value for each of its keys in key order. Keeps the dictionary alive; used by
// one thread at a time.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvEnumerator.h"

namespace Zelvora {

class ZvAttrDictionaryEnumerator : public ZvEnumerator
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAttrDictionaryEnumerator", &ZvEnumerator::classRecord};

    static ZvAttrDictionaryEnumerator* alloc();
    // Fails (releases, answers null) for a null dictionary or one without a key enumerator.
    ZvAttrDictionaryEnumerator* initWithDictionary(const ZvDictionary* dictionary);

    // The dictionary's objectForKey of its next key (borrowed; the dictionary keeps it), or
    // null when the keys are exhausted.
    ZvObject* nextObject() override;

    const CLASSINFO* classInfo() const override;
    ~ZvAttrDictionaryEnumerator() override;

protected:
    ZvAttrDictionaryEnumerator() = default;

private:
    ZvObjectPtr<ZvDictionary> dictionary_;
    ZvObjectPtr<ZvEnumerator> keyEnumerator_;
};

} // namespace Zelvora
