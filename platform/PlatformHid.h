// HID devices for the plug-ins: the present hidraw nodes with their ids, product name and
// report descriptor, and connections that read input reports with a time-out and write output
// reports. The system back end works on udev and /dev/hidraw*; tests install an in-memory
// back end (HidFakeBackend) whose devices take queued reports and record writes. The current
// back end is process-wide; enumeration and connections are safe on any thread.
//
//     Platform::HidFakeBackend fake;           // installs itself, restores the system on exit
//     fake.addDevice({.vendorId = 0x1234, .productId = 1, .reportDescriptor = bytes});
//     auto nodes = Platform::hidBackend().enumerate();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One HID node (a hidraw device): what enumeration learns of it.
struct HidNodeInfo
{
    std::string node;              // what open() takes: "/dev/hidraw3", or the fake's own name
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int interfaceNumber = -1;      // the USB interface of a composite device, else -1
    std::string instance;          // tells equal devices apart in their paths
    std::string productName;       // UTF-8; empty when the device gives none
    std::vector<uint8_t> reportDescriptor;
};

// The Windows-shaped path of a node's HID device: "\\?\hid#vid_xxxx&pid_yyyy[&mi_nn]#...".
// `collection` numbers the top-level collection from 1 when the node has several: the path
// then carries "&colNN" after the ids, as Windows gives each collection a device of its own;
// 0 leaves it out.
std::u16string hidNodeDevicePath(const HidNodeInfo& node, int collection);

enum class HidReadResult {
    report,    // a report was read into the buffer
    timedOut,  // nothing came within the time-out
    failed,    // the read failed (the device is gone or refused); the caller may retry later
};

// An open HID node. Reads and writes may run on different threads at once.
class HidConnection
{
public:
    virtual ~HidConnection() = default;
    // Waits up to timeoutMs for one input report and copies at most `capacity` bytes of it into
    // `buffer`, as the kernel gives it: a numbered report starts with its report id, an
    // unnumbered one has no leading byte. `length` is the number of bytes copied.
    virtual HidReadResult read(uint8_t* buffer, size_t capacity, size_t& length, int timeoutMs) = 0;
    // Writes one output report, report id first (0 for a device without report ids). Answers
    // the bytes written, 0 on failure or when the device did not take it within timeoutMs.
    virtual size_t write(const uint8_t* bytes, size_t count, int timeoutMs) = 0;
};

class HidBackend
{
public:
    virtual ~HidBackend() = default;
    // The present nodes; nodes whose ids or descriptor cannot be read are left out.
    virtual std::vector<HidNodeInfo> enumerate() = 0;
    // Opens a node for reading and writing; null when it cannot be opened.
    virtual std::unique_ptr<HidConnection> open(const std::string& node) = 0;
};

// The current back end: the system's unless a fake is installed.
HidBackend& hidBackend();

// In-memory HID devices. Constructing one installs it as the current back end; destroying it
// puts back what was current before. Every operation is safe on any thread.
class HidFakeBackend : public HidBackend
{
public:
    HidFakeBackend();
    ~HidFakeBackend() override;
    HidFakeBackend(const HidFakeBackend&) = delete;
    HidFakeBackend& operator=(const HidFakeBackend&) = delete;

    // Adds a present device; an empty node name gets "fake-hidraw<n>", an empty instance the
    // node name. Answers the node name.
    std::string addDevice(HidNodeInfo info);
    void removeDevice(const std::string& node);
    // Queues one input report, as the kernel would deliver it, for every open connection of the
    // node (each connection has its own queue, as every open hidraw file does).
    void queueReport(const std::string& node, std::vector<uint8_t> report);
    // From now on opening the node fails (true, as for a node the user may not open) or works.
    void setOpenRefused(const std::string& node, bool refused);
    // From now on reads of the node fail (true) or work again (false).
    void setReadsFail(const std::string& node, bool fail);
    // Reads tried on the node so far, failed ones included.
    size_t readAttempts(const std::string& node) const;
    // The output reports written to the node so far, in order.
    std::vector<std::vector<uint8_t>> writes(const std::string& node) const;
    // Connections of the node now open.
    size_t openConnections(const std::string& node) const;

    std::vector<HidNodeInfo> enumerate() override;
    std::unique_ptr<HidConnection> open(const std::string& node) override;

    struct State;

private:
    std::shared_ptr<State> state_;
    HidBackend* previous_ = nullptr;
};

} // namespace Platform
