// Reading and writing tags: every kind of key, the program's own frames, the genre list,
// the tempo and track rules, RIFF files, and what id3v2 and mutagen read from our files.
#include "audio/tags/ZvTags.h"
#include "foundation/ZvData.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

// An MP3 file without a tag.
std::string plainMp3(const std::string& folder, const std::string& name = "track.mp3")
{
    const std::string path = folder + "/" + name;
    writeFile(path, mpegFrames());
    return path;
}

// An MP3 file with the tag given in front of its audio.
std::string taggedMp3(const std::string& folder, const Bytes& tag, const std::string& name = "tagged.mp3")
{
    const std::string path = folder + "/" + name;
    // An empty tag leaves the file as audio alone; TrackNumberAndTotal passes one for its cases
    // that start without a TRCK frame.
    writeFile(path, concat({tag, mpegFrames()}));
    return path;
}

// ASSERT_TRUE returns from the function it stands in, which must return void. A refused write is
// therefore recorded as a failure here, but the calling test carries on with its next step.
void setText(ZvTags* tags, const char* key, const std::string& text)
{
    ASSERT_TRUE(tags->setTag(str(text).get(), str(key).get())) << key;
}

// Opens a new object for each call, so the value comes from the file and not from the memory of
// the object that wrote it. A key without a value reads as "<null>", while a file that does not
// open gives "<no object>", which no test expects.
std::string readBack(const std::string& path, const char* key)
{
    auto tags = openTags(path);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // check in the next line then keeps the null object from being used.
    EXPECT_TRUE(tags) << path;
    return tags ? describe(valueOf(tags.get(), key).get()) : "<no object>";
}

// Writes each UTF-16 unit low byte first: u"Ä" (U+00C4) becomes C4 00. No byte-order mark is
// added, so a caller that uses encoding 1 has to put FF FE in front itself.
Bytes utf16le(const std::u16string& text)
{
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    return out;
}

// The same units high byte first: u"ü" (U+00FC) becomes 00 FC. Encoding 1 needs FE FF in front of
// this, while encoding 2 takes it without a mark.
Bytes utf16be(const std::u16string& text)
{
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return out;
}

// A missing reader is a failure and not a skip, so the comparison with other programs cannot drop
// out of a run unnoticed.
void requireReaders()
{
    if (!haveProgram("id3v2"))
        FAIL() << "id3v2 is not installed (scripts/install-deps.sh installs it)";
    if (!haveProgram("/usr/bin/python3"))
        FAIL() << "/usr/bin/python3 with python3-mutagen is needed (scripts/install-deps.sh installs it)";
}

} // namespace

// ---- Text keys

TEST(ZvTags, TextKeysRoundTripAndOtherReadersAgree)
{
    requireReaders();
    struct Case
    {
        const char* key;
        // The frame id under which the other readers must find the text; the program's own key is
        // not stored in the file.
        const char* frame;
        std::string text;
    };
    // The texts go from plain ASCII through accented letters to the euro sign and an emoji. The
    // emoji lies outside the 16-bit range and takes two UTF-16 units, so a conversion that treats
    // each unit as a whole character would break the title.
    const Case cases[] = {
        {"tagTitle", "TIT2", "Hé € 😀 title"},
        {"tagArtist", "TPE1", "Ärtist"},
        {"tagAlbum", "TALB", "Album ñ"},
        {"tagComposer", "TCOM", "Composer"},
        {"tagCopyright", "TCOP", "© 2009"},
        {"tagFileOwner", "TOWN", "Owner"},
        {"tagPublisher", "TPUB", "Label"},
        {"tagBand", "TPE2", "Band"},
        {"tagPartInSet", "TPOS", "1/2"},
        {"tagVersion", "TIT3", "Extended Mix"},
        {"tagISRC", "TSRC", "GBAYE0601498"},
        {"tagTrackGrouping", "TIT1", "Grouping"},
        {"tagGenre", "TCON", "Deep House"},
    };
    const std::string path = plainMp3(freshFolder("text-keys"));
    {
        // The writing object lives only in this block. What is checked further down comes from a
        // second object that has to parse the file.
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        // Each call writes the file again, so the later writes also have to carry along the frames
        // set before them.
        for (const Case& c : cases)
            setText(tags.get(), c.key, c.text);
    }
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    for (const Case& c : cases)
        EXPECT_EQ(describe(valueOf(tags.get(), c.key).get()), c.text) << c.key;

    // Agreement with our own reader is not enough, because a matching mistake in writer and reader
    // would go unseen. The file is therefore also read by two independent programs.
    const std::string dump = mutagenDump(path);
    EXPECT_NE(dump.find("version|2.3.0"), std::string::npos) << dump;
    const std::string listing = id3v2List(path);
    // A dump line is frame, encoding and text, parted by bars. The line end belongs to the
    // searched text, so a value with extra characters after it does not match.
    for (const Case& c : cases) {
        // Encoding 1: UTF-16 with a byte-order mark.
        EXPECT_NE(dump.find(std::string(c.frame) + "|1|" + c.text + "\n"), std::string::npos) << c.key << "\n" << dump;
        EXPECT_NE(listing.find(std::string(c.frame) + " ("), std::string::npos) << c.key << "\n" << listing;
    }
    EXPECT_NE(listing.find("Hé € 😀 title"), std::string::npos) << listing;
}

TEST(ZvTags, LyricsRoundTrip)
{
    const std::string path = plainMp3(freshFolder("lyrics"));
    {
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        // The line break inside the text has to come back as it went in, both through our reader
        // and through mutagen.
        setText(tags.get(), "tagLyrics", "la la lä\nsecond line");
    }
    EXPECT_EQ(readBack(path, "tagLyrics"), "la la lä\nsecond line");
    EXPECT_NE(mutagenDump(path).find("USLT|1|la la lä\nsecond line"), std::string::npos);
}

TEST(ZvTags, CommentIsWrittenAsUtf16WithMark)
{
    const std::string path = plainMp3(freshFolder("comment"));
    {
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        setText(tags.get(), "tagComment", "Größe 😀");
    }
    EXPECT_EQ(readBack(path, "tagComment"), "Größe 😀");
    // COMM, encoding 1, empty description, the text.
    EXPECT_NE(mutagenDump(path).find("COMM|1||Größe 😀\n"), std::string::npos) << mutagenDump(path);
    const Bytes bytes = readFile(path);
    // The first letter of the comment as UTF-16LE is 47 00. Finding that pair in the raw file
    // locates the start of the text without parsing the frame, and the byte-order mark must be the
    // two bytes just in front of it.
    const Bytes mark = concat({ascii("G"), Bytes{0}});
    const auto comm = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
    ASSERT_NE(comm, bytes.end());
    // Stepping back two bytes is valid only when the match lies at least that far into the file.
    ASSERT_GE(comm - bytes.begin(), 2);
    EXPECT_EQ(*(comm - 2), 0xFF);
    // FF followed by FE announces little-endian units, which agrees with the 47 00 order searched
    // for above.
    EXPECT_EQ(*(comm - 1), 0xFE);
}

