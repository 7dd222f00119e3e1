// Fuzz target: the ID3v2 tag check, over a file holding the input (as the program reads a
// track) and over the same bytes in memory. Both walks must agree, and what a safe check hands
// on must be whole frames.
#include "audio/tags/ZvId3TagCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using Zelvora::Tags::ZvId3TagCheck;

namespace {

const std::string& scratchPath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string name = std::string(folder && *folder ? folder : "/tmp") + "/Id3TagCheckFuzz_XXXXXX.mp3";
        const int fd = ::mkstemps(&name[0], 4);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return name;
    }();
    return path;
}

void writeScratch(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeScratch(data, size);
    const ZvId3TagCheck fromFile = ZvId3TagCheck::checkFile(scratchPath());
    const ZvId3TagCheck fromBytes = ZvId3TagCheck::checkBytes(data, size);
    if (fromFile.safe != fromBytes.safe || fromFile.hasTag != fromBytes.hasTag ||
        fromFile.tagBytes != fromBytes.tagBytes || fromFile.frames.size() != fromBytes.frames.size() ||
        fromFile.hasV1Tag != fromBytes.hasV1Tag)
        __builtin_trap();
    if (!fromBytes.safe && !fromBytes.frames.empty())
        __builtin_trap();
    for (const ZvId3TagCheck::Frame& frame : fromBytes.frames) {
        const std::size_t header = frame.majorVersion == 2 ? 6 : 10;
        if (frame.bytes.size() < header)
            __builtin_trap();
        std::size_t declared = 0;
        for (std::size_t i = header == 6 ? 3 : 4; i < (header == 6 ? 6 : 8); ++i)
            declared = (declared << 8) | frame.bytes[i];
        if (declared != frame.bytes.size() - header)
            __builtin_trap();
    }
    return 0;
}
