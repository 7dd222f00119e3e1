// ZvTransportDelegate: what a transport tells its owner (the deck player, the pre-listen
// player). Not retained by the transport; the owner outlives it. Every call comes from the
// transport's read, so on the audio thread: implementations post or record, never block.
#pragma once

#include <cstdint>

namespace Zelvora::Audio {

class ZvTransportDelegate
{
public:
    // Keeps the operations after it in their places in the virtual table; never called.
    virtual void transportReserved() {}
    // The play position has run at least 8192 frames past the end of the track. Called once;
    // again only after the position has come back before the end.
    virtual void transportDidReachEnd() = 0;
    // The decoder position has jumped (a pending position taken, a loop wrap, a roll chunk);
    // `position` is the frame reading continues from.
    virtual void transportDidJump(int64_t position) = 0;
    virtual ~ZvTransportDelegate() = default;
};

} // namespace Zelvora::Audio