// Tags written elsewhere in every encoding ID3v2.3 frames carry (and UTF-8, which a
// version 2.4 writer leaves in frames it calls 2.3) read alike.
TEST(ZvTags, ReaderAcceptsEveryTextEncoding)
{
    struct Case
    {
        const char* frame;
        const char* key;
        unsigned char encoding;
        Bytes text;
        std::string expected;
    };
    // The number is the encoding byte at the start of the frame: 0 for single-byte text, 1 for
    // UTF-16 with a mark in either byte order, 2 for big-endian UTF-16 without a mark, 3 for
    // UTF-8. In the first case 0x80 must read as the euro sign, as in Windows code page 1252; in
    // ISO-8859-1 it is a control character. The last two cases end in a terminator, which must not
    // become part of the value.
    const Case cases[] = {
        {"TIT2", "tagTitle", 0, {'C', 'a', 'f', 0xE9, ' ', 0x80}, "Café €"},
        {"TPE1", "tagArtist", 1, concat({{0xFF, 0xFE}, utf16le(u"Ärtist")}), "Ärtist"},
        {"TALB", "tagAlbum", 1, concat({{0xFE, 0xFF}, utf16be(u"Albüm")}), "Albüm"},
        {"TCOM", "tagComposer", 2, utf16be(u"Cömposer"), "Cömposer"},
        {"TCOP", "tagCopyright", 3, ascii("\xC2\xA9 owner \xF0\x9F\x98\x80!"), "© owner 😀!"},
        {"TPUB", "tagPublisher", 1, concat({{0xFF, 0xFE}, utf16le(u"With NUL"), Bytes{0, 0}}), "With NUL"},
        {"TIT3", "tagVersion", 0, {'x', 0}, "x"},
    };
    // All cases share one tag under different frame ids, so the encoding has to be decided for
    // each frame and not once for the tag.
    Id3Builder builder;
    for (const Case& c : cases)
        builder.text(c.frame, c.encoding, c.text);
    const std::string path = taggedMp3(freshFolder("encodings"), builder.bytes(64));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    for (const Case& c : cases)
        EXPECT_EQ(describe(valueOf(tags.get(), c.key).get()), c.expected) << c.frame;
    // id3lib would write such text back garbled: this tag is read, never rewritten.
    const Bytes before = readFile(path);
    // The title is one of the frames present, but the refusal concerns the tag as a whole: writing
    // it would also write back the other texts.
    EXPECT_FALSE(tags->setTag(str("x").get(), str("tagTitle").get()));
    EXPECT_EQ(readFile(path), before);
}

// Comments were once written as UTF-8 into frames marked ISO-8859-1; they read as UTF-8,
// while other ISO-8859-1 text stays in the ANSI code page.
TEST(ZvTags, OldUtf8CommentsRead)
{
    struct Case
    {
        Bytes text;
        std::string expected;
    };
    // Bytes that form valid UTF-8 are read as UTF-8, the rest as code page 1252. C3 B6 is "ö" in
    // UTF-8. A lone E9 would have to start a three-byte sequence, so it falls back to "é". The
    // last two cases are sequences cut short: C3 alone gives "Ã", and E2 82 gives the two
    // characters "â‚".
    const Case cases[] = {
        {ascii("Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"), "Größe €"},
        {ascii("Caf\xE9"), "Café"},
        {ascii("plain"), "plain"},
        {ascii("\xC3"), "Ã"},
        {ascii("\xE2\x82"), "â‚"},
    };
    const std::string folder = freshFolder("old-comments");
    int i = 0;
    for (const Case& c : cases) {
        // The body of a COMM frame: encoding byte 0, a three-letter language, an empty description
        // ended by its zero byte, then the text without a terminator.
        const Bytes comm = concat({{0}, ascii("eng"), {0}, c.text});
        const std::string path =
            taggedMp3(folder, Id3Builder().frame("COMM", comm).bytes(8), "c" + std::to_string(i++) + ".mp3");
        // The counter was raised when the file name was made, so the number shown on a failure is
        // one higher than the one in the name: 1 stands for c0.mp3.
        EXPECT_EQ(readBack(path, "tagComment"), c.expected) << i;
    }
}

TEST(ZvTags, KeysIgnoreCaseAndUnknownKeysHaveNoFrame)
{
    const std::string path = plainMp3(freshFolder("keys"));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    // The write and the read below use different spellings of the key, and both must reach the
    // same frame.
    EXPECT_TRUE(tags->setTag(str("Loud").get(), str("TAGTITLE").get()));
    EXPECT_EQ(describe(valueOf(tags.get(), "tagtitle").get()), "Loud");
    EXPECT_EQ(ZvTags::frameForKey(str("TagBPM").get())->frameId, std::string("TBPM"));
    // An unknown key has no frame, and neither has a key that is only the beginning of a known one
    // or no key at all. The whole name must match, apart from case.
    EXPECT_EQ(ZvTags::frameForKey(str("tagNothing").get()), nullptr);
    EXPECT_EQ(ZvTags::frameForKey(str("tagTitl").get()), nullptr);
    EXPECT_EQ(ZvTags::frameForKey(nullptr), nullptr);
    EXPECT_FALSE(tags->setTag(str("x").get(), str("tagNothing").get()));
    EXPECT_EQ(valueOf(tags.get(), "tagNothing"), nullptr);
    // A null value is refused; it does not remove the frame, so the title set earlier is still
    // there afterwards.
    EXPECT_FALSE(tags->setTag(nullptr, str("tagTitle").get()));
    EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Loud");
}

// ---- The program's own frames

