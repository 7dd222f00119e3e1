// The check that keeps tags id3lib cannot read safely away from it.
#include "audio/tags/ZvId3TagCheck.h"
#include "audio/tags/ZvId3TagReader.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

#include <id3/tag.h>

using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

// An empty Bytes may give a null data() with size 0, so checkBytes has to take that pair; the
// "empty" row below goes this way.
ZvId3TagCheck check(const Bytes& bytes) { return ZvId3TagCheck::checkBytes(bytes.data(), bytes.size()); }

// An unsynchronised tag: a four-byte TIT2 whose 0xFF is followed in the file by a 0x00 the
// reader drops, then a TPE1 with the second flag byte given. Read as the file stands, the
// TPE1 header would start one byte late.
Bytes unsynchronisedTag(unsigned char tpe1Flags)
{
    // The parts go in raw because the stored length and the declared size must differ. TIT2 stores
    // five bytes, but its size says 4, the count once the 0x00 after 0xFF is dropped (0, 'a',
    // 0xFF, 'b'). A walk over the stored bytes would take 'b' as the start of the next header and
    // read "bTPE" as its id, with 2 and 0 in the place of the flags.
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
    // The three answers are separate: a refused tag still reports hasTag and its version, while
    // bytes without a tag give safe with major 0. With several tags, major is the first one's, as
    // "second tag clean" shows (2.3 followed by 2.2 gives 3).
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool safe;
        bool hasTag;
        int32_t major;
    };
    // Compression is bit 0x80 of the second flag byte in 2.3 but 0x08 in 2.4, and 2.2 has no
    // flags, so there the CDM frame itself is what counts. Encryption (0x40 in 2.3) does not lead
    // to a refusal. In "flag in padding ignored" the ten extra bytes lie after the size the tag
    // declares; taken for a frame header, their last byte would look like the compression bit.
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
        // A tag of size 0 is a tag: the walk goes on to the one after it.
        {"empty tag before a compressed frame",
         concat({Id3Builder().bytes(0, 0), Id3Builder().frame("TPE1", {0, 0, 0, 9, 0x78, 0x9C}, 0x0080).bytes(4)}),
         false, true, 3},
        {"compressed meta frame after text",
         Id3Builder(2).text("TT2", 0, ascii("t")).frame("CDM", {'z', 0, 0, 0x10, 0, 0x78, 0x9C, 0xFF}).bytes(2), false,
         true, 2},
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
    // The two inputs differ in one byte, so this first line shows that the unsynchronised header
    // alone is accepted and that the refusal below comes from the TPE1 flag.
    EXPECT_TRUE(check(unsynchronisedTag(0x00)).safe);
    EXPECT_FALSE(check(unsynchronisedTag(0x80)).safe);
}

// Where the tags end and which frames they hold, from the headers alone.
TEST(ZvId3TagCheck, MeasuresTagsAndFindsFramesByTheirHeaders)
{
    // 39 bytes: a 10-byte header, two frames of 10 + 2 (encoding byte and one letter), and 5 of
    // padding, which the declared size includes.
    const Bytes plain = Id3Builder().text("TIT2", 0, ascii("t")).text("TPE1", 0, ascii("a")).bytes(5);
    struct Case
    {
        const char* name;
        Bytes bytes;
        uint64_t tagBytes;
        std::size_t frames;
    };
    // tagBytes adds up the declared sizes of tags that follow each other and is not cut to the
    // input's length: a declared 900 gives 910 although far fewer bytes are there. A 2.2 frame
    // header takes 6 bytes, so the second tag adds 10 + 6 + 2. In "frame past the tag" 12 bytes
    // are declared, the frame header uses 10, and a frame claiming 9 in the 2 left is not counted.
    // The 2.4 frame holds 201 bytes, stored synch-safe as 0x01 0x49; read as a plain number that
    // is 329, which would overrun the tag and lose the frame.
    const Case cases[] = {
        {"one tag", concat({plain, mpegFrames(1)}), plain.size(), 2},
        {"zeros after the tag are not the tag's", concat({plain, Bytes(64, 0), mpegFrames(1)}), plain.size(), 2},
        {"two tags", concat({plain, Id3Builder(2).text("TT2", 0, ascii("b")).bytes(), mpegFrames(1)}),
         plain.size() + 10 + 8, 3},
        {"empty tag, then a tag", concat({Id3Builder().bytes(0, 0), plain}), 10 + plain.size(), 2},
        {"footer", Id3Builder(4, 0, 0x10).text("TIT2", 0, ascii("t")).bytes(2), 10 + 14 + 10, 1},
        {"size past the end", Id3Builder().text("TIT2", 0, ascii("t")).bytes(0, 900), 910, 1},
        {"frame past the tag", concat({Id3Builder().bytes(0, 12), ascii("TIT2"), {0, 0, 0, 9, 0, 0}, Bytes(9, 1)}),
         22, 0},
        {"no tag, 00 FF", concat({{0x00, 0xFF}, mpegFrames(1)}), 0, 0},
        {"synch-safe 2.4 frame size", Id3Builder(4).frame("TIT2", concat({{0}, Bytes(200, 'x')})).bytes(), 10 + 211, 1},
    };
    for (const Case& c : cases) {
        const ZvId3TagCheck result = check(c.bytes);
        EXPECT_TRUE(result.safe) << c.name;
        EXPECT_EQ(result.tagBytes, c.tagBytes) << c.name;
        EXPECT_EQ(result.frames.size(), c.frames) << c.name;
    }
}

