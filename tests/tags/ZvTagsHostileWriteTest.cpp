// Writes into files whose tags are hostile or odd: every byte after the tags stays as it was,
// every frame reads back, and a write that cannot keep both leaves the file untouched.
#include "audio/tags/ZvId3TagCheck.h"
#include "audio/tags/ZvTags.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include <sys/stat.h>

using namespace Zelvora;
using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

uint64_t tagEnd(const Bytes& file)
{
    return 10 + ((uint64_t(file[6]) << 21) | (uint64_t(file[7]) << 14) | (uint64_t(file[8]) << 7) | file[9]);
}

// A tag whose one frame holds 0xFF 0x00, unsynchronised: the frame's size counts the bytes
// after resynchronisation.
Bytes unsynchronisedTag()
{
    return Id3Builder(3, 0, 0x80)
        .raw(ascii("TIT2"))
        .raw({0, 0, 0, 4, 0, 0})
        .raw({0, 'a', 0xFF, 0x00, 'b'})
        .text("TPE1", 0, ascii("Unsync artist"))
        .bytes(6);
}

Bytes id3v1Tag()
{
    Bytes tag = ascii("TAG");
    tag.resize(128, 0);
    std::copy_n("Old title", 9, tag.begin() + 3);
    tag[127] = 17;
    return tag;
}

} // namespace

TEST(ZvTagsHostileWrite, BytesAfterTheTagsStayAndFramesReadBack)
{
    const Bytes audio = concat({mpegFrames(3), patterned(700)});
    const Bytes plain = Id3Builder().text("TPE1", 0, ascii("Artist")).text("TALB", 0, ascii("Album")).bytes(20);
    struct Case
    {
        const char* name;
        Bytes tags;     // the ID3v2 tags (and any first audio bytes that look like padding)
        std::size_t tagBytes; // where the bytes to keep begin
        Bytes after;    // bytes after the tags
        bool written;
        const char* artist; // the artist read before and after ("" for none)
    };
    const Bytes zeroSizedTag = Id3Builder().bytes(0, 0);
    const Case cases[] = {
        {"ordinary 2.3 tag", plain, plain.size(), audio, true, "Artist"},
        {"ordinary 2.2 tag", Id3Builder(2).text("TP1", 0, ascii("Two")).bytes(4), 0, audio, true, "Two"},
        {"no tag", {}, 0, audio, true, ""},
        {"zeros after the tag", plain, plain.size(), concat({Bytes(300, 0), audio}), true, "Artist"},
        {"FF and zeros after the tag", plain, plain.size(), concat({{0xFF, 0, 0, 0, 0}, audio}), true, "Artist"},
        {"no tag, 00 FF first", {}, 0, concat({{0x00, 0xFF}, audio}), true, ""},
        // Found by fuzzing: id3lib's rendering of a whole tag copies it and frees the copy's
        // frame memory as the wrong type (the address sanitizer stops there).
        {"no tag, a frame header, then silence", {}, 0, concat({{0xFF, 0xFB, 0x90, 0x64}, Bytes(2000, 0)}), true, ""},
        {"unsynchronised tag", unsynchronisedTag(), 0, audio, true, "Unsync artist"},
        {"an ID3v1 tag at the end", plain, plain.size(), concat({audio, id3v1Tag()}), true, "Artist"},
        {"two tags", concat({plain, Id3Builder(2).text("TT2", 0, ascii("Second")).bytes(2)}), 0, audio, true,
         "Artist"},
        {"empty tag before a tag", concat({zeroSizedTag, plain}), 0, audio, true, "Artist"},
        {"unknown frame before the title",
         Id3Builder().frame("XQZW", ascii("not known")).text("TPE1", 0, ascii("Artist")).bytes(8), 0, audio, false,
         "Artist"},
    };
    const std::string folder = freshFolder("hostile-write");
    for (const Case& c : cases) {
        const std::string path = folder + "/case.mp3";
        const Bytes original = concat({c.tags, c.after});
        writeFile(path, original);
        const std::size_t keepFrom = c.tagBytes ? c.tagBytes : c.tags.size();
        auto tags = openTags(path);
        ASSERT_TRUE(tags) << c.name;
        EXPECT_EQ(tags->prependedBytes(), keepFrom) << c.name;
        const std::string artist = c.artist[0] ? c.artist : "<null>";
        EXPECT_EQ(describe(valueOf(tags.get(), "tagArtist").get()), artist) << c.name;

        EXPECT_EQ(tags->setTag(str("New title").get(), str("tagTitle").get()), c.written) << c.name;
        const Bytes now = readFile(path);
        if (!c.written) {
            EXPECT_EQ(now, original) << c.name;
            continue;
        }
        ASSERT_GT(now.size(), 10u) << c.name;
        const uint64_t end = tagEnd(now);
        ASSERT_LE(end, now.size()) << c.name;
        EXPECT_EQ(Bytes(now.begin() + long(end), now.end()), Bytes(original.begin() + long(keepFrom), original.end()))
            << c.name;
        auto reopened = openTags(path);
        ASSERT_TRUE(reopened) << c.name;
        EXPECT_EQ(reopened->prependedBytes(), end) << c.name;
        EXPECT_EQ(describe(valueOf(reopened.get(), "tagTitle").get()), "New title") << c.name;
        EXPECT_EQ(describe(valueOf(reopened.get(), "tagArtist").get()), artist) << c.name;
    }
}

