// Helpers of the tests that work on real folders (directory walks, the file manager): a fresh
// folder per test under the program's private home, path strings, small files and inode flags.
// A test program that uses them registers FileManagerServices, which starts the file manager
// and its attribute keys for the whole program, as the application does.
#pragma once

#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace FileSystemTest {

namespace fs = std::filesystem;

class FileManagerServices : public testing::Environment
{
public:
    void SetUp() override
    {
        Zelvora::ZvCreateFileAttributeKeys();
        Zelvora::ZvFileManager::initialize();
    }
    void TearDown() override
    {
        Zelvora::ZvFileManager::terminate();
        Zelvora::ZvReleaseFileAttributeKeys();
    }
};

Zelvora::ZvObjectPtr<Zelvora::ZvString> str(const std::string& utf8);
// The string's file-system bytes; "<not a string>" for anything else.
std::string utf8(const Zelvora::ZvObject* object);
Zelvora::ZvFileManager& manager();

// Writes the text to the file, making its folders.
void writeFile(const fs::path& path, const std::string& text);
// True for anything at the path, a dangling link included.
bool entryExists(const fs::path& path);
// Sets or clears inode flags (append-only, immutable) where the file system and the process's
// privileges allow; false otherwise.
bool setInodeFlags(const fs::path& path, int flags);

// A fresh folder per test: <home>/<area>/<test name>.
class FolderTest : public testing::Test
{
protected:
    explicit FolderTest(const char* area) : area_(area) {}
    void SetUp() override;
    void TearDown() override;

    Zelvora::ZvObjectPtr<Zelvora::ZvString> at(const std::string& relative) const
    {
        return str((root / relative).string());
    }

    fs::path root;

private:
    const char* area_;
};

} // namespace FileSystemTest