TEST(ZvId3TagReader, OtherTextEncodingsAndUnknownFramesAreNotRewritten)
{
    struct Case
    {
        const char* name;
        Bytes tag;
        bool rewritable;
    };
    // One frame is enough to make the whole tag not rewritable, wherever it stands: "UTF-16BE"
    // starts with a plain TALB, and "unknown frame" ends with a plain TIT2. Encodings 0 and 1
    // pass, 2 and 3 do not, and COMM is judged by its encoding byte too, though a language code
    // follows it.
    const Case cases[] = {
        {"ISO-8859-1", Id3Builder().text("TALB", 0, ascii("a")).text("TIT2", 0, ascii("xy")).bytes(4), true},
        {"UTF-16", Id3Builder().text("TIT2", 1, {0xFF, 0xFE, 'x', 0}).bytes(4), true},
        {"UTF-16BE", Id3Builder().text("TALB", 0, ascii("a")).text("TIT2", 2, {0, 'x'}).bytes(4), false},
        {"UTF-8", Id3Builder().text("TIT2", 3, ascii("xy")).bytes(4), false},
        {"UTF-8 comment", Id3Builder().frame("COMM", concat({{3}, ascii("eng"), {0}, ascii("x")})).bytes(4), false},
        {"unknown frame", Id3Builder().frame("QQQQ", ascii("x")).text("TIT2", 0, ascii("t")).bytes(4), false},
    };
    for (const Case& c : cases) {
        const ZvId3TagCheck result = check(c.tag);
        // This has to stop the test, since a refused tag yields no frames and the count
        // comparisons below would then pass as 0 == 0.
        ASSERT_TRUE(result.safe) << c.name;
        ID3_Tag tag;
        const ZvId3TagReader::Result read = ZvId3TagReader::read(result, tag);
        EXPECT_EQ(read.rewritable, c.rewritable) << c.name;
        // Frames that rule out rewriting are still read: the count must match what the check
        // found, both as reported and in the tag itself.
        EXPECT_EQ(read.frames, result.frames.size()) << c.name;
        EXPECT_EQ(tag.NumFrames(), result.frames.size()) << c.name;
    }
}

// Nothing is handed to id3lib from a tag the check refused.
TEST(ZvId3TagReader, RefusedTagsGiveNoFrames)
{
    // The first tag is an ordinary one on purpose. The refusal covers the input as a whole, so its
    // TIT2 must be missing from the frames as well.
    const Bytes compressed = concat({Id3Builder().text("TIT2", 0, ascii("t")).bytes(),
                                     Id3Builder().frame("TPE1", {0, 0, 0, 9, 1}, 0x0080).bytes()});
    const ZvId3TagCheck result = check(compressed);
    EXPECT_FALSE(result.safe);
    EXPECT_TRUE(result.frames.empty());
    ID3_Tag tag;
    EXPECT_EQ(ZvId3TagReader::read(result, tag).frames, 0u);
    EXPECT_EQ(tag.NumFrames(), 0u);
}

TEST(ZvId3TagCheck, FilesThatCannotBeReadAreSafe)
{
    // With no file to read there is nothing to refuse, so the answer is the same as for bytes
    // without a tag.
    EXPECT_TRUE(ZvId3TagCheck::checkFile("").safe);
    EXPECT_TRUE(ZvId3TagCheck::checkFile(freshFolder("check") + "/missing.mp3").safe);
    // A file that does open and holds a compressed frame must be refused, which shows that
    // checkFile looks at the content and does not answer true for every path.
    const std::string path = freshFolder("check-file") + "/compressed.mp3";
    writeFile(path, concat({Id3Builder().frame("TIT2", {0, 0, 0, 9, 1}, 0x0080).bytes(), mpegFrames(1)}));
    const ZvId3TagCheck result = ZvId3TagCheck::checkFile(path);
    EXPECT_FALSE(result.safe);
    EXPECT_TRUE(result.hasTag);
}
