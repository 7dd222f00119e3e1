// Fuzzes the raw sample file reader. The first bytes give the layout options (type 4 or 6,
// channels, bits, interleaving, float, packing, bytes per sample) and a read size; the rest is
// the files' content, shared out between the channel files. Every layout the reader accepts
// reads back exactly the bytes of its files (restored through the table for type 6), never
// more than asked or than the files hold, whatever the options claim.
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvRawFile.h"
#include "audio/codecs/ZvRawFileDecoder.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvBufferList.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/TestHome.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Codecs;

namespace {

constexpr size_t kOptionBytes = 8;
constexpr int32_t kBits[] = {8, 16, 18, 20, 24, 32, 0, 7, 64, -8};
// The most bytes a harness buffer takes: the request may claim far more.
constexpr uint32_t kBufferCap = 1 << 20;

int32_t gTable[kZvRawTableWords];
std::string gFolder;

void writeFile(const std::string& path, const uint8_t* bytes, size_t count)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(count == 0 || std::fwrite(bytes, 1, count, file) == count);
    std::fclose(file);
}

// Options as the bytes choose them; each key present or absent.
ZvObjectPtr<ZvDictionary> optionsFrom(const uint8_t* bytes, bool scrambled)
{
    auto options = ZvMutableDictionary::dictionaryWithCapacity(16);
    auto put = [&](ZvString* key, ZvObjectPtr<ZvNumber> value) { options->setObjectForKey(value.get(), key); };
    const uint8_t flags = bytes[0];
    put(ZvDecoderChannels, ZvNumber::numberWithInt(bytes[1] % 11));
    put(ZvDecoderSampleSize, ZvNumber::numberWithInt(kBits[bytes[2] % std::size(kBits)]));
    if (flags & 0x02)
        put(ZvDecoderIsNonInterleaved, ZvNumber::numberWithBool(true));
    if (flags & 0x04)
        put(ZvDecoderIsFloat, ZvNumber::numberWithBool(true));
    if (flags & 0x08)
        put(ZvDecoderSamplePacked, ZvNumber::numberWithBool((flags & 0x10) != 0));
    if (flags & 0x20) {
        // Small counts, or counts far beyond any sample (shifted into the high bits).
        const int32_t count = int32_t(bytes[3]) << ((bytes[4] & 0x80) ? 20 : 0);
        put(ZvDecoderBytesPerSample, ZvNumber::numberWithInt(count));
    }
    if (flags & 0x40)
        put(ZvDecoderSampleUnsigned, ZvNumber::numberWithBool(true));
    if (flags & 0x80)
        put(ZvDecoderBigEndian, ZvNumber::numberWithBool(true));
    if (scrambled)
        put(ZvDecoderUserValue, ZvNumber::numberWithUnsignedLongLong(reinterpret_cast<uintptr_t>(gTable)));
    return options;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TestHome::setUp();
    std::atexit(TestHome::tearDown);
    FUZZ_CHECK(ZvFoundationInitialize());
    FUZZ_CHECK(initializeCodecStatics());
    Accelerate::initializeAccelerate();
    for (uint32_t i = 0; i < kZvRawTableEntries; ++i)
        gTable[i] = gTable[i + kZvRawTableEntries] = int32_t(0x9E3779B9u * (i + 1));
    gFolder = TestHome::path() + "/raw";
    FUZZ_CHECK(std::system(("mkdir -p '" + gFolder + "'").c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kOptionBytes || size > 65536)
        return 0;
    const bool scrambled = data[0] & 0x01;
    const int32_t type = scrambled ? kZvCodecRawEncrypted : kZvCodecRawTest;
    const auto options = optionsFrom(data, scrambled);
    const uint32_t request = (uint32_t(data[5]) | uint32_t(data[6]) << 8) << (data[7] & 0x0F);
    const uint8_t* content = data + kOptionBytes;
    const size_t contentSize = size - kOptionBytes;

    // Up to 10 channel files, so that refused channel counts find their files too; file i
    // gets every (i+1)-th share of the content, so the files differ in length.
    const std::string path = gFolder + "/f.raw";
    std::vector<std::vector<uint8_t>> files(10);
    for (size_t i = 0; i < files.size(); ++i) {
        const size_t count = contentSize * (i + 1) / files.size();
        files[i].assign(content, content + count);
        writeFile(gFolder + "/f" + std::to_string(i) + ".raw", files[i].data(), files[i].size());
    }
    writeFile(path, content, contentSize);

    const auto pathString = ZvString::stringWithUTF8String(path.c_str());
    auto reader = ZvObjectPtr<ZvDecoderERaw>::adopt(
        ZvDecoderERaw::alloc()->initWithPathAndType(pathString.get(), type, options.get()));
    if (!reader)
        return 0;

    Audio::ZvStreamDescription format{};
    reader->streamFormat(&format);
    const uint32_t fileCount = reader->fileCount();
    FUZZ_CHECK(fileCount >= 1 && fileCount <= kZvRawMaxChannels);
    const bool nonInterleaved = format.isNonInterleaved();
    FUZZ_CHECK(fileCount == (nonInterleaved ? format.channelsPerFrame : 1));
    const uint64_t unitBytes = nonInterleaved ? format.bytesPerFrame / format.channelsPerFrame : format.bytesPerFrame;
    FUZZ_CHECK(unitBytes > 0);
    if (scrambled)
        FUZZ_CHECK(unitBytes % 4 == 0);

    // The content each file holds, as the reader must give it back.
    std::vector<const std::vector<uint8_t>*> expected(fileCount);
    std::vector<uint8_t> whole(content, content + contentSize);
    for (uint32_t i = 0; i < fileCount; ++i)
        expected[i] = nonInterleaved ? &files[i] : &whole;
    uint64_t frames = UINT64_MAX;
    for (uint32_t i = 0; i < fileCount; ++i)
        frames = std::min<uint64_t>(frames, expected[i]->size() / unitBytes);
    FUZZ_CHECK(uint64_t(reader->frameCount()) == frames);

    const uint32_t room = uint32_t(std::min<uint64_t>(uint64_t(request) * unitBytes, kBufferCap));
    std::vector<std::vector<uint8_t>> buffers(fileCount, std::vector<uint8_t>(room));
    std::vector<uint8_t> listBytes(Audio::ZvBufferList::byteSizeFor(fileCount));
    auto* list = reinterpret_cast<Audio::ZvBufferList*>(listBytes.data());
    list->count = fileCount;

    uint64_t done = 0;
    for (int step = 0; step < 64; ++step) {
        for (uint32_t i = 0; i < fileCount; ++i)
            list->buffers[i] = {1, room, buffers[i].data()};
        const uint32_t got = reader->read(request, list, 0);
        FUZZ_CHECK(got <= request && uint64_t(got) * unitBytes <= room);
        FUZZ_CHECK(done + got <= frames);
        for (uint32_t i = 0; i < fileCount; ++i) {
            const uint8_t* file = expected[i]->data() + done * unitBytes;
            const size_t bytes = size_t(got) * unitBytes;
            if (!scrambled) {
                FUZZ_CHECK(bytes == 0 || std::memcmp(buffers[i].data(), file, bytes) == 0);
                continue;
            }
            for (size_t word = 0; word < bytes / 4; ++word) {
                int32_t stored;
                int32_t restored;
                std::memcpy(&stored, file + 4 * word, 4);
                std::memcpy(&restored, buffers[i].data() + 4 * word, 4);
                const uint64_t position = done * unitBytes / 4 + word;
                FUZZ_CHECK(restored == ~(stored ^ gTable[position % kZvRawTableEntries]));
            }
        }
        done += got;
        FUZZ_CHECK(uint64_t(reader->position()) == done);
        if (got == 0)
            break;
    }
    if (request > 0 && room >= unitBytes * std::min<uint64_t>(request, 1))
        FUZZ_CHECK(done == frames || done >= 64 * uint64_t(std::min<uint64_t>(request, room / unitBytes)));
    FUZZ_CHECK(reader->seek(-5) == 0 && reader->position() == 0);
    return 0;
}
