#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoderFFMPEG.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "tests/codecs/CodecFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using namespace CodecFixture;

namespace {

class ZvDecoderFFMPEGTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServices(); }
    void SetUp() override { CODEC_REQUIRE_FFMPEG(); }

    static ZvObjectPtr<ZvDecoderFFMPEG> open(const std::string& path, int32_t playerId = 1)
    {
        return ZvObjectPtr<ZvDecoderFFMPEG>::adopt(
            ZvDecoderFFMPEG::alloc()->initWithPath(string(path).get(), playerOptions(playerId).get()));
    }
};

struct CompressedCase
{
    const char* name;
    const char* arguments;
    int channels;
    int32_t codecType;
    float tolerance;
};

// Each file is decoded by us and by the ffmpeg tool; the samples must agree.
const CompressedCase kCompressedCases[] = {
    {"tone.flac", "-c:a flac", 2, kZvCodecFlac, 0.0f},
    {"tone24.flac", "-c:a flac -sample_fmt s32", 2, kZvCodecFlac, 0.0f},
    {"mono.flac", "-c:a flac", 1, kZvCodecFlac, 0.0f},
    {"tone.mp3", "-c:a libmp3lame -b:a 192k", 2, kZvCodecMp3, 1e-6f},
    {"tone.ogg", "-c:a libvorbis -q:a 4", 2, kZvCodecOggVorbis, 1e-6f},
    {"tone.m4a", "-c:a aac -b:a 160k", 2, kZvCodecAac, 1e-6f},
    {"tone.mp2", "-c:a mp2 -b:a 192k", 2, kZvCodecMp2, 1e-6f},
    {"tone.wma", "-c:a wmav2 -b:a 128k", 2, kZvCodecWma, 1e-6f},
    {"alac.m4a", "-c:a alac", 2, kZvCodecAppleLossless, 0.0f},
    {"mpeg.wav", "-c:a libmp3lame -b:a 128k", 2, kZvCodecMp3, 1e-6f},
};

} // namespace

TEST_F(ZvDecoderFFMPEGTest, DecodesLikeFfmpegItself)
{
    for (const CompressedCase& c : kCompressedCases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeAudio(c.name, 1.5, 44100, c.channels, c.arguments);
        ASSERT_FALSE(path.empty());
        ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->codecType(), c.codecType);
        Audio::ZvStreamDescription description{};
        decoder->streamFormat(&description);
        EXPECT_EQ(description.sampleRate, 44100u);
        EXPECT_EQ(description.channelsPerFrame, uint32_t(c.channels));
        EXPECT_EQ(description.formatFlags, 0x09u);
        EXPECT_EQ(description.bytesPerFrame, 4u * c.channels);
        EXPECT_EQ(decoder->exactFrameCount(), -1);

        const std::vector<float> expected = ffmpegFloats(path);
        const std::vector<float> ours = decodeAll(decoder.get());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ours.size(), expected.size());
        EXPECT_LE(largestDifference(ours, 0, expected, 0, expected.size()), c.tolerance);
        EXPECT_EQ(decoder->position(), int64_t(ours.size() / c.channels));
        EXPECT_EQ(decoder->read(1, nullptr, 0), 0u);
    }
}
