#include "platform/PlatformSerial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDeviceFolder = "/dev/";

struct BaudRate
{
    int32_t rate;
    speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool speedForRate(int32_t rate, speed_t& speed)
{
    for (const BaudRate& entry : kBaudRates) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// The control-mode bits of the frame: character size, parity and stop bits; false when a
// value is not supported.
bool frameFlags(const SerialSettings& settings, tcflag_t& flags)
{
    flags = 0;
    switch (settings.dataBits) {
    case 5: flags |= CS5; break;
    case 6: flags |= CS6; break;
    case 7: flags |= CS7; break;
    case 8: flags |= CS8; break;
    default: return false;
    }
    switch (settings.parity) {
    case 'N': case 'n': break;
    case 'E': case 'e': flags |= PARENB; break;
    case 'O': case 'o': flags |= PARENB | PARODD; break;
    case 'M': case 'm': flags |= PARENB | CMSPAR | PARODD; break;
    case 'S': case 's': flags |= PARENB | CMSPAR; break;
    default: return false;
    }
    switch (settings.stopBits) {
    case 1: break;
    case 2: flags |= CSTOPB; break;
    default: return false;
    }
    return true;
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends early; 0 once it
// has passed.
int remainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<int64_t>(ms, INT_MAX));
}

Clock::time_point deadlineAfter(uint32_t timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

} // namespace

bool isSerialDevicePath(const std::string& path)
{
    if (path.size() <= kDeviceFolder.size() || !path.starts_with(kDeviceFolder))
        return false;
    if (path.find('\0') != std::string::npos)
        return false;
    std::string_view rest(path);
    rest.remove_prefix(kDeviceFolder.size());
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

std::unique_ptr<SerialConnection> SerialConnection::open(const std::string& path, const SerialSettings& settings)
{
    speed_t speed = 0;
    tcflag_t frame = 0;
    if (!speedForRate(settings.baudRate, speed) || !frameFlags(settings, frame))
        return nullptr;
    if (!isSerialDevicePath(path))
        return nullptr;
    // A stable name under /dev/serial is a link to the device node; a link that leads out of
    // /dev is refused.
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved) || !isSerialDevicePath(resolved))
        return nullptr;

    // Non-blocking: an open must not wait for a carrier, and every wait below is a poll.
    const int descriptor = ::open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<SerialConnection> connection(new SerialConnection(descriptor));

    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode) || !isatty(descriptor))
        return nullptr;
    // The lock refuses a second opener in any process; TIOCEXCL also keeps out programs that
    // take no lock (but not the superuser, hence both).
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    ioctl(descriptor, TIOCEXCL);
    tcflush(descriptor, TCIOFLUSH);

    termios mode{};
    if (tcgetattr(descriptor, &mode) != 0)
        return nullptr;
    cfmakeraw(&mode);
    mode.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    mode.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    mode.c_cflag |= frame | CLOCAL | CREAD;
    // With at least one byte asked for, a non-blocking read without data fails with EAGAIN
    // and only a hung-up device reads 0 bytes.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (cfsetispeed(&mode, speed) != 0 || cfsetospeed(&mode, speed) != 0)
        return nullptr;
    if (tcsetattr(descriptor, TCSANOW, &mode) != 0)
        return nullptr;
    // A driver may quietly keep what it cannot do; such a port does not open.
    termios applied{};
    if (tcgetattr(descriptor, &applied) != 0 || cfgetospeed(&applied) != speed ||
        (applied.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) != (frame & (CSIZE | PARENB | PARODD | CSTOPB)))
        return nullptr;

    // Some converters power the device from DTR; a port without modem lines refuses, harmlessly.
    int lines = TIOCM_DTR;
    ioctl(descriptor, TIOCMBIS, &lines);
    return connection;
}

SerialConnection::SerialConnection(int descriptor) noexcept : descriptor_(descriptor) {}

SerialConnection::~SerialConnection()
{
    if (descriptor_ >= 0) {
        ioctl(descriptor_, TIOCNXCL);
        ::close(descriptor_);
    }
}

