/*
 * Connects one back end input to a delegate. The factory allocates a port and opens it, which
 * registers the port itself as the input's handler; from then on the back end calls the two
 * message methods, and each wraps its bytes in a packet list for the delegate. The destructor
 * undoes this in reverse.
 */
#include "plugins/framework/ZvSourceMidiPort.h"

#include "plugins/framework/ZvMidiPortDescription.h"

namespace Zelvora::MidiPort {

ZvSourceMidiPort* ZvSourceMidiPort::alloc()
{
    return ZvNew("ZvSourceMidiPort", [] { return new ZvSourceMidiPort; });
}

const CLASSINFO* ZvSourceMidiPort::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvDictionary> ZvSourceMidiPort::sources()
{
    return zvMidiPortList(Platform::midiBackend()->sources(), [](const std::string& name) {
        return name.find("Creative Sound Blaster MPU-401") == std::string::npos;
    });
}

ZvObjectPtr<ZvSourceMidiPort> ZvSourceMidiPort::portWithSource(const ZvDictionary* description,
                                                               ZvSourceMidiPortDelegate* delegate)
{
    auto port = ZvObjectPtr<ZvSourceMidiPort>::adopt(alloc());
    // A port that fails to open is released here without having called the delegate.
    if (!port->open(description, delegate))
        return nullptr;
    return port;
}

bool ZvSourceMidiPort::open(const ZvDictionary* description, ZvSourceMidiPortDelegate* delegate)
{
    if (!description)
        return false;
    description_ = ZvObjectPtr<ZvDictionary>(const_cast<ZvDictionary*>(description));
    // Set before the input opens, because the reader thread may use it from then on. It is a bare
    // pointer, so the delegate must outlive the port.
    delegate_ = delegate;
    const int32_t number = zvMidiPortNumber(description);
    if (number < 0)
        return false;
    input_ = Platform::midiBackend()->openInput(uint32_t(number), *this);
    if (!input_)
        return false;
    if (delegate_)
        delegate_->portDidOpen(this);
    return true;
}

ZvSourceMidiPort::~ZvSourceMidiPort()
{
    closing_.store(true);
    // Without an opened input there was no portDidOpen, so no portDidClose follows either.
    if (input_) {
        input_.reset();
        if (delegate_)
            delegate_->portDidClose(this);
    }
}

void ZvSourceMidiPort::midiShortMessage(uint32_t message, uint32_t milliseconds)
{
    // A data byte with its top bit set: not a message.
    if ((message & 0x8000) || (message & 0x800000))
        return;
    if (!delegate_ || closing_.load(std::memory_order_acquire))
        return;
    // The list lives on the stack: a delegate that needs the packet after the call must copy it.
    ZvMidiSinglePacketList single;
    single.packet.timeStamp = double(milliseconds);
    // The length is 3 even for messages with fewer data bytes. The status is the lowest byte:
    // 0x00403C90 is unpacked to 0x90, 0x3C, 0x40.
    single.packet.length = 3;
    single.packet.data[0] = uint8_t(message);
    single.packet.data[1] = uint8_t(message >> 8);
    single.packet.data[2] = uint8_t(message >> 16);
    delegate_->midiPortDidReceivePackets(single.list(), this);
}

void ZvSourceMidiPort::midiLongData(const uint8_t* bytes, size_t count)
{
    if (!delegate_ || closing_.load(std::memory_order_acquire))
        return;
    // This reference keeps the packets alive until the delegate returns.
    auto packets = ZvMidiPackets::packetsWithBytes(bytes, count);
    delegate_->midiPortDidReceivePackets(packets->packetList(), this);
}

} // namespace Zelvora::MidiPort
