// ZvInputHardwareDnHc4500: one Denon controller or media player found by the driver: its MIDI
// channels and the decks they drive, the jog constants, six deck records with their stored
// settings, and the thread that registers its host events through the thread that started the
// plug-in (the GUI thread) and receives them.
#pragma once

#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/denon/DenonDeckState.h"
#include "plugins/denon/DenonMidiOutput.h"
#include "plugins/denon/DenonUnitState.h"
#include "plugins/framework/ZvMidiParser.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/ZvTargetMidiPort.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora::Denon {

struct DenonTrackSummary;

inline constexpr int32_t kHostDecks = 4;
// The jog factor's divisor besides the jog constant: fourteen fives, not 5/9.
inline constexpr double kJogK = 0.55555555555555;
// The S3700's jog step: 1 / (1480 x kJogK).
inline constexpr double kS3700JogStep = 0.0012162162162162283;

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
    // also when the registration has not run yet. On the thread that started the plug-in;
    // afterwards the unit reaches nothing of the host (what it posted earlier finds no deck).
    void stopAndJoin();
    void requestReconnect() noexcept { reconnectRequested_.store(true); }
    bool reconnectRequested() const noexcept { return reconnectRequested_.load(); }

    int32_t model() const noexcept { return state_.model; }
    int32_t midiChannel() const noexcept { return midiChannel_; }
    int32_t startDeck() const noexcept { return startDeck_; }
    int32_t jogResolution() const noexcept { return jogResolution_.load(); }
    uint32_t jogInterval() const noexcept { return jogInterval_.load(); }
    int32_t channelToDeck(int32_t channel) const { return state_.channelToDeck.at(size_t(channel)); }
    int32_t deckToChannel(int32_t deck) const { return state_.deckToChannel.at(size_t(deck)); }
    float samplePeriod() const noexcept { return state_.samplePeriod.load(); }
    uint32_t scratchParameterId() const noexcept { return scratchParameterId_; }
    uint32_t scratchParameterElement() const noexcept { return scratchParameterElement_; }
    bool isVista() const noexcept { return false; }
    bool midiSafeMode() const noexcept { return output_.midiSafeMode(); }
    void setMidiSafeMode(bool on) noexcept { output_.setMidiSafeMode(on); }
    const ZvDictionary* inputDescription() const noexcept { return inputDescription_.get(); }
    const ZvDictionary* outputDescription() const noexcept { return outputDescription_.get(); }
    DenonDeckState& deck(int32_t number) { return state_.decks.at(size_t(number)); }
    const DenonDeckState& deck(int32_t number) const { return state_.decks.at(size_t(number)); }
    DenonMidiOutput& output() noexcept { return output_; }
    // True while both ports are open and the unit thread runs its loop.
    bool portsOpen() const noexcept { return portsOpen_.load(); }
    // The start screen's second line: the build's version.
    static ZvObjectPtr<ZvString> versionText();
    // The text line 1 of the start screen shows for the model; "" for an unknown one.
    static ZvObjectPtr<ZvString> modelText(int32_t model);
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
    void handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2) override
    {
        messageParsed(timeStamp, status, data1, data2);
    }
    // A parsed message: finds its deck record, runs the deck's first-message set-up, dispatches.
    void messageParsed(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2);
    // `status` with its channel cleared.
    void dispatchControl(double timeStamp, int32_t deck, uint8_t status, uint8_t data1, uint8_t data2);

    // ---- Host events (the unit thread)
    // Finds the event's deck (-1 for none) and hands parameter changes on.
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t value) override;
    // The program's deck, library and mixer changes onto the unit's LEDs, fields and pages.
    void parameterChanged(int32_t deck, const AudioUnit::ZvAudioUnitEvent& event, float value);
    // Track loads, unloads and lengths of a deck this unit serves.
    void propertyChanged(int32_t deck, const AudioUnit::ZvAudioUnitEvent& event);
    // On the owner thread: reads deck [d]'s track and posts what it shows to the unit thread.
    static int32_t readTrackPosted(ZvObject* arguments, ZvObject* unit);
    // On the unit thread: [d, what the track shows] onto the deck's display and LEDs.
    static int32_t trackChangedPosted(ZvObject* arguments, ZvObject* unit);
    // A re-sync's track: read on the owner thread from [d, channel], then on the unit thread
    // the deck's track state, transport LEDs and screen (its lines, filter page or mixer screen).
    static int32_t resyncTrackPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t resyncTrackShownPosted(ZvObject* arguments, ZvObject* unit);

    // ---- Thread delegate
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) override;

    // ---- Deck refresh (the unit thread)
    // Sends the deck's state again, or with `blank` darkens it.
    void resyncDeck(int32_t deck, int32_t channel, bool blank);
    // The deck's 0.4 s tick: counts the start down, ends pitch fades, blinks the LEDs.
    void blinkTick(int32_t deck);
    // The deck's 0.02 s tick: sync LED, bend return and auto-increment, sync hold, scrolling,
    // the time, number, pitch and BPM fields and overlay messages.
    void refreshTick(int32_t deck, double now);

    // ---- Calls other threads post to the unit thread: the arrays of numbers (and a text) of
    // the output operations; the second argument is the unit.
    static int32_t postedMidi(ZvObject* arguments, ZvObject* unit);
    static int32_t postedLed(ZvObject* arguments, ZvObject* unit);
    static int32_t postedModelLed(ZvObject* arguments, ZvObject* unit);
    static int32_t postedText(ZvObject* arguments, ZvObject* unit);
    static int32_t postedRing(ZvObject* arguments, ZvObject* unit);
    static int32_t resyncDeckPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t sendIdentityQuery(ZvObject* arguments, ZvObject* unit);
    static int32_t brakeButtonPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t platterMotorPosted(ZvObject* arguments, ZvObject* unit);
    // On the owner thread: the library's selected track into deck [d] (or out of it with shift).
    static int32_t loadTrackPosted(ZvObject* arguments, ZvObject* unit);
    // Forgets what the deck's hot-cue flags and LED shadows showed, so the next re-sync sends
    // them again (after the track left the deck).
    void clearIndicatorCache(int32_t deck);
    // The deck's two normal lines again (the texts are read on the unit thread).
    static int32_t restoreLinesPosted(ZvObject* arguments, ZvObject* unit);

    // ---- Deck actions, on the calling thread unless posted
    void setPitchBend(int32_t deck, float value);
    bool isPlatterAuto(int32_t deck) const;
    void setJogTouch(int32_t deck, bool touched);
    void reverseButton(int32_t deck, bool pressed, bool alternate);
    bool isAtCue(int32_t deck) const;
    void stepActiveCue(int32_t deck, int32_t delta);
    void browseLibrary(int32_t deck, int32_t ticks, bool page);
    void syncToMaster(int32_t deck);
    void memoryCueButton(int32_t deck, int32_t slot, bool pressed);
    // Unit thread, once a pass: scratches running on with inertia, platters settling.
    void watchScratchRelease();
    // This unit's bits leave every element's focus colour; element `element` gains bit `bit`.
    void setLibraryFocus(int32_t element, int32_t bit);
    // Overlay texts for 70 refresh ticks (set on the unit thread).
    void showMessage(int32_t deck, const char16_t* line1, const char16_t* line2);
    void brakeButton(int32_t deck, bool pressed);
    void restoreLines(int32_t deck);
    float browseAccumulator() const noexcept { return browseAccumulator_.load(); }
    bool motorStartPending() const noexcept { return motorStartPending_.load(); }
    // Runs `function` with `arguments` on the unit thread (at once when called there).
    void post(Threads::ZvThreadFunction function, ZvObjectPtr<ZvArray> arguments);

    ~ZvInputHardwareDnHc4500() override;