TEST(ZvTags, ProgramFramesRoundTripAndOtherReaderSeesThem)
{
    requireReaders();
    const std::string path = plainMp3(freshFolder("own-frames"));
    // The bytes include zeros and FF 00. Code that treated the block as a string would stop at the
    // first byte, and unsynchronisation would insert another zero after the FF.
    const Bytes grid = {0x00, 0x01, 0xFF, 0x00, 0x80, 0x7F, 0x00, 0x00, 0x10};
    {
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        // The play count has to be set before the rating, because the rating frame has a counter
        // of its own that takes over the play count present at that moment.
        EXPECT_TRUE(tags->setTag(ZvNumber::numberWithUnsignedInt(7).get(), str("tagPlayCount").get()));
        EXPECT_TRUE(tags->setTag(ZvNumber::numberWithUnsignedInt(200).get(), str("tagRating").get()));
        EXPECT_TRUE(tags->setTag(str("Energetic ☀").get(), str("tagMood").get()));
        EXPECT_TRUE(tags->setTag(ZvNumber::numberWithFloat(-6.5f, 2).get(), str("tagReplayGain").get()));
        EXPECT_TRUE(tags->setTag(ZvData::dataWithBytes(grid.data(), uint32_t(grid.size())).get(), str("tagBeatGrid").get()));
        EXPECT_TRUE(tags->setTag(str("44100").get(), str("tagBeatGridSamplerate").get()));
        EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(-123456).get(), str("tagAutoCue").get()));
        EXPECT_TRUE(tags->setTag(str("A comment").get(), str("tagComment").get()));
    }
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(describe(valueOf(tags.get(), "tagPlayCount").get()), "7");
    EXPECT_EQ(describe(valueOf(tags.get(), "tagRating").get()), "200");
    EXPECT_EQ(describe(valueOf(tags.get(), "tagMood").get()), "Energetic ☀");
    EXPECT_EQ(describe(valueOf(tags.get(), "tagReplayGain").get()), "-6.50");
    EXPECT_EQ(describe(valueOf(tags.get(), "tagBeatGrid").get()), "data:0001ff00807f000010");
    // The grid comes back as a mutable data object and not merely as data of some kind.
    EXPECT_TRUE(dynamic_cast<ZvMutableData*>(valueOf(tags.get(), "tagBeatGrid").get()));
    EXPECT_EQ(describe(valueOf(tags.get(), "tagBeatGridSamplerate").get()), "44100");
    EXPECT_EQ(describe(valueOf(tags.get(), "tagAutoCue").get()), "-123456");
    // The two comment frames stay apart.
    EXPECT_EQ(describe(valueOf(tags.get(), "tagComment").get()), "A comment");

    const std::string dump = mutagenDump(path);
    EXPECT_NE(dump.find("PCNT|7\n"), std::string::npos) << dump;
    // The rating frame holds an owner, the rating and a counter. The 7 at the end is the play
    // count set first, although the rating was given as 200 alone.
    EXPECT_NE(dump.find("POPM|Rating|200|7\n"), std::string::npos) << dump;
    // The mood is stored as bare UTF-16LE, with no mark and no terminator: 4500 is "E", 2000 is
    // the space and 0026 is the sun sign U+2600.
    EXPECT_NE(dump.find("PRIV|WM/Mood|45006e00650072006700650074006900630020000026\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PRIV|Zv/BeatGrid|0001ff00807f000010\n"), std::string::npos) << dump;
    // The sample rate is text as well, not a binary number: 3400 3400 3100 3000 3000 spells
    // "44100" in ten bytes.
    EXPECT_NE(dump.find("PRIV|Zv/BeatGridSampleRate|34003400310030003000\n"), std::string::npos) << dump;
    // The gain lives in a comment frame and is told apart by its description "ReplayGain"; the
    // user's comment has an empty description. A lookup by frame id alone would mix the two up.
    EXPECT_NE(dump.find("COMM|0|ReplayGain|-6.50\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("COMM|1||A comment\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ETCO|2\n"), std::string::npos) << dump;
    EXPECT_NE(id3v2List(path).find("Rating, counter=7 rating=200"), std::string::npos) << id3v2List(path);
}

TEST(ZvTags, AutoCueRecordIsEightBytesLittleEndian)
{
    const std::string path = plainMp3(freshFolder("cue-record"));
    {
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(0x01020304).get(), str("tagAutoCue").get()));
    }
    const Bytes bytes = readFile(path);
    // Frame id and size as they stand in the file. The size is big-endian, unlike the cue value
    // inside the record, and does not count the frame header.
    const Bytes expected = concat({ascii("ETCO"), {0, 0, 0, 8}});
    const auto at = std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end());
    ASSERT_NE(at, bytes.end());
    // A frame header is ten bytes: four for the id, four for the size and two for flags. The eight
    // bytes of the record therefore run from offset 10 up to, but not including, 18.
    const Bytes record(at + 10, at + 18);
    // The fixed start 2, 1, 0, 0 is followed by the value 0x01020304, lowest byte first.
    EXPECT_EQ(record, (Bytes{2, 1, 0, 0, 4, 3, 2, 1}));
}

// ETCO frames written by others: only the program's own eight-byte record is a cue.
TEST(ZvTags, AutoCueReadsOnlyWholeRecords)
{
    struct Case
    {
        Bytes data;
        std::string expected;
    };
    // A record counts when it has at least eight bytes and starts with 2 and 1. The value is
    // signed, so four FF bytes give -1, and the two bytes after that record are ignored. Seven
    // bytes are one too few, and a different first or second byte makes the frame something else
    // than a cue.
    const Case cases[] = {
        {{2, 1, 0, 0, 0x10, 0, 0, 0}, "16"},
        {{2, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9}, "-1"},
        {{2, 1, 0, 0, 0x10, 0, 0}, "<null>"},
        {{2, 1, 0}, "<null>"},
        {{2}, "<null>"},
        {{1, 1, 0, 0, 0x10, 0, 0, 0}, "<null>"},
        {{2, 3, 0, 0, 0x10, 0, 0, 0}, "<null>"},
    };
    const std::string folder = freshFolder("cue-read");
    int i = 0;
    for (const Case& c : cases) {
        const std::string path =
            taggedMp3(folder, Id3Builder().frame("ETCO", c.data).bytes(16), "cue" + std::to_string(i++) + ".mp3");
        EXPECT_EQ(readBack(path, "tagAutoCue"), c.expected) << i;
    }
}

// A missing mood reads as an empty string while the other keys read as null, so a caller cannot
// tell a missing mood by testing for null.
TEST(ZvTags, MoodWithoutFrameIsEmptyStringOthersNull)
{
    const std::string path = plainMp3(freshFolder("empty"));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    // A file without a tag still gives a linked object. The object stands for the file, and the
    // first write creates the tag.
    EXPECT_EQ(tags->kind(), ZvTags::KindLinked);
    EXPECT_EQ(describe(valueOf(tags.get(), "tagMood").get()), "");
    const char* keys[] = {"tagTitle", "tagBpm", "tagYear", "tagComment", "tagReplayGain", "tagBeatGrid",
                          "tagBeatGridSamplerate", "tagAutoCue", "tagPlayCount", "tagRating", "tagPngPicture",
                          "tagJpgPicture", "tagTrackNumber", "tagTrackTotal", "tagTrackLength", "tagLyrics"};
    for (const char* key : keys)
        EXPECT_EQ(valueOf(tags.get(), key), nullptr) << key;
    // With no tag in front, the audio starts at offset 0.
    EXPECT_EQ(tags->prependedBytes(), 0u);
}

