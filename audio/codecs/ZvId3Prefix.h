// What the FFmpeg decoder needs to know of an MPEG audio file's ID3v2 tag before it makes its
// temporary copy: how many bytes of tag come before the audio, and whether audio follows at
// all. The tag reader (audio/tags) sits above this layer, so the decoder measures the tag
// itself, by the same rules the tag reader applies to such files. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Zelvora::Codecs {

struct Id3Prefix
{
    // The bytes in front of the audio: the ID3v2 tag with its header (and footer), or 0.
    uint32_t prependedBytes = 0;
};

// Reads the file's first ten bytes: an "ID3" header gives the tag's synch-safe size plus its
// header (and footer). Then the audio counts as present when any of the first 100 blocks of
// 1000 bytes after the tag holds a byte other than zero. False when the file cannot be read
// or holds no such byte.
bool measureId3Prefix(const std::string& fileSystemPath, Id3Prefix& prefix);

} // namespace Zelvora::Codecs
