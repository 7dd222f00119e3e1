/*
 * Works out folder paths from the environment, user-dirs.dirs and the password database, and keeps
 * one temporary folder for the process. The lookups hold no state: they read their sources again
 * on every call and pass an empty string along when a source gives nothing usable. The temporary
 * folder is the shared state: its path and the id of the process that made it sit behind one
 * mutex, and an exit handler registered when it is first made deletes the tree.
 */
#include "platform/PlatformFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// An environment folder counts only when it is absolute; a relative one would depend on the
// current folder, which the XDG rules say to ignore.
std::string absoluteEnvironmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    std::string path(value);
    // Stops at one character so that "/" survives: "/srv/music//" becomes "/srv/music", and "///"
    // becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An empty folder gives an empty result, not a bare name that would resolve against the current
// folder. The separator is added only when missing, so "/" and "tmp" give "/tmp".
std::string joinPath(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return {};
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Making an entry in a folder needs both write and search permission, hence the two access bits.
bool isWritableFolder(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// One entry of user-dirs.dirs, such as XDG_MUSIC_DIR="$HOME/Music". The file is written for
// the shell: a quoted value that is either absolute or starts with $HOME.
std::string userDirsEntry(std::string_view key)
{
    std::ifstream file(joinPath(configFolder(), "user-dirs.dirs"));
    if (!file)
        return {};
    std::string line;
    while (std::getline(file, line)) {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (text.empty() || text.front() == '#' || text.substr(0, key.size()) != key)
            continue;
        text.remove_prefix(key.size());
        // The key was matched only as a prefix; requiring =" straight after it drops longer keys
        // that begin the same way, as well as unquoted values.
        if (text.substr(0, 2) != "=\"")
            continue;
        text.remove_prefix(2);
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < text.size(); ++i) {
            // A backslash makes the next character literal, so \" adds a quote to the value
            // instead of ending it.
            if (text[i] == '\\' && i + 1 < text.size()) {
                value += text[++i];
            } else if (text[i] == '"') {
                closed = true;
                break;
            } else {
                value += text[i];
            }
        }
        if (!closed)
            continue;
        if (value.rfind("$HOME", 0) == 0) {
            // With home "/home/u", "$HOME/Music" leaves "/Music" and gives "/home/u/Music".
            // "$HOMEWORK" leaves "WORK", which has no leading slash, so the line is skipped as
            // naming another variable.
            std::string_view rest = std::string_view(value).substr(5);
            if (!rest.empty() && rest.front() != '/')
                continue;
            std::string path = homeFolder() + std::string(rest);
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            return path;
        }
        if (!value.empty() && value.front() == '/') {
            while (value.size() > 1 && value.back() == '/')
                value.pop_back();
            return value;
        }
    }
    return {};
}

std::string userFolder(const char* environmentName, std::string_view userDirsKey, std::string_view fallback)
{
    std::string path = absoluteEnvironmentFolder(environmentName);
    if (path.empty())
        path = userDirsEntry(userDirsKey);
    if (path.empty())
        path = joinPath(homeFolder(), fallback);
    return path;
}

// Removes a folder tree through descriptors opened without following links, so a link inside
// the tree is removed as a link and whatever it points to is never touched.
void removeTreeAt(int parentFd, const char* name)
{
    // The open fails for a link or a plain file, and the entry is then unlinked by name instead of
    // being walked.
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parentFd, name, 0);
        return;
    }
    // A folder the program made read-only would otherwise keep its entries.
    ::fchmod(fd, S_IRWXU);
    if (DIR* dir = ::fdopendir(fd)) {
        while (dirent* entry = ::readdir(dir)) {
            std::string_view entryName(entry->d_name);
            if (entryName == "." || entryName == "..")
                continue;
            // Unlinking first removes files, links and FIFOs without opening them. Linux answers
            // EISDIR for a folder and POSIX names EPERM, so either one leads to the recursion.
            if (::unlinkat(fd, entry->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
                removeTreeAt(fd, entry->d_name);
        }
        ::closedir(dir); // closes fd too
    } else {
        ::close(fd);
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

struct TemporaryFolder
{
    std::mutex mutex;
    std::string path;
    pid_t owner = 0;
};

TemporaryFolder& temporaryFolder()
{
    // Never destroyed: the exit handler below still reads it after static destructors ran.
    static TemporaryFolder* folder = new TemporaryFolder;
    return *folder;
}

void removeTemporaryFolderAtExit()
{
    TemporaryFolder& folder = temporaryFolder();
    std::lock_guard lock(folder.mutex);
    // A forked child inherits the path and this handler; only the process that made the
    // folder may remove it.
    if (folder.path.empty() || folder.owner != ::getpid())
        return;
    // The path is absolute, since each base it can be built from is, so AT_FDCWD plays no part
    // even if the current folder has changed.
    removeTreeAt(AT_FDCWD, folder.path.c_str());
    folder.path.clear();
}

} // namespace

std::string homeFolder()
{
    std::string home = absoluteEnvironmentFolder("HOME");
    if (!home.empty())
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system suggests no size, so a fixed size stands in. The entry's
    // strings point into this buffer, and the return below copies the folder out before it goes
    // away.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string configFolder()
{
    std::string path = absoluteEnvironmentFolder("XDG_CONFIG_HOME");
    return path.empty() ? joinPath(homeFolder(), ".config") : path;
}

std::string localApplicationDataFolder()
{
    std::string path = absoluteEnvironmentFolder("XDG_DATA_HOME");
    return path.empty() ? joinPath(homeFolder(), ".local/share") : path;
}

std::string musicFolder()
{
    return userFolder("XDG_MUSIC_DIR", "XDG_MUSIC_DIR", "Music");
}

std::string documentsFolder()
{
    return userFolder("XDG_DOCUMENTS_DIR", "XDG_DOCUMENTS_DIR", "Documents");
}

// The lock is held from the check to the store, so two first callers cannot each make a folder. A
// forked child fails the owner check and makes its own.
std::string privateTemporaryFolder()
{
    TemporaryFolder& folder = temporaryFolder();
    std::lock_guard lock(folder.mutex);
    if (!folder.path.empty() && folder.owner == ::getpid())
        return folder.path;

    std::string bases[3];
    bases[0] = runtimeFolder();
    bases[1] = absoluteEnvironmentFolder("TMPDIR");
    bases[2] = "/tmp";
    for (const std::string& base : bases) {
        if (base.empty())
            continue;
        std::string pattern = joinPath(base, "torvex-XXXXXX");
        // The X's are replaced in place, so afterwards the pattern holds the real folder name.
        if (::mkdtemp(pattern.data())) { // mkdtemp makes the folder with mode 0700
            // A static initialiser runs once, so making another folder later does not register the
            // handler again; a forked child inherits the registration.
            static const bool registered = std::atexit(removeTemporaryFolderAtExit) == 0;
            (void)registered;
            folder.path = pattern;
            folder.owner = ::getpid();
            return folder.path;
        }
    }
    return {};
}

std::string runtimeFolder()
{
    std::string runtime = absoluteEnvironmentFolder("XDG_RUNTIME_DIR");
    return isWritableFolder(runtime) ? runtime : std::string();
}

std::string executableFolder()
{
    std::string buffer(PATH_MAX, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither ends the text with a null nor reports truncation, so a completely filled
    // buffer is treated as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(length));
    size_t slash = buffer.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/opt/app/tool" gives "/opt/app"; for "/tool" the slash is at 0 and an empty string would
    // mean failure, so the root is named explicitly.
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

bool createPrivateFolders(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    size_t position = 1;
    while (position <= path.size()) {
        size_t slash = path.find('/', position);
        if (slash == std::string::npos)
            slash = path.size();
        std::string partial = path.substr(0, slash);
        // An empty part is skipped: for "/a//b" the calls are for "/a" and "/a//b". EEXIST is
        // accepted because parents usually exist already.
        if (slash > position && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        position = slash + 1;
    }
    // EEXIST also comes back when a file has that name, so this last look decides; a link to a
    // folder passes.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace Platform
