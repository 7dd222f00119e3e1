// ZvCharacterSet: answers whether a UTF-16 unit belongs to a class of characters. Sets have
// no state, so any instance may be shared between threads. Every subclass answers the
// ZvCharacterSet class record.
#pragma once

#include "foundation/ZvObject.h"

namespace Zelvora {

class ZvCharacterSet : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvCharacterSet", &ZvObject::classRecord};

    // Tab and space.
    static ZvObjectPtr<ZvCharacterSet> whitespaceCharacterSet();
    // 9-13, 32 and 133 (next line).
    static ZvObjectPtr<ZvCharacterSet> whitespaceAndNewlineCharacterSet();
    // Upper-case letters (Latin-1 below 256, Unicode classification above).
    static ZvObjectPtr<ZvCharacterSet> capitalizedLetterCharacterSet();
    static ZvObjectPtr<ZvCharacterSet> lowercaseLetterCharacterSet();
    // "\" and "/".
    static ZvObjectPtr<ZvCharacterSet> pathSeparatorCharacterSet();

    virtual bool characterIsMember(char16_t unit) const = 0;

    const CLASSINFO* classInfo() const override;
    ~ZvCharacterSet() override;

protected:
    ZvCharacterSet() = default;
};

} // namespace Zelvora
