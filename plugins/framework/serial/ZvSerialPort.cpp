/*
 * Opens a serial device, writes to it with a bounded wait and reads it either directly or on a
 * reader thread that passes each block to the delegate. serialPortWithName runs alloc and open;
 * startReading then has the reader run threadMain, which loops over read until stopReading. read
 * keeps bytesPending_ from one call to the next without a lock, so read and drain belong to one
 * thread at a time. The port list comes from the registry unless an override is set, and that
 * override is the one piece of state shared by all ports.
 */
#include "plugins/framework/serial/ZvSerialPort.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"
#include "platform/PlatformSerial.h"
#include "plugins/framework/serial/ZvSerialPortDelegate.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Zelvora::SerialPort {

namespace {

// timeOut_ is handed to the platform's waits unconverted, so both sides must use the same value
// for a wait without end.
static_assert(ZvSerialPort::INFINITE == Platform::kSerialWaitForever);

constexpr uint32_t kPortListCapacity = 10;
constexpr char16_t kPortListKey[] = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct PortListOverride
{
    std::mutex mutex;
    ZvObjectPtr<ZvArray> ports; // null: the system's list
};

PortListOverride& portListOverride()
{
    // Built on first use, so the override works whatever the order in which static objects are
    // initialised.
    static PortListOverride instance;
    return instance;
}

// A REG_SZ value's text: UTF-16 units up to the first zero.
ZvObjectPtr<ZvString> registryText(const std::vector<uint8_t>& data)
{
    // An odd last byte is left out: 9 bytes give 4 units.
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    // c_str() ends in a zero even when the data has none, so an unterminated value keeps its full
    // length. "COM3" stored in 10 bytes becomes 5 units and is cut to 4.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
}

} // namespace

ZvSerialPort* ZvSerialPort::alloc()
{
    return ZvNew("ZvSerialPort::alloc", [] { return new ZvSerialPort; });
}

ZvSerialPort::ZvSerialPort() = default;

ZvSerialPort::~ZvSerialPort()
{
    // The read thread has ended: it held a reference while it ran.
    reader_thread_.stop();
    // Closed after the reader has stopped, because read uses the connection without a lock.
    connection_.reset();
}

ZvObjectPtr<ZvArray> ZvSerialPort::availablePorts()
{
    {
        PortListOverride& replacement = portListOverride();
        std::lock_guard lock(replacement.mutex);
        // An override with no entries still wins; null alone falls through to the registry.
        if (replacement.ports)
            return ZvArray::arrayWithArray(replacement.ports.get());
    }
    ZvObjectPtr<ZvMutableArray> ports = ZvMutableArray::arrayWithCapacity(kPortListCapacity);
    Platform::RegistryKey key;
    if (Platform::RegistryKey::localMachine().openKey(kPortListKey, key) != Platform::RegistryStatus::success)
        return ports;
    std::u16string valueName;
    std::vector<uint8_t> data;
    for (uint32_t index = 0;; ++index) {
        uint32_t type = 0;
        // Any status but success ends the list, a failure as well as the end of the values, and
        // the names gathered so far are still returned.
        if (key.enumerateValue(index, valueName, &type, &data) != Platform::RegistryStatus::success)
            break;
        ports->addObject(registryText(data).get());
    }
    return ports;
}

void ZvSerialPort::overrideAvailablePorts(const ZvArray* ports)
{
    PortListOverride& replacement = portListOverride();
    std::lock_guard lock(replacement.mutex);
    replacement.ports = ports ? ZvArray::arrayWithArray(ports) : nullptr;
}

void ZvSerialPort::serialPortWithName(ZvObjectPtr<ZvSerialPort>& port, const ZvString* name, uint32_t timeOut,
                                      uint8_t eventChar, int32_t baudRate, char parity, int32_t dataBits,
                                      int32_t stopBits)
{
    // open answers the object alloc made, or null once it has released it, so adopt takes over
    // that one reference without adding another.
    port = ZvObjectPtr<ZvSerialPort>::adopt(
        alloc()->open(name, timeOut, eventChar, baudRate, parity, dataBits, stopBits));
}

