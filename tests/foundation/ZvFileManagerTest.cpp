/*
 * Runs the file manager against real files and checks the outcome by other means, mostly
 * std::filesystem and lstat, so that the manager is not its own witness. Most tests build a small
 * tree below root, pass paths from at() to the one shared manager, and then look at the disk.
 * Copies and removals also report to a RecordingHandler, which keeps what it was told and whose
 * proceed flag decides whether work goes on after an error. The manager, its last error message
 * and the current folder are shared by the whole process, so a test that changes the current
 * folder has to put it back.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvDirectoryEnumerator.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"

#include "tests/foundation/FileSystemFixture.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Zelvora;

namespace {

using namespace FileSystemTest;

// GoogleTest owns the environment from here on and sets it up before the first test, which is what
// lets the tests use the manager without creating it.
[[maybe_unused]] testing::Environment* const servicesEnvironment =
    testing::AddGlobalTestEnvironment(new FileManagerServices);

// Reads in binary so that bytes are compared unchanged. A missing file and an empty one both give
// an empty string, so a test that cares about the difference has to check existence as well.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits: 0100640 for a regular file becomes 0640. A path that cannot be
// read gives 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Records what a copy or removal tells its handler, and answers errors as told.
class RecordingHandler : public ZvFileManagerHandler
{
public:
    struct Error
    {
        std::string error, path, fromPath, toPath;
        uint32_t count = 0;
    };

    // Records the path first and calls the hook second. The hook runs while the manager is in the
    // middle of its work, which lets a test change the tree at an exact moment.
    void fileManagerWillProcessPath(ZvFileManager* fileManager, const ZvString* path) override
    {
        EXPECT_EQ(fileManager, &manager());
        processed.push_back(utf8(path));
        if (onWillProcess)
            onWillProcess(processed.back());
    }

    bool fileManagerShouldProceedAfterError(ZvFileManager* fileManager, const ZvDictionary* information) override
    {
        EXPECT_EQ(fileManager, &manager());
        // Looks up with a newly made string, so the error dictionary has to find keys by their
        // text. Attribute dictionaries differ in this: they know their keys by address.
        auto value = [information](const char* key) {
            ZvObject* object = information->objectForKey(str(key).get());
            return object ? utf8(object) : std::string("<none>");
        };
        // The values are placed by position and must stay in the order in which Error declares its
        // fields; four of them are strings, so a swap would still compile.
        errors.push_back({value("Error"), value("Path"), value("FromPath"), value("ToPath"), information->count()});
        return proceed;
    }

    std::vector<std::string> processed;
    std::vector<Error> errors;
    // False by default, so a handler stops the work at the first error unless a test says
    // otherwise.
    bool proceed = false;
    std::function<void(const std::string&)> onWillProcess;
};

// A fresh folder per test under the test program's private home.
class FileManagerTest : public FileSystemTest::FolderTest
{
protected:
    FileManagerTest() : FolderTest("fm") {}
};

} // namespace

// ---- Life and folders

TEST(ZvFileManager, DefaultManagerAndAttributeKeys)
{
    ZvFileManager* defaultManager = ZvFileManager::defaultManager();
    ASSERT_NE(defaultManager, nullptr);
    EXPECT_STREQ(defaultManager->classInfo()->className, "ZvFileManager");
    EXPECT_EQ(defaultManager->classInfo()->superclass, &ZvObject::classRecord);
    EXPECT_EQ(utf8(defaultManager->lastErrorMessage().get()), "");

    const char* const expected[] = {
        "ZvFileAppendOnly",        "ZvFileDeviceIdentifier",  "ZvFileExtensionHidden",
        "ZvFileGroupOwnerAccountID", "ZvFileGroupOwnerAccountName", "ZvFileImmutable",
        "ZvFileOwnerAccountID",    "ZvFileOwnerAccountName",  "ZvFilePosixPermissions",
        "ZvFileReferenceCount",    "ZvFileSize",              "ZvFileSystemFileNumber",
        "ZvFileType",
    };
    ZvArray* keys = ZvFileManager::attributeKeys();
    ASSERT_NE(keys, nullptr);
    // Has to be an ASSERT: the loop below indexes expected by the array's own count and would run
    // past its end if there were more keys.
    ASSERT_EQ(keys->count(), std::size(expected));
    for (uint32_t i = 0; i < keys->count(); ++i)
        EXPECT_EQ(utf8(keys->objectAtIndex(i)), expected[i]) << i;
    // The very key constants, which attribute dictionaries recognise by address.
    EXPECT_EQ(keys->objectAtIndex(10), ZvFileSize);

    // A second initialize keeps the manager; terminate clears both, initialize makes them anew.
    ZvFileManager::initialize();
    EXPECT_EQ(ZvFileManager::defaultManager(), defaultManager);
    // From here on defaultManager points to an object that has been given up, so it is not used
    // again. The new manager is only checked for not being null, because it might get the same
    // address.
    ZvFileManager::terminate();
    EXPECT_EQ(ZvFileManager::defaultManager(), nullptr);
    EXPECT_EQ(ZvFileManager::attributeKeys(), nullptr);
    // Besides checking the restart, this leaves a manager and keys behind for the tests that
    // follow.
    ZvFileManager::initialize();
    EXPECT_NE(ZvFileManager::defaultManager(), nullptr);
    EXPECT_EQ(ZvFileManager::attributeKeys()->count(), 13u);
}

TEST(ZvFileManager, TemporaryDirectoryIsPrivateToTheProcess)
{
    auto temporary = manager().temporaryDirectory();
    const std::string path = utf8(temporary.get());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    EXPECT_EQ(path.find('\\'), std::string::npos);
    // Made under the runtime folder, only for us, and the same folder on every call.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(path.rfind(runtime + "/", 0), 0u) << path;
    EXPECT_TRUE(fs::is_directory(path));
    // The trailing slash is cut off so that lstat looks at the entry itself; with the slash it
    // would follow a link to its folder. Mode 0700 leaves access to the owner alone.
    EXPECT_EQ(modeOf(path.substr(0, path.size() - 1)), 0700u);
    EXPECT_EQ(utf8(manager().temporaryDirectory().get()), path);
    // Names inside keep the patterns callers give them.
    auto raw = temporary->stringByAppendingPathComponent(str("zvktmp4.raw").get());
    writeFile(utf8(raw.get()), "x");
    EXPECT_TRUE(manager().fileExistsAtPath(raw.get()));
    EXPECT_EQ(fs::path(utf8(raw.get())).filename(), "zvktmp4.raw");
}

TEST(ZvFileManager, SpecialFoldersComeFromTheUserFolders)
{
    // The music and data folders are expected exactly as the environment names them, without a
    // trailing slash being added, unlike the temporary folder. The documents folder is expected
    // below the test home.
    EXPECT_EQ(utf8(manager().musicDirectory().get()), std::getenv("XDG_MUSIC_DIR"));
    EXPECT_EQ(utf8(manager().localApplicationDataDirectory().get()), std::getenv("XDG_DATA_HOME"));
    EXPECT_EQ(utf8(manager().documentsDirectory().get()), TestHome::path() + "/Documents");
}

TEST_F(FileManagerTest, CurrentDirectoryIsReadAndChanged)
{
    auto before = manager().currentDirectoryPath();
    ASSERT_TRUE(before);
    fs::create_directories(root / "here");
    EXPECT_TRUE(manager().changeCurrentDirectoryPath(at("here").get()));
    // The system reports the current folder with links resolved, so the expected path is made
    // canonical first. Otherwise the test would fail whenever the test home lies behind a link.
    EXPECT_EQ(fs::path(utf8(manager().currentDirectoryPath().get())), fs::canonical(root / "here"));
    EXPECT_FALSE(manager().changeCurrentDirectoryPath(at("missing").get()));
    EXPECT_FALSE(manager().changeCurrentDirectoryPath(str("").get()));
    EXPECT_FALSE(manager().changeCurrentDirectoryPath(nullptr));
    // Steps back out of the test's folder, so that later tests do not start in a place that may be
    // gone.
    EXPECT_TRUE(manager().changeCurrentDirectoryPath(before.get()));
    EXPECT_EQ(utf8(manager().currentDirectoryPath().get()), utf8(before.get()));
}

// ---- Queries

TEST_F(FileManagerTest, ExistenceFolderFlagAndHiddenNames)
{
    writeFile(root / "file.txt", "data");
    writeFile(root / ".hidden", "data");
    fs::create_directories(root / "folder");
    fs::create_directories(root / ".config");
    fs::create_symlink(root / "file.txt", root / "link-to-file");
    fs::create_symlink(root / "folder", root / "link-to-folder");
    fs::create_symlink(root / "gone", root / "dangling");

    // A path that does not exist is never a folder, yet it counts as hidden, so a caller that
    // skips hidden files skips missing ones too. In "file.txt/inside" a plain file stands where a
    // folder would be needed, which reads as missing and not as an error.
    const struct
    {
        std::string relative;
        bool exists, isFolder, hidden;
    } cases[] = {
        {"file.txt", true, false, false},
        {"folder", true, true, false},
        {"folder/", true, true, false},
        {".hidden", true, false, true},
        {".config", true, true, true},
        {".config/", true, true, true},
        {"link-to-file", true, false, false},
        {"link-to-folder", true, true, false},
        // A link answers for its target; one without a target reads as missing.
        {"dangling", false, false, true},
        {"missing", false, false, true},
        {"file.txt/inside", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        auto path = str((root / c.relative).string() + (c.relative.back() == '/' ? "/" : ""));
        // Starting with the opposite of the expected answer makes the check fail if the manager
        // leaves the flag untouched, also for paths that do not exist.
        bool isFolder = !c.isFolder; // must be overwritten
        EXPECT_EQ(manager().fileExistsAtPath(path.get(), &isFolder), c.exists);
        EXPECT_EQ(isFolder, c.isFolder);
        // The folder flag is optional, and leaving it out must not change the answer.
        EXPECT_EQ(manager().fileExistsAtPath(path.get(), nullptr), c.exists);
        EXPECT_EQ(manager().isReadableFileAtPath(path.get()), c.exists);
        EXPECT_EQ(manager().isHiddenFileAtPath(path.get()), c.hidden);
    }
    bool isFolder = true;
    // Even a null path has to clear the flag, which starts as true here.
    EXPECT_FALSE(manager().fileExistsAtPath(nullptr, &isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_FALSE(manager().fileExistsAtPath(str("").get(), &isFolder));
    EXPECT_TRUE(manager().isHiddenFileAtPath(nullptr));
}

TEST_F(FileManagerTest, PathsThatUtf8CannotCarryExactlyAreRefused)
{
    writeFile(root / "a", "data");
    // "a" followed by a NUL, and by an unpaired surrogate: neither may reach the system as "a".
    const std::u16string prefix = (root / "a").u16string();
    // Adding the NUL as a single character keeps it inside the string. As a C string the path
    // would end there and name the existing file "a", which the removal below would then delete.
    const std::u16string withNul = prefix + u'\0' + u"b";
    // 0xD800 is the first half of a surrogate pair and has no UTF-8 form on its own, so there is
    // no exact path to hand to the system.
    const std::u16string withSurrogate = prefix + u'\xD800';
    for (const auto& units : {withNul, withSurrogate}) {
        // The length is passed along so that the NUL is taken as a character and does not end the
        // string.
        auto path = ZvString::stringWithCharacters(units.data(), uint32_t(units.size()));
        EXPECT_EQ(ZvFileManager::fileSystemPath(path.get()), "");
        EXPECT_FALSE(manager().fileExistsAtPath(path.get()));
        EXPECT_FALSE(manager().removeFileAtPath(path.get()));
    }
    // The file is still there, which shows that neither path was shortened to "a" on its way to
    // the removal.
    EXPECT_TRUE(fs::exists(root / "a"));
    // Names in other scripts pass through as UTF-8.
    writeFile(root / "Café Ümlaut ♫.mp3", "x");
    EXPECT_TRUE(manager().fileExistsAtPath(at("Café Ümlaut ♫.mp3").get()));
    // The same rule in the other direction: a name with a byte that UTF-8 does not allow gives
    // null instead of a string with replaced characters.
    EXPECT_EQ(ZvFileManager::stringWithFileSystemName("bad\xff"), nullptr);
}

TEST_F(FileManagerTest, AttributesOfItemAtPath)
{
    writeFile(root / "file.txt", "12345");
    fs::create_symlink(root / "file.txt", root / "link");
    // Null, empty and missing paths all answer null, so callers have one check to make before they
    // use the dictionary.
    EXPECT_EQ(manager().attributesOfItemAtPath(nullptr), nullptr);
    EXPECT_EQ(manager().attributesOfItemAtPath(str("").get()), nullptr);
    EXPECT_EQ(manager().attributesOfItemAtPath(at("missing").get()), nullptr);

    auto attributes = manager().attributesOfItemAtPath(at("file.txt").get());
    ASSERT_TRUE(attributes);
    EXPECT_STREQ(attributes->classInfo()->className, "ZvAttrDictionary");
    EXPECT_EQ(attributes->fileSize(), 5u);
    EXPECT_EQ(attributes->fileType(), ZvFileTypeRegular);
    // Traversing answers for the target; not traversing for the link itself.
    EXPECT_EQ(manager().attributesOfItemAtPath(at("link").get(), true)->fileType(), ZvFileTypeRegular);
    EXPECT_EQ(manager().attributesOfItemAtPath(at("link").get(), false)->fileType(), ZvFileTypeSymbolicLink);
}

TEST_F(FileManagerTest, FileSizesAreSixtyFourBit)
{
    // A sparse file beyond 4 GiB takes no disk space.
    const uint64_t size = (uint64_t(5) << 30) + 7;
    {
        // Creates the file and closes it at once, because resize_file can only change a file that
        // exists.
        std::ofstream(root / "big.raw");
    }
    fs::resize_file(root / "big.raw", size);
    auto attributes = manager().attributesOfItemAtPath(at("big.raw").get());
    ASSERT_TRUE(attributes);
    // The size is 5368709127. Cut to 32 bits it would read 1073741831, so a narrowing anywhere on
    // the way shows up here, and the boxed number is checked separately below.
    EXPECT_EQ(attributes->fileSize(), size);
    auto* number = dynamic_cast<ZvNumber*>(attributes->objectForKey(ZvFileSize));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->unsignedLongLongValue(), size);
}

TEST_F(FileManagerTest, FileSystemAttributesDescribeTheVolume)
{
    writeFile(root / "file.txt", "x");
    struct statvfs volume {};
    ASSERT_EQ(statvfs(root.c_str(), &volume), 0);
    // The second path has no file, only an existing folder above it, and must still answer for the
    // volume. This lets a caller ask about free space before it creates a file.
    for (const char* relative : {"file.txt", "missing-file-in-existing-folder"}) {
        SCOPED_TRACE(relative);
        auto attributes = manager().fileSystemAttributesAtPath(at(relative).get());
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->count(), 5u);
        // Answers null for a missing key and for a value that is not a number, which the assertion
        // loop rules out before the values are used.
        auto number = [&](ZvString* key) { return dynamic_cast<ZvNumber*>(attributes->objectForKey(key)); };
        for (ZvString* key : {ZvFileSystemSize, ZvFileSystemFreeSize, ZvFileSystemNodes, ZvFileSystemFreeNodes,
                              ZvFileSystemNumber})
            ASSERT_NE(number(key), nullptr) << utf8(key);
        // statvfs counts blocks in units of f_frsize, so that is the factor to use and not
        // f_bsize. Widening the block count first keeps the product in 64 bits.
        EXPECT_EQ(number(ZvFileSystemSize)->unsignedLongLongValue(), uint64_t(volume.f_blocks) * volume.f_frsize);
        EXPECT_GT(number(ZvFileSystemSize)->unsignedLongLongValue(), 0u);
        // Free space can change between two calls while other programs write, so it is only
        // checked against the total size and not for an exact value.
        EXPECT_LE(number(ZvFileSystemFreeSize)->unsignedLongLongValue(),
                  number(ZvFileSystemSize)->unsignedLongLongValue());
        EXPECT_GE(number(ZvFileSystemNodes)->longValue(), number(ZvFileSystemFreeNodes)->longValue());
        // The volume's number is the one its files' attribute dictionaries carry.
        EXPECT_EQ(number(ZvFileSystemNumber)->unsignedIntValue(),
                  manager().attributesOfItemAtPath(at("file.txt").get())->fileSystemNumber());
    }
    EXPECT_EQ(manager().fileSystemAttributesAtPath(nullptr), nullptr);
    // Only the last part of a path may be missing. Without the folder above it there is nothing to
    // ask the system about, and the answer is null.
    EXPECT_EQ(manager().fileSystemAttributesAtPath(at("no-such-folder/file").get()), nullptr);
    EXPECT_EQ(manager().fileSystemAttributesAtPath(str("/no-such-volume/x/y").get()), nullptr);
}

// ---- Changes

TEST_F(FileManagerTest, ChangeFileAttributesSetsPermissions)
{
    writeFile(root / "file.txt", "x");
    fs::permissions(root / "file.txt", fs::perms(0644));
    auto permissions = [](uint32_t mode) {
        return ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithUnsignedInt(mode).get(),
                                                        ZvFilePosixPermissions);
    };

    // With nothing to change, the call succeeds without needing the file: a null dictionary and an
    // empty one both pass, the latter even for a missing path. Once there is a permission to set,
    // the path must be usable.
    EXPECT_TRUE(manager().changeFileAttributes(nullptr, at("file.txt").get()));
    EXPECT_TRUE(manager().changeFileAttributes(ZvDictionary::dictionary().get(), at("missing").get()));
    EXPECT_FALSE(manager().changeFileAttributes(permissions(0600).get(), nullptr));
    EXPECT_FALSE(manager().changeFileAttributes(permissions(0600).get(), str("").get()));

    EXPECT_TRUE(manager().changeFileAttributes(permissions(0400).get(), at("file.txt").get()));
    EXPECT_EQ(modeOf(root / "file.txt"), 0400u);
    // Another file's attributes carry its permissions over.
    writeFile(root / "other", "y");
    // The dictionary carries many more keys than the permissions, such as size and owner, and
    // their presence must not make the call fail.
    EXPECT_TRUE(manager().changeFileAttributes(manager().attributesOfItemAtPath(at("file.txt").get()).get(),
                                               at("other").get()));
    EXPECT_EQ(modeOf(root / "other"), 0400u);

    EXPECT_FALSE(manager().changeFileAttributes(permissions(0400).get(), at("missing").get()));
    // The message gives the mode in decimal: octal 0400 is 4 * 64 = 256.
    EXPECT_EQ(utf8(manager().lastErrorMessage().get()), "Unable to change ZvFilePosixPermissions to '256' - 255");

    // Never through a link: the target keeps its mode.
    fs::create_symlink(root / "other", root / "link");
    // The call has to fail here, not just do nothing. Had it followed the link, "other" would now
    // have mode 0777 instead of 0400.
    EXPECT_FALSE(manager().changeFileAttributes(permissions(0777).get(), at("link").get()));
    EXPECT_EQ(modeOf(root / "other"), 0400u);
}

TEST_F(FileManagerTest, CreateDirectoryMakesMissingLevels)
{
    EXPECT_TRUE(manager().createDirectoryAtPath(at("a/b/c").get()));
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    // An existing folder counts as success, so callers need not check for it first. An existing
    // file of that name does not, as shown further down.
    EXPECT_TRUE(manager().createDirectoryAtPath(at("a/b/c").get())); // already there
    EXPECT_TRUE(manager().createDirectoryAtPath(at("a/b/d/").get()));
    EXPECT_TRUE(fs::is_directory(root / "a/b/d"));

    // The mode is checked on "f", the folder that was asked for; the test says nothing about "e",
    // which is only made on the way.
    auto attributes = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithUnsignedInt(0750).get(),
                                                               ZvFilePosixPermissions);
    EXPECT_TRUE(manager().createDirectoryAtPath(at("e/f").get(), attributes.get()));
    EXPECT_EQ(modeOf(root / "e/f"), 0750u);

    writeFile(root / "file", "x");
    // A plain file in the middle of the path stops the work, and so does one at its end. In both
    // cases the file stays as it was.
    EXPECT_FALSE(manager().createDirectoryAtPath(at("file/g").get()));
    EXPECT_FALSE(manager().createDirectoryAtPath(at("file").get()));
    EXPECT_FALSE(fs::exists(root / "file/g"));
    EXPECT_FALSE(manager().createDirectoryAtPath(str("").get()));
    EXPECT_FALSE(manager().createDirectoryAtPath(nullptr));

    // A link to a folder counts as the folder on the way down.
    fs::create_symlink(root / "a", root / "link-to-a");
    EXPECT_TRUE(manager().createDirectoryAtPath(at("link-to-a/h").get()));
    EXPECT_TRUE(fs::is_directory(root / "a/h"));
}

TEST_F(FileManagerTest, DirectoryContentsListsNamesOnce)
{
    writeFile(root / "dir/one", "1");
    writeFile(root / "dir/.two", "2");
    fs::create_directories(root / "dir/sub");
    writeFile(root / "dir/sub/deeper", "3");
    // The link's target does not exist, yet its name has to be listed: the listing is about
    // entries, not about what they lead to.
    fs::create_symlink(root / "elsewhere", root / "dir/link");

    auto contents = manager().directoryContentsAtPath(at("dir").get());
    ASSERT_TRUE(contents);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < contents->count(); ++i)
        names.push_back(utf8(contents->objectAtIndex(i)));
    // In the listing's own order, which matches the system's.
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(root / "dir"))
        listed.push_back(entry.path().filename().string());
    // Both lists read the same unchanged folder, so their order can be compared directly.
    // directory_iterator leaves out "." and "..", so the manager must do the same.
    EXPECT_EQ(names, listed);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".two", "link", "one", "sub"}));

    fs::create_directories(root / "empty");
    auto empty = manager().directoryContentsAtPath(at("empty").get());
    // An empty folder gives an empty array, while a file, a missing path or null gives no array at
    // all.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(manager().directoryContentsAtPath(at("dir/one").get()), nullptr);
    EXPECT_EQ(manager().directoryContentsAtPath(at("missing").get()), nullptr);
    EXPECT_EQ(manager().directoryContentsAtPath(nullptr), nullptr);
}

// ---- Removal

TEST_F(FileManagerTest, RemoveRefusesDotAndDotDot)
{
    writeFile(root / "keep", "x");
    auto before = manager().currentDirectoryPath();
    // Makes "." stand for the test folder and ".." for the one above it, so a removal that did go
    // ahead would take "keep" with it.
    ASSERT_TRUE(manager().changeCurrentDirectoryPath(str(root.string()).get()));
    RecordingHandler handler;
    EXPECT_FALSE(manager().removeFileAtPath(str(".").get(), &handler));
    EXPECT_FALSE(manager().removeFileAtPath(str("..").get(), &handler));
    EXPECT_FALSE(manager().removeFileAtPath(nullptr, &handler));
    // The refusal comes before the handler is told of any path, so no item is announced that will
    // not be worked on.
    EXPECT_TRUE(handler.processed.empty());
    EXPECT_TRUE(fs::exists(root / "keep"));
    ASSERT_TRUE(manager().changeCurrentDirectoryPath(before.get()));

    EXPECT_FALSE(manager().removeFileAtPath(at("missing").get(), &handler));
    EXPECT_FALSE(manager().removeFileAtPath(str("").get(), &handler));
    // A missing or empty path only makes the call return false. The handler is not asked, since
    // there is no work that could go on.
    EXPECT_TRUE(handler.errors.empty());
}

TEST_F(FileManagerTest, RemoveTreeRemovesLinksNotTheirTargets)
{
    // Outside the tree: a file and a folder that links inside the tree point to.
    writeFile(root / "outside/precious.txt", "keep me");
    writeFile(root / "outside/folder/inner.txt", "keep me too");
    writeFile(root / "tree/a.txt", "a");
    writeFile(root / "tree/sub/b.txt", "b");
    writeFile(root / "tree/sub/deeper/c.txt", "c");
    // The four links cover a file, a folder, a way back up to the tree and a target that does not
    // exist. Following the folder link would delete inner.txt outside the tree, and following the
    // loop would start over at "tree".
    fs::create_symlink(root / "outside/precious.txt", root / "tree/file-link");
    fs::create_symlink(root / "outside/folder", root / "tree/sub/folder-link");
    fs::create_symlink("../..", root / "tree/sub/deeper/loop");
    fs::create_symlink(root / "nowhere", root / "tree/dangling");

    RecordingHandler handler;
    EXPECT_TRUE(manager().removeFileAtPath(at("tree").get(), &handler));
    EXPECT_FALSE(entryExists(root / "tree"));
    EXPECT_EQ(readFile(root / "outside/precious.txt"), "keep me");
    EXPECT_EQ(readFile(root / "outside/folder/inner.txt"), "keep me too");
    EXPECT_TRUE(handler.errors.empty());

    // Every item was announced, each folder before what it held.
    std::vector<std::string> expected = {"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt", "tree/sub/deeper",
                                         "tree/sub/deeper/c.txt", "tree/sub/deeper/loop", "tree/sub/folder-link",
                                         "tree/file-link", "tree/dangling"};
    // The handler receives full paths, because the removal was started with one.
    for (auto& path : expected)
        path = (root / path).string();
    std::vector<std::string> processed = handler.processed;
    EXPECT_EQ(processed.front(), expected.front());
    // An item that is absent gets the position after the last one; the comparison of the whole
    // lists below catches that case.
    auto position = [&](const std::string& path) {
        return std::find(processed.begin(), processed.end(), path) - processed.begin();
    };
    // These order checks must come before the sort, because position looks into the same vector.
    // Only a folder and its contents have a fixed order, since siblings come as the system lists
    // them.
    EXPECT_LT(position(expected[2]), position(expected[3]));
    EXPECT_LT(position(expected[4]), position(expected[5]));
    std::sort(processed.begin(), processed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(processed, expected);

    // A link named directly is removed as a link.
    fs::create_symlink(root / "outside/folder", root / "direct-link");
    EXPECT_TRUE(manager().removeFileAtPath(at("direct-link").get()));
    EXPECT_FALSE(entryExists(root / "direct-link"));
    EXPECT_TRUE(fs::exists(root / "outside/folder/inner.txt"));
}

// The file "late" keeps tree/sub from being empty, so removing that folder fails. A handler that
// stops sees this one error and the call returns false. A handler that proceeds sees a second
// error for "tree", which still holds "sub", and the call returns true although both folders
// remain.
TEST_F(FileManagerTest, RemoveFailureGoesToTheHandlerWhichDecides)
{
    for (bool proceed : {false, true}) {
        SCOPED_TRACE(proceed ? "handler proceeds" : "handler stops");
        writeFile(root / "tree/sub/f", "x");
        RecordingHandler handler;
        handler.proceed = proceed;
        // A file that appears after the folder was listed keeps the folder from being removed.
        const std::string f = (root / "tree/sub/f").string();
        // Acts on the announcement of "f" alone, so "late" appears exactly once and inside the
        // folder being emptied.
        handler.onWillProcess = [&](const std::string& path) {
            if (path == f)
                writeFile(root / "tree/sub/late", "late");
        };
        EXPECT_EQ(manager().removeFileAtPath(at("tree").get(), &handler), proceed);
        ASSERT_EQ(handler.errors.size(), proceed ? 2u : 1u);
        EXPECT_EQ(handler.errors[0].error, "File Error");
        EXPECT_EQ(handler.errors[0].path, (root / "tree/sub").string());
        // A removal error has two entries, Error and Path; the from and to paths belong to copies.
        EXPECT_EQ(handler.errors[0].count, 2u);
        if (proceed) {
            EXPECT_EQ(handler.errors[1].path, (root / "tree").string());
        }
        EXPECT_FALSE(fs::exists(root / "tree/sub/f"));
        EXPECT_TRUE(fs::exists(root / "tree/sub/late"));
        // Clears away what the failed removal left, so the second pass starts from the same tree.
        fs::remove_all(root / "tree");
    }
}

TEST_F(FileManagerTest, RemoveFailureOfAFileIsReported)
{
    // On Linux an immutable folder lets no entry be added or removed, even by the superuser, so
    // deleting "f" fails whoever runs the test. Plain permissions would not stop root.
    writeFile(root / "locked/f", "x");
    if (!setInodeFlags(root / "locked", FS_IMMUTABLE_FL))
        GTEST_SKIP() << "this file system or process cannot set the immutable flag";
    RecordingHandler handler;
    const bool removed = manager().removeFileAtPath(at("locked/f").get(), &handler);
    // The flag has to go before the first ASSERT, which could otherwise leave the test early with
    // a folder that cannot be cleaned up.
    setInodeFlags(root / "locked", 0);
    EXPECT_FALSE(removed);
    ASSERT_EQ(handler.errors.size(), 1u);
    EXPECT_EQ(handler.errors[0].error, "File Error");
    EXPECT_EQ(handler.errors[0].path, (root / "locked/f").string());
    EXPECT_TRUE(fs::exists(root / "locked/f"));
}

// ---- Copies

TEST_F(FileManagerTest, CopyFileKeepsBytesAndPermissions)
{
    // Fills the file with a pattern that shifts along the way, so lost, repeated or swapped blocks
    // show up. The term i * 7 alone would repeat every 256 bytes; with i / 251 added, byte 256 is
    // 1793, or 1 in its low eight bits, where byte 0 is 0.
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    writeFile(root / "source.bin", bytes);
    fs::permissions(root / "source.bin", fs::perms(0640));

    RecordingHandler handler;
    EXPECT_TRUE(manager().copyPath(at("source.bin").get(), at("copy.bin").get(), &handler));
    EXPECT_EQ(readFile(root / "copy.bin"), bytes);
    EXPECT_EQ(modeOf(root / "copy.bin"), 0640u);
    // For a single file the source path is announced, once.
    EXPECT_EQ(handler.processed, std::vector<std::string>{(root / "source.bin").string()});

    // The destination must not exist, whatever is there (a dangling link too).
    writeFile(root / "taken", "old");
    EXPECT_FALSE(manager().copyPath(at("source.bin").get(), at("taken").get()));
    EXPECT_EQ(readFile(root / "taken"), "old");
    // Opening such a link for writing would create its target. That link-target is still absent
    // afterwards shows that the copy did not write through it.
    fs::create_symlink(root / "link-target", root / "dangling");
    EXPECT_FALSE(manager().copyPath(at("source.bin").get(), at("dangling").get()));
    EXPECT_FALSE(entryExists(root / "link-target"));

    EXPECT_FALSE(manager().copyPath(at("missing").get(), at("copy2").get()));
    EXPECT_FALSE(manager().copyPath(nullptr, at("copy2").get()));
    EXPECT_FALSE(manager().copyPath(at("source.bin").get(), nullptr));
    EXPECT_FALSE(entryExists(root / "copy2"));
}

TEST_F(FileManagerTest, CopyErrorsGoOnlyToTheHandler)
{
    writeFile(root / "source.txt", "x");
    const struct
    {
        bool proceed;
    } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        RecordingHandler handler;
        handler.proceed = c.proceed;
        // The result follows the handler's decision: with proceed set the call returns true
        // although no file was copied. A caller that needs certainty has to look at the recorded
        // errors.
        EXPECT_EQ(manager().copyPath(at("source.txt").get(), at("no-folder/copy.txt").get(), &handler), c.proceed);
        ASSERT_EQ(handler.errors.size(), 1u);
        const auto& error = handler.errors[0];
        EXPECT_EQ(error.error, "cannot copy file");
        EXPECT_EQ(error.path, (root / "source.txt").string());
        EXPECT_EQ(error.fromPath, (root / "source.txt").string());
        EXPECT_EQ(error.toPath, (root / "no-folder/copy.txt").string());
        // A copy error has four entries: Error, Path, FromPath and ToPath. For a file that cannot
        // be copied, Path is the source.
        EXPECT_EQ(error.count, 4u);
    }
    // Without a handler nobody can decide to go on, so an error makes the copy fail.
    EXPECT_FALSE(manager().copyPath(at("source.txt").get(), at("no-folder/copy.txt").get()));

    // A folder that cannot be made: the error carries the last error message.
    fs::create_directories(root / "tree");
    writeFile(root / "blocker", "x");
    RecordingHandler handler;
    // "blocker" is a file, so no folder can be made below it. Path now names the destination, the
    // item that could not be created, and not the source as above.
    EXPECT_FALSE(manager().copyPath(at("tree").get(), at("blocker/copy").get(), &handler));
    ASSERT_EQ(handler.errors.size(), 1u);
    EXPECT_EQ(handler.errors[0].path, (root / "blocker/copy").string());
    EXPECT_EQ(handler.errors[0].fromPath, (root / "tree").string());
    EXPECT_EQ(handler.errors[0].toPath, (root / "blocker/copy").string());
}

TEST_F(FileManagerTest, CopyTreeCopiesLinksAsLinks)
{
    writeFile(root / "outside/big.txt", "outside content");
    writeFile(root / "src/a.txt", "a");
    writeFile(root / "src/sub/b.txt", "b");
    writeFile(root / "src/sub/deeper/c.txt", "c");
    fs::permissions(root / "src/sub/b.txt", fs::perms(0600));
    fs::create_symlink(root / "outside/big.txt", root / "src/absolute-link");
    // This target is relative and has to stay so: in the copy the link then leads to
    // dst/sub/b.txt, not back into src.
    fs::create_symlink("sub/b.txt", root / "src/relative-link");
    fs::create_symlink(root / "outside", root / "src/sub/folder-link");
    fs::create_symlink("..", root / "src/sub/deeper/loop");
    // A read-only folder: its copy gets its contents first, its permissions last.
    fs::permissions(root / "src/sub/deeper", fs::perms(0555));

    RecordingHandler handler;
    ASSERT_TRUE(manager().copyPath(at("src").get(), at("dst").get(), &handler));
    EXPECT_TRUE(handler.errors.empty());
    EXPECT_EQ(readFile(root / "dst/a.txt"), "a");
    EXPECT_EQ(readFile(root / "dst/sub/b.txt"), "b");
    EXPECT_EQ(readFile(root / "dst/sub/deeper/c.txt"), "c");
    EXPECT_EQ(modeOf(root / "dst/sub/b.txt"), 0600u);
    EXPECT_EQ(modeOf(root / "dst/sub/deeper"), 0555u);
    const struct
    {
        const char* link;
        fs::path target;
    } links[] = {
        {"dst/absolute-link", root / "outside/big.txt"},
        {"dst/relative-link", "sub/b.txt"},
        {"dst/sub/folder-link", root / "outside"},
        {"dst/sub/deeper/loop", ".."},
    };
    // Compares the stored target texts rather than the files they lead to, which would not show a
    // relative link that had been turned into an absolute one.
    for (const auto& l : links) {
        SCOPED_TRACE(l.link);
        ASSERT_TRUE(fs::is_symlink(root / l.link));
        EXPECT_EQ(fs::read_symlink(root / l.link), l.target);
    }
    // Folders and files are announced differently: a folder being made by its destination path, a
    // file by its source path.
    EXPECT_EQ(handler.processed.front(), (root / "dst").string());
    EXPECT_EQ(std::count(handler.processed.begin(), handler.processed.end(), (root / "src/sub/b.txt").string()), 1);

    // Removing the copy leaves the links' targets alone.
    fs::permissions(root / "dst/sub/deeper", fs::perms(0755));
    EXPECT_TRUE(manager().removeFileAtPath(at("dst").get()));
    EXPECT_EQ(readFile(root / "outside/big.txt"), "outside content");
    EXPECT_EQ(readFile(root / "src/sub/b.txt"), "b");
    fs::permissions(root / "src/sub/deeper", fs::perms(0755));

    // A link named directly is copied as a link.
    EXPECT_TRUE(manager().copyPath(at("src/absolute-link").get(), at("link-copy").get()));
    // read_symlink throws if the path is not a link, so this is asserted first.
    ASSERT_TRUE(fs::is_symlink(root / "link-copy"));
    EXPECT_EQ(fs::read_symlink(root / "link-copy"), root / "outside/big.txt");
}

TEST_F(FileManagerTest, CopyRefusesAFolderIntoItself)
{
    writeFile(root / "Music/song.mp3", "x");
    // The list includes spellings that differ from the source only in case, and the source itself
    // with a trailing slash. The copy has to fail for each of them.
    const char* const destinations[] = {"Music/copy", "music/copy", "MUSIC/inner/copy", "Music/"};
    for (const char* destination : destinations) {
        SCOPED_TRACE(destination);
        EXPECT_FALSE(manager().copyPath(at("Music").get(), at(destination).get()));
    }
    EXPECT_FALSE(fs::exists(root / "Music/copy"));
    // A sibling whose name merely starts the same is fine.
    EXPECT_TRUE(manager().copyPath(at("Music").get(), at("Music2").get()));
    EXPECT_TRUE(fs::exists(root / "Music2/song.mp3"));
    // Reaching the copy under another spelling of the source does not make it copy itself.
    fs::create_symlink(root / "Music", root / "alias");
    // The destination text does not begin with the source path, but through the link it lies in
    // Music/copy. The new folder therefore turns up inside the folder being copied and must not be
    // copied again, which would give Music/copy/copy.
    EXPECT_TRUE(manager().copyPath(at("Music").get(), at("alias/copy").get()));
    EXPECT_TRUE(fs::exists(root / "Music/copy/song.mp3"));
    EXPECT_FALSE(fs::exists(root / "Music/copy/copy"));
}

TEST_F(FileManagerTest, WalksAndQueriesNeverOpenAFifoNamedLikeAudio)
{
    // A scan of a music folder meets "x.mp3", which is a FIFO: no walk, query, copy or open of
    // a regular file may open it (opening wakes a writer waiting on it). The kernel reports
    // every open of it to an inotify watch.
    writeFile(root / "music/song.mp3", "x");
    const fs::path fifo = root / "music/x.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, so that reading the watch with no events left returns at once instead of
    // waiting.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    // Takes all waiting events off the watch, so each call counts only what happened since the
    // last one. Events have a fixed header followed by len bytes of name, and the offset moves on
    // by both; "at" is that offset here and hides the fixture's function. The kernel may merge
    // equal events that have not been read, so a count tells whether there was an open, not how
    // many there were.
    const auto opens = [watch] {
        alignas(inotify_event) char events[4096];
        int count = 0;
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got; at += ssize_t(sizeof(inotify_event)) +
                                                reinterpret_cast<const inotify_event*>(events + at)->len)
                if (reinterpret_cast<const inotify_event*>(events + at)->mask & IN_OPEN)
                    ++count;
        return count;
    };

    const std::string fifoPath = fifo.string();
    // Each case does its work in a function of its own. An ASSERT that fails in there leaves only
    // that function, and the open count is still checked afterwards.
    const struct
    {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"recursive walk with attributes",
         [&] {
             auto walk = manager().enumeratorAtPath(at("").get());
             ASSERT_TRUE(walk);
             // The attributes are asked for and dropped; what matters is that reading them does
             // not open the entry.
             while (walk->nextObject())
                 walk->fileAttributes();
         }},
        {"flat listing", [&] { EXPECT_EQ(manager().directoryContentsAtPath(at("music").get())->count(), 2u); }},
        {"queries",
         [&] {
             bool isFolder = true;
             // A FIFO exists and is not a folder, so these two answers alone do not tell it from a
             // regular file; its type does.
             EXPECT_TRUE(manager().fileExistsAtPath(at("music/x.mp3").get(), &isFolder));
             EXPECT_FALSE(isFolder);
             manager().isReadableFileAtPath(at("music/x.mp3").get());
             manager().isHiddenFileAtPath(at("music/x.mp3").get());
             EXPECT_TRUE(manager().attributesOfItemAtPath(at("music/x.mp3").get()));
         }},
        {"copy of the folder", [&] { EXPECT_TRUE(manager().copyPath(at("music").get(), at("copy").get())); }},
        {"copy of the FIFO itself",
         [&] { EXPECT_FALSE(manager().copyPath(at("music/x.mp3").get(), at("x-copy.mp3").get())); }},
        {"copy onto the FIFO",
         [&] { EXPECT_FALSE(Platform::copyRegularFile((root / "music/song.mp3").string(), fifoPath)); }},
        {"regular-file stream",
         [&] {
             // Covers modes that read, update and create, since each could open the FIFO in its
             // own way. All of them must give null without an open being seen.
             for (const char* mode : {"rb", "r+b", "wb", "w+b"})
                 EXPECT_EQ(Platform::openRegularFile(fifoPath, mode), nullptr) << mode;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        EXPECT_EQ(opens(), 0);
    }
    // The watch does see an open.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    close(reader);
    EXPECT_EQ(opens(), 1);
    close(watch);
}

TEST_F(FileManagerTest, CopySkipsFifosWithoutOpeningThem)
{
    writeFile(root / "src/file", "x");
    ASSERT_EQ(mkfifo((root / "src/pipe").c_str(), 0600), 0);
    // The skipped FIFO does not make the copy fail. The only trace it leaves is the last error
    // message, so a caller that wants to know has to read it before another call replaces it.
    EXPECT_TRUE(manager().copyPath(at("src").get(), at("dst").get()));
    EXPECT_TRUE(fs::exists(root / "dst/file"));
    EXPECT_FALSE(entryExists(root / "dst/pipe"));
    EXPECT_EQ(utf8(manager().lastErrorMessage().get()), "cannot copy file type 'ZvFileTypeFifo'");

    // Named directly, a FIFO is refused rather than read (which would wait for a writer).
    RecordingHandler handler;
    // Here the FIFO is the whole job and not one entry among others, so the copy fails and the
    // handler is told.
    EXPECT_FALSE(manager().copyPath(at("src/pipe").get(), at("pipe-copy").get(), &handler));
    ASSERT_EQ(handler.errors.size(), 1u);
    EXPECT_EQ(handler.errors[0].error, "cannot copy file");
    EXPECT_FALSE(entryExists(root / "pipe-copy"));
}
