// ZvInputDriverHercules: the Hercules plug-in's driver. Its start needs a Hercules USB device,
// opens the first MIDI input named like a Steel or Rmx controller and listens while it opens the
// qualifying outputs: the controller talks on its own channel, and the channel of what it sends
// goes to the unit. Host thread, except packet delivery (the MIDI input thread) during start.
#pragma once

#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/midicontroller/ZvMidiControllerDriver.h"
#include "plugins/hercules/ZvInputHardwareHercules.h"

#include <atomic>

namespace Zelvora::Hercules {

// Answers awaited, and the wait for them: 20 steps of 0.25 s.
inline constexpr int32_t kAnswersAwaited = 17;
inline constexpr int32_t kAnswerWaitSteps = 20;
inline constexpr double kAnswerWaitStep = 0.25;

class ZvInputDriverHercules final : public ZvMidiControllerDriver, public MidiPort::ZvSourceMidiPortDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputDriverHercules", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    ZvInputDriverHercules();
    bool start(ZvInputHost* host) override;

    ZvInputHardwareHercules* herculesUnit(uint32_t index) const
    {
        return static_cast<ZvInputHardwareHercules*>(unitAtIndex(index));
    }

    // Whether a port of that name is a Hercules controller's.
    static bool qualifies(const std::u16string& portName);
    // Whether a message with that first data byte answers the discovery.
    static bool isAnswer(uint8_t data1) noexcept { return (data1 >= 0x31 && data1 <= 0x40) || data1 >= 0x47; }

    // Discovery: what the open input sends (the MIDI input thread).
    void portDidOpen(MidiPort::ZvSourceMidiPort*) override {}
    void portDidClose(MidiPort::ZvSourceMidiPort*) override {}
    void midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets, MidiPort::ZvSourceMidiPort* port) override;

private:
    int32_t detectedModel_ = -1;
    std::atomic<MidiPort::ZvSourceMidiPort*> answeringPort_{nullptr};
    std::atomic<uint8_t> answerChannel_{0};
    std::atomic<int32_t> answersAwaited_{0};
};

} // namespace Zelvora::Hercules
