// The block-kept file tags are read from: any range of any file comes back as the file holds
// it, however the reads jump between blocks, and what cannot be opened is refused.
#include "audio/tags/ZvTagFile.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

constexpr std::size_t kBlock = ZvTagFile::kBlockBytes;


} // namespace

TEST(ZvTagFile, ReadsEveryRangeAsTheFileHoldsIt)
{
    // More blocks than are kept, and a short last block.
    const Bytes content = patterned(kBlock * (ZvTagFile::kBlockSlots + 2) + 123);
    const std::string path = freshFolder("tag-file") + "/big.bin";
    writeFile(path, content);
    ZvTagFile file;
    ASSERT_TRUE(file.open(path));
    ASSERT_EQ(file.length(), content.size());

    struct Case
    {
        uint64_t offset;
        std::size_t count;
    };
    const uint64_t end = content.size();
    const Case cases[] = {
        {0, 10},
        {kBlock - 3, 7},                            // across one block boundary
        {kBlock - 1, kBlock * 3 + 2},               // across several, more than one block long
        {0, kBlock * (ZvTagFile::kBlockSlots + 1)}, // more blocks than are kept, in one read
        {end - 5, 5},                               // the last bytes
        {end - 5, 100},                             // past the end: only what is there
        {end, 10},                                  // at the end: nothing
        {end + 1000, 10},                           // beyond the end: nothing
        {kBlock * 2, 0},                            // nothing asked
        {kBlock * 3 + 17, 1},
    };
    for (const Case& c : cases) {
        Bytes got(c.count + 8, 0xEE);
        const std::size_t n = file.read(c.offset, got.data(), c.count);
        const std::size_t expected = c.offset >= end ? 0 : std::size_t(std::min<uint64_t>(c.count, end - c.offset));
        ASSERT_EQ(n, expected) << c.offset << "+" << c.count;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(n), content.begin() + long(std::min(c.offset, end))))
            << c.offset << "+" << c.count;
        // Nothing is written past what was read.
        EXPECT_EQ(got[n], 0xEE) << c.offset << "+" << c.count;
    }
    for (const uint64_t at : {uint64_t(0), uint64_t(kBlock), end - 1})
        EXPECT_EQ(file.byteAt(at), content[at]) << at;
    EXPECT_EQ(file.byteAt(end), -1);
    EXPECT_EQ(file.byteAt(end + kBlock), -1);
}

// Jumps between the start, the end and the middle, as tag parsers make them, with more blocks
// in play than are kept: every byte is still the file's.
TEST(ZvTagFile, BlocksPushedOutAreReadAgain)
{
    const Bytes content = patterned(kBlock * 9 + 4001);
    const std::string path = freshFolder("tag-file-jumps") + "/jumps.bin";
    writeFile(path, content);
    ZvTagFile file;
    ASSERT_TRUE(file.open(path));
    std::mt19937 random(5150);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t at = random() % content.size();
        if (i % 2 == 0) {
            ASSERT_EQ(file.byteAt(at), content[at]) << at;
            continue;
        }
        const std::size_t count = 1 + random() % (kBlock + 100);
        Bytes got(count);
        const std::size_t n = file.read(at, got.data(), count);
        ASSERT_EQ(n, std::min<std::size_t>(count, content.size() - at)) << at;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + long(n), content.begin() + long(at))) << at;
    }
}

TEST(ZvTagFile, OnlyRegularFilesOpen)
{
    const std::string folder = freshFolder("tag-file-open");
    writeFile(folder + "/empty.mp3", {});
    writeFile(folder + "/one.mp3", {42});
    std::filesystem::create_directory(folder + "/folder.mp3");
    std::error_code ignored;
    std::filesystem::create_symlink(folder + "/one.mp3", folder + "/link.mp3", ignored);
    struct Case
    {
        std::string path;
        bool opens;
        uint64_t length;
    };
    const Case cases[] = {
        {"", false, 0},
        {folder + "/missing.mp3", false, 0},
        {folder + "/folder.mp3", false, 0},
        {folder + "/empty.mp3", true, 0},
        {folder + "/one.mp3", true, 1},
        {folder + "/link.mp3", true, 1}, // a link is followed, as id3lib's own reading does
    };
    for (const Case& c : cases) {
        ZvTagFile file;
        EXPECT_EQ(file.open(c.path), c.opens) << c.path;
        EXPECT_EQ(file.isOpen(), c.opens) << c.path;
        EXPECT_EQ(file.length(), c.length) << c.path;
        unsigned char byte = 0;
        EXPECT_EQ(file.read(0, &byte, 1), c.length > 0 ? 1u : 0u) << c.path;
    }
    // An object opened again forgets the first file's blocks.
    ZvTagFile file;
    ASSERT_TRUE(file.open(folder + "/one.mp3"));
    EXPECT_EQ(file.byteAt(0), 42);
    writeFile(folder + "/other.mp3", {7, 8});
    ASSERT_TRUE(file.open(folder + "/other.mp3"));
    EXPECT_EQ(file.byteAt(0), 7);
    EXPECT_FALSE(file.open(folder + "/missing.mp3"));
    EXPECT_EQ(file.byteAt(0), -1);
}
