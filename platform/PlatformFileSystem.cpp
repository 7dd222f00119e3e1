#include "platform/PlatformFileSystem.h"

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {

// The foundation computes file types from these bits, so they must be the system's own.
static_assert(S_IFMT == kFileTypeMask && S_IFIFO == kFileTypeFifo && S_IFCHR == kFileTypeCharacterSpecial
              && S_IFDIR == kFileTypeDirectory && S_IFBLK == kFileTypeBlockSpecial && S_IFREG == kFileTypeRegular
              && S_IFLNK == kFileTypeSymbolicLink && S_IFSOCK == kFileTypeSocket);

namespace {

// Closes a descriptor on every way out of a function.
class Descriptor
{
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes now and answers whether the close succeeded (a failed close of a written file
    // may mean lost data).
    bool reset() noexcept
    {
        if (fd_ < 0)
            return true;
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0;
    }

private:
    int fd_;
};

void fillFromStat(const struct stat& info, FileRecord& record)
{
    record.device = info.st_dev;
    record.fileNumber = info.st_ino;
    record.mode = info.st_mode;
    record.linkCount = info.st_nlink;
    record.ownerId = info.st_uid;
    record.groupId = info.st_gid;
    record.size = info.st_size;
    record.appendOnly = false;
    record.immutable = false;
}

// The lookup buffer size the system suggests for account records, with a floor.
size_t accountBufferSize()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggested > 0 ? static_cast<size_t>(suggested) : 1024;
}

// Writes all of `count` bytes, resuming after interruptions.
bool writeAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Copies from the current offsets to the end of `in`: first through the kernel's own copy,
// then, where the file systems cannot do that, through a buffer.
bool copyBytes(int in, int out)
{
    constexpr size_t kChunk = size_t(1) << 30;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF
            && errno != EPERM)
            return false;
        break; // both offsets stand after what was copied, so the buffer loop goes on from there
    }
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

} // namespace

bool readFileRecord(const std::string& path, bool followLinks, FileRecord& record)
{
    if (path.empty())
        return false;
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    struct statx extended {};
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS, &extended) == 0) {
        // The same number the classic record carries, so both readings agree.
        record.device = ::makedev(extended.stx_dev_major, extended.stx_dev_minor);
        record.fileNumber = extended.stx_ino;
        record.mode = extended.stx_mode;
        record.linkCount = extended.stx_nlink;
        record.ownerId = extended.stx_uid;
        record.groupId = extended.stx_gid;
        record.size = static_cast<int64_t>(extended.stx_size);
        record.appendOnly = (extended.stx_attributes_mask & STATX_ATTR_APPEND)
                            && (extended.stx_attributes & STATX_ATTR_APPEND);
        record.immutable = (extended.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
                           && (extended.stx_attributes & STATX_ATTR_IMMUTABLE);
        return true;
    }
    if (errno != ENOSYS)
        return false;
    // A kernel without statx: the classic record, with no inode flags.
    struct stat info {};
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0)
        return false;
    fillFromStat(info, record);
    return true;
}

std::string userName(uint32_t userId)
{
    std::vector<char> buffer(accountBufferSize());
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(userId, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return (error == 0 && found && found->pw_name) ? std::string(found->pw_name) : std::string();
    }
}

std::string groupName(uint32_t groupId)
{
    std::vector<char> buffer(accountBufferSize());
    for (;;) {
        group entry {};
        group* found = nullptr;
        const int error = ::getgrgid_r(groupId, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return (error == 0 && found && found->gr_name) ? std::string(found->gr_name) : std::string();
    }
}

std::string currentFolder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() >= (size_t(1) << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool changeCurrentFolder(const std::string& path)
{
    return !path.empty() && ::chdir(path.c_str()) == 0;
}

bool createFolder(const std::string& path)
{
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool removeFile(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool removeEmptyFolder(const std::string& path)
{
    return !path.empty() && ::rmdir(path.c_str()) == 0;
}

bool changePermissions(const std::string& path, uint32_t permissions)
{
    if (path.empty())
        return false;
    const mode_t mode = static_cast<mode_t>(permissions & kFilePermissionMask);
    // The C library changes the entry itself here and refuses a link, without a window in
    // which the entry could be swapped for one.
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    const int error = errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    // Without /proc the library cannot do the above for any entry; the entry was just seen
    // not to be a link, so the plain call is the nearest we can do.
    if (error == ENOENT || error == ENOSYS || error == EOPNOTSUPP)
        return ::chmod(path.c_str(), mode) == 0;
    errno = error;
    return false;
}

namespace {

// False (errno EINVAL) when the entry at `path` is anything but a regular file, so that a FIFO
// or device is never opened (opening one can wake a writer or act on hardware); a link counts
// as itself. `absentIsFine` says whether nothing at the path answers true.
bool isRegularOrAbsent(const std::string& path, bool absentIsFine)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return absentIsFine && errno == ENOENT;
    if (S_ISREG(info.st_mode))
        return true;
    errno = EINVAL;
    return false;
}

} // namespace

bool copyRegularFile(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || !isRegularOrAbsent(from, false) || !isRegularOrAbsent(to, true))
        return false;
    // Non-blocking, so that a FIFO put in place of the file since the check above cannot
    // stall the open; the type is checked again on the open descriptor before a byte is read.
    Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid())
        return false;
    struct stat source {};
    if (::fstat(in.get(), &source) != 0)
        return false;
    if (!S_ISREG(source.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Regular files ignore the flag, but the buffer loop should see plain blocking reads.
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    // A new file first, so that an existing one is only ever truncated after it was checked.
    bool created = true;
    int outFd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (outFd < 0) {
        if (errno != EEXIST)
            return false;
        created = false;
        outFd = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    Descriptor out(outFd);
    if (!out.valid())
        return false;
    if (!created) {
        struct stat target {};
        if (::fstat(out.get(), &target) != 0)
            return false;
        // Replacing a file by itself would truncate the very bytes to be copied.
        if (!S_ISREG(target.st_mode) || (target.st_dev == source.st_dev && target.st_ino == source.st_ino)) {
            errno = EINVAL;
            return false;
        }
        if (::ftruncate(out.get(), 0) != 0)
            return false;
        ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) & ~O_NONBLOCK);
    }

    bool copied = copyBytes(in.get(), out.get());
    if (copied) {
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        ::futimens(out.get(), times); // the times are a courtesy; a refusal fails nothing
    }
    copied = out.reset() && copied;
    if (!copied && created) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
    }
    return copied;
}

bool copyLink(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    std::vector<char> target(256);
    for (;;) {
        const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
        if (length < 0)
            return false;
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            break;
        }
        if (target.size() >= (size_t(1) << 20)) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(target.size() * 2);
    }
    target.push_back('\0');
    return ::symlink(target.data(), to.c_str()) == 0;
}

