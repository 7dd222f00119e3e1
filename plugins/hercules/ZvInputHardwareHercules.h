// ZvInputHardwareHercules: one Hercules controller found by the driver, on the MIDI channel it
// answered on: decks 0 and 1 with hot cues, loops, bends, search, jog and scratch, the mixer,
// two encoders for filters, key and loops, library browsing, and the controller's LEDs kept in
// step with the host. Controls run on the MIDI input thread (ZvInputHardwareHercules.cpp,
// ZvInputHardwareHerculesMotion.cpp, ZvInputHardwareHerculesMixer.cpp); LEDs, host events and
// the timed work on the unit thread (ZvInputHardwareHerculesFeedback.cpp); track loads and reads
// on the GUI thread, posted. Every MIDI send leaves from the unit thread.
#pragma once

#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"
#include "plugins/hercules/ZvHerculesDeckState.h"

#include <array>

namespace Zelvora::Hercules {

inline constexpr int32_t kHerculesDecks = 3;
inline constexpr int32_t kHerculesJogResolution = 127;
inline constexpr char16_t kMidiChannelKey[] = u"MidiChannel";
inline constexpr char16_t kDetectedModelKey[] = u"DetectedModel";
inline constexpr char16_t kStartChannelKey[] = u"AvailableStartChannel";

inline constexpr int32_t kLedAll = 0;
inline constexpr int32_t kLedOn = 127;
inline constexpr int32_t kLedOff = 0;
inline constexpr int32_t kLedCount = 110;
inline constexpr int32_t kLedScratch = 41;
inline constexpr int32_t kLedReady = 112;
inline constexpr int32_t kLedBrowseLists = 18;
inline constexpr int32_t kLedBrowseTracks = 22;

class ZvInputHardwareHercules final : public ZvMidiControllerUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareHercules", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // A running unit, or null when its thread cannot start. GUI thread.
    static ZvObjectPtr<ZvInputHardwareHercules> unitWithPorts(const ZvDictionary* source,
                                                              const ZvDictionary* destination, ZvInputHost* host);

    ZvHerculesDeckState& deck(int32_t number) { return decks_.at(size_t(number)); }
    ZvControllerDeckState& deckState(int32_t number) override { return decks_.at(size_t(number)); }
    int32_t midiChannel() const noexcept { return midiChannel_; }
    int32_t firstDeck() const noexcept { return firstDeck_; }
    float sampleRateReciprocal() const noexcept { return sampleRateReciprocal_; }
    static int32_t pitchRangePercent(int32_t index);

    // ---- MIDI input thread
    void handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2) override;
    void dispatchControl(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2);
    void setScratch(int32_t deck, bool on);

    // ---- Unit thread
    // LED 0: LEDs 1-110.
    void setLed(int32_t led, int32_t value);

private:
    ZvInputHardwareHercules() = default;
    bool initWithPorts(const ZvDictionary* source, const ZvDictionary* destination, ZvInputHost* host);
    // The frames per second the unit divides by (the fallback while the mixer gave none).
    double sampleRate() const;

    // Deck buttons (ZvInputHardwareHercules.cpp).
    void deckButton(int32_t deck, int32_t control, bool pressed);
    void hotCue(int32_t deck, int32_t cue);
    void fourBeatLoop(int32_t deck);
    void exitOrReloop(int32_t deck);
    void cue(int32_t deck, bool pressed);
    void stopToAutoCue(int32_t deck);
    void play(int32_t deck, bool pressed);
    void sync(int32_t deck, bool pressed);
    void toggle(int32_t deck, uint32_t id);
    void headphoneCue(int32_t deck);
    void modeButton(int32_t deck, bool pressed);
    void clearAutoPlayAndFade(int32_t deck);
    void postLed(int32_t led, int32_t value);
    void postSend(int32_t status, int32_t data1, int32_t data2);
    static int32_t performBrake(ZvObject* arguments, ZvObject* unit);

    // Speed and position (ZvInputHardwareHerculesMotion.cpp).
    void pitchFader(int32_t deck, uint8_t value);
    void bendButton(int32_t deck, int32_t direction, bool pressed);
    void search(int32_t deck, int32_t direction, bool pressed);
    void jog(int32_t deck, int32_t direction);
    void scratchButton(bool pressed);
    // The parameter the pitch fader drives now.
    uint32_t speedParameter(int32_t deck) const;
    void startTakeover(int32_t deck, float speed);

    // Mixer, encoders and library (ZvInputHardwareHerculesMixer.cpp).
    void mixerControl(int32_t control, uint8_t value);
    void equaliser(int32_t deck, int32_t control, uint8_t value);
    void firstEncoder(int32_t direction);
    void secondEncoder(int32_t direction);
    void libraryButton(int32_t control);

    // Unit thread (ZvInputHardwareHerculesFeedback.cpp).
    void registerEvents(AudioUnit::ZvAudioUnitEventListener* listener) override;
    void unitDidStart() override;
    void beforeTimedWork() override;
    void showPlayLed(int32_t deck, bool on) override;
    void fastTask(int32_t deck, double now) override { releaseIdleBend(deck, now); }
    void showBpmMatch(int32_t deck, bool matches) override;
    bool followsDeck(int32_t deck) const override { return deck >= firstDeck_ && deck <= firstDeck_ + 1; }
    void afterSleep() override { releaseScratch(); }
    void switchLedsOff() override { setLed(kLedAll, kLedOff); }
    void parameterChanged(int32_t deck, const AudioUnit::ZvAudioUnitEvent& event) override;
    void showHotCue(int32_t deck, float position);
    void showPlayMode(int32_t deck, int32_t mode);
    void showInitialState(int32_t deck);
    void showTransport(int32_t deck, bool stopLed);
    void releaseIdleBend(int32_t deck, double now);
    void releaseScratch();
    static int32_t setLedPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t sendPosted(ZvObject* arguments, ZvObject* unit);
    void trackChanged(int32_t deck, ZvObject* track) override;

    std::array<ZvHerculesDeckState, kHerculesDecks> decks_{};
    int32_t midiChannel_ = 0;
    int32_t firstDeck_ = 0;
    float sampleRateReciprocal_ = 0.0f;
    std::atomic<bool> scratchArmed_{false};

    // When the unit thread started; -1 once the ready LED is lit (unit thread only).
    double readyLedStart_ = -1.0;
};

} // namespace Zelvora::Hercules