ZvSerialPort* ZvSerialPort::open(const ZvString* name, uint32_t timeOut, uint8_t eventChar, int32_t baudRate,
                                 char parity, int32_t dataBits, int32_t stopBits)
{
    if (connection_ || !name)
        return ZvFailInit(this);
    timeOut_ = timeOut;
    eventChar_ = eventChar;
    // A name that does not convert whole is no device name.
    ZvObjectPtr<ZvString> copy = ZvString::stringWithString(name);
    const char* path = copy->UTF8String();
    if (!path)
        return ZvFailInit(this);
    const std::string pathText(path);
    // Converts the path back and compares lengths, which catches an embedded zero that ends the C
    // string early: a name of 6 characters with a zero after "COM3" comes back with 4.
    if (ZvString::stringWithUTF8String(pathText.c_str())->length() != name->length())
        return ZvFailInit(this);
    connection_ = Platform::SerialConnection::open(
        pathText, Platform::SerialSettings{.baudRate = baudRate, .parity = parity, .dataBits = dataBits,
                                           .stopBits = stopBits});
    if (!connection_)
        return ZvFailInit(this);
    bytesPending_ = false;
    return this;
}

bool ZvSerialPort::startReading()
{
    // Tested from left to right, so no thread is started for a closed port or for one whose wait
    // could last for ever.
    return timeOut_ != INFINITE && connection_ && reader_thread_.start(this);
}

bool ZvSerialPort::stopReading()
{
    return reader_thread_.stop();
}

uint32_t ZvSerialPort::write(const uint8_t* bytes, uint32_t length)
{
    if (!connection_)
        return 0;
    return connection_->write(bytes, length, timeOut_);
}

uint32_t ZvSerialPort::read(uint8_t* buffer, uint32_t maxLength)
{
    if (!connection_ || !buffer)
        return 0;
    // Bytes left by the last read are served at once; their event character may have passed
    // already, and waiting for another could hold them for a whole time-out.
    if (!bytesPending_)
        connection_->waitForByte(eventChar_, timeOut_); // a wait that ran out reads what is there
    uint32_t stored = 0;
    int32_t queued = connection_->bytesQueued();
    // With maxLength 100 and 130 bytes queued, a first read that gets 100 ends the loop with 30
    // left, which sets bytesPending_. A count of zero or less ends it too.
    while (stored < maxLength && queued > 0) {
        const int32_t got = connection_->read(buffer + stored, std::min<uint32_t>(maxLength - stored, uint32_t(queued)));
        if (got <= 0)
            break;
        stored += uint32_t(got);
        queued = connection_->bytesQueued();
    }
    bytesPending_ = queued > 0;
    return stored;
}

bool ZvSerialPort::drain()
{
    using Clock = std::chrono::steady_clock;
    // The steady clock does not move when the system time is set. The seconds are a double and
    // must be cast to the clock's own ticks.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDrainSeconds));
    uint8_t discarded[kReadBufferSize];
    for (int reads = 0; reads < kDrainReads; ++reads) {
        if (read(discarded, kReadLength) == 0)
            return true;
        // Looked at after a read that found bytes, so a quiet last read counts as success even
        // when its wait ran past the end.
        if (Clock::now() >= end)
            break;
    }
    return false;
}

void ZvSerialPort::threadWillStart(Threads::ZvThread*) {}

void ZvSerialPort::threadDidFinish(Threads::ZvThread*) {}

void ZvSerialPort::threadMain(ZvObject*)
{
    uint8_t buffer[kReadBufferSize];
    // Each wait in read is bounded by the time-out, so after a stop the loop ends with the read
    // and the delegate call under way.
    while (reader_thread_.running()) {
        const uint32_t count = read(buffer, kReadLength);
        // A wait that brought nothing is not reported, which keeps the delegate's promise of at
        // least one byte.
        if (count != 0 && delegate_)
            delegate_->bytesReceived(buffer, int32_t(count));
    }
}

// Joins the thread delegate's reference counting to the object's own, so the reference a running
// reader holds keeps the port alive.
ZvObject* ZvSerialPort::retain() { return ZvObject::retain(); }

void ZvSerialPort::release() { ZvObject::release(); }

const CLASSINFO* ZvSerialPort::classInfo() const { return &classRecord; }

} // namespace Zelvora::SerialPort
