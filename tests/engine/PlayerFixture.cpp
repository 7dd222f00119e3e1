/*
 * Makes test tracks as WAV files and sets up what a deck needs to play them. A track goes from its
 * shape through per-channel samples to one interleaved float file, cached under a text recipe of
 * the shape's numbers. The beat grid comes from the same shape, so grid and clicks agree on where
 * a beat falls. The rest starts the library's services once per process, hands out a running clock
 * and caller-owned buffers, and measures a tone's frequency.
 */
#include "tests/engine/PlayerFixture.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "audio/dsp/ZvAccelerate.h"
#include "audio/engine/ZvAudioUnit.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "tests/support/FixtureCache.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace PlayerFixture {

std::vector<float> trackSamples(const TrackShape& shape, uint32_t channel)
{
    const auto frames = static_cast<size_t>(shape.seconds * shape.rate);
    std::vector<float> out(frames);
    const double rate = shape.rate;
    // The frequency is the slope of the phase, toneHz + 2 * glide * t, so the 2 in the divisor
    // makes it reach sweepToHz just at the end. From 440 to 880 Hz over 10 s, glide is 22 and the
    // slope at t = 10 is 440 + 440.
    const double glide = (shape.sweepToHz - shape.toneHz) / (2.0 * shape.seconds);
    const double beat = 60.0 / shape.bpm * rate;
    const float level = 1.0f - 0.2f * float(channel);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double phase = 2.0 * M_PI * (shape.toneHz * t + glide * t * t);
        double v = 0.5 * std::sin(phase);
        const double sinceBeat = std::fmod(double(i), beat);
        if (shape.clickLevel != 0.0f && sinceBeat < 64.0)
            v += shape.clickLevel * (1.0 - sinceBeat / 64.0) * ((int(sinceBeat) & 1) ? -1.0 : 1.0);
        out[i] = static_cast<float>(v) * level;
    }
    return out;
}

std::vector<int32_t> gridFrames(const TrackShape& shape)
{
    std::vector<int32_t> grid;
    const double half = 30.0 / shape.bpm * shape.rate;
    // Rounding up gives the first whole frame at or after the half beat; on whole beats a click's
    // first sample lands there too. At 128 bpm and 44100 Hz the step is 10335.9375 frames, giving
    // 0, 10336, 20672.
    for (double f = 0.0; f < shape.seconds * shape.rate; f += half)
        grid.push_back(static_cast<int32_t>(std::ceil(f)));
    return grid;
}

bool writeTrack(const std::string& path, const TrackShape& shape)
{
    const std::string made = recipe("click track 1", {shape.seconds, double(shape.rate), double(shape.channels), shape.bpm,
                                                      shape.toneHz, shape.sweepToHz, double(shape.clickLevel)});
    return FixtureCache::made(made, path, [&](const std::string& to) {
        std::vector<std::vector<float>> channels;
        for (uint32_t c = 0; c < shape.channels; ++c)
            channels.push_back(trackSamples(shape, c));
        return writeWav(to, channels, shape.rate);
    });
}

std::string recipe(const char* generator, const std::vector<double>& arguments)
{
    std::string text = generator;
    for (const double argument : arguments) {
        char exact[32];
        // 17 significant digits bring any finite double back exactly. The longest such text is 24
        // characters, so with the space and the closing zero it fits the 32 bytes.
        std::snprintf(exact, sizeof exact, " %.17g", argument);
        text += exact;
    }
    return text;
}

bool writeWav(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t rate)
{
    const auto count = static_cast<uint32_t>(channels.size());
    // The length is taken from channel 0, so there must be at least one channel and no other may
    // be shorter.
    const auto frames = static_cast<uint32_t>(channels[0].size());
    std::ofstream file(path, std::ios::binary);
    if (!file)
        return false;
    auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = frames * count * 4;
    file.write("RIFF", 4);
    // The RIFF size leaves out the file's first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make the 36.
    u32(36 + dataBytes);
    file.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(uint16_t(count));
    u32(rate);
    u32(rate * count * 4);
    u16(uint16_t(count * 4));
    u16(32);
    file.write("data", 4);
    u32(dataBytes);
    std::vector<float> interleaved(size_t(frames) * count);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < count; ++c)
            interleaved[size_t(i) * count + c] = channels[c][i];
    file.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
    return bool(file);
}

void startServices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Zelvora::ZvFoundationInitialize();
        Zelvora::Accelerate::initializeAccelerate();
        Zelvora::Threads::ZvThread::initializeThreadSupport();
        Zelvora::Codecs::initializeCodecStatics();
        Zelvora::AudioUnit::initializeStatics();
    });
}

Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnitClock> runningClock(float bpm)
{
    using Zelvora::AudioUnit::ZvAudioUnitClock;
    Zelvora::ZvObjectPtr<ZvAudioUnitClock> clock = ZvAudioUnitClock::clockUnit();
    if (!clock ||
        !clock->setProperty(Zelvora::AudioUnit::kZvAudioUnitPropertySampleRate, 0, 0,
                            Zelvora::ZvNumber::numberWithInt(44100).get()) ||
        !clock->setParameter(ZvAudioUnitClock::kParameterTempo, 0, 0, bpm) || !clock->start())
        return nullptr;
    return clock;
}

std::string temporaryPath(const char* name)
{
    Zelvora::ZvObjectPtr<Zelvora::ZvString> folder = Zelvora::ZvFileManager::defaultManager()->temporaryDirectory();
    return std::string(folder->UTF8String()) + "/" + name;
}

// The list's size depends on the channel count, so it comes from malloc and the destructor must
// use free. Its records point into storage_, whose vectors must not be resized while the list is
// in use.
CallerBuffers::CallerBuffers(uint32_t channels, uint32_t frames)
    : storage_(channels, std::vector<float>(frames, 0.0f)),
      list_(static_cast<Zelvora::Audio::ZvBufferList*>(std::malloc(Zelvora::Audio::ZvBufferList::byteSizeFor(channels))))
{
    list_->count = channels;
    for (uint32_t i = 0; i < channels; ++i)
        list_->buffers[i] = {1, frames * 4, storage_[i].data()};
}

CallerBuffers::~CallerBuffers() { std::free(list_); }

double zeroCrossingHz(const std::vector<float>& x, size_t from, size_t count, double rate)
{
    // First and last upward crossing, interpolated, and the whole periods between them.
    double first = -1.0, last = -1.0;
    // Starts at -1 because the first crossing only opens a period: three crossings make two
    // periods. At 10.25, 110.25 and 210.25 with a rate of 44100 that gives 2 * 44100 / 200 = 441
    // Hz.
    int periods = -1;
    for (size_t i = from + 1; i < from + count && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++periods;
        }
    }
    if (periods <= 0)
        return 0.0;
    return double(periods) * rate / (last - first);
}

} // namespace PlayerFixture