bool SerialConnection::fill()
{
    uint8_t chunk[512];
    while (!hungUp_ && received_.size() < kReceiveQueueSize) {
        const size_t want = std::min(sizeof chunk, kReceiveQueueSize - received_.size());
        const ssize_t got = ::read(descriptor_, chunk, want);
        if (got > 0) {
            received_.insert(received_.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        hungUp_ = true; // 0 bytes: hung up; any other error: the device is gone
    }
    return !hungUp_;
}

bool SerialConnection::waitForByte(uint8_t value, uint32_t timeoutMs)
{
    if (std::find(received_.begin(), received_.end(), value) != received_.end())
        return true;
    const bool forever = timeoutMs == kSerialWaitForever;
    const Clock::time_point deadline = deadlineAfter(forever ? 0 : timeoutMs);

    while (true) {
        const size_t before = received_.size();
        fill();
        if (std::find(received_.begin() + ptrdiff_t(before), received_.end(), value) != received_.end())
            return true;
        // A full queue: the caller reads before anything more is taken in.
        if (received_.size() >= kReceiveQueueSize)
            return false;
        if (hungUp_) {
            // Nothing can arrive any more; waiting out the time keeps a read loop from spinning.
            if (!forever)
                std::this_thread::sleep_until(deadline);
            return false;
        }
        const int waitMs = forever ? -1 : remainingMs(deadline);
        if (!forever && waitMs == 0)
            return false;
        pollfd request{descriptor_, POLLIN, 0};
        const int ready = poll(&request, 1, waitMs);
        if (ready < 0 && errno != EINTR)
            hungUp_ = true;
        else if (ready == 0)
            return false;
        else if (ready > 0 && !(request.revents & POLLIN))
            hungUp_ = true; // POLLHUP, POLLERR or POLLNVAL without data
    }
}

int32_t SerialConnection::bytesQueued()
{
    if (hungUp_)
        return int32_t(received_.size());
    int pending = 0;
    if (ioctl(descriptor_, FIONREAD, &pending) != 0)
        return -1;
    const size_t total = received_.size() + size_t(std::max(pending, 0));
    return int32_t(std::min<size_t>(total, INT32_MAX));
}

int32_t SerialConnection::read(uint8_t* buffer, uint32_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    const size_t taken = std::min<size_t>(capacity, received_.size());
    std::copy_n(received_.begin(), taken, buffer);
    received_.erase(received_.begin(), received_.begin() + ptrdiff_t(taken));
    size_t total = taken;
    while (total < capacity && !hungUp_) {
        const ssize_t got = ::read(descriptor_, buffer + total, std::min<size_t>(capacity - total, SSIZE_MAX));
        if (got > 0) {
            total += size_t(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        hungUp_ = true;
        if (total == 0 && got < 0)
            return -1;
    }
    return int32_t(std::min<size_t>(total, INT32_MAX));
}

uint32_t SerialConnection::write(const uint8_t* bytes, uint32_t length, uint32_t timeoutMs)
{
    if (!bytes || length == 0)
        return 0;
    const bool forever = timeoutMs == kSerialWaitForever;
    const Clock::time_point deadline = deadlineAfter(forever ? 0 : timeoutMs);
    uint32_t written = 0;
    while (written < length) {
        const ssize_t sent = ::write(descriptor_, bytes + written, length - written);
        if (sent > 0) {
            written += uint32_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN)
            break; // the device refused: hung up or gone
        const int waitMs = forever ? -1 : remainingMs(deadline);
        pollfd request{descriptor_, POLLOUT, 0};
        const int ready = (!forever && waitMs == 0) ? 0 : poll(&request, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // Out of time: drop what the device still holds, so that the next message does
            // not go out behind the tail of this one.
            tcflush(descriptor_, TCOFLUSH);
            break;
        }
        if (ready < 0 || !(request.revents & POLLOUT))
            break;
    }
    return written;
}

} // namespace Platform
