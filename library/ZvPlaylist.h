// ZvPlaylist: the playlist model through which the application browses the library (lists,
// key lists, row windows). Made by a playlist source over its own connection and owned by the
// library controller; driven on the main thread. Only the base class exists so far: the
// model itself (ZvPlaylistLibrary) is built on it later.
#pragma once

#include "foundation/ZvObject.h"

namespace Zelvora::Recordcase {

class ZvPlaylist : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvPlaylist", &ZvObject::classRecord};

    const CLASSINFO* classInfo() const override;

protected:
    ZvPlaylist() = default;
    ~ZvPlaylist() override = default;
};

} // namespace Zelvora::Recordcase
