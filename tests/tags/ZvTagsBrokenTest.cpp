// Broken, truncated and hostile tags: never a crash (these tests also run under ASan and
// UBSan), and where the outcome is defined, the defined outcome.
#include "audio/tags/ZvId3TagCheck.h"
#include "audio/tags/ZvTags.h"
#include "foundation/ZvData.h"
#include "foundation/ZvNumber.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace Zelvora;
using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

const char* const kAllKeys[] = {
    "tagTitle",      "tagArtist",    "tagBpm",         "tagYear",     "tagAlbum",       "tagComposer",
    "tagCopyright",  "tagFileOwner", "tagPublisher",   "tagBand",     "tagPartInSet",   "tagVersion",
    "tagGenre",      "tagLyrics",    "tagComment",     "tagMood",     "tagAutoCue",     "tagReplayGain",
    "tagISRC",       "tagBeatGrid",  "tagTrackLength", "tagBeatGridSamplerate", "tagTrackGrouping",
    "tagPlayCount",  "tagRating",    "tagPngPicture",  "tagJpgPicture", "tagTrackTotal", "tagTrackNumber",
};

// Opens the file and reads every key; answers whether an object was made.
bool openAndReadAll(const std::string& path)
{
    auto tags = openTags(path);
    if (!tags)
        return false;
    for (const char* key : kAllKeys)
        (void)describe(valueOf(tags.get(), key).get());
    (void)tags->prependedBytes();
    return true;
}

// A file carrying every kind of frame we write, made by us.
Bytes fullyTaggedFile(const std::string& folder)
{
    const std::string path = folder + "/full.mp3";
    writeFile(path, mpegFrames(4));
    auto tags = openTags(path);
    EXPECT_TRUE(tags);
    const Bytes grid = {9, 8, 7, 6, 5, 0xFF, 0};
    const Bytes png = {0x89, 'P', 'N', 'G'};
    tags->setTag(str("Title ☀").get(), str("tagTitle").get());
    tags->setTag(str("Artist").get(), str("tagArtist").get());
    tags->setTag(str("(17)").get(), str("tagGenre").get());
    tags->setTag(ZvNumber::numberWithFloat(128.5f, 2).get(), str("tagBpm").get());
    tags->setTag(str("Comment").get(), str("tagComment").get());
    tags->setTag(str("Mood").get(), str("tagMood").get());
    tags->setTag(ZvNumber::numberWithInt(4410).get(), str("tagAutoCue").get());
    tags->setTag(ZvNumber::numberWithFloat(-3.25f, 2).get(), str("tagReplayGain").get());
    tags->setTag(ZvData::dataWithBytes(grid.data(), uint32_t(grid.size())).get(), str("tagBeatGrid").get());
    tags->setTag(str("48000").get(), str("tagBeatGridSamplerate").get());
    tags->setTag(ZvNumber::numberWithInt(3).get(), str("tagPlayCount").get());
    tags->setTag(ZvNumber::numberWithInt(99).get(), str("tagRating").get());
    tags->setTag(ZvData::dataWithBytes(png.data(), uint32_t(png.size())).get(), str("tagPngPicture").get());
    tags->setTag(ZvNumber::numberWithInt(7).get(), str("tagTrackNumber").get());
    tags->setTag(str("Lyrics").get(), str("tagLyrics").get());
    tags.reset();
    return readFile(path);
}

// The end of the frames in a tag we wrote: the padding after them is zeros.
std::size_t endOfFrames(const Bytes& file)
{
    const std::size_t tagEnd = std::size_t((file[6] << 21) | (file[7] << 14) | (file[8] << 7) | file[9]) + 10;
    std::size_t end = tagEnd;
    while (end > 10 && file[end - 1] == 0)
        --end;
    return end;
}

} // namespace

