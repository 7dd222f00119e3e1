/*
 * Lists hidraw nodes, opens them and moves reports through two interchangeable back ends, one
 * built on udev and poll, the other held in memory. hidBackend() chooses between them through a
 * process-wide pointer guarded by currentMutex, where null means the system one. A caller takes a
 * node name from enumerate(), gives it to open() and then reads and writes on the connection it
 * gets back. The in-memory back end and its connections share one State behind a single mutex, and
 * its condition variable wakes waiting reads when a report is queued or a device goes away.
 */
#include "platform/PlatformHid.h"

#include "platform/PlatformUdev.h"
#include "platform/PlatformUsbMonitor.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <unistd.h>

namespace Platform {

namespace {

// udev answers null for a property or attribute that is missing. The empty string keeps
// std::string and sscanf valid on it: a missing HID_ID makes sscanf match nothing, so the node is
// left out.
const char* text(const char* value) { return value ? value : ""; }

// The largest report descriptor the kernel hands out.
constexpr size_t kMaxDescriptorBytes = 4096;

std::vector<uint8_t> readDescriptorFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    // One byte of room beyond the limit tells a full descriptor from an oversized one: 4096 bytes
    // read are kept, 4097 mean there was more and the answer is empty.
    std::vector<uint8_t> bytes(kMaxDescriptorBytes + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Asking for more bytes than the file holds sets the stream's fail bit, which is the normal
    // case here, so gcount() and not the stream state tells how much arrived.
    bytes.resize(size_t(file.gcount()));
    if (bytes.size() > kMaxDescriptorBytes)
        return {};
    return bytes;
}

// Fills `info` from a hidraw node; false when its ids or descriptor cannot be read.
bool nodeFromUdev(udev_device* device, HidNodeInfo& info)
{
    info.node = text(udev_device_get_devnode(device));
    info.instance = text(udev_device_get_sysname(device));
    // Parents found this way belong to the child device and must not be unreferenced. They stay
    // valid as long as `device` does, which is why only copies of their strings go into `info`.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    if (info.node.empty() || !hid)
        return false;
    // For example "0003:00001234:00000001" gives bus 3, vendor 0x1234 and product 1. The bus is
    // parsed only to reach the other two numbers; vendor and product are then cut to 16 bits.
    unsigned bus = 0, vendor = 0, product = 0;
    // HID_ID is "bus:vendor:product" in hex.
    if (std::sscanf(text(udev_device_get_property_value(hid, "HID_ID")), "%x:%x:%x", &bus, &vendor, &product) != 3)
        return false;
    info.vendorId = uint16_t(vendor);
    info.productId = uint16_t(product);
    info.reportDescriptor = readDescriptorFile(std::string(text(udev_device_get_syspath(hid))) + "/report_descriptor");
    if (info.reportDescriptor.empty())
        return false;
    // Both lookups walk up the parent chain and give null for a device that is not on USB, a
    // Bluetooth one for instance, which then takes its name from HID_NAME.
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usbDevice) {
        // The USB product string is what Windows's product string gives; HID_NAME would add the
        // maker's name in front.
        info.productName = text(udev_device_get_sysattr_value(usbDevice, "product"));
        // Only a device of several interfaces names the interface in its path, as the device
        // notifier does.
        int interfaces = std::atoi(text(udev_device_get_sysattr_value(usbDevice, "bNumInterfaces")));
        // The attribute is hexadecimal, so "0a" means interface 10. With a single interface, or a
        // number that cannot be parsed, interfaceNumber keeps its default of -1.
        unsigned number = 0;
        if (interface && interfaces > 1
            && std::sscanf(text(udev_device_get_sysattr_value(interface, "bInterfaceNumber")), "%x", &number) == 1)
            info.interfaceNumber = int(number);
    } else {
        info.productName = text(udev_device_get_property_value(hid, "HID_NAME"));
    }
    return true;
}

// Owns the descriptor from construction on and closes it exactly once, in the destructor. It keeps
// no other state, so a read and a write share nothing here but the descriptor.
class HidrawConnection final : public HidConnection
{
public:
    explicit HidrawConnection(int fd) : fd_(fd) {}
    ~HidrawConnection() override { ::close(fd_); }

