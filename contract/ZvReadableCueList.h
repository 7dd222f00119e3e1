// ZvReadableCueList: what a plug-in reads of a track's cue list that the program hands it. The
// library's cue lists are of this class; a plug-in recognises one by its class record and uses
// only these operations, as its module has a copy of this header and not the library.
#pragma once

#include "foundation/ZvNumber.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"

#include <cstdint>

namespace Zelvora {

class ZvReadableCueList : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvReadableCueList", &ZvObject::classRecord};
    // An implementation without a record of its own is known by the interface's.
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // Index -1 means the selected cue; an index outside the list gives 0 or the empty string.
    virtual ZvObjectPtr<ZvString> nameAt(int32_t index) = 0;
    // In sample frames from the start of the track plus the lead-in.
    virtual ZvObjectPtr<ZvNumber> startAt(int32_t index) = 0;
    // In sample frames; 0 for a plain cue.
    virtual ZvObjectPtr<ZvNumber> lengthAt(int32_t index) = 0;
    virtual ZvObjectPtr<ZvNumber> typeAt(int32_t index) = 0;
    virtual int32_t count() = 0;

protected:
    ZvReadableCueList() = default;
    ~ZvReadableCueList() override = default;
};

} // namespace Zelvora
