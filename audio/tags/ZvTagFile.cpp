#include "audio/tags/ZvTagFile.h"

#include <algorithm>
#include <cassert>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvora::Tags {

std::FILE* ZvTagFile::openRegularFile(const std::string& fileSystemPath)
{
    if (fileSystemPath.empty())
        return nullptr;
    // Opened without waiting (a FIFO's open waits for a writer), then kept only when it is a
    // regular file: a folder reads as nothing and must not pass for an empty file.
    const int descriptor = ::open(fileSystemPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat record = {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &record) != 0 || !S_ISREG(record.st_mode) || flags < 0 ||
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (!file)
        ::close(descriptor);
    return file;
}

bool ZvTagFile::open(const std::string& fileSystemPath)
{
    file_.reset();
    length_ = 0;
    for (Block& slot : blocks_) {
        slot.index = UINT64_MAX;
        slot.lastUse = 0;
        slot.count = 0;
    }
    uses_ = 0;
    recent_ = nullptr;
    file_.reset(openRegularFile(fileSystemPath));
    if (!file_)
        return false;
    // Blocks are read straight into their own memory; a stream buffer would copy them twice.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) {
        file_.reset();
        return false;
    }
    const long end = std::ftell(file_.get());
    if (end < 0) {
        file_.reset();
        return false;
    }
    length_ = uint64_t(end);
    return true;
}

const ZvTagFile::Block& ZvTagFile::block(uint64_t index)
{
    ++uses_;
    Block* oldest = &blocks_[0];
    for (Block& slot : blocks_) {
        if (slot.index == index) {
            slot.lastUse = uses_;
            recent_ = &slot;
            return slot;
        }
        if (slot.lastUse < oldest->lastUse)
            oldest = &slot;
    }
    Block& slot = *oldest;
    slot.index = index;
    slot.lastUse = uses_;
    slot.count = 0;
    // Left unfilled: only the `count` bytes the read fills are ever looked at.
    if (!slot.bytes)
        slot.bytes.reset(new unsigned char[kBlockBytes]);
    const uint64_t start = index * kBlockBytes;
    // A block that could not be read whole ends where the reading stopped, as the end of the
    // file would.
    if (file_ && start < length_ && std::fseek(file_.get(), long(start), SEEK_SET) == 0)
        slot.count =
            std::fread(slot.bytes.get(), 1, std::size_t(std::min<uint64_t>(kBlockBytes, length_ - start)), file_.get());
    recent_ = &slot;
    return slot;
}

std::size_t ZvTagFile::read(uint64_t offset, unsigned char* target, std::size_t count)
{
    std::size_t done = 0;
    while (done < count && offset < length_) {
        const uint64_t index = offset / kBlockBytes;
        const Block& slot = recent_ && recent_->index == index ? *recent_ : block(index);
        const std::size_t within = std::size_t(offset % kBlockBytes);
        if (within >= slot.count)
            break;
        const std::size_t n = std::min(count - done, slot.count - within);
        assert(slot.count <= kBlockBytes && within + n <= slot.count);
        std::copy_n(slot.bytes.get() + within, n, target + done);
        done += n;
        offset += n;
        if (slot.count < kBlockBytes)
            break;
    }
    return done;
}

int ZvTagFile::byteAt(uint64_t offset)
{
    if (offset >= length_)
        return -1;
    const uint64_t index = offset / kBlockBytes;
    const Block& slot = recent_ && recent_->index == index ? *recent_ : block(index);
    const std::size_t within = std::size_t(offset % kBlockBytes);
    return within < slot.count ? slot.bytes[within] : -1;
}

} // namespace Zelvora::Tags
