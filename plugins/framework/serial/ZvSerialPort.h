// ZvSerialPort: one serial port of the serial controller plug-in. It lists the system's ports,
// opens one for this process alone with a settings set, an event character and a time-out,
// writes byte blocks with a bounded wait, and runs a reader thread that hands every received
// block to its delegate. Owned by whoever opened it (a probe for a moment, a controller unit
// for as long as it runs); the reader thread keeps it alive while it runs.
//
//     ZvObjectPtr<ZvSerialPort> port;
//     ZvSerialPort::serialPortWithName(port, name, 250, 0x7F, 57600, 'N', 8, 1);  // null: no port
//     port->setDelegate(this); port->startReading(); ...; port->stopReading();
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/ZvReaderThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Platform {
class SerialConnection;
}

namespace Zelvora {
class ZvArray;
class ZvString;
}

namespace Zelvora::SerialPort {

class ZvSerialPortDelegate;

class ZvSerialPort : public Threads::ZvThreadDelegate, public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSerialPort", &ZvObject::classRecord};

    // The time-out that never runs out: allowed for open and the calls that wait, refused by
    // startReading (the reader would never see a stop).
    static constexpr uint32_t INFINITE = 0xFFFFFFFF;
    // The reader's block: it asks for kReadLength bytes of a buffer that has a little more room.
    static constexpr uint32_t kReadLength = 100;
    static constexpr uint32_t kReadBufferSize = 104;
    // drain gives up after this long or this many reads, so that a port that never stops
    // talking cannot hold its caller.
    static constexpr double kDrainSeconds = 1.0;
    static constexpr int kDrainReads = 10;

    static ZvSerialPort* alloc();

    // The names of the system's serial ports (the paths to open), in the system's order;
    // never null, empty when there are none.
    static ZvObjectPtr<ZvArray> availablePorts();
    // Makes availablePorts answer `ports` (ZvString paths) instead of the system's list, until
    // called with null: lets tests run the port's users on pseudo-terminals.
    static void overrideAvailablePorts(const ZvArray* ports);

    // Makes a port and opens it (see open): `port` then holds it, or null when it did not open.
    static void serialPortWithName(ZvObjectPtr<ZvSerialPort>& port, const ZvString* name, uint32_t timeOut,
                                   uint8_t eventChar, int32_t baudRate, char parity, int32_t dataBits,
                                   int32_t stopBits);

    // Opens the device `name` (a path under /dev, used as given) for this process alone, empties
    // its queues and sets it raw to the baud rate, parity letter ('N', 'E', 'O', 'M', 'S'), data
    // bits (5-8) and stop bits (1, 2). `timeOut` (ms, or INFINITE) bounds every wait; the event
    // character ends the wait of read. Answers this object, or null after releasing it: when
    // this port is already open, the name is not a terminal device under /dev, another opener
    // holds the device, or a setting is not supported.
    virtual ZvSerialPort* open(const ZvString* name, uint32_t timeOut, uint8_t eventChar, int32_t baudRate,
                               char parity, int32_t dataBits, int32_t stopBits);
    // Starts the reader thread; false when the time-out is INFINITE, a reader already runs, or
    // the thread could not be made.
    virtual bool startReading();
    // Stops the reader and waits for it: within about one time-out. Always true. Not from the
    // delegate's call (the reader thread itself).
    virtual bool stopReading();
    // Writes the block, waiting at most the time-out for the device to take it. The number of
    // bytes taken: fewer than asked when the time ran out (the rest is dropped), 0 when the write
    // did not start. One writer at a time: the owner serialises its writes; safe beside read.
    virtual uint32_t write(const uint8_t* bytes, uint32_t length);
    // Unless bytes were left queued by the last read, waits at most the time-out for the event
    // character; then stores up to maxLength queued bytes in `buffer`. The number stored (0 when
    // nothing came). The reader thread calls this; use it directly only while no reader runs.
    virtual uint32_t read(uint8_t* buffer, uint32_t maxLength);

    // Reads and drops what arrives until a read finds nothing, kDrainReads reads were made or
    // kDrainSeconds have passed (a read under way when the time runs out is finished); true when
    // the port went quiet. For a caller that needs a silent line before it asks the device
    // something. Not while the reader runs.
    bool drain();

    // Not retained; set before startReading (the reader reads it without a lock).
    void setDelegate(ZvSerialPortDelegate* delegate) noexcept { delegate_ = delegate; }
    uint32_t timeOut() const noexcept { return timeOut_; }

    // ---- ZvThreadDelegate, on the reader thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    const CLASSINFO* classInfo() const override;
    ~ZvSerialPort() override;

protected:
    ZvSerialPort();

private:
    ZvSerialPortDelegate* delegate_ = nullptr;
    ZvReaderThread reader_thread_;
    uint32_t timeOut_ = 0;
    std::unique_ptr<Platform::SerialConnection> connection_; // null while closed
    uint8_t eventChar_ = 0;
    // Reader side only: bytes were still queued after the last read.
    bool bytesPending_ = false;
};

} // namespace Zelvora::SerialPort
