/*
 * Makes a test fixture once in a shared folder and gives each caller a copy. The recipe's hash
 * names the cached entry, its lock file and the temporary it is built under. made() takes the
 * lock, builds the entry if absent, renames it into place and copies it out before letting go.
 * Without a shared folder, it builds straight at the caller's path.
 */
#include "tests/support/FixtureCache.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace FixtureCache {
namespace {

namespace fs = std::filesystem;

// FNV-1a: stable across processes and builds, unlike std::hash.
std::string nameOf(const std::string& recipe)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : recipe) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen zero-padded hex digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool copyOut(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    // Cleared first, since copy_file without options fails on an existing target.
    fs::remove_all(to, error);
    if (fs::is_directory(fs::symlink_status(from)))
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    else
        fs::copy_file(from, to, error);
    if (error) {
        fs::remove_all(to, error);
        return false;
    }
    return true;
}

// Holds an exclusive lock on a file while alive, so that two processes wanting the same
// fixture make it once.
class FileLock
{
public:
    explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // flock waits for the other holder; a signal can interrupt that wait, so it is retried.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

bool made(const std::string& recipe, const std::string& path, const std::function<bool(const std::string&)>& make)
{
    const char* shared = std::getenv("TORVEX_TEST_FIXTURE_CACHE");
    std::error_code error;
    if (!shared || !*shared) {
        if (make(path))
            return true;
        fs::remove_all(path, error);
        return false;
    }
    const fs::path folder(shared);
    fs::create_directories(folder, error);
    const std::string name = nameOf(recipe);
    FileLock lock(folder / (name + ".lock"));
    if (!lock.held())
        return false;
    // The extension stays: the tools choose the format by it.
    const fs::path cached = folder / (name + fs::path(path).extension().string());
    // Checked under the lock: a process that waited here finds the finished entry and skips making
    // it.
    if (!fs::exists(fs::symlink_status(cached))) {
        // For song.flac this is the hash plus ".making.flac", in the same folder so that the
        // rename need not cross filesystems.
        const fs::path making = folder / (name + ".making" + fs::path(path).extension().string());
        fs::remove_all(making, error);
        if (!make(making.string())) {
            fs::remove_all(making, error);
            return false;
        }
        // Only a finished fixture gets the cached name; an interrupted one stays under the
        // temporary name, cleared by the next maker.
        fs::rename(making, cached, error);
        if (error)
            return false;
    }
    return copyOut(cached, path);
}

} // namespace FixtureCache
