/*
 * Turns generated tracks into audio files on disk for tests. Both public functions pass a name and
 * a generator callback to one shared helper, which cleans the name, asks the fixture cache for the
 * file and, when the cache calls back, renders the track and writes it as WAV. Other extensions
 * are encoded from that WAV by ffmpeg, which must therefore be on the path. The sample rate is
 * part of each name, so one track at two rates gives two files.
 */
#include "tests/app/library/ArrangedFileFixture.h"

#include "tests/support/FixtureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

// Writes the first two channels of `track` as a 16-bit stereo WAV.
bool writeWav(const std::string& path, const AnalysisFixture::Track& track, uint32_t sampleRate)
{
    constexpr uint16_t channels = 2;
    constexpr uint16_t bytesPerSample = 2;
    constexpr uint32_t formatChunkBytes = 16;
    constexpr uint16_t linearPcm = 1;
    // The first channel sets the length, so a second channel must be at least as long.
    const auto frames = uint32_t(track.channels.empty() ? 0 : track.channels[0].size());
    const uint32_t dataBytes = frames * channels * bytesPerSample;
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
    auto put16 = [&](uint16_t value) { out.write(reinterpret_cast<const char*>(&value), 2); };
    out.write("RIFF", 4);
    // Counts everything after this field: "WAVE", both chunk headers and their contents. 1000
    // frames give 4000 data bytes and 4036 here.
    put32(4 + 8 + formatChunkBytes + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(formatChunkBytes);
    put16(linearPcm);
    put16(channels);
    put32(sampleRate);
    put32(sampleRate * channels * bytesPerSample);
    put16(channels * bytesPerSample);
    put16(8 * bytesPerSample);
    out.write("data", 4);
    put32(dataBytes);
    std::vector<int16_t> samples(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) {
            // A mono track repeats its only channel on both sides. With no channels, frames is 0
            // and this is never reached.
            const float value = track.channels[std::min<size_t>(c, track.channels.size() - 1)][i];
            // Clamping first keeps the result within int16_t: 1.5 becomes 32767, -1.0 becomes
            // -32767 and 0.5 rounds to 16384.
            samples[size_t(i) * channels + c] = int16_t(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
        }
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(int16_t)));
    return bool(out);
}

} // namespace

namespace {

// `track` as a 16-bit WAV or, from that, an MP3 (ID3v2.3) named `name` in `folder`, made once per
// test run (the fixture cache).
std::string trackFile(const std::string& folder, std::string name, const std::function<AnalysisFixture::Track()>& track,
                      uint32_t sampleRate, const std::string& extension)
{
    // Runs before the extension is added, so its dot survives. The cast is needed because isalnum
    // is undefined for negative char values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    name += "." + extension;
    const std::string path = folder + "/" + name;
    const bool made = FixtureCache::made("arranged-v2 " + name, path, [&](const std::string& out) {
        // For an MP3 the WAV is an intermediate beside the output, such as "x.mp3.wav".
        const std::string wav = extension == "wav" ? out : out + ".wav";
        const AnalysisFixture::Track made = track();
        if (made.channels.empty() || !writeWav(wav, made, sampleRate))
            return false;
        if (extension == "wav")
            return true;
        const std::string command =
            "ffmpeg -y -i '" + wav + "' -c:a libmp3lame -b:a 192k -id3v2_version 3 '" + out + "' >/dev/null 2>&1";
        // The exit status is taken first, so the intermediate is deleted whether or not encoding
        // worked.
        const bool encoded = std::system(command.c_str()) == 0;
        std::filesystem::remove(wav);
        return encoded;
    });
    // Marks the test failed but carries on; the path is returned either way.
    EXPECT_TRUE(made) << name;
    return path;
}

} // namespace

std::string arrangedTrackFile(const std::string& folder, const AnalysisFixture::Arrangement& arrangement,
                              uint32_t sampleRate, const std::string& extension)
{
    return trackFile(
        folder, "arranged_" + AnalysisFixture::arrangementName(arrangement) + " " + std::to_string(sampleRate),
        [&] { return AnalysisFixture::arrangedTrack(arrangement, sampleRate); }, sampleRate, extension);
}

std::string grooveTrackFile(const std::string& folder, const AnalysisFixture::GrooveCase& groove, uint32_t sampleRate,
                            const std::string& extension)
{
    return trackFile(
        folder, "groove_" + groove.name + "_" + std::to_string(sampleRate),
        [&] { return AnalysisFixture::grooveCaseTrack(groove, sampleRate); }, sampleRate, extension);
}
