// The check a file's ID3v2 tags pass before id3lib is let near them. id3lib's reader crashes
// or overwrites its own stack on some tags (any compressed frame: its inflate writes a 64-bit
// length into a 32-bit one), so ZvTags walks the tags first, frame by frame, exactly as
// id3lib will, and links only files that walk cleanly. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Zelvora::Tags {

class ZvTagFile;

struct ZvId3TagCheck
{
    // False when a tag holds something id3lib cannot read safely: a compressed frame (or a
    // version 2.2.1 compressed meta frame), an extended header, or a version id3lib does not
    // know. A file that cannot be read is safe: id3lib finds nothing in it either.
    bool safe = true;
    // The file begins with an ID3v2 tag.
    bool hasTag = false;
    // The first tag's major version (2, 3, 4, ...); 0 without a tag.
    int32_t majorVersion = 0;
    // False when a frame's text is UTF-16BE or UTF-8: id3lib reads such text but writes it
    // back garbled, so a tag holding one must not be rewritten by id3lib.
    bool rewritable = true;

    // Walks the ID3v2 tags at the start of the file at `fileSystemPath` (UTF-8).
    static ZvId3TagCheck checkFile(const std::string& fileSystemPath);
    // The same walk over a file already open, whose kept blocks id3lib then reads from.
    static ZvId3TagCheck checkTagFile(ZvTagFile& file);
    // The same walk over bytes already in memory (the start of a file, or all of it).
    static ZvId3TagCheck checkBytes(const unsigned char* bytes, std::size_t length);
};

} // namespace Zelvora::Tags
