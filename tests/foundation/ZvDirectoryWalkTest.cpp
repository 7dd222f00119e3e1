// Directory walks (ZvDirectoryEnumerator) and attribute dictionaries (ZvAttrDictionary and its
// value enumerator), as the file manager hands them out.
#include "foundation/ZvArray.h"
#include "foundation/ZvAttrDictionary.h"
#include "foundation/ZvAttrDictionaryEnumerator.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvDirectoryEnumerator.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include "tests/foundation/FileSystemFixture.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Zelvora;

namespace {

using namespace FileSystemTest;

// Registers the services while static objects are being initialised, so the environment is in
// place before a test runs. GoogleTest takes ownership of the object and deletes it itself, so
// nothing here may free it. The variable is not read; it exists to make the registration run.
[[maybe_unused]] testing::Environment* const servicesEnvironment =
    testing::AddGlobalTestEnvironment(new FileManagerServices);

// Drains the walk and keeps the order in which it answered, with repeats left in, so callers can
// check both order and completeness. The walk is used up afterwards: a test that needs the
// attributes of single entries has to loop itself, because fileAttributes speaks of the current
// entry.
std::vector<std::string> walkAll(ZvDirectoryEnumerator* walk)
{
    std::vector<std::string> paths;
    while (ZvObject* path = walk->nextObject())
        paths.push_back(utf8(path));
    return paths;
}

// Answers -1 for an absent item, which is why the result is signed. Check for that before adding
// to it: an absent "a" would make a + 1 equal 0, the index of whatever stands first in the list.
std::ptrdiff_t indexOf(const std::vector<std::string>& list, const std::string& item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    return it == list.end() ? -1 : it - list.begin();
}

// Remembers the current folder around each test, because it belongs to the whole process and a
// change would otherwise carry over into later tests.
class DirectoryWalkTest : public FileSystemTest::FolderTest
{
protected:
    DirectoryWalkTest() : FolderTest("walk") {}
    void SetUp() override
    {
        FolderTest::SetUp();
        before = manager().currentDirectoryPath();
    }
    // Leaves the test's folder first and runs the base class teardown second, so the process no
    // longer stands in that folder when the teardown runs.
    void TearDown() override
    {
        manager().changeCurrentDirectoryPath(before.get());
        FolderTest::TearDown();
    }

    // Takes a path relative to the test folder and answers null when the manager has no walk for
    // it. The string made by at() is a temporary that lives until the whole expression is done, so
    // the pointer from get() is valid during the call.
    ZvObjectPtr<ZvDirectoryEnumerator> walk(const std::string& relative) const
    {
        return manager().enumeratorAtPath(at(relative).get());
    }

    ZvObjectPtr<ZvString> before;
};

} // namespace

// ---- Walks

TEST_F(DirectoryWalkTest, RecursiveWalkIsDepthFirstFromAnyCurrentFolder)
{
    // Gives three entries: "a", "a/x" and "b". writeFile is relied on to make missing folders
    // above a file, as nothing else here creates "tree/a".
    writeFile(root / "tree/a/x", "x");
    writeFile(root / "tree/b", "b");
    fs::create_directories(root / "elsewhere");

    // The walk finds its subfolders from the walked folder itself, wherever the process is.
    for (const fs::path& current : {root / "tree", root / "elsewhere", fs::path("/")}) {
        SCOPED_TRACE(current.string());
        ASSERT_TRUE(manager().changeCurrentDirectoryPath(str(current.string()).get()));
        // Each pass needs a new walk, since a finished one keeps answering null.
        auto enumerator = walk("tree");
        ASSERT_TRUE(enumerator);
        const auto paths = walkAll(enumerator.get());
        ASSERT_EQ(paths.size(), 3u);
        const auto a = indexOf(paths, "a");
        ASSERT_GE(a, 0);
        // Two orders pass: a, a/x, b and b, a, a/x. The system does not promise which sibling is
        // listed first, so the place of "a/x" is tied to "a" while "b" is left free.
        EXPECT_EQ(indexOf(paths, "a/x"), a + 1);
        EXPECT_GE(indexOf(paths, "b"), 0);
        // After the end it stays at the end.
        EXPECT_EQ(enumerator->nextObject(), nullptr);
    }
}

