// Generated tracks and small helpers for the deck player and decode-ahead worker tests: a
// float WAV writer for a tone or sweep with clicks on the beat, the services the players need,
// and a caller's buffer list. Used by one test thread at a time.
#pragma once

#include "audio/dsp/ZvBufferList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PlayerFixture {

// A generated track: a tone gliding linearly from toneHz to sweepToHz at half scale, plus a
// 64-frame click of clickLevel on every beat. Channel c is channel 0 times (1 - 0.2 c).
struct TrackShape
{
    double seconds = 30.0;
    uint32_t rate = 44100;
    uint32_t channels = 2;
    double bpm = 120.0;
    double toneHz = 440.0;
    double sweepToHz = 440.0;
    float clickLevel = 0.0f;
};

// The samples of one channel.
std::vector<float> trackSamples(const TrackShape& shape, uint32_t channel);
// Writes the track as a 32-bit float WAV file; false when the file cannot be written.
bool writeTrack(const std::string& path, const TrackShape& shape);
// The track's beat grid: the frame of every half beat, as the grid analyser places it.
std::vector<int32_t> gridFrames(const TrackShape& shape);

// Foundation, vector maths, threads, codec and unit statics; later calls do nothing.
void startServices();
// A path in the process's private temporary folder.
std::string temporaryPath(const char* name);

// A caller's list of `channels` mono float buffers of `frames` frames.
class CallerBuffers
{
public:
    CallerBuffers(uint32_t channels, uint32_t frames);
    ~CallerBuffers();
    CallerBuffers(const CallerBuffers&) = delete;
    CallerBuffers& operator=(const CallerBuffers&) = delete;
    Zelvora::Audio::ZvBufferList* list() noexcept { return list_; }
    float* channel(uint32_t c) noexcept { return storage_[c].data(); }

private:
    std::vector<std::vector<float>> storage_;
    Zelvora::Audio::ZvBufferList* list_;
};

// Counts the sign changes of `x` over [from, from + count) and answers the frequency they
// give at `rate`.
double zeroCrossingHz(const std::vector<float>& x, size_t from, size_t count, double rate);

} // namespace PlayerFixture
