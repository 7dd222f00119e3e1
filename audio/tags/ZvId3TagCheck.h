// The check a file's ID3v2 tags pass before id3lib is let near them. id3lib's own walk through
// a tag crashes or grows without end on some tags (a compressed frame: its inflate writes a
// 64-bit length into a 32-bit one; a version 2.2.1 compressed meta frame: its parse loop never
// ends), and where it goes on after a frame depends on how that frame's fields parsed. So the
// walk is ours, from the tag and frame headers alone: it measures the tags, refuses what id3lib
// cannot read safely and hands each frame over on its own (ZvId3TagReader parses them one by
// one). Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelvora::Tags {

class ZvTagFile;

struct ZvId3TagCheck
{
    static constexpr std::size_t kTagHeaderBytes = 10;
    static constexpr std::size_t kV1TagBytes = 128;

    // One frame as the walk found it: header and data, resynchronised when its tag was, the
    // size in its header written as a plain big-endian number (the form id3lib reads).
    struct Frame
    {
        int32_t majorVersion = 0;
        int32_t minorVersion = 0;
        std::vector<unsigned char> bytes;
    };

    // False when a tag holds something id3lib cannot read safely: a compressed frame (or a
    // version 2.2.1 compressed meta frame), an extended header, or a version id3lib does not
    // know. Nothing is handed over then. A file that cannot be read is safe: it holds nothing.
    bool safe = true;
    // The file begins with an ID3v2 tag.
    bool hasTag = false;
    // The first tag's major version (2, 3, 4, ...); 0 without a tag.
    int32_t majorVersion = 0;
    // The bytes the tags at the start take by their headers (each tag's header, body and
    // footer, one tag after another); 0 without a tag. Everything from here on is the audio.
    // May exceed the file's length when a header claims more than the file holds.
    uint64_t tagBytes = 0;
    // Every frame of those tags, in order, each checked. Empty when not safe.
    std::vector<Frame> frames;
    // The last 128 bytes of the file when they are an ID3v1 tag after the ID3v2 tags.
    bool hasV1Tag = false;
    std::array<unsigned char, kV1TagBytes> v1Tag{};

    // Walks the tags of the file at `fileSystemPath` (UTF-8; regular files only).
    static ZvId3TagCheck checkFile(const std::string& fileSystemPath);
    // The same walk over a file already open.
    static ZvId3TagCheck checkTagFile(ZvTagFile& file);
    // The same walk over bytes in memory (the whole file).
    static ZvId3TagCheck checkBytes(const unsigned char* bytes, std::size_t length);
};

} // namespace Zelvora::Tags
