// The stretchers' sound must not change when their inner loops are rewritten for speed: each
// case below runs a stretcher on a fixed stereo signal and compares its output with output
// recorded in tests/dsp/fixtures (every 16th sample of every step). Differences at the level
// of float rounding are allowed (transforms and maths libraries round differently on other
// processors); a changed decision anywhere in the spectral steps shows as far more than that.
//
// When the sound changes on purpose, record the fixtures again by running this test with
// TORVEX_RECORD_STRETCH_OUTPUT=1 (the run writes them and fails, so it cannot pass unnoticed).
#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvTimeStretch.h"
#include "tests/support/AllocationHook.h"
#include "tests/support/QuietStringConcat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Audio;
using namespace Zelvora::Dsp;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr std::size_t kDecimation = 16;
constexpr int kSteps = 40;
// Far above what rounding does to a signal of this level, far below a changed peak region.
constexpr float kTolerance = 5e-5f;

ZvStreamDescription stereo()
{
    return {kRate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | kZvFormatFlagIsNonInterleaved, 4, 1, 4, kChannels, 32, 0};
}

// Partials with a slow tremolo, a little noise, and a struck tone every 0.3 s, each channel a
// little different so that the stereo coupling has something to decide. Made by recurrences
// so that it does not depend on the maths library beyond the first phasor of each partial.
class MusicSource : public ZvDspDelegate
{
public:
    MusicSource()
    {
        const std::size_t frames = 4 * kRate;
        for (uint32_t c = 0; c < kChannels; ++c) {
            std::vector<float>& out = channels_[c];
            out.resize(frames);
            constexpr int kPartials = 9;
            std::complex<double> phasors[kPartials];
            std::complex<double> steps[kPartials];
            for (int j = 0; j < kPartials; ++j) {
                phasors[j] = std::polar(1.0, 0.7 * j + c);
                steps[j] = std::polar(1.0, 6.283185307179586 * (146.8 * (j + 1) + 1.5 * c) / kRate);
            }
            std::complex<double> tremolo{1.0, 0.0};
            const std::complex<double> tremoloStep = std::polar(1.0, 6.283185307179586 * 3.0 / kRate);
            std::complex<double> strike{0.0, 0.0};
            const std::complex<double> strikeStep = std::polar(0.9985, 6.283185307179586 * 2637.0 / kRate);
            uint32_t state = 2024u + c;
            for (std::size_t i = 0; i < frames; ++i) {
                double x = 0.0;
                for (int j = 0; j < kPartials; ++j) {
                    x += 0.05 / (j + 1) * phasors[j].imag();
                    phasors[j] *= steps[j];
                }
                x *= 0.7 + 0.3 * tremolo.real();
                tremolo *= tremoloStep;
                if (i % (kRate * 3 / 10) == 0)
                    strike = {0.0, 0.4};
                x += strike.imag();
                strike *= strikeStep;
                state = state * 1664525u + 1013904223u;
                x += 0.01 * (double(state >> 8) / 16777216.0 - 0.5);
                out[i] = float(x);
            }
        }
    }

    uint32_t supplyFrames(uint32_t frames, ZvBufferList* list, ZvDsp*) noexcept override
    {
        const std::size_t length = channels_[0].size();
        for (uint32_t b = 0; b < list->count && b < kChannels; ++b) {
            auto* data = static_cast<float*>(list->buffers[b].data);
            for (uint32_t i = 0; i < frames; ++i)
                data[i] = channels_[b][(position_ + i) % length];
        }
        position_ = (position_ + frames) % length;
        return frames;
    }

private:
    std::vector<float> channels_[kChannels];
    std::size_t position_ = 0;
};

struct OutputCase
{
    const char* name;
    bool highQuality;
    float speed;
    float transpose;
};

std::string caseName(const testing::TestParamInfo<OutputCase>& info) { return info.param.name; }

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

