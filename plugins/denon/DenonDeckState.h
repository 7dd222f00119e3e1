// DenonDeckState: what a Denon unit keeps per deck (six per unit: decks 0-2 the players, 3 the
// library's pre-listen player, 4 and 5 without settings of their own). The words the input thread
// and the unit thread both write are atomics; the texts and the display caches belong to the
// unit thread.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora::Denon {

inline constexpr int32_t kDeckRecords = 6;
// Decks 0-3 keep settings.
inline constexpr int32_t kDecksWithSettings = 4;
inline constexpr int32_t kPrelistenDeck = 3;
inline constexpr double kDefaultPlatterAdjust = 2.5e-7;
inline constexpr float kUnitAutoIncBend = 0.2f;
inline constexpr uint8_t kTimeCacheCleared = 200;
// Blink ticks before a deck's controls count.
inline constexpr int32_t kStartCountdownTicks = 3;
// Refresh ticks a temporary message stays.
inline constexpr int32_t kOverlayTicks = 70;
// Settings pages; -1 marks a page to be closed.
inline constexpr int32_t kRangePage = 1;
inline constexpr int32_t kScratchPage = 2;
inline constexpr int32_t kBendPage = 3;
inline constexpr int32_t kPitchFadePage = 4;
inline constexpr int32_t kFilterPage = 5;

// A word both threads touch: atomic, yet a record can still be reset as a whole.
template <typename T>
struct DenonSharedWord : std::atomic<T>
{
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
    DenonSharedWord() noexcept : std::atomic<T>(T{}) {}
    DenonSharedWord(const DenonSharedWord& other) noexcept : std::atomic<T>(other.load()) {}
    DenonSharedWord& operator=(const DenonSharedWord& other) noexcept
    {
        this->store(other.load());
        return *this;
    }
};

struct DenonDeckState
{
    // Stored settings: the settings pages change them on the unit thread while the input thread
    // reads them.
    DenonSharedWord<bool> settingsChanged{false};
    DenonSharedWord<float> jogStroke{1.0f};
    DenonSharedWord<float> jogBendStrength{5.0f};
    DenonSharedWord<bool> jogBendOnly{false};
    DenonSharedWord<float> autoIncBend{0.0f};
    DenonSharedWord<int32_t> fastSearchJump{10};
    DenonSharedWord<bool> noStartWindow{false};
    DenonSharedWord<int32_t> lastActivedFilter{0};
    DenonSharedWord<int32_t> pitchRange{2};
    DenonSharedWord<int32_t> tempoRange{2};
    DenonSharedWord<bool> displayRemain{false};
    DenonSharedWord<bool> displayFrames{false};
    DenonSharedWord<bool> displayBpm{false};
    DenonSharedWord<bool> altDryWetRotary{false};

    // The MIDI channel that drives the record, -1 for none; a deck switch changes it.
    DenonSharedWord<int32_t> midiChannel{0};
    // Rewritten by a late identity reply on the input thread while the unit thread reads them.
    DenonSharedWord<double> jogFactor{0.0};
    DenonSharedWord<double> jogStep{0.0};
    DenonSharedWord<double> platterAdjust{kDefaultPlatterAdjust};