TEST(ZvTags, RatingKeepsThePlayCount)
{
    const std::string path = plainMp3(freshFolder("rating"));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithUnsignedInt(42).get(), str("tagPlayCount").get()));
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(128).get(), str("tagRating").get()));
    // 128 is the rating just set, and 42 is the play count copied into the rating frame.
    EXPECT_NE(mutagenDump(path).find("POPM|Rating|128|42\n"), std::string::npos) << mutagenDump(path);
    // A rating above what the byte holds is the highest rating, not its low bits.
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(300).get(), str("tagRating").get()));
    // 300 is 0x12C, so keeping only the low byte would turn the highest rating into 44.
    EXPECT_EQ(readBack(path, "tagRating"), "255");
    // Without a play count the counter is 0.
    const std::string other = plainMp3(freshFolder("rating-alone"));
    auto fresh = openTags(other);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->setTag(ZvNumber::numberWithInt(1).get(), str("tagRating").get()));
    EXPECT_NE(mutagenDump(other).find("POPM|Rating|1|0\n"), std::string::npos) << mutagenDump(other);
}

TEST(ZvTags, PicturesByMimeType)
{
    const std::string path = plainMp3(freshFolder("pictures"));
    const Bytes png = {0x89, 'P', 'N', 'G', 0, 1, 2};
    const Bytes jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0};
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->setTag(ZvData::dataWithBytes(png.data(), uint32_t(png.size())).get(), str("tagPngPicture").get()));
    EXPECT_EQ(describe(valueOf(tags.get(), "tagPngPicture").get()), "data:89504e47000102");
    // The picture present is a PNG, so the JPEG key finds nothing. The MIME type in the frame
    // decides which key answers.
    EXPECT_EQ(valueOf(tags.get(), "tagJpgPicture"), nullptr);
    EXPECT_NE(mutagenDump(path).find("APIC|image/png|89504e47000102\n"), std::string::npos);
    // One picture frame: the JPEG replaces the PNG.
    EXPECT_TRUE(tags->setTag(ZvData::dataWithBytes(jpg.data(), uint32_t(jpg.size())).get(), str("tagJpgPicture").get()));
    // The new picture must not only be found but also take the place of the old one; the next
    // check would still find the PNG if a second frame had been added.
    EXPECT_EQ(readBack(path, "tagJpgPicture"), "data:ffd8ffe000");
    EXPECT_EQ(readBack(path, "tagPngPicture"), "<null>");
}

// ---- Numbers in text frames

TEST(ZvTags, TempoTextScalesToBeatsPerMinute)
{
    // The cases pin the edges of the scaling. Up to 600 the number is taken as it is, above 600
    // and up to 6000 it counts tenths, and above 6000 hundredths: 601 gives 60.10, 6000 gives
    // 600.00 and 6001 gives 60.01. Empty text or text without a number gives 0.00 and not null,
    // because the frame is there.
    const std::pair<const char*, const char*> cases[] = {
        {"128", "128.00"},   {"12800", "128.00"}, {"1280", "128.00"}, {"600", "600.00"},  {"601", "60.10"},
        {"6000", "600.00"},  {"6001", "60.01"},   {"127.5", "127.50"}, {"", "0.00"},      {"abc", "0.00"},
    };
    const std::string path = plainMp3(freshFolder("tempo"));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    // One object writes each text over the one before, while every result is read through a new
    // object.
    for (const auto& [text, expected] : cases) {
        setText(tags.get(), "tagBpm", text);
        EXPECT_EQ(readBack(path, "tagBpm"), expected) << text;
    }
    // A number is written in its display form.
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithFloat(174.25f, 2).get(), str("tagBpm").get()));
    // The number 174.25 was made with two decimals, and those digits are what the text frame
    // holds.
    EXPECT_NE(mutagenDump(path).find("TBPM|1|174.25\n"), std::string::npos);
    EXPECT_EQ(readBack(path, "tagBpm"), "174.25");
}

TEST(ZvTags, YearAndLengthAreIntegers)
{
    const std::string path = plainMp3(freshFolder("year"));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(1999).get(), str("tagYear").get()));
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(245000).get(), str("tagTrackLength").get()));
    EXPECT_EQ(readBack(path, "tagYear"), "1999");
    EXPECT_EQ(readBack(path, "tagTrackLength"), "245000");
    auto again = openTags(path);
    // The digits printed above would look the same for a float without decimals, so the kind of
    // the number is checked separately.
    EXPECT_EQ(ZvDynamicCast<ZvNumber>(valueOf(again.get(), "tagYear"))->numberKind(), ZvNumber::KindInteger);
    // A year frame without text reads 0.
    const std::string empty = taggedMp3(freshFolder("year-empty"), Id3Builder().text("TYER", 0, {}).bytes(8));
    // A frame without text differs from a missing frame, for which the year reads as null.
    EXPECT_EQ(readBack(empty, "tagYear"), "0");
}

TEST(ZvTags, TrackNumberAndTotal)
{
    struct Case
    {
        const char* existing; // TRCK text in the file, or null for none
        const char* key;      // what is set, or null to only read
        int32_t value;
        const char* written;  // TRCK text afterwards
        const char* number;
        const char* total;
    };
    // Number and total share one text, "number/total", so setting one half has to keep the other:
    // "3/12" with number 5 becomes "5/12". Without a total the slash is left out. A total cannot
    // stand alone, so setting 9 in a file without the frame writes "0/9", and the number then
    // reads as 0 and not as null.
    const Case cases[] = {
        {"3/12", nullptr, 0, "3/12", "3", "12"},
        {"3", nullptr, 0, "3", "3", "<null>"},
        {"3/12", "tagTrackTotal", 14, "3/14", "3", "14"},
        {nullptr, "tagTrackNumber", 5, "5", "5", "<null>"},
        {"3/12", "tagTrackNumber", 5, "5/12", "5", "12"},
        {"3", "tagTrackNumber", 4, "4", "4", "<null>"},
        {nullptr, "tagTrackTotal", 9, "0/9", "0", "9"},
        // The number already there stays when only the total is set.
        {"3", "tagTrackTotal", 9, "3/9", "3", "9"},
    };
    const std::string folder = freshFolder("track");
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "track" + std::to_string(i++) + ".mp3";
        const std::string path = c.existing ? taggedMp3(folder, Id3Builder().text("TRCK", 0, ascii(c.existing)).bytes(32), name)
                                            : taggedMp3(folder, {}, name);
        // Cases without a key check only the reading of the text that is already in the file.
        if (c.key) {
            auto tags = openTags(path);
            ASSERT_TRUE(tags);
            EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(c.value).get(), str(c.key).get()));
        }
        // The track text is written with encoding 0, unlike the title and its kind, which carry
        // encoding 1.
        EXPECT_NE(mutagenDump(path).find(std::string("TRCK|0|") + c.written + "\n"), std::string::npos)
            << i << "\n" << mutagenDump(path);
        EXPECT_EQ(readBack(path, "tagTrackNumber"), c.number) << i;
        EXPECT_EQ(readBack(path, "tagTrackTotal"), c.total) << i;
    }
}