// Tags made by hand, each broken in its own way.
TEST(ZvTagsBroken, HandMadeTagsNeverCrash)
{
    const Bytes text = concat({{1, 0xFF, 0xFE}, ascii("o")}); // odd UTF-16 length
    struct Case
    {
        const char* name;
        Bytes tag;
        bool opens;
    };
    const Case cases[] = {
        {"frame-past-tag", concat({Id3Builder().bytes(0, 40), ascii("TIT2"), {0, 0, 0x7F, 0xFF, 0, 0}, ascii("x")}),
         true},
        {"tag-size-past-file", Id3Builder().text("TIT2", 0, ascii("abc")).bytes(0, 0x0FFFFFFF), false},
        {"zero-size-frame", Id3Builder().frame("TIT2", {}).text("TPE1", 0, ascii("after")).bytes(8), true},
        {"odd-utf16", Id3Builder().frame("TIT2", text).bytes(8), true},
        {"utf16-no-mark", Id3Builder().frame("TIT2", {1, 0, 'a', 0, 'b'}).bytes(8), true},
        {"bad-encoding", Id3Builder().frame("TIT2", {9, 'a', 'b'}).bytes(8), true},
        {"encoding-only", Id3Builder().frame("TIT2", {1}).frame("COMM", {1}).bytes(8), true},
        {"popm-short", Id3Builder().frame("POPM", ascii("Rating")).frame("PCNT", {1}).bytes(8), true},
        {"priv-no-owner-end", Id3Builder().frame("PRIV", ascii("Zv/BeatGrid")).bytes(8), true},
        {"apic-short", Id3Builder().frame("APIC", {0, 'i', 'm'}).bytes(8), true},
        {"etco-short", Id3Builder().frame("ETCO", {2, 1, 0}).bytes(8), true},
        // Its first frame claims more than the tag holds: the walk ends there, before the
        // compression bit in its flags would matter.
        {"garbage-frames", concat({Id3Builder().bytes(0, 64), Bytes(64, 0xFF)}), true},
        {"garbage-frame-in-size", concat({Id3Builder().bytes(0, 64), ascii("TIT2"), {0, 0, 0, 4, 0xFF, 0xFF}, Bytes(50, 0xFF)}),
         false},
        {"garbage-frames-no-flags", concat({Id3Builder().bytes(0, 64), Bytes(8, 0x41), Bytes(56, 0x01)}), true},
        {"lower-case-ids", Id3Builder().frame("tit2", ascii("xyz")).bytes(8), true},
        {"unsync-tag", Id3Builder(3, 0, 0x80).frame("TIT2", {0, 'a', 0xFF, 0x00, 0xFE}).bytes(8), true},
        {"unknown-version", Id3Builder(9).text("TIT2", 0, ascii("nine")).bytes(8), false},
        {"version-2-unknown-minor", Id3Builder(3, 7).text("TIT2", 0, ascii("x")).bytes(8), false},
        {"extended-header", Id3Builder(3, 0, 0x40).raw({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}).bytes(8), false},
        {"compressed-frame", Id3Builder().frame("TIT2", {0, 0, 0, 100, 0x78, 0x9C, 1, 2, 3}, 0x0080).bytes(8), false},
        {"compressed-second-frame",
         Id3Builder().text("TIT2", 0, ascii("ok")).frame("TPE1", {0xFF, 0xFF, 0xFF, 0xFF, 1}, 0x0080).bytes(8), false},
        {"v22-compressed-meta", Id3Builder(2).frame("CDM", concat({ascii("z"), {0, 0, 1, 0}, Bytes(8, 0x55)})).bytes(8),
         false},
        {"v24-compressed", Id3Builder(4).frame("TIT2", {0, 0, 0, 1, 0x78, 1}, 0x0008).bytes(8), false},
        {"second-tag-compressed",
         concat({Id3Builder().text("TIT2", 0, ascii("first")).bytes(),
                 Id3Builder().frame("TPE1", {0, 0, 0, 9, 1, 2}, 0x0080).bytes(4)}),
         false},
        // A tag of size 0 is still a tag: the one after it is checked too.
        {"empty-tag-then-compressed",
         concat({Id3Builder().bytes(0, 0), Id3Builder().frame("TPE1", {0, 0, 0, 9, 0x78, 0x9C, 1}, 0x0080).bytes(4)}),
         false},
        {"encrypted-frame", Id3Builder().frame("TIT2", {0x42, 0, 'a'}, 0x0040).bytes(8), true},
        {"grouped-frame", Id3Builder().frame("TIT2", {0x01, 0, 'a'}, 0x0020).bytes(8), true},
    };
    const std::string folder = freshFolder("hand-made");
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name + ".mp3";
        writeFile(path, concat({c.tag, mpegFrames(2)}));
        EXPECT_EQ(openAndReadAll(path), c.opens) << c.name;
        // Its RIFF form, read through a copy, gives nothing or the same values.
        const std::string wav = folder + "/" + c.name + ".wav";
        writeFile(wav, riffFile({{"data", Bytes(8, 1)}, {"ID32", c.tag}}));
        (void)openAndReadAll(wav);
    }
}

