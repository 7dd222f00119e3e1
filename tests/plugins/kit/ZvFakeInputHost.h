// ZvFakeInputHost: the program's side for plug-in tests: a graph of six fake controllers (0-2
// decks, 3 library, 4 mixer at 44100 Hz, 5 master) and the device names the test marks as
// claimed. The restart and stop requests are counted, not acted on.
#pragma once

#include "contract/ZvInputDriver.h"
#include "tests/plugins/kit/ZvFakeControllerUnit.h"

#include <array>
#include <mutex>
#include <set>
#include <string>

namespace Zelvora::PluginTestKit {

inline constexpr uint32_t kFakeControllers = 6;
inline constexpr uint32_t kFakeMixer = 4;
inline constexpr uint32_t kMixerSampleRateId = 65014;

class ZvFakeGraph final : public AudioUnit::ZvAudioUnitGraph
{
public:
    ZvFakeGraph();
    ZvFakeControllerUnit& fake(uint32_t index) const { return *controllers_.at(index); }

    uint32_t controllerCount() const noexcept override { return kFakeControllers; }
    AudioUnit::ZvAudioUnit* controller(uint32_t index) const noexcept override;
    ZvObjectPtr<ZvString> controllerName(uint32_t index) const override;
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isRunning() const override { return true; }

private:
    std::array<ZvObjectPtr<ZvFakeControllerUnit>, kFakeControllers> controllers_;
};

class ZvFakeInputHost final : public ZvInputHost
{
public:
    ZvFakeGraph& fakeGraph() { return graph_; }
    ZvFakeControllerUnit& controller(uint32_t index) { return graph_.fake(index); }
    // Marks a device name as claimed by another plug-in.
    void markClaimed(const std::u16string& deviceId);
    // Forgets every claim, as the program does before it starts the user-defined plug-in again.
    void releaseClaims();
    int32_t restartRequests() const;
    int32_t stopRequests() const;
    // The plug-in's waits of the GUI thread for its own threads under way (hostBeginPluginWait).
    int32_t pluginWaits() const;

    AudioUnit::ZvAudioUnitGraph* graph() override { return &graph_; }
    void setDisabled(const ZvString*, bool) override {}
    void hostRestartPlugins(const ZvString*) override;
    void hostStopPlugins(const ZvString*) override;
    void claimDevice(const ZvString* deviceId) override;
    bool isDeviceClaimed(const ZvString* deviceId) override;
    void hostBeginPluginWait() override;
    void hostEndPluginWait() override;

    ~ZvFakeInputHost() override = default;

private:
    ZvFakeGraph graph_;
    mutable std::mutex mutex_;
    std::set<std::u16string> claimed_;
    int32_t restartRequests_ = 0;
    int32_t stopRequests_ = 0;
    int32_t pluginWaits_ = 0;
};

} // namespace Zelvora::PluginTestKit