// ---- Genres

TEST(ZvTags, GenreNumbersNameTheId3v1List)
{
    // A number in brackets at the start names an entry of the list from 0 to 147, and text after
    // the bracket is ignored. Outside that range, below zero or too large for 32 bits, the result
    // is an empty string and not null. Text that does not start with a bracket is returned as it
    // is, so a bare 17 stays "17".
    const std::pair<const char*, const char*> cases[] = {
        {"(17)", "Rock"},      {"(0)", "Blues"},  {"(147)", "Synthpop"}, {"(79)", "Hard Rock"},
        {"(80)", "Folk"},      {"(148)", ""},     {"(200)", ""},         {"(-1)", ""},
        {"(-148)", ""},        {"(99999999999)", ""}, {"(-99999999999)", ""}, {"(17)Rock", "Rock"},
        {"Techno", "Techno"},  {"17", "17"},      {"Rock (live)", "Rock (live)"},
    };
    const std::string path = plainMp3(freshFolder("genre"));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    for (const auto& [text, expected] : cases) {
        setText(tags.get(), "tagGenre", text);
        EXPECT_EQ(describe(valueOf(tags.get(), "tagGenre").get()), expected) << text;
    }
    // Only the key spelt exactly names the genre.
    setText(tags.get(), "TAGGENRE", "(17)");
    // The frame keeps the text "(17)" whatever spelling of the key wrote it. The name is looked up
    // on reading, and only for the exact spelling; another spelling gives the stored text.
    EXPECT_EQ(describe(valueOf(tags.get(), "tagGenre").get()), "Rock");
    EXPECT_EQ(describe(valueOf(tags.get(), "TagGenre").get()), "(17)");
}

// ---- Files

TEST(ZvTags, FirstWriteMakesAnId3v23TagWithPaddingAndNoUnsync)
{
    const std::string path = plainMp3(freshFolder("fresh"));
    // Kept from before the write, to compare with what follows the new tag.
    const Bytes audio = readFile(path);
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(valueOf(tags.get(), "tagTitle"), nullptr);
    setText(tags.get(), "tagTitle", "ÿ\xC3\xBF title"); // 0xFF bytes that unsynchronisation would touch
    const Bytes bytes = readFile(path);
    ASSERT_GT(bytes.size(), 10u);
    // The identifier, version 3, revision 0, then the flags. A flag byte of 0 says that the tag is
    // not unsynchronised, so its FF bytes are stored as they are.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{'I', 'D', '3', 3, 0, 0}));
    // The size uses seven bits of each byte and leaves out the ten-byte header. Bytes 0, 0, 8, 0
    // mean 8 << 7, which is 1024, and the audio would then start at 1034.
    const uint32_t size = (bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9];
    // The object that wrote must know the new length at once, without being opened again.
    EXPECT_EQ(tags->prependedBytes(), size + 10);
    // The audio follows the tag unchanged, and the tag ends in padding.
    ASSERT_EQ(bytes.size(), size + 10 + audio.size());
    EXPECT_EQ(Bytes(bytes.begin() + size + 10, bytes.end()), audio);
    // The tag covers offsets 0 to size + 9, so this is its last byte; with padding at the end it
    // is zero.
    EXPECT_EQ(bytes[size + 9], 0);
    EXPECT_EQ(readBack(path, "tagTitle"), "ÿÿ title");
    auto reopened = openTags(path);
    EXPECT_EQ(reopened->prependedBytes(), size + 10);
}

TEST(ZvTags, OnlyFilesWithAudioOpen)
{
    const std::string folder = freshFolder("silence");
    const Bytes tag = Id3Builder().text("TIT2", 0, ascii("Quiet")).bytes(16);
    struct Case
    {
        const char* name;
        Bytes content;
        bool opens;
    };
    // After the tag, a byte other than zero has to turn up within the first 100000 bytes. With
    // 99999 zeros the audio starts on the last byte looked at and the file opens; with 100000 it
    // starts one byte too late. The extension matters too, in either case, but it is not compared
    // with the content: MPEG frames named .ogg open, the same frames named .txt do not.
    const Case cases[] = {
        {"zeros.mp3", Bytes(120000, 0), false},
        {"tag-then-zeros.mp3", concat({tag, Bytes(100000, 0)}), false},
        {"tag-then-late-audio.mp3", concat({tag, Bytes(100000, 0), mpegFrames(1)}), false},
        {"tag-then-audio.mp3", concat({tag, Bytes(99999, 0), mpegFrames(1)}), true},
        {"tag-only.mp3", tag, false},
        {"empty.mp3", {}, false},
        {"audio.mp2", mpegFrames(1), true},
        {"AUDIO.MP3", mpegFrames(1), true},
        {"audio.ogg", mpegFrames(1), true},
        {"audio.txt", mpegFrames(1), false},
        {"noextension", mpegFrames(1), false},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        writeFile(path, c.content);
        EXPECT_EQ(bool(openTags(path)), c.opens) << c.name;
    }
    EXPECT_FALSE(openTags(folder + "/missing.mp3"));
    EXPECT_FALSE(ZvTags::tagsWithPath(nullptr));
}

// A version 2.4 tag with UTF-8 text: id3lib would write the text back garbled.
TEST(ZvTags, UnreadableTagIsNeverOverwritten)
{
    const Bytes tag = Id3Builder(4).text("TIT2", 3, ascii("Version four")).bytes(32);
    const std::string path = taggedMp3(freshFolder("v24"), tag);
    const Bytes before = readFile(path);
    auto tags = openTags(path);
    // The file still opens. It is the write below that is refused, and the file must stay the same
    // byte for byte.
    ASSERT_TRUE(tags);
    EXPECT_FALSE(tags->setTag(str("Ours").get(), str("tagArtist").get()));
    EXPECT_EQ(readFile(path), before);
}

