/*
 * Checks that the libsndfile decoder gives the same samples as ffmpeg, counts frames exactly and
 * refuses input it cannot handle. Test audio comes from makeAudio, is opened through the fixture's
 * open or through a factory, and is drained by decodeAll into interleaved floats that can be
 * compared one by one. The decoder keeps one frame position shared by read, seek and decodeAll, so
 * the order of calls inside a test matters.
 */
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvDecoderSndFile.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "tests/codecs/CodecFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using namespace CodecFixture;

namespace {

class ZvDecoderSndFileTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServices(); }
    void SetUp() override { CODEC_REQUIRE_FFMPEG(); }

    // The owning pointer takes over the reference from alloc and init. A refused file comes back
    // as an empty pointer, so callers test the result before using it; the temporary string lives
    // until init has returned.
    static ZvObjectPtr<ZvDecoderSndFile> open(const std::string& path, const ZvDictionary* options = nullptr)
    {
        return ZvObjectPtr<ZvDecoderSndFile>::adopt(ZvDecoderSndFile::alloc()->initWithPath(string(path).get(), options));
    }

    static std::string stereoWav() { return makeAudio("tone16.wav", 1.0, 44100, 2, "-c:a pcm_s16le"); }
};

} // namespace

TEST_F(ZvDecoderSndFileTest, ReadsEveryContainerLikeFfmpeg)
{
    struct Case
    {
        const char* name;
        const char* arguments;
        int channels;
        int32_t codecType;
    };
    const Case cases[] = {
        {"tone16.wav", "-c:a pcm_s16le", 2, kZvCodecWav},
        // Wider samples go into the extensible WAVE header.
        {"tone24.wav", "-c:a pcm_s24le", 2, kZvCodecWavex},
        {"tonefloat.wav", "-c:a pcm_f32le", 2, kZvCodecWavex},
        {"mono8.wav", "-c:a pcm_u8", 1, kZvCodecWav},
        {"tone.aiff", "-c:a pcm_s16be", 2, kZvCodecAiff},
        {"tone.au", "-c:a pcm_s16be", 2, kZvCodecAu},
        {"tone.w64", "-c:a pcm_s16le", 2, kZvCodecW64},
        {"tone.caf", "-c:a pcm_s16le", 2, kZvCodecCaf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeAudio(c.name, 1.0, 44100, c.channels, c.arguments);
        ASSERT_FALSE(path.empty());
        ZvObjectPtr<ZvDecoderSndFile> decoder = open(path);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->codecType(), c.codecType);
        Audio::ZvStreamDescription description{};
        EXPECT_EQ(decoder->streamFormat(&description), &description);
        // The output format is 32-bit float whatever the file stores: 4 bytes per channel, so 8
        // per stereo frame and 4 for mono8.wav, with one frame per packet.
        EXPECT_EQ(description, (Audio::ZvStreamDescription{44100, Audio::kZvFormatLinearPcm, 0x09,
                                                           4u * c.channels, 1, 4u * c.channels,
                                                           uint32_t(c.channels), 32, 0}));
        EXPECT_EQ(decoder->framesPerPacket(), 1u);
        // The same figure is expected for 8-bit mono and 24-bit stereo, so it does not follow the
        // file's own layout.
        EXPECT_EQ(decoder->bitRate(), 1411000);
        EXPECT_EQ(decoder->frameCount(), 44100);
        EXPECT_EQ(decoder->exactFrameCount(), 44100);
        const std::vector<float> expected = ffmpegFloats(path);
        const std::vector<float> ours = decodeAll(decoder.get());
        EXPECT_EQ(ours.size(), expected.size());
        // Zero tolerance works because 8-, 16- and 24-bit integers and 32-bit floats fit a float
        // without rounding, given the same power-of-two scale on both sides.
        EXPECT_EQ(largestDifference(ours, 0, expected, 0, expected.size()), 0.0f);
        EXPECT_EQ(decoder->position(), 44100);

        // The same file opened by its codec type.
        ZvObjectPtr<ZvDecoderSndFile> typed = ZvObjectPtr<ZvDecoderSndFile>::adopt(
            ZvDecoderSndFile::alloc()->initWithPathAndType(string(path).get(), c.codecType, nullptr));
        ASSERT_TRUE(typed);
        EXPECT_EQ(typed->frameCount(), 44100);
    }
}

