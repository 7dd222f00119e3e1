/*
 * Finds the controller's pair of MIDI ports and has a unit made from it. start checks for the USB
 * device, opens an input with this driver as its delegate, then opens an output and waits while
 * midiPortDidReceivePackets counts the answers on the MIDI input thread. The two threads share the
 * answering port, its channel and the count still awaited, all atomics. The channel heard is added
 * to the source description, through which it reaches the unit.
 */
#include "plugins/hercules/ZvInputDriverHercules.h"

#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/ZvTargetMidiPort.h"
#include "plugins/framework/ZvMidiPortList.h"

#include <vector>

namespace Zelvora::Hercules {

namespace {
constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_06f8&Pid_b1"};
constexpr ZvControllerIdentity kIdentity{u"Torvex Hercules Input Plugin", kDeviceIds,
                                             u"Software\\zelvora\\hercules"};
constexpr int32_t kHerculesModel = 1;
bool contains(const std::u16string& text, const char16_t* word) { return text.find(word) != std::u16string::npos; }
} // namespace

ZvInputDriverHercules::ZvInputDriverHercules() : ZvMidiControllerDriver(kIdentity) {}

bool ZvInputDriverHercules::qualifies(const std::u16string& name)
{
    // Upper and lower case matter: "Hercules Rmx" qualifies, "Hercules RMX" does not.
    return contains(name, u"Hercules") && (contains(name, u"Steel") || contains(name, u"Rmx"));
}

void ZvInputDriverHercules::midiPortDidReceivePackets(const MidiPort::ZvMidiPacketList* packets,
                                                      MidiPort::ZvSourceMidiPort* port)
{
    if (!packets || packets->count == 0)
        return;
    const MidiPort::ZvMidiPacket& packet = packets->packet[0];
    // A message without a data byte (real-time, status only, a SysEx start) says nothing.
    if (packet.length < 2 || packet.data[0] < 0x80 || Platform::midiDataBytes(packet.data[0]) < 1)
        return;
    // The low four bits of the status are the channel: 0xB3 gives 3. Channel and port are stored
    // before the count falls, so once start sees a lower count it finds both set.
    answerChannel_ = uint8_t(packet.data[0] & 0x0F);
    answeringPort_ = port;
    if (isAnswer(packet.data[1]))
        answersAwaited_.fetch_sub(1);
}

bool ZvInputDriverHercules::start(ZvInputHost* host)
{
    if (!host || !controllerPresent())
        return false;
    // Clears what an earlier start left behind, before an input is open that could deliver.
    answeringPort_ = nullptr;
    answerChannel_ = 0;

    ZvObjectPtr<ZvDictionary> sourceList = MidiPort::ZvSourceMidiPort::sources();
    std::vector<ZvObjectPtr<MidiPort::ZvSourceMidiPort>> opened;
    for (const auto& input : MidiPort::zvMidiPortsInKeyOrder(sourceList.get())) {
        if (!qualifies(input.name))
            continue;
        detectedModel_ = kHerculesModel;
        // Set before the port is opened, since the first packet may arrive before portWithSource
        // returns.
        answersAwaited_ = kAnswersAwaited;
        // No input is open yet at this point, so leaving here has nothing to close.
        if (host->isDeviceClaimed(MidiPort::zvStringOf(input.name).get()))
            return false;
        if (auto port = MidiPort::ZvSourceMidiPort::portWithSource(input.description, this))
            opened.push_back(std::move(port));
        // The first qualifying input is the one tried, whether or not it opened.
        break;
    }

    if (!opened.empty()) {
        ZvObjectPtr<ZvDictionary> destinationList = MidiPort::ZvTargetMidiPort::destinations();
        for (const auto& output : MidiPort::zvMidiPortsInKeyOrder(destinationList.get())) {
            if (!qualifies(output.name))
                continue;
            ZvObjectPtr<MidiPort::ZvTargetMidiPort> target =
                MidiPort::ZvTargetMidiPort::portWithDestination(output.description);
            if (!target)
                continue;
            // Leaves as soon as the count reaches zero; the longest wait is 20 * 0.25 = 5 seconds
            // for each output tried.
            for (int32_t step = 0; step < kAnswerWaitSteps && answersAwaited_.load() > 0; ++step)
                ZvPluginClock::sleep(kAnswerWaitStep);
            MidiPort::ZvSourceMidiPort* answering = answeringPort_.load();
            // One answer is enough: 16 left of 17 goes on. An untouched count means silence, and
            // the next qualifying output is tried.
            if (answersAwaited_.load() == kAnswersAwaited || !answering)
                continue;
            // The port's own description stays as it is; its entries go into a new dictionary that
            // can take the added numbers.
            ZvObjectPtr<ZvMutableDictionary> source = ZvMutableDictionary::dictionaryWithCapacity(5);
            source->addEntriesFromDictionary(answering->portDescription().get());
            source->setObjectForKey(ZvNumber::numberWithInt(answerChannel_.load()).get(),
                                    ZvString::stringWithWideChars(kMidiChannelKey).get());
            source->setObjectForKey(ZvNumber::numberWithInt(detectedModel_).get(),
                                    ZvString::stringWithWideChars(kDetectedModelKey).get());
            source->setObjectForKey(ZvNumber::numberWithInt(0).get(),
                                    ZvString::stringWithWideChars(kStartChannelKey).get());
            ZvObjectPtr<ZvMutableDictionary> destination = ZvMutableDictionary::dictionaryWithCapacity(5);
            destination->addEntriesFromDictionary(output.description);
            addPortPair(source.get(), destination.get());
            break;
        }
    }
    // Closing the inputs waits out a delivery under way, so none reaches the driver afterwards.
    opened.clear();
    // The port it pointed to has just been let go.
    answeringPort_ = nullptr;

    // With no pair held this makes nothing, clears running_ and returns false.
    return makeUnits([host](const ZvDictionary* source, const ZvDictionary* destination) {
        return ZvObjectPtr<ZvMidiControllerUnit>(ZvInputHardwareHercules::unitWithPorts(source, destination, host));
    });
}

} // namespace Zelvora::Hercules
