// The file-system calls under the file manager, its attribute dictionaries and its folder
// walks: path records, folder listings, copies, removals, permission changes, free space and
// account names. Stateless apart from a listing object's own handle; safe on any thread.
// Paths are UTF-8 bytes, "/" separated. No call follows a link unless it says it does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Platform {

// The type bits of FileRecord::mode; the same values as the classic stat record's.
inline constexpr uint32_t kFileTypeMask = 0xF000;
inline constexpr uint32_t kFileTypeFifo = 0x1000;
inline constexpr uint32_t kFileTypeCharacterSpecial = 0x2000;
inline constexpr uint32_t kFileTypeDirectory = 0x4000;
inline constexpr uint32_t kFileTypeBlockSpecial = 0x6000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;
inline constexpr uint32_t kFileTypeSymbolicLink = 0xA000;
inline constexpr uint32_t kFileTypeSocket = 0xC000;
// The permission bits (with set-user, set-group and sticky).
inline constexpr uint32_t kFilePermissionMask = 0x0FFF;

// What the file system records about one path.
struct FileRecord
{
    uint64_t device = 0;
    uint64_t fileNumber = 0;
    uint32_t mode = 0;
    uint64_t linkCount = 0;
    uint32_t ownerId = 0;
    uint32_t groupId = 0;
    int64_t size = 0;
    // The inode flags, where the file system keeps them (false elsewhere).
    bool appendOnly = false;
    bool immutable = false;
};

// Reads the record of `path`. With followLinks a link answers for its target (and a link
// whose target is missing fails); without, a link answers for itself. False when the path is
// empty or cannot be read.
bool readFileRecord(const std::string& path, bool followLinks, FileRecord& record);

// The account names of a user or group id; empty when the id has no entry.
std::string userName(uint32_t userId);
std::string groupName(uint32_t groupId);

// The process's current folder (empty when it cannot be read) and changing it.
std::string currentFolder();
bool changeCurrentFolder(const std::string& path);

// Makes one folder (the parent must exist) with the default permissions the umask leaves.
bool createFolder(const std::string& path);
// Removes a file, a link (the link itself; its target is never touched) or another
// non-folder entry.
bool removeFile(const std::string& path);
// Removes an empty folder; never follows a link.
bool removeEmptyFolder(const std::string& path);

// Sets the permission bits (kFilePermissionMask) of `path`. A link is not followed: its own
// permissions mean nothing on this system, so it answers false and nothing changes.
bool changePermissions(const std::string& path, uint32_t permissions);

// Copies the bytes and times of a regular file to `to`, replacing a regular file there. The
// source must be a regular file and neither end may be a link (so the copy never reads or
// writes through one); a FIFO or device is refused rather than opened. A new destination is
// made readable and writable by the owner only; the caller sets its permissions afterwards.
// On failure a destination this call made is removed.
bool copyRegularFile(const std::string& from, const std::string& to);
// Makes `to` a link with the same target text as the link `from`; `to` must not exist.
bool copyLink(const std::string& from, const std::string& to);

// The size of the volume that holds `path` and the bytes an unprivileged caller may still
// use there, with its inode counts.
struct VolumeSpace
{
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
    uint64_t totalNodes = 0;
    uint64_t freeNodes = 0;
};
bool readVolumeSpace(const std::string& path, VolumeSpace& space);

// Opens a regular file as a stream without following a link: "rb" reads an existing file,
// "r+b" reads and writes one, "wb" and "w+b" make it or empty an existing one (for writing,
// or reading and writing). A link at `path` (even one to a regular file), a folder, a FIFO or
// a device is refused, and nothing is emptied before that check. A new file is readable and
// writable by the owner only, and the stream is closed on exec. Null when the path is empty,
// the mode is another one or the file cannot be opened; the caller closes the stream.
std::FILE* openRegularFile(const std::string& path, const char* mode);

// One open folder listing. Move-only; closes itself when destroyed.
class DirectoryListing
{
public:
    DirectoryListing() noexcept = default;
    ~DirectoryListing();
    DirectoryListing(DirectoryListing&& other) noexcept;
    DirectoryListing& operator=(DirectoryListing&& other) noexcept;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // Opens the folder at `path`; a link to a folder is followed (the caller named it). False
    // when it cannot be listed.
    bool open(const std::string& path);
    // Opens the entry `name` of the folder that `parent` lists, looked up from that listing
    // rather than by path, and only when the entry is a folder itself, not a link to one.
    bool openSubfolder(const DirectoryListing& parent, const std::string& name);
    bool isOpen() const noexcept { return handle_ != nullptr; }
    void close() noexcept;

    // The next entry's name in the system's listing order, "." and ".." included; null at
    // the end or on a read error. Valid until the next call or close.
    const char* nextName();
    // The listing's type hint for the entry last answered: false only when it is known not
    // to be a folder.
    bool lastEntryMayBeFolder() const noexcept { return lastEntryMayBeFolder_; }

    // The identity of the open folder, for telling a folder already being walked.
    uint64_t device() const noexcept { return device_; }
    uint64_t fileNumber() const noexcept { return fileNumber_; }

private:
    bool adopt(int descriptor);

    void* handle_ = nullptr; // the system's listing handle
    bool lastEntryMayBeFolder_ = false;
    uint64_t device_ = 0;
    uint64_t fileNumber_ = 0;
};

} // namespace Platform