TEST(ZvTags, Version22TagIsReadAndWrittenBackAs23)
{
    // Version 2.2 uses ids of three letters. On writing they turn into their four-letter forms,
    // TT2 into TIT2 and TP1 into TPE1.
    const Bytes tag = Id3Builder(2).text("TT2", 0, ascii("Old title")).text("TP1", 0, ascii("Old artist")).bytes(16);
    const std::string path = taggedMp3(freshFolder("v22"), tag);
    {
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Old title");
        // Setting the mood alone rewrites the whole tag, which brings the two old frames over to
        // version 2.3 as well.
        EXPECT_TRUE(tags->setTag(str("Beat grid mood").get(), str("tagMood").get()));
    }
    const std::string dump = mutagenDump(path);
    EXPECT_NE(dump.find("version|2.3.0"), std::string::npos) << dump;
    // The old texts keep encoding 0; only text set through the object is written as UTF-16.
    EXPECT_NE(dump.find("TIT2|0|Old title\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("TPE1|0|Old artist\n"), std::string::npos) << dump;
    EXPECT_EQ(readBack(path, "tagMood"), "Beat grid mood");
}

// A value that cannot be written leaves the tag as it was, in memory and in the file.
TEST(ZvTags, RefusedValuesChangeNothing)
{
    const std::string path = plainMp3(freshFolder("refused"));
    const Bytes grid = {1, 2, 3};
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    // These three values exist beforehand so that a refused write that had already removed the old
    // frame would show up as a lost value.
    ASSERT_TRUE(tags->setTag(ZvData::dataWithBytes(grid.data(), 3).get(), str("tagBeatGrid").get()));
    ASSERT_TRUE(tags->setTag(str("Happy").get(), str("tagMood").get()));
    ASSERT_TRUE(tags->setTag(str("Title").get(), str("tagTitle").get()));
    const Bytes before = readFile(path);
    struct Case
    {
        ZvObjectPtr<ZvObject> value;
        const char* key;
    };
    // The first five values have the right type but are empty; the last four have a type that the
    // key does not take, such as a number for the grid or raw data for the title.
    const Case cases[] = {
        {ZvData::data(), "tagBeatGrid"},
        {str(""), "tagMood"},
        {str(""), "tagBeatGridSamplerate"},
        {ZvData::data(), "tagPngPicture"},
        {ZvData::data(), "tagJpgPicture"},
        {ZvNumber::numberWithInt(3), "tagBeatGrid"},
        {str("text"), "tagPngPicture"},
        {ZvData::dataWithBytes(grid.data(), 3), "tagTitle"},
        {ZvData::dataWithBytes(grid.data(), 3), "tagRating"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(tags->setTag(c.value.get(), str(c.key).get())) << c.key;
        // The three values are checked in memory after each case, so the failure names the key
        // that did the damage.
        EXPECT_EQ(describe(valueOf(tags.get(), "tagBeatGrid").get()), "data:010203") << c.key;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagMood").get()), "Happy") << c.key;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Title") << c.key;
    }
    // The object answers from memory, so the checks in the loop say nothing about the file. It is
    // compared separately.
    EXPECT_EQ(readFile(path), before);
}

// When the file cannot be written, the frame taken out of the tag goes back in.
TEST(ZvTags, FailedWriteRestoresTheTag)
{
    const std::string folder = freshFolder("write-fails");
    const std::string path = plainMp3(folder);
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    // This first write succeeds and leaves a title for the failing write to put back.
    setText(tags.get(), "tagTitle", "Old");
    // A folder where the file was: nothing can be written there, even by root.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(tags->setTag(str("New").get(), str("tagTitle").get()));
    // The new title had to take the place of the old one before the write was tried, so the old
    // one has to return when the write fails.
    EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Old");
    EXPECT_FALSE(tags->setTag(ZvNumber::numberWithInt(5).get(), str("tagAutoCue").get()));
    // There was no cue before. Undoing this write means taking the new frame out again, not
    // putting an old one back.
    EXPECT_EQ(valueOf(tags.get(), "tagAutoCue"), nullptr);
    // The failed write has not removed the folder or put a file in its place.
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The tag is read at open; the first write reads the file again and starts from what it holds
// then. A tag another program wrote meanwhile (longer than the one read at open) is kept, and
// the audio after it is left whole.
TEST(ZvTags, FirstWriteStartsFromTheFileAsItIsNow)
{
    const std::string path = taggedMp3(freshFolder("changed"), Id3Builder().text("TIT2", 0, ascii("Old")).bytes(8));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Old");

    // The padding of 3000 bytes makes this tag far longer than the first one. If the length read
    // at open were used to find the audio, most of this tag would be kept as if it were audio.
    const Bytes newer = Id3Builder().text("TIT2", 0, ascii("Newer")).text("TPE1", 0, ascii("Someone")).bytes(3000);
    writeFile(path, concat({newer, mpegFrames()}));
    setText(tags.get(), "tagAlbum", "Album");

    // The write also replaced what the object held: it now answers with the title that the other
    // program wrote.
    EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Newer");
    const Bytes written = readFile(path);
    ASSERT_GT(written.size(), 10u);
    const uint32_t size = (written[6] << 21) | (written[7] << 14) | (written[8] << 7) | written[9];
    EXPECT_EQ(tags->prependedBytes(), size + 10);
    const Bytes audio = mpegFrames();
    // The length has to match exactly, which shows that no part of the older or newer tag was left
    // between the new tag and the audio.
    ASSERT_EQ(written.size(), size + 10 + audio.size());
    EXPECT_EQ(Bytes(written.begin() + size + 10, written.end()), audio);
    EXPECT_EQ(readBack(path, "tagTitle"), "Newer");
    EXPECT_EQ(readBack(path, "tagArtist"), "Someone");
    EXPECT_EQ(readBack(path, "tagAlbum"), "Album");
    // Later writes go on from there.
    setText(tags.get(), "tagComposer", "Composer");
    // The second write must not go back to what was read at open, which would lose the album.
    EXPECT_EQ(readBack(path, "tagAlbum"), "Album");
    EXPECT_EQ(readBack(path, "tagComposer"), "Composer");
}

// When the file can no longer take the first write, nothing is written and the values read
// at open stay.
TEST(ZvTags, FirstWriteRefusedWhenTheFileChangedBeyondUse)
{
    namespace fs = std::filesystem;
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(const std::string& path);
        bool remains; // something is still at the path
    };
    const Case cases[] = {
        {"removed", [](const std::string& path) { fs::remove(path); }, false},
        {"replaced by a folder",
         [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         true},
        {"tag with a compressed frame",
         [](const std::string& path) {
             // The flag 0x0080 marks a version 2.3 frame as compressed, and its first four bytes
             // then give the size after unpacking, here 9. A tag with such a frame is not opened,
             // so it cannot be the base for a write either.
             const Bytes compressed = Id3Builder().frame("TIT2", {0, 0, 0, 9, 0x78, 1}, 0x0080).bytes(8);
             writeFile(path, concat({compressed, mpegFrames()}));
         },
         true},
        {"version 2.4 tag",
         [](const std::string& path) {
             writeFile(path, concat({Id3Builder(4).text("TIT2", 3, ascii("Four")).bytes(8), mpegFrames()}));
         },
         true},
        {"UTF-8 text",
         [](const std::string& path) {
             // The tag is version 2.3, but its text has encoding byte 3, which is UTF-8. Rewriting
             // the tag would garble that text.
             writeFile(path, concat({Id3Builder().text("TIT2", 3, ascii("Eight")).bytes(8), mpegFrames()}));
         },
         true},
    };
    const std::string folder = freshFolder("changed-beyond-use");
    for (const Case& c : cases) {
        const std::string path =
            taggedMp3(folder, Id3Builder().text("TIT2", 0, ascii("Kept")).bytes(8), std::string(c.name) + ".mp3");
        // Opened before the change, so the object holds "Kept" while the file moves on without it.
        auto tags = openTags(path);
        ASSERT_TRUE(tags) << c.name;
        c.change(path);
        // Taken after the change and before the write, so the checks below compare the write
        // alone. The content is read only when a regular file is there, which leaves out the
        // missing file and the folder.
        const bool wasFile = fs::is_regular_file(path);
        const Bytes before = wasFile ? readFile(path) : Bytes{};
        EXPECT_FALSE(tags->setTag(str("Artist").get(), str("tagArtist").get())) << c.name;
        // A refused first write must not leave the object with values from the changed file, nor
        // with the artist that was not written.
        EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Kept") << c.name;
        EXPECT_EQ(valueOf(tags.get(), "tagArtist"), nullptr) << c.name;
        // For the removed file this also shows that the refused write does not create it again.
        EXPECT_EQ(fs::exists(path), c.remains) << c.name;
        EXPECT_EQ(fs::is_regular_file(path), wasFile) << c.name;
        if (wasFile) {
            EXPECT_EQ(readFile(path), before) << c.name;
        }
    }
}

// An ID3v1 tag at the end gives the values the ID3v2 tags lack; an ID3v2 value wins.
TEST(ZvTags, Id3v1ValuesFillWhatTheId3v2TagLacks)
{
    // Builds the fixed 128 bytes of an ID3v1 tag: 3 for the mark, three fields of 30, 4 for the
    // year, 28 for the comment, then a zero, the track and the genre.
    auto v1Tag = [](const std::string& title, unsigned char track, unsigned char genre) {
        Bytes tag = ascii("TAG");
        auto field = [&](const std::string& text, std::size_t width) {
            // Fills a field to its exact width with spaces and cuts longer text. A field of
            // another width would shift those behind it.
            for (std::size_t i = 0; i < width; ++i)
                tag.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : ' ');
        };
        field(title, 30);
        field("V1 artist", 30);
        field("V1 album", 30);
        field("1999", 4);
        field("comment", 28);
        // A zero here says that the next byte is a track number; otherwise both bytes would belong
        // to a comment of 30 characters.
        tag.push_back(0);
        tag.push_back(track);
        tag.push_back(genre);
        return tag;
    };
    struct Case
    {
        const char* name;
        Bytes file;
        const char* title;
        const char* artist;
        const char* track;
        const char* genre;
    };
    const Bytes v2 = Id3Builder().text("TIT2", 0, ascii("V2 title")).text("TCON", 0, ascii("House")).bytes(4);
    // Genre 17 is "Rock" in the list, and 0xFF stands for no genre. Track 0 counts as missing, as
    // does a title of spaces only. In the second case title and genre come from the ID3v2 tag and
    // the artist from the ID3v1 tag, so the choice is made value by value.
    const Case cases[] = {
        {"only ID3v1", concat({mpegFrames(2), v1Tag("V1 title", 7, 17)}), "V1 title", "V1 artist", "7", "Rock"},
        {"both", concat({v2, mpegFrames(2), v1Tag("V1 title", 0, 0xFF)}), "V2 title", "V1 artist", "<null>", "House"},
        {"ID3v1 without genre", concat({mpegFrames(2), v1Tag("", 3, 0xFF)}), "<null>", "V1 artist", "3", "<null>"},
    };
    const std::string folder = freshFolder("id3v1");
    for (const Case& c : cases) {
        const std::string path = folder + "/case.mp3";
        writeFile(path, c.file);
        auto tags = openTags(path);
        ASSERT_TRUE(tags) << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), c.title) << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagArtist").get()), c.artist) << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagAlbum").get()), "V1 album") << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagYear").get()), "1999") << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagTrackNumber").get()), c.track) << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "tagGenre").get()), c.genre) << c.name;
    }
}

