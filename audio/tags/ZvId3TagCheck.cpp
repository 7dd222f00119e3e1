#include "audio/tags/ZvId3TagCheck.h"

#include "audio/tags/ZvTagFile.h"

#include <id3/readers.h>
#include <id3/tag.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Zelvora::Tags {

namespace {

constexpr std::size_t kTagHeaderBytes = 10;
// Tag header flags: the whole tag is unsynchronised; an extended header (in version 2.2 the
// same bit means the tag is compressed) follows the header.
constexpr unsigned char kTagUnsync = 0x80;
constexpr unsigned char kTagExtendedOrCompressed = 0x40;
// The second frame-flag byte as id3lib reads it (version 2.3 layout): bit 7 compressed.
// Version 2.4 moved compression to bit 3; both are refused there.
constexpr unsigned char kFrameCompressed = 0x80;
constexpr unsigned char kFrameCompressedV4 = 0x08;

// Where the tag's bytes come from: a file read through its kept blocks, or memory.
class TagSource
{
public:
    virtual ~TagSource() = default;
    // Up to `count` bytes from `offset` into `target`; the number read.
    virtual std::size_t read(uint64_t offset, unsigned char* target, std::size_t count) = 0;
    virtual uint64_t length() const = 0;
};

class FileSource final : public TagSource
{
public:
    explicit FileSource(ZvTagFile& file) : file_(file) {}
    std::size_t read(uint64_t offset, unsigned char* target, std::size_t count) override
    {
        return file_.read(offset, target, count);
    }
    uint64_t length() const override { return file_.length(); }

private:
    ZvTagFile& file_;
};

class MemorySource final : public TagSource
{
public:
    MemorySource(const unsigned char* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
    std::size_t read(uint64_t offset, unsigned char* target, std::size_t count) override
    {
        if (offset >= length_)
            return 0;
        const std::size_t n = std::min<std::size_t>(count, length_ - offset);
        std::copy_n(bytes_ + offset, n, target);
        return n;
    }
    uint64_t length() const override { return length_; }

private:
    const unsigned char* bytes_;
    std::size_t length_;
};

// The versions id3lib knows by number; anything else is refused rather than guessed at.
bool specForVersion(int major, int minor, ID3_V2Spec& spec)
{
    if (major == 2 && minor == 0)
        spec = ID3V2_2_0;
    else if (major == 2 && minor == 1)
        spec = ID3V2_2_1;
    else if (major == 3 && minor == 0)
        spec = ID3V2_3_0;
    else if (major == 4 && minor == 0)
        spec = ID3V2_4_0;
    else
        return false;
    return true;
}

// Undoes the tag-wide unsynchronisation the way id3lib's reader does: a 0x00 after 0xFF goes.
std::vector<unsigned char> resynchronised(const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        out.push_back(body[i]);
        if (body[i] == 0xFF && i + 1 < body.size() && body[i + 1] == 0x00)
            ++i;
    }
    return out;
}

// Walks the frames of one tag body with id3lib's own frame parser, in the same steps as its
// tag reader: a frame that parses to nothing ends the walk, a zero byte is padding. Because
// each step is id3lib's, the walk lands on the same frame starts id3lib will, and every
// frame header is looked at before id3lib reads the frame.
bool framesAreSafe(const std::vector<unsigned char>& body, int major, ID3_V2Spec spec, ZvId3TagCheck& result)
{
    ID3_MemoryReader reader(body.data(), ID3_Reader::size_type(body.size()));
    while (!reader.atEnd() && reader.peekChar() != '\0') {
        const std::size_t start = reader.getCur();
        if (major >= 3 && start + kTagHeaderBytes <= body.size()) {
            const unsigned char flags = body[start + 9];
            if (flags & kFrameCompressed)
                return false;
            if (major >= 4 && (flags & kFrameCompressedV4))
                return false;
        }
        ID3_Frame frame;
        frame.SetSpec(spec);
        frame.Parse(reader);
        // A version 2.2.1 meta frame holds compressed frames.
        if (frame.GetID() == ID3FID_METACOMPRESSION)
            return false;
        if (const ID3_Field* encoding = frame.GetField(ID3FN_TEXTENC)) {
            const uint32_t value = encoding->Get();
            if (value == ID3TE_UTF16BE || value == ID3TE_UTF8)
                result.rewritable = false;
        }
        if (reader.getCur() <= start)
            break;
    }
    return true;
}

ZvId3TagCheck checkSource(TagSource& source)
{
    ZvId3TagCheck result;
    uint64_t position = 0;
    // id3lib reads one tag after another while each ends where the next begins.
    for (;;) {
        unsigned char header[kTagHeaderBytes];
        if (source.read(position, header, sizeof header) != sizeof header || ID3_IsTagHeader(header) <= 0)
            break;
        if (!result.hasTag) {
            result.hasTag = true;
            result.majorVersion = header[3];
        }
        ID3_V2Spec spec = ID3V2_UNKNOWN;
        if (!specForVersion(header[3], header[4], spec) || (header[5] & kTagExtendedOrCompressed)) {
            result.safe = false;
            break;
        }
        const uint64_t declared = (uint64_t(header[6] & 0x7F) << 21) | (uint64_t(header[7] & 0x7F) << 14) |
                                  (uint64_t(header[8] & 0x7F) << 7) | uint64_t(header[9] & 0x7F);
        const uint64_t bodyStart = position + kTagHeaderBytes;
        const uint64_t bodyEnd = std::min(source.length(), bodyStart + declared);
        std::vector<unsigned char> body(std::size_t(bodyEnd > bodyStart ? bodyEnd - bodyStart : 0));
        body.resize(source.read(bodyStart, body.data(), body.size()));
        if (header[5] & kTagUnsync)
            body = resynchronised(body);
        if (!framesAreSafe(body, header[3], spec, result)) {
            result.safe = false;
            break;
        }
        if (bodyEnd >= source.length() || bodyEnd <= position)
            break;
        position = bodyEnd;
    }
    return result;
}

} // namespace

ZvId3TagCheck ZvId3TagCheck::checkFile(const std::string& fileSystemPath)
{
    ZvTagFile file;
    if (!file.open(fileSystemPath))
        return {};
    return checkTagFile(file);
}

ZvId3TagCheck ZvId3TagCheck::checkTagFile(ZvTagFile& file)
{
    if (!file.isOpen() || file.length() == 0)
        return {};
    FileSource source(file);
    return checkSource(source);
}

ZvId3TagCheck ZvId3TagCheck::checkBytes(const unsigned char* bytes, std::size_t length)
{
    if (!bytes)
        return {};
    MemorySource source(bytes, length);
    return checkSource(source);
}

} // namespace Zelvora::Tags
