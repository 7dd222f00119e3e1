/*
 * Checks which decoder class the factories choose for a path or a codec type, by comparing the
 * created object's class name with an expected one or with "null". The input comes from ffmpeg,
 * partly under misleading names or with damaged contents, so that choosing by extension, by type
 * and by content can be told apart. byPath goes through the path factory, decoderFileWithType
 * takes the type id, and the last test holds canOpenPath to the answer the path factory gives for
 * the same file. Player options are passed nearly throughout, because FFmpeg's files do not open
 * without them.
 */
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvDecoderFFMPEG.h"
#include "audio/codecs/ZvDecoderSndFile.h"
#include "audio/codecs/ZvEncoder.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "tests/codecs/CodecFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using namespace CodecFixture;

namespace {

// Starts the services once for the suite and requires ffmpeg before each test.
class ZvDecoderFactoryTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServices(); }
    void SetUp() override { CODEC_REQUIRE_FFMPEG(); }

    // A missing object reads as "null", so a refusal can stand in the tables beside class names
    // and the string comparison gets a real string either way.
    static const char* classOf(const ZvObject* object) { return object ? object->classInfo()->className : "null"; }

    // The result is the base decoder type, so callers see the choice only through classOf.
    static ZvObjectPtr<ZvDecoder> byPath(const std::string& path, int32_t playerId = 1)
    {
        return ZvDecoder::decoderWithPath(string(path).get(), playerOptions(playerId).get());
    }
};

} // namespace

TEST_F(ZvDecoderFactoryTest, ChoosesByExtension)
{
    // 0.3 seconds are enough here, since only the class of the decoder is examined and no samples
    // are read.
    const std::string wav = makeAudio("factory.wav", 0.3, 44100, 2, "-c:a pcm_s16le");
    const std::string mp3 = makeAudio("factory.mp3", 0.3, 44100, 2, "-c:a libmp3lame");
    const std::string flac = makeAudio("factory.flac", 0.3, 44100, 2, "-c:a flac");
    const std::string ogg = makeAudio("factory.ogg", 0.3, 44100, 2, "-c:a libvorbis");
    const std::string aiff = makeAudio("factory.aiff", 0.3, 44100, 2, "-c:a pcm_s16be");
    // AAC in a RIFF file: libsndfile refuses it, FFmpeg reads it.
    const std::string mpegWav = makeAudio("factoryaac.wav", 0.3, 44100, 2, "-c:a aac");
    const std::string upper = pathFor("FACTORY.WAV");
    // Overwriting is needed because copy_file throws when the target is already there, for
    // instance from an earlier run.
    std::filesystem::copy_file(wav, upper, std::filesystem::copy_options::overwrite_existing);
    const std::string upperMpeg = pathFor("FACTORYMPEG.WAV");
    std::filesystem::copy_file(mpegWav, upperMpeg, std::filesystem::copy_options::overwrite_existing);
    // This copy and the .xyz one hold a perfectly good WAV; their null results show that the path
    // factory does not look into a file whose extension it does not know.
    const std::string noExtension = pathFor("factory");
    std::filesystem::copy_file(wav, noExtension, std::filesystem::copy_options::overwrite_existing);
    const std::string unknown = pathFor("factory.xyz");
    std::filesystem::copy_file(wav, unknown, std::filesystem::copy_options::overwrite_existing);
    // An MP3 extension never reaches libsndfile, whatever the file holds.
    const std::string wavAsMp3 = pathFor("pcm.mp3");
    std::filesystem::copy_file(wav, wavAsMp3, std::filesystem::copy_options::overwrite_existing);

    // The WAV names have two candidates: PCM stays with libsndfile, and AAC falls through to
    // FFmpeg, in upper case too. For pcm.mp3 only FFmpeg is asked, and as it does not take PCM the
    // answer is null.
    const std::pair<std::string, const char*> rows[] = {
        {wav, "ZvDecoderSndFile"},         {upper, "ZvDecoderSndFile"},        {aiff, "ZvDecoderSndFile"},
        {mpegWav, "ZvDecoderFFMPEG"},      {upperMpeg, "ZvDecoderFFMPEG"},     {mp3, "ZvDecoderFFMPEG"},
        {flac, "ZvDecoderFFMPEG"},         {ogg, "ZvDecoderFFMPEG"},           {noExtension, "null"},
        {unknown, "null"},                 {wavAsMp3, "null"},                 {pathFor("missing.mp3"), "null"},
        {pathFor("track.cda"), "null"},
    };
    for (const auto& [path, expected] : rows)
        EXPECT_STREQ(classOf(byPath(path).get()), expected) << path;
    EXPECT_FALSE(ZvDecoder::decoderWithPath(nullptr, playerOptions(1).get()));
}

