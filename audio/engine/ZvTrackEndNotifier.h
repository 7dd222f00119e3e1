// ZvTrackEndNotifier: posts "ZvPlayerTrackEnded" for a player unit from a small thread of its
// own, since posting allocates and locks, which the audio thread may not do. Owned by its
// player; start and stop on controlling threads, signal on the audio thread.
#pragma once

#include "platform/PlatformSemaphore.h"

#include <atomic>
#include <memory>
#include <thread>

namespace Zelvora {
class ZvObject;
}

namespace Zelvora::Audio {
class ZvTransport;
}

namespace Zelvora::Codecs {
class ZvDecoderCache;
}

namespace Zelvora::AudioUnit {

class ZvTrackEndNotifier
{
public:
    ZvTrackEndNotifier();
    ~ZvTrackEndNotifier() { stop(); }
    ZvTrackEndNotifier(const ZvTrackEndNotifier&) = delete;
    ZvTrackEndNotifier& operator=(const ZvTrackEndNotifier&) = delete;

    // Starts the thread that posts with `sender` (not retained: its owner stops the thread
    // before it goes). Nothing when running already; without a thread ends go unreported.
    void start(ZvObject* sender);
    // Ends the thread and waits for it. Called on that thread (a post that drops the player's
    // last reference), it lets the thread end by itself once the post returns.
    void stop();
    // Audio thread: never blocks, locks or allocates. Signals that come together post once.
    void signal() noexcept;
    // Audio thread, for a transport that reached the end of `cache`: signals, unless the cache
    // has had no length report since its last reset. Right after the first frames of a load its
    // length is only what the decoding worker has written so far, and a player started then
    // must not end there; the transport looks again at every read until the length is known.
    void signalTrackEnd(Audio::ZvTransport& transport, const Codecs::ZvDecoderCache* cache) noexcept;

private:
    // Shared with the thread, which may outlive the notifier by a few instructions when the
    // post it makes destroys the player.
    struct State
    {
        Platform::Semaphore wake;
        std::atomic<bool> pending{false};
        std::atomic<bool> quit{false};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace Zelvora::AudioUnit