    // ---- Display (unit thread)
    ZvObjectPtr<ZvString> line1Text;
    ZvObjectPtr<ZvString> line2Text;
    // Time-field cache; kTimeCacheCleared sends the next value whatever it is.
    uint8_t shownFrames = kTimeCacheCleared;
    uint8_t shownSeconds = kTimeCacheCleared;
    uint8_t shownMinutes = kTimeCacheCleared;
    DenonSharedWord<int32_t> ringPosition{-1};
    // Written by the filter button on the input thread as well.
    std::array<DenonSharedWord<int32_t>, 3> markerKinds{};
    int32_t activeMarkerGroup = 1;
    bool markerMode = false;
    bool bpmNearShown = false;
    bool bpmFarShown = false;
    std::array<DenonSharedWord<bool>, 5> hotCuePresent{};
    int32_t cueReference = 0;
    // What the fade, play-mode and reverse LEDs show (the unit thread): LED 40 or LEDs 11 and
    // 12, LED 41 or LEDs 13 and 14, LED 58.
    bool fadeDownLit = false;
    bool fadeUpLit = false;
    bool playModeLit = false;
    bool reverseLit = false;
    bool led58Lit = false;
    // The loaded file is a WAV or an MP3 file (icons 17 and 16).
    bool wavFile = false;
    bool mp3File = false;
    DenonSharedWord<double> motorCompensation{1.0};
    DenonSharedWord<bool> motorStopped{false};
    DenonSharedWord<bool> levelLed{false};
    DenonSharedWord<bool> led7Lit{false};
    DenonSharedWord<bool> led8Lit{false};
    DenonSharedWord<bool> led39Lit{false};
    DenonSharedWord<bool> led38Lit{false};
    // Blink phases of the sync LED, the filter LEDs, the mixer cue LED and the time field.
    bool syncBlink = false;
    bool filterBlink = false;
    bool mixerCueLit = false;
    bool timeBlinkOff = false;
    // Length of the loaded track in frames.
    DenonSharedWord<float> trackFrames{0.0f};
    // What the pitch or BPM field shows; -100 redraws it.
    float lastPitchShown = -100.0f;
    // Scrolling of the two normal lines: the scroll button starts it on the input thread, the
    // unit thread advances and ends it.
    DenonSharedWord<bool> scrolling{false};
    DenonSharedWord<double> scrollTime{0.0};
    DenonSharedWord<int32_t> scrollOffset{0};
    DenonSharedWord<int32_t> scrollPause{0};

    // ---- Shared with the input and host-event paths
    DenonSharedWord<bool> lowTimeWarning{false};
    DenonSharedWord<bool> trackLoaded{false};
    DenonSharedWord<bool> deck3Layer{false};
    DenonSharedWord<bool> mixerMode{false};
    // The jog works a running filter from the start; the platter models clear it at their
    // deck's first message.
    DenonSharedWord<bool> filterKnobMode{true};
    DenonSharedWord<bool> platterMoving{false};
    DenonSharedWord<bool> platterHeld{false};
    DenonSharedWord<bool> firstMessageSeen{false};
    DenonSharedWord<bool> fieldsDirty{false};
    DenonSharedWord<int32_t> startCountdown{kStartCountdownTicks};
    DenonSharedWord<float> targetSpeed{1.0f};
    DenonSharedWord<float> bendOffset{0.0f};
    // Motor settle time and its start (0: not settling).
    DenonSharedWord<double> platterHoldOff{0.0};
    DenonSharedWord<double> platterHoldOffStart{0.0};

    // ---- Deck actions
    DenonSharedWord<bool> jogTouched{false};
    DenonSharedWord<int32_t> scratchDirection{0};
    DenonSharedWord<bool> platterSettling{false};
    int32_t lastPlatterDelta = 0;
    DenonSharedWord<int32_t> settleCount{0};
    DenonSharedWord<bool> reverseFlipped{false};
    DenonSharedWord<int32_t> pitchFadeActive{0};
    std::array<int32_t, 2> memoryCue{1, 2};
    DenonSharedWord<double> pressTime{0.0};
    // Settings page state: requested and closed by the buttons (input thread), opened, drawn
    // and stepped on the unit thread.
    DenonSharedWord<int32_t> menuPage{0};
    DenonSharedWord<bool> menuOpen{false};
    // Item of the scratch, bend and pitch-fade pages (unit thread).
    int32_t menuItem = 0;
    DenonSharedWord<bool> menuLed{false};
    // The filter page edits its values rather than choosing the type.
    DenonSharedWord<bool> filterAdjust{false};
    // Title last sent by the scratch, bend and pitch-fade pages (unit thread).
    ZvObjectPtr<ZvString> menuTitle;
    // Temporary message (unit thread).
    ZvObjectPtr<ZvString> overlayLine1;
    ZvObjectPtr<ZvString> overlayLine2;
    int32_t overlayTicks = 0;

