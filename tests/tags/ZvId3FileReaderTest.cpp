// id3lib reading a file through our kept blocks finds exactly what it finds reading the file
// through its own stream: the reader answers every step as that stream does (at the end, past
// it, after a short read), and whole, broken, cut and mutated files parse to the same tag.
#include "audio/tags/ZvId3FileReader.h"
#include "audio/tags/ZvId3TagCheck.h"
#include "audio/tags/ZvTagFile.h"
#include "tests/tags/TagsFixture.h"

#include <gtest/gtest.h>

#include <id3/readers.h>
#include <id3/tag.h>
#include <id3/writers.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace Zelvora::Tags;
using namespace TagsFixture;

namespace {

constexpr std::size_t kBlock = ZvTagFile::kBlockBytes;


// ---- Step by step

enum class Op
{
    Peek,
    Read, // arg: how many
    ReadChar,
    Skip, // arg: how many
    Cur,
    Set, // arg: where; below 0 counts from the end
    End,
    AtEnd,
    Remaining,
};

struct Step
{
    Op op;
    int64_t arg = 0;
};

// Every answer the reader gives, bytes read included.
std::vector<int64_t> run(ID3_Reader& reader, const std::vector<Step>& steps, uint64_t length)
{
    std::vector<int64_t> trace;
    for (const Step& step : steps) {
        switch (step.op) {
        case Op::Peek:
            trace.push_back(reader.peekChar());
            break;
        case Op::Read: {
            std::vector<ID3_Reader::char_type> bytes(std::size_t(step.arg) + 1, 0);
            const auto n = reader.readChars(bytes.data(), ID3_Reader::size_type(step.arg));
            trace.push_back(n);
            trace.insert(trace.end(), bytes.begin(), bytes.begin() + std::min<std::size_t>(n, bytes.size()));
            break;
        }
        case Op::ReadChar:
            trace.push_back(reader.readChar());
            break;
        case Op::Skip:
            trace.push_back(reader.skipChars(ID3_Reader::size_type(step.arg)));
            break;
        case Op::Cur:
            trace.push_back(reader.getCur());
            break;
        case Op::Set:
            reader.setCur(ID3_Reader::pos_type(step.arg < 0 ? int64_t(length) + step.arg : step.arg));
            break;
        case Op::End:
            trace.push_back(reader.getEnd());
            break;
        case Op::AtEnd:
            trace.push_back(reader.atEnd());
            break;
        case Op::Remaining:
            trace.push_back(reader.remainingBytes());
            break;
        }
    }
    return trace;
}

// ---- Whole parses

// What a parse leaves in the tag, its frames rendered, so two parses can be compared whole.
struct Parsed
{
    bool v1 = false;
    bool v2 = false;
    int spec = 0;
    std::size_t prepended = 0;
    std::size_t appended = 0;
    std::size_t fileSize = 0;
    std::size_t frames = 0;
    std::string renderedFrames;
    std::vector<uint32_t> mpeg; // the MPEG header id3lib found, when it found one

