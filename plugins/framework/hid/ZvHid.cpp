/*
 * Opens one HID collection by its path and turns its raw input reports into calls on the delegate.
 * hidWithDevice runs open, which fills both connections, the caps and the decoder; start then
 * launches threadMain on reader_thread_, which rebuilds each report in the Windows layout and
 * passes it to the decoder. write bypasses that thread: it uses its own connection on the caller's
 * thread and shares only the caps, which stay constant after open. A successful open must come
 * first, since threadMain dereferences what it set up.
 */
#include "plugins/framework/hid/ZvHid.h"

#include "foundation/ZvString.h"
#include "platform/PlatformHid.h"
#include "plugins/framework/hid/HidDeviceList.h"
#include "plugins/framework/hid/ZvHidDelegate.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Zelvora::Hid {

ZvHid* ZvHid::alloc()
{
    return ZvNew("ZvHid::alloc", [] { return new ZvHid; });
}

ZvHid::ZvHid() = default;

ZvHid::~ZvHid()
{
    // The read thread has ended: it held a reference while it ran.
    reader_thread_.stop();
}

ZvObjectPtr<ZvHid> ZvHid::hidWithDevice(const ZvString* path)
{
    auto hid = ZvObjectPtr<ZvHid>::adopt(alloc());
    if (!hid->open(path))
        return nullptr;
    return hid;
}

bool ZvHid::open(const ZvString* path)
{
    if (!path)
        return false;
    HidDeviceEntry entry;
    if (!findHidDevice(std::u16string(path->wideChars(), path->length()), entry))
        return false;
    writer_ = Platform::hidBackend().open(entry.node);
    if (!writer_)
        return false;
    collection_ = entry.collection;
    decoder_ = std::make_unique<HidReportDecoder>(*collection_);
    // Set last, because start tests reader_ alone: a failed open leaves it null, and the loop
    // cannot run without caps or decoder.
    reader_ = Platform::hidBackend().open(entry.node);
    return reader_ != nullptr;
}

bool ZvHid::start()
{
    return reader_ && reader_thread_.start(this);
}

bool ZvHid::stop()
{
    return reader_thread_.stop();
}

int32_t ZvHid::write(const uint8_t* bytes, uint32_t count, uint32_t timeoutMs)
{
    if (!writer_ || !collection_ || !bytes)
        return 0;
    const uint16_t outputLength = collection_->reportByteLength[size_t(HidReportType::output)];
    if (outputLength == 0 || outputLength < count)
        return 0;
    // The timeout is clamped before the cast, as a larger unsigned value would turn into a
    // negative int.
    return int32_t(writer_->write(bytes, count, int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))));
}

void ZvHid::setWriteConnectionForTesting(std::unique_ptr<Platform::HidConnection> writer) noexcept
{
    writer_ = std::move(writer);
}

void ZvHid::threadWillStart(Threads::ZvThread*) {}

void ZvHid::threadDidFinish(Threads::ZvThread*) {}

void ZvHid::threadMain(ZvObject*)
{
    const HidCollectionCaps& caps = *collection_;
    const size_t inputLength = caps.reportByteLength[size_t(HidReportType::input)];
    // Nothing is ever read from a device without input values.
    if (!decoder_->readsReports())
        return;
    report_.assign(inputLength, 0);
    // The kernel gives an unnumbered report without the leading 0 byte Windows puts there.
    const size_t skip = caps.usesReportIds ? 0 : 1;
    // With an input length of 9, an unnumbered device gets an 8-byte buffer whose bytes land in
    // report_[1] to report_[8], leaving the id byte 0. A numbered device reads all 9 bytes from
    // index 0.
    readBuffer_.assign(inputLength - skip, 0);

    while (reader_thread_.running()) {
        size_t got = 0;
        const Platform::HidReadResult result = reader_->read(readBuffer_.data(), readBuffer_.size(), got, kReadWaitMs);
        if (result == Platform::HidReadResult::failed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadRetryMs));
            continue;
        }
        // A timed-out wait ends here and rechecks running. The second look at running drops a
        // report that arrives while stop is waiting.
        if (result != Platform::HidReadResult::report || got == 0 || !reader_thread_.running())
            continue;
        // As Windows delivers it: the collection's input report length, cut or padded with zeros.
        std::fill(report_.begin(), report_.end(), 0);
        std::copy_n(readBuffer_.begin(), std::min(got, readBuffer_.size()), report_.begin() + skip);
        // A node of several collections delivers their reports alike; each decodes its own.
        if (!caps.hasReportId(HidReportType::input, report_[0]))
            continue;
        decoder_->decode(report_.data(), report_.size(), delegate_);
    }
}

ZvObject* ZvHid::retain() { return ZvObject::retain(); }

void ZvHid::release() { ZvObject::release(); }

const CLASSINFO* ZvHid::classInfo() const { return &classRecord; }

} // namespace Zelvora::Hid
