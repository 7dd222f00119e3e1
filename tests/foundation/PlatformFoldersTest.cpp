/*
 * Checks where the platform layer places music, documents, data, configuration and temporary
 * folders, and which permissions the private ones get. Table-driven tests change environment
 * variables through Environment, which undoes the change when its scope ends, so one row does not
 * leak into the next. The temporary folder is settled once per process and removed at exit, so the
 * tests of its choice and cleanup go through runChild: a forked child asks for the folder, sends
 * the path back over a pipe and exits, and the parent then inspects what is left on disk.
 */
#include "platform/PlatformFolders.h"

#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class Environment
{
public:
    // Restores newest first, so a variable set twice ends with its oldest saved value: going from
    // A to B to C saves A, then B, and the walk back writes B, then A. A variable that did not
    // exist is unset, not left empty.
    ~Environment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    void set(const std::string& name, const char* value)
    {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before the change, because the pointer from getenv may be
        // invalid after setenv or unsetenv. A missing variable is stored as nullopt, which keeps
        // it apart from an empty one.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    // The mask drops the file type bits and keeps the permissions. A path that stat cannot examine
    // gives 0, which matches none of the modes the tests expect.
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

// The variable wins over user-dirs.dirs, and the file over the default under home. An absolute
// value loses its trailing slash, a leading $HOME is expanded and escaped quotes are unescaped. A
// relative value, or $HOMEOTHER, where $HOME is just the start of a longer name, falls back to
// home/Music.
TEST(PlatformFolders, MusicAndDocumentsFoldersFollowTheXdgRules)
{
    const std::string home = TestHome::path();
    const std::string config = home + "/music-config";
    const struct
    {
        const char* variable;  // XDG_MUSIC_DIR, null: unset
        const char* userDirs;  // the user-dirs.dirs text, null: no file
        std::string expected;
    } cases[] = {
        {"/srv/tunes", "XDG_MUSIC_DIR=\"$HOME/Ignored\"\n", "/srv/tunes"},
        {"/srv/tunes/", nullptr, "/srv/tunes"},
        {nullptr, "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n", home + "/Tunes"},
        {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_MUSIC_DIR=\"/mnt/music/\"\n", "/mnt/music"},
        {nullptr, "XDG_MUSIC_DIR=\"$HOME/My \\\"Quoted\\\" Music\"\n", home + "/My \"Quoted\" Music"},
        {nullptr, "XDG_MUSIC_DIR=\"relative/music\"\n", home + "/Music"},
        {nullptr, "XDG_MUSIC_DIR=\"$HOMEOTHER/x\"\n", home + "/Music"},
        {nullptr, nullptr, home + "/Music"},
        {"relative/music", nullptr, home + "/Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Environment environment;
        environment.set("XDG_MUSIC_DIR", c.variable);
        environment.set("XDG_CONFIG_HOME", config.c_str());
        fs::remove_all(config);
        if (c.userDirs)
            writeFile(config + "/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(Platform::musicFolder(), c.expected);
    }

    Environment environment;
    environment.set("XDG_DOCUMENTS_DIR", nullptr);
    environment.set("XDG_CONFIG_HOME", config.c_str());
    writeFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(Platform::documentsFolder(), home + "/Papers");
    fs::remove_all(config);
    EXPECT_EQ(Platform::documentsFolder(), home + "/Documents");
    environment.set("XDG_DOCUMENTS_DIR", "/srv/docs");
    EXPECT_EQ(Platform::documentsFolder(), "/srv/docs");
}

// An unset, empty or relative XDG_DATA_HOME gives the default below the home folder, while
// absolute values are used, less a trailing slash.
TEST(PlatformFolders, DataAndConfigFoldersFallBackToTheHomeFolder)
{
    const std::string home = TestHome::path();
    const struct
    {
        const char* variable;
        const char* value;
        std::string (*folder)();
        std::string expected;
    } cases[] = {
        {"XDG_DATA_HOME", "/srv/data", Platform::localApplicationDataFolder, "/srv/data"},
        {"XDG_DATA_HOME", nullptr, Platform::localApplicationDataFolder, home + "/.local/share"},
        {"XDG_DATA_HOME", "", Platform::localApplicationDataFolder, home + "/.local/share"},
        {"XDG_DATA_HOME", "data", Platform::localApplicationDataFolder, home + "/.local/share"},
        {"XDG_CONFIG_HOME", "/srv/config/", Platform::configFolder, "/srv/config"},
        {"XDG_CONFIG_HOME", nullptr, Platform::configFolder, home + "/.config"},
        {"HOME", "/elsewhere", Platform::homeFolder, "/elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
        Environment environment;
        environment.set(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected);
    }
}

TEST(PlatformFolders, HomeFolderWithoutHomeComesFromThePasswordDatabase)
{
    Environment environment;
    environment.set("HOME", nullptr);
    std::string home = Platform::homeFolder();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home.front(), '/');
    EXPECT_TRUE(fs::is_directory(home));
}

TEST(PlatformFolders, PrivateTemporaryFolderIsMadeOnceInTheRuntimeFolder)
{
    const std::string folder = Platform::privateTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    // Needs XDG_RUNTIME_DIR to be set, since a std::string cannot be built from null.
    EXPECT_EQ(fs::path(folder).parent_path().string(), std::string(std::getenv("XDG_RUNTIME_DIR")));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(Platform::privateTemporaryFolder(), folder);
    EXPECT_NE(folder.back(), '/');
}

namespace {

// Runs the body in a child process that ends through exit() (so exit handlers run) with the
// body's answer as status; the body may write one line to the given pipe.
int runChild(const std::function<int(int pipeOut)>& body, std::string* line)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        close(fds[0]);
        int result = body(fds[1]);
        close(fds[1]);
        std::exit(result);
    }
    // The parent must close its own write end, or read would never report the end of the data once
    // the child is gone. Reading comes before waitpid, so a child blocked on a full pipe can still
    // finish.
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    if (line)
        *line = text;
    int status = 0;
    // A child ended by a signal has no exit status, so it gives -1, a value that WEXITSTATUS,
    // ranging from 0 to 255, cannot produce.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void send(int fd, const std::string& text)
{
    (void)!write(fd, text.data(), text.size());
}

} // namespace

TEST(PlatformFolders, PrivateTemporaryFolderIsRemovedAtExitWithoutFollowingLinks)
{
    // Something outside the folder that a link inside it points at; it must survive.
    const fs::path outside = fs::path(TestHome::path()) / "outside";
    writeFile(outside / "precious.txt", "keep me");

    std::string made;
    int status = runChild(
        [&](int out) {
            std::string folder = Platform::privateTemporaryFolder();
            if (folder.empty())
                return 2;
            send(out, folder);
            writeFile(fs::path(folder) / "zvktmp1.raw", "data");
            writeFile(fs::path(folder) / "nested" / "deeper" / "file", "data");
            fs::create_directory_symlink(outside, fs::path(folder) / "link-to-outside");
            fs::create_symlink(outside / "precious.txt", fs::path(folder) / "nested" / "file-link");
            // Without write permission on this folder an ordinary user cannot delete the file in
            // it, so the cleanup has to change the mode before it can empty the folder.
            chmod((fs::path(folder) / "nested" / "deeper").c_str(), 0500);
            return 0;
        },
        &made);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(made.empty());
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing. waitpid has returned by now, so the child's exit handlers are done.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST(PlatformFolders, AForkedChildLeavesItsParentsTemporaryFolder)
{
    // Asked for before the fork, so the child inherits a state in which a folder is already chosen
    // and must notice that it belongs to its parent.
    const std::string folder = Platform::privateTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    std::string childFolder;
    int status = runChild(
        [](int out) {
            send(out, Platform::privateTemporaryFolder());
            return 0;
        },
        &childFolder);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(fs::is_directory(folder));
    // The child made a folder of its own, and removed only that one.
    EXPECT_NE(childFolder, folder);
    EXPECT_FALSE(childFolder.empty());
    EXPECT_FALSE(fs::exists(childFolder));
}

// A process keeps the folder it got first, so each row runs in a child of its own. An unset,
// relative, missing or non-folder runtime path leads to TMPDIR, and an unset or missing TMPDIR
// leads to /tmp.
TEST(PlatformFolders, PrivateTemporaryFolderFallsBackWhenTheRuntimeFolderIsUnusable)
{
    const std::string tmp = std::getenv("TMPDIR");
    const std::string notAFolder = TestHome::path() + "/runtime-file";
    writeFile(notAFolder, "");
    const struct
    {
        const char* runtime;
        const char* tmpdir;
        std::string expectedParent;
    } cases[] = {
        {nullptr, tmp.c_str(), tmp},
        {notAFolder.c_str(), tmp.c_str(), tmp},
        {"/no/such/runtime", tmp.c_str(), tmp},
        {"relative", tmp.c_str(), tmp},
        {nullptr, nullptr, "/tmp"},
        {nullptr, "/no/such/tmp", "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedParent);
        std::string made;
        int status = runChild(
            [&](int out) {
                // Changes the child's environment, not the parent's. The old values return when
                // the body ends, before exit, so the removal at exit must not depend on these
                // variables.
                Environment environment;
                environment.set("XDG_RUNTIME_DIR", c.runtime);
                environment.set("TMPDIR", c.tmpdir);
                send(out, Platform::privateTemporaryFolder());
                return 0;
            },
            &made);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(fs::path(made).parent_path().string(), c.expectedParent);
        EXPECT_FALSE(fs::exists(made));
    }
}

TEST(PlatformFolders, ExecutableFolderHoldsThisProgram)
{
    const std::string folder = Platform::executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / program_invocation_short_name));
}

TEST(PlatformFolders, CreatePrivateFoldersMakesMissingLevelsOnly)
{
    const std::string top = TestHome::path() + "/private";
    fs::create_directories(top);
    // Sets the mode outright, because create_directories is subject to the umask. The later 0755
    // check then shows that an existing level keeps its mode while the three new ones get 0700.
    fs::permissions(top, fs::perms(0755));
    EXPECT_TRUE(Platform::createPrivateFolders(top + "/a/b/c"));
    EXPECT_EQ(modeOf(top), 0755u);
    for (const char* level : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(modeOf(top + level), 0700u);
    EXPECT_TRUE(Platform::createPrivateFolders(top + "/a/b/c/"));

    writeFile(top + "/file", "");
    EXPECT_FALSE(Platform::createPrivateFolders(top + "/file/below"));
    EXPECT_FALSE(Platform::createPrivateFolders(top + "/file"));
    EXPECT_FALSE(Platform::createPrivateFolders("relative/path"));
    EXPECT_FALSE(Platform::createPrivateFolders(""));
}