    bool operator==(const Parsed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parsed& p)
{
    return out << "v1=" << p.v1 << " v2=" << p.v2 << " spec=" << p.spec << " prepended=" << p.prepended
               << " appended=" << p.appended << " size=" << p.fileSize << " frames=" << p.frames
               << " frame bytes=" << p.renderedFrames.size() << " mpeg=" << p.mpeg.size();
}

// Every frame, id by id, rendered. (Rendering the whole tag would copy it, and id3lib's frame
// copy frees memory by the wrong type, which the address sanitizer stops on.)
std::string renderedFrames(const ID3_Tag& tag)
{
    std::ostringstream out;
    ID3_OStreamWriter writer(out);
    for (int id = ID3FID_NOFRAME; id < ID3FID_LASTFRAMEID; ++id) {
        // Find walks on from the frame it found last and wraps round.
        const ID3_Frame* first = tag.Find(ID3_FrameID(id));
        for (const ID3_Frame* frame = first; frame;) {
            out << '<' << id << '>';
            // An unknown frame renders an id id3lib never wrote (memory left from earlier use).
            if (id != ID3FID_NOFRAME)
                frame->Render(writer);
            frame = tag.Find(ID3_FrameID(id));
            if (frame == first)
                break;
        }
    }
    return out.str();
}

Parsed summary(const ID3_Tag& tag)
{
    Parsed p;
    p.v1 = tag.HasTagType(ID3TT_ID3V1);
    p.v2 = tag.HasTagType(ID3TT_ID3V2);
    p.spec = tag.GetSpec();
    p.prepended = tag.GetPrependedBytes();
    p.appended = tag.GetAppendedBytes();
    p.fileSize = tag.GetFileSize();
    p.frames = tag.NumFrames();
    p.renderedFrames = renderedFrames(tag);
    if (const Mp3_Headerinfo* info = tag.GetMp3HeaderInfo())
        p.mpeg = {uint32_t(info->layer),
                  uint32_t(info->version),
                  uint32_t(info->bitrate),
                  info->vbr_bitrate,
                  info->frequency,
                  info->framesize,
                  info->frames,
                  info->time};
    return p;
}

Parsed parsedByLibrary(const std::string& path)
{
    ID3_Tag tag;
    tag.Link(path.c_str(), ID3TT_ID3);
    return summary(tag);
}

Parsed parsedThroughBlocks(const std::string& path)
{
    ZvTagFile file;
    EXPECT_TRUE(file.open(path)) << path;
    ZvId3FileReader reader(file);
    ID3_Tag tag;
    tag.Link(reader, ID3TT_ID3);
    return summary(tag);
}

// An ID3v1 tag: "TAG", title, artist, album, year, comment and genre.
Bytes id3v1(const std::string& title)
{
    Bytes tag = ascii("TAG");
    auto field = [&](const std::string& text, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            tag.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    };
    field(title, 30);
    field("Old artist", 30);
    field("Old album", 30);
    field("1999", 4);
    field("Old comment", 30);
    tag.push_back(17);
    return tag;
}

Bytes pictureFrame(std::size_t bytes)
{
    return concat({{0}, ascii("image/jpeg"), {0, 3, 0}, patterned(bytes)});
}

} // namespace

TEST(ZvId3FileReader, AnswersEveryStepAsTheFileStreamDoes)
{
    // Longer than a block, so that steps cross from block to block.
    const Bytes content = patterned(kBlock * 2 + 37);
    const std::string path = freshFolder("reader-steps") + "/steps.bin";
    writeFile(path, content);
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"plain reading",
         {{Op::Cur},
          {Op::Peek},
          {Op::Read, 10},
          {Op::Cur},
          {Op::Set, 5},
          {Op::Peek},
          {Op::ReadChar},
          {Op::Cur},
          {Op::End},
          {Op::Cur},
          {Op::Remaining},
          {Op::AtEnd}}},
        {"across blocks",
         {{Op::Set, int64_t(kBlock) - 2},
          {Op::Read, 5},
          {Op::Cur},
          {Op::Skip, int64_t(kBlock)},
          {Op::Cur},
          {Op::Peek},
          {Op::Set, 1},
          {Op::Read, int64_t(kBlock) + 9},
          {Op::Cur}}},
        {"read exactly to the end", {{Op::Set, -4}, {Op::Read, 4}, {Op::Cur}, {Op::AtEnd}, {Op::Set, 0}, {Op::Cur}}},
        {"peek past the end, then seek",
         {{Op::Set, -1}, {Op::ReadChar}, {Op::Peek}, {Op::Set, 1}, {Op::Cur}, {Op::Peek}, {Op::Read, 3}}},
        {"peek past the end, then ask the position",
         {{Op::Set, -1},
          {Op::ReadChar},
          {Op::Peek},
          {Op::Cur},
          {Op::Set, 0},
          {Op::Cur},
          {Op::Peek},
          {Op::End},
          {Op::AtEnd},
          {Op::Remaining}}},
        {"peek past the end, then measure",
         {{Op::Set, -1}, {Op::ReadChar}, {Op::Peek}, {Op::End}, {Op::Set, 0}, {Op::Read, 2}}},
        {"short read fails for good",
         {{Op::Set, -3},
          {Op::Read, 10},
          {Op::Cur},
          {Op::Set, 0},
          {Op::Cur},
          {Op::Peek},
          {Op::Read, 2},
          {Op::End},
          {Op::ReadChar},
          {Op::AtEnd}}},
        {"skip past the end", {{Op::Set, -10}, {Op::Skip, 50}, {Op::Cur}, {Op::Remaining}, {Op::Set, 3}, {Op::Peek}}},
        {"seek beyond the end",
         {{Op::Set, int64_t(content.size()) + 100}, {Op::Cur}, {Op::AtEnd}, {Op::Read, 1}, {Op::Cur}}},
        {"seek to the last position", {{Op::Set, 0xFFFFFFFF}, {Op::Cur}, {Op::Peek}, {Op::Cur}}},
        {"nothing asked at the end", {{Op::Set, int64_t(content.size())}, {Op::Read, 0}, {Op::Cur}, {Op::Peek}}},
    };
    for (const Case& c : cases) {
        std::ifstream stream(path, std::ios::in | std::ios::binary);
        ASSERT_TRUE(stream);
        ID3_IFStreamReader theirs(stream);
        ZvTagFile file;
        ASSERT_TRUE(file.open(path));
        ZvId3FileReader ours(file);
        EXPECT_EQ(run(ours, c.steps, content.size()), run(theirs, c.steps, content.size())) << c.name;
    }
}

