/*
 * Runs the FFmpeg-backed decoder on files that the ffmpeg tool encodes during the test, and takes
 * that tool's own decoding of the same file as the reference. A test makes a file, opens it
 * through the fixture with player options, drains it with decodeAll into interleaved floats and
 * compares these with ffmpegFloats, or with an earlier full decode when only seeking is in
 * question. Further tests cover length estimates, the private copy made of tagged MPEG files,
 * codec frames too big for the FIFO, and damaged input. The table of compressed files is shared:
 * the frame count test picks its rows by index, so their order matters.
 */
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

// Services start once for the whole suite, while the ffmpeg requirement is tested before each
// test, since all of them need the tool to produce their input.
class ZvDecoderFFMPEGTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServices(); }
    void SetUp() override { CODEC_REQUIRE_FFMPEG(); }

    // A failed init leaves the returned pointer empty, which is how the tests detect a refusal.
    // The player id becomes part of the temporary copy's name, so tests that keep two decoders
    // open on the same file give each its own id.
    static ZvObjectPtr<ZvDecoderFFMPEG> open(const std::string& path, int32_t playerId = 1)
    {
        return ZvObjectPtr<ZvDecoderFFMPEG>::adopt(
            ZvDecoderFFMPEG::alloc()->initWithPath(string(path).get(), playerOptions(playerId).get()));
    }
};

// One file to encode, with what the decoder must report and how closely its samples must match.
struct CompressedCase
{
    // The extension also selects the container ffmpeg writes, so the encoder named in the
    // arguments has to fit it.
    const char* name;
    const char* arguments;
    int channels;
    // The expected type follows the stream inside, not the extension: mpeg.wav must report MP3,
    // and the two m4a files report AAC and Apple Lossless.
    int32_t codecType;
    // Largest difference allowed for a single float sample; 0 demands identical values and is used
    // for the lossless codecs.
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
        // Samples come out as interleaved 4-byte floats, so a stereo frame takes 8 bytes and a
        // mono frame 4.
        EXPECT_EQ(description.bytesPerFrame, 4u * c.channels);
        // -1 means that no exact length is known, and this holds even for the FLAC files;
        // frameCount gives the estimate.
        EXPECT_EQ(decoder->exactFrameCount(), -1);

        const std::vector<float> expected = ffmpegFloats(path);
        const std::vector<float> ours = decodeAll(decoder.get());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ours.size(), expected.size());
        EXPECT_LE(largestDifference(ours, 0, expected, 0, expected.size()), c.tolerance);
        // Position counts frames, not samples: 132300 stereo samples would put it at 66150.
        EXPECT_EQ(decoder->position(), int64_t(ours.size() / c.channels));
        // The decoder is at its end here, so the read must answer 0 without needing the null
        // buffer list.
        EXPECT_EQ(decoder->read(1, nullptr, 0), 0u);
    }
}

TEST_F(ZvDecoderFFMPEGTest, SeeksExactlyToAFrame)
{
    // After a jump lossy decoders rebuild their state from a few frames before the target;
    // MP2's rounding dither and AAC's noise substitution cannot be rebuilt exactly, so they get
    // one 16-bit step (and AAC's encoder makes no noise substitution here).
    const CompressedCase cases[] = {
        {"tone.flac", "-c:a flac", 2, kZvCodecFlac, 0.0f},
        {"tone.mp3", "-c:a libmp3lame -b:a 192k", 2, kZvCodecMp3, 1e-6f},
        {"tone.ogg", "-c:a libvorbis -q:a 4", 2, kZvCodecOggVorbis, 1e-6f},
        {"nopns.m4a", "-c:a aac -b:a 160k -aac_pns 0", 2, kZvCodecAac, 1e-4f},
        {"tone.mp2", "-c:a mp2 -b:a 192k", 2, kZvCodecMp2, 1e-4f},
    };
    for (const CompressedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeAudio(c.name, 1.5, 44100, c.channels, c.arguments);
        ASSERT_FALSE(path.empty());
        // The reference is this decoder's own uninterrupted output rather than the tool's, so any
        // difference found below comes from the seek alone.
        ZvObjectPtr<ZvDecoderFFMPEG> whole = open(path);
        ASSERT_TRUE(whole);
        const std::vector<float> plain = decodeAll(whole.get());
        const std::size_t frames = plain.size() / c.channels;

        // The first decoder is still open on the same file, hence the second player id.
        ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path, 2);
        ASSERT_TRUE(decoder);
        // Forwards, backwards, to the start and into the last codec frame.
        for (int64_t target : {int64_t(30000), int64_t(1000), int64_t(0), int64_t(12345), int64_t(frames - 700)}) {
            SCOPED_TRACE(target);
            EXPECT_EQ(decoder->seek(target), target);
            EXPECT_EQ(decoder->position(), target);
            // The last argument caps the run at 600 frames although up to 1000 are asked for per
            // read. After a seek to 30000 the position must therefore be 30600, not 31000. The
            // last target, 700 frames before the end, still leaves enough for a full run.
            const std::vector<float> part = decodeAll(decoder.get(), 1000, 600);
            ASSERT_EQ(part.size(), std::size_t(600 * c.channels));
            // Targets are frames but the vectors hold samples, so frame 30000 of a stereo file
            // starts at index 60000 of the full decode.
            EXPECT_LE(largestDifference(part, 0, plain, std::size_t(target) * c.channels, part.size()), c.tolerance);
            EXPECT_EQ(decoder->position(), target + 600);
        }
        // A target before the start is clamped to frame 0 instead of failing.
        EXPECT_EQ(decoder->seek(-50), 0);
        EXPECT_EQ(decoder->seekToEnd(), decoder->frameCount());
    }
}

