// ZvInputHardwareIon: one Ion Discover found by the driver: decks 0 and 1, the mixer's volumes,
// equaliser and crossfader, library browsing, and the controller's LEDs kept in step with the
// decks. Controls run on the MIDI input thread (ZvInputHardwareIon.cpp); LEDs, host events and
// the timed work on the unit thread (ZvInputHardwareIonFeedback.cpp); track loads and reads on
// the GUI thread, posted.
#pragma once

#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"
#include "plugins/ion/ZvIonDeckState.h"

#include <array>

namespace Zelvora::Ion {

inline constexpr int32_t kIonDecks = 3;
inline constexpr int32_t kIonJogResolution = 600;

// LED notes (channel 1).
inline constexpr int32_t kLedAll = 0;
inline constexpr int32_t kLedScratch = 72;
inline constexpr int32_t kLedOn = 127;
inline constexpr int32_t kLedOff = 0;
inline constexpr std::array<int32_t, 2> kLedSync{64, 71};
inline constexpr std::array<int32_t, 2> kLedReverse{51, 60};
inline constexpr std::array<int32_t, 2> kLedCue{59, 66};
inline constexpr std::array<int32_t, 2> kLedPlay{74, 76};
// What note 0 switches, in order.
inline constexpr std::array<int32_t, 9> kEveryLed{72, 64, 51, 59, 74, 71, 60, 66, 76};

class ZvInputHardwareIon final : public ZvMidiControllerUnit
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareIon", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // A running unit, or null when its thread cannot start. GUI thread.
    static ZvObjectPtr<ZvInputHardwareIon> unitWithPorts(const ZvDictionary* source, const ZvDictionary* destination,
                                                         ZvInputHost* host);

    ZvIonDeckState& deck(int32_t number) { return decks_.at(size_t(number)); }
    ZvControllerDeckState& deckState(int32_t number) override { return decks_.at(size_t(number)); }

    // ---- MIDI input thread
    void handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2) override;
    void dispatchControl(double timeStamp, uint8_t kind, uint8_t data1, uint8_t data2);
    void setJogTouch(int32_t deck, bool touched);

    // ---- Unit thread
    // Note 0: every LED.
    void setLed(int32_t note, int32_t value);

private:
    ZvInputHardwareIon() = default;
    bool initWithPorts(const ZvDictionary* source, const ZvDictionary* destination, ZvInputHost* host);

    // Controls (MIDI input thread).
    void button(uint8_t note, bool pressed);
    void knob(uint8_t controller, uint8_t value);
    void equaliser(int32_t deck, uint8_t controller, int32_t curve);
    void cue(int32_t deck, bool pressed);
    void play(int32_t deck, bool pressed);
    void sync(int32_t deck, bool pressed);
    void bendButton(int32_t deck, int32_t direction, bool pressed);
    void jog(int32_t deck, int32_t steps);
    void postLed(int32_t note, int32_t value);

    // Unit thread.
    void registerEvents(AudioUnit::ZvAudioUnitEventListener* listener) override;
    void unitDidStart() override;
    void showPlayLed(int32_t deck, bool on) override;
    void fastTask(int32_t deck, double now) override { tickBendAndSync(deck, now); }
    void showBpmMatch(int32_t deck, bool matches) override;
    bool followsDeck(int32_t deck) const override { return deck < kIonDecks; }
    void afterSleep() override { checkScratchEnd(); }
    void switchLedsOff() override { setLed(kLedAll, kLedOff); }
    void parameterChanged(int32_t deck, const AudioUnit::ZvAudioUnitEvent& event) override;
    void initDeckLeds(int32_t deck);
    void tickBendAndSync(int32_t deck, double now);
    void checkScratchEnd();
    void showPlayAndCue(int32_t deck);
    static int32_t setLedPosted(ZvObject* arguments, ZvObject* unit);
    void trackChanged(int32_t deck, ZvObject* track) override;

    std::array<ZvIonDeckState, kIonDecks> decks_{};
};

} // namespace Zelvora::Ion