    HidReadResult read(uint8_t* buffer, size_t capacity, size_t& length, int timeoutMs) override
    {
        length = 0;
        pollfd descriptor{fd_, POLLIN, 0};
        int ready = ::poll(&descriptor, 1, timeoutMs);
        // A signal ends the wait early and counts as a time-out, so a caller must not take
        // timedOut as proof that the full time has passed.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return HidReadResult::timedOut;
        // Error flags win over POLLIN: a device that hangs up with data still pending is reported
        // as failed at once.
        if (ready < 0 || (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return HidReadResult::failed;
        ssize_t got = ::read(fd_, buffer, capacity);
        // The descriptor is non-blocking, so readiness that vanished between poll and read shows
        // up as EAGAIN. That is no fault of the device and is answered like a time-out.
        if (got < 0)
            return errno == EAGAIN || errno == EINTR ? HidReadResult::timedOut : HidReadResult::failed;
        // An empty read is no report: taken as a failure, so the caller rests instead of spinning.
        if (got == 0)
            return HidReadResult::failed;
        length = size_t(got);
        return HidReadResult::report;
    }

    size_t write(const uint8_t* bytes, size_t count, int timeoutMs) override
    {
        pollfd descriptor{fd_, POLLOUT, 0};
        // A time-out, a poll error and a device that is not writable all end as 0. Waiting here is
        // what gives the write its time limit, as the descriptor itself never blocks.
        if (::poll(&descriptor, 1, timeoutMs) <= 0 || !(descriptor.revents & POLLOUT))
            return 0;
        ssize_t written = ::write(fd_, bytes, count);
        return written < 0 ? 0 : size_t(written);
    }

private:
    int fd_;
};

class SystemHidBackend final : public HidBackend
{
public:
    std::vector<HidNodeInfo> enumerate() override
    {
        std::vector<HidNodeInfo> nodes;
        udev* context = udev_new();
        if (!context)
            return nodes;
        // Each device is turned into a self-contained HidNodeInfo inside the callback, so nothing
        // in the result depends on the udev context released below.
        forEachUdevDevice(context, {"hidraw"}, [&nodes](udev_device* device) {
            HidNodeInfo info;
            if (nodeFromUdev(device, info))
                nodes.push_back(std::move(info));
        });
        udev_unref(context);
        // udev lists in no promised order; the node names give the order devices came in.
        std::sort(nodes.begin(), nodes.end(), [](const HidNodeInfo& a, const HidNodeInfo& b) {
            // Shorter names go first, then equal lengths compare as text. That puts "/dev/hidraw2"
            // before "/dev/hidraw10", which plain text order would reverse.
            return a.node.size() != b.node.size() ? a.node.size() < b.node.size() : a.node < b.node;
        });
        return nodes;
    }

    std::unique_ptr<HidConnection> open(const std::string& node) override
    {
        // Only hidraw nodes: the path comes from a stored map's match, never a file of the user.
        if (node.rfind("/dev/hidraw", 0) != 0)
            return nullptr;
        // O_NONBLOCK leaves all waiting to poll with its time-out, O_NOFOLLOW refuses a symbolic
        // link as the last part of the path, and O_CLOEXEC keeps the descriptor out of programs
        // started later.
        int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            return nullptr;
        return std::make_unique<HidrawConnection>(fd);
    }
};

SystemHidBackend& systemBackend()
{
    static SystemHidBackend backend;
    return backend;
}

std::mutex currentMutex;
HidBackend* currentBackend = nullptr;

} // namespace

std::u16string hidNodeDevicePath(const HidNodeInfo& node, int collection)
{
    std::u16string path = hidDevicePath(node.vendorId, node.productId, node.interfaceNumber, node.instance);
    if (collection <= 0)
        return path;
    // "\\?\hid#vid_..&pid_..[&mi_..]#instance#{guid}": the collection follows the ids.
    size_t idsStart = path.find(u'#');
    // The ids lie between the first and the second '#', so the suffix goes in front of the second:
    // collection 2 turns "vid_1234&pid_0001#" into "vid_1234&pid_0001&col02#". Without a second
    // '#' it is appended at the end.
    size_t idsEnd = idsStart == std::u16string::npos ? idsStart : path.find(u'#', idsStart + 1);
    // Large enough for any int: "&col", ten digits and the terminating null take 15 bytes.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "&col%02d", collection);
    std::u16string insert(suffix, suffix + std::char_traits<char>::length(suffix));
    path.insert(idsEnd == std::u16string::npos ? path.size() : idsEnd, insert);
    return path;
}

HidBackend& hidBackend()
{
    // The lock covers only the choice of the pointer. The reference is used after it is released,
    // so an installed back end has to outlive the callers that fetched it.
    std::lock_guard lock(currentMutex);
    return currentBackend ? *currentBackend : systemBackend();
}

// ---- The in-memory back end.

struct FakeConnectionQueue
{
    std::deque<std::vector<uint8_t>> reports;
};

// Held by shared_ptr from the back end and from each connection, so a connection may outlive the
// HidFakeBackend that opened it.
struct HidFakeBackend::State
{
    struct Device
    {
        HidNodeInfo info;
        // Removal clears this flag and keeps the map entry, so the writes and read count of a
        // removed device can still be asked for.
        bool present = true;
        bool readsFail = false;
        bool openRefused = false;
        size_t readAttempts = 0;
        std::vector<std::vector<uint8_t>> writes;
        std::vector<std::shared_ptr<FakeConnectionQueue>> connections;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Device> devices;
    std::vector<std::string> order;
    int nextNumber = 0;
};

namespace {

class FakeConnection final : public HidConnection
{
public:
    FakeConnection(std::shared_ptr<HidFakeBackend::State> state, std::string node,
                   std::shared_ptr<FakeConnectionQueue> queue)
        : state_(std::move(state)), node_(std::move(node)), queue_(std::move(queue))
    {
    }

