/*
 * Decides by a non-blocking flock which process is first, and gives that process a Unix stream
 * socket on which later ones can reach it. The constructor picks the folder, tries the lock and
 * goes on to the socket only once the lock is held. A second copy connects and sends one fixed
 * message; the first accepts, compares the bytes and counts the matches. Both sides build the
 * paths from folder and name, so they meet only when both agree.
 */
#include "platform/PlatformSingleInstance.h"

#include "platform/PlatformFolders.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {
namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr int kListenBacklog = 8;
constexpr int kRetryMilliseconds = 50;
// How long an accepted connection may take to say what it wants.
constexpr int kRequestWaitMilliseconds = 200;

// Without a runtime folder: a folder of our own under the temporary folder, refused when
// someone else made it or others may enter it.
std::string guardFolder()
{
    std::string folder = runtimeFolder();
    if (!folder.empty())
        return folder;
    const char* temporary = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored: copies started in different working directories would resolve
    // it to different folders and miss each other's lock.
    std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
    folder = base + "/torvex-" + std::to_string(::getuid());
    if (!createPrivateFolders(folder))
        return {};
    struct stat record {};
    // lstat does not follow a link, so a link planted under this name fails the directory test.
    // Mode 0700 passes; 0750 leaves 050 after the mask and is refused.
    if (::lstat(folder.c_str(), &record) != 0 || !S_ISDIR(record.st_mode) || record.st_uid != ::getuid()
        || (record.st_mode & 077) != 0)
        return {};
    return folder;
}

bool fillAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below needs one more byte for the
    // terminating zero.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool writeAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const std::string& name)
{
    const std::string folder = guardFolder();
    if (folder.empty())
        return;
    lockPath_ = folder + "/" + name + ".lock";
    socketPath_ = folder + "/" + name + ".socket";
    lockFile_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile_ < 0)
        return;
    // The lock lives as long as this open file, so the descriptor stays in the member until
    // destruction. Only EWOULDBLOCK proves another holder; other errors leave the role Unguarded.
    if (::flock(lockFile_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            role_ = Role::Second;
        return;
    }
    // Set before the socket steps, so a failure below still leaves this copy First, with listener_
    // at -1.
    role_ = Role::First;
    // A socket left by a copy that died is ours to replace.
    ::unlink(socketPath_.c_str());
    sockaddr_un address;
    if (!fillAddress(socketPath_, &address))
        return;
    // Non-blocking, so that the accept loop in takeRaiseRequests ends with EAGAIN instead of
    // hanging.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        return;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, kListenBacklog) != 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (listener_ >= 0)
        ::close(listener_);
    if (role_ == Role::First) {
        ::unlink(socketPath_.c_str());
        ::unlink(lockPath_.c_str());
    }
    if (lockFile_ >= 0)
        ::close(lockFile_);
}

bool SingleInstanceGuard::askFirstToRaise(int timeoutMilliseconds) const
{
    if (role_ != Role::Second)
        return false;
    sockaddr_un address;
    if (!fillAddress(socketPath_, &address))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        // Each try takes a new socket, since one whose connect failed cannot portably be reused.
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0)
            return false;
        const bool sent = ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && writeAll(connection, kRaiseRequest, sizeof kRaiseRequest - 1);
        ::close(connection);
        if (sent)
            return true;
        // Checked after the attempt, so a time-out of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMilliseconds));
    }
}

int SingleInstanceGuard::takeRaiseRequests()
{
    if (listener_ < 0)
        return 0;
    int requests = 0;
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: nothing more waits
        }
        // On Linux the accepted socket does not inherit the listener's non-blocking mode; the poll
        // keeps a silent client from blocking recv.
        pollfd readable{connection, POLLIN, 0};
        char request[sizeof kRaiseRequest] = {};
        if (::poll(&readable, 1, kRequestWaitMilliseconds) == 1) {
            const ssize_t got = ::recv(connection, request, sizeof request - 1, 0);
            if (got == ssize_t(sizeof kRaiseRequest - 1) && std::memcmp(request, kRaiseRequest, size_t(got)) == 0)
                ++requests;
        }
        ::close(connection);
    }
    return requests;
}

} // namespace Platform
