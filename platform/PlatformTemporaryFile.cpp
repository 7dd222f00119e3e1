/*
 * Builds a name template, lets mkostemps fill it in and open the file, then wraps the descriptor
 * in a stream.
 */
#include "platform/PlatformTemporaryFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace Platform {

std::FILE* createUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                            std::string& path)
{
    path.clear();
    if (folder.empty())
        return nullptr;
    std::string name = folder;
    if (name.back() != '/')
        name += '/';
    name += prefix;
    name += "XXXXXX";
    name += suffix;
    // mkostemps overwrites the six X characters in place, so it needs a writable, zero-terminated
    // copy; the suffix length tells it where they end.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkostemps opens with O_CREAT | O_EXCL, so neither an existing file nor a link is used.
    const int fd = ::mkostemps(buffer.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Once this succeeds, closing the stream also closes the descriptor.
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        ::close(fd);
        ::unlink(buffer.data());
        return nullptr;
    }
    path.assign(buffer.data());
    return file;
}

} // namespace Platform