struct Recording
{
    std::vector<float> samples;  // every kDecimation-th sample of each step, channel by channel
    std::vector<uint32_t> hops;
};

Recording record(const OutputCase& c)
{
    Accelerate::initializeAccelerate();
    ZvObjectPtr<ZvTimeStretchBase> stretcher;
    if (c.highQuality)
        stretcher = ZvHqTimeStretch::timeStretchWithFormat(stereo());
    else
        stretcher = ZvTimeStretch::timeStretchWithFormat(stereo());
    EXPECT_TRUE(stretcher);
    Recording recording;
    if (!stretcher)
        return recording;
    MusicSource source;
    stretcher->setDelegate(&source);
    stretcher->setSpeed(c.speed);
    stretcher->setTranspose(c.transpose);
    struct
    {
        uint32_t count;
        ZvBufferRecord records[kChannels];
    } outputs{kChannels, {}};
    for (int step = 0; step < kSteps; ++step) {
        {
            // The deck player runs this on its render thread.
            TestSupport::RenderAllocationScope render;
            stretcher->process(0, reinterpret_cast<ZvBufferList*>(&outputs));
            EXPECT_EQ(render.allocations() + render.frees(), 0) << "step " << step;
        }
        const uint32_t hop = outputs.records[0].byteSize / sizeof(float);
        recording.hops.push_back(hop);
        for (const ZvBufferRecord& r : outputs.records) {
            const auto* data = static_cast<const float*>(r.data);
            for (uint32_t i = 0; i < hop; i += kDecimation)
                recording.samples.push_back(data[i]);
        }
    }
    return recording;
}

QUIET_STRING_CONCAT_BEGIN
std::string fixturePath(const OutputCase& c)
{
    return std::string(DSP_FIXTURES) + "/Stretch" + c.name + ".f32";
}
QUIET_STRING_CONCAT_END

std::vector<float> readFixture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto bytes = std::size_t(in.tellg());
    std::vector<float> samples(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    return samples;
}

class StretchOutputTest : public testing::TestWithParam<OutputCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Cases, StretchOutputTest,
    testing::Values(OutputCase{"StandardFaster", false, 1.06f, 1.0f},
                    OutputCase{"HighFaster", true, 1.06f, 1.0f},
                    OutputCase{"StandardSlowerTransposedUp", false, 0.94f, 1.1224620f},
                    OutputCase{"HighSlowerTransposedDown", true, 0.94f, 0.8908987f}),
    caseName);

TEST_P(StretchOutputTest, OutputMatchesTheRecording)
{
    const OutputCase& c = GetParam();
    const Recording recording = record(c);
    ASSERT_FALSE(recording.samples.empty());
    if (c.highQuality) {
        // The struck tones must reach the transient test, so that the short hop is covered.
        EXPECT_NE(std::find(recording.hops.begin(), recording.hops.end(), 128u), recording.hops.end());
    }

    if (std::getenv("TORVEX_RECORD_STRETCH_OUTPUT")) {
        std::ofstream out(fixturePath(c), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(recording.samples.data()),
                  std::streamsize(recording.samples.size() * sizeof(float)));
        FAIL() << "recorded " << fixturePath(c) << "; run again without TORVEX_RECORD_STRETCH_OUTPUT";
    }

    const std::vector<float> expected = readFixture(fixturePath(c));
    ASSERT_EQ(recording.samples.size(), expected.size()) << fixturePath(c);
    float loudest = 0.0f;
    float largestDifference = 0.0f;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        loudest = std::max(loudest, std::fabs(expected[i]));
        const float difference = std::fabs(recording.samples[i] - expected[i]);
        if (!(difference <= largestDifference)) {
            largestDifference = difference;
            worst = i;
        }
    }
    // A recording of near silence would compare nothing.
    EXPECT_GT(loudest, 0.2f);
    EXPECT_LE(largestDifference, kTolerance) << "at sample " << worst << ": " << recording.samples[worst]
                                             << " instead of " << expected[worst];
}

} // namespace
