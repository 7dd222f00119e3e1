/*
 * Gives file-system tests an emptied folder under the test home, named by area and running test,
 * and helpers that fill it, inspect it and change inode flags in it.
 */
#include "tests/foundation/FileSystemFixture.h"

#include "tests/support/TestHome.h"

#include <fstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Zelvora;

namespace FileSystemTest {

ZvObjectPtr<ZvString> str(const std::string& utf8) { return ZvString::stringWithUTF8String(utf8.c_str()); }

std::string utf8(const ZvObject* object)
{
    auto* string = dynamic_cast<const ZvString*>(object);
    return string ? ZvFileManager::fileSystemPath(string) : std::string("<not a string>");
}

ZvFileManager& manager() { return *ZvFileManager::defaultManager(); }

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool entryExists(const fs::path& path)
{
    std::error_code ignored;
    // An error other than a missing path yields file_type::none, so an entry that cannot be
    // examined counts as existing.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

bool setInodeFlags(const fs::path& path, int flags)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int current = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
    if (done) {
        // Clears both bits first, so flags of 0 removes both, while the other inode flags stay as
        // read.
        current = (current & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
    }
    ::close(fd);
    return done;
}

void FolderTest::SetUp()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(TestHome::path()) / area_ / info->name();
    fs::remove_all(root);
    fs::create_directories(root);
}

void FolderTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace FileSystemTest
