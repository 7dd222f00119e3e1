/*
 * Finds the controller's MIDI ports and turns them into one running unit. start gives up unless
 * there is a host and the USB device is present, then walks the inputs in key order, keeps the
 * first qualifying one that has an output of the same name, and hands the recorded pair to
 * makeUnits, whose callback builds the hardware unit with the host.
 */
#include "plugins/ion/ZvInputDriverIon.h"

#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/ZvTargetMidiPort.h"
#include "plugins/framework/ZvMidiPortList.h"

namespace Zelvora::Ion {

namespace {
constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_15e4&Pid_0111"};
constexpr ZvControllerIdentity kIdentity{u"Torvex Ion Input Plugin", kDeviceIds,
                                             u"Software\\zelvora\\ion"};
bool contains(const std::u16string& text, const char16_t* word) { return text.find(word) != std::u16string::npos; }
} // namespace

ZvInputDriverIon::ZvInputDriverIon() : ZvMidiControllerDriver(kIdentity) {}

bool ZvInputDriverIon::qualifies(const std::u16string& name)
{
    // The second name is a generic one that does not mention the Ion, so a match alone proves
    // little; start checks for the USB device first.
    return (contains(name, u"Ion") && contains(name, u"Discover")) || contains(name, u"USB Audio Device");
}

bool ZvInputDriverIon::start(ZvInputHost* host)
{
    if (!host || !controllerPresent())
        return false;
    ZvObjectPtr<ZvDictionary> sourceList = MidiPort::ZvSourceMidiPort::sources();
    ZvObjectPtr<ZvDictionary> destinationList = MidiPort::ZvTargetMidiPort::destinations();
    const auto outputs = MidiPort::zvMidiPortsInKeyOrder(destinationList.get());
    bool paired = false;
    for (const auto& input : MidiPort::zvMidiPortsInKeyOrder(sourceList.get())) {
        if (paired)
            break;
        if (!qualifies(input.name))
            continue;
        for (const auto& output : outputs) {
            if (output.name != input.name)
                continue;
            // A claimed device ends the start altogether; later inputs are not tried.
            if (host->isDeviceClaimed(MidiPort::zvStringOf(input.name).get()))
                return false;
            addPortPair(input.description, output.description);
            paired = true;
            break;
        }
    }
    return makeUnits([host](const ZvDictionary* source, const ZvDictionary* destination) {
        return ZvObjectPtr<ZvMidiControllerUnit>(ZvInputHardwareIon::unitWithPorts(source, destination, host));
    });
}

} // namespace Zelvora::Ion
