#include "audio/tags/ZvId3TagCheck.h"

#include "audio/tags/ZvTagFile.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Zelvora::Tags {

namespace {

constexpr std::size_t kTagHeaderBytes = ZvId3TagCheck::kTagHeaderBytes;
constexpr std::size_t kFooterBytes = 10;
// Tag header flags: the whole tag is unsynchronised; an extended header (in version 2.2 the
// same bit means the tag is compressed) follows the header; a footer ends the tag (2.4).
constexpr unsigned char kTagUnsync = 0x80;
constexpr unsigned char kTagExtendedOrCompressed = 0x40;
constexpr unsigned char kTagFooter = 0x10;
// The second frame-flag byte as id3lib reads it (version 2.3 layout): bit 7 compressed.
// Version 2.4 moved compression to bit 3; both are refused there.
constexpr unsigned char kFrameCompressed = 0x80;
constexpr unsigned char kFrameCompressedV4 = 0x08;
// A synch-safe byte never has its top bit set.
constexpr unsigned char kSynchSafeMask = 0x80;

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

uint32_t synchSafe(const unsigned char* bytes)
{
    return (uint32_t(bytes[0] & 0x7F) << 21) | (uint32_t(bytes[1] & 0x7F) << 14) | (uint32_t(bytes[2] & 0x7F) << 7) |
           uint32_t(bytes[3] & 0x7F);
}

uint32_t bigEndian(const unsigned char* bytes, std::size_t count)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// What id3lib takes for a tag header: "ID3", two version bytes below 0xFF and a synch-safe
// size (a size of 0 included).
bool isTagHeader(const unsigned char* header)
{
    return header[0] == 'I' && header[1] == 'D' && header[2] == '3' && header[3] != 0xFF && header[4] != 0xFF &&
           !((header[6] | header[7] | header[8] | header[9]) & kSynchSafeMask);
}

// The versions id3lib knows by number; anything else is refused rather than guessed at.
bool isKnownVersion(int major, int minor)
{
    return (major == 2 && (minor == 0 || minor == 1)) || (major == 3 && minor == 0) || (major == 4 && minor == 0);
}

// Undoes the tag-wide unsynchronisation: a 0x00 after 0xFF goes.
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

// Walks the frames of one tag body by their headers. A zero byte where a frame would start is
// padding; a frame that runs past the body ends the walk. False for a frame id3lib cannot read
// safely, before anything of it is handed over.
bool walkFrames(const std::vector<unsigned char>& body, int major, int minor, ZvId3TagCheck& result)
{
    const bool shortHeaders = major == 2;
    const std::size_t idBytes = shortHeaders ? 3 : 4;
    const std::size_t sizeBytes = shortHeaders ? 3 : 4;
    const std::size_t headerBytes = shortHeaders ? 6 : 10;
    std::size_t position = 0;
    while (position < body.size() && body[position] != 0) {
        if (body.size() - position < headerBytes)
            break;
        const unsigned char* header = body.data() + position;
        const unsigned char* sizeField = header + idBytes;
        // Version 2.4 sizes are synch-safe; some writers put plain ones there all the same.
        const bool synchSafeSize = major >= 4 && !((sizeField[0] | sizeField[1] | sizeField[2] | sizeField[3]) &
                                                   kSynchSafeMask);
        const uint32_t size = synchSafeSize ? synchSafe(sizeField) : bigEndian(sizeField, sizeBytes);
        if (size > body.size() - position - headerBytes)
            break;
        if (shortHeaders && std::memcmp(header, "CDM", 3) == 0)
            return false;
        if (!shortHeaders) {
            const unsigned char flags = header[9];
            if (flags & kFrameCompressed)
                return false;
            if (major >= 4 && (flags & kFrameCompressedV4))
                return false;
        }
        ZvId3TagCheck::Frame frame;
        frame.majorVersion = major;
        frame.minorVersion = minor;
        frame.bytes.assign(header, header + headerBytes + size);
        if (synchSafeSize)
            for (std::size_t i = 0; i < sizeBytes; ++i)
                frame.bytes[idBytes + i] = static_cast<unsigned char>(size >> (8 * (sizeBytes - 1 - i)));
        assert(frame.bytes.size() == headerBytes + size);
        result.frames.push_back(std::move(frame));
        position += headerBytes + size;
    }
    return true;
}

ZvId3TagCheck checkSource(TagSource& source)
{
    ZvId3TagCheck result;
    const uint64_t length = source.length();
    uint64_t position = 0;
    // One tag after another while each ends where the next begins.
    for (;;) {
        unsigned char header[kTagHeaderBytes];
        if (source.read(position, header, sizeof header) != sizeof header || !isTagHeader(header))
            break;
        if (!result.hasTag) {
            result.hasTag = true;
            result.majorVersion = header[3];
        }
        const unsigned char flags = header[5];
        if (!isKnownVersion(header[3], header[4]) || (flags & kTagExtendedOrCompressed)) {
            result.safe = false;
            break;
        }
        const uint64_t declared = synchSafe(header + 6);
        const uint64_t bodyStart = position + kTagHeaderBytes;
        const uint64_t bodyEnd = std::min(length, bodyStart + declared);
        const uint64_t tagEnd = bodyStart + declared + (header[3] >= 4 && (flags & kTagFooter) ? kFooterBytes : 0);
        std::vector<unsigned char> body(std::size_t(bodyEnd > bodyStart ? bodyEnd - bodyStart : 0));
        body.resize(source.read(bodyStart, body.data(), body.size()));
        if (flags & kTagUnsync)
            body = resynchronised(body);
        if (!walkFrames(body, header[3], header[4], result)) {
            result.safe = false;
            break;
        }
        assert(tagEnd > position);
        result.tagBytes = tagEnd;
        if (tagEnd >= length)
            break;
        position = tagEnd;
    }
    if (!result.safe) {
        result.frames.clear();
        return result;
    }
    if (length >= ZvId3TagCheck::kV1TagBytes && length - ZvId3TagCheck::kV1TagBytes >= result.tagBytes) {
        auto& v1 = result.v1Tag;
        result.hasV1Tag = source.read(length - v1.size(), v1.data(), v1.size()) == v1.size() && v1[0] == 'T' &&
                          v1[1] == 'A' && v1[2] == 'G';
        if (!result.hasV1Tag)
            v1.fill(0);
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
