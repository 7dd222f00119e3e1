/*
 * Replaces a file in one step by writing its new text beside it first. The calls run open, write
 * as often as needed, then commit; file_ is the shared state, and null means there is nothing to
 * write or remove. A failed write closes and removes the temporary file, so later writes and
 * commit return false too.
 */
#include "plugins/userinput/ZvReplacementFile.h"

#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvora::UserInput {

namespace {

// The reason is taken from errno, so this has to run before another library call changes it.
void logFailure(const char* what, const std::string& path)
{
    const std::string text = std::string("File rewrite failed (") + what + "): " + path + ": " + std::strerror(errno);
    ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
}

// The temporary file must share the folder because rename cannot cross file systems. "a/b.lua"
// gives "a", "/b.lua" gives "/" and "b.lua" gives ".".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

ZvReplacementFile::ZvReplacementFile(const std::string& path, std::string_view temporaryName)
    : path_(path), temporary_(folderOf(path) + "/" + std::string(temporaryName))
{
}

ZvReplacementFile::~ZvReplacementFile() { drop(); }

bool ZvReplacementFile::open()
{
    file_ = Platform::openRegularFile(temporary_, "wb");
    if (!file_) logFailure("open", temporary_);
    return file_ != nullptr;
}

bool ZvReplacementFile::write(std::string_view bytes)
{
    if (!file_) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return true;
    logFailure("write", temporary_);
    drop();
    return false;
}

bool ZvReplacementFile::commit()
{
    if (!file_) return false;
    const int descriptor = ::fileno(file_);
    // fflush has to come before fsync, which sees only what has left the stdio buffer.
    bool written = std::fflush(file_) == 0;
    struct stat existing {};
    // When nothing exists at the path yet, stat fails and the temporary file keeps its own
    // permissions.
    if (written && ::stat(path_.c_str(), &existing) == 0)
        written = ::fchmod(descriptor, existing.st_mode & 07777) == 0;
    written = written && ::fsync(descriptor) == 0;
    if (!written) logFailure("write", temporary_);
    const bool closed = std::fclose(file_) == 0;
    // Cleared before the rename so that the destructor does not close the file again.
    file_ = nullptr;
    if (written && !closed) logFailure("close", temporary_);
    if (written && closed && std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
    if (written && closed) logFailure("rename", path_);
    ::unlink(temporary_.c_str());
    return false;
}

void ZvReplacementFile::drop()
{
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    ::unlink(temporary_.c_str());
}

bool replaceFileContents(const std::string& path, std::string_view temporaryName, std::string_view bytes)
{
    ZvReplacementFile replacement(path, temporaryName);
    return replacement.open() && replacement.write(bytes) && replacement.commit();
}

} // namespace Zelvora::UserInput