TEST_F(DirectoryWalkTest, FolderContentsComeBeforeLaterSiblings)
{
    // Five files imply four folders (d1, d1/d2, d1/d2/d3 and d4), so the walk has nine entries to
    // answer.
    const char* const files[] = {"d1/f1", "d1/d2/f2", "d1/d2/d3/f3", "d4/f4", "f5"};
    for (const char* file : files)
        writeFile(root / "tree" / file, file);
    auto enumerator = walk("tree");
    ASSERT_TRUE(enumerator);
    const auto paths = walkAll(enumerator.get());

    // The set of entries is checked on a sorted copy, because paths itself must keep the walk's
    // order for the run check below.
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/f3", "d1/d2/f2", "d1/f1", "d4",
                                                "d4/f4", "f5"}));
    // Each folder is followed directly by everything below it.
    for (const std::string folder : {"d1", "d1/d2", "d1/d2/d3", "d4"}) {
        SCOPED_TRACE(folder);
        // Measures the unbroken run of entries under the folder and compares it with the number of
        // such entries anywhere in the list. For d1/d2 both are 3 (d1/d2/d3, d1/d2/d3/f3 and
        // d1/d2/f2), so end stops at start + 4. A stranger in between would cut the run short and
        // leave it smaller than the total.
        const auto start = indexOf(paths, folder);
        std::ptrdiff_t end = start + 1;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The added slash keeps out the folder itself and names that merely begin with the
        // same letters.
        while (end < std::ptrdiff_t(paths.size()) && paths[end].rfind(folder + "/", 0) == 0)
            ++end;
        const auto inside = std::count_if(paths.begin(), paths.end(),
                                          [&](const std::string& p) { return p.rfind(folder + "/", 0) == 0; });
        EXPECT_EQ(end - start - 1, inside);
    }
}

TEST_F(DirectoryWalkTest, WalkWithLinkLoopsEnds)
{
    writeFile(root / "tree/sub/file", "x");
    fs::create_directories(root / "tree/sub/deeper");
    fs::create_directory_symlink(".", root / "tree/self");
    // A relative link is read from the folder that holds it, so "../.." in tree/sub/deeper leads
    // back to tree. With the other two links there are three ways round to the walked folder;
    // following "self", for one, would add entries such as self/sub.
    fs::create_directory_symlink("../..", root / "tree/sub/deeper/up");
    fs::create_directory_symlink(root / "tree", root / "tree/sub/absolute-loop");

    auto enumerator = walk("tree");
    ASSERT_TRUE(enumerator);
    auto paths = walkAll(enumerator.get());
    std::sort(paths.begin(), paths.end());
    // Every link is answered once, as an entry, and never entered.
    EXPECT_EQ(paths, (std::vector<std::string>{"self", "sub", "sub/absolute-loop", "sub/deeper", "sub/deeper/up",
                                               "sub/file"}));
}

TEST_F(DirectoryWalkTest, WalkedFolderMayBeALinkButLinksInsideAreNotEntered)
{
    writeFile(root / "real/inner/file", "x");
    writeFile(root / "other/hidden-by-link", "x");
    fs::create_directory_symlink(root / "other", root / "real/link-to-other");
    fs::create_directory_symlink(root / "real", root / "alias");

    // The link is resolved here because the walk starts at it, while link-to-other is met on the
    // way and stays a plain entry, so hidden-by-link does not appear. Answered paths are relative
    // to the walked folder: "inner", not "alias/inner".
    auto enumerator = walk("alias");
    ASSERT_TRUE(enumerator);
    auto paths = walkAll(enumerator.get());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"inner", "inner/file", "link-to-other"}));
}