TEST_F(ZvDecoderFFMPEGTest, FrameCountsFollowTheStream)
{
    struct Case
    {
        const CompressedCase* file;
        int64_t slack; // how far the estimate may be from the real length
    };
    // The indexes select tone.flac, tone.mp3, tone.ogg and tone.mp2; inserting or moving rows in
    // the shared table changes what is tested here. FLAC and Vorbis must be exact, while the two
    // MPEG files may be off by two codec frames of 1152, that is 2304 frames.
    const Case cases[] = {{&kCompressedCases[0], 0}, {&kCompressedCases[3], 1152 * 2},
                          {&kCompressedCases[4], 0}, {&kCompressedCases[6], 1152 * 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file->name);
        const std::string path = makeAudio(c.file->name, 1.5, 44100, c.file->channels, c.file->arguments);
        ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path);
        ASSERT_TRUE(decoder);
        // Taken before anything is decoded, so it cannot profit from the decoder having already
        // met the end.
        const int64_t estimate = decoder->frameCount();
        const int64_t real = int64_t(decodeAll(decoder.get()).size() / c.file->channels);
        EXPECT_NEAR(double(estimate), double(real), double(c.slack));
        // Decoding the whole file does not turn the estimate into an exact count.
        EXPECT_EQ(decoder->exactFrameCount(), -1);
    }
}

// Covers both sources of the value: MP3 at this sample rate has a fixed frame of 1152 samples per
// channel, whereas Vorbis varies its block size and gets the decoder's fallback.
TEST_F(ZvDecoderFFMPEGTest, FramesPerPacketComesFromTheCodec)
{
    ZvObjectPtr<ZvDecoderFFMPEG> mp3 = open(makeAudio("tone.mp3", 1.5, 44100, 2, "-c:a libmp3lame -b:a 192k"));
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->framesPerPacket(), 1152u);
    ZvObjectPtr<ZvDecoderFFMPEG> vorbis = open(makeAudio("tone.ogg", 1.5, 44100, 2, "-c:a libvorbis -q:a 4"));
    ASSERT_TRUE(vorbis);
    EXPECT_EQ(vorbis->framesPerPacket(), 8192u); // Vorbis reports no fixed frame size
}

TEST_F(ZvDecoderFFMPEGTest, FlacWithoutLengthReportsFileSizeOverFrameBytes)
{
    // Written to a pipe, the encoder cannot go back to fill in the stream's length.
    const std::string source = makeAudio("piped-source.wav", 1.0, 44100, 2, "-c:a pcm_s16le");
    const std::string path = pathFor("piped.flac");
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -i '" + source + "' -c:a flac -f flac pipe:1 > '" + path + "'"));
    ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path);
    ASSERT_TRUE(decoder);
    // With no length in the header, the count is the compressed file size divided by 8, the bytes
    // of one stereo float frame. A file of 80000 bytes would report 10000 frames, which says
    // nothing about its real length.
    EXPECT_EQ(decoder->frameCount(), int64_t(std::filesystem::file_size(path) / 8));
    // The wrong count must not cut decoding short: one second still yields all 44100 stereo
    // frames.
    EXPECT_EQ(decodeAll(decoder.get()).size(), std::size_t(44100 * 2));
}

