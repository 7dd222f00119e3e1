// ZvInputHardwareDnHc4500: one Denon controller or media player found by the driver: its MIDI
// channels and the decks they drive, the jog constants, six deck records with their stored
// settings, and the thread that registers its host events through the thread that started the
// plug-in (the GUI thread) and receives them.
#pragma once

#include "app/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/denon/DenonDeckState.h"
#include "plugins/framework/ZvMidiParser.h"
#include "plugins/framework/ZvSourceMidiPort.h"

#include <array>
#include <atomic>
#include <vector>

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora::Denon {

inline constexpr int32_t kMidiChannels = 16;
inline constexpr int32_t kHostDecks = 4;
// The jog factor's divisor besides the jog constant: fourteen fives, not 5/9.
inline constexpr double kJogK = 0.55555555555555;
// The S3700's jog step: 1 / (1480 x kJogK).
inline constexpr double kS3700JogStep = 0.0012162162162162283;
// Used when the mixer gives no sample rate.
inline constexpr float kFallbackSampleRate = 44100.0f;

// Input description keys discovery adds.
inline constexpr char16_t kMidiChannelKey[] = u"MidiChannel";
inline constexpr char16_t kDetectedModelKey[] = u"DetectedModel";
inline constexpr char16_t kJogResolutionKey[] = u"Jogresolution";
inline constexpr char16_t kJogIntervalKey[] = u"JogInterval";
inline constexpr char16_t kStartDeckKey[] = u"AvailableStartChannel";

inline constexpr char16_t kPreferenceDomain[] = u"com.zelvora.input4500";

class ZvInputHardwareDnHc4500 final : public ZvObject,
                                      public MidiPort::ZvSourceMidiPortDelegate,
                                      public MidiPort::ZvMidiParser,
                                      public Threads::ZvThreadDelegate,
                                      public AudioUnit::ZvAudioUnitEventDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareDnHc4500", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // A running unit, or null when its thread cannot start. On the thread that starts the
    // plug-in, which must take its posted calls for the unit's host events to be registered.
    static ZvObjectPtr<ZvInputHardwareDnHc4500> unitWithDevice(double platterAdjust, const ZvDictionary* input,
                                                               const ZvDictionary* output, ZvInputHost* host);

    // Clears the running flag and waits for the unit thread to end. Returns within a wait step
    // also when the registration has not run yet.
    void stopAndJoin();
    void requestReconnect() noexcept { reconnectRequested_.store(true); }
    bool reconnectRequested() const noexcept { return reconnectRequested_.load(); }

    int32_t model() const noexcept { return model_; }
    int32_t midiChannel() const noexcept { return midiChannel_; }
    int32_t startDeck() const noexcept { return startDeck_; }
    int32_t jogResolution() const noexcept { return jogResolution_.load(); }
    uint32_t jogInterval() const noexcept { return jogInterval_.load(); }
    int32_t channelToDeck(int32_t channel) const { return channelToDeck_.at(size_t(channel)); }
    int32_t deckToChannel(int32_t deck) const { return deckToChannel_.at(size_t(deck)); }
    float samplePeriod() const noexcept { return samplePeriod_.load(); }
    uint32_t scratchParameterId() const noexcept { return scratchParameterId_; }
    uint32_t scratchParameterElement() const noexcept { return scratchParameterElement_; }
    bool isVista() const noexcept { return false; }
    bool midiSafeMode() const noexcept { return midiSafeMode_.load(); }
    const ZvDictionary* inputDescription() const noexcept { return inputDescription_.get(); }
    const ZvDictionary* outputDescription() const noexcept { return outputDescription_.get(); }
    DenonDeckState& deck(int32_t number) { return decks_.at(size_t(number)); }
    const DenonDeckState& deck(int32_t number) const { return decks_.at(size_t(number)); }
    // True once the unit's host events are registered.
    bool eventsRegistered() const { return conditionLock_->condition() == 1; }

    // The unit that drives host deck 0-3, or null.
    static ZvInputHardwareDnHc4500* unitForDeck(int32_t deck) noexcept;

    // The deck's stored settings into its record; nothing when none are stored.
    void loadPreferences(int32_t deck);
    // Stores the deck's settings and has the host deck save its own.
    void savePreferences(int32_t deck);

    // The events the unit listens to, in registration order.
    std::vector<AudioUnit::ZvAudioUnitEvent> eventTypes(AudioUnit::ZvAudioUnitGraph* graph) const;
    void registerEventTypes(AudioUnit::ZvAudioUnitEventListener* listener);
    // Posted to the starting thread: first the array holding the listener, second the unit.
    static int32_t registerEventTypesLocked(ZvObject* arguments, ZvObject* unit);

    // ---- MIDI input (the input callback thread)
    void portDidOpen(MidiPort::ZvSourceMidiPort*) override {}
    void portDidClose(MidiPort::ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets, MidiPort::ZvSourceMidiPort* port) override;
    void handleSysex(double, uint8_t, const uint8_t*, size_t) override {}
    void handleShortMessage(double, uint8_t, uint8_t, uint8_t) override {}

    // ---- Host events (the unit thread)
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent*, uint32_t) override {}

    // ---- Thread delegate
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) override;

    ~ZvInputHardwareDnHc4500() override;

private:
    ZvInputHardwareDnHc4500() = default;
    bool initWithDevice(double platterAdjust, const ZvDictionary* input, const ZvDictionary* output,
                        ZvInputHost* host);
    // The mixer's sample rate; the fallback when it gives none.
    float sampleRate();
    void setJogConstants();

    int32_t model_ = 0;
    int32_t midiChannel_ = 0;
    int32_t startDeck_ = 0;
    std::atomic<int32_t> jogResolution_{0};
    std::atomic<uint32_t> jogInterval_{0};
    std::array<int32_t, kMidiChannels> channelToDeck_{};
    std::array<int32_t, kDeckRecords> deckToChannel_{};
    std::array<DenonDeckState, kDeckRecords> decks_{};
    std::atomic<bool> midiSafeMode_{true};
    ZvObjectPtr<ZvMutableDictionary> inputDescription_;
    ZvObjectPtr<ZvMutableDictionary> outputDescription_;
    ZvInputHost* host_ = nullptr;
    ZvObjectPtr<Threads::ZvThread> ownerThread_;
    ZvObjectPtr<Threads::ZvConditionLock> conditionLock_;
    std::atomic<float> samplePeriod_{1.0f / kFallbackSampleRate};
    uint32_t scratchParameterId_ = 0;
    uint32_t scratchParameterElement_ = 0;
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> reconnectRequested_{false};
};

} // namespace Zelvora::Denon
