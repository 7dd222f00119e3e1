#include "audio/engine/ZvTrackEndNotifier.h"

#include "audio/codecs/ZvDecoderCache.h"
#include "audio/engine/ZvTransport.h"

#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvString.h"

#include <system_error>

namespace Zelvora::AudioUnit {

namespace {

ZvString* trackEndedName()
{
    static const ZvObjectPtr<ZvString> name = ZvString::stringWithUTF8String("ZvPlayerTrackEnded");
    return name.get();
}

} // namespace

ZvTrackEndNotifier::ZvTrackEndNotifier() : state_(std::make_shared<State>()) {}

void ZvTrackEndNotifier::start(ZvObject* sender)
{
    if (thread_.joinable())
        return;
    state_->quit.store(false);
    state_->pending.store(false);
    ZvString* name = trackEndedName();
    try {
        thread_ = std::thread([state = state_, sender, name] {
            for (;;) {
                state->wake.wait();
                if (state->quit.load())
                    return;
                if (!state->pending.exchange(false))
                    continue;
                if (ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter())
                    center->postNotificationName(name, sender, nullptr);
            }
        });
    } catch (const std::system_error&) {
        // Without the thread the end of a track is not reported; playback is unaffected.
    }
}

void ZvTrackEndNotifier::stop()
{
    if (!thread_.joinable())
        return;
    state_->quit.store(true);
    state_->wake.post();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Inside its own post: the thread sees quit once the post returns and touches only
        // the shared state from then on.
        thread_.detach();
        state_ = std::make_shared<State>();
        return;
    }
    thread_.join();
}

void ZvTrackEndNotifier::signal() noexcept
{
    state_->pending.store(true);
    state_->wake.post();
}

void ZvTrackEndNotifier::signalTrackEnd(Audio::ZvTransport& transport, const Codecs::ZvDecoderCache* cache) noexcept
{
    if (cache && !cache->isLengthReported()) {
        transport.reviewEnd();
        return;
    }
    signal();
}

} // namespace Zelvora::AudioUnit