TEST_F(ZvDecoderFactoryTest, RawExtensionGoesToLibsndfileOnly)
{
    // A headerless file named by path: libsndfile needs its type to read it, and no other
    // decoder is tried.
    const std::string raw = makeAudio("factory.raw", 0.3, 44100, 2, "-c:a pcm_s16le -f s16le");
    // Null options and an empty dictionary must give the same refusal; otherwise the second check
    // would show that the dictionary's presence matters.
    EXPECT_FALSE(ZvDecoder::decoderWithPath(string(raw).get(), nullptr));
    ZvObjectPtr<ZvDictionary> empty = ZvDictionary::dictionary();
    EXPECT_FALSE(ZvDecoder::decoderWithPath(string(raw).get(), empty.get()));
    // By its codec type the same file opens with the default layout.
    ZvObjectPtr<ZvDecoderFile> decoder = ZvDecoderFile::decoderFileWithType(string(raw).get(), kZvCodecRawPcm, empty.get());
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(classOf(decoder.get()), "ZvDecoderSndFile");
    // 0.3 × 44100 = 13230 frames. The file has no header, so this count only comes out if the
    // default layout matches the 4 bytes of a 16-bit stereo frame.
    EXPECT_EQ(decoder->frameCount(), 13230);
}

TEST_F(ZvDecoderFactoryTest, ChoosesByCodecType)
{
    const std::string wav = makeAudio("factory.wav", 0.3, 44100, 2, "-c:a pcm_s16le");
    const std::string mp3 = makeAudio("factory.mp3", 0.3, 44100, 2, "-c:a libmp3lame");
    const std::string m4a = makeAudio("factory.m4a", 0.3, 44100, 2, "-c:a aac");
    struct Case
    {
        int32_t codecType;
        // Points at one of the strings above, which must outlive the table.
        const std::string* path;
        const char* expected;
    };
    const Case cases[] = {
        {kZvCodecWav, &wav, "ZvDecoderSndFile"},
        {kZvCodecAiff, &wav, "ZvDecoderSndFile"}, // libsndfile reads the file's own header
        {kZvCodecMp3, &mp3, "ZvDecoderFFMPEG"},
        {kZvCodecFlac, &mp3, "ZvDecoderFFMPEG"},  // FFmpeg ignores the id and opens by content
        {kZvCodecOggVorbis, &mp3, "ZvDecoderFFMPEG"},
        {kZvCodecWma, &mp3, "ZvDecoderFFMPEG"},
        {kZvCodecMp3, &wav, "null"},              // PCM is not in FFmpeg's codec map
        {kZvCodecWav, &m4a, "null"},              // libsndfile has no AAC
        {kZvCodecMusepack, &mp3, "null"},
        {kZvCodecShorten, &mp3, "null"},
        {kZvCodecTrueAudio, &mp3, "null"},
        {kZvCodecWavPack, &mp3, "null"},
        {kZvCodecAudioCd, &mp3, "null"},
        {kZvCodecUnknown, &wav, "null"},
        {35, &wav, "null"},
    };
    for (const Case& c : cases) {
        ZvObjectPtr<ZvDecoderFile> decoder =
            ZvDecoderFile::decoderFileWithType(string(*c.path).get(), c.codecType, playerOptions(1).get());
        EXPECT_STREQ(classOf(decoder.get()), c.expected) << c.codecType << " " << *c.path;
    }
    // A null path is refused before the type matters, even with a type that opens files.
    EXPECT_FALSE(ZvDecoderFile::decoderFileWithType(nullptr, kZvCodecWav, nullptr));
}

