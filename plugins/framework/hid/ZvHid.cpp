#include "plugins/framework/hid/ZvHid.h"

#include "foundation/ZvString.h"
#include "platform/PlatformHid.h"
#include "plugins/framework/hid/HidDeviceList.h"
#include "plugins/framework/hid/ZvHidDelegate.h"

#include <algorithm>
#include <cassert>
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
    // The read thread holds a reference while it runs, so it has ended by now.
    assert(!thread_ || !running_.load());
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
    buttonStates_.fill(0);
    if (!path)
        return false;
    HidDeviceEntry entry;
    if (!findHidDevice(std::u16string(path->wideChars(), path->length()), entry))
        return false;
    writer_ = Platform::hidBackend().open(entry.node);
    if (!writer_)
        return false;
    collection_ = entry.collection;
    reportReader_ = std::make_unique<HidReportReader>(*collection_);
    reader_ = Platform::hidBackend().open(entry.node);
    return reader_ != nullptr;
}

bool ZvHid::start()
{
    if (thread_ || !reader_)
        return false;
    // Set before the thread exists, so that a stop right after start cannot be overtaken by
    // the thread setting it.
    running_ = true;
    thread_ = Threads::ZvThread::detachNewThread(this, nullptr);
    if (!thread_)
        running_ = false;
    return thread_ != nullptr;
}

bool ZvHid::stop()
{
    running_ = false;
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
    return true;
}

int32_t ZvHid::write(const uint8_t* bytes, uint32_t count, uint32_t timeoutMs)
{
    if (!writer_ || !collection_ || !bytes)
        return 0;
    const uint16_t outputLength = collection_->reportByteLength[size_t(HidReportType::output)];
    if (outputLength == 0 || outputLength < count)
        return 0;
    return int32_t(writer_->write(bytes, count, int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))));
}

void ZvHid::threadWillStart(Threads::ZvThread*) {}

void ZvHid::threadDidFinish(Threads::ZvThread*) {}

void ZvHid::threadMain(ZvObject*)
{
    const HidCollectionCaps& caps = *collection_;
    const size_t inputLength = caps.reportByteLength[size_t(HidReportType::input)];
    valueCaps_ = caps.valueCaps(HidReportType::input);
    // Nothing is ever read from a device without input values.
    if (valueCaps_.empty() || inputLength == 0)
        return;
    size_t largestArray = 1;
    for (const HidCapability& cap : valueCaps_)
        largestArray = std::max(largestArray, HidReportReader::valueArrayBytes(cap));
    valueArray_.assign(largestArray, 0);
    report_.assign(inputLength, 0);
    // The kernel gives an unnumbered report without the leading 0 byte Windows puts there.
    const size_t skip = caps.usesReportIds ? 0 : 1;
    readBuffer_.assign(inputLength - skip, 0);

    while (running_.load()) {
        size_t got = 0;
        const Platform::HidReadResult result = reader_->read(readBuffer_.data(), readBuffer_.size(), got, kReadWaitMs);
        if (result == Platform::HidReadResult::failed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadRetryMs));
            continue;
        }
        if (result != Platform::HidReadResult::report || got == 0 || !running_.load())
            continue;
        // As Windows delivers it: the collection's input report length, cut or padded with zeros.
        std::fill(report_.begin(), report_.end(), 0);
        std::copy_n(readBuffer_.begin(), std::min(got, readBuffer_.size()), report_.begin() + skip);
        // A node of several collections delivers their reports alike; each decodes its own.
        if (!caps.hasReportId(HidReportType::input, report_[0]))
            continue;
        decodeReport(report_.data(), report_.size());
    }
}

void ZvHid::decodeReport(const uint8_t* report, size_t length)
{
    const HidCollectionCaps& caps = *collection_;
    const HidReportReader& reader = *reportReader_;
    constexpr HidReportType input = HidReportType::input;

    uint16_t valuesRead = 0;
    for (auto cap = valueCaps_.rbegin(); cap != valueCaps_.rend(); ++cap) {
        if (cap->isRange)
            continue;
        if (cap->reportCount > 1) {
            if (reader.getUsageValueArray(input, cap->usagePage, cap->linkCollection, cap->usageMin,
                                          valueArray_.data(), valueArray_.size(), report, length)
                == HidStatus::success)
                ++valuesRead;
        } else if (cap->reportCount == 1) {
            uint32_t value = 0;
            if (reader.getUsageValue(input, cap->usagePage, cap->linkCollection, cap->usageMin, value, report, length)
                == HidStatus::success)
                ++valuesRead;
        }
    }
    const uint16_t linkCollections = caps.numberLinkCollectionNodes();
    // Button cookies start after the values read, counted in 16 bits (so they wrap below 0).
    const uint32_t buttonBase = uint16_t(linkCollections - valuesRead);

    size_t entries = dataList_.size();
    if (reader.getData(input, dataList_.data(), entries, report, length) == HidStatus::success) {
        const size_t indices = std::min<size_t>(caps.dataIndexCount[size_t(input)], buttonStates_.size());
        size_t position = 0;
        for (size_t i = 0; i < indices; ++i) {
            const uint16_t state = buttonStates_[i];
            if (state != 0 && position >= entries) {
                buttonStates_[i] = 0;
                if (delegate_)
                    delegate_->reportReceived(buttonBase + state, 0, nullptr, 1);
                continue;
            }
            if (position >= entries)
                continue;
            // One look at the entry under the walk's position per data index: an entry is
            // passed only when its own index is reached and it is (or stays) on.
            const HidDataEntry& entry = dataList_[position];
            const uint32_t entryState = uint32_t(entry.dataIndex) + 1;
            if (state != 0) {
                if (state < entryState || (state == entryState && entry.on() == 0)) {
                    buttonStates_[i] = 0;
                    if (delegate_)
                        delegate_->reportReceived(buttonBase + state, 0, nullptr, 1);
                } else if (i == entry.dataIndex) {
                    ++position;
                }
            } else if (i == entry.dataIndex && entry.on() != 0) {
                buttonStates_[i] = uint16_t(i + 1);
                if (delegate_)
                    delegate_->reportReceived(buttonBase + uint32_t(i) + 1, 1, nullptr, 1);
                ++position;
            }
        }
    }

    uint32_t k = 0;
    for (auto cap = valueCaps_.rbegin(); cap != valueCaps_.rend(); ++cap) {
        ++k;
        if (cap->isRange || cap->reportCount == 0)
            continue;
        if (reader.getUsageValueArray(input, cap->usagePage, cap->linkCollection, cap->usageMin, valueArray_.data(),
                                      valueArray_.size(), report, length)
            != HidStatus::success)
            continue;
        if (delegate_)
            delegate_->reportReceived(linkCollections + k, 0, valueArray_.data(), cap->reportCount);
    }
}

ZvObject* ZvHid::retain() { return ZvObject::retain(); }

void ZvHid::release() { ZvObject::release(); }

const CLASSINFO* ZvHid::classInfo() const { return &classRecord; }

} // namespace Zelvora::Hid
