/*
 * Writes known samples through the libsndfile encoder and checks the result by reading it back
 * with the decoder, by looking at the raw bytes or by file size. The round trip follows one path:
 * options choose the layout, the factory makes the encoder, writeAll feeds it floats, and the
 * encoder is released before the file is opened again, because the header is complete only then.
 * The remaining tests cover requests that must be refused without leaving a file, and writes that
 * ask for more frames than the buffer holds.
 */
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/codecs/ZvDecoderSndFile.h"
#include "audio/codecs/ZvEncoder.h"
#include "audio/codecs/ZvEncoderSndFile.h"
#include "audio/dsp/ZvAudioBuffers.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "tests/codecs/CodecFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using namespace CodecFixture;

namespace {

class ZvEncoderTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { startServices(); }

    // A stereo ramp with a different tone per channel, as interleaved floats.
    static std::vector<float> signal(uint32_t frames, uint32_t channels)
    {
        std::vector<float> samples(std::size_t(frames) * channels);
        // Amplitude 0.8 stays inside the range of -1 to 1, so integer formats do not clip. Samples
        // are interleaved: in stereo, frame 10 of channel 1 is sample 21 and holds 0.8 * sin(0.2).
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                samples[std::size_t(i) * channels + c] = 0.8f * std::sin(0.01f * float(i) * float(c + 1));
        return samples;
    }

    // Writes the samples through the encoder in pieces of 1000 frames; answers the frames the
    // writes counted.
    static int64_t writeAll(ZvEncoder* encoder, const std::vector<float>& samples)
    {
        // The channel count comes from the encoder, not from the caller, so the samples must
        // already be interleaved for that layout.
        Audio::ZvStreamDescription description{};
        encoder->streamFormat(&description);
        const uint32_t channels = description.channelsPerFrame;
        ZvObjectPtr<Audio::ZvAudioBuffers> buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, 1000);
        int64_t written = 0;
        const std::size_t frames = samples.size() / channels;
        for (std::size_t at = 0; at < frames; at += 1000) {
            // One buffer of 1000 frames is refilled for each piece. 5000 frames take five full
            // pieces, while the two frames of the AIFF test make one piece with n = 2, which keeps
            // the copy inside the samples.
            const uint32_t n = uint32_t(std::min<std::size_t>(1000, frames - at));
            std::memcpy(buffers->bufferList()->buffers[0].data, samples.data() + at * channels,
                        std::size_t(n) * channels * 4);
            written += encoder->write(buffers->bufferList(), n, 0);
        }
        return written;
    }
};

} // namespace