// The frame after an unknown one still reads, though the tag is never written back.
TEST(ZvTagsHostileWrite, UnknownFrameLeavesLaterFramesReadable)
{
    const std::string path = freshFolder("unknown-frame") + "/unknown.mp3";
    writeFile(path, concat({Id3Builder()
                                .text("TPE1", 0, ascii("Before"))
                                .frame("ZZZZ", ascii("mystery"))
                                .text("TIT2", 0, ascii("After"))
                                .bytes(4),
                            mpegFrames(2)}));
    const Bytes before = readFile(path);
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(describe(valueOf(tags.get(), "tagArtist").get()), "Before");
    EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "After");
    EXPECT_FALSE(tags->setTag(str("x").get(), str("tagAlbum").get()));
    EXPECT_EQ(readFile(path), before);
}

// A frame whose fields do not parse does not move where the next frame is read from.
TEST(ZvTagsHostileWrite, BrokenFrameDoesNotHideTheNext)
{
    const std::string path = freshFolder("broken-frame") + "/broken.mp3";
    writeFile(path, concat({Id3Builder()
                                .frame("COMM", {1})
                                .frame("APIC", {0, 'i'})
                                .text("TIT2", 0, ascii("Still here"))
                                .bytes(4),
                            mpegFrames(2)}));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Still here");
}

// The rewritten file replaces the old one whole: its permissions stay, and no temporary file
// is left beside it.
TEST(ZvTagsHostileWrite, RewriteKeepsPermissionsAndLeavesNothingBehind)
{
    namespace fs = std::filesystem;
    const std::string folder = freshFolder("rewrite-permissions");
    const std::string path = folder + "/song.mp3";
    writeFile(path, concat({Id3Builder().text("TIT2", 0, ascii("x")).bytes(2), mpegFrames(2)}));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->setTag(str("Longer title than before").get(), str("tagTitle").get()));
    struct stat record = {};
    ASSERT_EQ(::stat(path.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0640u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

// A write through a link rewrites the file the link names; the link stays a link.
TEST(ZvTagsHostileWrite, WriteThroughALinkKeepsTheLink)
{
    namespace fs = std::filesystem;
    const std::string folder = freshFolder("rewrite-link");
    fs::create_directory(folder + "/music");
    const std::string target = folder + "/music/song.mp3";
    const Bytes audio = mpegFrames(2);
    writeFile(target, audio);
    fs::create_symlink(target, folder + "/link.mp3");
    auto tags = openTags(folder + "/link.mp3");
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->setTag(str("Linked").get(), str("tagTitle").get()));
    EXPECT_TRUE(fs::is_symlink(folder + "/link.mp3"));
    EXPECT_EQ(describe(valueOf(openTags(target).get(), "tagTitle").get()), "Linked");
    const Bytes now = readFile(target);
    ASSERT_GT(now.size(), audio.size());
    EXPECT_EQ(Bytes(now.end() - long(audio.size()), now.end()), audio);
}

// A FIFO or device with an audio file's name is never opened for reading: nothing waits for a
// writer, and nothing is made.
TEST(ZvTagsHostileWrite, OnlyRegularFilesAreRead)
{
    const std::string folder = freshFolder("not-regular");
    std::vector<std::string> paths;
    for (const char* name : {"fifo.mp3", "fifo.wav"}) {
        const std::string path = folder + "/" + name;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << errno;
        paths.push_back(path);
    }
    std::filesystem::create_symlink("/dev/zero", folder + "/device.mp3");
    paths.push_back(folder + "/device.mp3");
    for (const std::string& path : paths) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(openTags(path)) << path;
        EXPECT_FALSE(ZvId3TagCheck::checkFile(path).hasTag) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
    }
}
