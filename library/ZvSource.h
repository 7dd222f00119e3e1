// ZvSource: where the application's playlist models come from. The recordcase hands out its
// sources; the library controller keeps them and takes models from them on the main thread.
#pragma once

#include "foundation/ZvObject.h"

namespace Zelvora {
class ZvArray;
} // namespace Zelvora

namespace Zelvora::Recordcase {

class ZvPlaylist;

class ZvSource : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSource", &ZvObject::classRecord};

    // A new playlist model on every call.
    virtual ZvObjectPtr<ZvPlaylist> mainPlaylist() = 0;
    // The source's playlist models: one main playlist.
    virtual ZvObjectPtr<ZvArray> playlists() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvSource() = default;
    ~ZvSource() override;
};

} // namespace Zelvora::Recordcase