// A tag far larger than the first blocks read (a picture of several hundred kilobytes) reads
// whole, and writing beside it keeps it.
TEST(ZvTags, TagLargerThanTheBlocksReadIsReadWhole)
{
    Bytes picture(300000);
    // i * 31 alone repeats every 256 bytes. The added i >> 12 shifts the pattern every 4096 bytes,
    // so a block that is read twice, left out or put in the wrong place gives different data.
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<unsigned char>(i * 31 + (i >> 12));
    // The body of a picture frame: encoding 0, the MIME type with its zero byte, picture type 3,
    // an empty description with its zero byte, then the picture.
    const Bytes frame = concat({{0}, ascii("image/jpeg"), {0, 3, 0}, picture});
    const std::string path = taggedMp3(freshFolder("large-tag"), Id3Builder().frame("APIC", frame).bytes(100));
    auto sameAsPicture = [&](ZvTags* tags) {
        auto data = ZvDynamicCast<ZvData>(valueOf(tags, "tagJpgPicture"));
        // The length is compared first; equal reads as many bytes as the picture has and would run
        // past the end of a shorter block.
        return data && data->length() == picture.size() && std::equal(picture.begin(), picture.end(), data->bytes());
    };
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(sameAsPicture(tags.get()));
    // The frame body, its ten-byte header, 100 bytes of padding and the ten-byte tag header:
    // 300014 + 10 + 100 + 10 = 300134.
    EXPECT_EQ(tags->prependedBytes(), frame.size() + 10 + 100 + 10);
    setText(tags.get(), "tagTitle", "Beside the picture");
    // The temporary object lives until the end of the full expression, so the pointer stays valid
    // during the comparison.
    EXPECT_TRUE(sameAsPicture(openTags(path).get()));
    EXPECT_EQ(readBack(path, "tagTitle"), "Beside the picture");
}

TEST(ZvTags, PathsAreUtf8)
{
    const std::string folder = freshFolder("ütf-8 folder");
    // Folder and file name both hold characters outside ASCII, and the sun sign is outside
    // ISO-8859-1 as well. The write has to find the same file again under this path.
    const std::string path = plainMp3(folder, "Ünïcödé ☀.mp3");
    {
        auto tags = openTags(path);
        ASSERT_TRUE(tags);
        setText(tags.get(), "tagTitle", "Sun");
    }
    EXPECT_EQ(readBack(path, "tagTitle"), "Sun");
}

// ---- RIFF files