// Files whole and broken in the ways that steer id3lib's parse: padding outside the tag, tags
// at both ends, tags past the end of the file, tags larger than the blocks kept, no audio.
TEST(ZvId3FileReader, LibraryFindsWhatItFindsInTheFile)
{
    const Bytes tag = Id3Builder().text("TIT2", 0, ascii("Title")).text("TPE1", 1, {0xFF, 0xFE, 'A', 0}).bytes(16);
    const Bytes audio = mpegFrames(4);
    struct Case
    {
        const char* name;
        Bytes content;
        bool tagged;
    };
    const Case cases[] = {
        {"tag and audio", concat({tag, audio}), true},
        {"zeros after the tag", concat({tag, Bytes(300, 0), audio}), true},
        {"FF and zeros after the tag", concat({tag, {0xFF, 0, 0, 0, 0, 0}, audio}), true},
        {"tags at both ends", concat({tag, audio, id3v1("Old title")}), true},
        {"only an ID3v1 tag", concat({audio, id3v1("Only v1")}), true},
        {"version 2.2", concat({Id3Builder(2).text("TT2", 0, ascii("Two")).bytes(4), audio}), true},
        {"unsynchronised", concat({Id3Builder(3, 0, 0x80).frame("TIT2", {0, 'a', 0xFF, 0x00, 0xFE}).bytes(8), audio}),
         true},
        {"two tags", concat({tag, Id3Builder(2).text("TT2", 0, ascii("Second")).bytes(2), audio}), true},
        {"declared size past the end", Id3Builder().text("TIT2", 0, ascii("abc")).bytes(0, 5000), true},
        {"declared size past the end with audio",
         concat({Id3Builder().text("TIT2", 0, ascii("abc")).bytes(0, 900), audio}), true},
        {"frame past the tag", concat({Id3Builder().bytes(0, 40), ascii("TIT2"), {0, 0, 0x7F, 0xFF, 0, 0}, audio}),
         false},
        {"picture larger than the blocks kept",
         concat({Id3Builder().frame("APIC", pictureFrame(kBlock * (ZvTagFile::kBlockSlots + 1) + 5)).bytes(64), audio,
                 id3v1("After picture")}),
         true},
        {"no sync byte after the tag", concat({tag, Bytes(5000, 0x41)}), true},
        {"RIFF after the tag", concat({tag, riffFile({{"data", concat({Bytes(16, 1), audio})}})}), true},
        {"FLAC after the tag", concat({tag, ascii("fLaC"), Bytes(200, 3)}), true},
        {"ten bytes of header", Id3Builder().bytes(0, 0), false},
        {"ten bytes of audio", Bytes(audio.begin(), audio.begin() + 10), false},
        {"empty", {}, false},
    };
    const std::string folder = freshFolder("reader-parse");
    for (const Case& c : cases) {
        const std::string path = folder + "/case.mp3";
        writeFile(path, c.content);
        const Parsed ours = parsedThroughBlocks(path);
        EXPECT_EQ(ours, parsedByLibrary(path)) << c.name;
        // Both parses found the tags the file holds, not merely nothing alike.
        EXPECT_EQ(ours.frames > 0, c.tagged) << c.name;
    }
}

