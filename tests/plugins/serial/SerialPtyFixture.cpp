/*
 * Opens a pseudo-terminal and keeps its master descriptor and the slave's path, through which a
 * port under test connects. Both public receive calls run one poll-and-read loop that differs only
 * in its limits. A failed setup leaves the master at -1, so check isOpen() first.
 */
#include "tests/plugins/serial/SerialPtyFixture.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end)
{
    // Rounds up, so 0.4 ms left gives 1 and poll does not wake before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<int64_t>(left, INT_MAX));
}

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

SerialPtyPair::SerialPtyPair()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return;
    char name[128] = {};
    // The slave cannot be opened until it is granted and unlocked.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        closeMaster();
        return;
    }
    slavePath_ = name;
}

SerialPtyPair::~SerialPtyPair()
{
    closeMaster();
}

Zelvora::ZvObjectPtr<Zelvora::ZvString> SerialPtyPair::slaveName() const
{
    return serialText(slavePath_);
}

void SerialPtyPair::send(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (sent < 0 && errno == EINTR)
            continue;
        // Any other failure drops the rest without telling the caller.
        if (sent <= 0)
            return;
        done += size_t(sent);
    }
}

std::vector<uint8_t> SerialPtyPair::receive(size_t count, double seconds)
{
    // With both limits equal, a pause alone never ends the read early.
    return receiveUpTo(count, seconds, seconds);
}

std::vector<uint8_t> SerialPtyPair::receiveUntilQuiet(double quietSeconds, double seconds)
{
    return receiveUpTo(SIZE_MAX, quietSeconds, seconds);
}

std::vector<uint8_t> SerialPtyPair::receiveUpTo(size_t count, double quietSeconds, double seconds)
{
    std::vector<uint8_t> got;
    const Clock::time_point end = after(seconds);
    while (got.size() < count) {
        pollfd request{master_, POLLIN, 0};
        // With 0.1 and 1.0 s, a round waits 100 ms, but only 50 once 950 ms have passed.
        const int ready = poll(&request, 1, std::min(remainingMs(end), int(quietSeconds * 1000)));
        if (ready <= 0 || !(request.revents & POLLIN))
            break;
        uint8_t chunk[4096];
        const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

void SerialPtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Makes a second close, such as the destructor's, do nothing.
    master_ = -1;
}

Zelvora::ZvObjectPtr<Zelvora::ZvString> serialText(const std::string& text)
{
    // A zero byte inside the text ends the result there.
    return Zelvora::ZvString::stringWithUTF8String(text.c_str());
}
