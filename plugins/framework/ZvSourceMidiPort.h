// ZvSourceMidiPort: one open MIDI input. Short messages reach the delegate as a one-packet list
// (time stamp: ms since the port opened; no allocation), SysEx pieces as lists cut from the
// piece (time stamp: program-clock seconds). Deliveries run on the back end's reader thread;
// opening and destroying on the owner's thread, and destroying waits for a delivery under way.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"
#include "platform/PlatformMidi.h"
#include "plugins/framework/ZvMidiPackets.h"

#include <atomic>
#include <memory>

namespace Zelvora::MidiPort {

class ZvSourceMidiPort;

class ZvSourceMidiPortDelegate
{
public:
    virtual void portDidOpen(ZvSourceMidiPort* port) = 0;
    virtual void portDidClose(ZvSourceMidiPort* port) = 0;
    virtual void midiPortDidReceivePackets(const ZvMidiPacketList* packets, ZvSourceMidiPort* port) = 0;
    virtual ~ZvSourceMidiPortDelegate() = default;
};

class ZvSourceMidiPort : public ZvObject, private Platform::MidiInputHandler
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSourceMidiPort", &ZvObject::classRecord};

    // The present inputs, "%02d" -> description; inputs named "...Creative Sound Blaster
    // MPU-401..." are left out.
    static ZvObjectPtr<ZvDictionary> sources();
    // The input of the description, opened; the delegate (not retained) hears portDidOpen before
    // this answers. Null without a description or id, or when the input cannot be opened.
    static ZvObjectPtr<ZvSourceMidiPort> portWithSource(const ZvDictionary* description,
                                                        ZvSourceMidiPortDelegate* delegate);

    // The description the port was opened with (ZvObject::description is the object's text).
    ZvObjectPtr<ZvDictionary> portDescription() const { return description_; }

    const CLASSINFO* classInfo() const override;
    // Stops delivery (closing first, so nothing is delivered while the input resets), then the
    // delegate hears portDidClose.
    ~ZvSourceMidiPort() override;

protected:
    ZvSourceMidiPort() = default;

private:
    static ZvSourceMidiPort* alloc();
    bool open(const ZvDictionary* description, ZvSourceMidiPortDelegate* delegate);

    void midiShortMessage(uint32_t message, uint32_t milliseconds) override;
    void midiLongData(const uint8_t* bytes, size_t count) override;

    ZvObjectPtr<ZvDictionary> description_;
    ZvSourceMidiPortDelegate* delegate_ = nullptr;
    std::unique_ptr<Platform::MidiInput> input_;
    std::atomic<bool> closing_{false};
};

} // namespace Zelvora::MidiPort
