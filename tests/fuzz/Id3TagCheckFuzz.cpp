// Fuzz target: the ID3v2 tag check, over a file holding the input (as the program reads a
// track) and over the same bytes in memory. Both walks must agree, and what a safe check hands
// on must be whole frames.
#include "audio/tags/ZvId3TagCheck.h"
#include "tests/fuzz/FuzzScratchFile.h"

#include <cstdint>

using Zelvora::Tags::ZvId3TagCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeFuzzScratch(data, size);
    const ZvId3TagCheck fromFile = ZvId3TagCheck::checkFile(fuzzScratchPath());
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
