/*
 * Turns the ten-byte tag header into a count of bytes to skip, then scans what follows for a
 * non-zero byte. One open file serves both steps, and the count reaches the caller only when the
 * scan succeeds.
 */
#include "audio/codecs/ZvId3Prefix.h"

#include <cstdio>
#include <memory>

namespace Zelvora::Codecs {

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

constexpr int kAudioBlocks = 100;
constexpr std::size_t kAudioBlockBytes = 1000;

} // namespace

bool measureId3Prefix(const std::string& fileSystemPath, Id3Prefix& prefix)
{
    prefix = Id3Prefix{};
    if (fileSystemPath.empty())
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileSystemPath.c_str(), "rb"));
    if (!file)
        return false;

    unsigned char header[10] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, file.get());
    uint32_t tagBytes = 0;
    if (got == sizeof header && header[0] == 'I' && header[1] == 'D' && header[2] == '3') {
        // A size byte with its top bit set is no synch-safe size: no tag we can skip.
        if (!((header[6] | header[7] | header[8] | header[9]) & 0x80)) {
            // Each size byte carries seven bits, highest first: 0, 0, 2, 1 give 2 * 128 + 1 = 257,
            // and the ten header bytes added below make 267.
            tagBytes = (uint32_t(header[6]) << 21) | (uint32_t(header[7]) << 14) | (uint32_t(header[8]) << 7) |
                       uint32_t(header[9]);
            tagBytes += 10;
            if (header[3] == 4 && (header[5] & 0x10))
                tagBytes += 10; // a version 4 footer
        }
    }
    // Seeking past the end still succeeds, so a tag longer than the file shows up as an empty
    // first read and answers false.
    if (std::fseek(file.get(), long(tagBytes), SEEK_SET) != 0)
        return false;

    unsigned char block[kAudioBlockBytes];
    for (int i = 0; i < kAudioBlocks; ++i) {
        const std::size_t n = std::fread(block, 1, sizeof block, file.get());
        for (std::size_t j = 0; j < n; ++j)
            if (block[j] != 0) {
                prefix.prependedBytes = tagBytes;
                return true;
            }
        if (n < sizeof block)
            break;
    }
    return false;
}

} // namespace Zelvora::Codecs
