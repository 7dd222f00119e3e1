// ZvMidiControllerUnit: one connected MIDI controller of the Ion or Hercules plug-in, the part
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

#include "app/ZvInputDriver.h"
#include "audio/engine/ZvAudioUnit.h"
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

#include <atomic>
#include <initializer_list>

namespace Zelvora::AudioUnit {
class ZvAudioUnitEventListener;
}

namespace Zelvora {

// Graph elements.
inline constexpr uint32_t kZvLibraryElement = 3;
inline constexpr uint32_t kZvMixerElement = 4;
inline constexpr uint32_t kZvMasterElement = 5;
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

    // ---- MIDI input (the input thread)
    void portDidOpen(MidiPort::ZvSourceMidiPort*) override {}
    void portDidClose(MidiPort::ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets, MidiPort::ZvSourceMidiPort*) override
    {
        parse(packets);
    }
    void handleSysex(double, uint8_t, const uint8_t*, size_t) override {}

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
    // Unit thread, each pass before its sleep, and after it.
    virtual void runPass() = 0;
    virtual void afterSleep() = 0;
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
    ZvObjectPtr<Threads::ZvConditionLock> listenerLock_;
    ZvObjectPtr<MidiPort::ZvSourceMidiPort> sourcePort_;
    ZvObjectPtr<MidiPort::ZvTargetMidiPort> targetPort_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> reconnectRequested_{false};
    std::atomic<uint64_t> passes_{0};
};

} // namespace Zelvora
