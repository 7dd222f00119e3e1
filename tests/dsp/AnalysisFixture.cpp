#include "tests/dsp/AnalysisFixture.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Audio;

namespace AnalysisFixture {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A small deterministic generator, so every run hears the same hat and noise.
struct Noise
{
    uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

} // namespace

ZvStreamDescription floatFormat(uint32_t rate, uint32_t channels, bool nonInterleaved)
{
    const uint32_t frameBytes = nonInterleaved ? 4 : 4 * channels;
    return {rate, kZvFormatLinearPcm,
            kZvFormatFlagIsFloat | kZvFormatFlagIsPacked | (nonInterleaved ? kZvFormatFlagIsNonInterleaved : 0u),
            frameBytes, 1, frameBytes, channels, 32, 0};
}

Track danceTrack(double bpm, double seconds, uint32_t rate, double firstBeat, double hatAt)
{
    const auto frames = size_t(seconds * rate);
    std::vector<float> mix(frames, 0.0f);
    Track track;
    const double beatSeconds = 60.0 / bpm;
    Noise noise{12345};

    // Pad: a quiet A minor chord that never stops.
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.75 + 0.25 * std::sin(kTwoPi * 0.1 * t);
        mix[i] += float(swell * 0.04 * (std::sin(kTwoPi * 220.0 * t) + std::sin(kTwoPi * 261.63 * t) +
                                        std::sin(kTwoPi * 329.63 * t)));
    }

    const double bassNotes[4] = {55.0, 55.0, 65.41, 49.0};
    for (int64_t beat = 0;; ++beat) {
        const double start = firstBeat + double(beat) * beatSeconds;
        const auto first = int64_t(std::llround(start * rate));
        if (first >= int64_t(frames))
            break;
        track.beats.push_back(first);

        // Kick: a falling sine with a fast decay.
        const auto kickLength = size_t(0.2 * rate);
        double phase = 0.0;
        for (size_t n = 0; n < kickLength && first + int64_t(n) < int64_t(frames); ++n) {
            const double t = double(n) / rate;
            const double frequency = 50.0 + 100.0 * std::exp(-t / 0.03);
            phase += kTwoPi * frequency / rate;
            mix[size_t(first) + n] += float(0.8 * std::exp(-t / 0.07) * std::sin(phase));
        }

        // Hat (on the off-beat unless swung): a short burst of differenced noise.
        const auto hat = int64_t(std::llround((start + beatSeconds * hatAt) * rate));
        const auto hatLength = size_t(0.04 * rate);
        float previous = 0.0f;
        for (size_t n = 0; n < hatLength && hat + int64_t(n) < int64_t(frames); ++n) {
            const float white = noise.next();
            const double t = double(n) / rate;
            mix[size_t(hat) + n] += float(0.25 * std::exp(-t / 0.008)) * (white - previous) * 0.5f;
            previous = white;
        }

        // Bass: one note per beat after the kick, with soft edges.
        const double note = bassNotes[beat / 2 % 4];
        const auto bassStart = first + int64_t(0.05 * rate);
        const auto bassLength = size_t(0.8 * beatSeconds * rate);
        for (size_t n = 0; n < bassLength && bassStart + int64_t(n) < int64_t(frames); ++n) {
            const double t = double(n) / rate;
            const double edge = std::min({1.0, t / 0.01, (double(bassLength - n) / rate) / 0.02});
            mix[size_t(bassStart) + n] += float(0.2 * edge * std::sin(kTwoPi * note * t));
        }
    }

    // Both channels carry the same mix.
    track.channels = {mix, mix};
    return track;
}

std::vector<float> sine(double frequency, double amplitude, uint32_t rate, uint32_t frames)
{
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = float(amplitude * std::sin(kTwoPi * frequency * double(i) / rate));
    return out;
}

std::vector<float> pinkNoise(uint32_t frames, double rms, uint32_t seed)
{
    // A sum of first-order sections whose corners are spread in frequency: close to -3 dB per
    // octave over the audible range.
    Noise noise{seed};
    double b[7] = {};
    std::vector<double> raw(frames);
    double power = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double white = noise.next();
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        raw[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        b[6] = white * 0.115926;
        power += raw[i] * raw[i];
    }
    const double scale = rms / std::sqrt(power / frames);
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = float(raw[i] * scale);
    return out;
}

int64_t feed(const Planar& signal, const ZvStreamDescription& format, uint32_t block,
             const std::function<bool(uint32_t frames, const ZvBufferList* list)>& analyse)
{
    const uint32_t channels = format.channelsPerFrame;
    const size_t frames = signal.empty() ? 0 : signal[0].size();
    ZvObjectPtr<ZvAudioBuffers> buffers = ZvAudioBuffers::buffersWithFormat(format, block);
    ZvBufferList* list = buffers->bufferList();
    int64_t done = 0;
    while (size_t(done) < frames) {
        const auto n = uint32_t(std::min<size_t>(block, frames - size_t(done)));
        for (uint32_t c = 0; c < channels; ++c) {
            const std::vector<float>& source = signal[std::min<size_t>(c, signal.size() - 1)];
            if (format.isNonInterleaved()) {
                std::copy_n(source.data() + done, n, static_cast<float*>(list->buffers[c].data));
            } else {
                auto* data = static_cast<float*>(list->buffers[0].data);
                for (uint32_t i = 0; i < n; ++i)
                    data[size_t(i) * channels + c] = source[size_t(done) + i];
            }
        }
        for (uint32_t b = 0; b < list->count; ++b)
            list->buffers[b].byteSize = n * 4 * list->buffers[b].channels;
        done += n;
        if (!analyse(n, list))
            break;
    }
    return done;
}

} // namespace AnalysisFixture