// Both raw types use a .raw name in these tests, but kZvCodecRawTest leads to the ERaw classes
// whereas kZvCodecRawPcm leads to libsndfile.
TEST_F(ZvDecoderFactoryTest, RawSampleFilesComeFromTheirOwnFactories)
{
    const std::string path = pathFor("zvktmp9.raw");
    ZvObjectPtr<ZvDictionary> writeOptions = numberOptions({{ZvEncoderIsFloat, ZvNumber::numberWithBool(true)},
                                                            {ZvEncoderIsNonInterleaved, ZvNumber::numberWithBool(true)}});
    ZvObjectPtr<ZvEncoder> encoder = ZvEncoder::encoderWithType(string(path).get(), kZvCodecRawTest, writeOptions.get());
    ASSERT_TRUE(encoder);
    EXPECT_STREQ(classOf(encoder.get()), "ZvEncoderERaw");
    // The same two layout flags the encoder was given, under the decoder's own keys.
    ZvObjectPtr<ZvDictionary> readOptions = numberOptions({{ZvDecoderIsFloat, ZvNumber::numberWithBool(true)},
                                                           {ZvDecoderIsNonInterleaved, ZvNumber::numberWithBool(true)}});
    // The encoder is still alive and has been given no samples, so this shows only that the
    // decoder can be created on its file and reports its type.
    ZvObjectPtr<ZvDecoderFile> decoder =
        ZvDecoderFile::decoderFileWithType(string(path).get(), kZvCodecRawTest, readOptions.get());
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(classOf(decoder.get()), "ZvDecoderERaw");
    EXPECT_EQ(decoder->codecType(), kZvCodecRawTest);
}

TEST_F(ZvDecoderFactoryTest, RandomBytesWithAudioExtensionsGiveNullOrFewerFrames)
{
    // The fixed seed keeps the bytes, and so each decoder's reaction, the same from run to run.
    std::mt19937 random(11);
    std::vector<unsigned char> noise(100000);
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(random());
    for (const char* name : {"noise.wav", "noise.aiff", "noise.au", "noise.mp3", "noise.flac", "noise.ogg",
                             "noise.m4a", "noise.wma", "noise.mp2", "noise.caf"}) {
        SCOPED_TRACE(name);
        ZvObjectPtr<ZvDecoder> decoder = byPath(writeBytes(name, noise));
        // Null is an accepted outcome for noise; only a decoder that does open is examined
        // further.
        if (!decoder)
            continue;
        // Compares samples with bytes: 100000 bytes of noise must give fewer than 100000 samples.
        // The large frame limit only keeps an endless decoder from hanging the test.
        EXPECT_LT(decodeAll(decoder.get(), 4096, 10000000).size(), noise.size());
    }
    // A truncated WAV through the factory.
    const std::string wav = makeAudio("factory.wav", 0.3, 44100, 2, "-c:a pcm_s16le");
    ZvObjectPtr<ZvDecoder> cut = byPath(truncatedCopy(wav, "cut.wav", readBytes(wav).size() / 3));
    // Unlike noise, a WAV cut to a third keeps its header and must open, then deliver less than
    // the 26460 samples of the whole file.
    ASSERT_TRUE(cut);
    EXPECT_LT(decodeAll(cut.get()).size(), std::size_t(13230 * 2));
}

