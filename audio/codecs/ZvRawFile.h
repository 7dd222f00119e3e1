// The program's own raw sample files: headerless files of samples exactly as they stood in the
// buffer lists that were written, one file per channel (non-interleaved layouts) or one file of
// whole frames. What the raw reader (ZvRawFileDecoder.h) and writer (ZvRawFileEncoder.h) share:
// the layout built from an option dictionary, the file names, the type-6 word scrambling and
// the file handle. Plain functions, safe on any thread, and a file handle used by one thread.
#pragma once

#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>
#include <cstdio>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Codecs {

class ZvDecoderFile;
class ZvEncoder;

// ---- Factories (the codec factories reach the raw files through these)
// A reader opened by the path's extension ("test" 4, "eraw" 6) over the files named
// "<temporary folder>/P<i>_<path>"; null when it does not open.
ZvObjectPtr<ZvDecoderFile> ZvDecoderERawWithPath(const ZvString* path, const ZvDictionary* options);
// A reader of codec type 4 or 6 over the by-type file names; null when it does not open.
ZvObjectPtr<ZvDecoderFile> ZvDecoderERawWithPathAndType(const ZvString* path, int32_t codecType,
                                                        const ZvDictionary* options);
// A writer of codec type 4 or 6 creating the by-type file names; null when it does not open.
ZvObjectPtr<ZvEncoder> ZvEncoderERawWithPath(const ZvString* path, int32_t codecType, const ZvDictionary* options);

// ---- Layout
// The most channels (and so files) a raw layout has.
inline constexpr uint32_t kZvRawMaxChannels = 8;
// Reads and writes report this rate, whatever the samples are.
inline constexpr int32_t kZvRawBitRate = 1411000;

// The option keys one side reads. The tempo and transpose keys are the writer's only (null on
// the reader's side).
struct ZvRawOptionKeys
{
    const ZvString* bigEndian;
    const ZvString* sampleRate;
    const ZvString* sampleSize;
    const ZvString* samplePacked;
    const ZvString* channels;
    const ZvString* sampleUnsigned;
    const ZvString* isFloat;
    const ZvString* isAlignedHigh;
    const ZvString* isNonInterleaved;
    const ZvString* bytesPerSample;
    const ZvString* userValue;
    const ZvString* tempo;
    const ZvString* transpose;
};

// The decoder's and the encoder's keys (made by initializeCodecStatics).
ZvRawOptionKeys rawReaderKeys() noexcept;
ZvRawOptionKeys rawWriterKeys() noexcept;

enum class ZvRawSide
{
    Reader,
    Writer,
};

struct ZvRawLayout
{
    // What streamFormat answers. The reader's bytes per frame counts every channel in every
    // layout; the writer's counts one sample of one file for non-interleaved layouts.
    Audio::ZvStreamDescription description;
    // Bytes of one sample of one channel; 0 when the bit count gives none or a frame's bytes
    // would not fit 32 bits (such a layout is refused by both sides).
    uint32_t sampleBytes;
    // The user value, when the options hold one: the address of the type-6 table.
    bool hasUserValue;
    uint64_t userValue;
    // The writer's stretching, read only for float non-interleaved layouts (else 1.0).
    float tempo;
    float transpose;

    bool isNonInterleaved() const noexcept { return description.isNonInterleaved(); }
    // Bytes of one unit of file I/O: a sample for one file per channel, a frame otherwise.
    uint32_t unitBytes() const noexcept
    {
        return isNonInterleaved() ? sampleBytes : sampleBytes * description.channelsPerFrame;
    }
    // One file per channel for non-interleaved layouts, else one.
    uint32_t fileCount() const noexcept { return isNonInterleaved() ? description.channelsPerFrame : 1; }
};

// The writer's tempo and transpose ranges.
inline constexpr float kZvRawMinimumTempo = 0.7f;
inline constexpr float kZvRawMaximumTempo = 1.3f;
inline constexpr float kZvRawMinimumTranspose = 0.05f;
inline constexpr float kZvRawMaximumTranspose = 2.0f;

// Starting from 44100 Hz, 2 channels, 16 bits: without options signed packed samples; with
// options each key present changes its part (see the two sides' headers).
ZvRawLayout rawLayoutFromOptions(const ZvDictionary* options, const ZvRawOptionKeys& keys, ZvRawSide side);

// ---- File names
// Channel `channel`'s file of a non-interleaved layout opened by type: the path without its
// extension and dot, the channel in decimal and ".raw" ("zvktmp1.raw" gives "zvktmp10.raw");
// a path without an extension keeps all of itself. Null for a null path.
ZvObjectPtr<ZvString> rawChannelPath(const ZvString* path, uint32_t channel);
// Channel `channel`'s file of a reader opened by path: "<temporary folder>/P<i>_<path>". Null
// for a null path or when there is no temporary folder.
ZvObjectPtr<ZvString> rawTemporaryChannelPath(const ZvString* path, uint32_t channel);

// ---- Type 6
// Entries of the caller's table, stored twice (word i + 256 equals word i) so that a run of
// kZvRawScrambleRun entries can start at any entry.
inline constexpr uint32_t kZvRawTableEntries = 256;
inline constexpr uint32_t kZvRawTableWords = 512;
inline constexpr uint32_t kZvRawScrambleRun = 256;

// The table a user value carries: its full 64-bit address; null for 0.
const int32_t* rawTableFromUserValue(uint64_t userValue) noexcept;
// destination[k] = NOT (source[k] XOR table[(firstWord + k) mod 256]) for `count` words, in runs
// of at most 256 words through the vector maths (plain code before it is started). The same
// call restores what it scrambled. `source` may be `destination`. Any thread.
void scrambleRawWords(const int32_t* source, int32_t* destination, uint32_t count, int64_t firstWord,
                      const int32_t* table) noexcept;

// ---- Files
// One open raw file: opened without following links, closed when destroyed. Used by one thread
// at a time; a reader and a writer each have their own handle on the same file.
class ZvRawFileHandle
{
public:
    ZvRawFileHandle() noexcept = default;
    ~ZvRawFileHandle();
    ZvRawFileHandle(const ZvRawFileHandle&) = delete;
    ZvRawFileHandle& operator=(const ZvRawFileHandle&) = delete;

    // "rb" opens an existing file for reading, "w+b" makes the file or empties it. False (the
    // handle stays closed) for a null path, a link, a non-regular file or a failed open.
    bool open(const ZvString* path, const char* mode);
    bool isOpen() const noexcept { return file_ != nullptr; }
    void close() noexcept;

    // Reads up to `units` whole units of `unitBytes` bytes from the position; answers the units
    // read (0 at the end). A unit only partly in the file (a writer is still appending it) is
    // left for a later read: the position stays in front of it.
    uint32_t readUnits(void* destination, uint32_t units, uint32_t unitBytes) noexcept;
    // Appends `units` units and flushes them to the file, so that a reader sees them at once.
    // Answers the whole units written.
    uint32_t writeUnits(const void* source, uint32_t units, uint32_t unitBytes) noexcept;
    // The byte position; -1 when the handle is closed or the position cannot be read.
    int64_t position() const noexcept;
    // Moves to the byte `offset` (past the end is allowed: reads then answer 0).
    bool seek(int64_t offset) noexcept;
    // The file's length in bytes now (a writer may be extending it); -1 when closed.
    int64_t size() const noexcept;
    // Moves to the end; answers the new byte position (-1 on failure).
    int64_t seekToEnd() noexcept;

private:
    std::FILE* file_ = nullptr;
};

} // namespace Zelvora::Codecs
