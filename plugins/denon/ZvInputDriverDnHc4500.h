// ZvInputDriverDnHc4500: the Denon plug-in's driver. Its start finds the units: a Denon USB device
// must be present; MIDI inputs and outputs are paired by name; each output is asked on channels
// 0-5 who answers (the SysEx identity query), and every answering output becomes one unit with
// its first deck counted from the units before it. Stop ends the units and keeps the S3700's
// platter correction. Host thread only, except the identity replies, which arrive on the MIDI
// input thread.
#pragma once

#include "plugins/denon/ZvInputHardwareDnHc4500.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/midicontroller/ZvMidiUnitsDriver.h"

#include <atomic>

namespace Zelvora::Denon {

// Ask channels 0-5 of every output; wait up to 5 x 0.1 s for each answer.
inline constexpr uint8_t kQueriedChannels = 6;
inline constexpr int32_t kReplyWaits = 5;
inline constexpr double kReplyWaitStep = 0.1;

class ZvInputDriverDnHc4500 final : public ZvMidiUnitsDriver<ZvInputHardwareDnHc4500>,
                                    public MidiPort::ZvSourceMidiPortDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverDnHc4500", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    ZvInputDriverDnHc4500();

    bool start(ZvInputHost* host) override;
    bool stop(ZvInputHost* host) override;

    // Identity replies during a start.
    void portDidOpen(MidiPort::ZvSourceMidiPort*) override {}
    void portDidClose(MidiPort::ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets, MidiPort::ZvSourceMidiPort* port) override;

private:
    // The platter correction stored for unit position `index`.
    static double storedPlatterAdjust(uint32_t index);

    std::atomic<int32_t> detectedModel_{-1};
    std::atomic<MidiPort::ZvSourceMidiPort*> answeringPort_{nullptr};
    std::atomic<uint32_t> jogResolution_{0};
    std::atomic<uint32_t> jogInterval_{0};
};

} // namespace Zelvora::Denon