// Every cut through a file with tags at both ends, and cuts at the block edges of one with a
// tag larger than a block: id3lib meets the end of the file in every part of its parse.
TEST(ZvId3FileReader, CutFilesParseAsTheFileStreamParsesThem)
{
    const std::string folder = freshFolder("reader-cuts");
    const Bytes small = concat({Id3Builder()
                                    .text("TIT2", 1, {0xFF, 0xFE, 'T', 0, 'i', 0})
                                    .frame("PRIV", concat({ascii("Zv/BeatGrid"), {0, 1, 2, 3}}))
                                    .frame("COMM", concat({{0}, ascii("eng"), {0}, ascii("Comment")}))
                                    .bytes(32),
                                mpegFrames(3), id3v1("Cut")});
    // id3lib takes ten bytes for a tag header whatever the file holds: a shorter file leaves
    // the rest of its header unread memory, so the cuts start at ten bytes.
    std::vector<Bytes> files;
    for (std::size_t cut = 10; cut <= small.size(); cut += 3)
        files.emplace_back(small.begin(), small.begin() + long(cut));
    const Bytes large = concat({Id3Builder().frame("APIC", pictureFrame(kBlock * 2)).bytes(16), mpegFrames(2)});
    for (const std::size_t cut : {kBlock - 1, kBlock, kBlock + 1, kBlock * 2 + 9, large.size() - 100})
        files.emplace_back(large.begin(), large.begin() + long(cut));
    const std::string path = folder + "/cut.mp3";
    for (std::size_t i = 0; i < files.size(); ++i) {
        writeFile(path, files[i]);
        ASSERT_EQ(parsedThroughBlocks(path), parsedByLibrary(path))
            << "file " << i << ", " << files[i].size() << " bytes";
    }
}

// Random changes to a tagged file (a fixed series, so a failure repeats): sizes, flags and
// ids that are wrong in every way still parse as the file stream parses them.
TEST(ZvId3FileReader, MutatedFilesParseAsTheFileStreamParsesThem)
{
    const Bytes original = concat({Id3Builder()
                                       .text("TIT2", 0, ascii("Mutated title"))
                                       .text("TPE1", 1, {0xFF, 0xFE, 'A', 0, 'B', 0})
                                       .frame("ETCO", {2, 1, 0, 0, 9, 0, 0, 0})
                                       .bytes(24),
                                   mpegFrames(2), id3v1("Mutated")});
    const std::string path = freshFolder("reader-mutations") + "/mutated.mp3";
    std::mt19937 random(4242);
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes file = original;
        const int changes = 1 + int(random() % 6);
        for (int i = 0; i < changes; ++i) {
            // Most changes land in the ID3v2 tag; some in the ID3v1 tag and the audio.
            const std::size_t at = random() % 4 == 0 ? random() % file.size() : random() % 90;
            file[at] = random() % 3 == 0 ? 0xFF : static_cast<unsigned char>(random());
        }
        writeFile(path, file);
        // id3lib is never given what the check keeps from it (it may crash on those).
        if (!ZvId3TagCheck::checkFile(path).safe)
            continue;
        ++compared;
        ASSERT_EQ(parsedThroughBlocks(path), parsedByLibrary(path)) << "round " << round;
    }
    EXPECT_GT(compared, 200);
}