namespace {

Bytes keptTag()
{
    // The stored forms differ from what is read: genre "(18)" comes out as "Techno" and tempo
    // 12800 as 128.00. The comment is a valid frame whose value must not be kept.
    return Id3Builder()
        .text("TIT2", 1, concat({{0xFF, 0xFE}, utf16le(u"Wave title ☀")}))
        .text("TPE1", 0, ascii("Wave artist"))
        .text("TALB", 0, ascii("Wave album"))
        .text("TCON", 0, ascii("(18)"))
        .text("TYER", 0, ascii("2008"))
        .text("TBPM", 0, ascii("12800"))
        .frame("COMM", concat({{0}, ascii("eng"), {0}, ascii("not kept")}))
        .bytes(20);
}

// What the private temporary folder holds.
std::vector<std::string> temporaryFiles()
{
    std::vector<std::string> names;
    ZvObjectPtr<ZvString> folder = ZvFileManager::defaultManager()->temporaryDirectory();
    // The folder is asked for as the program's own path string and turned into a file system path
    // before it is listed.
    for (const auto& entry : std::filesystem::directory_iterator(ZvFileManager::fileSystemPath(folder.get())))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(ZvTags, RiffChunkKeepsSixValuesReadOnly)
{
    const Bytes samples(64, 1);
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> chunks;
    };
    // The tag is found with a LIST chunk before or after the data, with a PAD chunk in front, and
    // as the first chunk. The last two cases vary the name only: an upper-case extension, and .aif
    // on what is still a RIFF file.
    const Case cases[] = {
        {"list-data-id32.wav", {{"LIST", ascii("INFOISFT")}, {"data", samples}, {"ID32", keptTag()}}},
        {"data-list-id32.wav", {{"data", samples}, {"LIST", ascii("INFO")}, {"ID32", keptTag()}}},
        {"data-id32.wav", {{"data", samples}, {"ID32", keptTag()}}},
        {"pad-data-id32.wav", {{"PAD ", Bytes(6, 0)}, {"data", samples}, {"ID32", keptTag()}}},
        {"id32-first.wav", {{"ID32", keptTag()}, {"data", samples}}},
        {"upper.WAV", {{"data", samples}, {"ID32", keptTag()}}},
        {"aiff-named.aif", {{"data", samples}, {"ID32", keptTag()}}},
    };
    const std::string folder = freshFolder("riff");
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        writeFile(path, riffFile(c.chunks));
        const Bytes before = readFile(path);
        auto tags = openTags(path);
        ASSERT_TRUE(tags) << c.name;
        // This kind marks an object that holds values read from a chunk and has no tag to write
        // to.
        EXPECT_EQ(tags->kind(), ZvTags::KindRiffChunk);
        EXPECT_EQ(describe(valueOf(tags.get(), "tagTitle").get()), "Wave title ☀") << c.name;
        EXPECT_EQ(describe(valueOf(tags.get(), "TAGARTIST").get()), "Wave artist");
        EXPECT_EQ(describe(valueOf(tags.get(), "tagAlbum").get()), "Wave album");
        EXPECT_EQ(describe(valueOf(tags.get(), "tagGenre").get()), "Techno");
        EXPECT_EQ(describe(valueOf(tags.get(), "tagYear").get()), "2008");
        EXPECT_EQ(describe(valueOf(tags.get(), "tagBpm").get()), "128.00");
        // The tag does hold a comment, but it is not among the six values taken over, so the key
        // reads as null.
        EXPECT_EQ(valueOf(tags.get(), "tagComment"), nullptr);
        // The title could be read, yet it cannot be set; the file must be unchanged afterwards.
        EXPECT_FALSE(tags->setTag(str("x").get(), str("tagTitle").get()));
        EXPECT_EQ(readFile(path), before);
        // The copy the tag was read from is gone.
        for (const std::string& name : temporaryFiles())
            EXPECT_NE(name.rfind("Zv_", 0), 0u) << name;
    }
}

TEST(ZvTags, RiffFilesWithoutTheExpectedChunksGiveNothing)
{
    const Bytes samples(16, 1);
    const Bytes notId3 = concat({ascii("XYZ"), Bytes(20, 0)});
    struct Case
    {
        const char* name;
        Bytes file;
    };
    // The chunks are matched by their whole names and in the expected places: an unknown chunk
    // between the data and the tag ends the search, and "dart" or "LOST" do not pass for data or
    // LIST. Other cases have a tag chunk that is empty or does not start with the ID3 mark, a file
    // of only 30 bytes, and a data chunk that claims 0x7FFFFFFF bytes in a file that ends right
    // after its header.
    const Case cases[] = {
        {"no-id32.wav", riffFile({{"data", samples}})},
        {"junk-before-id32.wav", riffFile({{"data", samples}, {"junk", samples}, {"ID32", keptTag()}})},
        {"dat-not-data.wav", riffFile({{"LIST", samples}, {"dart", samples}, {"ID32", keptTag()}})},
        {"lost-not-list.wav", riffFile({{"data", samples}, {"LOST", samples}, {"ID32", keptTag()}})},
        {"id32-not-id3.wav", riffFile({{"data", samples}, {"ID32", notId3}})},
        {"id32-empty.wav", riffFile({{"data", samples}, {"ID32", {}}})},
        {"short.wav", Bytes(30, 'R')},
        {"data-size-past-end.wav", concat({riffFile({}), ascii("data"), {0xFF, 0xFF, 0xFF, 0x7F}})},
        {"fact-chunk.wav", riffFile({{"fact", samples}, {"data", samples}, {"ID32", keptTag()}})},
    };
    const std::string folder = freshFolder("riff-bad");
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        writeFile(path, c.file);
        EXPECT_FALSE(openTags(path)) << c.name;
    }
    EXPECT_FALSE(openTags(folder + "/missing.wav"));
    // rfind from position 0 can match only at the start, so this says that no name begins with
    // "Zv_". A file that gives nothing must leave no copy behind either.
    for (const std::string& name : temporaryFiles())
        EXPECT_NE(name.rfind("Zv_", 0), 0u) << name;
}

// The file's title goes into the copy's name cut to a safe name, so any title works.
TEST(ZvTags, RiffFileTitlesOfAnyKindWork)
{
    std::string longTitle;
    for (int i = 0; i < 120; ++i)
        longTitle += "é"; // 240 bytes: with "Zv_" and a unique part it would not fit a name
    // The long title with its extension has 244 bytes, which fits the usual limit of 255 for a
    // name. The others hold wildcards, quotes and signs that a shell would act on, or start with a
    // dot or a dash.
    const std::string names[] = {longTitle + ".wav", "a*b?c<d>e|f\"g'h$(x).wav", "..wav", ".hidden.wav",
                                 "-rf.wav", "semi;colon & amp.wav"};
    const std::string folder = freshFolder("riff-names");
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        writeFile(path, riffFile({{"data", Bytes(8, 1)}, {"ID32", keptTag()}}));
        auto tags = openTags(path);
        ASSERT_TRUE(tags) << name;
        // The album comes from the copy, so a right value shows that the copy was made and read
        // under a name derived from this title.
        EXPECT_EQ(describe(valueOf(tags.get(), "tagAlbum").get()), "Wave album") << name;
    }
    for (const std::string& name : temporaryFiles())
        EXPECT_NE(name.rfind("Zv_", 0), 0u) << name;
}
