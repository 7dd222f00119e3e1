// ZvReadablePlaylist: what a plug-in reads of the library's selected list that the program hands
// it. The library's playlists are of this class; a plug-in recognises one by its class record
// and uses only this operation, as its module has a copy of this header and not the library.
#pragma once

#include "contract/ZvReadableTrack.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {

class ZvReadablePlaylist : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvReadablePlaylist", &ZvObject::classRecord};
    // An implementation without a record of its own is known by the interface's.
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // The library's track with that key; null when there is none.
    virtual ZvObjectPtr<ZvReadableTrack> readableTrackWithKey(int32_t trackKey) = 0;

protected:
    ZvReadablePlaylist() = default;
    ~ZvReadablePlaylist() override = default;
};

} // namespace Zelvora