TEST_F(ZvDecoderFFMPEGTest, RefusesWhatItCannotPlay)
{
    // This is a valid FLAC file, so the refusal is due to its channel count and not to damage.
    const std::string sixChannels = makeAudio("six.flac", 0.5, 44100, 6, "-c:a flac");
    EXPECT_FALSE(open(sixChannels));
    const std::string pcm = makeAudio("pcm.wav", 0.5, 44100, 2, "-c:a pcm_s16le");
    EXPECT_FALSE(open(pcm)); // PCM is libsndfile's, not in the codec map
    const std::string mp3 = makeAudio("tone.mp3", 1.5, 44100, 2, "-c:a libmp3lame -b:a 192k");
    // Options are required.
    EXPECT_FALSE(ZvDecoderFFMPEG::alloc()->initWithPath(string(mp3).get(), nullptr));
    EXPECT_FALSE(open(pathFor("missing.mp3")));
}

TEST_F(ZvDecoderFFMPEGTest, TaggedMpegIsReadFromAPrivateCopyRemovedOnRelease)
{
    // The name holds a space and two non-ASCII letters, to show what the temporary copy's name
    // makes of them.
    const std::string path = makeAudio("Tagged Tïtle\u00e9.mp3", 1.5, 44100, 2,
                                       "-c:a libmp3lame -b:a 192k -id3v2_version 3 -metadata title=Something "
                                       "-metadata artist=Someone");
    ASSERT_FALSE(path.empty());
    ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path, 7);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->temporaryCopyPath());
    const std::string copy = ZvFileManager::fileSystemPath(decoder->temporaryCopyPath());
    ZvObjectPtr<ZvString> folder = ZvFileManager::defaultManager()->temporaryDirectory();
    const std::string temporary = ZvFileManager::fileSystemPath(folder.get());
    // Searching backwards from index 0 can only match at the very start, so this tests that the
    // copy lies inside the temporary folder.
    EXPECT_EQ(copy.rfind(temporary, 0), 0u) << copy;
    const std::string name = std::filesystem::path(copy).filename().string();
    // The space, the ï and the é each become one underscore although the letters take two bytes in
    // UTF-8; then the player id 7 follows between underscores.
    EXPECT_EQ(name.rfind("Tagged_T_tle__7_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".$$$");

    // The copy starts with our own tag, then the audio from behind the file's tag.
    const std::vector<unsigned char> head = readBytes(copy);
    // Must stop the test if it fails, because the comparison and the index below read that many
    // bytes and one more.
    ASSERT_GE(head.size(), ZvDecoderFFMPEG::kCopyHeaderBytes);
    EXPECT_TRUE(std::equal(head.begin(), head.begin() + ZvDecoderFFMPEG::kCopyHeaderBytes,
                           ZvDecoderFFMPEG::kCopyHeader));
    EXPECT_EQ(head[ZvDecoderFFMPEG::kCopyHeaderBytes], 0xFF); // an MPEG frame's sync byte

    const std::vector<float> expected = ffmpegFloats(path);
    ASSERT_FALSE(expected.empty());
    const std::vector<float> ours = decodeAll(decoder.get());
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_LE(largestDifference(ours, 0, expected, 0, expected.size()), 1e-6f);

    // This was the only reference to the decoder, so clearing it releases the object and its copy
    // must vanish with it.
    decoder = nullptr;
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(ZvDecoderFFMPEGTest, LongMpegDecodesWhileItsCopyGrows)
{
    // More than the 2 MiB copied before decoding starts.
    const std::string path = makeAudio("long.mp3", 70.0, 44100, 2, "-c:a libmp3lame -b:a 320k");
    ASSERT_FALSE(path.empty());
    // 70 seconds at 320 kbit/s make about 2.8 million bytes, above the 2597152 required here, so a
    // good part remains to be copied after opening.
    ASSERT_GT(std::filesystem::file_size(path), 2u * 1024 * 1024 + 500000);
    ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path, 3);
    ASSERT_TRUE(decoder);
    const std::string copy = ZvFileManager::fileSystemPath(decoder->temporaryCopyPath());
    // Has to be checked before the first read, while the copy is still partial.
    EXPECT_LT(std::filesystem::file_size(copy), std::filesystem::file_size(path));
    const std::vector<float> expected = ffmpegFloats(path);
    ASSERT_FALSE(expected.empty());
    // Matching the tool to the last sample shows that reads never took the current end of the
    // growing copy for the end of the audio.
    const std::vector<float> ours = decodeAll(decoder.get(), 44100);
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_LE(largestDifference(ours, 0, expected, 0, expected.size()), 1e-6f);
    EXPECT_NEAR(double(decoder->frameCount()), double(ours.size() / 2), 1152.0 * 2);
    // Seeking completes the copy first.
    ZvObjectPtr<ZvDecoderFFMPEG> seeker = open(path, 4);
    ASSERT_TRUE(seeker);
    // 5000 frames before the end is far behind the part copied at opening, so the seek can only
    // succeed once the rest is there.
    const int64_t target = int64_t(ours.size() / 2) - 5000;
    EXPECT_EQ(seeker->seek(target), target);
    const std::vector<float> tail = decodeAll(seeker.get());
    EXPECT_EQ(tail.size(), std::size_t(5000 * 2));
    EXPECT_LE(largestDifference(tail, 0, ours, std::size_t(target) * 2, tail.size()), 1e-6f);
}

TEST_F(ZvDecoderFFMPEGTest, CodecFramesLargerThanTheFifoArriveWhole)
{
    // FLAC blocks of 65535 stereo frames hold more than the FIFO's 384000 bytes. Plain tones:
    // blocks of noise that large compress so little that FFmpeg's own parser gives up on them.
    const std::string path = pathFor("bigblocks.flac");
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*440*t)|"
                    "0.3*sin(2*PI*660*t+1)':s=44100:d=4\" -c:a flac -frame_size 65535 '" + path + "'"));
    const std::vector<float> expected = ffmpegFloats(path);
    ASSERT_EQ(expected.size(), std::size_t(4 * 44100 * 2));
    // 200000 exceeds the file's 176400 frames, 777 spreads one block over 85 reads, and 65535
    // equals the encoder's block size. One block is 65535 × 8 = 524280 bytes of floats.
    for (uint32_t perRead : {200000u, 777u, 65535u}) {
        SCOPED_TRACE(perRead);
        ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(path);
        ASSERT_TRUE(decoder);
        const std::vector<float> ours = decodeAll(decoder.get(), perRead);
        EXPECT_EQ(ours.size(), expected.size());
        EXPECT_EQ(largestDifference(ours, 0, expected, 0, expected.size()), 0.0f);
    }
}