TEST_F(ZvDecoderFactoryTest, TheCheckWithoutACopyAnswersAsTheFactory)
{
    const std::string wav = makeAudio("check.wav", 0.5, 44100, 2, "-c:a pcm_s16le");
    const std::string mp3 = makeAudio("check.mp3", 1.5, 44100, 2, "-c:a libmp3lame -b:a 192k");
    // Differs from the other files in rate, channel count and its ID3 tag, so the check also meets
    // a tagged file that is not 44100 Hz stereo.
    const std::string tagged = makeAudio("checktagged.mp3", 1.5, 48000, 1,
                                         "-c:a libmp3lame -id3v2_version 3 -metadata title=Something");
    const std::string flac = makeAudio("check.flac", 0.5, 44100, 2, "-c:a flac");
    const std::string ogg = makeAudio("check.ogg", 0.5, 44100, 2, "-c:a libvorbis");
    const std::string m4a = makeAudio("check.m4a", 0.5, 44100, 2, "-c:a aac");
    const std::string aacWav = makeAudio("checkaac.wav", 0.5, 44100, 2, "-c:a aac");
    const std::string six = makeAudio("checksix.flac", 0.5, 44100, 6, "-c:a flac");
    const std::string wavAsMp3 = pathFor("checkpcm.mp3");
    std::filesystem::copy_file(wav, wavAsMp3, std::filesystem::copy_options::overwrite_existing);
    std::mt19937 random(17);
    std::vector<unsigned char> noise(120000);
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(random());
    // A tag FFmpeg does not take for one (its version byte) that looks like an MPEG transport
    // stream to it, in front of MPEG audio: only the audio behind the tag opens.
    const std::vector<unsigned char> packet = [] {
        // 188 bytes starting with 0x47 is the packet form of an MPEG transport stream, and the
        // next two bytes mark it as a null packet, which carries no content.
        std::vector<unsigned char> bytes(188, 0);
        bytes[0] = 0x47;
        bytes[1] = 0x1F;
        bytes[2] = 0xFF;
        bytes[3] = 0x10;
        return bytes;
    }();
    // 300 packets, 56400 bytes. ID3 stores a size with 7 bits in each byte, so the header below
    // ends in 3, 56 and 80: 3 × 16384 + 56 × 128 + 80 = 56400.
    constexpr uint32_t kTagBytes = 188 * 300;
    std::vector<unsigned char> damaged = {'I', 'D', '3', 0xFF, 0, 0, 0, (kTagBytes >> 14) & 0x7F,
                                          (kTagBytes >> 7) & 0x7F, kTagBytes & 0x7F};
    // The packets fill the announced size exactly, so the MP3 data begins where a reader skipping
    // the tag lands, at byte 56410.
    for (int i = 0; i < 300; ++i)
        damaged.insert(damaged.end(), packet.begin(), packet.end());
    const std::vector<unsigned char> audio = readBytes(mp3);
    damaged.insert(damaged.end(), audio.begin(), audio.end());
    // A tag with nothing behind it.
    std::vector<unsigned char> tagOnly = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x0F, 0x68};
    // The size bytes 0x0F and 0x68 mean 15 × 128 + 104 = 2024. With the 10-byte header and 4000
    // zeros after the tag the file has 6034 bytes, none of them MPEG audio.
    tagOnly.resize(tagOnly.size() + 2024 + 4000, 0);

    // For asTheFactory rows the outcome itself is left open, as with noise and very short heads,
    // and only the agreement of both calls is required.
    enum class Answer { yes, no, asTheFactory };
    // The damaged bytes appear under two names with opposite answers: as .mp3 the audio behind the
    // tag is found, as .m4a it is not. Changing how tags are skipped for one extension must keep
    // this difference.
    const std::pair<std::string, Answer> rows[] = {
        {wav, Answer::yes},
        {mp3, Answer::yes},
        {tagged, Answer::yes},
        {flac, Answer::yes},
        {ogg, Answer::yes},
        {m4a, Answer::yes},
        {aacWav, Answer::yes},
        {six, Answer::no},
        {wavAsMp3, Answer::no},
        {writeBytes("checktagonly.mp3", tagOnly), Answer::no},
        {writeBytes("checkempty.mp3", {}), Answer::no},
        {writeBytes("checkzeros.mp3", std::vector<unsigned char>(150000, 0)), Answer::no},
        {writeBytes("checkdamaged.mp3", damaged), Answer::yes},
        {writeBytes("checkdamaged.m4a", damaged), Answer::no},
        {truncatedCopy(mp3, "checkhead.mp3", 300), Answer::asTheFactory},
        {truncatedCopy(flac, "checkhead.flac", 60), Answer::asTheFactory},
        {writeBytes("checknoise.mp3", noise), Answer::asTheFactory},
        {writeBytes("checknoise.wav", noise), Answer::asTheFactory},
        {writeBytes("checknoise.flac", noise), Answer::asTheFactory},
        {writeBytes("checknoise.ogg", noise), Answer::asTheFactory},
        {writeBytes("checknoise.m4a", noise), Answer::asTheFactory},
        {pathFor("checkmissing.mp3"), Answer::no},
        {pathFor("checkmissing.wav"), Answer::no},
        {pathFor("check.xyz"), Answer::no},
    };
    for (const auto& [path, answer] : rows) {
        SCOPED_TRACE(path);
        // The decoder is a temporary that is released at the end of this statement, so it is gone
        // before the check below runs.
        const bool factory = bool(byPath(path));
        if (answer != Answer::asTheFactory) {
            // Fixing the factory's answer as well keeps a row from passing when both calls are
            // wrong in the same way.
            EXPECT_EQ(factory, answer == Answer::yes) << "the factory";
        }
        // Any change to what the factory accepts has to be made in the check too, or one of these
        // rows disagrees.
        EXPECT_EQ(ZvDecoder::canOpenPath(string(path).get(), playerOptions(20).get()), factory);
    }
    EXPECT_FALSE(ZvDecoder::canOpenPath(nullptr, playerOptions(20).get()));
    // FFmpeg's files need the options the factory needs.
    EXPECT_FALSE(ZvDecoder::canOpenPath(string(mp3).get(), nullptr));
}
