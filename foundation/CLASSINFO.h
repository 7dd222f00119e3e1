// CLASSINFO: the run-time class record of a foundation class. One static record per class
// (declared in the class as `static constinit inline const CLASSINFO classRecord{...}`),
// alive for the whole process; `ZvObject::isKindOfClass` walks the superclass links. A plug-in
// module has its own copy of each record it uses: a copy counts as the class by its name and its
// superclasses' names, so class names are unique in the program.
#pragma once

#include <cstdint>

namespace Zelvora {

struct CLASSINFO
{
    const char* className;         // the class's own name, without namespace
    const CLASSINFO* superclass;   // null only for ZvObject
    uint32_t reserved = 0;

    constexpr CLASSINFO(const char* name, const CLASSINFO* super) noexcept
        : className(name), superclass(super)
    {
    }
    virtual ~CLASSINFO() = default;

    CLASSINFO(const CLASSINFO&) = delete;
    CLASSINFO& operator=(const CLASSINFO&) = delete;
};

} // namespace Zelvora