    // ---- Buttons (the input thread; some are read on the unit thread)
    DenonSharedWord<bool> shiftHeld{false};
    DenonSharedWord<bool> altHeld{false};
    DenonSharedWord<bool> altUsed{false};
    DenonSharedWord<bool> beatHeld{false};
    DenonSharedWord<bool> beatUsed{false};
    DenonSharedWord<bool> beatIndicator{false};
    DenonSharedWord<bool> searchHeld{false};
    DenonSharedWord<bool> cueHeld{false};
    DenonSharedWord<bool> cuePlayActive{false};
    DenonSharedWord<bool> timeHeld{false};
    DenonSharedWord<bool> timeUsed{false};
    // The time button's release toggles the remaining-time display (a BPM choice disarms it).
    DenonSharedWord<bool> timeToggleArmed{false};
    DenonSharedWord<bool> loadHeld{false};
    DenonSharedWord<bool> bendHeld{false};
    DenonSharedWord<bool> syncHeld{false};
    DenonSharedWord<bool> loopInHeld{false};
    DenonSharedWord<bool> loopOutHeld{false};
    DenonSharedWord<bool> button65Held{false};
    DenonSharedWord<bool> keyAdjusted{false};
    // The jog mode button last switched bend mode on.
    DenonSharedWord<bool> bendModeEntered{false};
    // Cue and loop buttons: 1 after the four-beat loop, 2 after loop in; note 64 held; a hot
    // cue copied during that hold.
    DenonSharedWord<int32_t> loopButtonUsed{0};
    DenonSharedWord<bool> reloopHeld{false};
    DenonSharedWord<bool> cueCopied{false};
    DenonSharedWord<bool> libraryUsed{false};
    DenonSharedWord<bool> keyMode{false};
    // What LED 30 last showed for the latched key mode.
    DenonSharedWord<bool> keyModeLed{false};
    DenonSharedWord<bool> searchStretchWasOn{false};
    DenonSharedWord<bool> startPending{false};
    DenonSharedWord<bool> stutterActive{false};
    DenonSharedWord<bool> volumeSwitchMode{false};
    DenonSharedWord<int32_t> pitchChangeCount{0};
    DenonSharedWord<bool> takeoverLed{false};
    DenonSharedWord<int32_t> bendDirection{0};
    DenonSharedWord<float> lastPitch{1.0f};
    DenonSharedWord<bool> libraryHeld{false};
    DenonSharedWord<bool> pitchMoved{false};
    DenonSharedWord<int32_t> pitchPickup{0};
    DenonSharedWord<int32_t> inStepStage{0};

    // ---- S3700 platter
    DenonSharedWord<int32_t> jogPosition{0};
    DenonSharedWord<int32_t> platterPosition{0};
    DenonSharedWord<int32_t> jogTickTotal{0};
    DenonSharedWord<float> platterSpeed{0.0f};
    bool platterScratching = false;
    int32_t platterTouchCount = 0;
    int32_t platterLastDifference = 0;
    int32_t followedJogPosition = 0;
    DenonSharedWord<double> vinylSpeedScale{1.0};

    // ---- Continuous controls (the input thread)
    // Partial platter interval reports of controls 26-28 and 29-31.
    DenonSharedWord<int32_t> reportInterval{0};
    DenonSharedWord<int32_t> smoothInterval{0};
    DenonSharedWord<float> smoothedSpeed{0.0f};
    // Platter speed calibration start (0: none runs) and the last platter tick handled.
    DenonSharedWord<double> calibrationStart{0.0};
    DenonSharedWord<double> lastTickTime{0.0};
    DenonSharedWord<float> jogBendAmount{0.0f};
    DenonSharedWord<double> jogBendTime{0.0};
    DenonSharedWord<float> frequencyAccumulator{0.0f};
    DenonSharedWord<float> amountAccumulator{0.0f};
    // The HS5500 platter ticks: the follow counter, the in-step test and its counters.
    DenonSharedWord<int32_t> followCounter{0};
    DenonSharedWord<int32_t> followDifference{0};
    DenonSharedWord<int32_t> stepCounter{0};
    DenonSharedWord<int32_t> equalSpeedCount{0};
    DenonSharedWord<int32_t> directionMatchCount{0};
};

// The fader range in percent of a range index (0-6), 0 for any other index.
float rangePercent(int32_t index);

} // namespace Zelvora::Denon
