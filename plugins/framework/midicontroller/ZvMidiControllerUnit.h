// ZvMidiControllerUnit: one connected MIDI controller of the Ion or Hercules plug-in, as far as
// both share. Made by its driver on the thread that starts the plug-in (the host's GUI thread),
// it runs one thread of its own, which opens the ports, has the host events registered through
// the GUI thread, runs the plug-in's timed work every 10 ms and closes everything at stop. MIDI
// input arrives on the back end's input thread and goes to the parser (handleShortMessage).
//
// Threads: the GUI thread (start, setUpListener, track reads posted to it, stop), the unit thread
// (events, timed work, every MIDI send), the MIDI input thread (the control handlers). Shared
// words are atomics.
//
// Host calls: read() is a scheduled read and remembers its frame offset for the calling thread;
// writeAtRead() writes at that offset, writeNow() at offset 0.
#pragma once

#include "contract/ZvGraphElements.h"
#include "contract/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/ZvMidiParser.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/ZvTargetMidiPort.h"
#include "plugins/framework/midicontroller/ZvControllerDeckState.h"

#include <array>
#include <atomic>
#include <initializer_list>

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora {

// The loop's pause between passes.
inline constexpr double kZvUnitPassSleep = 0.01;

class ZvMidiControllerUnit : public ZvObject,
                             public MidiPort::ZvSourceMidiPortDelegate,
                             public MidiPort::ZvMidiParser,
                             public AudioUnit::ZvAudioUnitEventDelegate,
                             public Threads::ZvThreadDelegate
{
public:
    // GUI thread: asks the unit thread to end and waits for it. Returns within a wait step also
    // when the GUI thread has not registered the host events yet.
    void stopAndJoin();
    void requestReconnect() noexcept { reconnectRequested_.store(true); }
    bool reconnectRequested() const noexcept { return reconnectRequested_.load(); }
    // True while the unit thread loops.
    bool isRunning() const noexcept { return running_.load(); }
    // Loop passes so far (tests wait on it).
    uint64_t passes() const noexcept { return passes_.load(); }
    bool eventsRegistered() const { return listenerLock_ && listenerLock_->condition() == 1; }
    const ZvDictionary* sourceDescription() const noexcept { return sourceDescription_.get(); }
    const ZvDictionary* destinationDescription() const noexcept { return destinationDescription_.get(); }
    // The record of deck 0-2 (any thread).
    virtual ZvControllerDeckState& deckState(int32_t deck) = 0;
    // The jog and library buttons browse the list tree, not the tracks.
    bool playlistBrowse() const noexcept { return playlistBrowse_.load(); }
    float libraryStepAccumulator() const noexcept { return libraryStepAccumulator_.load(); }

    // ---- MIDI input (the input thread)
    void portDidOpen(MidiPort::ZvSourceMidiPort*) override {}
    void portDidClose(MidiPort::ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets, MidiPort::ZvSourceMidiPort*) override
    {
        parse(packets);
    }
    void handleSysex(double, uint8_t, const uint8_t*, size_t) override {}

    // ---- Host events (the unit thread)
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;

    // ---- Thread delegate
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject* argument) final;

    ~ZvMidiControllerUnit() override;

protected:
    ZvMidiControllerUnit() = default;

    // GUI thread: keeps the host, this thread and copies of the descriptions, then starts the
    // unit thread; false when it cannot start.
    bool startUnit(const ZvDictionary* source, const ZvDictionary* destination, ZvInputHost* host);

    // ---- What the plug-in adds
    // GUI thread, under the listener lock.
    virtual void registerEvents(AudioUnit::ZvAudioUnitEventListener* listener) = 0;
    // Unit thread, once the events are registered.
    virtual void unitDidStart() = 0;
    // Unit thread, each pass: work before the timed tasks, and after the pass's sleep.
    virtual void beforeTimedWork() {}
    virtual void afterSleep() = 0;
    // Unit thread, the timed work. Three timers (0.4 s: pitch-fade end and the blinking play LED;
    // 0.02 s: fastTask; 0.1 s: the BPM match of an unsynced deck): the first one due runs on a
    // pass, for deck 0 and then for deck 1 on the next pass, whose end restarts that timer.
    virtual void showPlayLed(int32_t deck, bool on) = 0;
    virtual void fastTask(int32_t deck, double now) = 0;
    // A BPM match of deck 0-2 came or went.
    virtual void showBpmMatch(int32_t deck, bool matches) = 0;
    // Unit thread: the host's changes of a deck (-1: the mixer or another unit).
    virtual void parameterChanged(int32_t deck, const AudioUnit::ZvAudioUnitEvent& event) = 0;
    // Whether the deck's property events count.
    virtual bool followsDeck(int32_t deck) const = 0;
    // Unit thread, at the end (the output port is still open).
    virtual void switchLedsOff() = 0;

    // ---- Host calls (any thread)
    AudioUnit::ZvAudioUnit* controller(uint32_t element) const;
    // The pending or current value (0 when the controller refuses the id); remembers the offset.
    float read(uint32_t element, uint32_t id, uint32_t scope = 0, uint32_t subElement = 0) const;
    void writeAtRead(uint32_t element, uint32_t id, float value, uint32_t scope = 0, uint32_t subElement = 0) const;
    void writeNow(uint32_t element, uint32_t id, float value, uint32_t scope = 0, uint32_t subElement = 0) const;
    ZvObjectPtr<ZvObject> property(uint32_t element, uint32_t id) const;
    // Index of the event's unit among controllers 0-3; -1 when none.
    int32_t deckOfUnit(const AudioUnit::ZvAudioUnit* unit) const;
    ZvInputHost* host() const noexcept { return host_; }

    // ---- Deck work both controllers share
    bool isCueActive(int32_t deck) const;
    // The library's automatic play off, when on.
    void clearAutoPlay();
    // Cue press: plays from the cue while held when the deck cues, else sets the cue. Release:
    // back to the cue after such a play.
    void cueButton(int32_t deck, bool pressed);
    // Play: a press first ends automatic play, a play mode of 3 and a running pitch fade (which
    // is all it does then); the fade step ends (`fadeEndsAtOne`: when the fade reads 1, else when
    // it does not); a release goes back to a held cue; a press pauses, starts, or starts
    // beat-synced.
    void playButton(int32_t deck, bool pressed, bool fadeEndsAtOne);
    // Sync: a press ends a scratch (`scratchOffAtRead`: at the read offset, else now) and takes a
    // synced deck off the master; a release matches the tempo once unless a long press ended in
    // sync. What it did:
    enum class SyncAction { none, switchedOff, matched };
    SyncAction syncButton(int32_t deck, bool pressed, bool scratchOffAtRead, bool rewriteTempo);
    // Sync held 1.5 s on an unsynced deck engages it; true when it did.
    bool engageHeldSync(int32_t deck, double now);
    // Matches the deck's tempo once to the other deck's in the master; false when it ended
    // without a write (no slot, no BPM, no target). `rewriteTempo`: a zero product writes the
    // tempo back unchanged.
    bool matchTempo(int32_t deck, bool rewriteTempo);
    // One jog tick of bend: the decaying bend is written to the bend parameter's element 1.
    void jogBend(int32_t deck, float strength, int32_t steps);
    // A jog bend idle for more than 0.1 s returns to 1.
    void releaseIdleJogBend(int32_t deck, double now);
    // Sync on, the master taking the deck's BPM when no deck is synced; false without a BPM.
    bool engageSync(int32_t deck);
    // Which of decks 0-2 has a BPM in the master that another slot shares; a change of an
    // unsynced deck goes to showBpmMatch.
    void updateBpmMatchLeds();
    // A released scratch with inertia ends once the platter is back to speed (forward) or
    // standing (backward).
    enum class ScratchEnd { kept, endedAtPitch, endedAtTempo };
    ScratchEnd endReleasedScratch(int32_t deck);
    // Jog browsing: the deck's jog factor of steps, one list step per whole accumulated unit.
    void stepLibrary(int32_t deck, int32_t steps);
    // The deck parameter that says the deck scratches.
    float readScratch(int32_t deck) const;
    void writeScratch(int32_t deck, float value, bool atRead) const;

    std::atomic<bool> playlistBrowse_{false};
    // The scratch-engaged flag: PlayerParameter_JogScratchOn, element 0.
    uint32_t scratchParameterId_ = PlayerParameter_JogScratchOn;
    uint32_t scratchParameterElement_ = 0;

    // ---- Threads
    // Runs function(arguments, this) on the unit thread or the GUI thread.
    void postToUnit(Threads::ZvThreadFunction function, ZvObject* arguments);
    void postToHost(Threads::ZvThreadFunction function, ZvObject* arguments);
    static ZvObjectPtr<ZvArray> numbers(std::initializer_list<int32_t> values);
    static int32_t intAt(const ZvObject* array, uint32_t index);
    // An object the program made is of the program's classes, whose records are not this
    // module's: kinds are told by class name. Null when `object` is no number.
    static const ZvNumber* asNumber(const ZvObject* object);
    static bool isOfClassNamed(const ZvObject* object, const char* name);

    // GUI thread, posted: the library's selected track onto the deck.
    void postLoadSelectedTrack(int32_t deck);
    // GUI thread, posted: reads the deck's track and hands it to trackChanged on the unit thread.
    void postReadTrack(int32_t deck);
    // Unit thread: the deck's track after a load or an unload (null).
    virtual void trackChanged(int32_t deck, ZvObject* track) = 0;

    // Unit thread: one short message; nothing while the output is closed.
    bool sendShort(int32_t status, int32_t data1, int32_t data2);
    bool outputOpen() const noexcept { return targetPort_.get() != nullptr; }

private:
    std::atomic<float> libraryStepAccumulator_{0.0f};

    void runPass();
    // Every 0.4 s per deck: an ended pitch fade's step back to 0, and the blinking play LED.
    void blinkAndFadeStep(int32_t deck);
    void propertyChanged(int32_t deck, const AudioUnit::ZvAudioUnitEvent& event);
    static int32_t setUpListener(ZvObject* arguments, ZvObject* unit);
    static int32_t loadSelectedTrack(ZvObject* arguments, ZvObject* unit);
    static int32_t readTrack(ZvObject* arguments, ZvObject* unit);
    static int32_t trackChangedPosted(ZvObject* arguments, ZvObject* unit);
    bool openPorts();

    ZvObjectPtr<ZvDictionary> sourceDescription_;
    ZvObjectPtr<ZvDictionary> destinationDescription_;
    ZvInputHost* host_ = nullptr;
    ZvObjectPtr<Threads::ZvThread> hostThread_;
    ZvObjectPtr<Threads::ZvThread> thread_;
    // The unit thread as it runs: set by the thread itself, because MIDI input (which posts to
    // it) may arrive before the starting thread has stored thread_.
    std::atomic<Threads::ZvThread*> unitThread_{nullptr};
    ZvObjectPtr<Threads::ZvConditionLock> listenerLock_;
    ZvObjectPtr<MidiPort::ZvSourceMidiPort> sourcePort_;
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> targetPort_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> reconnectRequested_{false};
    std::atomic<uint64_t> passes_{0};
    // The timed work's clocks (unit thread only).
    double slowTimer_ = 0.0;
    double fastTimer_ = 0.0;
    double bpmTimer_ = 0.0;
    double cachedNow_ = 0.0;
    int32_t passDeck_ = 0;
};

} // namespace Zelvora
