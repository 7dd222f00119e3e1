// ZvId3FileReader: id3lib's reader over a ZvTagFile, so that id3lib parses a file's tags from
// the blocks kept in memory rather than through a file stream it seeks once or twice per
// byte. Borrows the file; made and used by ZvTags on one thread while it links a tag.
#pragma once

#include "audio/tags/ZvTagFile.h"

#include <id3/reader.h>

namespace Zelvora::Tags {

// id3lib's own file reader is a std::ifstream, and what it finds in a broken file depends on
// that stream's manners: a read that comes up short, or a look at the byte past the end
// followed by asking the position, leaves the stream failed for good, at position -1, ending
// every later read and seek. This reader keeps exactly those manners, so id3lib finds in
// every file, whole or broken, what it found reading the file itself.
class ZvId3FileReader final : public ID3_Reader
{
public:
    explicit ZvId3FileReader(ZvTagFile& file) noexcept : file_(file) {}
    ZvId3FileReader(const ZvId3FileReader&) = delete;
    ZvId3FileReader& operator=(const ZvId3FileReader&) = delete;

    void close() override {}
    pos_type getBeg() override { return 0; }
    pos_type getEnd() override;
    pos_type getCur() override;
    pos_type setCur(pos_type pos) override;
    int_type peekChar() override;
    using ID3_Reader::readChars;
    size_type readChars(char_type buf[], size_type len) override;

private:
    // False, and failed from then on, once the stream has met its end or failed.
    bool usable() noexcept;

    ZvTagFile& file_;
    uint64_t position_ = 0;
    bool metEnd_ = false;
    bool failed_ = false;
};

} // namespace Zelvora::Tags
