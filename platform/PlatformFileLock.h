// An exclusive lock held on a side file ("<file>.lock") while the program works on a file that
// another process must not open at the same time. The lock is an advisory flock on the side
// file, never an fcntl lock on the guarded file itself: closing any descriptor of a file drops
// every fcntl lock the process holds on it, SQLite's own included. The kernel drops the lock
// when the process ends, however it ends. Any thread; one object per lock.
//
//     int error = 0;
//     auto lock = Platform::FileLock::acquire(libraryPath + ".lock", &error);
//     if (!lock) report(error, Platform::errorText(error));
#pragma once

#include <memory>
#include <string>

namespace Platform {

class FileLock
{
public:
    // Creates the side file when missing and takes the lock without waiting; null with the
    // errno value in *error when the file cannot be made or another holder has the lock
    // (EWOULDBLOCK).
    static std::unique_ptr<FileLock> acquire(const std::string& lockPath, int* error);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& path() const noexcept { return path_; }

private:
    FileLock(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}

    int descriptor_;
    std::string path_;
};

// The system's message text for an errno value.
std::string errorText(int error);

} // namespace Platform
