/*
 * Builds audio fixtures by running shell commands, and turns both the ffmpeg tool's decoding and a
 * ZvDecoder's output into plain float vectors that tests can compare. makeAudio synthesizes tones
 * and stores the encoded file in the fixture folder; ffmpegFloats and decodeAll read such a file
 * in two separate ways, and largestDifference measures how far the results lie apart. The service
 * start, folder path, tool lookup and set of finished fixtures are function-local statics, set up
 * on first use and kept until the process ends.
 */
#include "tests/codecs/CodecFixture.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "tests/support/FixtureCache.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

using namespace Zelvora;

namespace CodecFixture {

void startServices()
{
    static const bool started = [] {
        ZvFoundationInitialize();
        return Codecs::initializeCodecStatics();
    }();
    // The assertion leaves just this function, not the calling test. The static keeps the first
    // result, so after a failed start each later call fails here again without a second attempt.
    ASSERT_TRUE(started);
}

const std::string& folder()
{
    static const std::string path = [] {
        std::string made = TestHome::path() + "/fixtures";
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

std::string pathFor(const std::string& name)
{
    return folder() + "/" + name;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

bool haveFfmpeg()
{
    static const bool found = run("command -v ffmpeg >/dev/null 2>&1");
    return found;
}

std::string makeAudio(const std::string& name, double seconds, int rate, int channels,
                      const std::string& outputArguments)
{
    // Keyed by path alone: a second call with the same name gets the existing file whatever its
    // other arguments are, so one name must stand for one recipe.
    static std::set<std::string> made;
    const std::string path = pathFor(name);
    if (made.count(path))
        return path;
    static const char* tones[] = {"0.5*sin(2*PI*440*t)", "0.3*sin(2*PI*660*t+1)", "0.2*sin(2*PI*220*t)",
                                  "0.2*sin(2*PI*330*t)", "0.2*sin(2*PI*550*t)", "0.2*sin(2*PI*770*t)"};
    std::string expressions;
    // A bar separates the channels' expressions. Each channel passes its own index to random, so
    // the noise, at most 0.025 either way, differs between channels. A seventh channel takes the
    // first tone again.
    for (int c = 0; c < channels; ++c) {
        if (c)
            expressions += "|";
        expressions += std::string(tones[c % 6]) + "+0.05*(random(" + std::to_string(c) + ")-0.5)";
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='" + expressions +
                                "':s=" + std::to_string(rate) + ":d=" + duration + "\" " + outputArguments;
    // The name's extension is part of the recipe: ffmpeg picks the container by it.
    const std::string recipe = command + " *" + std::filesystem::path(name).extension().string();
    // The recipe leaves out the output path, which the callback appends for whatever location it
    // is handed. A failed command is not entered in the set, so a later call tries again.
    if (!FixtureCache::made(recipe, path, [&](const std::string& out) { return run(command + " '" + out + "'"); }))
        return std::string();
    made.insert(path);
    return path;
}

std::vector<float> ffmpegFloats(const std::string& path)
{
    const std::string out = path + ".f32";
    std::vector<float> samples;
    if (!run("ffmpeg -nostdin -v error -y -i '" + path + "' -f f32le -c:a pcm_f32le '" + out + "'"))
        return samples;
    const std::vector<unsigned char> bytes = readBytes(out);
    // Four bytes make one sample and a trailing partial one is dropped. The bytes are copied
    // unconverted, which needs a little-endian host.
    samples.resize(bytes.size() / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    std::filesystem::remove(out);
    return samples;
}

std::string writeBytes(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = pathFor(name);
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
}

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string truncatedCopy(const std::string& path, const std::string& name, std::size_t bytes)
{
    std::vector<unsigned char> data = readBytes(path);
    data.resize(std::min(bytes, data.size()));
    return writeBytes(name, data);
}

ZvObjectPtr<ZvString> string(const std::string& utf8)
{
    return ZvString::stringWithUTF8String(utf8.c_str());
}

ZvObjectPtr<ZvDictionary> numberOptions(
    std::initializer_list<std::pair<ZvString*, ZvObjectPtr<ZvNumber>>> entries)
{
    ZvObjectPtr<ZvMutableDictionary> options = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(entries.size()));
    for (const auto& [key, value] : entries)
        options->setObjectForKey(value.get(), key);
    return options;
}

ZvObjectPtr<ZvDictionary> playerOptions(int32_t id)
{
    ZvObjectPtr<ZvNumber> number = ZvNumber::numberWithInt(id);
    return ZvDictionary::dictionaryWithObjectForKey(number.get(), Codecs::ZvDecoderPlayerId);
}

std::vector<float> decodeAll(Codecs::ZvDecoder* decoder, uint32_t framesPerRead, uint64_t limit)
{
    std::vector<float> samples;
    Audio::ZvStreamDescription description{};
    decoder->streamFormat(&description);
    EXPECT_EQ(description.formatFlags & Audio::kZvFormatFlagIsNonInterleaved, 0u);
    EXPECT_EQ(description.bitsPerChannel, 32u);
    ZvObjectPtr<Audio::ZvAudioBuffers> buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, framesPerRead);
    if (!buffers)
        return samples;
    const uint32_t perPacket = std::max(decoder->framesPerPacket(), 1u);
    // Decoders are asked in packets: 4096 frames at 1152 per packet make 3. At least one is
    // requested even when a packet is larger than the read.
    const uint32_t packets = std::max(framesPerRead / perPacket, 1u);
    uint64_t total = 0;
    Audio::ZvBufferList* list = buffers->bufferList();
    const uint32_t fullBytes = list->buffers[0].byteSize;
    while (total < limit) {
        // The last read of a limited run gets a shorter buffer: decoders never fill more.
        const uint64_t left = limit - total;
        // With a limit of 10000 and reads of 4096, the third round has 1808 frames left and offers
        // just that many. The full size is put back after the call for the next round.
        if (left < framesPerRead)
            list->buffers[0].byteSize = uint32_t(left) * description.bytesPerFrame;
        const uint32_t got = decoder->read(packets, list, 0);
        list->buffers[0].byteSize = fullBytes;
        if (got == 0)
            break;
        EXPECT_LE(got, framesPerRead);
        const float* data = static_cast<const float*>(buffers->bufferList()->buffers[0].data);
        samples.insert(samples.end(), data, data + std::size_t(got) * description.channelsPerFrame);
        total += got;
    }
    return samples;
}

float largestDifference(const std::vector<float>& a, std::size_t aStart, const std::vector<float>& b,
                        std::size_t bStart, std::size_t count)
{
    float largest = 0.0f;
    // Stops at whichever vector ends first; a start beyond either end compares nothing and answers
    // 0.
    for (std::size_t i = 0; i < count && aStart + i < a.size() && bStart + i < b.size(); ++i)
        largest = std::max(largest, std::fabs(a[aStart + i] - b[bStart + i]));
    return largest;
}

} // namespace CodecFixture