TEST_F(DirectoryWalkTest, FlatWalkAndEmptyAndMissingFolders)
{
    writeFile(root / "tree/a/x", "x");
    writeFile(root / "tree/b", "b");
    // The first flag is false for a flat walk: "a" is answered but "a/x" is not. The second one
    // decides whether a link's attributes are its own or its target's, which the attribute test
    // below relies on.
    auto flat = ZvObjectPtr<ZvDirectoryEnumerator>::adopt(
        ZvDirectoryEnumerator::alloc()->initWithPath(at("tree").get(), false, false));
    ASSERT_TRUE(flat);
    auto names = walkAll(flat.get());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    fs::create_directories(root / "empty");
    // An empty folder still gets a walk, one that ends at once. Callers can therefore tell it from
    // a missing folder or a plain file, for which there is no walk at all.
    auto empty = walk("empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->nextObject(), nullptr);
    EXPECT_EQ(empty->fileAttributes(), nullptr);

    EXPECT_EQ(walk("missing"), nullptr);
    EXPECT_EQ(walk("tree/b"), nullptr);
    EXPECT_EQ(manager().enumeratorAtPath(nullptr), nullptr);
    EXPECT_EQ(manager().enumeratorAtPath(str("").get()), nullptr);
}

TEST_F(DirectoryWalkTest, AllObjectsTakesTheRestOfTheWalk)
{
    for (const char* name : {"one", "two", "three"})
        writeFile(root / "tree" / name, name);
    auto enumerator = walk("tree");
    ASSERT_TRUE(enumerator);
    // Any of the three names may come first, so the one taken here is kept and joined with the
    // rest before comparing.
    const std::string first = utf8(enumerator->nextObject());
    // Collecting starts at the current position, so two names are left, and it runs the walk to
    // its end.
    auto rest = enumerator->allObjects();
    ASSERT_TRUE(rest);
    std::vector<std::string> all = {first};
    for (uint32_t i = 0; i < rest->count(); ++i)
        all.push_back(utf8(rest->objectAtIndex(i)));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(enumerator->nextObject(), nullptr);
}

TEST_F(DirectoryWalkTest, NamesThatAreNotUtf8ArePassedOver)
{
    writeFile(root / "tree/good", "x");
    // The byte 0xff cannot occur in UTF-8, though Linux allows it in a file name. The walk has to
    // go on after such an entry, because "good" may be listed behind it.
    writeFile(root / "tree" / std::string("bad\xff"), "x");
    auto enumerator = walk("tree");
    ASSERT_TRUE(enumerator);
    EXPECT_EQ(walkAll(enumerator.get()), std::vector<std::string>{"good"});
}

// fileAttributes belongs to the entry that nextObject answered last, so it must be asked before
// the walk moves on. Outside the entries, before the first and after the last, it is null.
TEST_F(DirectoryWalkTest, FileAttributesDescribeTheCurrentEntry)
{
    writeFile(root / "tree/file", "12345");
    fs::create_directories(root / "tree/folder");
    fs::create_symlink(root / "tree/file", root / "tree/link");
    auto enumerator = walk("tree");
    ASSERT_TRUE(enumerator);
    EXPECT_EQ(enumerator->fileAttributes(), nullptr); // nothing answered yet
    std::vector<std::pair<std::string, std::string>> seen;
    while (ZvObject* path = enumerator->nextObject()) {
        auto attributes = enumerator->fileAttributes();
        ASSERT_TRUE(attributes) << utf8(path);
        seen.emplace_back(utf8(path), utf8(attributes->fileType()));
        if (utf8(path) == "file") {
            EXPECT_EQ(attributes->fileSize(), 5u);
        }
    }
    std::sort(seen.begin(), seen.end());
    // The file manager's walk describes a link as a link.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"file", "ZvFileTypeRegular"},
                                                                      {"folder", "ZvFileTypeDirectory"},
                                                                      {"link", "ZvFileTypeSymbolicLink"}}));
    EXPECT_EQ(enumerator->fileAttributes(), nullptr); // past the end

    // A walk made to traverse links describes the target instead.
    auto traversing = ZvObjectPtr<ZvDirectoryEnumerator>::adopt(
        ZvDirectoryEnumerator::alloc()->initWithPath(at("tree").get(), false, true));
    ASSERT_TRUE(traversing);
    int links = 0;
    while (ZvObject* path = traversing->nextObject()) {
        if (utf8(path) == "link") {
            ++links;
            // The type constants are pointers, so this expects the very ZvFileTypeRegular object,
            // not just a string with the same text.
            EXPECT_EQ(traversing->fileAttributes()->fileType(), ZvFileTypeRegular);
        }
    }
    // Shows that the check inside the loop really ran; a walk that left out "link" would otherwise
    // pass unnoticed.
    EXPECT_EQ(links, 1);
    EXPECT_STREQ(traversing->classInfo()->className, "ZvDirectoryEnumerator");
    EXPECT_TRUE(traversing->isKindOfClass(&ZvEnumerator::classRecord));
}

// ---- Attribute dictionaries

TEST_F(DirectoryWalkTest, AttributeDictionaryListsThirteenKeysInOrder)
{
    writeFile(root / "file", "abc");
    auto attributes = manager().attributesOfItemAtPath(at("file").get());
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->isKindOfClass(&ZvDictionary::classRecord));
    EXPECT_EQ(attributes->classInfo()->superclass, &ZvDictionary::classRecord);
    EXPECT_EQ(attributes->count(), 13u);

    ZvArray* expected = ZvFileManager::attributeKeys();
    auto keys = attributes->keyEnumerator();
    ASSERT_TRUE(keys);
    // Keys are compared as pointers, so the enumerator must hand out the constants themselves, in
    // the order of attributeKeys.
    for (uint32_t i = 0; i < expected->count(); ++i)
        EXPECT_EQ(keys->nextObject(), expected->objectAtIndex(i)) << i;
    EXPECT_EQ(keys->nextObject(), nullptr);

    // The values come in key order, each the one objectForKey answers.
    auto values = attributes->objectEnumerator();
    ASSERT_TRUE(values);
    EXPECT_STREQ(values->classInfo()->className, "ZvAttrDictionaryEnumerator");
    for (uint32_t i = 0; i < expected->count(); ++i) {
        ZvObject* value = values->nextObject();
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(value, attributes->objectForKey(expected->objectAtIndex(i))) << i;
    }
    EXPECT_EQ(values->nextObject(), nullptr);
    // Uses a fresh enumerator, since the one above is already at its end and would have nothing
    // left to collect.
    EXPECT_EQ(attributes->objectEnumerator()->allObjects()->count(), 13u);
}

