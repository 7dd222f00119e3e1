// ZvTagFile: an audio file opened to read its tags, its bytes fetched in 64 KiB blocks and a
// few blocks kept, so that tag parsers which read, peek and seek a byte at a time cost one
// system call per block instead of several per byte. Owned by the caller for one reading (a
// local of ZvTags::initWithPath); one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Zelvora::Tags {

class ZvTagFile
{
public:
    static constexpr std::size_t kBlockBytes = 65536;
    // The start of the file (the ID3v2 tag), its end (the ID3v1 tag) and room for a tag
    // larger than one block.
    static constexpr std::size_t kBlockSlots = 4;

    ZvTagFile() = default;
    ZvTagFile(const ZvTagFile&) = delete;
    ZvTagFile& operator=(const ZvTagFile&) = delete;

    // Opens the regular file at `fileSystemPath` (UTF-8; a link is followed). False when it
    // is missing, not a regular file or cannot be opened or measured.
    bool open(const std::string& fileSystemPath);
    // A stream reading the regular file at `fileSystemPath` (a link is followed); null for
    // anything else. A FIFO or device is never read, and opening one never waits.
    static std::FILE* openRegularFile(const std::string& fileSystemPath);
    bool isOpen() const noexcept { return file_ != nullptr; }
    // The file's length when it was opened.
    uint64_t length() const noexcept { return length_; }

    // Copies up to `count` bytes from `offset` into `target`; the number copied. Fewer than
    // asked past the end, or where the file could not be read.
    std::size_t read(uint64_t offset, unsigned char* target, std::size_t count);
    // The byte at `offset`, or -1 past the end or where the file could not be read.
    int byteAt(uint64_t offset);

private:
    struct Block
    {
        uint64_t index = UINT64_MAX; // which block of the file; UINT64_MAX for none
        uint64_t lastUse = 0;
        std::unique_ptr<unsigned char[]> bytes; // kBlockBytes, made on first use
        std::size_t count = 0;                  // fewer than kBlockBytes at the end or after a failed read
    };
    struct FileCloser
    {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    // The block of that index, loaded in place of the one used longest ago when missing.
    const Block& block(uint64_t index);

    std::unique_ptr<std::FILE, FileCloser> file_;
    uint64_t length_ = 0;
    uint64_t uses_ = 0;
    std::array<Block, kBlockSlots> blocks_;
    const Block* recent_ = nullptr;
};

} // namespace Zelvora::Tags
