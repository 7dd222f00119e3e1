// Fuzz target: an MP3 file holding the input opened for its tags as the program opens it (the
// tag check, then id3lib reading the frames one by one), every key read, then one value
// written and the file opened again.
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/tags/ZvId3TagCheck.h"
#include "audio/tags/ZvId3TagReader.h"
#include "audio/tags/ZvTags.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvString.h"
#include "tests/fuzz/FuzzScratchFile.h"

#include <id3/tag.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Tags;

namespace {

const char* const kKeys[] = {
    "tagTitle",      "tagArtist",    "tagBpm",         "tagYear",     "tagAlbum",       "tagComposer",
    "tagCopyright",  "tagFileOwner", "tagPublisher",   "tagBand",     "tagPartInSet",   "tagVersion",
    "tagGenre",      "tagLyrics",    "tagComment",     "tagMood",     "tagAutoCue",     "tagReplayGain",
    "tagISRC",       "tagBeatGrid",  "tagTrackLength", "tagBeatGridSamplerate", "tagTrackGrouping",
    "tagPlayCount",  "tagRating",    "tagPngPicture",  "tagJpgPicture", "tagTrackTotal", "tagTrackNumber",
};

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!ZvFoundationInitialize() || !Codecs::initializeCodecStatics())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The frames of the bytes themselves, then the file as the program opens it.
    {
        const ZvId3TagCheck check = ZvId3TagCheck::checkBytes(data, size);
        ID3_Tag tag;
        ZvId3TagReader::read(check, tag);
    }
    writeFuzzScratch(data, size);
    ZvObjectPtr<ZvString> path = text(fuzzScratchPath().c_str());
    auto tags = ZvTags::tagsWithPath(path.get());
    if (!tags)
        return 0;
    for (const char* key : kKeys)
        (void)tags->tagForKey(text(key).get());
    (void)tags->prependedBytes();
    // A write keeps every byte after the tags.
    const uint32_t audioStart = tags->prependedBytes();
    if (!tags->setTag(text("Fuzzed title").get(), text("tagTitle").get()))
        return 0;
    tags.reset();
    std::FILE* file = std::fopen(fuzzScratchPath().c_str(), "rb");
    if (!file)
        __builtin_trap();
    std::string written;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        written.append(buffer, n);
    std::fclose(file);
    if (written.size() < 10 || written.compare(0, 3, "ID3") != 0)
        __builtin_trap();
    const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(written[i])); };
    const uint32_t newStart = 10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
    if (audioStart > size || newStart > written.size() ||
        written.compare(newStart, std::string::npos, reinterpret_cast<const char*>(data) + audioStart,
                        size - audioStart) != 0)
        __builtin_trap();
    // What was written opens again.
    (void)ZvTags::tagsWithPath(path.get());
    return 0;
}