TEST_F(ZvEncoderTest, SndFileWritesFilesThatReadBack)
{
    struct Case
    {
        const char* name;
        int32_t codecType;
        int bits;         // 0: no sample-size option
        int bigEndian;    // -1: no endianness option
        uint32_t channels;
        uint32_t rate;
        float tolerance;
    };
    // Two steps are 2/128 = 0.015625 for 8 bits. The 32-bit row needs another bound, since two of
    // its steps, about 1e-9, are finer than a float can hold near 0.8, where neighbours lie about
    // 6e-8 apart.
    const Case cases[] = {
        // libsndfile writes floats scaled to the largest positive integer and reads them back
        // divided by the smallest negative one: allow two steps of the sample size.
        {"out16.wav", kZvCodecWav, 0, -1, 2, 44100, 2.0f / 32768},
        {"out24.aiff", kZvCodecAiff, 24, 1, 2, 48000, 2.0f / 8388608},
        {"out8.aiff", kZvCodecAiff, 8, -1, 1, 22050, 2.0f / 128},
        {"out32.aiff", kZvCodecAiff, 32, -1, 2, 44100, 1e-7f},
        {"outle.raw", kZvCodecRawPcm, 16, 0, 2, 44100, 2.0f / 32768},
    };
    const std::vector<float> stereo = signal(5000, 2);
    const std::vector<float> mono = signal(5000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvObjectPtr<ZvMutableDictionary> options = ZvMutableDictionary::dictionaryWithCapacity(4);
        options->setObjectForKey(ZvNumber::numberWithInt(int32_t(c.rate)).get(), ZvEncoderSampleRate);
        options->setObjectForKey(ZvNumber::numberWithInt(int32_t(c.channels)).get(), ZvEncoderChannels);
        // A key left out makes the encoder use its default, which is what out16.wav tests; the
        // markers 0 and -1 do not reach the encoder.
        if (c.bits)
            options->setObjectForKey(ZvNumber::numberWithInt(c.bits).get(), ZvEncoderSampleSize);
        if (c.bigEndian >= 0)
            options->setObjectForKey(ZvNumber::numberWithBool(c.bigEndian == 1).get(), ZvEncoderBigEndian);
        const std::string path = pathFor(c.name);
        {
            ZvObjectPtr<ZvEncoder> encoder = ZvEncoder::encoderWithType(string(path).get(), c.codecType, options.get());
            ASSERT_TRUE(encoder);
            // The factory returns the base type, so the address of the class record shows which
            // encoder it chose.
            EXPECT_EQ(encoder->classInfo(), &ZvEncoderSndFile::classRecord);
            EXPECT_EQ(encoder->codecType(), c.codecType);
            Audio::ZvStreamDescription description{};
            encoder->streamFormat(&description);
            EXPECT_EQ(description, (Audio::ZvStreamDescription{c.rate, Audio::kZvFormatLinearPcm, 0x09, 4 * c.channels,
                                                               1, 4 * c.channels, c.channels, 32, 0}));
            EXPECT_EQ(writeAll(encoder.get(), c.channels == 2 ? stereo : mono), 5000);
        } // released: the file is closed and its header complete

        ZvObjectPtr<ZvMutableDictionary> readOptions = ZvMutableDictionary::dictionaryWithCapacity(4);
        readOptions->setObjectForKey(ZvNumber::numberWithInt(int32_t(c.rate)).get(), ZvDecoderSampleRate);
        readOptions->setObjectForKey(ZvNumber::numberWithInt(int32_t(c.channels)).get(), ZvDecoderChannels);
        readOptions->setObjectForKey(ZvNumber::numberWithInt(c.bits).get(), ZvDecoderSampleSize);
        readOptions->setObjectForKey(ZvNumber::numberWithBool(c.bigEndian == 1).get(), ZvDecoderBigEndian);
        // Only the headerless file needs its layout spelled out. For the others null makes the
        // decoder rely on the header just written, so a wrong header shows up in the checks below.
        ZvObjectPtr<ZvDecoderFile> decoder = ZvDecoderFile::decoderFileWithType(
            string(path).get(), c.codecType, c.codecType == kZvCodecRawPcm ? readOptions.get() : nullptr);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->codecType(), c.codecType);
        EXPECT_EQ(decoder->frameCount(), 5000);
        Audio::ZvStreamDescription read{};
        decoder->streamFormat(&read);
        EXPECT_EQ(read.sampleRate, c.rate);
        const std::vector<float> back = decodeAll(decoder.get());
        const std::vector<float>& sent = c.channels == 2 ? stereo : mono;
        ASSERT_EQ(back.size(), sent.size());
        EXPECT_LE(largestDifference(back, 0, sent, 0, sent.size()), c.tolerance);
    }
}

TEST_F(ZvEncoderTest, AiffOptionsGive24BitBigEndianSamples)
{
    const std::string path = pathFor("layout.aiff");
    {
        ZvObjectPtr<ZvDictionary> options = numberOptions(
            {{ZvEncoderSampleSize, ZvNumber::numberWithInt(24)}, {ZvEncoderBigEndian, ZvNumber::numberWithBool(true)}});
        ZvObjectPtr<ZvEncoder> encoder = ZvEncoder::encoderWithType(string(path).get(), kZvCodecAiff, options.get());
        ASSERT_TRUE(encoder);
        std::vector<float> samples = {0.5f, -0.5f, 0.25f, 0.0f};
        // Four floats make two frames, as the encoder has two channels when no channel option is
        // given.
        EXPECT_EQ(writeAll(encoder.get(), samples), 2);
    }
    const std::vector<unsigned char> bytes = readBytes(path);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FORM");
    // An explicit byte order makes libsndfile write the AIFF-C form.
    const std::string form(bytes.begin() + 8, bytes.begin() + 12);
    EXPECT_TRUE(form == "AIFF" || form == "AIFC") << form;
    // The COMM chunk: 2 channels, 2 frames, 24 bits.
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t comm = text.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    // Offsets count from the chunk id: 4 bytes of id, 4 of size, 2 of channels, 4 of frames, 2 of
    // bits. The fields are big-endian, so the low byte of each is its last: 9, 13 and 15.
    EXPECT_EQ(bytes[comm + 9], 2);
    EXPECT_EQ(bytes[comm + 13], 2);
    EXPECT_EQ(bytes[comm + 15], 24);
    // The sound data ends with the samples, big-endian: 0.5 is 0x400000, -0.5 0xC00000.
    const std::vector<unsigned char> tail(bytes.end() - 12, bytes.end());
    // Four samples of 3 bytes fill the 12. 0.25 scaled by 8388607 is 2097151.75, which rounds to
    // 2097152, or 0x200000.
    EXPECT_EQ(tail, (std::vector<unsigned char>{0x40, 0, 0, 0xC0, 0, 0, 0x20, 0, 0, 0, 0, 0}));
}

