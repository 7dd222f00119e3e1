/*
 * Opens one numbered back end output and sends on it. Short messages are packed into one word and
 * go straight out; a long message first claims a shared flag, which is given back either here or
 * by the back end's completion call.
 */
#include "plugins/framework/ZvTargetMidiPort.h"

#include "plugins/framework/ZvMidiPortDescription.h"

namespace Zelvora::MidiPort {

ZvTargetMidiPort* ZvTargetMidiPort::alloc()
{
    return ZvNew("ZvTargetMidiPort", [] { return new ZvTargetMidiPort; });
}

const CLASSINFO* ZvTargetMidiPort::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvDictionary> ZvTargetMidiPort::destinations()
{
    return zvMidiPortList(Platform::midiBackend()->destinations(), [](const std::string& name) {
        // The search is case-sensitive and also matches inside words: "Delivery" is left out,
        // "LIVE" is kept.
        for (const char* word : {"live", "Live", "synth", "Synth"}) {
            if (name.find(word) != std::string::npos)
                return false;
        }
        return true;
    });
}

ZvObjectPtr<ZvTargetMidiPort> ZvTargetMidiPort::portWithDestination(const ZvDictionary* description)
{
    auto port = ZvObjectPtr<ZvTargetMidiPort>::adopt(alloc());
    if (!port->open(description))
        return nullptr;
    return port;
}

bool ZvTargetMidiPort::open(const ZvDictionary* description)
{
    const int32_t number = zvMidiPortNumber(description);
    if (number < 0)
        return false;
    output_ = Platform::midiBackend()->openOutput(uint32_t(number));
    if (!output_)
        return false;
    description_ = ZvObjectPtr<ZvDictionary>(const_cast<ZvDictionary*>(description));
    return true;
}

void ZvTargetMidiPort::sendShortMessage(int32_t status, int32_t data1, int32_t data2)
{
    // The status goes lowest: 0x90, 60, 100 becomes 0x00643C90.
    if (output_)
        output_->sendShort(uint32_t(status & 0xFF) | uint32_t(data1 & 0xFF) << 8 | uint32_t(data2 & 0xFF) << 16);
}

bool ZvTargetMidiPort::sendLongMessage(const ZvData* data)
{
    // The exchange tests and claims the flag in one step. It comes last so that a call without
    // data or output leaves the flag alone.
    if (!data || !output_ || longUnderWay_->exchange(true))
        return false;
    // The completion captures this copy and not the port, so it can still clear the flag after the
    // port is gone.
    std::shared_ptr<std::atomic<bool>> underWay = longUnderWay_;
    const auto result = output_->sendLong(static_cast<const uint8_t*>(data->bytes()), data->length(),
                                          [underWay] { underWay->store(false); });
    // A pending send keeps the flag until its completion; any other result is final, so the flag
    // is cleared now.
    if (result != Platform::MidiLongSend::pending)
        longUnderWay_->store(false);
    return result != Platform::MidiLongSend::failed;
}

ZvTargetMidiPort::~ZvTargetMidiPort() = default;

} // namespace Zelvora::MidiPort
