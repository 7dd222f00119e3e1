// FFmpeg's libraries are loaded by the first compressed file a process opens, not at start-up,
// and a process that cannot load them still runs: only its compressed files do not open. Each
// test needs a process of its own (as CTest runs them), in which nothing has opened a
// compressed file yet.
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoder.h"
#include "audio/codecs/ZvFFmpegLibrary.h"
#include "foundation/ZvConsoleLog.h"
#include "tests/codecs/CodecFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using namespace CodecFixture;

namespace {

// Set in the child process of the test without libraries: the MP3 and WAV files it opens.
constexpr char kMp3Variable[] = "TORVEX_TEST_FFMPEG_MP3";
constexpr char kWavVariable[] = "TORVEX_TEST_FFMPEG_WAV";

// Whether a file of that name is mapped into this process.
bool mapped(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + fileName) != std::string::npos)
            return true;
    return false;
}

ZvObjectPtr<ZvDecoder> openWithFactory(const std::string& path)
{
    return ZvDecoder::decoderWithPath(string(path).get(), playerOptions(1).get());
}

class ZvFFmpegLibraryTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServices(); }
};

} // namespace

TEST_F(ZvFFmpegLibraryTest, LoadsWithTheFirstCompressedFile)
{
    CODEC_REQUIRE_FFMPEG();
    const std::string mp3 = makeAudio("tone.mp3", 1.5, 44100, 2, "-c:a libmp3lame -b:a 192k");
    const std::string wav = makeAudio("pcm.wav", 0.5, 44100, 2, "-c:a pcm_s16le");
    ASSERT_FALSE(mp3.empty());
    ASSERT_FALSE(wav.empty());
    EXPECT_FALSE(mapped(ZvFFmpegLibrary::kFormatLibrary)) << "loaded with the codec statics";
    // PCM is libsndfile's: it needs no FFmpeg.
    EXPECT_TRUE(openWithFactory(wav));
    EXPECT_FALSE(mapped(ZvFFmpegLibrary::kFormatLibrary)) << "loaded by a PCM file";

    ZvObjectPtr<ZvDecoder> decoder = openWithFactory(mp3);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(mapped(ZvFFmpegLibrary::kFormatLibrary));
    const std::vector<float> expected = ffmpegFloats(mp3);
    ASSERT_FALSE(expected.empty());
    const std::vector<float> ours = decodeAll(decoder.get());
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_LE(largestDifference(ours, 0, expected, 0, expected.size()), 1e-6f);
}

// The test runs itself again with a damaged libavformat found first (an empty file under its
// name), as on a system where FFmpeg's libraries are missing or broken.
TEST_F(ZvFFmpegLibraryTest, CompressedFilesDoNotOpenWithoutTheLibraries)
{
    const char* mp3 = std::getenv(kMp3Variable);
    const char* wav = std::getenv(kWavVariable);
    if (mp3 && wav) {
        // The console log goes to standard output, where the parent reads it.
        ZvConsoleLogEnabled = true;
        EXPECT_FALSE(openWithFactory(mp3));
        EXPECT_FALSE(ZvDecoder::canOpenPath(string(mp3).get(), playerOptions(1).get()));
        EXPECT_FALSE(ZvDecoderFile::decoderFileWithType(string(mp3).get(), kZvCodecMp3, playerOptions(2).get()));
        ZvObjectPtr<ZvDecoder> pcm = openWithFactory(wav);
        ASSERT_TRUE(pcm);
        EXPECT_GT(pcm->frameCount(), 0);
        return;
    }

    CODEC_REQUIRE_FFMPEG();
    const std::string mp3Path = makeAudio("tone.mp3", 1.5, 44100, 2, "-c:a libmp3lame -b:a 192k");
    const std::string wavPath = makeAudio("pcm.wav", 0.5, 44100, 2, "-c:a pcm_s16le");
    ASSERT_FALSE(mp3Path.empty());
    ASSERT_FALSE(wavPath.empty());
    const std::string libraries = pathFor("broken-libraries");
    std::filesystem::create_directories(libraries);
    std::ofstream(libraries + "/" + ZvFFmpegLibrary::kFormatLibrary).flush();

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = "LD_LIBRARY_PATH='" + libraries + "' " + kMp3Variable + "='" + mp3Path + "' " +
                                kWavVariable + "='" + wavPath + "' '" + self + "' --gtest_filter=" +
                                test->test_suite_name() + "." + test->name() + " 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string output;
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, child))
        output.append(buffer, read);
    const int status = pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    // The log names the library that failed, once.
    const std::string named = libraries + "/" + ZvFFmpegLibrary::kFormatLibrary;
    const std::size_t first = output.find(named);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(named, first + 1), std::string::npos) << output;
}
