/*
 * Walks a dictionary's values by drawing keys from its key enumerator and looking each one up.
 * Values are therefore made only as the walk reaches them.
 */
#include "foundation/ZvAttrDictionaryEnumerator.h"

#include "foundation/ZvFatal.h"

#include <new>

namespace Zelvora {

ZvAttrDictionaryEnumerator* ZvAttrDictionaryEnumerator::alloc()
{
    return ZvNew("ZvAttrDictionaryEnumerator::alloc", [] { return new ZvAttrDictionaryEnumerator; });
}

ZvAttrDictionaryEnumerator* ZvAttrDictionaryEnumerator::initWithDictionary(const ZvDictionary* dictionary)
{
    if (!dictionary)
        return ZvFailInit(this);
    keyEnumerator_ = dictionary->keyEnumerator();
    if (!keyEnumerator_)
        return ZvFailInit(this);
    // Retaining is not an edit, so the const is dropped for the reference alone.
    dictionary_.assign(const_cast<ZvDictionary*>(dictionary));
    return this;
}

ZvObject* ZvAttrDictionaryEnumerator::nextObject()
{
    if (!keyEnumerator_)
        return nullptr;
    ZvObject* key = keyEnumerator_->nextObject();
    if (!key) {
        // Dropping the key enumerator makes the end permanent: later calls stop at the first test.
        // dictionary_ stays held, so values already handed out remain valid while this enumerator
        // lives.
        keyEnumerator_.reset();
        return nullptr;
    }
    return dictionary_->objectForKey(key);
}

const CLASSINFO* ZvAttrDictionaryEnumerator::classInfo() const { return &classRecord; }

ZvAttrDictionaryEnumerator::~ZvAttrDictionaryEnumerator() = default;

} // namespace Zelvora