TEST_F(DirectoryWalkTest, OnlyTheKeyConstantsThemselvesAreRecognised)
{
    writeFile(root / "file", "abcd");
    auto attributes = manager().attributesOfItemAtPath(at("file").get());
    ASSERT_TRUE(attributes);
    // The cast gives null both for a missing value and for a value of another class, so the one
    // assertion below covers both.
    auto* size = dynamic_cast<ZvNumber*>(attributes->objectForKey(ZvFileSize));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->unsignedLongLongValue(), 4u);
    // Asking twice answers the same boxed value.
    EXPECT_EQ(attributes->objectForKey(ZvFileSize), size);
    // A new string with the same text is not found, because lookup goes by the address of the key
    // constant and not by its characters.
    EXPECT_EQ(attributes->objectForKey(str("ZvFileSize").get()), nullptr);
    EXPECT_EQ(attributes->objectForKey(nullptr), nullptr);
    EXPECT_EQ(attributes->objectForKey(ZvFileCreationDate), nullptr);
    // Answered, though not listed among the thirteen keys.
    EXPECT_NE(attributes->objectForKey(ZvFileSystemNumber), nullptr);
}

TEST_F(DirectoryWalkTest, AttributeValuesAndTheirTypes)
{
    writeFile(root / "file", "abcdef");
    fs::permissions(root / "file", fs::perms(0640));
    // A second name for the same inode raises the link count to 2, the value expected for
    // ZvFileReferenceCount below.
    fs::create_hard_link(root / "file", root / "hard");
    struct stat info {};
    ASSERT_EQ(stat((root / "file").c_str(), &info), 0);
    auto attributes = manager().attributesOfItemAtPath(at("file").get());
    ASSERT_TRUE(attributes);

    // Checks the exact class and reports the key by name, but an expectation inside a lambda does
    // not end the test. Callers that go on to use the pointer must check it for null.
    auto number = [&](ZvString* key) {
        auto* value = attributes->objectForKey(key);
        EXPECT_TRUE(value && value->classInfo() == &ZvNumber::classRecord) << utf8(key);
        return dynamic_cast<ZvNumber*>(value);
    };
    // Device and inode numbers are expected cut to 32 bits, as the dictionary holds them: an inode
    // 4294967301 would be expected as 5. The size is not cut.
    const struct
    {
        ZvString* key;
        uint64_t expected;
    } numbers[] = {
        {ZvFileAppendOnly, 0},
        {ZvFileExtensionHidden, 0},
        {ZvFileImmutable, 0},
        {ZvFileDeviceIdentifier, uint32_t(info.st_dev)},
        {ZvFileSystemNumber, uint32_t(info.st_dev)},
        {ZvFileGroupOwnerAccountID, info.st_gid},
        {ZvFileOwnerAccountID, info.st_uid},
        {ZvFilePosixPermissions, 0640},
        {ZvFileReferenceCount, 2},
        {ZvFileSize, 6},
        {ZvFileSystemFileNumber, uint32_t(info.st_ino)},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(utf8(n.key));
        ZvNumber* value = number(n.key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->unsignedLongLongValue(), n.expected);
    }
    // The table above only shows that these values read as 0; this also requires them to be boxed
    // as booleans rather than integers.
    for (ZvString* flag : {ZvFileAppendOnly, ZvFileExtensionHidden, ZvFileImmutable})
        EXPECT_EQ(number(flag)->numberKind(), ZvNumber::KindBoolean) << utf8(flag);

    // The typed getters answer the same.
    EXPECT_FALSE(attributes->fileIsAppendOnly());
    EXPECT_FALSE(attributes->fileExtensionHidden());
    EXPECT_FALSE(attributes->fileIsImmutable());
    EXPECT_EQ(attributes->fileSystemNumber(), uint32_t(info.st_dev));
    EXPECT_EQ(attributes->fileGroupOwnerAccountID(), info.st_gid);
    EXPECT_EQ(attributes->fileOwnerAccountID(), info.st_uid);
    EXPECT_EQ(attributes->filePosixPermissions(), 0640u);
    EXPECT_EQ(attributes->fileSize(), 6u);
    EXPECT_EQ(attributes->fileSystemFileNumber(), uint32_t(info.st_ino));

    // Account names from the system's account database.
    const passwd* user = getpwuid(info.st_uid);
    const group* owningGroup = getgrgid(info.st_gid);
    EXPECT_EQ(utf8(attributes->fileOwnerAccountName().get()), user ? user->pw_name : "UnknownUser");
    EXPECT_EQ(utf8(attributes->fileGroupOwnerAccountName().get()), owningGroup ? owningGroup->gr_name : "UnknownGroup");
    EXPECT_EQ(attributes->objectForKey(ZvFileOwnerAccountName), attributes->fileOwnerAccountName().get());
}

