#include "platform/PlatformFileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

std::unique_ptr<FileLock> FileLock::acquire(const std::string& lockPath, int* error)
{
    const int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    int result;
    do
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (error)
            *error = errno;
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(descriptor, lockPath));
}

FileLock::~FileLock()
{
    // The side file stays: removing it would let a second process lock a new file of the same
    // name while a third still holds the old one.
    ::close(descriptor_);
}

std::string errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* message = strerror_r(error, buffer, sizeof buffer);
    return message ? std::string(message) : std::string();
}

} // namespace Platform