private:
    ZvInputHardwareDnHc4500() = default;
    bool initWithDevice(double platterAdjust, const ZvDictionary* input, const ZvDictionary* output,
                        ZvInputHost* host);
    // Deck d's track: the pre-listen player's for deck 3; null when empty or without a host.
    ZvObjectPtr<ZvObject> deckTrack(int32_t d) const;
    // Posts `function` to the unit thread with `items`, then what `summary` shows.
    void postWithSummary(Threads::ZvThreadFunction function, std::initializer_list<ZvObject*> items,
                         const DenonTrackSummary& summary);
    // The mixer's sample rate; the fallback when it gives none.
    float sampleRate();
    void setJogConstants();

    // Thread steps.
    bool openPorts();
    bool waitForRegistration();
    void showStartScreen();
    void runLoop();
    bool openPortsAgain();
    void platterTouchStep(int32_t deck);
    void timedSteps(int32_t deck, double now, double passTime, std::array<double, 4>& timers);
    void followPlatter(int32_t deck);
    // True when the deck's ring moved and the pass slept after it; false for an idle deck,
    // whose pause the cycle takes as a whole.
    bool jogRingStep(int32_t deck);
    // Whether deck i needs passes of its own even while its ring stands still.
    bool needsPasses(int32_t deck) const;
    // A cycle in which no deck had anything to do waits for the next timed step or a post.
    void idleWait(const std::array<double, 4>& timers);
    void exitSteps();
    void bendTick(int32_t deck, double now, bool& holdOff);
    // The re-sync's lines, display icons and time field, then every LED from its shadow.
    void resyncScreen(int32_t deck, int32_t channel);
    void resyncLeds(int32_t deck, int32_t channel);
    void scrollTick(int32_t deck, double now);
    void fieldsTick(int32_t deck, bool synced);
    // The deck's screen after a scroll, an overlay or a re-sync's track read.
    void restoreScreen(int32_t deck);
    void showLed(int32_t deck, uint8_t led, bool lit);
    static int32_t showMessagePosted(ZvObject* arguments, ZvObject* unit);
    void noteMessage(int32_t deck, uint8_t note, bool pressed);
    // Transport notes: PLAY, CUE, LOAD, search, bend, SYNC.
    bool transportNote(int32_t deck, uint8_t note, bool pressed);
    void playButton(int32_t deck, bool pressed);
    void cueButton(int32_t deck, bool pressed);
    void loadButton(int32_t deck, bool pressed);
    void searchButton(int32_t deck, bool pressed, int32_t direction);
    void bendButton(int32_t deck, bool pressed, int32_t direction);
    void syncButton(int32_t deck, bool pressed);
    void scratchOff(int32_t deck);
    void endPitchFade(int32_t deck);
    void platterHoldOff(int32_t deck, double seconds);
    void autoPlayOff(int32_t deck);
    // The pre-listen player: the selected track in, play/pause when it is there, out with shift;
    // on the owner thread, where tracks are read and set.
    void loadCasePlayer(int32_t deck);
    static int32_t loadCasePlayerPosted(ZvObject* arguments, ZvObject* unit);
    // Cue, hot-cue and loop notes; false for any other note.
    bool cueNote(int32_t deck, uint8_t note, bool pressed);
    void hotCueButton(int32_t deck, int32_t cue, bool pressed);
    void addCueButton(int32_t deck, bool pressed);
    void fourBeatLoopButton(int32_t deck, bool pressed);
    void loopInButton(int32_t deck, bool pressed);
    void reloopButton(int32_t deck, bool pressed);
    void loopLengthButton(int32_t deck, bool doubles);
    void convertButton(int32_t deck, bool toLoop);
    void activeCueButton(int32_t deck, bool pressed);
    // The deck's beat length and BPM are known; otherwise the deck shows why a loop failed.
    bool beatLengthKnown(int32_t deck);
    // Continuous controls: platter reports, jog, crossfader, rotaries, platter ticks, pitch fader.
    void controlMessage(int32_t deck, uint8_t status, uint8_t data1, uint8_t data2);
    void platterReport(int32_t deck, uint8_t control, uint8_t value);
    void reportedSpeed(int32_t deck, int32_t interval);
    void measuredSpeed(int32_t deck, int32_t interval);
    void jogWheel(int32_t deck, int32_t ticks);
    void jogFilter(int32_t deck, int32_t ticks, float filterType);
    void jogPlay(int32_t deck, int32_t ticks);
    void crossfader(uint8_t value);
    void loopRotary(int32_t deck, int32_t direction);
    void rotary(int32_t deck, int32_t direction, uint8_t value);
    void libraryStep(int32_t deck, int32_t direction);
    void cueRotary(int32_t deck, int32_t direction);
    void platterTicks(int32_t deck, int32_t ticks);
    void followTicks(int32_t deck, int32_t ticks);
    void pitchFader(int32_t deck, int32_t value);
    void postTakeoverLeds(int32_t deck);
    float scratchSwitch(int32_t deck) const;
    // ---- Settings pages (drawn and stepped on the unit thread)
  public:
    // The settings pages' rotary step: [deck record, value]; the select button: [deck record].
    static int32_t menuRotaryPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t menuSelectPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t showFilterPagePosted(ZvObject* arguments, ZvObject* unit);
    static int32_t showJogModePosted(ZvObject* arguments, ZvObject* unit);
    // A page button's press asks for `page` unless another page is asked for or open.
    void requestPage(int32_t deck, int32_t page);
    // A page button's release: a long one closes its open page (saving changed settings); a
    // short one cancels its request and returns true, for the button's own function.
    bool releasePage(int32_t deck, int32_t page, int32_t otherPage);
    // Opens a page asked for 1.5 s ago, or closes one marked -1 (the refresh tick).
    void menuTick(int32_t deck, double now);
    void showRangePage(int32_t deck, int32_t delta);
    void showScratchPage(int32_t deck, int32_t delta);
    void showBendPage(int32_t deck, int32_t delta);
    void showPitchFadePage(int32_t deck, int32_t delta);
    void showFilterPage(int32_t deck);
    // The host's new filter type: opens or closes the filter page.
    void filterTypeChanged(int32_t deck, float value);
    void showMixerDisplay(int32_t deck);
    void showJogMode(int32_t deck);
    // Moves the unit on to the next host deck another unit does not drive.
    void switchDeck(int32_t deck);

  private:
    void mixerChanged(const AudioUnit::ZvAudioUnitEvent& event, float value);
    // The number field shows a cue number, or blank outside `smallest`..999.
    void showCueNumber(int32_t deck, float cue, float smallest = 0.0f);
    void fadeLedsOff(int32_t deck);
    // LED 39 (playing) and LED 38 (at the cue point) with their shadows.
    void showTransport(int32_t deck, bool play, bool cue);
    // A pitch or tempo change that did not come from the unit's fader arms the takeover.
    void armPickup(int32_t deck, float speed);
    // A synced or auto-played deck's platter stops and its jog wheel only bends.
    void enterBendOnly(int32_t deck);
    // Note 2: library lists, with shift the deck-3 layer on one side of the unit.
    void libraryButton(int32_t deck, bool pressed);
    void switchLayer(int32_t deck);
    // PlayerParameter_Tempo with time stretch on, else PlayerParameter_Pitch.
    float deckSpeed(int32_t deck) const;
    // Note 4: jog mode on a short press, the scratch or bend page held; note 5: time stretch
    // on a short press, the range page held; notes 1 and 84: the volume-switch mode.
    void jogModeButton(int32_t deck, bool pressed);
    void stretchButton(int32_t deck, bool pressed);
    void volumeSwitchButton(int32_t deck, uint8_t note, bool pressed);
    void drawPage(int32_t deck, int32_t page, int32_t delta);
    void showPageTitle(int32_t deck, const char16_t* title);
    // An item's line 2 (none: left as it is); a step marks the settings changed.
    void showPageItem(int32_t deck, const ZvString* line, int32_t delta);
    void filterStep(int32_t deck, int32_t delta);
    static int32_t restoreOverlayPosted(ZvObject* arguments, ZvObject* unit);
    // The deck's first library-focus slot, from the unit's first deck and channel.
    int32_t focusSlot(int32_t deck) const;
    // A host parameter read with the offset of its pending change, and a write at an offset.
    float readParameter(uint32_t element, uint32_t id, uint32_t* offset, uint32_t scope = 0, uint32_t parameterElement = 0) const;
    void writeParameter(uint32_t element, uint32_t id, float value, uint32_t offset, uint32_t scope = 0,
                        uint32_t parameterElement = 0);
    void postNumbers(Threads::ZvThreadFunction function, std::initializer_list<int32_t> values);
    float deckParameter(int32_t deck, uint32_t id, float fallback = 0.0f) const;
    void setDeckParameter(int32_t deck, uint32_t id, float value);

    // Which unit drives each host deck, shared by every unit of the plug-in; the lock also
    // keeps two units' deck switches apart.
    static std::mutex unitForDeckMutex;
    static std::array<ZvInputHardwareDnHc4500*, kHostDecks> unitsForDecks;
    // The deck switch's track reading (owner thread) and what it shows (unit thread).
    static int32_t switchTrackPosted(ZvObject* arguments, ZvObject* unit);
    static int32_t switchShownPosted(ZvObject* arguments, ZvObject* unit);
    // The unit's deck-switch state: the record pressed (k of the focus) and the new deck.
    std::atomic<int32_t> switchFocusOffset_{0};

    DenonUnitState state_;
    DenonMidiOutput output_{state_};
    ZvObjectPtr<MidiPort::ZvSourceMidiPort> sourcePort_;
    std::atomic<bool> portsOpen_{false};
    // The unit thread once it runs; posted calls go there.
    std::atomic<Threads::ZvThread*> unitThread_{nullptr};
    int32_t midiChannel_ = 0;
    DenonSharedWord<float> browseAccumulator_{0.0f};
    // A focus press asks the next platter report to start the motor.
    std::atomic<bool> motorStartPending_{false};
    int32_t startDeck_ = 0;
    std::atomic<int32_t> jogResolution_{0};
    std::atomic<uint32_t> jogInterval_{0};
    ZvObjectPtr<ZvMutableDictionary> inputDescription_;
    ZvObjectPtr<ZvMutableDictionary> outputDescription_;
    ZvObjectPtr<Threads::ZvThread> ownerThread_;
    ZvObjectPtr<Threads::ZvConditionLock> conditionLock_;
    uint32_t scratchParameterId_ = 0;
    // The platter report switches the scratch to element 1 on the input thread.
    std::atomic<uint32_t> scratchParameterElement_{0};
    ZvObjectPtr<Threads::ZvThread> thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> reconnectRequested_{false};

    // ---- Display and mode buttons (the input thread): KEY, filter, time display, scroll and
    // mixer mode, mix now; false for any other note.
    bool displayNote(int32_t deck, uint8_t note, bool pressed);
    void keyButton(int32_t deck, bool pressed);
    void filterButton(int32_t deck);
    void timeButton(int32_t deck, bool pressed);
    // Note 8 (`bpm`) or 9 pressed while the time button is held.
    void bpmDisplayButton(int32_t deck, bool bpm);
    void scrollButton(int32_t deck, bool pressed);
    // Stops a running scroll of the deck's lines, or starts one.
    void toggleScroll(int32_t deck);
    void startScroll(int32_t deck);
    // The host's current value without its pending changes.
    float currentParameter(uint32_t element, uint32_t id) const;
};

} // namespace Zelvora::Denon
