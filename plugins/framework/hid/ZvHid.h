// ZvHid: one HID device (one top-level collection of a hidraw node), opened by its
// Windows-shaped path. Its read thread decodes each input report into button and value changes
// numbered with the cookies a map made on Windows for the device holds, and hands them to the
// delegate; write sends output reports from the caller's thread. Owned by the controller that
// opened it (the read thread keeps it alive while it runs).
//
//     auto hid = ZvHid::hidWithDevice(path);   // null when the device is not there
//     hid->setDelegate(this);                  // before start
//     hid->start(); ...; hid->stop();
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/ZvReaderThread.h"
#include "plugins/framework/hid/HidReportDescriptor.h"
#include "plugins/framework/hid/HidReportDecoder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {
class HidConnection;
}

namespace Zelvora {
class ZvString;
}

namespace Zelvora::Hid {

class ZvHidDelegate;

class ZvHid : public ZvObject, public Threads::ZvThreadDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvHid", &ZvObject::classRecord};

    // How long the read thread waits for a report before it looks at `running` again, and how
    // long it rests after a failed read.
    static constexpr int kReadWaitMs = 250;
    static constexpr int kReadRetryMs = 100;

    static ZvHid* alloc();
    // A device opened on `path`, or null when no present device has it or it cannot be opened.
    static ZvObjectPtr<ZvHid> hidWithDevice(const ZvString* path);

    // Opens the device twice (one connection for the read thread, one for writes). False when
    // either open fails. Call once, before start.
    virtual bool open(const ZvString* path);
    // Starts the read thread; true when it exists.
    virtual bool start();
    // Stops the read thread and waits for it: within about one read wait (250 ms). Always
    // true. Not from the delegate's call (the read thread itself).
    virtual bool stop();

    // Writes one output report (report id first). The number of bytes written; 0 when the
    // device has no output report, `count` exceeds its output report length, or the write
    // fails. On the caller's thread; safe beside the read thread.
    int32_t write(const uint8_t* bytes, uint32_t count, uint32_t timeoutMs);

    // Tests: writes go through `writer` from now on (reads keep their own connection). Call
    // while no other thread writes.
    void setWriteConnectionForTesting(std::unique_ptr<Platform::HidConnection> writer) noexcept;

    // Not retained. Set before start: the read thread reads it without a lock.
    void setDelegate(ZvHidDelegate* delegate) noexcept { delegate_ = delegate; }

    // The collection's caps (valid once open succeeded).
    const HidCollectionCaps& collection() const noexcept { return *collection_; }

    // ---- ZvThreadDelegate, on the read thread.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    const CLASSINFO* classInfo() const override;
    ~ZvHid() override;

protected:
    ZvHid();

private:
    ZvReaderThread reader_thread_;
    std::unique_ptr<Platform::HidConnection> reader_;
    std::unique_ptr<Platform::HidConnection> writer_;
    std::shared_ptr<const HidCollectionCaps> collection_;
    std::unique_ptr<HidReportDecoder> decoder_;

    // Read thread only, sized from the caps when it starts.
    std::vector<uint8_t> report_;
    std::vector<uint8_t> readBuffer_;

    ZvHidDelegate* delegate_ = nullptr;
};

} // namespace Zelvora::Hid