TEST_F(ZvEncoderTest, HeaderlessPcmWithoutOptionsIs16BitStereo)
{
    const std::string path = pathFor("plain.raw");
    {
        ZvObjectPtr<ZvEncoder> encoder = ZvEncoder::encoderWithType(string(path).get(), kZvCodecRawPcm, nullptr);
        ASSERT_TRUE(encoder);
        Audio::ZvStreamDescription description{};
        encoder->streamFormat(&description);
        EXPECT_EQ(description.sampleRate, 44100u);
        EXPECT_EQ(description.channelsPerFrame, 2u);
        EXPECT_EQ(writeAll(encoder.get(), signal(3000, 2)), 3000);
    }
    // 3000 frames of 2 channels at 2 bytes give exactly 12000 bytes, so any header would show up
    // here. The encoder has to be released first, so that the file is closed before its size is
    // taken.
    EXPECT_EQ(std::filesystem::file_size(path), 3000u * 2 * 2);
}

TEST_F(ZvEncoderTest, TheFactoryRefusesWhatNothingEncodes)
{
    const std::string path = pathFor("refused.out");
    // The ids share one path, so a file left behind by one refused id would also fail the check
    // for those after it.
    for (int32_t id : {23, 24, 25, 27, 28, 30, 26, 29, 0, 3, 7, 22, 34, 35, -1}) {
        EXPECT_FALSE(ZvEncoder::encoderWithType(string(path).get(), id, nullptr)) << id;
        EXPECT_FALSE(std::filesystem::exists(path)) << id;
    }
    EXPECT_FALSE(ZvEncoder::encoderWithType(nullptr, kZvCodecWav, nullptr));
    // A layout libsndfile rejects, and a folder that does not exist.
    ZvObjectPtr<ZvDictionary> noChannels = numberOptions({{ZvEncoderChannels, ZvNumber::numberWithInt(0)}});
    EXPECT_FALSE(ZvEncoder::encoderWithType(string(path).get(), kZvCodecWav, noChannels.get()));
    EXPECT_FALSE(ZvEncoder::encoderWithType(string(pathFor("no/such/folder.wav")).get(), kZvCodecWav, nullptr));
    // This goes past the factory: the encoder class itself refuses AU, although the decoder reads
    // that type.
    EXPECT_FALSE(ZvEncoderSndFile::alloc()->initWithPath(string(path).get(), kZvCodecAu, nullptr));
    // WAV has no signed 8-bit samples.
    ZvObjectPtr<ZvDictionary> eightBits = numberOptions({{ZvEncoderSampleSize, ZvNumber::numberWithInt(8)}});
    EXPECT_FALSE(ZvEncoder::encoderWithType(string(path).get(), kZvCodecWav, eightBits.get()));
    // Covers the calls since the loop: a rejected layout must not leave an empty file behind at
    // this path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ZvEncoderTest, AWriteNeverReadsPastTheBuffer)
{
    ZvObjectPtr<ZvEncoder> encoder = ZvEncoder::encoderWithType(string(pathFor("short.wav")).get(), kZvCodecWav, nullptr);
    ASSERT_TRUE(encoder);
    Audio::ZvStreamDescription description{};
    encoder->streamFormat(&description);
    ZvObjectPtr<Audio::ZvAudioBuffers> buffers = Audio::ZvAudioBuffers::buffersWithFormat(description, 100);
    // The buffer's 100 frames win over the 5000 asked for, and the return value tells the caller
    // how much was taken. A null list counts as 0 frames.
    EXPECT_EQ(encoder->write(buffers->bufferList(), 5000, 0), 100);
    EXPECT_EQ(encoder->write(nullptr, 5, 0), 0);
}