    ~FakeConnection() override
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->devices.find(node_);
        if (found != state_->devices.end())
            std::erase(found->second.connections, queue_);
    }

    HidReadResult read(uint8_t* buffer, size_t capacity, size_t& length, int timeoutMs) override
    {
        length = 0;
        std::unique_lock lock(state_->mutex);
        // Looks the device up by name each time, since the wait below releases the mutex and
        // another thread may remove the device meanwhile.
        auto deviceGone = [&] {
            auto found = state_->devices.find(node_);
            return found == state_->devices.end() || !found->second.present;
        };
        if (deviceGone())
            return HidReadResult::failed;
        auto& device = state_->devices.at(node_);
        // Counted before the readsFail check, so failing reads are included; a read on a removed
        // device returns earlier and is not counted.
        ++device.readAttempts;
        if (device.readsFail)
            return HidReadResult::failed;
        bool ready = state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !queue_->reports.empty() || deviceGone();
        });
        // Removal is checked before the queue, so reports still queued for a removed device are
        // not delivered.
        if (deviceGone())
            return HidReadResult::failed;
        if (!ready)
            return HidReadResult::timedOut;
        std::vector<uint8_t> report = std::move(queue_->reports.front());
        queue_->reports.pop_front();
        // A report longer than the buffer is cut and its rest is dropped: 10 bytes into a capacity
        // of 8 give length 8, and the next read starts with the next report.
        length = std::min(capacity, report.size());
        std::copy_n(report.begin(), length, buffer);
        return HidReadResult::report;
    }

