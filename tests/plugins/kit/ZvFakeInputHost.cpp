/*
 * Builds the fake controllers and keeps the host's claims and counters behind one mutex, so
 * plug-in threads and the test can call in together. Claims from either side land in the same set
 * and are compared by text. The mutex does not cover the graph.
 */
#include "tests/plugins/kit/ZvFakeInputHost.h"

namespace Zelvora::PluginTestKit {

namespace {

// Copies by length, not up to a zero character; null becomes the empty text.
std::u16string textOf(const ZvString* string)
{
    return string ? std::u16string(string->wideChars(), string->length()) : std::u16string();
}

} // namespace

ZvFakeGraph::ZvFakeGraph()
{
    // Every slot must be filled before the mixer's sample rate is set through its pointer below.
    for (auto& controller : controllers_)
        controller = ZvFakeControllerUnit::make();
    controllers_[kFakeMixer]->setValue(kMixerSampleRateId, 0, 0, 44100.0f);
}

AudioUnit::ZvAudioUnit* ZvFakeGraph::controller(uint32_t index) const noexcept
{
    // Index 6 gives null here, whereas fake(6) throws from at().
    return index < kFakeControllers ? controllers_[index].get() : nullptr;
}

ZvObjectPtr<ZvString> ZvFakeGraph::controllerName(uint32_t index) const
{
    return ZvString::stringWithFormat(u"Controller%d", int32_t(index));
}

void ZvFakeInputHost::markClaimed(const std::u16string& deviceId)
{
    std::lock_guard lock(mutex_);
    claimed_.insert(deviceId);
}

void ZvFakeInputHost::releaseClaims()
{
    std::lock_guard lock(mutex_);
    claimed_.clear();
}

int32_t ZvFakeInputHost::restartRequests() const
{
    std::lock_guard lock(mutex_);
    return restartRequests_;
}

int32_t ZvFakeInputHost::stopRequests() const
{
    std::lock_guard lock(mutex_);
    return stopRequests_;
}

int32_t ZvFakeInputHost::pluginWaits() const
{
    std::lock_guard lock(mutex_);
    return pluginWaits_;
}

void ZvFakeInputHost::hostBeginPluginWait()
{
    std::lock_guard lock(mutex_);
    ++pluginWaits_;
}

void ZvFakeInputHost::hostEndPluginWait()
{
    std::lock_guard lock(mutex_);
    // Back to 0 once each begin has had its end; a value left above 0 shows a wait still open.
    --pluginWaits_;
}

void ZvFakeInputHost::hostRestartPlugins(const ZvString*)
{
    std::lock_guard lock(mutex_);
    ++restartRequests_;
}

void ZvFakeInputHost::hostStopPlugins(const ZvString*)
{
    std::lock_guard lock(mutex_);
    ++stopRequests_;
}

void ZvFakeInputHost::claimDevice(const ZvString* deviceId)
{
    // Takes no lock here: markClaimed() locks the same non-recursive mutex.
    markClaimed(textOf(deviceId));
}

bool ZvFakeInputHost::isDeviceClaimed(const ZvString* deviceId)
{
    std::lock_guard lock(mutex_);
    // Null is looked up as the empty name, so it counts as claimed only after a null or empty
    // claim.
    return claimed_.count(textOf(deviceId)) != 0;
}

} // namespace Zelvora::PluginTestKit