std::FILE* openRegularFile(const std::string& path, const char* mode)
{
    if (path.empty() || !mode)
        return nullptr;
    const std::string_view text(mode);
    int access = 0;
    bool empties = false;
    if (text == "rb") {
        access = O_RDONLY;
    } else if (text == "r+b") {
        access = O_RDWR;
    } else if (text == "wb") {
        access = O_WRONLY | O_CREAT;
        empties = true;
    } else if (text == "w+b") {
        access = O_RDWR | O_CREAT;
        empties = true;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    if (!isRegularOrAbsent(path, access & O_CREAT))
        return nullptr;
    // Non-blocking, so that a FIFO put in place of the file since the check above cannot stall
    // the open; the type is checked again on the open descriptor, and only then is an existing
    // file emptied (O_TRUNC would act before the check).
    const int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0;
    if (usable && !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        usable = false;
    }
    if (usable && empties && info.st_size != 0)
        usable = ::ftruncate(fd, 0) == 0;
    std::FILE* file = nullptr;
    if (usable) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // fdopen never truncates: the "w" modes only say how the stream may be used.
        file = ::fdopen(fd, mode);
    }
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool readVolumeSpace(const std::string& path, VolumeSpace& space)
{
    struct statvfs info {};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0)
        return false;
    const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    space.totalBytes = uint64_t(info.f_blocks) * unit;
    space.availableBytes = uint64_t(info.f_bavail) * unit;
    space.totalNodes = info.f_files;
    space.freeNodes = info.f_favail;
    return true;
}

// ---- DirectoryListing

DirectoryListing::~DirectoryListing() { close(); }

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      lastEntryMayBeFolder_(other.lastEntryMayBeFolder_),
      device_(other.device_),
      fileNumber_(other.fileNumber_)
{
}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        lastEntryMayBeFolder_ = other.lastEntryMayBeFolder_;
        device_ = other.device_;
        fileNumber_ = other.fileNumber_;
    }
    return *this;
}

bool DirectoryListing::adopt(int descriptor)
{
    if (descriptor < 0)
        return false;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        ::close(descriptor);
        return false;
    }
    DIR* listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return false;
    }
    handle_ = listing;
    device_ = info.st_dev;
    fileNumber_ = info.st_ino;
    lastEntryMayBeFolder_ = false;
    return true;
}

bool DirectoryListing::open(const std::string& path)
{
    close();
    if (path.empty())
        return false;
    return adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool DirectoryListing::openSubfolder(const DirectoryListing& parent, const std::string& name)
{
    close();
    if (!parent.handle_ || name.empty())
        return false;
    // O_DIRECTORY refuses anything but a folder before opening it, so a FIFO or device is
    // never opened; O_NOFOLLOW refuses a link.
    return adopt(::openat(::dirfd(static_cast<DIR*>(parent.handle_)), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

void DirectoryListing::close() noexcept
{
    if (handle_)
        ::closedir(static_cast<DIR*>(std::exchange(handle_, nullptr)));
    lastEntryMayBeFolder_ = false;
}

const char* DirectoryListing::nextName()
{
    if (!handle_)
        return nullptr;
    const dirent* entry = ::readdir(static_cast<DIR*>(handle_));
    if (!entry) {
        lastEntryMayBeFolder_ = false;
        return nullptr;
    }
    lastEntryMayBeFolder_ = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    return entry->d_name;
}

} // namespace Platform