TEST_F(ZvDecoderSndFileTest, AReadNeverOverrunsTheBuffer)
{
    ZvObjectPtr<ZvDecoderSndFile> decoder = open(stereoWav());
    ASSERT_TRUE(decoder);
    Audio::ZvStreamDescription description{};
    decoder->streamFormat(&description);
    ZvObjectPtr<Audio::ZvAudioBuffers> buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, 512);
    // 512 frames of 2 channels at 4 bytes make 4096 bytes. The read below asks for 100000 frames
    // and must stop at the 512 that fit.
    ASSERT_EQ(buffers->bufferList()->buffers[0].byteSize, 4096u);
    EXPECT_EQ(decoder->read(100000, buffers->bufferList(), 0), 512u);
    EXPECT_EQ(decoder->read(3, buffers->bufferList(), 0), 3u);
    EXPECT_EQ(decoder->position(), 515);
    EXPECT_EQ(decoder->read(1, nullptr, 0), 0u);
}

TEST_F(ZvDecoderSndFileTest, SeeksExactlyAndClampsNegativeFrames)
{
    const std::string path = stereoWav();
    ZvObjectPtr<ZvDecoderSndFile> decoder = open(path);
    ASSERT_TRUE(decoder);
    const std::vector<float> plain = decodeAll(decoder.get());
    // The first two targets lie behind the current position and the third ahead of it, at the last
    // frame, so seeking is tried in both directions.
    for (int64_t target : {int64_t(30000), int64_t(17), int64_t(44099)}) {
        EXPECT_EQ(decoder->seek(target), target);
        EXPECT_EQ(decoder->position(), target);
        // One frame is enough to prove the spot: target 17 must give plain[34] and plain[35], the
        // two channels of that frame.
        const std::vector<float> part = decodeAll(decoder.get(), 1000, 1);
        ASSERT_EQ(part.size(), 2u);
        EXPECT_EQ(part[0], plain[std::size_t(target) * 2]);
        EXPECT_EQ(part[1], plain[std::size_t(target) * 2 + 1]);
    }
    // A negative target lands on frame 0 and reports 0, while one past the end yields -1, so a
    // caller can detect the second case but not the first.
    EXPECT_EQ(decoder->seek(-100), 0);
    EXPECT_EQ(decoder->position(), 0);
    EXPECT_EQ(decoder->seekToEnd(), 44100);
    EXPECT_EQ(decodeAll(decoder.get()).size(), 0u);
    EXPECT_EQ(decoder->seek(50000), -1); // past the end: refused
}

TEST_F(ZvDecoderSndFileTest, HeaderlessFilesFollowTheOptions)
{
    // 24-bit big-endian mono at 22050 Hz, written by ffmpeg as headerless PCM.
    const std::string path = makeAudio("mono24be.raw", 0.5, 22050, 1, "-c:a pcm_s24be -f s24be");
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(open(path)); // without options libsndfile cannot tell the layout
    // Without a header these four values have to supply the layout. The sample size also decides
    // the frame count, since it sets how many bytes make a frame: 3 here, for 11025 frames in half
    // a second.
    ZvObjectPtr<ZvDictionary> options = numberOptions({{ZvDecoderSampleRate, ZvNumber::numberWithInt(22050)},
                                                       {ZvDecoderChannels, ZvNumber::numberWithInt(1)},
                                                       {ZvDecoderBigEndian, ZvNumber::numberWithBool(true)},
                                                       {ZvDecoderSampleSize, ZvNumber::numberWithInt(24)}});
    ZvObjectPtr<ZvDecoderFile> decoder = ZvDecoderFile::decoderFileWithType(string(path).get(), kZvCodecRawPcm,
                                                                           options.get());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->codecType(), kZvCodecRawPcm);
    EXPECT_EQ(decoder->frameCount(), 11025);
    Audio::ZvStreamDescription description{};
    decoder->streamFormat(&description);
    EXPECT_EQ(description.sampleRate, 22050u);
    EXPECT_EQ(description.channelsPerFrame, 1u);
    const std::vector<float> ours = decodeAll(decoder.get());
    ASSERT_EQ(ours.size(), 11025u);
    // Compared with the same samples read as a WAV of known layout.
    const std::string wav = makeAudio("mono24be.wav", 0.5, 22050, 1, "-c:a pcm_s24le");
    // The WAV holds the same tone little-endian, so equal samples show that the byte order option
    // was applied. The temporary decoder lives to the end of the statement, long enough for
    // decodeAll.
    EXPECT_EQ(largestDifference(ours, 0, decodeAll(open(wav).get()), 0, ours.size()), 0.0f);
}