    size_t write(const uint8_t* bytes, size_t count, int timeoutMs) override
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->devices.find(node_);
        if (found == state_->devices.end() || !found->second.present)
            return 0;
        found->second.writes.emplace_back(bytes, bytes + count);
        return count;
    }

private:
    std::shared_ptr<HidFakeBackend::State> state_;
    std::string node_;
    std::shared_ptr<FakeConnectionQueue> queue_;
};

} // namespace

HidFakeBackend::HidFakeBackend() : state_(std::make_shared<State>())
{
    std::lock_guard lock(currentMutex);
    // Remembering the previous back end lets fakes nest. They must be destroyed in reverse order
    // of construction, or the pointer would be put back to one that no longer exists.
    previous_ = currentBackend;
    currentBackend = this;
}

HidFakeBackend::~HidFakeBackend()
{
    std::lock_guard lock(currentMutex);
    currentBackend = previous_;
}

std::string HidFakeBackend::addDevice(HidNodeInfo info)
{
    std::lock_guard lock(state_->mutex);
    if (info.node.empty())
        info.node = "fake-hidraw" + std::to_string(state_->nextNumber++);
    if (info.instance.empty())
        info.instance = info.node;
    std::string node = info.node;
    auto& device = state_->devices[node];
    // Adding a name again starts it afresh, without writes, read count or connections, and moves
    // it to the end of the order. Connections opened earlier keep their queue but receive no
    // further reports.
    device = State::Device{};
    device.info = std::move(info);
    std::erase(state_->order, node);
    state_->order.push_back(node);
    return node;
}

void HidFakeBackend::removeDevice(const std::string& node)
{
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->devices.find(node);
        if (found == state_->devices.end())
            return;
        found->second.present = false;
        std::erase(state_->order, node);
    }
    // Notifying after the mutex is released lets a woken read take it straight away; that read
    // then finds the device gone and fails.
    state_->changed.notify_all();
}

void HidFakeBackend::queueReport(const std::string& node, std::vector<uint8_t> report)
{
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->devices.find(node);
        if (found == state_->devices.end())
            return;
        // Each connection gets its own copy. With no connection open the report is lost, so a test
        // has to open the node before it queues.
        for (auto& connection : found->second.connections)
            connection->reports.push_back(report);
    }
    state_->changed.notify_all();
}

void HidFakeBackend::setOpenRefused(const std::string& node, bool refused)
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(node);
    if (found != state_->devices.end())
        found->second.openRefused = refused;
}

void HidFakeBackend::setReadsFail(const std::string& node, bool fail)
{
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->devices.find(node);
        if (found != state_->devices.end())
            found->second.readsFail = fail;
    }
    state_->changed.notify_all();
}

size_t HidFakeBackend::readAttempts(const std::string& node) const
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(node);
    return found == state_->devices.end() ? 0 : found->second.readAttempts;
}

std::vector<std::vector<uint8_t>> HidFakeBackend::writes(const std::string& node) const
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(node);
    return found == state_->devices.end() ? std::vector<std::vector<uint8_t>>{} : found->second.writes;
}

size_t HidFakeBackend::openConnections(const std::string& node) const
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(node);
    return found == state_->devices.end() ? 0 : found->second.connections.size();
}

std::vector<HidNodeInfo> HidFakeBackend::enumerate()
{
    std::lock_guard lock(state_->mutex);
    std::vector<HidNodeInfo> nodes;
    for (const std::string& node : state_->order)
        nodes.push_back(state_->devices.at(node).info);
    return nodes;
}

std::unique_ptr<HidConnection> HidFakeBackend::open(const std::string& node)
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(node);
    if (found == state_->devices.end() || !found->second.present || found->second.openRefused)
        return nullptr;
    auto queue = std::make_shared<FakeConnectionQueue>();
    // The queue is registered and shared with the connection under the same lock, so no report
    // queued after open() returns is missed. The connection's destructor takes it out again.
    found->second.connections.push_back(queue);
    return std::make_unique<FakeConnection>(state_, node, std::move(queue));
}

} // namespace Platform
