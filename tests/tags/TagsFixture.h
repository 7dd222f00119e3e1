// Helpers of the tag tests: small audio files made on the spot (MPEG frames, RIFF files with
// an "ID32" chunk), ID3v2 tags built byte by byte, and the outside readers (id3v2, mutagen)
// that check what we write. Every test program sets up the foundation's file manager and the
// codec statics once (see TagsFixture.cpp).
#pragma once

#include "audio/tags/ZvTags.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TagsFixture {

using Bytes = std::vector<unsigned char>;

// A fresh folder for one test's files (under the test process's private home).
std::string freshFolder(const std::string& name);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes ascii(const std::string& text);
// Bytes that differ from block to block, so that a byte from the wrong block shows.
Bytes patterned(std::size_t length);

// `frames` MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each) of silence.
Bytes mpegFrames(int frames = 8);

// An ID3v2 tag built frame by frame. Frame sizes are plain (2.3), synch-safe (2.4) or three
// bytes (2.2, with three-letter ids and no flags).
class Id3Builder
{
public:
    explicit Id3Builder(int major = 3, int minor = 0, unsigned char flags = 0)
        : major_(major), minor_(minor), flags_(flags)
    {
    }
    Id3Builder& frame(const std::string& id, const Bytes& data, uint16_t frameFlags = 0);
    // A text frame: the encoding byte, then the text bytes as given.
    Id3Builder& text(const std::string& id, unsigned char encoding, const Bytes& textBytes);
    Id3Builder& raw(const Bytes& bytes);
    // Header, frames and `padding` zero bytes; `declaredSize` overrides the header's size.
    Bytes bytes(std::size_t padding = 0, int64_t declaredSize = -1) const;

private:
    int major_;
    int minor_;
    unsigned char flags_;
    Bytes body_;
};

// A RIFF/WAVE file: header, a 16-byte "fmt " chunk, then the chunks given (id, data).
Bytes riffFile(const std::vector<std::pair<std::string, Bytes>>& chunks);

// Strings and paths.
Zelvora::ZvObjectPtr<Zelvora::ZvString> str(const std::string& utf8);
std::string utf8(const Zelvora::ZvString* string);
Zelvora::ZvObjectPtr<Zelvora::Tags::ZvTags> openTags(const std::string& path);
Zelvora::ZvObjectPtr<Zelvora::ZvObject> valueOf(Zelvora::Tags::ZvTags* tags, const char* key);
// The value as UTF-8 text ("<null>" for none, a number's display text, data as hex).
std::string describe(const Zelvora::ZvObject* value);

// Runs a shell command and answers its standard output; `status` gets its exit status.
std::string runCommand(const std::string& command, int* status = nullptr);
// True when the program is on the PATH.
bool haveProgram(const std::string& name);
// The frames mutagen reads from the file, one line each, "ID|field|field...", preceded by a
// line "version|2.3.0". Texts are UTF-8, bytes hex.
std::string mutagenDump(const std::string& path);
// What `id3v2 -l` prints for the file.
std::string id3v2List(const std::string& path);

} // namespace TagsFixture