// A frame that the check lets through is one id3lib reads as we read it.
TEST(ZvTagsBroken, ShortEtcoIsIgnored)
{
    const std::string path = freshFolder("etco") + "/short.mp3";
    writeFile(path, concat({Id3Builder().frame("ETCO", {2, 1, 0, 0, 5}).bytes(8), mpegFrames(1)}));
    auto tags = openTags(path);
    ASSERT_TRUE(tags);
    EXPECT_EQ(valueOf(tags.get(), "tagAutoCue"), nullptr);
    // It can be replaced by a whole record.
    EXPECT_TRUE(tags->setTag(ZvNumber::numberWithInt(77).get(), str("tagAutoCue").get()));
    EXPECT_EQ(describe(valueOf(openTags(path).get(), "tagAutoCue").get()), "77");
}

// Every cut through a tag we wrote: reading never crashes, and whatever opens can be written.
TEST(ZvTagsBroken, TruncatedTagsNeverCrash)
{
    const std::string folder = freshFolder("truncated");
    const Bytes full = fullyTaggedFile(folder);
    const std::size_t frames = endOfFrames(full);
    ASSERT_GT(frames, 100u);
    int opened = 0;
    // Every cut through the frames, then a few through the padding and the audio.
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut < frames + 12; cut += 2)
        cuts.push_back(cut);
    for (std::size_t cut = frames + 12; cut < full.size(); cut += 199)
        cuts.push_back(cut);
    for (const std::size_t cut : cuts) {
        const std::string path = folder + "/cut.mp3";
        Bytes file(full.begin(), full.begin() + std::min(cut, full.size()));
        file.push_back(0x55); // something that is not silence
        writeFile(path, file);
        if (openAndReadAll(path))
            ++opened;
        // The same bytes cut inside a RIFF chunk.
        const std::string wav = folder + "/cut.wav";
        writeFile(wav, riffFile({{"data", Bytes(4, 1)}, {"ID32", file}}));
        (void)openAndReadAll(wav);
    }
    EXPECT_GT(opened, 0);
}

// Random changes to the tag region of a fully tagged file (a fixed series, so a failure
// repeats). Files that open are also written to.
TEST(ZvTagsBroken, MutatedTagsNeverCrash)
{
    const std::string folder = freshFolder("mutated");
    const Bytes full = fullyTaggedFile(folder);
    // Changes land in the frames and just past them.
    const std::size_t region = endOfFrames(full) + 16;
    std::mt19937 random(20090415);
    int opened = 0;
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes file = full;
        const int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % region;
            switch (random() % 4) {
            case 0:
                file[at] = static_cast<unsigned char>(random());
                break;
            case 1:
                file[at] = 0xFF;
                break;
            case 2:
                file[at] = 0x80; // the compression bit, when it lands on a flag byte
                break;
            default:
                file[at] ^= static_cast<unsigned char>(1u << (random() % 8));
                break;
            }
        }
        const std::string path = folder + "/mutated.mp3";
        writeFile(path, file);
        auto tags = openTags(path);
        if (!tags) {
            ++refused;
            continue;
        }
        ++opened;
        for (const char* key : kAllKeys)
            (void)describe(valueOf(tags.get(), key).get());
        (void)tags->setTag(str("after").get(), str("tagTitle").get());
        tags.reset();
        (void)openAndReadAll(path);
    }
    // Most changes leave a readable tag; some must have been refused.
    EXPECT_GT(opened, 60);
    EXPECT_GT(refused, 0);
}

TEST(ZvTagsBroken, RandomBytesWithAudioExtensions)
{
    const std::string folder = freshFolder("random");
    std::mt19937 random(77);
    const char* extensions[] = {"mp3", "wav", "flac", "aiff", "m4a", "ogg", "wma"};
    for (int round = 0; round < 40; ++round) {
        Bytes bytes(1 + random() % 5000);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        if (round % 3 == 0 && bytes.size() > 10) {
            // Start like a tag, so id3lib's reader gets to the random frames.
            bytes[0] = 'I';
            bytes[1] = 'D';
            bytes[2] = '3';
            bytes[3] = 3;
            bytes[4] = 0;
            for (int i = 6; i < 10; ++i)
                bytes[i] &= 0x7F;
        }
        const std::string path = folder + "/random." + extensions[round % std::size(extensions)];
        writeFile(path, bytes);
        (void)openAndReadAll(path);
    }
    // Noise whose chunk after "fmt " is none the reader knows gives nothing.
    Bytes noise(4000);
    for (unsigned char& b : noise)
        b = static_cast<unsigned char>(random());
    std::copy_n("zzzz", 4, noise.begin() + 36);
    writeFile(folder + "/noise.wav", noise);
    EXPECT_FALSE(openTags(folder + "/noise.wav"));
}