TEST_F(DirectoryWalkTest, FileTypesAndPermissionBits)
{
    writeFile(root / "regular", "x");
    fs::create_directories(root / "folder");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "regular", root / "link");
    writeFile(root / "read-only", "x");
    fs::permissions(root / "read-only", fs::perms(0444));

    const struct
    {
        std::string path;
        bool traverse;
        ZvString* type;
    } cases[] = {
        {"regular", true, ZvFileTypeRegular},
        {"folder", true, ZvFileTypeDirectory},
        {"fifo", true, ZvFileTypeFifo},
        {"/dev/null", true, ZvFileTypeCharacterSpecial},
        {"link", true, ZvFileTypeRegular},
        {"link", false, ZvFileTypeSymbolicLink},
    };
    // A path with a leading slash is used as it stands, so /dev/null can serve as the character
    // device; the others lie in the test folder. "link" is asked twice, and only the traverse flag
    // changes its type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto path = c.path.front() == '/' ? str(c.path) : at(c.path);
        auto attributes = manager().attributesOfItemAtPath(path.get(), c.traverse);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->fileType(), c.type);
        EXPECT_EQ(attributes->objectForKey(ZvFileType), c.type);
    }
    auto readOnly = manager().attributesOfItemAtPath(at("read-only").get());
    ASSERT_TRUE(readOnly);
    // 0x80 is octal 0200, the owner's write bit, which 0444 does not contain.
    EXPECT_EQ(readOnly->filePosixPermissions() & 0x80, 0u);
    EXPECT_EQ(readOnly->filePosixPermissions(), 0444u);
}

TEST_F(DirectoryWalkTest, AppendOnlyAndImmutableComeFromTheInodeFlags)
{
    writeFile(root / "file", "x");
    if (!setInodeFlags(root / "file", FS_APPEND_FL))
        GTEST_SKIP() << "this file system or process cannot set inode flags";
    auto attributes = manager().attributesOfItemAtPath(at("file").get());
    // The flag is cleared before the assertions, because an append-only file cannot be deleted and
    // a failed ASSERT would leave it behind. The dictionary must still report the flag, having
    // read it earlier.
    setInodeFlags(root / "file", 0);
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->fileIsAppendOnly());
    EXPECT_FALSE(attributes->fileIsImmutable());
    EXPECT_TRUE(static_cast<ZvNumber*>(attributes->objectForKey(ZvFileAppendOnly))->boolValue());
}

TEST_F(DirectoryWalkTest, AttributeDictionaryIsASnapshot)
{
    writeFile(root / "file", "abc");
    auto attributes = manager().attributesOfItemAtPath(at("file").get());
    ASSERT_TRUE(attributes);
    // The file grows from 3 to 8 bytes and is then removed, yet the dictionary goes on answering
    // 3, so the getters do not return to the disk.
    writeFile(root / "file", "abcdefgh");
    EXPECT_EQ(attributes->fileSize(), 3u);
    fs::remove(root / "file");
    EXPECT_EQ(attributes->fileSize(), 3u);
    EXPECT_EQ(attributes->fileType(), ZvFileTypeRegular);
    // Two snapshots of one unchanged file are equal dictionaries.
    writeFile(root / "same", "x");
    auto first = manager().attributesOfItemAtPath(at("same").get());
    auto second = manager().attributesOfItemAtPath(at("same").get());
    EXPECT_TRUE(first->isEqual(second.get()));
    // The expected hash is the number of listed keys, so attribute dictionaries of different files
    // can share it; only isEqual tells them apart.
    EXPECT_EQ(first->hash(), 13u);
}