TEST_F(ZvDecoderSndFileTest, RefusesWhatLibsndfileCannotOpen)
{
    EXPECT_FALSE(open(pathFor("missing.wav")));
    EXPECT_FALSE(open(writeBytes("text.wav", {'h', 'e', 'l', 'l', 'o'})));
    EXPECT_FALSE(ZvDecoderSndFile::alloc()->initWithPathAndType(string(stereoWav()).get(), kZvCodecMp3, nullptr));
    EXPECT_FALSE(ZvDecoderSndFile::alloc()->initWithPathAndType(string(stereoWav()).get(), 4, nullptr));
    EXPECT_FALSE(ZvDecoderSndFile::alloc()->initWithPath(nullptr, nullptr));
}

// Ogg is compressed audio for FFmpeg, also under another name: libsndfile refuses it, the
// path factory falls back to FFmpeg, and a broken Ogg file leaves nothing behind in
// libsndfile (the leak check of the sanitizer build sees that).
TEST_F(ZvDecoderSndFileTest, OggStreamsAreLeftToFfmpeg)
{
    const std::string ogg = makeAudio("vorbis-named.wav", 0.3, 44100, 2, "-c:a libvorbis -f ogg");
    // Guards the next check: open also refuses a missing file, so without this a failed ffmpeg run
    // would pass unnoticed.
    ASSERT_FALSE(readBytes(ogg).empty());
    EXPECT_FALSE(open(ogg));
    ZvObjectPtr<ZvDecoder> decoder = ZvDecoder::decoderWithPath(string(ogg).get(), playerOptions(1).get());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->codecType(), kZvCodecOggVorbis);

    // The cuts break the file off at different depths; 4 bytes hold just the OggS mark that starts
    // a page.
    for (const std::size_t keep : {std::size_t(4), std::size_t(60), std::size_t(300)}) {
        SCOPED_TRACE(keep);
        EXPECT_FALSE(open(truncatedCopy(ogg, "broken-ogg.wav", keep)));
    }
}

TEST_F(ZvDecoderSndFileTest, AFormatOutsideTheTableReportsCodecTypeZero)
{
    const std::string flac = makeAudio("forsndfile.flac", 0.2, 44100, 2, "-c:a flac");
    ZvObjectPtr<ZvDecoderSndFile> decoder = open(flac);
    ASSERT_TRUE(decoder); // libsndfile reads FLAC itself
    // A readable format without a type in the table is still accepted, so 0 here does not mean
    // that opening failed.
    EXPECT_EQ(decoder->codecType(), 0);
}

TEST_F(ZvDecoderSndFileTest, TruncatedFilesGiveFewerFrames)
{
    const std::string path = stereoWav();
    const std::size_t size = readBytes(path).size();
    // Half the size cuts into the samples, while 20 bytes end the WAV right after the id and size
    // of its fmt chunk, before the format fields.
    for (std::size_t keep : {size / 2, std::size_t(100), std::size_t(44), std::size_t(20)}) {
        SCOPED_TRACE(keep);
        ZvObjectPtr<ZvDecoderSndFile> decoder = open(truncatedCopy(path, "cut.wav", keep));
        // Refusing a cut file is as good as reading less of it; what must not happen is a full
        // 88200 samples.
        if (!decoder)
            continue;
        EXPECT_LT(decodeAll(decoder.get()).size(), std::size_t(44100 * 2));
    }
}