TEST_F(ZvDecoderFFMPEGTest, BrokenFilesGiveNullOrFewerFrames)
{
    const std::string mp3 = makeAudio("tone.mp3", 1.5, 44100, 2, "-c:a libmp3lame -b:a 192k");
    const std::string flac = makeAudio("tone.flac", 1.5, 44100, 2, "-c:a flac");
    const std::string ogg = makeAudio("tone.ogg", 1.5, 44100, 2, "-c:a libvorbis -q:a 4");
    const std::string m4a = makeAudio("tone.m4a", 1.5, 44100, 2, "-c:a aac -b:a 160k");
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(5);
    std::vector<unsigned char> noise(200000);
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(random());
    std::vector<unsigned char> zeros(150000, 0);

    struct Case
    {
        std::string path;
        std::size_t wholeFrames;
    };
    // 1.5 seconds at 44100 Hz, the length of each undamaged source.
    const std::size_t full = 66150;
    // The 300 bytes of head.mp3 are less than a single 192 kbit/s frame, which takes 144 × 192000
    // / 44100, or about 626 bytes.
    const Case cases[] = {
        {truncatedCopy(mp3, "half.mp3", readBytes(mp3).size() / 2), full},
        {truncatedCopy(mp3, "head.mp3", 300), full},
        {truncatedCopy(flac, "half.flac", readBytes(flac).size() / 2), full},
        {truncatedCopy(flac, "head.flac", 60), full},
        {truncatedCopy(ogg, "half.ogg", readBytes(ogg).size() / 2), full},
        {truncatedCopy(m4a, "half.m4a", readBytes(m4a).size() / 2), full},
        {writeBytes("noise.mp3", noise), full},
        {writeBytes("noise.flac", noise), full},
        {writeBytes("noise.ogg", noise), full},
        {writeBytes("noise.wma", noise), full},
        {writeBytes("zeros.mp3", zeros), full},
        {writeBytes("empty.mp3", {}), full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ZvObjectPtr<ZvDecoderFFMPEG> decoder = open(c.path);
        // Refusing a damaged file is as good an answer as playing part of it.
        if (!decoder)
            continue;
        // The cap of ten times the full length ends the loop should a decoder keep delivering
        // frames forever; the check below then fails.
        const std::vector<float> samples = decodeAll(decoder.get(), 4096, 10 * full);
        EXPECT_LT(samples.size() / 2, c.wholeFrames);
        // Nothing is compared after this seek: the decoder only has to survive seeking and reading
        // again in a broken file.
        decoder->seek(1000);
        decodeAll(decoder.get(), 4096, 10 * full);
    }
}
