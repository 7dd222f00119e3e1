// The check that keeps tags id3lib cannot read safely away from it.
#include "audio/tags/ZvId3TagCheck.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

ZvId3TagCheck check(const Bytes& bytes) { return ZvId3TagCheck::checkBytes(bytes.data(), bytes.size()); }

// An unsynchronised tag: a four-byte TIT2 whose 0xFF is followed in the file by a 0x00 the
// reader drops, then a TPE1 with the second flag byte given. Read as the file stands, the
// TPE1 header would start one byte late.
Bytes unsynchronisedTag(unsigned char tpe1Flags)
{
    return Id3Builder(3, 0, 0x80)
        .raw(ascii("TIT2"))
        .raw({0, 0, 0, 4, 0, 0})
        .raw({0, 'a', 0xFF, 0x00, 'b'})
        .raw(ascii("TPE1"))
        .raw({0, 0, 0, 2, 0, tpe1Flags})
        .raw({1, 2})
        .bytes(4);
}

} // namespace

TEST(ZvId3TagCheck, Table)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool safe;
        bool hasTag;
        int32_t major;
    };
    const Case cases[] = {
        {"no tag", mpegFrames(1), true, false, 0},
        {"empty", {}, true, false, 0},
        {"clean 2.3", concat({Id3Builder().text("TIT2", 0, ascii("x")).bytes(16), mpegFrames(1)}), true, true, 3},
        {"clean 2.2", Id3Builder(2).text("TT2", 0, ascii("x")).bytes(4), true, true, 2},
        {"clean 2.4", Id3Builder(4).text("TIT2", 3, ascii("x")).bytes(4), true, true, 4},
        {"compressed 2.3", Id3Builder().frame("TIT2", {0, 0, 0, 9, 1}, 0x0080).bytes(), false, true, 3},
        {"compressed 2.4", Id3Builder(4).frame("TIT2", {0, 0, 0, 9, 1}, 0x0008).bytes(), false, true, 4},
        {"meta compressed 2.2", Id3Builder(2).frame("CDM", {'z', 0, 0, 0, 4, 1, 2}).bytes(), false, true, 2},
        {"extended header", Id3Builder(3, 0, 0x40).text("TIT2", 0, ascii("x")).bytes(), false, true, 3},
        {"unknown version", Id3Builder(5).bytes(4), false, true, 5},
        {"unknown revision", Id3Builder(3, 1).bytes(4), false, true, 3},
        {"encrypted", Id3Builder().frame("TIT2", {1, 0, 'x'}, 0x0040).bytes(), true, true, 3},
        {"flag in padding ignored", concat({Id3Builder().text("TIT2", 0, ascii("x")).bytes(),
                                            Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}}),
         true, true, 3},
        {"compressed after unsynchronised data", unsynchronisedTag(0x80), false, true, 3},
        {"second tag compressed",
         concat({Id3Builder().text("TIT2", 0, ascii("a")).bytes(), Id3Builder().frame("TPE1", {9, 9}, 0x0080).bytes()}),
         false, true, 3},
        {"second tag clean",
         concat({Id3Builder().text("TIT2", 0, ascii("a")).bytes(), Id3Builder(2).text("TT2", 0, ascii("b")).bytes()}),
         true, true, 3},
        {"size bytes not synch-safe", concat({ascii("ID3"), {3, 0, 0, 0x80, 0, 0, 0}}), true, false, 0},
    };
    for (const Case& c : cases) {
        const ZvId3TagCheck result = check(c.bytes);
        EXPECT_EQ(result.safe, c.safe) << c.name;
        EXPECT_EQ(result.hasTag, c.hasTag) << c.name;
        EXPECT_EQ(result.majorVersion, c.major) << c.name;
    }
}

// The unsynchronised case above only fails because the walk reads the frames as id3lib
// does: without resynchronising, the flag byte of the second frame would be 0x00.
TEST(ZvId3TagCheck, UnsynchronisedWalkFindsTheRealFlagByte)
{
    EXPECT_TRUE(check(unsynchronisedTag(0x00)).safe);
    EXPECT_FALSE(check(unsynchronisedTag(0x80)).safe);
}

TEST(ZvId3TagCheck, OtherTextEncodingsAreNotRewritten)
{
    const std::pair<unsigned char, bool> cases[] = {{0, true}, {1, true}, {2, false}, {3, false}};
    for (const auto& [encoding, rewritable] : cases) {
        const Bytes tag = Id3Builder().text("TALB", 0, ascii("a")).text("TIT2", encoding, ascii("xy")).bytes(4);
        const ZvId3TagCheck result = check(tag);
        EXPECT_TRUE(result.safe);
        EXPECT_EQ(result.rewritable, rewritable) << int(encoding);
    }
    const Bytes comment = Id3Builder().frame("COMM", concat({{3}, ascii("eng"), {0}, ascii("x")})).bytes(4);
    EXPECT_FALSE(check(comment).rewritable);
}

TEST(ZvId3TagCheck, FilesThatCannotBeReadAreSafe)
{
    EXPECT_TRUE(ZvId3TagCheck::checkFile("").safe);
    EXPECT_TRUE(ZvId3TagCheck::checkFile(freshFolder("check") + "/missing.mp3").safe);
    const std::string path = freshFolder("check-file") + "/compressed.mp3";
    writeFile(path, concat({Id3Builder().frame("TIT2", {0, 0, 0, 9, 1}, 0x0080).bytes(), mpegFrames(1)}));
    const ZvId3TagCheck result = ZvId3TagCheck::checkFile(path);
    EXPECT_FALSE(result.safe);
    EXPECT_TRUE(result.hasTag);
}
