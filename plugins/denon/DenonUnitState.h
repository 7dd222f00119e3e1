// DenonUnitState: what a Denon unit's input, output and thread all read: its model, which MIDI
// channel drives which deck record, the six deck records, the sample period and the host's
// controllers. The tables are filled at set-up; deck switches change them later.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "plugins/denon/DenonDeckState.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora::Denon {

inline constexpr int32_t kMidiChannels = 16;
// Channels 0-5 address a unit's decks on its output.
inline constexpr int32_t kAddressableChannels = 6;
// Used when the mixer gives no sample rate.
inline constexpr float kFallbackSampleRate = 44100.0f;

struct DenonUnitState
{
    DenonUnitState()
    {
        channelToDeck.fill(-1);
        deckToChannel.fill(-1);
    }

    int32_t model = -1;
    // A deck switch changes both on the input thread while the unit thread reads them.
    std::array<DenonSharedWord<int32_t>, kMidiChannels> channelToDeck{};
    std::array<DenonSharedWord<int32_t>, kDeckRecords> deckToChannel{};
    std::array<DenonDeckState, kDeckRecords> decks{};
    std::atomic<float> samplePeriod{1.0f / kFallbackSampleRate};
    // The host's graph; null once the unit has stopped, so that work it posted earlier and that
    // runs later finds no controllers instead of the host's freed ones.
    std::atomic<AudioUnit::ZvAudioUnitGraph*> graph{nullptr};

    // Models with a text display, numeric fields and the model LEDs: 2, 3, 4 and 65.
    bool hasDisplay() const noexcept { return model == 2 || model == 3 || model == 4 || model == 65; }
    bool isMotorised() const noexcept { return model == 2 || model == 4; }
    bool hasChannel(int32_t deck) const noexcept
    {
        return deck >= 0 && deck < kDeckRecords && deckToChannel[size_t(deck)] != -1;
    }
    // The controller of graph element `element`, or null without a host.
    AudioUnit::ZvAudioUnit* controller(uint32_t element) const
    {
        AudioUnit::ZvAudioUnitGraph* host = graph.load();
        return host ? host->controller(element) : nullptr;
    }
    // A parameter of element `element` (scope 0, element 0 unless given); `fallback` when it
    // cannot be read.
    float parameter(uint32_t element, uint32_t id, float fallback = 0.0f, uint32_t scope = 0,
                    uint32_t parameterElement = 0) const
    {
        AudioUnit::ZvAudioUnit* unit = controller(element);
        float value = 0.0f;
        uint32_t offset = 0;
        if (!unit || !unit->getScheduledParameter(id, scope, parameterElement, &value, &offset))
            return fallback;
        return value;
    }
};

} // namespace Zelvora::Denon
